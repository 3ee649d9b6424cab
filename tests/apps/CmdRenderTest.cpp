// zplexar render on the demo database: the demo templates prepared against
// the server and read back from their PDF text and workbook cells.
#include "server/SqliteStorage.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

struct TResult {
  int Status = -1;
  QString Out;
  QString Err;
  bool Crashed = false; // ended by a signal
};

class RenderCommand : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    s_dir = new QTemporaryDir();
    ASSERT_TRUE(s_dir->isValid());
    s_db = s_dir->filePath(QStringLiteral("demo.db"));
    s_password = QUuid::createUuid().toString(QUuid::WithoutBraces);
    s_passwordFile = s_dir->filePath(QStringLiteral("clave.txt"));
    QFile file(s_passwordFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(s_password.toUtf8() + "\n");
    file.close();
    const TResult seed =
        Run(QStringLiteral(ZPLEXAR_PROGRAM),
            {QStringLiteral("db"), QStringLiteral("seed"), QStringLiteral("--db"), s_db});
    ASSERT_EQ(seed.Status, 0) << seed.Err.toStdString();
    // Eighty employees of the first company (72 active) give listings and
    // certificates of several pages; the other 150 only make the test slow.
    zplexar::server::SqliteStorage::Open(s_db)->Execute(
        QStringLiteral("DELETE FROM BI_EMPLE WHERE COD_EMPR = 1 AND COD_EMPL > 1080"), {});
  }
  static void TearDownTestSuite() {
    delete s_dir;
    s_dir = nullptr;
  }

  static TResult Run(const QString &pStProgram, const QStringList &pArgs) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), s_dir->path());
    env.insert(QStringLiteral("ZPLEXAR_DEMO_PASSWORD"), s_password);
    process.setProcessEnvironment(env);
    process.start(pStProgram, pArgs);
    EXPECT_TRUE(process.waitForFinished(-1));
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError()),
            process.exitStatus() == QProcess::CrashExit};
  }

  static TResult Render(const QString &pStTemplate, const QStringList &pOutputs) {
    return RenderFile(QStringLiteral(ZPLEXAR_SOURCE_DIR "/data/templates/") + pStTemplate,
                      pOutputs);
  }
  static TResult RenderFile(const QString &pStTemplate, const QStringList &pOutputs) {
    return Run(QStringLiteral(ZPLEXAR_PROGRAM),
               QStringList{QStringLiteral("render"), pStTemplate, QStringLiteral("--db"), s_db,
                           QStringLiteral("--empresa"), QStringLiteral("1"),
                           QStringLiteral("--usuario"), QStringLiteral("ADMIN"),
                           QStringLiteral("--password-file"), s_passwordFile} +
                   pOutputs);
  }

  static QString PdfText(const QString &pStPdf) {
    return Run(QStringLiteral("pdftotext"),
               {QStringLiteral("-layout"), pStPdf, QStringLiteral("-")})
        .Out;
  }
  static int PdfPages(const QString &pStPdf) {
    const QString info = Run(QStringLiteral("pdfinfo"), {pStPdf}).Out;
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral(R"(Pages:\s+(\d+))")).match(info);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
  }
  static QString Path(const char *pName) { return s_dir->filePath(QString::fromLatin1(pName)); }

  static QTemporaryDir *s_dir;
  static QString s_db, s_password, s_passwordFile;
};

QTemporaryDir *RenderCommand::s_dir = nullptr;
QString RenderCommand::s_db, RenderCommand::s_password, RenderCommand::s_passwordFile;

