#include "words/UMontoEscrito.h"

#include "GnEmpreDataSets.h"
#include "WordsFixture.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/SysUtils.h"

#include <gtest/gtest.h>

namespace zplexar::words::test {
namespace {

using UMontoEscrito::ConvertirMonto;
using UMontoEscrito::ConvertirNumero;

struct TCasoMonto {
  long double Monto;
  const char *Esperado;
};

// The second unit writes the cents only when there are some.
constexpr TCasoMonto kMontos[] = {
    {0, "CERO PESOS MCTE"},
    {1, "UN PESOS  MCTE *****"},
    {1.001, "UN PESOS  MCTE *****"},
    {1.5, "UN PESOS CON CINCUENTA CENTAVOS  MCTE *****"},
    {1000005000000, "UN BILLON CINCO MILLONES DE PESOS  MCTE *****"},
};

TEST_F(WordsTest, UConvertirMontoWritesCentsOnlyWhenAboveZero) {
  for (const TCasoMonto &caso : kMontos) {
    SCOPED_TRACE(caso.Esperado);
    TClienteGnEmpre dataSet;
    EXPECT_EQ(ConvertirMonto(1, &dataSet, caso.Monto).toStdString(), caso.Esperado);
  }
}

struct TCasoNumero {
  long double Valor;
  char Separador;
  const char *Esperado;
};

constexpr TCasoNumero kNumeros[] = {
    {12.25, ',', "DOCE COMA VEINTICINCO"},
    {12.25, '.', "DOCE PUNTO VEINTICINCO"},
    {12.5, ',', "DOCE COMA CINCO"},
    {1234.56, ',', "UN MIL DOSCIENTOS TREINTA Y CUATRO COMA CINCUENTA Y SEIS"},
    {21.21, ',', "VEINTIUN COMA VEINTIUN"},
    {0.5, ',', "CERO COMA CINCO"},
    {-12.5, ',', "MENOS DOCE COMA CINCO"},
    {5, ',', "CINCO "},
    {0, ',', "CERO "},
    {1000000, ',', "UN MILLON DE "},
    {12.05, ',', "DOCE CINCO"},
    {2.25, ',', "DOS VEINTICINCO"},
    {-0.5, ',', "CERO CINCO"},
    {0.000001, ',', "CERO "},
    // The fraction of an exponent form is read with its exponent: 5E-7 has no words.
    {0.00000015, ',', "CERO "},
    // A separator other than "," or "." is never named.
    {12.5, ';', "DOCE CINCO"},
    {3.75, '.', "TRES PUNTO SETENTA Y CINCO"},
    {0.00001, '.', "CERO PUNTO UN"},
    {123456789012.5, ',',
     "CIENTO  VEINTITRES MIL CUATROCIENTOS CINCUENTA Y SEIS MILLONES "
     "SETECIENTOS OCHENTA Y NUEVE MIL DOCE COMA CINCO"},
    {0.123456789012345, ',',
     "CERO CIENTO  VEINTITRES BILLONES CUATROCIENTOS CINCUENTA Y SEIS MIL SETECIENTOS "
     "OCHENTA Y NUEVE MILLONES DOCE MIL TRESCIENTOS CUARENTA Y CINCO"},
};

TEST_F(WordsTest, ConvertirNumeroWritesEachValue) {
  for (const TCasoNumero &caso : kNumeros) {
    rtl::FormatSettings().DecimalSeparator = QLatin1Char(caso.Separador);
    SCOPED_TRACE(rtl::FloatToStr(caso.Valor).toStdString());
    TClienteGnEmpre dataSet;
    EXPECT_EQ(ConvertirNumero(1, &dataSet, caso.Valor).toStdString(), caso.Esperado);
  }
}

TEST_F(WordsTest, ConvertirNumeroRemovesEveryCurrencyWord) {
  // "UN" as the closing word also leaves the number words: all occurrences go.
  TClienteGnEmpre dataSet(FilaGnEmpre(QStringLiteral("PESO"), QStringLiteral("PESOS"),
                                      QStringLiteral("CENTAVOS"), QStringLiteral("UN")));
  EXPECT_EQ(ConvertirNumero(1, &dataSet, 21.5L), QStringLiteral("VEINTI COMA CINCO"));
  EXPECT_EQ(ConvertirNumero(1, &dataSet, 1), QStringLiteral(" "));
}

TEST_F(WordsTest, ConvertirNumeroQueriesTheRowForEachPart) {
  const std::pair<long double, int> casos[] = {{12.25L, 3}, {5, 2}};
  for (const auto &[valor, consultas] : casos) {
    SCOPED_TRACE(consultas);
    TClienteGnEmpre dataSet;
    ConvertirNumero(4, &dataSet, valor);
    EXPECT_EQ(dataSet.Comandos.size(), consultas);
    EXPECT_EQ(dataSet.Aperturas, consultas);
    EXPECT_TRUE(dataSet.Active());
  }
}

TEST_F(WordsTest, ConvertirNumeroRefusesSixteenDigits) {
  TClienteGnEmpre dataSet;
  try {
    ConvertirNumero(1, &dataSet, 1e15L);
    ADD_FAILURE() << "no error";
  } catch (const rtl::EConvertError &e) {
    EXPECT_EQ(e.Message(), QStringLiteral("El monto 1E15 está fuera del rango permitido: la "
                                          "parte entera admite hasta 15 dígitos"));
  }
}

} // namespace
} // namespace zplexar::words::test
