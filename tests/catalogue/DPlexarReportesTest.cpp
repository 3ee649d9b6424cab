// The data module's reports and the bridge from report scripts to the word
// functions and the session values.
#include "catalogue/DPlexar.h"
#include "platform/data/SClientDataSet.h"
#include "platform/framework/SessionGlobals.h"
#include "platform/framework/TQnFrxDataSet.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/FormatSettings.h"
#include "words/MontoEscrito.h"
#include "words/UMontoEscrito.h"

#include <gtest/gtest.h>

#include <QBuffer>

#include <clocale>
#include <string>
#include <utility>

namespace zplexar::catalogue {
namespace {

// Runs the data module's report handlers directly, with a known company, user and program. Those
// three live in process-wide variables, so they are saved before being changed and put back
// afterwards.
class DPlexarReportesTest : public ::testing::Test {
protected:
  void SetUp() override {
    m_savedTag = framework::Application().Tag();
    m_savedUser = framework::gStCodiUsua;
    m_savedProgram = framework::gStNombProg;
    // Company 4 comes back in the expected words, queries and report header below.
    framework::Application().SetTag(4);
    framework::gStCodiUsua = QStringLiteral("JPEREZ");
    framework::gStNombProg = QStringLiteral("ZPlexar");
    m_dtm.DataModuleCreate();
  }
  void TearDown() override {
    framework::Application().SetTag(m_savedTag);
    framework::gStCodiUsua = m_savedUser;
    framework::gStNombProg = m_savedProgram;
  }
  // Calls the handler as a report script would, with the function name as text and the arguments
  // as variants. The list is taken by value, so each call works on its own copy.
  QVariant Call(const char *pName, QVariantList pParams) {
    return m_dtm.frxRptDesignUserFunction(QString::fromLatin1(pName), pParams);
  }
  TDtmPlexar m_dtm;
  int m_savedTag = 0;
  QString m_savedUser, m_savedProgram;
};

TEST_F(DPlexarReportesTest, DataModuleCreateRegistersTheFourFunctionsInBothReports) {
  struct TExpected {
    const char *Name;
    int Params;
    const char *Declaration;
    const char *Description;
  };
  // In order of registration, since the loop compares by position. The blank at the end of the
  // DeletrearNumero description belongs to the expected text.
  constexpr TExpected expected[] = {
      {"ValorEscrito", 1, "Function ValorEscrito(pExValor:Extended):string;",
       "Convierte un valor numérico a Letras"},
      {"DeletrearNumero", 2, "Function DeletrearNumero(pStValor,pStSeparador : string) : string;",
       "Devuelve un número escrito palabra a palabra "},
      {"NumeroEscrito", 1, "Function NumeroEscrito(pDoValor : Double) : string;",
       "Convierte un valor numérico a letras"},
      {"ValorEscritoAlterno", 2,
       "Function ValorEscritoAlterno(pExValor:Extended;pBoIncluye:Boolean):string;",
       "Convierte un valor numérico a Letras"},
  };
  for (report::TfrxReport *rpt : {&m_dtm.frxRptInicial, &m_dtm.frxRptDesign}) {
    // Fatal, because the loop below indexes four entries.
    ASSERT_EQ(rpt->Functions().size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
      SCOPED_TRACE(expected[i].Name);
      const report::TfrxFunctionInfo &info = rpt->Functions()[i];
      EXPECT_EQ(info.Name, QString::fromLatin1(expected[i].Name));
      EXPECT_EQ(info.ParamCount, expected[i].Params);
      // The expected texts are UTF-8 and some descriptions have accented letters, so they need
      // fromUtf8; the names are plain ASCII, for which fromLatin1 gives the same result.
      EXPECT_EQ(info.Declaration, QString::fromUtf8(expected[i].Declaration));
      EXPECT_EQ(info.Category, QStringLiteral("Funciones Zelmar"));
      EXPECT_EQ(info.Description, QString::fromUtf8(expected[i].Description));
    }
  }
}

// The handler looks for each known name inside the requested one, with case respected, and a later
// match replaces an earlier one. For gSmCodEmpr+gStCodUsua the value is first 4 and then JPEREZ. A
// name without a match, such as gstcodusua, leaves the value untouched.
TEST_F(DPlexarReportesTest, GetValueMatchesSubstringsInOrderEachOverwriting) {
  struct TCase {
    const char *Name;
    QVariant Expected;
  };
  const TCase cases[] = {
      {"gSmCodEmpr", 4},
      {"gStNomProg", QStringLiteral("ZPlexar")},
      {"gStCodUsua", QStringLiteral("JPEREZ")},
      {"mi_gStCodUsua_2", QStringLiteral("JPEREZ")},
      {"gStDateFormat", rtl::FormatSettings().ShortDateFormat},
      {"gSmCodEmpr+gStCodUsua", QStringLiteral("JPEREZ")},
      {"gstcodusua", QStringLiteral("sin tocar")},
      {"Otra", QStringLiteral("sin tocar")},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    // A starting text that no match produces, so an untouched value can be recognised.
    QVariant value = QStringLiteral("sin tocar");
    m_dtm.frxRptDesignGetValue(QString::fromLatin1(c.Name), value);
    EXPECT_EQ(value, c.Expected);
  }
  QVariant company;
  m_dtm.frxRptDesignGetValue(QStringLiteral("gSmCodEmpr"), company);
  // The company arrives as an integer and not as text, so a script can compare it with numbers.
  EXPECT_EQ(company.typeId(), QMetaType::Int);
  // The company is read at each call.
  framework::Application().SetTag(9);
  m_dtm.frxRptDesignGetValue(QStringLiteral("gSmCodEmpr"), company);
  EXPECT_EQ(company.toInt(), 9);
}

TEST_F(DPlexarReportesTest, ValorEscritoAsksTheServerIgnoringTheCaseOfItsName) {
  QString function;
  QVariantList received;
  // Captured by reference, so changing it later changes what the same stub returns.
  int answer = 0;
  m_dtm.OnExecRemoteFunction = [&](const QString &pStName, const QVariantList &pVaParams,
                                   QVariant &pVaResult, QString &pStError) {
    function = pStName;
    received = pVaParams;
    // Only the first element is used as the words; "otro" is there to show that the rest is
    // ignored.
    pVaResult = QVariantList{QStringLiteral("MIL PESOS "), QStringLiteral("otro")};
    pStError.clear();
    return answer;
  };
  for (const char *name : {"ValorEscrito", "valorescrito", "VALORESCRITO"}) {
    SCOPED_TRACE(name);
    // The amount is passed as text, yet the remote function has to receive the Double 1000.0.
    const QVariant result = Call(name, {QStringLiteral("1000")});
    // The blank at the end of the server's words is kept.
    EXPECT_EQ(result, QVariant(QStringLiteral("MIL PESOS ")));
    EXPECT_EQ(function, QStringLiteral("GenerarMontoEscrito"));
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received[0].typeId(), QMetaType::Double);
    EXPECT_DOUBLE_EQ(received[0].toDouble(), 1000.0);
  }
  // A result other than 0 gives an empty text, although the stub still fills in the words.
  answer = 1;
  EXPECT_EQ(Call("ValorEscrito", {1000}), QVariant(QString()));
}

TEST_F(DPlexarReportesTest, ValorEscritoRenamesAnExceptionWithTheServersErrorText) {
  m_dtm.OnExecRemoteFunction = [](const QString &, const QVariantList &, QVariant &,
                                  QString &pStError) -> int {
    // Set before the throw: the caller reads this text through the reference when it handles the
    // exception.
    pStError = QStringLiteral("monto fuera de rango");
    throw rtl::EDatabaseError(QStringLiteral("fallo remoto"));
  };
  try {
    Call("ValorEscrito", {5});
    ADD_FAILURE() << "no exception";
  } catch (const rtl::EDatabaseError &e) {
    // The exception keeps its class but gets a new message, a fixed opening followed by the
    // server's error text; "fallo remoto" is replaced.
    EXPECT_EQ(e.Message().toStdString(),
              std::string("Se generó un error al momento de validar el valor escrito monto fuera "
                          "de rango"));
  }
}

TEST_F(DPlexarReportesTest, ValorEscritoRefusesAnAnswerThatIsNotAnArrayOfWords) {
  struct TCase {
    const char *Name;
    QVariant Answer;
  };
  // Each answer comes with result 0 and no error text, so the refusal rests on the shape of the
  // answer alone. The empty array has no first element that could hold the words.
  const TCase cases[] = {
      {"a text", QStringLiteral("MIL PESOS ")},
      {"a number", 1000},
      {"nothing", QVariant()},
      {"an empty array", QVariantList{}},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    m_dtm.OnExecRemoteFunction = [&c](const QString &, const QVariantList &, QVariant &pVaResult,
                                      QString &pStError) {
      pVaResult = c.Answer;
      pStError.clear();
      return 0;
    };
    try {
      Call("ValorEscrito", {1000});
      ADD_FAILURE() << "no exception";
    } catch (const rtl::Exception &e) {
      // The catch would also take a derived class, so the exact type is compared.
      EXPECT_EQ(typeid(e), typeid(rtl::Exception));
      EXPECT_EQ(e.Message(),
                QStringLiteral("Se generó un error al momento de validar el valor escrito la "
                               "respuesta del servidor no es una lista con el valor en letras"));
    }
  }
  // A list of texts is an array too.
  m_dtm.OnExecRemoteFunction = [](const QString &, const QVariantList &, QVariant &pVaResult,
                                  QString &) {
    pVaResult = QStringList{QStringLiteral("MIL PESOS ")};
    return 0;
  };
  EXPECT_EQ(Call("ValorEscrito", {1000}), QVariant(QStringLiteral("MIL PESOS ")));
}

TEST_F(DPlexarReportesTest, DeletrearNumeroTakesTheTextFirstAndTheSeparatorSecond) {
  QString text, separator;
  m_dtm.OnDeletrearNumero = [&](const QString &pStValor, const QString &pStSeparador) {
    text = pStValor;
    separator = pStSeparador;
    return QStringLiteral("UNO-DOS");
  };
  // The lower-case name is accepted here too, and the number 12 reaches the callback as the text
  // "12". Two different arguments make a swapped order visible.
  EXPECT_EQ(Call("deletrearnumero", {12, QStringLiteral("-")}),
            QVariant(QStringLiteral("UNO-DOS")));
  EXPECT_EQ(text, QStringLiteral("12"));
  EXPECT_EQ(separator, QStringLiteral("-"));
}

// The currency words of a host dataset: each dataset answers with words of its
// own that carry the company it was asked for, and keeps the queries it ran.
class TMonedaConnection : public data::IProviderConnection {
public:
  explicit TMonedaConnection(QString pStMarca) : m_marca(std::move(pStMarca)) {}
  // Takes the company from whatever follows the last equals sign of the query: "COD_EMPR = 4"
  // gives 4. With the mark M the column UNI_DADS then answers MUNI_DADS4, which names the dataset,
  // the column and the company in one word. The provider name and the parameters are not looked
  // at.
  data::TDataPacket FetchProvider(const QString &, const QString &pStCommandText,
                                  const data::TParams &) override {
    Consultas.append(pStCommandText);
    const QString empresa = pStCommandText.section(QLatin1Char('='), -1).trimmed();
    data::TDataPacket packet;
    QVariantList fila;
    for (const char *columna : {"UNI_DADE", "UNI_DADS", "CEN_TAVO", "TER_MINA"}) {
      packet.FieldDefs.push_back({QLatin1String(columna), data::TFieldType::ftString, 30});
      fila << QStringLiteral("%1%2%3").arg(m_marca, QLatin1String(columna), empresa);
    }
    // The same for both datasets, so this column cannot tell them apart.
    packet.FieldDefs.push_back({QStringLiteral("FOR_CTVO"), data::TFieldType::ftString, 30});
    fila << QStringLiteral("$U");
    packet.Rows.push_back(fila);
    return packet;
  }
  // Required by the interface; these tests read the words and write nothing back.
  data::TApplyResult ApplyProvider(const QString &, const std::vector<data::TDeltaRow> &,
                                   int) override {
    return {};
  }
  // Public so that a test can see which dataset was asked, and clear the record between two steps.
  QStringList Consultas;

private:
  QString m_marca;
};

TEST_F(DPlexarReportesTest, ConvertersGetTheCurrentCompanyAndTheirArguments) {
  TMonedaConnection conexionEmpresa(QStringLiteral("E")), conexionMoneda(QStringLiteral("M"));
  data::SClientDataSet empresa, moneda;
  // Both datasets are set up alike and differ only in the connection behind them, so the mark in a
  // word shows where it came from.
  for (auto [dataset, conexion] :
       {std::pair{&empresa, &conexionEmpresa}, {&moneda, &conexionMoneda}}) {
    dataset->SetProviderName(QStringLiteral("SQL"));
    dataset->SetRemoteServer(conexion);
  }
  m_dtm.DtsEmpresa = &empresa;
  m_dtm.DtsMoneda = &moneda;

  // ValorEscritoAlterno: the amount in the words of DtsMoneda for the current company.
  EXPECT_EQ(Call("ValorEscritoAlterno", {1234.5, true}).toString().toStdString(),
            std::string("UN MIL DOSCIENTOS TREINTA Y CUATRO MUNI_DADS4 CON CINCUENTA "
                        "MCEN_TAVO4  MTER_MINA4 *****"));
  // The text "False" has to act as the boolean false, giving what a direct conversion with false
  // gives for company 4 and the same dataset.
  EXPECT_EQ(Call("ValorEscritoAlterno", {1234.0, QStringLiteral("False")}),
            QVariant(words::MontoEscrito::ConvertirMonto(4, &moneda, false, 1234.0L)));
  // Looks at the text itself, since the comparison above would also hold if both sides carried the
  // cents word.
  EXPECT_FALSE(Call("ValorEscritoAlterno", {1234.0, QStringLiteral("False")})
                   .toString()
                   .contains(QLatin1String("CEN_TAVO")));
  // ValorEscritoAlterno works from DtsMoneda alone.
  EXPECT_TRUE(conexionEmpresa.Consultas.isEmpty())
      << conexionEmpresa.Consultas.join(u'|').toStdString();
  // Fatal, because last() needs at least one query.
  ASSERT_FALSE(conexionMoneda.Consultas.isEmpty());
  EXPECT_TRUE(conexionMoneda.Consultas.last().endsWith(QLatin1String("COD_EMPR = 4")));

  // NumeroEscrito: DtsEmpresa, whose words leave the number words whole.
  conexionMoneda.Consultas.clear();
  // Changed after the queries for company 4, so queries that end in 9 show that the tag is read
  // anew at each call.
  framework::Application().SetTag(9);
  // The fraction .5 is read out as CINCO, and the word between the two parts follows the process
  // decimal separator: COMA for a comma, PUNTO for anything else.
  EXPECT_EQ(Call("NumeroEscrito", {1234.5}),
            QVariant(QStringLiteral("UN MIL DOSCIENTOS TREINTA Y CUATRO%1CINCO")
                         .arg(rtl::FormatSettings().DecimalSeparator == QLatin1Char(',')
                                  ? QStringLiteral(" COMA ")
                                  : QStringLiteral(" PUNTO "))));
  // The mirror of the check above: NumeroEscrito works from DtsEmpresa and leaves DtsMoneda alone.
  EXPECT_TRUE(conexionMoneda.Consultas.isEmpty())
      << conexionMoneda.Consultas.join(u'|').toStdString();
  // Without this the loop would pass on an empty list.
  ASSERT_FALSE(conexionEmpresa.Consultas.isEmpty());
  for (const QString &consulta : conexionEmpresa.Consultas)
    EXPECT_TRUE(consulta.endsWith(QLatin1String("COD_EMPR = 9"))) << consulta.toStdString();

  // An unknown function name yields an invalid variant and no exception.
  EXPECT_FALSE(Call("OtraFuncion", {1}).isValid());
  // Text that is no number raises a conversion error instead of being read as 0.
  EXPECT_THROW(Call("NumeroEscrito", {QStringLiteral("doce")}), rtl::EConvertError);
  // The datasets are locals and m_dtm outlives them, so its pointers are cleared before they go
  // out of scope.
  m_dtm.DtsEmpresa = m_dtm.DtsMoneda = nullptr;
}

// A Qt program runs with the C library's numbers in the user's locale; a
// number written in a template reaches the word functions as that number,
// whatever that locale and the process decimal separator.
TEST_F(DPlexarReportesTest, TemplateNumbersReachTheWordFunctionsWhateverTheLocale) {
  TMonedaConnection conexion(QStringLiteral("E"));
  data::SClientDataSet empresa;
  empresa.SetProviderName(QStringLiteral("SQL"));
  empresa.SetRemoteServer(&conexion);
  m_dtm.DtsEmpresa = &empresa;
  // The bar after each expression marks where the words end, so a blank at their end shows in the
  // comparison: "CINCO MIL |" against "VEINTICINCO|".
  const QByteArray plantilla =
      R"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport Version="5.6.1" ScriptLanguage="PascalScript">
  <TfrxReportPage Name="Page1" PaperWidth="210" PaperHeight="297" PaperSize="9">
    <TfrxReportTitle Name="Titulo" Height="100" Left="0" Top="0" Width="700">
      <TfrxMemoView Name="M1" Left="0" Top="0" Width="600" Height="18" Text="[NumeroEscrito(1300000)]|"/>
      <TfrxMemoView Name="M2" Left="0" Top="20" Width="600" Height="18" Text="[NumeroEscrito(12.25)]|"/>
      <TfrxMemoView Name="M3" Left="0" Top="40" Width="600" Height="18" Text="[NumeroEscrito(5000)]|"/>
      <TfrxMemoView Name="M4" Left="0" Top="60" Width="600" Height="18" Text="[NumeroEscrito(-0.5)]|"/>
    </TfrxReportTitle>
  </TfrxReportPage>
</TfrxReport>)";
  // Copied into a string, because a later setlocale call may overwrite the buffer that the
  // returned pointer refers to.
  const std::string numericoAntes = std::setlocale(LC_NUMERIC, nullptr);
  // A copy of the settings, as the loop writes to the shared object itself.
  const rtl::TFormatSettings formatoAntes = rtl::FormatSettings();
  struct TCaso {
    const char *Locale;
    char Separador;
    const char *Palabra;
  };
  // Locale and separator vary independently. The word has to follow the separator: es_CO.UTF-8
  // with a point still gives PUNTO.
  for (const TCaso &caso :
       {TCaso{"C", '.', " PUNTO "}, TCaso{"C", ',', " COMA "}, TCaso{"es_CO.UTF-8", ',', " COMA "},
        TCaso{"es_CO.UTF-8", '.', " PUNTO "}}) {
    SCOPED_TRACE(std::string(caso.Locale) + " " + caso.Separador);
    // When the locale is not installed, setlocale returns null and leaves the old one in force.
    // Going on would test the wrong locale, so the case is reported as failed and skipped.
    if (!std::setlocale(LC_NUMERIC, caso.Locale)) {
      ADD_FAILURE() << caso.Locale << " no está instalado (bash scripts/setup lo genera)";
      continue;
    }
    rtl::FormatSettings().DecimalSeparator = QLatin1Char(caso.Separador);
    // Always the other one of the two characters, so that the decimal and thousand separators
    // differ.
    rtl::FormatSettings().ThousandSeparator = QLatin1Char(caso.Separador == ',' ? '.' : ',');
    QBuffer buffer;
    buffer.setData(plantilla);
    buffer.open(QIODevice::ReadOnly);
    // Loaded again under each locale, so that reading the template is tested as well as evaluating
    // its expressions.
    m_dtm.frxRptDesign.LoadFromStream(buffer);
    ASSERT_TRUE(m_dtm.frxRptDesign.PrepareReport());
    QStringList textos;
    const auto &paginas = m_dtm.frxRptDesign.PreparedPages;
    // Keeps only text items, in page order, which has to be the order of the four memos for the
    // list below to match.
    for (const auto &item : paginas.Page(0).Items)
      if (item.Kind == report::TfrxItemKind::Text)
        textos.append(paginas.Text(item));
    const QString palabra = QLatin1String(caso.Palabra);
    EXPECT_EQ(textos,
              (QStringList{QStringLiteral("UN MILLON TRESCIENTOS MIL |"),
                           QStringLiteral("DOCE") + palabra + QStringLiteral("VEINTICINCO|"),
                           QStringLiteral("CINCO MIL |"), QStringLiteral("CERO CINCO|")}));
  }
  // The C locale and the format settings belong to the whole process and would carry over into
  // later tests.
  std::setlocale(LC_NUMERIC, numericoAntes.c_str());
  rtl::FormatSettings() = formatoAntes;
  // The dataset is a local that m_dtm outlives.
  m_dtm.DtsEmpresa = nullptr;
}