TEST_F(RenderCommand, ListingPrintsEveryEmployeeWithPageNumbersAndTotals) {
  const TResult result =
      Render(QStringLiteral("101.fr3"), {QStringLiteral("--pdf"), Path("101.pdf"),
                                         QStringLiteral("--xlsx"), Path("101.xlsx")});
  ASSERT_EQ(result.Status, 0) << result.Err.toStdString();
  const QString text = PdfText(Path("101.pdf"));
  const int pages = PdfPages(Path("101.pdf"));
  ASSERT_GT(pages, 1);
  for (int p = 1; p <= pages; ++p)
    EXPECT_TRUE(text.contains(QStringLiteral("Página: %1 de %2").arg(p).arg(pages))) << p;
  EXPECT_EQ(text.count(QStringLiteral("Listado de empleados activos")), pages);
  EXPECT_EQ(text.count(QStringLiteral("Usuario: ADMIN")), pages);
  // One line per employee: code, names, identification... and the total counts them.
  const QRegularExpression rowPattern(QStringLiteral(R"(^[ ]+\d{4}[ ]+[A-Z])"),
                                      QRegularExpression::MultilineOption);
  const int rows = static_cast<int>(text.count(rowPattern));
  ASSERT_GT(rows, 40);
  EXPECT_TRUE(text.contains(QStringLiteral("Total empleados: %1").arg(rows))) << text.toStdString();
  EXPECT_FALSE(text.contains(QStringLiteral(".01 "))) << "salaries are whole amounts";

  const TResult sheet = Run(QStringLiteral("unzip"), {QStringLiteral("-p"), Path("101.xlsx"),
                                                      QStringLiteral("xl/worksheets/sheet1.xml")});
  const TResult strings = Run(QStringLiteral("unzip"), {QStringLiteral("-p"), Path("101.xlsx"),
                                                        QStringLiteral("xl/sharedStrings.xml")});
  EXPECT_TRUE(strings.Out.contains(QStringLiteral("Listado de empleados activos")));
  EXPECT_TRUE(strings.Out.contains(QStringLiteral("Salario básico")));
  // Salaries and codes are numeric cells, not texts.
  EXPECT_TRUE(sheet.Out.contains(
      QRegularExpression(QStringLiteral(R"(<c r="[A-Z]+\d+"[^>]*><v>\d{6,7}</v>)"))));
}

TEST_F(RenderCommand, CertificatePerEmployeeWithAmountsInWords) {
  const TResult result =
      Render(QStringLiteral("201.fr3"),
             {QStringLiteral("--pdf"), Path("201.pdf"), QStringLiteral("--png"), Path("png")});
  ASSERT_EQ(result.Status, 0) << result.Err.toStdString();
  const QString text = PdfText(Path("201.pdf"));
  const int pages = PdfPages(Path("201.pdf"));
  ASSERT_GT(pages, 1);
  EXPECT_EQ(text.count(QStringLiteral("CERTIFICACIÓN LABORAL")), pages);
  EXPECT_EQ(text.count(QStringLiteral("Representante Legal")), pages);
  EXPECT_EQ(text.count(QStringLiteral("Valor del salario en letras según el servidor:")), pages);
  EXPECT_TRUE(text.contains(QStringLiteral("PESOS")));
  EXPECT_FALSE(text.contains(QStringLiteral("[")));
  EXPECT_TRUE(QFile::exists(Path("png/201_1.png")));
  EXPECT_TRUE(QFile::exists(Path("png/201_%1.png").arg(pages)));
}

TEST_F(RenderCommand, AScriptedTemplateCountsItsRowsAndSpellsTheTotal) {
  // A template of our own whose script counts the employees row by row and
  // writes the total with a bridge function called from script code.
  const QString script = QStringLiteral(R"(var
  Filas: Integer;
  Total: Double;

procedure FilaOnBeforePrint(Sender: TfrxComponent);
begin
  Filas := Filas + 1;
  Total := Total + <QryEmple."SAL_BASI">;
  Nombre.Text := 'fila ' + IntToStr(Filas) + ': [QryEmple."APE_EMPL"]';
end;

procedure ResumenOnBeforePrint(Sender: TfrxComponent);
begin
  Resumen.Text := 'Empleados contados: ' + IntToStr(Filas) + #13#10 +
    'Total en letras: ' + ValorEscrito(Total);
end;

begin
  Filas := 0;
end.)");
  QString attribute = script.toHtmlEscaped();
  attribute.replace(QLatin1String("\n"), QLatin1String("&#13;&#10;"));
  const QString xml = QStringLiteral(R"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport ScriptText.Text="%1">
  <Datasets><item DataSet="QryEmple" DataSetName="QryEmple"/></Datasets>
  <Variables><item Name=" Reporte"/><item Name="gSmCodEmpr"/></Variables>
  <TfrxDataPage Name="Data">
    <TfrxADOQuery Name="QryEmple" UserName="QryEmple" CommandTimeout="30"
      SQL.Text="SELECT APE_EMPL, SAL_BASI FROM BI_EMPLE WHERE COD_EMPR = :PSM_COD_EMPR ORDER BY APE_EMPL">
      <Parameters><item Name="PSM_COD_EMPR" DataType="ftSmallint" Expression="&#60;gSmCodEmpr&#62;"/></Parameters>
    </TfrxADOQuery>
  </TfrxDataPage>
  <TfrxReportPage Name="Page1">
    <TfrxMasterData Name="Fila" Top="20" Height="18" DataSet="QryEmple" DataSetName="QryEmple"
      OnBeforePrint="FilaOnBeforePrint">
      <TfrxMemoView Name="Nombre" Width="400" Height="18" Text=""/>
    </TfrxMasterData>
    <TfrxReportSummary Name="Suma" Top="60" Height="60" OnBeforePrint="ResumenOnBeforePrint">
      <TfrxMemoView Name="Resumen" Width="700" Height="60" Text=""/>
    </TfrxReportSummary>
  </TfrxReportPage>
</TfrxReport>)")
                          .arg(attribute);
  const QString file = Path("guion.fr3");
  QFile out(file);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  out.write(xml.toUtf8());
  out.close();
  const TResult result =
      Run(QStringLiteral(ZPLEXAR_PROGRAM),
          {QStringLiteral("render"), file, QStringLiteral("--db"), s_db,
           QStringLiteral("--empresa"), QStringLiteral("1"), QStringLiteral("--usuario"),
           QStringLiteral("ADMIN"), QStringLiteral("--password-file"), s_passwordFile,
           QStringLiteral("--pdf"), Path("guion.pdf")});
  ASSERT_EQ(result.Status, 0) << result.Err.toStdString();
  const QString text = PdfText(Path("guion.pdf"));
  const QRegularExpression rowPattern(QStringLiteral(R"(fila (\d+): [A-Z])"));
  int rows = 0;
  for (auto it = rowPattern.globalMatch(text); it.hasNext();) {
    ++rows;
    EXPECT_EQ(it.next().captured(1).toInt(), rows);
  }
  ASSERT_GT(rows, 10);
  EXPECT_TRUE(text.contains(QStringLiteral("Empleados contados: %1").arg(rows)))
      << text.toStdString();
  EXPECT_TRUE(
      text.contains(QRegularExpression(QStringLiteral("Total en letras: [A-ZÁÉÍÓÚÑ ]{10,}"))))
      << text.toStdString();
}

