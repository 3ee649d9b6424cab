#include "words/MontoEscrito.h"
#include "words/UMontoEscrito.h"

#include "GnEmpreDataSets.h"
#include "WordsFixture.h"

#include <gtest/gtest.h>

namespace zplexar::words::test {
namespace {

const char kConsulta7[] =
    "SELECT UNI_DADE, UNI_DADS, CEN_TAVO, TER_MINA, FOR_CTVO  FROM GN_EMPRE WHERE COD_EMPR = 7";

const QByteArray kTextos = "; palabras de la moneda\n"
                           "[MONTO]\n"
                           "unidades=NO ES ESTA\n"
                           "[Monto0]\n"
                           "# comentario\n"
                           "UNIDAD = EURO \n"
                           "unidades=EUROS\n"
                           "centavos=CÉNTIMOS\n"
                           "terminal=EUR\n"
                           "formato_centavo=U/100\n";

std::string Palabras(const TMoneda &m) {
  return (QStringList{m.Unidad, m.Unidades, m.Centavos, m.Terminal, m.FormatoCentavo})
      .join(QLatin1Char('|'))
      .toStdString();
}

TEST_F(WordsTest, ClientDataSetGetsTheQueryAsCommandTextAndStaysOpen) {
  TClienteGnEmpre dataSet(FilaGnEmpre(QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"),
                                      QStringLiteral("D"), QStringLiteral("E")));
  MontoEscrito::CargarMoneda(7, &dataSet);
  EXPECT_EQ(dataSet.Comandos, QStringList{QString::fromUtf8(kConsulta7)});
  EXPECT_TRUE(dataSet.Active());
  EXPECT_EQ(Palabras(MontoEscrito::Moneda()), "A|B|C|D|E");
}

TEST_F(WordsTest, OtherDataSetsGetTheQueryInTheirSqlPropertyWhenTheyHaveOne) {
  for (const bool tieneSql : {true, false}) {
    SCOPED_TRACE(tieneSql);
    TQueryGnEmpre dataSet(FilaGnEmpre(QStringLiteral("A"), QStringLiteral("B")), tieneSql);
    MontoEscrito::CargarMoneda(7, &dataSet);
    EXPECT_EQ(dataSet.Sql, tieneSql ? QStringList{QString::fromUtf8(kConsulta7)} : QStringList{});
    EXPECT_TRUE(dataSet.Active());
    EXPECT_EQ(Palabras(MontoEscrito::Moneda()), "A|B|CENTAVOS|MCTE|$U");
  }
}

TEST_F(WordsTest, NullColumnsTakeTheDefaultsEvenWithATextsFile) {
  EscribirTextos(kTextos);
  TClienteGnEmpre dataSet(FilaGnEmpre(std::nullopt, std::nullopt, QStringLiteral("CTVS")));
  MontoEscrito::CargarMoneda(1, &dataSet);
  EXPECT_EQ(Palabras(MontoEscrito::Moneda()), "PESO|PESOS|CTVS|MCTE|$U");
}

TEST_F(WordsTest, NoRowGivesTheDefaults) {
  data::TDataPacket sinFilas = FilaGnEmpre();
  sinFilas.Rows.clear();
  TClienteGnEmpre dataSet(sinFilas);
  MontoEscrito::CargarMoneda(99, &dataSet);
  EXPECT_EQ(Palabras(MontoEscrito::Moneda()), "PESO|PESOS|CENTAVOS|MCTE|$U");
}

// Every way the company's row can fail sends the load to section MONTO0.
TEST_F(WordsTest, FailuresFallBackToTheTextsFile) {
  EscribirTextos(kTextos);
  TClienteGnEmpre falla;
  falla.FallarAlAbrir = true;
  TClienteGnEmpre sinColumna(FilaGnEmpre(QStringLiteral("A"), QStringLiteral("B"), std::nullopt,
                                         std::nullopt, std::nullopt, QStringLiteral("TER_MINA")));
  const std::pair<const char *, data::TDataSet *> casos[] = {
      {"sin dataset", nullptr}, {"falla al abrir", &falla}, {"falta una columna", &sinColumna}};
  for (const auto &[nombre, dataSet] : casos) {
    SCOPED_TRACE(nombre);
    MontoEscrito::CargarMoneda(1, dataSet);
    EXPECT_EQ(Palabras(MontoEscrito::Moneda()), "EURO|EUROS|CÉNTIMOS|EUR|U/100");
  }
  EXPECT_EQ(MontoEscrito::ConvertirMonto(1, &falla, false, 2.05L),
            QStringLiteral("DOS EUROS CON 5/100 CÉNTIMOS  EUR *****"));
}

TEST_F(WordsTest, TextsFileWithoutSectionMonto0GivesTheDefaults) {
  EscribirTextos("[MONTO]\nunidades=DOLARES\n[MONTO1]\nunidades=YENES\n");
  MontoEscrito::CargarMoneda(1, nullptr);
  EXPECT_EQ(Palabras(MontoEscrito::Moneda()), "PESO|PESOS|CENTAVOS|MCTE|$U");
}

TEST_F(WordsTest, WithoutTextsFileTheWordsKeepWhatTheyHeld) {
  TClienteGnEmpre primera(FilaGnEmpre(QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"),
                                      QStringLiteral("D"), QStringLiteral("E")));
  MontoEscrito::CargarMoneda(1, &primera);
  // The columns read before the missing one are stored; the rest stay.
  TClienteGnEmpre sinColumna(FilaGnEmpre(QStringLiteral("X"), std::nullopt, std::nullopt,
                                         std::nullopt, std::nullopt, QStringLiteral("CEN_TAVO")));
  MontoEscrito::CargarMoneda(1, &sinColumna);
  EXPECT_EQ(Palabras(MontoEscrito::Moneda()), "X|PESOS|C|D|E");
  TClienteGnEmpre falla;
  falla.FallarAlAbrir = true;
  MontoEscrito::CargarMoneda(1, &falla);
  MontoEscrito::CargarMoneda(1, nullptr);
  EXPECT_EQ(Palabras(MontoEscrito::Moneda()), "X|PESOS|C|D|E");
}

TEST_F(WordsTest, EveryConversionReadsTheRowAgain) {
  TClienteGnEmpre dataSet(FilaGnEmpre(std::nullopt, QStringLiteral("PESOS")));
  EXPECT_EQ(MontoEscrito::ConvertirMonto(3, &dataSet, false, 1),
            QStringLiteral("UN PESOS  MCTE *****"));
  dataSet.SetPacket(FilaGnEmpre(std::nullopt, QStringLiteral("SOLES")));
  EXPECT_EQ(MontoEscrito::ConvertirMonto(3, &dataSet, false, 1),
            QStringLiteral("UN SOLES  MCTE *****"));
  EXPECT_EQ(dataSet.Aperturas, 2);
  EXPECT_EQ(dataSet.Comandos.size(), 2);
}

// The words of a row read once stand only while the dataset holds those very rows.
TEST_F(WordsTest, AChangedRowGivesNewWordsOnTheVeryNextCall) {
  data::TMemDataSet dataSet;
  dataSet.SetData(FilaGnEmpre(std::nullopt, QStringLiteral("PESOS")));
  EXPECT_EQ(MontoEscrito::ConvertirMonto(3, &dataSet, false, 1),
            QStringLiteral("UN PESOS  MCTE *****"));
  EXPECT_EQ(MontoEscrito::ConvertirMonto(3, &dataSet, false, 2),
            QStringLiteral("DOS PESOS  MCTE *****"));
  dataSet.Packet().Rows[0][1] = QStringLiteral("SOLES");
  EXPECT_EQ(MontoEscrito::ConvertirMonto(3, &dataSet, false, 1),
            QStringLiteral("UN SOLES  MCTE *****"));
  // Edited in place through the open dataset the converter left behind.
  dataSet.Edit();
  dataSet.FieldByName(QStringLiteral("TER_MINA"))->SetAsString(QStringLiteral("PEN"));
  dataSet.Post();
  EXPECT_EQ(MontoEscrito::ConvertirMonto(3, &dataSet, false, 1),
            QStringLiteral("UN SOLES  PEN *****"));
  // Another dataset with other words, then the first again.
  data::TMemDataSet otro;
  otro.SetData(FilaGnEmpre(std::nullopt, QStringLiteral("EUROS")));
  EXPECT_EQ(MontoEscrito::ConvertirMonto(3, &otro, false, 1),
            QStringLiteral("UN EUROS  MCTE *****"));
  EXPECT_EQ(MontoEscrito::ConvertirMonto(3, &dataSet, false, 1),
            QStringLiteral("UN SOLES  PEN *****"));
}

// A failed read leaves the texts file's words; the unchanged row read before must then be
// read again, not taken as already read.
TEST_F(WordsTest, AfterAFailureTheSameRowIsReadAgain) {
  EscribirTextos(kTextos);
  data::TMemDataSet dataSet;
  dataSet.SetData(FilaGnEmpre(std::nullopt, QStringLiteral("SOLES")));
  EXPECT_EQ(MontoEscrito::ConvertirMonto(1, &dataSet, false, 1),
            QStringLiteral("UN SOLES  MCTE *****"));
  EXPECT_EQ(MontoEscrito::ConvertirMonto(1, nullptr, false, 1),
            QStringLiteral("UN EUROS  EUR *****"));
  EXPECT_EQ(MontoEscrito::ConvertirMonto(1, &dataSet, false, 1),
            QStringLiteral("UN SOLES  MCTE *****"));
}

TEST_F(WordsTest, TheTwoUnitsKeepTheirOwnWords) {
  TClienteGnEmpre soles(FilaGnEmpre(std::nullopt, QStringLiteral("SOLES")));
  TClienteGnEmpre euros(FilaGnEmpre(std::nullopt, QStringLiteral("EUROS")));
  MontoEscrito::CargarMoneda(1, &soles);
  UMontoEscrito::CargarMoneda(1, &euros);
  TClienteGnEmpre falla;
  falla.FallarAlAbrir = true;
  EXPECT_EQ(MontoEscrito::ConvertirMonto(1, &falla, false, 2),
            QStringLiteral("DOS SOLES  MCTE *****"));
  EXPECT_EQ(UMontoEscrito::ConvertirMonto(1, &falla, 2), QStringLiteral("DOS EUROS  MCTE *****"));
}

TEST_F(WordsTest, TextsFileLocationComesFromSetterThenEnvironment) {
  SetRutaTextos({});
  qunsetenv("ZELMAR_TEXTOS_INI");
  EXPECT_EQ(RutaTextos(), QStringLiteral("c:\\Zelmar\\Version\\textos.ini"));
  qputenv("ZELMAR_TEXTOS_INI", QFile::encodeName(m_ruta));
  EXPECT_EQ(RutaTextos(), m_ruta);
  EscribirTextos(kTextos);
  MontoEscrito::CargarMoneda(1, nullptr);
  EXPECT_EQ(MontoEscrito::Moneda().Unidades, QStringLiteral("EUROS"));
  SetRutaTextos(QStringLiteral("/otro/textos.ini"));
  EXPECT_EQ(RutaTextos(), QStringLiteral("/otro/textos.ini"));
  qunsetenv("ZELMAR_TEXTOS_INI");
}

TEST(TextosIni, SectionFollowsTheSectionNumber) {
  const std::pair<qint16, const char *> casos[] = {
      {0, "MONTO0"}, {1, "MONTO"}, {2, "MONTO2"}, {-1, "MONTO-1"}, {32767, "MONTO32767"}};
  for (const auto &[numero, seccion] : casos) {
    SCOPED_TRACE(numero);
    EXPECT_EQ(SeccionTextos(numero).toStdString(), seccion);
  }
}

} // namespace
} // namespace zplexar::words::test
