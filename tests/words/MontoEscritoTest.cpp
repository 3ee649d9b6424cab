#include "words/MontoEscrito.h"
#include "words/UMontoEscrito.h"

#include "GnEmpreDataSets.h"
#include "WordsFixture.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/SysUtils.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace zplexar::words::test {
namespace {

using MontoEscrito::ConvertirMonto;

struct TCaso {
  long double Monto;
  bool Incluye;
  const char *Formato; // nullptr: FOR_CTVO null, the default "$U"
  const char *Esperado;
};

// The amounts a payroll document prints; blanks matter.
constexpr TCaso kCasos[] = {
    {0, false, nullptr, "CERO PESOS MCTE"},
    {1, false, nullptr, "UN PESOS  MCTE *****"},
    {15, false, nullptr, "QUINCE PESOS  MCTE *****"},
    {21, false, nullptr, "VEINTIUN PESOS  MCTE *****"},
    {100, false, nullptr, "CIEN PESOS  MCTE *****"},
    {101, false, nullptr, "CIENTO  UN PESOS  MCTE *****"},
    {1000, false, nullptr, "UN MIL PESOS  MCTE *****"},
    {1001, false, nullptr, "UN MIL UN PESOS  MCTE *****"},
    {21000, false, nullptr, "VEINTIUN MIL PESOS  MCTE *****"},
    {1000000, false, nullptr, "UN MILLON DE PESOS  MCTE *****"},
    {5000001, false, nullptr, "CINCO MILLONES UN PESOS  MCTE *****"},
    {2500000.50L, false, nullptr,
     "DOS MILLONES QUINIENTOS MIL PESOS CON CINCUENTA CENTAVOS  MCTE *****"},
    {1000000000, false, nullptr, "UN MIL MILLONES DE PESOS  MCTE *****"},
    {20511000000, false, nullptr, "VEINTE MIL QUINIENTOS ONCE MILLONES DE PESOS  MCTE *****"},
    {1000000000000, false, nullptr, "UN BILLON DE PESOS  MCTE *****"},
    {-1500, false, nullptr, "MENOS UN MIL QUINIENTOS PESOS  MCTE *****"},
    {0.25, false, nullptr, "PESOS CON VEINTICINCO CENTAVOS  MCTE *****"},
    {0.001, false, nullptr, "PESOS  MCTE *****"},
    {1.999, false, nullptr, "UN PESOS CON CIEN CENTAVOS  MCTE *****"},
    {0.125, false, nullptr, "PESOS CON DOCE CENTAVOS  MCTE *****"},
    {1, true, nullptr, "UN PESOS CON CENTAVOS  MCTE *****"},
    {0, true, nullptr, "CERO PESOS MCTE"},
    {1.05, false, "U/100", "UN PESOS CON 5/100 CENTAVOS  MCTE *****"},
    {1.5, false, "00/100", "UN PESOS CON 50 CENTAVOS  MCTE *****"},
    // Each group shape once.
    {10, false, nullptr, "DIEZ PESOS  MCTE *****"},
    {16, false, nullptr, "DIECISEIS PESOS  MCTE *****"},
    {20, false, nullptr, "VEINTE PESOS  MCTE *****"},
    {22, false, nullptr, "VEINTIDOS PESOS  MCTE *****"},
    {31, false, nullptr, "TREINTA Y UN PESOS  MCTE *****"},
    {110, false, nullptr, "CIENTO  DIEZ PESOS  MCTE *****"},
    {119, false, nullptr, "CIENTO  DIECINUEVE PESOS  MCTE *****"},
    {200, false, nullptr, "DOSCIENTOS PESOS  MCTE *****"},
    {999, false, nullptr, "NOVECIENTOS NOVENTA Y NUEVE PESOS  MCTE *****"},
    {1100, false, nullptr, "UN MIL CIEN PESOS  MCTE *****"},
    {100000, false, nullptr, "CIEN MIL PESOS  MCTE *****"},
    {101000, false, nullptr, "CIENTO  UN MIL PESOS  MCTE *****"},
    {10000000, false, nullptr, "DIEZ MILLONES DE PESOS  MCTE *****"},
    {1000001, false, nullptr, "UN MILLON UN PESOS  MCTE *****"},
    {1001000, false, nullptr, "UN MILLON UN MIL PESOS  MCTE *****"},
    {2000000000, false, nullptr, "DOS MIL MILLONES DE PESOS  MCTE *****"},
    {2001000000, false, nullptr, "DOS MIL UN MILLONES DE PESOS  MCTE *****"},
    {1000000001, false, nullptr, "UN MIL MILLONES UN PESOS  MCTE *****"},
    {999999999999, false, nullptr,
     "NOVECIENTOS NOVENTA Y NUEVE MIL NOVECIENTOS NOVENTA Y NUEVE MILLONES NOVECIENTOS NOVENTA "
     "Y NUEVE MIL NOVECIENTOS NOVENTA Y NUEVE PESOS  MCTE *****"},
    // Rounding of the cents: halves to the even neighbour, never carried.
    {0.375, false, nullptr, "PESOS CON TREINTA Y OCHO CENTAVOS  MCTE *****"},
    {0.625, false, nullptr, "PESOS CON SESENTA Y DOS CENTAVOS  MCTE *****"},
    {2.5, true, nullptr, "DOS PESOS CON CINCUENTA CENTAVOS  MCTE *****"},
    {-0.5, false, nullptr, "MENOS PESOS CON CINCUENTA CENTAVOS  MCTE *****"},
    // Other cents formats: "%" directives run first, then the first "U" takes the cents.
    {1.05, false, "%%U", "UN PESOS CON %5 CENTAVOS  MCTE *****"},
    {1.05, false, "U-U", "UN PESOS CON 5-U CENTAVOS  MCTE *****"},
    {1.05, false, "$u", "UN PESOS CON 5 CENTAVOS  MCTE *****"},
    {1, true, "U/100", "UN PESOS CON 0/100 CENTAVOS  MCTE *****"},
    {1.999, false, "U/100", "UN PESOS CON 100/100 CENTAVOS  MCTE *****"},
};

TEST_F(WordsTest, ConvertirMontoWritesEachAmount) {
  for (const TCaso &caso : kCasos) {
    SCOPED_TRACE(rtl::FloatToStr(caso.Monto).toStdString() + " " +
                 (caso.Formato ? caso.Formato : "$U"));
    TClienteGnEmpre dataSet(FilaGnEmpre(
        std::nullopt, std::nullopt, std::nullopt, std::nullopt,
        caso.Formato ? std::optional<QString>(QString::fromUtf8(caso.Formato)) : std::nullopt));
    EXPECT_EQ(ConvertirMonto(1, &dataSet, caso.Incluye, caso.Monto).toStdString(), caso.Esperado);
  }
}

// The words of one group of three digits, spelled out here from the rules on their own.
std::string Grupo(int n) {
  static const char *const unidad[] = {"",      "UN",   "DOS",   "TRES", "CUATRO",
                                       "CINCO", "SEIS", "SIETE", "OCHO", "NUEVE"};
  static const char *const decena[] = {"",          "DIEZ",    "VEINTE",  "TREINTA", "CUARENTA",
                                       "CINCUENTA", "SESENTA", "SETENTA", "OCHENTA", "NOVENTA"};
  static const char *const centena[] = {"",
                                        "",
                                        "DOSCIENTOS",
                                        "TRESCIENTOS",
                                        "CUATROCIENTOS",
                                        "QUINIENTOS",
                                        "SEISCIENTOS",
                                        "SETECIENTOS",
                                        "OCHOCIENTOS",
                                        "NOVECIENTOS"};
  static const char *const dieci[] = {"",          "ONCE",      "DOCE",      "TRECE",
                                      "CATORCE",   "QUINCE",    "DIECISEIS", "DIECISIETE",
                                      "DIECIOCHO", "DIECINUEVE"};
  const int h = n / 100;
  const int t = n / 10 % 10;
  const int u = n % 10;
  std::string texto;
  if (h == 1)
    texto += t == 0 && u == 0 ? "CIEN " : "CIENTO  ";
  else if (h > 1)
    texto += std::string(centena[h]) + " ";
  if (t == 0 && u > 0)
    texto += std::string(unidad[u]) + " ";
  else if (t == 1)
    texto += std::string(u == 0 ? "DIEZ" : dieci[u]) + " ";
  else if (t == 2 && u > 0)
    texto += "VEINTI" + std::string(unidad[u]) + " ";
  else if (t >= 2 && u == 0)
    texto += std::string(decena[t]) + " ";
  else if (t >= 3)
    texto += std::string(decena[t]) + " Y " + unidad[u] + " ";
  return texto;
}

// Every group, alone and in the places of thousands, millions and thousands of millions: the
// longest group words (CUATROCIENTOS CINCUENTA Y CUATRO) included.
TEST_F(WordsTest, ConvertirMontoWritesEveryGroupInEveryPlace) {
  TClienteGnEmpre dataSet;
  for (int n = 1; n <= 999; ++n) {
    SCOPED_TRACE(n);
    const std::string g = Grupo(n);
    const long double miles = n * 1000.0L + n;
    const long double todo = n * 1e9L + n * 1e6L + n;
    EXPECT_EQ(ConvertirMonto(1, &dataSet, false, n).toStdString(), g + "PESOS  MCTE *****");
    EXPECT_EQ(ConvertirMonto(1, &dataSet, false, miles).toStdString(),
              g + "MIL " + g + "PESOS  MCTE *****");
    EXPECT_EQ(ConvertirMonto(1, &dataSet, false, todo).toStdString(),
              g + "MIL " + g + "MILLONES " + g + "PESOS  MCTE *****");
    if (n < 100) {
      EXPECT_EQ(ConvertirMonto(1, &dataSet, false, n / 100.0L).toStdString(),
                "PESOS CON " + g + "CENTAVOS  MCTE *****");
    }
  }
}

// Above twelve digits: billions, then a count of millions, then thousands.
constexpr TCaso kBillones[] = {
    {1000005000000, false, nullptr, "UN BILLON CINCO MILLONES DE PESOS  MCTE *****"},
    {2000000000000, false, nullptr, "DOS BILLONES DE PESOS  MCTE *****"},
    {1000000000001, false, nullptr, "UN BILLON UN PESOS  MCTE *****"},
    {1001000000000, false, nullptr, "UN BILLON UN MIL MILLONES DE PESOS  MCTE *****"},
    {1000001000000, false, nullptr, "UN BILLON UN MILLON DE PESOS  MCTE *****"},
    {1001001000000, false, nullptr, "UN BILLON UN MIL UN MILLONES DE PESOS  MCTE *****"},
    {1000000001000, false, nullptr, "UN BILLON UN MIL PESOS  MCTE *****"},
    {1002003004005, false, nullptr,
     "UN BILLON DOS MIL TRES MILLONES CUATRO MIL CINCO PESOS  MCTE *****"},
    {21000000000000, false, nullptr, "VEINTIUN BILLONES DE PESOS  MCTE *****"},
    {100000000000000, false, nullptr, "CIEN BILLONES DE PESOS  MCTE *****"},
    {101000000000000, false, nullptr, "CIENTO  UN BILLONES DE PESOS  MCTE *****"},
    {-3000000000000, false, nullptr, "MENOS TRES BILLONES DE PESOS  MCTE *****"},
    {1000000000000.5L, false, nullptr, "UN BILLON DE PESOS CON CINCUENTA CENTAVOS  MCTE *****"},
    {999999999999999, false, nullptr,
     "NOVECIENTOS NOVENTA Y NUEVE BILLONES NOVECIENTOS NOVENTA Y NUEVE MIL NOVECIENTOS NOVENTA "
     "Y NUEVE MILLONES NOVECIENTOS NOVENTA Y NUEVE MIL NOVECIENTOS NOVENTA Y NUEVE PESOS  MCTE "
     "*****"},
};

TEST_F(WordsTest, ReiniciarForgetsTheLoadedWordsOfEachUnit) {
  TClienteGnEmpre dataSet;
  ASSERT_EQ(ConvertirMonto(1, &dataSet, false, 1), QStringLiteral("UN PESOS  MCTE *****"));
  UMontoEscrito::CargarMoneda(1, &dataSet);
  ASSERT_FALSE(UMontoEscrito::Moneda().Unidades.isEmpty());
  MontoEscrito::Reiniciar();
  UMontoEscrito::Reiniciar();
  // Without a dataset and without a texts file the words stay as a fresh process has them.
  EXPECT_EQ(ConvertirMonto(1, nullptr, false, 1), QStringLiteral("UN    *****"));
  EXPECT_TRUE(MontoEscrito::Moneda().Unidades.isEmpty());
  EXPECT_TRUE(UMontoEscrito::Moneda().Unidades.isEmpty());
}

TEST_F(WordsTest, ConvertirMontoWritesBillions) {
  for (const TCaso &caso : kBillones) {
    SCOPED_TRACE(rtl::FloatToStr(caso.Monto).toStdString());
    TClienteGnEmpre dataSet;
    EXPECT_EQ(ConvertirMonto(1, &dataSet, caso.Incluye, caso.Monto).toStdString(), caso.Esperado);
  }
}

struct TFallo {
  long double Monto;
  const char *Formato;
  bool Conversion; // EConvertError, else EFormatError
  const char *Mensaje;
};

const TFallo kFallos[] = {
    {1e15L, nullptr, true,
     "El monto 1E15 está fuera del rango permitido: la parte entera admite hasta 15 dígitos"},
    {-1e15L, nullptr, true,
     "El monto -1E15 está fuera del rango permitido: la parte entera admite hasta 15 dígitos"},
    {1234567890123456.0L, nullptr, true,
     "El monto 1,23456789012346E15 está fuera del rango permitido: la parte entera admite "
     "hasta 15 dígitos"},
    {1.05, "%d U", false, "El formato '%d U' no es válido o no es compatible con el argumento"},
    {1.05, "%s", false, "El formato '%s' no es válido o no es compatible con el argumento"},
    {1.05, "U%", false, "El formato 'U%' no es válido o no es compatible con el argumento"},
};

TEST_F(WordsTest, ConvertirMontoRefusesWithExactMessage) {
  for (const TFallo &fallo : kFallos) {
    SCOPED_TRACE(fallo.Mensaje);
    TClienteGnEmpre dataSet(FilaGnEmpre(
        std::nullopt, std::nullopt, std::nullopt, std::nullopt,
        fallo.Formato ? std::optional<QString>(QString::fromUtf8(fallo.Formato)) : std::nullopt));
    try {
      ConvertirMonto(1, &dataSet, false, fallo.Monto);
      ADD_FAILURE() << "no error";
    } catch (const rtl::EConvertError &e) {
      EXPECT_TRUE(fallo.Conversion);
      EXPECT_EQ(e.Message().toStdString(), fallo.Mensaje);
    } catch (const rtl::EFormatError &e) {
      EXPECT_FALSE(fallo.Conversion);
      EXPECT_EQ(e.Message().toStdString(), fallo.Mensaje);
    }
  }
}

TEST_F(WordsTest, ConvertirMontoRefusesNotANumber) {
  TClienteGnEmpre dataSet;
  EXPECT_THROW(ConvertirMonto(1, &dataSet, false, std::numeric_limits<long double>::quiet_NaN()),
               rtl::EConvertError);
  EXPECT_THROW(ConvertirMonto(1, &dataSet, false, std::numeric_limits<long double>::infinity()),
               rtl::EConvertError);
}

TEST_F(WordsTest, ConvertirMontoUsesTheCompanyWords) {
  TClienteGnEmpre dataSet(FilaGnEmpre(QStringLiteral("DÓLAR"), QStringLiteral("DÓLARES"),
                                      QStringLiteral("CTVS"), QStringLiteral("USD"),
                                      QStringLiteral("$U")));
  EXPECT_EQ(ConvertirMonto(1, &dataSet, false, 3.2L),
            QStringLiteral("TRES DÓLARES CON VEINTE CTVS  USD *****"));
  EXPECT_EQ(ConvertirMonto(1, &dataSet, false, 0), QStringLiteral("CERO DÓLARES USD"));
}

TEST_F(WordsTest, EmptyTextInTheRowStaysEmpty) {
  TClienteGnEmpre dataSet(FilaGnEmpre(std::nullopt, QString(""), std::nullopt, QString("")));
  EXPECT_EQ(ConvertirMonto(1, &dataSet, false, 1), QStringLiteral("UN    *****"));
}

} // namespace
} // namespace zplexar::words::test