TEST_F(RenderCommand, BadArgumentsAndTemplatesAreClearErrors) {
  struct TCase {
    QStringList Args;
    const char *Expected;
  };
  const TCase cases[] = {
      {{QStringLiteral("render")}, "zplexar: Falta la plantilla .fr3\n"},
      {{QStringLiteral("render"), QStringLiteral("/no/existe.fr3"), QStringLiteral("--db"), s_db},
       "zplexar: No se puede abrir la plantilla '/no/existe.fr3': No such file or directory\n"},
      {{QStringLiteral("render"), QStringLiteral("x.fr3"), QStringLiteral("--pdf")},
       "zplexar: Falta el valor de la opción --pdf\n"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Expected);
    const TResult result = Run(QStringLiteral(ZPLEXAR_PROGRAM), c.Args);
    EXPECT_EQ(result.Status, 1);
    EXPECT_EQ(result.Err.toStdString(), std::string(c.Expected));
  }
}

// A one-memo template; pStExtra goes into the memo's attributes, pStScript is the script.
QByteArray MemoTemplate(const QString &pStText, const QString &pStExtra = {},
                        const QString &pStReport = {},
                        const QString &pStScript = QStringLiteral("begin&#13;&#10;end.")) {
  return QStringLiteral(
             "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
             "<TfrxReport Version=\"5.6.1\" ScriptLanguage=\"PascalScript\" "
             "ScriptText.Text=\"%4\" %3>\n"
             "<TfrxReportPage Name=\"Page1\" PaperWidth=\"210\" PaperHeight=\"297\">\n"
             "<TfrxReportTitle Name=\"Titulo\" Height=\"40\" Width=\"700\">\n"
             "<TfrxMemoView Name=\"Hostil\" Width=\"600\" Height=\"20\" %2 Text=\"%1\"/>\n"
             "</TfrxReportTitle>\n</TfrxReportPage>\n</TfrxReport>\n")
      .arg(pStText.toHtmlEscaped(), pStExtra, pStReport, pStScript)
      .toUtf8();
}