TEST_F(DPlexarReportesTest, StartingReportPrintsTheCurrentCompanysHeader) {
  class TCompanyConnection : public data::IProviderConnection {
  public:
    data::TDataPacket FetchProvider(const QString &, const QString &,
                                    const data::TParams &pParams) override {
      // Keeps the company the report asked for and builds the row from it. "Empresa 4" on the page
      // therefore shows that the tag travelled through the query parameter into the printed
      // header.
      Company = pParams[0].Value.toInt();
      data::TDataPacket packet;
      packet.FieldDefs = {{QStringLiteral("COD_EMPR"), data::TFieldType::ftSmallint},
                          {QStringLiteral("NOM_EMPR"), data::TFieldType::ftString, 100},
                          {QStringLiteral("NIT_EMPR"), data::TFieldType::ftString, 20},
                          {QStringLiteral("PAI_EMPR"), data::TFieldType::ftString, 40},
                          {QStringLiteral("BMP_REPO"), data::TFieldType::ftBlob}};
      // The values stand in the order of FieldDefs above. BMP_REPO is null, so the header has to
      // print without a picture.
      packet.Rows = {{Company, QStringLiteral("Empresa %1").arg(Company), QStringLiteral("900.1"),
                      QStringLiteral("CO"), QVariant()}};
      return packet;
    }
    data::TApplyResult ApplyProvider(const QString &, const std::vector<data::TDeltaRow> &,
                                     int) override {
      return {};
    }
    // Starts at 0, so the check for 4 below passes only after a fetch.
    int Company = 0;
  } connection;
  // Null both when the report has no object of this name and when it is of another class; the
  // assertion below covers both.
  auto *empre = dynamic_cast<framework::TQnFrxDataSet *>(
      m_dtm.frxRptInicial.FindObject(QStringLiteral("QryGnEmpre")));
  ASSERT_NE(empre, nullptr);
  EXPECT_TRUE(empre->CloseDataSource);
  EXPECT_EQ(empre->SQL,
            (QStringList{QStringLiteral("SELECT COD_EMPR, NOM_EMPR, NIT_EMPR, PAI_EMPR, BMP_REPO"),
                         QStringLiteral("FROM GN_EMPRE"),
                         QStringLiteral("WHERE (COD_EMPR = :PSM_COD_EMPR)  ")}));
  // Connected before PrepareReport, which runs the query to fill the header.
  empre->DataBase = &connection;
  ASSERT_TRUE(m_dtm.frxRptInicial.PrepareReport());
  EXPECT_EQ(connection.Company, 4);
  QStringList texts;
  const auto &pages = m_dtm.frxRptInicial.PreparedPages;
  // Collects the texts of the first page; the checks below ask only that each one is present, in
  // whatever order.
  for (const auto &item : pages.Page(0).Items)
    if (item.Kind == report::TfrxItemKind::Text)
      texts.append(pages.Text(item));
  for (const QString &expected :
       {QStringLiteral("Empresa 4"), QStringLiteral("NIT: 900.1"), QStringLiteral("Página: 1"),
        QStringLiteral("Usuario: JPEREZ"), QStringLiteral("Zelmar: ZPlexar"),
        QStringLiteral("Módulo - Reporte Definición")})
    EXPECT_TRUE(texts.contains(expected)) << expected.toStdString();
  // Templates can rely on finding this band by name in the starting report.
  EXPECT_NE(m_dtm.frxRptInicial.FindObject(QStringLiteral("MASTERDATA_PRINCIPAL")), nullptr);
  const auto *page = dynamic_cast<report::TfrxReportPage *>(
      m_dtm.frxRptInicial.FindObject(QStringLiteral("Page1")));
  ASSERT_NE(page, nullptr);
  // The starting report and the design report have different paper sizes, 1 here and 9 below, so
  // neither may take over the other's page setup.
  EXPECT_EQ(page->PaperSize, 1);
  const auto *design =
      dynamic_cast<report::TfrxReportPage *>(m_dtm.frxRptDesign.Pages().front().get());
  ASSERT_NE(design, nullptr);
  EXPECT_EQ(design->PaperSize, 9);
  // The leading blank is part of the name, and the positions are fixed: three entries lie between
  // " Globales" at 0 and " Reporte" at 4.
  EXPECT_EQ(m_dtm.frxRptInicial.Variables.Item(0).Name, QStringLiteral(" Globales"));
  EXPECT_EQ(m_dtm.frxRptInicial.Variables.Item(4).Name, QStringLiteral(" Reporte"));
  EXPECT_EQ(m_dtm.frxDBDtsDQBE.UserName, QStringLiteral("QryDQBE"));
  EXPECT_EQ(m_dtm.frxPDFExport.Subject,
            QStringLiteral("Plantillas Dinámicas Zelmar by Brisova V14.0"));
  EXPECT_EQ(m_dtm.frxCSVExport.Separator, QStringLiteral(","));
  // The exporters have to carry their own member names, so that they can be found by name.
  EXPECT_EQ(m_dtm.frxXLSXExport1.Name(), QStringLiteral("frxXLSXExport1"));
  EXPECT_EQ(m_dtm.frxDOCXExport1.Name(), QStringLiteral("frxDOCXExport1"));
  EXPECT_EQ(m_dtm.frxPDFExport.Name(), QStringLiteral("frxPDFExport"));
}

} // namespace
} // namespace zplexar::catalogue
