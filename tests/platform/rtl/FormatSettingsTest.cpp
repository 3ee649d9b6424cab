#include "platform/rtl/FormatSettings.h"

#include <gtest/gtest.h>

namespace zplexar::rtl {
namespace {

TEST(FormatSettings, DateFormatFromStrftime) {
  const std::pair<const char *, const char *> casos[] = {
      {"%d/%m/%Y", "dd/MM/yyyy"}, {"%m/%d/%y", "MM/dd/yy"},
      {"%d.%m.%Y", "dd.MM.yyyy"}, {"%Y-%m-%d", "yyyy-MM-dd"},
      {"%D", "MM/dd/yy"},         {"%F", "yyyy-MM-dd"},
      {"%e/%-m/%Y", "d/MM/yyyy"}, {"%Y年%m月%d日", "yyyy年MM月dd日"},
      {"%a %d", "%a dd"},
  };
  for (const auto &[strftime, esperado] : casos) {
    SCOPED_TRACE(strftime);
    EXPECT_EQ(ShortDateFormatFromStrftime(QString::fromUtf8(strftime)).toStdString(), esperado);
  }
}

TEST(FormatSettings, CLocale) {
  const TFormatSettings c = FormatSettingsFromLocale("C");
  EXPECT_EQ(c.DecimalSeparator, QLatin1Char('.'));
  EXPECT_EQ(c.ThousandSeparator, QLatin1Char(','));
  EXPECT_EQ(c.ShortDateFormat, QStringLiteral("MM/dd/yy"));
}

TEST(FormatSettings, UnknownLocaleGivesTheCLocale) {
  const TFormatSettings s = FormatSettingsFromLocale("xx_NOWHERE.UTF-8");
  EXPECT_EQ(s.DecimalSeparator, QLatin1Char('.'));
  EXPECT_EQ(s.ShortDateFormat, QStringLiteral("MM/dd/yy"));
}

TEST(FormatSettings, ProcessSettingsCanBeSetAndReset) {
  FormatSettings().DecimalSeparator = QLatin1Char(';');
  EXPECT_EQ(FormatSettings().DecimalSeparator, QLatin1Char(';'));
  ResetFormatSettings();
  EXPECT_EQ(FormatSettings().DecimalSeparator, FormatSettingsFromLocale("").DecimalSeparator);
}

} // namespace
} // namespace zplexar::rtl
