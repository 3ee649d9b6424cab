#include "platform/rtl/SysUtils.h"

#include "platform/rtl/Exception.h"
#include "platform/rtl/FormatSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace zplexar::rtl {
namespace {

class FormatTest : public ::testing::Test {
protected:
  void SetUp() override {
    m_saved = FormatSettings();
    FormatSettings().DecimalSeparator = QLatin1Char(',');
    FormatSettings().ThousandSeparator = QLatin1Char('.');
  }
  void TearDown() override { FormatSettings() = m_saved; }
  TFormatSettings m_saved;
};

struct TCaso {
  const char *Formato;
  QVariantList Args;
  const char *Texto;
};

TEST_F(FormatTest, WritesDirectives) {
  const TCaso casos[] = {
      {"U/100", {}, "U/100"},
      {"", {}, ""},
      {"100%%", {}, "100%"},
      {"%%%%", {}, "%%"},
      {"%d", {42}, "42"},
      {"%5d|", {-42}, "  -42|"},
      {"%-5d|", {42}, "42   |"},
      {"%.4d", {42}, "0042"},
      {"%x", {255}, "FF"},
      {"%s y %s", {QStringLiteral("uno"), QStringLiteral("dos")}, "uno y dos"},
      {"%1:s %0:s", {QStringLiteral("a"), QStringLiteral("b")}, "b a"},
      {"%.2f", {2.5}, "2,50"},
      {"%n", {1234567.891}, "1.234.567,89"},
      {"%*d", {4, 7}, "   7"},
      {"%g", {0.5}, "0,5"},
  };
  for (const TCaso &caso : casos) {
    SCOPED_TRACE(caso.Formato);
    EXPECT_EQ(Format(QString::fromLatin1(caso.Formato), caso.Args).toStdString(), caso.Texto);
  }
}

TEST_F(FormatTest, RefusesDirectivesWithoutAFittingArgument) {
  const TCaso casos[] = {
      {"%d", {}, nullptr},
      {"U%", {}, nullptr},
      {"%s", {42}, nullptr},
      {"%d", {QStringLiteral("4")}, nullptr},
      {"%q", {1}, nullptr},
      {"%d %d", {1}, nullptr},
      {"%f", {QStringLiteral("x")}, nullptr},
      {"%.", {}, nullptr},
  };
  for (const TCaso &caso : casos) {
    SCOPED_TRACE(caso.Formato);
    try {
      Format(QString::fromLatin1(caso.Formato), caso.Args);
      ADD_FAILURE() << "no error";
    } catch (const EFormatError &e) {
      EXPECT_EQ(e.Message(),
                QStringLiteral("El formato '%1' no es válido o no es compatible con el argumento")
                    .arg(QString::fromLatin1(caso.Formato)));
    }
  }
}

// Every directive the converters and the report's Format rely on, as the original
// writes them (decimal "," and thousands "." set above).
TEST_F(FormatTest, WritesEveryDirectiveAsTheOriginal) {
  const TCaso casos[] = {
      {"%.2f", {2.675}, "2,68"},
      {"%.2f", {-2.675}, "-2,68"},
      {"%f", {1.005}, "1,01"},
      {"%.2f", {-0.001}, "0,00"},
      {"%.0f", {0.5}, "1"},
      {"%.0f", {2.5}, "3"},
      {"%.3f", {1e20}, "100000000000000000000,000"},
      {"%.20f", {0.1}, "0,10000000000000000000"},
      {"%8.2f|", {3.14159}, "    3,14|"},
      {"%-8.2f|", {3.14159}, "3,14    |"},
      {"%f", {std::numeric_limits<double>::infinity()}, "INF"},
      {"%n", {-1234567.891}, "-1.234.567,89"},
      {"%.0n", {999.5}, "1.000"},
      {"%.1n", {12.25}, "12,3"},
      {"%m", {1234.5}, "1.234,50"},
      {"%e", {1.5}, "1,50000000000000E+000"},
      {"%.3e", {2.675}, "2,68E+000"},
      {"%.2e", {-12345.0}, "-1,2E+004"},
      {"%.4e", {1e-300}, "1,000E-300"},
      {"%g", {1e20}, "1E20"},
      {"%g", {0.00001}, "0,00001"},
      {"%g", {0.000001}, "1E-6"},
      {"%g", {0.0001}, "0,0001"},
      {"%g", {-2.5}, "-2,5"},
      {"%.3g", {1234.5}, "1,23E3"},
      {"%.3g", {2.675}, "2,68"},
      {"%g", {123456789012345680.0}, "1,23456789012346E17"},
      {"%d", {std::numeric_limits<qlonglong>::min()}, "-9223372036854775808"},
      {"%.5d", {-42}, "-00042"},
      {"%D", {5}, "5"},
      {"%u", {-1}, "4294967295"},
      {"%u", {qlonglong(-1)}, "18446744073709551615"},
      {"%x", {std::numeric_limits<qlonglong>::max()}, "7FFFFFFFFFFFFFFF"},
      {"%.4x", {255}, "00FF"},
      {"%.2s", {QStringLiteral("abcd")}, "ab"},
      {"%5s|%-5s|", {QStringLiteral("ab"), QStringLiteral("cd")}, "   ab|cd   |"},
      {"%s", {QChar(u'ñ')}, "ñ"},
      {"%0:s%0:s", {QStringLiteral("a")}, "aa"},
      {"%1:s %s", {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}, "b c"},
      {"%*.*f", {8, 1, 2.25}, "     2,3"},
      {"%-*d|", {4, 7}, "7   |"},
      {"%p", {QVariant::fromValue<void *>(nullptr)}, "0000000000000000"},
      {"%1024d", {1}, nullptr},
  };
  for (const TCaso &caso : casos) {
    SCOPED_TRACE(caso.Formato);
    const QString texto = Format(QString::fromLatin1(caso.Formato), caso.Args);
    if (caso.Texto)
      EXPECT_EQ(texto.toStdString(), caso.Texto);
    else
      EXPECT_EQ(texto, QString(1023, QLatin1Char(' ')) + QLatin1Char('1'));
  }
}

TEST_F(FormatTest, RefusesArgumentsOfAnotherKind) {
  const TCaso casos[] = {
      {"%f", {5}, nullptr},
      {"%e", {QStringLiteral("1")}, nullptr},
      {"%g", {true}, nullptr},
      {"%d", {2.0}, nullptr},
      {"%x", {QStringLiteral("F")}, nullptr},
      {"%p", {5}, nullptr},
      {"%*d", {QStringLiteral("4"), 1}, nullptr},
      {"%2:s", {QStringLiteral("a")}, nullptr},
  };
  for (const TCaso &caso : casos) {
    SCOPED_TRACE(caso.Formato);
    try {
      Format(QString::fromLatin1(caso.Formato), caso.Args);
      ADD_FAILURE() << "no error";
    } catch (const EFormatError &e) {
      EXPECT_EQ(e.Message(),
                QStringLiteral("El formato '%1' no es válido o no es compatible con el argumento")
                    .arg(QString::fromLatin1(caso.Formato)));
    }
  }
}

TEST_F(FormatTest, RefusesWidthsAndPrecisionsAboveTheBound) {
  const TCaso casos[] = {
      {"%1025d", {1}, nullptr},
      {"%.1025f", {1.0}, nullptr},
      {"%*d", {1025, 1}, nullptr},
      {"%.*s", {4294967297LL, QStringLiteral("a")}, nullptr},
      {"%.99999999999999s", {QStringLiteral("a")}, nullptr},
  };
  for (const TCaso &caso : casos) {
    SCOPED_TRACE(caso.Formato);
    try {
      Format(QString::fromLatin1(caso.Formato), caso.Args);
      ADD_FAILURE() << "no error";
    } catch (const EFormatError &e) {
      EXPECT_EQ(e.Message(),
                QStringLiteral("El formato '%1' pide un ancho o una precisión mayor que 1024.")
                    .arg(QString::fromLatin1(caso.Formato)));
    }
  }
}

std::optional<qint64> WholeNumber(const QVariant &pVaValue) {
  const double value = pVaValue.toDouble();
  if (std::floor(value) != value)
    return std::nullopt;
  return static_cast<qint64>(value);
}

// A script's values convert to the directive's kind; what cannot is the error.
TEST_F(FormatTest, ConvertsVariantsToTheDirectivesKind) {
  const TFormatVariants variants{[](const QVariant &v) { return v.toString(); },
                                 [](const QVariant &v) { return v.toDouble(); }, &WholeNumber};
  TFormatSettings settings;
  const TCaso casos[] = {
      {"%s|%d|%.1f|%x", {42, 2.0, 5, 255.0}, "42|2|5.0|FF"},
      {"%*d", {3.0, 7}, "  7"},
      {"%d", {2.5}, nullptr},
      {"%d %d", {1}, nullptr},
      {"%q", {1}, nullptr},
  };
  for (const TCaso &caso : casos) {
    SCOPED_TRACE(caso.Formato);
    const QString formato = QString::fromLatin1(caso.Formato);
    if (caso.Texto) {
      EXPECT_EQ(Format(formato, caso.Args, settings, &variants).toStdString(), caso.Texto);
      continue;
    }
    try {
      Format(formato, caso.Args, settings, &variants);
      ADD_FAILURE() << "no error";
    } catch (const EFormatError &e) {
      EXPECT_EQ(e.Message(),
                QStringLiteral("El formato '%1' no es válido o no corresponde con los argumentos.")
                    .arg(formato));
    }
  }
}

} // namespace
} // namespace zplexar::rtl
