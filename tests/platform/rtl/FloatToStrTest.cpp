#include "platform/rtl/FormatSettings.h"
#include "platform/rtl/SysUtils.h"

#include "platform/rtl/Exception.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <limits>
#include <string>

namespace zplexar::rtl {
namespace {

class SeparatorTest : public ::testing::Test {
protected:
  void SetUp() override { m_saved = FormatSettings(); }
  void TearDown() override { FormatSettings() = m_saved; }
  TFormatSettings m_saved;
};

struct TCaso {
  long double Valor;
  char Separador;
  const char *Texto;
};

constexpr TCaso kCasos[] = {
    {0, ',', "0"},
    {-0.0L, ',', "0"},
    {1, ',', "1"},
    {-12, ',', "-12"},
    {12.25, ',', "12,25"},
    {12.25, '.', "12.25"},
    {0.5, ',', "0,5"},
    {-0.5, ',', "-0,5"},
    {1234567.891, ',', "1234567,891"},
    {0.1, ',', "0,1"},
    {1.0 / 3.0, ',', "0,333333333333333"},
    {2.0 / 3.0, ',', "0,666666666666667"},
    {100, ',', "100"},
    {999999999999999, ',', "999999999999999"},
    {1e15L, ',', "1E15"},
    {1.5e15L, ',', "1,5E15"},
    {-2e20L, ',', "-2E20"},
    {999999999999999.9L, ',', "1E15"},
    {0.00001, ',', "0,00001"},
    {0.000012, ',', "0,000012"},
    {0.000001, ',', "1E-6"},
    {0.00000015, ',', "1,5E-7"},
    {-0.000002, '.', "-2E-6"},
    {123456789012.5, ',', "123456789012,5"},
};

TEST_F(SeparatorTest, FloatToStrWritesTheGeneralFormat) {
  for (const TCaso &caso : kCasos) {
    SCOPED_TRACE(caso.Texto);
    FormatSettings().DecimalSeparator = QLatin1Char(caso.Separador);
    FormatSettings().ThousandSeparator = QLatin1Char('.');
    EXPECT_EQ(FloatToStr(caso.Valor).toStdString(), caso.Texto);
  }
}

// A Qt program runs with the C library's LC_NUMERIC taken from the user's
// locale; with a comma there the texts must not change.
class CommaCLocaleTest : public SeparatorTest {
protected:
  void SetUp() override {
    SeparatorTest::SetUp();
    m_savedNumeric = std::setlocale(LC_NUMERIC, nullptr);
    if (!std::setlocale(LC_NUMERIC, "es_CO.UTF-8"))
      GTEST_SKIP() << "es_CO.UTF-8 no está instalado (bash scripts/setup lo genera)";
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  }
  void TearDown() override {
    std::setlocale(LC_NUMERIC, m_savedNumeric.c_str());
    SeparatorTest::TearDown();
  }
  std::string m_savedNumeric;
};

TEST_F(CommaCLocaleTest, FloatToStrAndStrToFloatIgnoreTheCLibrarysLocale) {
  for (const TCaso &caso : kCasos) {
    SCOPED_TRACE(caso.Texto);
    FormatSettings().DecimalSeparator = QLatin1Char(caso.Separador);
    EXPECT_EQ(FloatToStr(caso.Valor).toStdString(), caso.Texto);
  }
  const std::pair<char, const char *> separadores[] = {{'.', "12.25"}, {',', "12,25"}};
  for (const auto &[separador, texto] : separadores) {
    SCOPED_TRACE(texto);
    FormatSettings().DecimalSeparator = QLatin1Char(separador);
    EXPECT_EQ(StrToFloat(QString::fromLatin1(texto)), 12.25L);
    EXPECT_EQ(
        StrToFloat(QStringLiteral("-1,5E-7").replace(QLatin1Char(','), QLatin1Char(separador))),
        -1.5e-7L);
  }
}

TEST_F(CommaCLocaleTest, CNumericScopeGivesThePointOnlyWhileItLives) {
  const auto printed = [] {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%.1f", 1.5);
    return std::string(buffer);
  };
  EXPECT_EQ(printed(), "1,5");
  {
    TCNumericScope scope;
    EXPECT_EQ(printed(), "1.5");
    EXPECT_STREQ(std::localeconv()->decimal_point, ".");
  }
  EXPECT_EQ(printed(), "1,5");
}

TEST_F(SeparatorTest, FloatToStrNamesNonFiniteValues) {
  EXPECT_EQ(FloatToStr(std::numeric_limits<long double>::quiet_NaN()), QStringLiteral("NAN"));
  EXPECT_EQ(FloatToStr(std::numeric_limits<long double>::infinity()), QStringLiteral("INF"));
  EXPECT_EQ(FloatToStr(-std::numeric_limits<long double>::infinity()), QStringLiteral("-INF"));
}

TEST_F(SeparatorTest, StrToFloatReadsWhatFloatToStrWrites) {
  const std::pair<const char *, long double> casos[] = {
      {"05", 5},       {"25", 25},          {" 12,5 ", 12.5L}, {"-0,5", -0.5L},
      {"5E-7", 5e-7L}, {"1,5E15", 1.5e15L}, {"+3", 3},         {",5", 0.5L}};
  FormatSettings().DecimalSeparator = QLatin1Char(',');
  for (const auto &[texto, valor] : casos) {
    SCOPED_TRACE(texto);
    EXPECT_EQ(StrToFloat(QString::fromLatin1(texto)), valor);
  }
}

TEST_F(SeparatorTest, StrToFloatRefusesOtherTexts) {
  FormatSettings().DecimalSeparator = QLatin1Char(',');
  for (const char *texto : {"", "12.5", "1,2,3", "E5", "5E", "abc", "1 000", "--1", "0x10"}) {
    SCOPED_TRACE(texto);
    try {
      StrToFloat(QString::fromLatin1(texto));
      ADD_FAILURE() << "no error";
    } catch (const EConvertError &e) {
      EXPECT_EQ(e.Message(), QStringLiteral("'%1' no es un valor de punto flotante válido")
                                 .arg(QString::fromLatin1(texto)));
    }
  }
}

TEST(Trim, RemovesBlanksAndControlCharacters) {
  const std::pair<QString, QString> casos[] = {
      {QStringLiteral("  a b  "), QStringLiteral("a b")},
      {QStringLiteral("\t\r\na\x01"), QStringLiteral("a")},
      {QStringLiteral("   "), QString()},
      {QString(), QString()},
      {QStringLiteral("\u00A0a\u00A0"), QStringLiteral("\u00A0a\u00A0")},
  };
  for (const auto &[texto, esperado] : casos) {
    SCOPED_TRACE(texto.toStdString());
    EXPECT_EQ(Trim(texto), esperado);
  }
}

} // namespace
} // namespace zplexar::rtl
