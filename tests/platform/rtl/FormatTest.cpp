#include "platform/rtl/SysUtils.h"

#include "platform/rtl/Exception.h"
#include "platform/rtl/FormatSettings.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace zplexar::rtl