// Templates written to bring the engine down: each ends with a clear error naming what is
// wrong and where, exit status 1, never a signal.
TEST_F(RenderCommand, HostileTemplatesEndWithAClearError) {
  struct TCase {
    const char *Name;
    QByteArray Template;
    const char *Expected; // a part of the error line
  };
  const QString nestedObjects = QStringLiteral("<TfrxMemoView Name=\"N\">").repeated(50000) +
                                QStringLiteral("</TfrxMemoView>").repeated(50000);
  QByteArray deepXml = MemoTemplate(QStringLiteral("x"));
  deepXml.replace("</TfrxReportTitle>", nestedObjects.toUtf8() + "</TfrxReportTitle>");
  // Property "X" whose value is 50 000 lists, one inside the other.
  const QString nestedLists = QStringLiteral("0158") + QStringLiteral("01").repeated(50000) +
                              QStringLiteral("00").repeated(50001);
  const TCase cases[] = {
      {"div del menor entero por -1",
       MemoTemplate(QStringLiteral("[(-9223372036854775807 - 1) div -1]")),
       "El resultado de -9223372036854775808 div -1 no cabe en un entero de 64 bits. (objeto "
       "'Hostil')"},
      {"div de un real enorme", MemoTemplate(QStringLiteral("[1e300 div -1]")),
       "'1E+300' no cabe en un entero de 64 bits. (objeto 'Hostil')"},
      {"mod de un real enorme", MemoTemplate(QStringLiteral("[7 mod 1e19]")),
       "'1E+19' no cabe en un entero de 64 bits."},
      {"suma que desborda", MemoTemplate(QStringLiteral("[9223372036854775807 + 1]")),
       "El resultado de 9223372036854775807 + 1 no cabe en un entero de 64 bits."},
      {"producto que desborda", MemoTemplate(QStringLiteral("[4611686018427387904 * 2]")),
       "El resultado de 4611686018427387904 * 2 no cabe"},
      {"opuesto del menor entero", MemoTemplate(QStringLiteral("[-(-9223372036854775807 - 1)]")),
       "El resultado de -(-9223372036854775808) no cabe"},
      {"Round de un real enorme", MemoTemplate(QStringLiteral("[Round(1e300)]")),
       "'1E+300' no cabe en un entero de 64 bits."},
      {"guion de solo begin", MemoTemplate(QStringLiteral("x"), {}, {}, QStringLiteral("begin")),
       "guion"},
      {"20 000 paréntesis",
       MemoTemplate(QLatin1Char('[') + QStringLiteral("(").repeated(20000) + QLatin1Char('1') +
                    QStringLiteral(")").repeated(20000) + QLatin1Char(']')),
       "anida más de 200 niveles. (objeto 'Hostil')"},
      {"200 000 signos menos",
       MemoTemplate(QLatin1Char('[') + QStringLiteral("-").repeated(200000) + QStringLiteral("1]")),
       "anida más de 200 niveles."},
      {"suma de 200 000 términos",
       MemoTemplate(QLatin1Char('[') + QStringLiteral("1+").repeated(199999) +
                    QStringLiteral("1]")),
       "tiene más de 1000 operaciones encadenadas. (objeto 'Hostil')"},
      {"50 000 objetos anidados", deepXml,
       "La plantilla anida más de 256 objetos unos dentro de otros ('TfrxMemoView', línea 6)."},
      {"50 000 listas anidadas en PropData",
       MemoTemplate(QStringLiteral("x"), QStringLiteral("PropData=\"%1\"").arg(nestedLists)),
       "PropData anida demasiadas listas. (objeto 'Hostil', línea 5)"},
      {"ancho de formato enorme", MemoTemplate(QStringLiteral("[Format('%2000000000d', [1])]")),
       "El formato '%2000000000d' pide un ancho o una precisión mayor que 1024."},
      {"precisión de formato enorme",
       MemoTemplate(QStringLiteral("[Format('%.400000000e', [1.5])]")),
       "El formato '%.400000000e' pide un ancho o una precisión mayor que 1024."},
      {"ancho que desborda int", MemoTemplate(QStringLiteral("[Format('%99999999999d', [1])]")),
       "pide un ancho o una precisión mayor que 1024."},
      {"formato de visualización enorme",
       MemoTemplate(QStringLiteral("[1.5]"),
                    QStringLiteral("DisplayFormat.FormatStr=\"%.2000000000f\" "
                                   "DisplayFormat.Kind=\"fkNumeric\"")),
       "El formato '%.2000000000f' pide un ancho o una precisión mayor que 1024. (objeto "
       "'Hostil')"},
      {"código de carácter fuera de Unicode", MemoTemplate(QStringLiteral("[#1114112]")),
       "el código de carácter #1114112 no es un carácter Unicode."},
      {"código de carácter que desborda", MemoTemplate(QStringLiteral("[#99999999999]")),
       "el código de carácter #99999999999 no es un carácter Unicode."},
      {"propiedad entera fuera de rango",
       MemoTemplate(QStringLiteral("x"), QStringLiteral("Rotation=\"3000000000\"")),
       "Valor '3000000000' fuera de rango para Rotation de 'Hostil'."},
      {"propiedad del reporte enorme",
       MemoTemplate(QStringLiteral("x"), {}, QStringLiteral("PrintOptions.Copies=\"1e300\"")),
       "Valor '1e300' no válido para PrintOptions.Copies del reporte (línea 2)."},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    const QString file = Path("hostil.fr3");
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(c.Template);
    out.close();
    const TResult result = RenderFile(file, {QStringLiteral("--pdf"), Path("hostil.pdf")});
    EXPECT_FALSE(result.Crashed);
    EXPECT_EQ(result.Status, 1);
    EXPECT_TRUE(result.Err.contains(QString::fromUtf8(c.Expected))) << result.Err.toStdString();
    EXPECT_FALSE(QFile::exists(Path("hostil.pdf")));
  }
}

