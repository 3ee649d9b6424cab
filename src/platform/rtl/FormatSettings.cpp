#include "platform/rtl/FormatSettings.h"

#include <langinfo.h>
#include <locale.h>

namespace zplexar::rtl {

namespace {

QChar FirstChar(const char *pText, QChar pDefault) {
  const QString text = QString::fromLocal8Bit(pText ? pText : "");
  return text.isEmpty() ? pDefault : text.front();
}

} // namespace

QString ShortDateFormatFromStrftime(const QString &pStFormat) {
  QString result;
  for (qsizetype i = 0; i < pStFormat.size(); ++i) {
    const QChar c = pStFormat.at(i);
    if (c != QLatin1Char('%') || i + 1 >= pStFormat.size()) {
      result += c;
      continue;
    }
    QChar conv = pStFormat.at(++i);
    // Flags of glibc's extensions (%-d, %_m, %0e) only change padding.
    while ((conv == QLatin1Char('-') || conv == QLatin1Char('_') || conv == QLatin1Char('0') ||
            conv == QLatin1Char('E') || conv == QLatin1Char('O')) &&
           i + 1 < pStFormat.size())
      conv = pStFormat.at(++i);
    switch (conv.unicode()) {
    case 'd':
      result += QLatin1String("dd");
      break;
    case 'e':
      result += QLatin1String("d");
      break;
    case 'm':
      result += QLatin1String("MM");
      break;
    case 'y':
      result += QLatin1String("yy");
      break;
    case 'Y':
      result += QLatin1String("yyyy");
      break;
    case 'D':
      result += QLatin1String("MM/dd/yy");
      break;
    case 'F':
      result += QLatin1String("yyyy-MM-dd");
      break;
    case '%':
      result += QLatin1Char('%');
      break;
    default:
      result += QLatin1Char('%');
      result += conv;
      break;
    }
  }
  return result;
}

TFormatSettings FormatSettingsFromLocale(const char *pLocaleName) {
  locale_t loc = newlocale(LC_NUMERIC_MASK | LC_TIME_MASK | LC_CTYPE_MASK, pLocaleName, nullptr);
  if (!loc)
    loc = newlocale(LC_NUMERIC_MASK | LC_TIME_MASK | LC_CTYPE_MASK, "C", nullptr);
  TFormatSettings settings;
  if (!loc)
    return settings;
  settings.DecimalSeparator = FirstChar(nl_langinfo_l(RADIXCHAR, loc), QLatin1Char('.'));
  // The C locale has no thousands separator; take the one that cannot be
  // mistaken for the decimal separator.
  const QChar other =
      settings.DecimalSeparator == QLatin1Char(',') ? QLatin1Char('.') : QLatin1Char(',');
  settings.ThousandSeparator = FirstChar(nl_langinfo_l(THOUSEP, loc), other);
  const QString dateFormat = QString::fromLocal8Bit(nl_langinfo_l(D_FMT, loc));
  if (!dateFormat.isEmpty())
    settings.ShortDateFormat = ShortDateFormatFromStrftime(dateFormat);
  freelocale(loc);
  return settings;
}

TFormatSettings &FormatSettings() {
  static TFormatSettings settings = FormatSettingsFromLocale("");
  return settings;
}

void ResetFormatSettings() {
  FormatSettings() = FormatSettingsFromLocale("");
}

} // namespace zplexar::rtl