// The integers' edges that do fit are printed as they are.
TEST_F(RenderCommand, IntegerEdgesThatFitArePrinted) {
  const QString file = Path("bordes.fr3");
  QFile out(file);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
  out.write(MemoTemplate(QStringLiteral("[(-9223372036854775807 - 1) mod -1] "
                                        "[9223372036854775806 + 1] [Format('%d', "
                                        "[-9223372036854775807 - 1])] [#128512]")));
  out.close();
  const TResult result = RenderFile(file, {QStringLiteral("--pdf"), Path("bordes.pdf")});
  ASSERT_EQ(result.Status, 0) << result.Err.toStdString();
  EXPECT_TRUE(PdfText(Path("bordes.pdf"))
                  .contains(QStringLiteral("0 9223372036854775807 -9223372036854775808")));
}

// An output option names the file written, exactly; what cannot be written is an error.
TEST_F(RenderCommand, OutputsAreWrittenExactlyWhereNamedOrRefused) {
  const QString folder = Path("una-carpeta");
  ASSERT_TRUE(QDir().mkpath(folder));
  for (const char *option : {"--pdf", "--xlsx", "--csv"}) {
    SCOPED_TRACE(option);
    const TResult result = Render(QStringLiteral("101.fr3"), {QString::fromLatin1(option), folder});
    EXPECT_EQ(result.Status, 1);
    EXPECT_TRUE(result.Err.contains(QStringLiteral("No se pudo escribir '%1': es una carpeta; "
                                                   "indique el nombre del archivo")
                                        .arg(folder)))
        << result.Err.toStdString();
  }
  const QStringList beside = QDir(s_dir->path()).entryList({QStringLiteral("una-carpeta.*")});
  EXPECT_TRUE(beside.isEmpty()) << beside.join(QLatin1Char(' ')).toStdString();

  // A name without extension is written as it is, not as NAME.pdf.
  const TResult plain =
      Render(QStringLiteral("101.fr3"), {QStringLiteral("--pdf"), Path("sin-extension"),
                                         QStringLiteral("--csv"), Path("tabla")});
  ASSERT_EQ(plain.Status, 0) << plain.Err.toStdString();
  // The whole listing, as under a name with its extension.
  ASSERT_EQ(Render(QStringLiteral("101.fr3"), {QStringLiteral("--pdf"), Path("con-extension.pdf")})
                .Status,
            0);
  EXPECT_GT(PdfPages(Path("sin-extension")), 1);
  EXPECT_EQ(PdfPages(Path("sin-extension")), PdfPages(Path("con-extension.pdf")));
  EXPECT_TRUE(QFile::exists(Path("tabla")));
  EXPECT_FALSE(QFile::exists(Path("sin-extension.pdf")));
  EXPECT_FALSE(QFile::exists(Path("tabla.csv")));

  // A full device (and a missing folder) fail with the system's reason; nothing appears beside.
  const TResult full =
      Render(QStringLiteral("101.fr3"), {QStringLiteral("--pdf"), QStringLiteral("/dev/full")});
  EXPECT_EQ(full.Status, 1);
  EXPECT_TRUE(full.Err.contains(QStringLiteral("No se pudo escribir '/dev/full'")))
      << full.Err.toStdString();
  EXPECT_FALSE(QFile::exists(QStringLiteral("/dev/full.pdf")));
  const TResult missing =
      Render(QStringLiteral("101.fr3"), {QStringLiteral("--xlsx"), Path("no-existe/libro.xlsx")});
  EXPECT_EQ(missing.Status, 1);
  EXPECT_TRUE(missing.Err.contains(
      QStringLiteral("No se pudo escribir '%1'").arg(Path("no-existe/libro.xlsx"))))
      << missing.Err.toStdString();
}

} // namespace
