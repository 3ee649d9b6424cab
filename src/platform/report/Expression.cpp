/*
 * Compiles expression text into node trees, evaluates those trees, and holds the value conversions
 * and number and date formats that evaluation and printing share. CompileText cuts a memo's text
 * into literals and bracketed expressions; CompileExpression and ParseScriptExpression run a
 * recursive-descent parser that asks the TfrxExprHost what a name means and returns shared,
 * constant nodes. EvaluateExpression and EvaluateNode walk those nodes and fetch fields,
 * variables, aggregates and calls from the host. Slots and aggregate numbers stored in a tree come
 * from the host it was compiled with, so evaluation needs a host that gives them the same meaning.
 * Conversions read one process-wide settings object, so changing a separator there alters both how
 * texts are read and how values print.
 */
#include "platform/report/Expression.h"

#include "platform/report/ExprTree.h"

#include "platform/data/DataSet.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/rtl/SysUtils.h"

#include <QDateTime>
#include <QHash>
#include <QLocale>
#include <QRegularExpression>
#include <QScopeGuard>

#include <cmath>
#include <functional>
#include <limits>

namespace zplexar::report {

using rtl::EConvertError;
using rtl::Exception;

// --- values -----------------------------------------------------------------

namespace {
// Copies only the two separators and the short date picture; the other settings, LongTimeFormat
// among them, keep the defaults of TfrxFormatSettings. A run-time picture "dd/MM/yyyy" arrives
// here as "dd/mm/yyyy", and StrToDate turns the letters back before it reads a date.
TfrxFormatSettings FromRunTimeLibrary() {
  TfrxFormatSettings initial;
  const rtl::TFormatSettings &rtlSettings = rtl::FormatSettings();
  initial.DecimalSeparator = rtlSettings.DecimalSeparator;
  initial.ThousandSeparator = rtlSettings.ThousandSeparator;
  // The run-time library writes months as MM; FormatDateTime reads mm.
  initial.ShortDateFormat = rtlSettings.ShortDateFormat;
  initial.ShortDateFormat.replace(QLatin1Char('M'), QLatin1Char('m'));
  return initial;
}
} // namespace

// Hands out the one settings object by reference, so an assignment through it changes all later
// conversions in the process. Its first use is safe from several threads because a local static is
// built once, but later writes are not synchronized here.
TfrxFormatSettings &frxFormatSettings() {
  // Taken once from the run-time library's settings (the user's locale).
  static TfrxFormatSettings settings = FromRunTimeLibrary();
  return settings;
}

// Assigns over the existing object instead of replacing it, so references taken earlier stay valid
// and see the restored values.
void frxResetFormatSettings() {
  frxFormatSettings() = FromRunTimeLibrary();
}

// Judges the stored type, not the content: the text "12" is not numeric here. Bool is left out on
// purpose of the callers' logic: they test it separately, before or beside this check.
bool IsNumeric(const QVariant &pVaValue) {
  switch (pVaValue.typeId()) {
  case QMetaType::Int:
  case QMetaType::UInt:
  case QMetaType::LongLong:
  case QMetaType::ULongLong:
  case QMetaType::Double:
  case QMetaType::Float:
  case QMetaType::Short:
  case QMetaType::UShort:
    return true;
  default:
    return false;
  }
}

namespace {
// Unlike IsNumeric this accepts Bool, so Int and Ord-like conversions can take True as 1. Code
// that must tell a number from a truth value, such as BothIntegers or the Not operator, excludes
// Bool itself. A double holding 5.0 is not an integer here.
bool IsInteger(const QVariant &pVaValue) {
  switch (pVaValue.typeId()) {
  case QMetaType::Int:
  case QMetaType::UInt:
  case QMetaType::LongLong:
  case QMetaType::ULongLong:
  case QMetaType::Short:
  case QMetaType::UShort:
  case QMetaType::Bool:
    return true;
  default:
    return false;
  }
}
bool IsDate(const QVariant &pVaValue) {
  return pVaValue.typeId() == QMetaType::QDate || pVaValue.typeId() == QMetaType::QDateTime ||
         pVaValue.typeId() == QMetaType::QTime;
}
bool IsNullValue(const QVariant &pVaValue) {
  return !pVaValue.isValid() || pVaValue.isNull();
}

// Day 0 of the numeric dates: 1 January 1900 is day 2. A time without a date is placed on this
// day, so that its number is a pure fraction.
const QDate kDelphiEpoch(1899, 12, 30);

// Gives a date as whole days since the epoch and a time as the fraction of a day, so 06:00 is
// 21600000 / 86400000 = 0.25. This is what lets dates take part in arithmetic and in Compare.
double DateTimeToNumber(const QVariant &pVaValue) {
  if (pVaValue.typeId() == QMetaType::QTime)
    return pVaValue.toTime().msecsSinceStartOfDay() / 86400000.0;
  if (pVaValue.typeId() == QMetaType::QDate)
    return static_cast<double>(kDelphiEpoch.daysTo(pVaValue.toDate()));
  return data::DateTimeToTDateTime(pVaValue.toDateTime());
}
} // namespace

// The order of the tests matters: null becomes 0 before any type is looked at, Bool is handled
// before IsNumeric because that excludes it, and dates become day numbers before the text route
// could see them. What is left is read as text and throws EConvertError when it is no number, a
// text of blanks included.
double VariantToDouble(const QVariant &pVaValue) {
  if (IsNullValue(pVaValue))
    return 0.0;
  if (pVaValue.typeId() == QMetaType::Bool)
    return pVaValue.toBool() ? 1.0 : 0.0;
  if (IsNumeric(pVaValue))
    return pVaValue.toDouble();
  if (IsDate(pVaValue))
    return DateTimeToNumber(pVaValue);
  QString text = pVaValue.toString().trimmed();
  bool ok = false;
  double value = text.toDouble(&ok);
  // The point form is tried first and the configured separator only after it fails. With a comma
  // as separator both "1.5" and "1,5" give 1.5, "1.234" is read as 1.234 and not as a grouped
  // thousand, and "1.234,5" becomes "1.234.5" and throws.
  if (!ok) {
    text.replace(frxFormatSettings().DecimalSeparator, QLatin1Char('.'));
    value = text.toDouble(&ok);
  }
  if (!ok)
    throw EConvertError(
        QStringLiteral("'%1' no es un valor numérico válido.").arg(pVaValue.toString()));
  return value;
}

// Puts a date at midnight and a time on the epoch day. Everything else goes through
// VariantToDouble as a day number, so null counts as 0 and a text that is no number throws.
QDateTime VariantToDateTime(const QVariant &pVaValue) {
  if (pVaValue.typeId() == QMetaType::QDateTime)
    return pVaValue.toDateTime();
  if (pVaValue.typeId() == QMetaType::QDate)
    return QDateTime(pVaValue.toDate(), QTime(0, 0));
  if (pVaValue.typeId() == QMetaType::QTime)
    return QDateTime(kDelphiEpoch, pVaValue.toTime());
  return data::TDateTimeToDateTime(VariantToDouble(pVaValue));
}

// Gives the date and the time separately, without building a QDateTime from a number. Both outputs
// are set on each normal return; a value that cannot be read as a number throws before either is
// touched.
void VariantToDateAndTime(const QVariant &pVaValue, QDate &pDtDate, QTime &pDtTime) {
  switch (pVaValue.typeId()) {
  case QMetaType::QDateTime: {
    const QDateTime value = pVaValue.toDateTime();
    pDtDate = value.date();
    pDtTime = value.time();
    return;
  }
  case QMetaType::QDate:
    pDtDate = pVaValue.toDate();
    pDtTime = QTime(0, 0);
    return;
  case QMetaType::QTime:
    pDtDate = kDelphiEpoch;
    pDtTime = pVaValue.toTime();
    return;
  default:
    break;
  }
  // Days since the epoch; the fraction counts forwards from midnight whatever the sign.
  const double number = VariantToDouble(pVaValue);
  // Splits towards zero and takes the size of the fraction, so 1.75 is 18:00 on 31 December 1899,
  // and -1.25 is day -1 at 06:00, that is 29 December 1899 at 06:00.
  const double whole = std::trunc(number);
  qint64 msecs = std::llround(std::fabs(number - whole) * 86400000.0);
  auto days = static_cast<qint64>(whole);
  // Rounding to milliseconds can reach a full day, which is no valid QTime. 2.9999999999 rounds to
  // 86400000 ms and becomes day 3 at midnight; -1.9999999999 moves the other way, to day -2, the
  // number it rounds to.
  if (msecs >= 86400000) {
    msecs -= 86400000;
    days += number >= 0 ? 1 : -1;
  }
  pDtDate = kDelphiEpoch.addDays(days);
  pDtTime = QTime::fromMSecsSinceStartOfDay(static_cast<int>(msecs));
}

// Writes a number with up to 15 significant digits and the configured separator. Whole values
// below 1e15 take a short way through qint64; negative zero is kept out of it, since the integer
// would lose its sign.
QString DelphiFloatToStr(double pDoValue) {
  if (std::isnan(pDoValue))
    return QStringLiteral("NAN");
  if (std::isinf(pDoValue))
    return pDoValue > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
  // Whole numbers (codes, counts) are most of what a listing prints; their
  // digits need no floating-point conversion.
  if (std::fabs(pDoValue) < 1e15 && pDoValue == std::trunc(pDoValue) &&
      !(pDoValue == 0 && std::signbit(pDoValue)))
    return QString::number(static_cast<qint64>(pDoValue));
  // Fifteen digits hide binary noise: 0.1 + 0.2 prints as 0.3. This format switches to an exponent
  // for small values, which the next branch undoes from 1e-5 up: 0.00001234 comes as 1.234e-05, is
  // written again with 15 decimals and loses its trailing zeros. 1e20 keeps the exponent and
  // prints as 1E+20.
  QString text = QString::number(pDoValue, 'g', 15);
  if (text.contains(QLatin1Char('e')) && std::fabs(pDoValue) < 1e15 &&
      std::fabs(pDoValue) >= 1e-5) {
    text = QString::number(pDoValue, 'f', 15);
    while (text.endsWith(QLatin1Char('0')))
      text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
      text.chop(1);
  } else if (text.contains(QLatin1Char('e'))) {
    // Delphi writes exponents as E+NN.
    text = text.toUpper();
  }
  // The separator is replaced last because the zero trimming above looks for a point.
  text.replace(QLatin1Char('.'), frxFormatSettings().DecimalSeparator);
  return text;
}

// The text form used by printing, concatenation and text comparison. Null gives an empty text,
// numbers and dates follow the settings, and Bool gives the English words that Truth reads back.
QString VariantToText(const QVariant &pVaValue) {
  if (IsNullValue(pVaValue))
    return {};
  switch (pVaValue.typeId()) {
  case QMetaType::Bool:
    return pVaValue.toBool() ? QStringLiteral("True") : QStringLiteral("False");
  case QMetaType::Double:
  case QMetaType::Float:
    return DelphiFloatToStr(pVaValue.toDouble());
  case QMetaType::QDate:
    return DelphiFormatDateTime(frxFormatSettings().ShortDateFormat,
                                QDateTime(pVaValue.toDate(), QTime(0, 0)));
  case QMetaType::QTime:
    return DelphiFormatDateTime(frxFormatSettings().LongTimeFormat,
                                QDateTime(kDelphiEpoch, pVaValue.toTime()));
  case QMetaType::QDateTime: {
    const QDateTime value = pVaValue.toDateTime();
    QString text = DelphiFormatDateTime(frxFormatSettings().ShortDateFormat, value);
    // A date-time at exactly midnight prints as a date alone, so a date that passed through date
    // arithmetic looks the same as before.
    if (value.time() != QTime(0, 0))
      text += QLatin1Char(' ') + DelphiFormatDateTime(frxFormatSettings().LongTimeFormat, value);
    return text;
  }
  // Raw bytes have no text form here; toString in the default branch would read them as
  // characters.
  case QMetaType::QByteArray:
    return {};
  default:
    return pVaValue.toString();
  }
}

namespace {

// A whole number outside 64 bits has no integer value: converting it would be
// undefined, so it is an error that names the value.
qint64 CheckedInt64(double pDoValue) {
  // The test is written as a negated range so that NaN, which fails each comparison, is refused
  // too. The upper limit is exclusive because 2^63 is the first double that no longer fits, while
  // -2^63 still does.
  if (!(pDoValue >= -9223372036854775808.0 && pDoValue < 9223372036854775808.0))
    throw EConvertError(
        QStringLiteral("'%1' no cabe en un entero de 64 bits.").arg(DelphiFloatToStr(pDoValue)));
  return static_cast<qint64>(pDoValue);
}

// Expects digits only and counts from the right: in "1234567" a separator goes in where 6 and 3
// digits remain, giving 1.234.567 with a point as separator. A sign would be counted as a digit,
// so DelphiFormatFloat adds it afterwards.
QString GroupThousands(const QString &pStDigits, QChar pSeparator) {
  QString result;
  const qsizetype n = pStDigits.size();
  for (qsizetype i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0)
      result += pSeparator;
    result += pStDigits[i];
  }
  return result;
}

// A script value for an integer directive: an integer, or a number with no fraction
// that fits in 64 bits; anything else is not one.
std::optional<qint64> ScriptInteger(const QVariant &pVaValue) {
  // Bool passes as 0 or 1. For the rest, 3.0 gives 3, while 3.5, NaN and texts give no value; 1e30
  // has no fraction, so it reaches CheckedInt64 and throws instead.
  if (IsInteger(pVaValue))
    return pVaValue.toLongLong();
  if (IsNumeric(pVaValue) && std::floor(pVaValue.toDouble()) == pVaValue.toDouble())
    return CheckedInt64(pVaValue.toDouble());
  return std::nullopt;
}

} // namespace

// Lends rtl::Format the conversions of this unit, so an argument is read by the same rules as in
// the rest of the expression language. Only the two separators are taken from the report's
// settings; the others stay as a new TFormatSettings has them.
QString DelphiFormat(const QString &pStFormat, const QVariantList &pVaArgs) {
  static constexpr rtl::TFormatVariants kScriptValues{&VariantToText, &VariantToDouble,
                                                      &ScriptInteger};
  rtl::TFormatSettings settings;
  settings.DecimalSeparator = frxFormatSettings().DecimalSeparator;
  settings.ThousandSeparator = frxFormatSettings().ThousandSeparator;
  return rtl::Format(pStFormat, pVaArgs, settings, &kScriptValues);
}

// Formats through a picture in four steps: choose the section, split it into prefix, digit pattern
// and suffix, round, then rebuild the digits. With "#,##0.00", a comma for decimals and a point
// for thousands, 1234.5 is rounded to two decimals, becomes "1234.50", is grouped to "1.234" and
// ends as "1.234,50".
QString DelphiFormatFloat(const QString &pStFormat, double pDoValue) {
  // Sections: positive;negative;zero.
  QStringList sections;
  {
    QString current;
    QChar quote;
    for (QChar c : pStFormat) {
      // Quoted runs are copied with their quotes, so a semicolon inside them does not split the
      // picture and the second pass below can still tell literal text from placeholders.
      if (!quote.isNull()) {
        if (c == quote)
          quote = QChar();
        current += c;
      } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
        quote = c;
        current += c;
      } else if (c == QLatin1Char(';')) {
        sections.append(current);
        current.clear();
      } else {
        current += c;
      }
    }
    sections.append(current);
  }
  QString section = sections[0];
  bool negativeSection = false;
  // A negative section replaces the minus sign: "0.00;(0.00)" prints -5 as (5.00). An absent or
  // empty one falls back to the first section, and then the sign is added at the end.
  if (pDoValue < 0 && sections.size() > 1 && !sections[1].isEmpty()) {
    section = sections[1];
    negativeSection = true;
  }
  if (pDoValue == 0 && sections.size() > 2 && !sections[2].isEmpty())
    section = sections[2];
  // An empty picture, or one whose first section is empty when that is the one in use, prints the
  // number in its general form.
  if (section.isEmpty())
    return DelphiFloatToStr(pDoValue);

  // Prefix and suffix around the digit placeholders; quoted text is literal.
  QString prefix, core, suffix;
  // Stage 0 collects the prefix, 1 the digit pattern, 2 the suffix, and it only moves forward.
  // After the pattern has ended, even "0" and "#" are copied as text, so "00-00" has the pattern
  // "00" and the suffix "-00".
  int stage = 0;
  QChar quote;
  for (QChar c : section) {
    if (!quote.isNull()) {
      if (c == quote)
        quote = QChar();
      else
        (stage == 0 ? prefix : suffix) += c;
      continue;
    }
    if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
      quote = c;
      // Quoted text after the digits ends the pattern, so that what follows the quotes cannot join
      // it again.
      if (stage == 1)
        stage = 2;
      continue;
    }
    const bool placeholder = c == QLatin1Char('0') || c == QLatin1Char('#') ||
                             c == QLatin1Char(',') || c == QLatin1Char('.');
    if (placeholder && stage < 2) {
      stage = 1;
      core += c;
    } else {
      if (stage == 1)
        stage = 2;
      (stage == 0 ? prefix : suffix) += c;
    }
  }
  const qsizetype dot = core.indexOf(QLatin1Char('.'));
  const QString intPattern = dot < 0 ? core : core.left(dot);
  const QString decPattern = dot < 0 ? QString() : core.mid(dot + 1);
  const bool thousands = intPattern.contains(QLatin1Char(','));
  // Zeros are digits that must appear, "#" those that may. "0.0##" gives one integer digit at
  // least and between one and three decimals.
  const int minInt = static_cast<int>(intPattern.count(QLatin1Char('0')));
  const int minDec = static_cast<int>(decPattern.count(QLatin1Char('0')));
  const int maxDec = minDec + static_cast<int>(decPattern.count(QLatin1Char('#')));

  // Rounds the magnitude with halves away from zero, so with the picture "0" both 2.5 and -2.5
  // give a 3. The builtin Round differs: it takes halves to the even number.
  const double scale = std::pow(10.0, maxDec);
  const double absolute = std::round(std::fabs(pDoValue) * scale) / scale;
  QString text = QString::number(absolute, 'f', maxDec);
  QString intPart = text.section(QLatin1Char('.'), 0, 0);
  QString decPart = text.section(QLatin1Char('.'), 1);
  // Drops only the zeros that the picture leaves optional: with "0.0#", 1.5 comes as "1.50" and
  // prints 1.5, and 1 prints 1.0.
  while (decPart.size() > minDec && decPart.endsWith(QLatin1Char('0')))
    decPart.chop(1);
  // Without a "0" before the point a zero integer part disappears: 0.5 with "#.00" prints the
  // separator and 50.
  if (intPart == QLatin1String("0") && minInt == 0)
    intPart.clear();
  // Padding comes before grouping so that the added zeros are grouped as well: 42 with "0,000"
  // becomes "0042" and then "0.042" with a point for thousands.
  if (intPart.size() < minInt)
    intPart = intPart.rightJustified(minInt, QLatin1Char('0'));
  if (thousands)
    intPart = GroupThousands(intPart, frxFormatSettings().ThousandSeparator);
  QString result = intPart;
  if (!decPart.isEmpty())
    result += frxFormatSettings().DecimalSeparator + decPart;
  // The sign is decided on the rounded value, so -0.001 with "0.00" prints 0.00 and not -0.00. It
  // stands next to the digits, after the prefix.
  if (pDoValue < 0 && absolute != 0 && !negativeSection)
    result.prepend(QLatin1Char('-'));
  return prefix + result + suffix;
}

QString DelphiFormatDateTime(const QString &pStFormat, const QDateTime &pDtValue) {
  return DelphiFormatDateTime(pStFormat, pDtValue.date(), pDtValue.time());
}

namespace {
// The numeric date pictures listings print on every row ("dd/mm/yyyy",
// "yyyy-mm-dd"): the digits written straight into the text. False for any
// other picture, which takes the general way.
bool NumericDate(const QString &pStFormat, QDate pDtDate, QString &pStText) {
  const qsizetype n = pStFormat.size();
  // No picture character yields more than two output characters (a lone "d" for day 25, a lone
  // "y"), so 32 of them fit the 64 of the buffer. Raising one limit means raising the other. The
  // year range keeps the output to four digits.
  if (n == 0 || n > 32 || !pDtDate.isValid() || pDtDate.year() < 1 || pDtDate.year() > 9999)
    return false;
  char16_t out[64];
  int len = 0;
  auto two = [&](int pValue, bool pPad) {
    if (pPad || pValue >= 10)
      out[len++] = static_cast<char16_t>(u'0' + pValue / 10);
    out[len++] = static_cast<char16_t>(u'0' + pValue % 10);
  };
  for (qsizetype i = 0; i < n;) {
    const char16_t c = pStFormat[i].toLower().unicode();
    qsizetype run = 1;
    while (i + run < n && pStFormat[i + run].toLower().unicode() == c)
      ++run;
    // An "m" can only be a month here: a picture with an hour in it is turned down by the last
    // branch, and so never needs the minutes rule. Three or more letters ask for names and go the
    // general way.
    if (c == u'd' || c == u'm') {
      if (run > 2)
        return false;
      two(c == u'd' ? pDtDate.day() : pDtDate.month(), run == 2);
    } else if (c == u'y') {
      const int year = pDtDate.year();
      if (run <= 2) {
        two(year % 100, true);
      } else {
        // Leading zeros of the year are skipped, as the general way prints it: 987 gives "987".
        // The last digit is written in any case.
        bool started = false;
        for (int div = 1000; div > 0; div /= 10) {
          const int digit = year / div % 10;
          started = started || digit != 0 || div == 1;
          if (started)
            out[len++] = static_cast<char16_t>(u'0' + digit);
        }
      }
    } else if (c == u'/' || c == u'-' || c == u'.' || c == u' ' || c == u',') {
      for (qsizetype k = 0; k < run; ++k)
        out[len++] = c;
    } else {
      return false;
    }
    i += run;
  }
  pStText = QString(reinterpret_cast<const QChar *>(out), len);
  return true;
}
} // namespace

// Tries the numeric pictures first and interprets the rest letter by letter, ignoring case. An
// empty picture means the short date format. Some letters stand for whole pictures and are
// expanded by calling this method again.
QString DelphiFormatDateTime(const QString &pStFormat, QDate pDtDate, QTime pDtTime) {
  if (QString text; !pStFormat.isEmpty() && NumericDate(pStFormat, pDtDate, text))
    return text;
  static const char *const months[] = {"enero",      "febrero", "marzo",     "abril",
                                       "mayo",       "junio",   "julio",     "agosto",
                                       "septiembre", "octubre", "noviembre", "diciembre"};
  static const char *const shortMonths[] = {"ene", "feb", "mar", "abr", "may", "jun",
                                            "jul", "ago", "sep", "oct", "nov", "dic"};
  static const char *const days[] = {"lunes",   "martes", "miércoles", "jueves",
                                     "viernes", "sábado", "domingo"};
  static const char *const shortDays[] = {"lun", "mar", "mié", "jue", "vie", "sáb", "dom"};
  const QDate date = pDtDate;
  const QTime time = pDtTime;
  const QString format = pStFormat.isEmpty() ? frxFormatSettings().ShortDateFormat : pStFormat;
  // Looked up before the loop because the marker usually follows the hour it changes: "hh:nn
  // am/pm" at 15:05 prints "03:05 pm", and the hour 0 prints as 12.
  const bool twelveHour = format.contains(QLatin1String("am/pm"), Qt::CaseInsensitive) ||
                          format.contains(QLatin1String("a/p"), Qt::CaseInsensitive);
  QString result;
  bool lastWasHour = false;
  const qsizetype n = format.size();
  for (qsizetype i = 0; i < n;) {
    const QChar c = format[i];
    const QChar lower = c.toLower();
    qsizetype run = 1;
    while (i + run < n && format[i + run].toLower() == lower)
      ++run;
    if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
      // Quoted text is copied without its quotes, and a quote left open takes the rest of the
      // picture. The flag for a preceding hour is not touched, so in "hh' h 'mm" the second part
      // is still minutes.
      const qsizetype end = format.indexOf(c, i + 1);
      result += format.mid(i + 1, end < 0 ? -1 : end - i - 1);
      i = end < 0 ? n : end + 1;
      continue;
    }
    // The markers must be recognized before the letters are read one by one, or the "m" in "am/pm"
    // would print a month or minutes.
    if (QStringView(format).mid(i, 5).compare(QLatin1String("am/pm"), Qt::CaseInsensitive) == 0) {
      result += time.hour() < 12 ? QStringLiteral("am") : QStringLiteral("pm");
      i += 5;
      continue;
    }
    if (QStringView(format).mid(i, 3).compare(QLatin1String("a/p"), Qt::CaseInsensitive) == 0) {
      result += time.hour() < 12 ? QStringLiteral("a") : QStringLiteral("p");
      i += 3;
      continue;
    }
    switch (lower.unicode()) {
    case 'd':
      // Names start with Monday, as QDate numbers it 1. Five letters expand to the short date
      // format, six or more to the long form, where 5 March 2024 gives "martes, 5 de marzo de
      // 2024".
      if (run == 1)
        result += QString::number(date.day());
      else if (run == 2)
        result += QString::number(date.day()).rightJustified(2, QLatin1Char('0'));
      else if (run == 3)
        result += QString::fromUtf8(shortDays[date.dayOfWeek() - 1]);
      else if (run == 4)
        result += QString::fromUtf8(days[date.dayOfWeek() - 1]);
      else if (run == 5)
        result += DelphiFormatDateTime(frxFormatSettings().ShortDateFormat, date, time);
      else
        result += DelphiFormatDateTime(QStringLiteral("dddd, d' de 'mmmm' de 'yyyy"), date, time);
      break;
    case 'm':
      // One or two letters right after an hour are minutes: in "dd/mm hh:mm" the first pair is the
      // month and the second the minutes. Three or more always name the month.
      if (lastWasHour && run <= 2) {
        result += run == 1 ? QString::number(time.minute())
                           : QString::number(time.minute()).rightJustified(2, QLatin1Char('0'));
      } else if (run == 1) {
        result += QString::number(date.month());
      } else if (run == 2) {
        result += QString::number(date.month()).rightJustified(2, QLatin1Char('0'));
      } else if (run == 3) {
        result += QString::fromUtf8(shortMonths[date.month() - 1]);
      } else {
        result += QString::fromUtf8(months[date.month() - 1]);
      }
      break;
    case 'y':
      result += run <= 2 ? QString::number(date.year() % 100).rightJustified(2, QLatin1Char('0'))
                         : QString::number(date.year());
      break;
    case 'h': {
      int hour = time.hour();
      if (twelveHour)
        hour = hour % 12 == 0 ? 12 : hour % 12;
      result += run == 1 ? QString::number(hour)
                         : QString::number(hour).rightJustified(2, QLatin1Char('0'));
      break;
    }
    case 'n':
      result += run == 1 ? QString::number(time.minute())
                         : QString::number(time.minute()).rightJustified(2, QLatin1Char('0'));
      break;
    case 's':
      result += run == 1 ? QString::number(time.second())
                         : QString::number(time.second()).rightJustified(2, QLatin1Char('0'));
      break;
    case 'z':
      result += run < 3 ? QString::number(time.msec())
                        : QString::number(time.msec()).rightJustified(3, QLatin1Char('0'));
      break;
    case 't':
      // A single "t" gives hours and minutes, two or more the long time format.
      result += DelphiFormatDateTime(
          run == 1 ? QStringLiteral("hh:nn") : frxFormatSettings().LongTimeFormat, date, time);
      break;
    default:
      result += format.mid(i, run);
      break;
    }
    // "hh:mm" is hours and minutes: separators between them do not count.
    if (lower.isLetter())
      lastWasHour = lower == QLatin1Char('h');
    i += run;
  }
  return result;
}

// --- expression trees -------------------------------------------------------

TfrxExpression::TfrxExpression() = default;
TfrxExpression::~TfrxExpression() = default;
TfrxExpression::TfrxExpression(const TfrxExpression &) = default;
TfrxExpression &TfrxExpression::operator=(const TfrxExpression &) = default;
TfrxExprHost::~TfrxExprHost() = default;
// A negative slot or routine number means that the name is not one of the script's, and the
// compiler then tries its other meanings. A host without a script can leave these defaults as they
// are.
int TfrxExprHost::LocalSlot(const QString &) {
  return -1;
}
int TfrxExprHost::ScriptRoutine(const QString &) {
  return -1;
}
QVariant TfrxExprHost::LocalValue(int) {
  return {};
}
// Reached when a tree holding a script call is evaluated by a host that does not run scripts; the
// error names the routine.
QVariant TfrxExprHost::CallScript(const TfrxExprNode &pNode) {
  throw Exception(QStringLiteral("La rutina '%1' no está disponible aquí.").arg(pNode.Name));
}
// For a host without objects the name before a point is an ordinary variable; the access to its
// member is then refused by the default Member.
QVariant TfrxExprHost::ObjectName(const QString &pStName) {
  return Variable(pStName);
}
QVariant TfrxExprHost::Member(const QVariant &, const QString &pStName, const QVariantList &,
                              bool) {
  throw Exception(QStringLiteral("No se admite el acceso a '%1' aquí.").arg(pStName));
}
QVariant TfrxExprHost::Index(const QVariant &, const QVariantList &) {
  throw Exception(QStringLiteral("No se admiten índices aquí."));
}
void TfrxExprHost::SetMember(const QVariant &, const QString &pStName, const QVariant &) {
  throw Exception(QStringLiteral("No se puede asignar '%1' aquí.").arg(pStName));
}
void TfrxExprHost::SetIndex(const QVariant &, const QVariantList &, const QVariant &) {
  throw Exception(QStringLiteral("No se admiten índices aquí."));
}

// Recognizes FormatFloat with a constant picture as the whole expression and takes it apart, so
// that the caller can have the number and its picture instead of finished text. The outputs are
// left alone when it returns false. The flags of the whole pass to the argument unchanged, since a
// constant picture adds none, and the text stays that of the whole expression.
bool TfrxExpression::FormattedNumber(QString &pStPicture, TfrxExpression &pArgument) const {
  if (!m_root || m_root->Op != TOp::Builtin || !m_root->Builtin || m_root->Args.size() != 2 ||
      QLatin1String(m_root->Builtin->Name)
              .compare(QLatin1String("FormatFloat"), Qt::CaseInsensitive) != 0 ||
      m_root->Args[0]->Op != TOp::Const) {
    return false;
  }
  pStPicture = m_root->Args[0]->Value.toString();
  pArgument.m_root = m_root->Args[1];
  pArgument.m_text = m_text;
  pArgument.m_usesTotalPages = m_usesTotalPages;
  pArgument.m_callsOut = m_callsOut;
  return true;
}

namespace {

QString Str(const QVariant &v) {
  return VariantToText(v);
}
double Num(const QVariant &v) {
  return VariantToDouble(v);
}
// Demands a whole value and never rounds: 2.0 and the text "7" are accepted, 2.5 and NaN throw.
// Functions that take positions or counts rely on this.
qint64 Int(const QVariant &v) {
  if (IsInteger(v))
    return v.toLongLong();
  const double d = Num(v);
  if (std::floor(d) != d)
    throw EConvertError(QStringLiteral("'%1' no es un valor entero válido.").arg(Str(v)));
  return CheckedInt64(d);
}
// Null and the empty text are false, numbers are true unless 0, and the words True and False are
// read in either case. Any other value must convert to a number, so "0" is false and "abc" throws
// EConvertError.
bool Truth(const QVariant &v) {
  if (IsNullValue(v))
    return false;
  if (v.typeId() == QMetaType::Bool)
    return v.toBool();
  if (IsNumeric(v))
    return v.toDouble() != 0.0;
  const QString text = v.toString();
  if (text.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
    return true;
  if (text.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0 || text.isEmpty())
    return false;
  return Num(v) != 0.0;
}
QVariant Number(double d) {
  // Whole results of integer-looking arithmetic stay integers.
  return QVariant(d);
}

QDateTime Now() {
  return QDateTime::currentDateTime();
}

// Names are matched without regard to case. The compiler checks the number of arguments against
// the two limits before it builds a call, so a function may index its arguments up to the minimum
// freely and must test the size for optional ones. An entry with a minimum of 0 can also be
// written without parentheses.
const TfrxBuiltin kBuiltins[] = {
    {"Copy", 3, 3,
     [](const QVariantList &a) -> QVariant {
       const QString s = Str(a[0]);
       // Positions count from 1. A start below 1 is raised to 1 without shortening the count, so
       // Copy('abcdef', 0, 3) gives "abc".
       const qint64 index = std::max<qint64>(Int(a[1]), 1);
       const qint64 count = std::max<qint64>(Int(a[2]), 0);
       return s.mid(index - 1, count);
     }},
    {"Pos", 2, 2,
     [](const QVariantList &a) -> QVariant {
       // The text looked for comes first. A miss is -1 + 1 = 0, which is why 0 means not found.
       return static_cast<int>(Str(a[1]).indexOf(Str(a[0])) + 1);
     }},
    {"Length", 1, 1,
     [](const QVariantList &a) -> QVariant { return static_cast<int>(Str(a[0]).size()); }},
    {"Trim", 1, 1, [](const QVariantList &a) -> QVariant { return Str(a[0]).trimmed(); }},
    {"UpperCase", 1, 1, [](const QVariantList &a) -> QVariant { return Str(a[0]).toUpper(); }},
    {"LowerCase", 1, 1, [](const QVariantList &a) -> QVariant { return Str(a[0]).toLower(); }},
    {"Format", 2, 2,
     [](const QVariantList &a) -> QVariant {
       // The array argument arrives as the list of its elements.
       QVariantList args =
           a[1].typeId() == QMetaType::QVariantList ? a[1].toList() : QVariantList{a[1]};
       // A value passed without brackets has been wrapped as a list of one, so both ways of
       // writing a single argument work.
       return DelphiFormat(Str(a[0]), args);
     }},
    {"FormatFloat", 2, 2,
     [](const QVariantList &a) -> QVariant { return DelphiFormatFloat(Str(a[0]), Num(a[1])); }},
    {"FormatDateTime", 2, 2,
     [](const QVariantList &a) -> QVariant {
       return DelphiFormatDateTime(Str(a[0]), VariantToDateTime(a[1]));
     }},
    {"IntToStr", 1, 1,
     [](const QVariantList &a) -> QVariant { return QString::number(Int(a[0])); }},
    {"FloatToStr", 1, 1,
     [](const QVariantList &a) -> QVariant { return DelphiFloatToStr(Num(a[0])); }},
    {"StrToInt", 1, 1,
     [](const QVariantList &a) -> QVariant {
       bool ok = false;
       const qint64 value = Str(a[0]).trimmed().toLongLong(&ok);
       if (!ok)
         throw EConvertError(QStringLiteral("'%1' no es un valor entero válido.").arg(Str(a[0])));
       return value;
     }},
    {"StrToFloat", 1, 1,
     [](const QVariantList &a) -> QVariant { return VariantToDouble(Str(a[0])); }},
    {"DateToStr", 1, 1,
     [](const QVariantList &a) -> QVariant {
       return DelphiFormatDateTime(frxFormatSettings().ShortDateFormat, VariantToDateTime(a[0]));
     }},
    {"TimeToStr", 1, 1,
     [](const QVariantList &a) -> QVariant {
       return DelphiFormatDateTime(frxFormatSettings().LongTimeFormat, VariantToDateTime(a[0]));
     }},
    {"Abs", 1, 1,
     [](const QVariantList &a) -> QVariant {
       if (IsInteger(a[0])) {
         const qint64 value = a[0].toLongLong();
         // The smallest 64-bit integer has no positive counterpart, so its absolute value cannot
         // be represented and is refused.
         if (value == std::numeric_limits<qint64>::min())
           throw EConvertError(QStringLiteral("El valor absoluto de %1 no cabe en un entero de "
                                              "64 bits.")
                                   .arg(value));
         return std::llabs(value);
       }
       return std::fabs(Num(a[0]));
     }},
    {"Round", 1, 1,
     [](const QVariantList &a) -> QVariant {
       // Pascal rounds halves to even.
       return CheckedInt64(std::nearbyint(Num(a[0])));
     }},
    {"Trunc", 1, 1,
     [](const QVariantList &a) -> QVariant { return CheckedInt64(std::trunc(Num(a[0]))); }},
    {"Int", 1, 1, [](const QVariantList &a) -> QVariant { return std::trunc(Num(a[0])); }},
    {"Frac", 1, 1,
     [](const QVariantList &a) -> QVariant {
       // The fraction keeps the sign of the number: -1.25 gives -0.25.
       const double d = Num(a[0]);
       return d - std::trunc(d);
     }},
    {"Date", 0, 0, [](const QVariantList &) -> QVariant { return Now().date(); }},
    {"Time", 0, 0, [](const QVariantList &) -> QVariant { return Now().time(); }},
    {"Now", 0, 0, [](const QVariantList &) -> QVariant { return Now(); }},
    {"IncMonth", 1, 2,
     [](const QVariantList &a) -> QVariant {
       const QDateTime value = VariantToDateTime(a[0]);
       const qint64 months = a.size() > 1 ? Int(a[1]) : 1;
       // The limit, 10000 years either way, also keeps the later conversion to int in range. A day
       // that the target month lacks becomes its last one, so 31 January plus one month is the end
       // of February; the time of day is kept.
       if (months < -120000 || months > 120000)
         throw EConvertError(QStringLiteral("IncMonth no admite %1 meses.").arg(months));
       return QDateTime(value.date().addMonths(static_cast<int>(months)), value.time());
     }},
    {"IIF", 3, 3, [](const QVariantList &a) -> QVariant { return Truth(a[0]) ? a[1] : a[2]; }},
    {"EncodeDate", 3, 3,
     [](const QVariantList &a) -> QVariant {
       const QDate date(static_cast<int>(Int(a[0])), static_cast<int>(Int(a[1])),
                        static_cast<int>(Int(a[2])));
       // A day that does not exist, such as 30 February, is an error and does not roll over into
       // the next month.
       if (!date.isValid())
         throw EConvertError(QStringLiteral("La fecha %1-%2-%3 no es válida.")
                                 .arg(Str(a[0]), Str(a[1]), Str(a[2])));
       return date;
     }},
    {"EncodeTime", 4, 4,
     [](const QVariantList &a) -> QVariant {
       const QTime time(static_cast<int>(Int(a[0])), static_cast<int>(Int(a[1])),
                        static_cast<int>(Int(a[2])), static_cast<int>(Int(a[3])));
       if (!time.isValid())
         throw EConvertError(QStringLiteral("La hora %1:%2:%3 no es válida.")
                                 .arg(Str(a[0]), Str(a[1]), Str(a[2])));
       return time;
     }},
    {"YearOf", 1, 1,
     [](const QVariantList &a) -> QVariant { return VariantToDateTime(a[0]).date().year(); }},
    {"MonthOf", 1, 1,
     [](const QVariantList &a) -> QVariant { return VariantToDateTime(a[0]).date().month(); }},
    {"DayOf", 1, 1,
     [](const QVariantList &a) -> QVariant { return VariantToDateTime(a[0]).date().day(); }},
    {"DayOfWeek", 1, 1,
     [](const QVariantList &a) -> QVariant {
       // Sunday is 1.
       return VariantToDateTime(a[0]).date().dayOfWeek() % 7 + 1;
     }},
    {"DaysInMonth", 1, 1,
     [](const QVariantList &a) -> QVariant { return VariantToDateTime(a[0]).date().daysInMonth(); }},
    {"IncDay", 1, 2,
     [](const QVariantList &a) -> QVariant {
       const QDateTime value = VariantToDateTime(a[0]);
       return value.addDays(a.size() > 1 ? Int(a[1]) : 1);
     }},
    {"StrToDate", 1, 1,
     [](const QVariantList &a) -> QVariant {
       QString format = frxFormatSettings().ShortDateFormat;
       // The settings hold months as "mm", but QDate::fromString reads them only as "MM", so the
       // replacement made when the settings were loaded is undone here.
       format.replace(QLatin1Char('m'), QLatin1Char('M'));
       const QDate date = QDate::fromString(Str(a[0]).trimmed(), format);
       if (!date.isValid())
         throw EConvertError(QStringLiteral("'%1' no es una fecha válida.").arg(Str(a[0])));
       return date;
     }},
    {"DateTimeToStr", 1, 1,
     [](const QVariantList &a) -> QVariant {
       return VariantToText(QVariant(VariantToDateTime(a[0])));
     }},
    {"StrToIntDef", 2, 2,
     [](const QVariantList &a) -> QVariant {
       bool ok = false;
       const qint64 value = Str(a[0]).trimmed().toLongLong(&ok);
       // The default is returned as it was given, whatever its type.
       return ok ? QVariant(value) : a[1];
     }},
    {"StrToFloatDef", 2, 2,
     [](const QVariantList &a) -> QVariant {
       // Only a failed conversion selects the default; other exceptions go on to the caller.
       try {
         return VariantToDouble(Str(a[0]));
       } catch (const EConvertError &) {
         return a[1];
       }
     }},
    {"CurrToStr", 1, 1,
     [](const QVariantList &a) -> QVariant { return DelphiFloatToStr(Num(a[0])); }},
    {"VarToStr", 1, 1, [](const QVariantList &a) -> QVariant { return Str(a[0]); }},
    {"VarIsNull", 1, 1,
     [](const QVariantList &a) -> QVariant { return !a[0].isValid() || a[0].isNull(); }},
    {"TrimLeft", 1, 1,
     [](const QVariantList &a) -> QVariant {
       QString s = Str(a[0]);
       qsizetype i = 0;
       // Strips characters up to code 32, control characters included. Trim works by Unicode
       // blanks instead, so it removes a no-break space that this leaves in place.
       while (i < s.size() && s[i].unicode() <= ' ')
         ++i;
       return s.mid(i);
     }},
    {"TrimRight", 1, 1,
     [](const QVariantList &a) -> QVariant {
       QString s = Str(a[0]);
       while (!s.isEmpty() && s.back().unicode() <= ' ')
         s.chop(1);
       return s;
     }},
    {"AnsiUpperCase", 1, 1,
     [](const QVariantList &a) -> QVariant { return Str(a[0]).toUpper(); }},
    {"AnsiLowerCase", 1, 1,
     [](const QVariantList &a) -> QVariant { return Str(a[0]).toLower(); }},
    {"CompareText", 2, 2,
     [](const QVariantList &a) -> QVariant {
       return Str(a[0]).compare(Str(a[1]), Qt::CaseInsensitive);
     }},
    {"QuotedStr", 1, 1,
     [](const QVariantList &a) -> QVariant {
       QString s = Str(a[0]);
       // Doubles the inner quotes, the form that ReadQuoted turns back into one: d'or becomes
       // 'd''or'.
       s.replace(QLatin1Char('\''), QLatin1String("''"));
       return QLatin1Char('\'') + s + QLatin1Char('\'');
     }},
    {"StringReplace", 3, 4,
     [](const QVariantList &a) -> QVariant {
       // Flags: 1 replace all, 2 ignore case (a set of rfReplaceAll, rfIgnoreCase).
       const qint64 flags = a.size() > 3 ? Int(a[3]) : 0;
       const Qt::CaseSensitivity cs = (flags & 2) ? Qt::CaseInsensitive : Qt::CaseSensitive;
       QString s = Str(a[0]);
       const QString from = Str(a[1]), to = Str(a[2]);
       // An empty search text would match at each position, so the text is returned unchanged.
       if (from.isEmpty())
         return s;
       if (flags & 1)
         return s.replace(from, to, cs);
       const qsizetype at = s.indexOf(from, 0, cs);
       return at < 0 ? s : s.replace(at, from.size(), to);
     }},
    {"Chr", 1, 1,
     [](const QVariantList &a) -> QVariant { return QString(QChar(static_cast<int>(Int(a[0])))); }},
    {"Ord", 1, 1,
     [](const QVariantList &a) -> QVariant {
       // Bool is taken first because its text is "True", which would give 84, the code of "T".
       if (a[0].typeId() == QMetaType::Bool)
         return a[0].toBool() ? 1 : 0;
       const QString s = Str(a[0]);
       return s.isEmpty() ? 0 : static_cast<int>(s[0].unicode());
     }},
    {"Max", 2, 2,
     [](const QVariantList &a) -> QVariant { return Num(a[0]) >= Num(a[1]) ? a[0] : a[1]; }},
    {"Min", 2, 2,
     [](const QVariantList &a) -> QVariant { return Num(a[0]) <= Num(a[1]) ? a[0] : a[1]; }},
    {"Power", 2, 2,
     [](const QVariantList &a) -> QVariant { return std::pow(Num(a[0]), Num(a[1])); }},
    {"Sqrt", 1, 1, [](const QVariantList &a) -> QVariant { return std::sqrt(Num(a[0])); }},
    {"Sqr", 1, 1,
     [](const QVariantList &a) -> QVariant {
       if (IsInteger(a[0]) && a[0].typeId() != QMetaType::Bool)
         return a[0].toLongLong() * a[0].toLongLong();
       return Num(a[0]) * Num(a[0]);
     }},
    {"Odd", 1, 1, [](const QVariantList &a) -> QVariant { return (Int(a[0]) & 1) != 0; }},
    {"IntToHex", 2, 2,
     [](const QVariantList &a) -> QVariant {
       return QString::number(Int(a[0]), 16).toUpper().rightJustified(
           static_cast<int>(Int(a[1])), QLatin1Char('0'));
     }},
    {"StringOfChar", 2, 2,
     [](const QVariantList &a) -> QVariant {
       const QString c = Str(a[0]);
       // Repeats only the first character of the text. The count is held between 0 and 100000, so
       // a negative one gives an empty text and a huge one cannot use up memory.
       return c.isEmpty() ? QString() : QString(static_cast<int>(std::clamp<qint64>(Int(a[1]), 0, 100000)), c[0]);
     }},
    {"DupeString", 2, 2,
     [](const QVariantList &a) -> QVariant {
       return Str(a[0]).repeated(static_cast<int>(std::clamp<qint64>(Int(a[1]), 0, 100000)));
     }},
    {"LeftStr", 2, 2,
     [](const QVariantList &a) -> QVariant { return Str(a[0]).left(std::max<qint64>(Int(a[1]), 0)); }},
    {"RightStr", 2, 2,
     [](const QVariantList &a) -> QVariant { return Str(a[0]).right(std::max<qint64>(Int(a[1]), 0)); }},
    {"MonthName", 1, 1,
     [](const QVariantList &a) -> QVariant {
       // Numbers outside the year are moved to its nearest month: 0 gives enero and 13 diciembre.
       // The year and the day only complete a valid date.
       const QDate date(2000, static_cast<int>(std::clamp<qint64>(Int(a[0]), 1, 12)), 1);
       return DelphiFormatDateTime(QStringLiteral("mmmm"), QDateTime(date, QTime(0, 0)));
     }},
    {"ValidInt", 1, 1,
     [](const QVariantList &a) -> QVariant {
       bool ok = false;
       Str(a[0]).trimmed().toLongLong(&ok);
       return ok;
     }},
    {"ValidFloat", 1, 1,
     [](const QVariantList &a) -> QVariant {
       try {
         VariantToDouble(Str(a[0]));
         return true;
       } catch (const EConvertError &) {
         return false;
       }
     }},
};

} // namespace

// Searches the table from the top. Compiled nodes keep the returned pointer, which stays valid
// because the table is static.
const TfrxBuiltin *FindBuiltin(const QString &pStName) {
  for (const TfrxBuiltin &builtin : kBuiltins)
    if (pStName.compare(QLatin1String(builtin.Name), Qt::CaseInsensitive) == 0)
      return &builtin;
  return nullptr;
}

namespace {

// Accepts each name of a counter with and without the "#" sign. These names are tried before
// report variables, so a variable called Page or Line is not reached through its name. The output
// is left alone when it returns false.
bool SysVarByName(const QString &pStName, TfrxSysVar &pVar) {
  const QString upper = pStName.toUpper();
  if (upper == QLatin1String("DATE"))
    pVar = TfrxSysVar::Date;
  else if (upper == QLatin1String("TIME"))
    pVar = TfrxSysVar::Time;
  else if (upper == QLatin1String("PAGE#") || upper == QLatin1String("PAGE"))
    pVar = TfrxSysVar::Page;
  else if (upper == QLatin1String("TOTALPAGES#") || upper == QLatin1String("TOTALPAGES"))
    pVar = TfrxSysVar::TotalPages;
  else if (upper == QLatin1String("LINE#") || upper == QLatin1String("LINE"))
    pVar = TfrxSysVar::Line;
  else
    return false;
  return true;
}

} // namespace

// Recursive-descent parser with one method per level of precedence, from the loosest:
// ParseExpression for comparisons, ParseSimple for sums, ParseTerm for products, ParseFactor for
// operands and signs. The cursor m_pos only moves back where a look ahead did not pay off. In
// script mode it also accepts comments, sets and indexes and records positions. An object serves
// one parse; it holds the text and the host by reference, so both must outlive it.
class TfrxExprCompiler {
public:
  TfrxExprCompiler(const QString &pStText, TfrxExprHost &pHost, bool pBoScript = false)
      : m_text(pStText), m_host(pHost), m_script(pBoScript) {}

  // One expression of a script from pInPos on; pInPos ends after it, or at the
  // fault when it throws.
  TNodePtr ParseAt(qsizetype &pInPos) {
    m_pos = pInPos;
    const auto stop = qScopeGuard([this, &pInPos] { pInPos = m_pos; });
    TNodePtr node = ParseExpression();
    SkipBlanks();
    return node;
  }

  // The whole text must be one expression: anything left after it is an error, and so is a blank
  // text. The two flags are copied last, because parsing sets them on the way.
  TfrxExpression Compile() {
    TfrxExpression expression;
    expression.m_text = m_text;
    SkipBlanks();
    if (AtEnd())
      Fail(QStringLiteral("la expresión está vacía"));
    expression.m_root = ParseExpression();
    SkipBlanks();
    if (!AtEnd())
      Fail(QStringLiteral("sobra '%1'").arg(m_text.mid(m_pos)));
    expression.m_usesTotalPages = m_usesTotalPages;
    expression.m_callsOut = m_callsOut;
    return expression;
  }

private:
  [[noreturn]] void Fail(const QString &pStWhy) const {
    // The script names the line and column itself.
    if (m_script)
      throw Exception(pStWhy);
    // A hostile text may be megabytes long: its start is enough to find it.
    const QString text = m_text.size() > 120 ? m_text.left(120) + QStringLiteral("…") : m_text;
    throw Exception(QStringLiteral("Error en la expresión '%1': %2.").arg(text, pStWhy));
  }
  bool AtEnd() const { return m_pos >= m_text.size(); }
  // Past the end this gives a null character, which equals no symbol, so callers can look ahead
  // without checking the length first.
  QChar Peek(qsizetype pInAhead = 0) const {
    return m_pos + pInAhead < m_text.size() ? m_text[m_pos + pInAhead] : QChar();
  }
  void SkipBlanks() {
    // Blanks and comments may alternate, hence the loop. A comment left open runs to the end of
    // the text, and a line comment stops at its line break, which the next round skips as a blank.
    for (;;) {
      while (!AtEnd() && Peek().isSpace())
        ++m_pos;
      if (!m_script || AtEnd())
        return;
      // Comments of the script count as blanks.
      if (Peek() == QLatin1Char('{')) {
        const qsizetype end = m_text.indexOf(QLatin1Char('}'), m_pos);
        m_pos = end < 0 ? m_text.size() : end + 1;
      } else if (Peek() == QLatin1Char('(') && Peek(1) == QLatin1Char('*')) {
        const qsizetype end = m_text.indexOf(QLatin1String("*)"), m_pos + 2);
        m_pos = end < 0 ? m_text.size() : end + 2;
      } else if (Peek() == QLatin1Char('/') && Peek(1) == QLatin1Char('/')) {
        const qsizetype end = m_text.indexOf(QLatin1Char('\n'), m_pos);
        m_pos = end < 0 ? m_text.size() : end;
      } else {
        return;
      }
    }
  }
  static bool IsIdentStart(QChar c) { return c.isLetter() || c == QLatin1Char('_'); }
  static bool IsIdentChar(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); }

  // A keyword operator at the cursor (div, mod, and, or, xor, not), whole word.
  bool Keyword(const char *pWord) {
    SkipBlanks();
    const QLatin1String word(pWord);
    if (m_text.mid(m_pos, word.size()).compare(word, Qt::CaseInsensitive) != 0)
      return false;
    // Without this check a name such as "order" would be read as the operator "or" followed by
    // "der". The "#" counts too, since a name may end with it. On a miss the blanks stay skipped
    // but the word is not consumed.
    const QChar after = Peek(word.size());
    if (!after.isNull() && (IsIdentChar(after) || after == QLatin1Char('#')))
      return false;
    m_pos += word.size();
    return true;
  }
  // Compares only the beginning of the rest, so "<" also matches the start of "<=". Callers must
  // try the longer symbols first.
  bool Symbol(const char *pSymbol) {
    SkipBlanks();
    const QLatin1String symbol(pSymbol);
    if (m_text.mid(m_pos, symbol.size()) != symbol)
      return false;
    m_pos += symbol.size();
    return true;
  }

  // Nesting and operand chains far beyond any real template: the parser and the
  // evaluator recurse, and a hostile text must not exhaust the stack.
  static constexpr int kMaxNesting = 200;
  static constexpr int kMaxDepth = 1000;

  // Takes back the increment made at the start of ParseFactor on each way out, so the level counts
  // only the factors still open and a long list of neighbours does not add up.
  struct TNestingGuard {
    int &Level;
    ~TNestingGuard() { --Level; }
  };

  // Must be called once the arguments are in place, since it derives the depth from them. A chain
  // such as 1 + 2 + 3 is built by a loop and needs no nested parsing, yet its tree leans left with
  // depth 3 and is evaluated recursively. That is what this limit catches: a plain sum of 1001
  // operands is refused.
  TNodePtr Finish(std::shared_ptr<TfrxExprNode> pNode) {
    for (const TNodePtr &arg : pNode->Args)
      if (arg)
        pNode->Depth = std::max(pNode->Depth, arg->Depth + 1);
    if (pNode->Depth > kMaxDepth)
      Fail(QStringLiteral("tiene más de %1 operaciones encadenadas").arg(kMaxDepth));
    return pNode;
  }

  TNodePtr Binary(TOp pOp, TNodePtr pLeft, TNodePtr pRight) {
    auto node = std::make_shared<TfrxExprNode>();
    node->Op = pOp;
    node->Args = {std::move(pLeft), std::move(pRight)};
    return Finish(std::move(node));
  }

  TNodePtr ParseExpression() {
    // Nesting is bounded so that no text can exhaust the stack.
    if (++m_depth > kMaxExpressionNesting)
      Fail(QStringLiteral("la expresión está anidada demasiado"));
    auto leave = qScopeGuard([this] { --m_depth; });
    TNodePtr left = ParseSimple();
    for (;;) {
      TOp op;
      // The two-character symbols come first, or "<>" would be taken as "<" with a faulty operand
      // after it. Comparisons group to the left, so a = b = c compares the result of a = b with c.
      if (Symbol("<>"))
        op = TOp::Ne;
      else if (Symbol("<="))
        op = TOp::Le;
      else if (Symbol(">="))
        op = TOp::Ge;
      else if (Symbol("="))
        op = TOp::Eq;
      else if (Symbol("<"))
        op = TOp::Lt;
      else if (Symbol(">"))
        op = TOp::Gt;
      else if (Keyword("in"))
        op = TOp::In;
      else
        return left;
      left = Binary(op, left, ParseSimple());
    }
  }

  // Sums, "or" and "xor" share one level and group to the left: 10 - 3 + 2 becomes (10 - 3) + 2 =
  // 9.
  TNodePtr ParseSimple() {
    TNodePtr left = ParseTerm();
    for (;;) {
      TOp op;
      if (Symbol("+"))
        op = TOp::Add;
      else if (Symbol("-"))
        op = TOp::Sub;
      else if (Keyword("or"))
        op = TOp::Or;
      else if (Keyword("xor"))
        op = TOp::Xor;
      else
        return left;
      left = Binary(op, left, ParseTerm());
    }
  }

  // In Pascal "and" binds like a product, tighter than comparisons. A > 1 and B > 2 is therefore
  // read as A > (1 and B) > 2, and each comparison needs its own parentheses.
  TNodePtr ParseTerm() {
    TNodePtr left = ParseFactor();
    for (;;) {
      TOp op;
      if (Symbol("*"))
        op = TOp::Mul;
      else if (Symbol("/"))
        op = TOp::Div;
      else if (Keyword("div"))
        op = TOp::IntDiv;
      else if (Keyword("mod"))
        op = TOp::Mod;
      else if (Keyword("and"))
        op = TOp::And;
      else if (Keyword("shl"))
        op = TOp::Shl;
      else if (Keyword("shr"))
        op = TOp::Shr;
      else
        return left;
      left = Binary(op, left, ParseFactor());
    }
  }

  TNodePtr Unary(TOp pOp, TNodePtr pArg) {
    auto node = std::make_shared<TfrxExprNode>();
    node->Op = pOp;
    node->Args = {std::move(pArg)};
    return Finish(std::move(node));
  }

  TNodePtr Const(QVariant pValue) {
    auto node = std::make_shared<TfrxExprNode>();
    node->Op = TOp::Const;
    node->Value = std::move(pValue);
    return node;
  }

  // Used for texts and for quoted field names; the cursor ends after the closing quote. 'it''s'
  // gives it's, because a quote followed by another one does not close the text.
  QString ReadQuoted(QChar pQuote) {
    // At the opening quote; a doubled quote stands for one.
    ++m_pos;
    QString text;
    for (;;) {
      if (AtEnd())
        Fail(QStringLiteral("falta cerrar el texto"));
      const QChar c = Peek();
      ++m_pos;
      if (c == pQuote) {
        if (Peek() == pQuote) {
          text += c;
          ++m_pos;
          continue;
        }
        return text;
      }
      text += c;
    }
  }

  TNodePtr ParseFactor() {
    if (++m_nesting > kMaxNesting)
      Fail(QStringLiteral("anida más de %1 niveles").arg(kMaxNesting));
    TNestingGuard guard{m_nesting};
    SkipBlanks();
    if (AtEnd())
      Fail(QStringLiteral("falta un operando"));
    // Signs and "not" take the next factor alone: -a * b is (-a) * b, and not a = b is (not a) =
    // b. A number never carries its own sign, so -5 is a negation node over the constant 5, which
    // matters where a constant is required, as in the limits of a set range.
    if (Keyword("not"))
      return Unary(TOp::Not, ParseFactor());
    if (Symbol("-"))
      return Unary(TOp::Neg, ParseFactor());
    if (Symbol("+"))
      return ParseFactor();
    const QChar c = Peek();
    if (c == QLatin1Char('(')) {
      ++m_pos;
      TNodePtr inner = ParseExpression();
      if (!Symbol(")"))
        Fail(QStringLiteral("falta ')'"));
      return inner;
    }
    if (c == QLatin1Char('\'')) {
      QString text = ReadQuoted(c);
      // Pascal's #13 style characters may follow a literal.
      while (Peek() == QLatin1Char('#') || Peek() == QLatin1Char('\'')) {
        if (Peek() == QLatin1Char('\'')) {
          text += ReadQuoted(QLatin1Char('\''));
        } else {
          text += ReadCharCode();
        }
      }
      return Const(text);
    }
    if (c == QLatin1Char('#')) {
      // Character codes and quoted pieces that touch each other form one constant: #13#10'Total'
      // is a single text that begins with a line break.
      QString text;
      while (Peek() == QLatin1Char('#') || Peek() == QLatin1Char('\''))
        text += Peek() == QLatin1Char('#') ? ReadCharCode() : ReadQuoted(QLatin1Char('\''));
      return Const(text);
    }
    if (c.isDigit() || c == QLatin1Char('$'))
      return ParseNumber();
    if (c == QLatin1Char('<'))
      return ParseReference();
    // The same bracket means two things: in a script it opens a set, in a memo a nested
    // expression. The script case has to be tested first.
    if (c == QLatin1Char('[') && m_script)
      return ParseSet();
    if (c == QLatin1Char('[')) {
      // A "[...]" nested inside an expression is the expression itself.
      ++m_pos;
      TNodePtr inner = ParseExpression();
      if (!Symbol("]"))
        Fail(QStringLiteral("falta ']'"));
      return inner;
    }
    if (IsIdentStart(c))
      return ParseIdentifier();
    Fail(QStringLiteral("carácter inesperado '%1'").arg(c));
  }

  // [a, b, c..d] of the script: the list of its elements (a small range of
  // integers is spelled out).
  TNodePtr ParseSet() {
    ++m_pos;
    auto node = std::make_shared<TfrxExprNode>();
    node->Op = TOp::Set;
    SkipBlanks();
    if (Symbol("]"))
      return node;
    for (;;) {
      TNodePtr item = ParseExpression();
      if (Symbol("..")) {
        TNodePtr last = ParseExpression();
        if (item->Op != TOp::Const || last->Op != TOp::Const)
          Fail(QStringLiteral("un intervalo de conjunto debe tener límites constantes"));
        // The limits are read as whole numbers and the range becomes single constants: [1, 3..5]
        // ends with the arguments 1, 3, 4 and 5. A range whose end lies below its start adds none.
        const qint64 from = Int(item->Value), to = Int(last->Value);
        if (to - from > 4096)
          Fail(QStringLiteral("el intervalo de conjunto es demasiado grande"));
        for (qint64 v = from; v <= to; ++v)
          node->Args.push_back(Const(static_cast<int>(v)));
      } else {
        node->Args.push_back(item);
      }
      if (Symbol(","))
        continue;
      if (Symbol("]"))
        return node;
      Fail(QStringLiteral("falta ']'"));
    }
  }

  QString ReadCharCode() {
    ++m_pos; // '#'
    const qsizetype start = m_pos;
    while (!AtEnd() && Peek().isDigit())
      ++m_pos;
    if (start == m_pos)
      Fail(QStringLiteral("falta el código de carácter"));
    bool ok = false;
    const uint code = m_text.mid(start, m_pos - start).toUInt(&ok);
    // Refuses what is not a character by itself, the halves of surrogate pairs included. A code
    // above 65535 is accepted and takes two positions in the resulting text.
    if (!ok || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
      Fail(QStringLiteral("el código de carácter #%1 no es un carácter Unicode")
               .arg(m_text.mid(start, m_pos - start)));
    const char32_t character = code;
    return QString::fromUcs4(&character, 1);
  }

  TNodePtr ParseNumber() {
    const qsizetype start = m_pos;
    if (Peek() == QLatin1Char('$')) {
      ++m_pos;
      while (!AtEnd() && (Peek().isDigit() || QStringLiteral("abcdefABCDEF").contains(Peek())))
        ++m_pos;
      bool ok = false;
      // Starts after the "$", so $FF gives 255. A lone "$" or a value beyond 63 bits is an error.
      const qint64 value = m_text.mid(start + 1, m_pos - start - 1).toLongLong(&ok, 16);
      if (!ok)
        Fail(QStringLiteral("número hexadecimal no válido"));
      return Const(value);
    }
    bool real = false;
    while (!AtEnd() && Peek().isDigit())
      ++m_pos;
    // The point belongs to the number only when a digit follows. In the set range 1..5 the two
    // points are thus left for ParseSet.
    if (Peek() == QLatin1Char('.') && Peek(1).isDigit()) {
      real = true;
      ++m_pos;
      while (!AtEnd() && Peek().isDigit())
        ++m_pos;
    }
    if ((Peek() == QLatin1Char('e') || Peek() == QLatin1Char('E')) &&
        (Peek(1).isDigit() ||
         ((Peek(1) == QLatin1Char('-') || Peek(1) == QLatin1Char('+')) && Peek(2).isDigit()))) {
      real = true;
      // Passes the "e" together with the sign or first digit that follows it, which the condition
      // has already checked.
      m_pos += 2;
      while (!AtEnd() && Peek().isDigit())
        ++m_pos;
    }
    const QString text = m_text.mid(start, m_pos - start);
    if (real)
      return Const(text.toDouble());
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    // A whole number too long for 64 bits is kept as a double instead of being refused, at the
    // cost of its last digits.
    if (!ok)
      return Const(text.toDouble());
    // The smallest type that fits is used, as Integer does for computed results, so literals and
    // results of the same size have the same type.
    if (value >= INT_MIN && value <= INT_MAX)
      return Const(static_cast<int>(value));
    return Const(value);
  }

  // <Dataset."FIELD"> or <Variable>; names may contain blanks.
  TNodePtr ParseReference() {
    ++m_pos;
    QString inner;
    bool inQuotes = false;
    for (;;) {
      if (AtEnd())
        Fail(QStringLiteral("falta '>'"));
      const QChar c = Peek();
      ++m_pos;
      if (c == QLatin1Char('"'))
        inQuotes = !inQuotes;
      // A ">" between double quotes belongs to the field name, so a field called "A>B" can be
      // referenced.
      if (c == QLatin1Char('>') && !inQuotes)
        break;
      inner += c;
    }
    return Reference(inner.trimmed());
  }

  TNodePtr Reference(const QString &pStInner) {
    // The first ." separates dataset and field, and the dataset must not be empty. In
    // Clientes."NOMBRE" it stands at 8 of 17 characters, so the field starts at 10 and has 17 - 8
    // - 3 = 6. Anything without this form is treated as a plain name.
    const qsizetype quote = pStInner.indexOf(QLatin1String(".\""));
    if (quote > 0 && pStInner.endsWith(QLatin1Char('"'))) {
      auto node = std::make_shared<TfrxExprNode>();
      node->Op = TOp::Field;
      node->Name = pStInner.left(quote).trimmed();
      node->FieldName = pStInner.mid(quote + 2, pStInner.size() - quote - 3);
      return node;
    }
    if (pStInner.isEmpty())
      Fail(QStringLiteral("referencia vacía '<>'"));
    return Identifier(pStInner);
  }

  // The order decides which meaning wins: script variable, script routine, system variable, the
  // constants True, False and Null, builtin without arguments, user function without arguments. A
  // name that is none of these is not an error here: it becomes a variable, and the host deals
  // with it at evaluation.
  TNodePtr Identifier(const QString &pStName) {
    if (const int slot = m_host.LocalSlot(pStName); slot >= 0) {
      auto node = std::make_shared<TfrxExprNode>();
      node->Op = TOp::Local;
      node->Slot = slot;
      node->Name = pStName;
      return node;
    }
    if (const int routine = m_host.ScriptRoutine(pStName); routine >= 0)
      return ScriptCall(pStName, routine, {});
    TfrxSysVar sysVar;
    if (SysVarByName(pStName, sysVar)) {
      auto node = std::make_shared<TfrxExprNode>();
      node->Op = TOp::SysVar;
      node->SysVar = sysVar;
      // Recorded on the compiler and copied by Compile, so that a caller can tell that the
      // expression depends on the final number of pages.
      if (sysVar == TfrxSysVar::TotalPages)
        m_usesTotalPages = true;
      return node;
    }
    if (pStName.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
      return Const(true);
    if (pStName.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
      return Const(false);
    if (pStName.compare(QLatin1String("Null"), Qt::CaseInsensitive) == 0)
      return Const(QVariant());
    if (const TfrxBuiltin *builtin = FindBuiltin(pStName); builtin && builtin->MinArgs == 0)
      return Call(builtin, {});
    if (m_host.UserFunctionArity(pStName) == 0)
      return UserCall(pStName, {});
    auto node = std::make_shared<TfrxExprNode>();
    node->Op = TOp::Variable;
    node->Name = pStName;
    return node;
  }

  TNodePtr Call(const TfrxBuiltin *pBuiltin, std::vector<TNodePtr> pArgs) {
    const int count = static_cast<int>(pArgs.size());
    // Checked while compiling, so a wrong count is reported with the expression and the functions
    // in the table can trust the size of their argument list.
    if (count < pBuiltin->MinArgs || count > pBuiltin->MaxArgs)
      Fail(QStringLiteral("%1 no admite %2 argumentos")
               .arg(QLatin1String(pBuiltin->Name))
               .arg(count));
    auto node = std::make_shared<TfrxExprNode>();
    node->Op = TOp::Builtin;
    node->Builtin = pBuiltin;
    node->Args = std::move(pArgs);
    return Finish(std::move(node));
  }

  TNodePtr ScriptCall(const QString &pStName, int pInRoutine, std::vector<TNodePtr> pArgs) {
    auto node = std::make_shared<TfrxExprNode>();
    node->Op = TOp::Script;
    m_callsOut = true;
    node->Name = pStName;
    node->Slot = pInRoutine;
    node->Args = std::move(pArgs);
    SetPosition(*node);
    return node;
  }

  void SetPosition(TfrxExprNode &pNode) const {
    // Only script nodes get a position; in a memo line and column stay 0. The position is that of
    // the cursor when this is called.
    if (m_script)
      LineColumn(m_text, m_pos, pNode.Line, pNode.Column);
  }

  // Argument list after '(' up to and including ')'.
  std::vector<TNodePtr> ParseArguments(const QString &pStName) {
    std::vector<TNodePtr> args;
    SkipBlanks();
    if (Symbol(")"))
      return args;
    for (;;) {
      args.push_back(ParseExpression());
      if (Symbol(","))
        continue;
      if (Symbol(")"))
        return args;
      Fail(QStringLiteral("falta ')' en la llamada a %1").arg(pStName));
    }
  }

  // .Member, .Method(args) and [index] after a value.
  TNodePtr Postfix(TNodePtr pNode) {
    for (;;) {
      if (Peek() == QLatin1Char('.') && IsIdentStart(Peek(1))) {
        ++m_pos;
        const qsizetype start = m_pos;
        while (!AtEnd() && IsIdentChar(Peek()))
          ++m_pos;
        auto member = std::make_shared<TfrxExprNode>();
        member->Op = TOp::Member;
        member->Name = m_text.mid(start, m_pos - start);
        SetPosition(*member);
        member->Args.push_back(pNode);
        // Blanks are allowed between a method name and its parenthesis. When none follows, the
        // cursor returns to the end of the name, so that a bracket after a blank is not taken as
        // an index.
        const qsizetype save = m_pos;
        SkipBlanks();
        if (Peek() == QLatin1Char('(')) {
          ++m_pos;
          member->IsCall = true;
          for (TNodePtr &arg : ParseArguments(member->Name))
            member->Args.push_back(std::move(arg));
        } else {
          m_pos = save;
        }
        pNode = member;
        continue;
      }
      if (m_script && Peek() == QLatin1Char('[')) {
        ++m_pos;
        auto index = std::make_shared<TfrxExprNode>();
        index->Op = TOp::Index;
        SetPosition(*index);
        index->Args.push_back(pNode);
        do
          index->Args.push_back(ParseExpression());
        while (Symbol(","));
        if (!Symbol("]"))
          Fail(QStringLiteral("falta ']'"));
        pNode = index;
        continue;
      }
      return pNode;
    }
  }

  TNodePtr UserCall(const QString &pStName, std::vector<TNodePtr> pArgs) {
    auto node = std::make_shared<TfrxExprNode>();
    node->Op = TOp::User;
    m_callsOut = true;
    node->Name = pStName;
    node->Args = std::move(pArgs);
    return Finish(std::move(node));
  }

  TNodePtr ParseIdentifier() {
    const qsizetype start = m_pos;
    while (!AtEnd() && IsIdentChar(Peek()))
      ++m_pos;
    if (Peek() == QLatin1Char('#'))
      ++m_pos;
    const QString name = m_text.mid(start, m_pos - start);
    // Dataset."FIELD" without the angle brackets.
    if (Peek() == QLatin1Char('.') && Peek(1) == QLatin1Char('"')) {
      ++m_pos;
      const QString field = ReadQuoted(QLatin1Char('"'));
      // Put back into the quoted form so that the split into dataset and field happens in
      // Reference alone.
      return Reference(name + QStringLiteral(".\"") + field + QLatin1Char('"'));
    }
    const qsizetype afterName = m_pos;
    SkipBlanks();
    if (Peek() != QLatin1Char('(')) {
      // Back to the end of the name: the tests for a member below and in Postfix look at the very
      // next character.
      m_pos = afterName;
      TNodePtr node = Identifier(name);
      // Name.Member names an object even when a variable has the same name;
      // <Name> stays the variable.
      if (node->Op == TOp::Variable && Peek() == QLatin1Char('.') && IsIdentStart(Peek(1))) {
        // Nodes are constant once built, so the flag is set on a copy.
        auto object = std::make_shared<TfrxExprNode>(*node);
        object->IsObjectName = true;
        node = object;
      }
      return Postfix(node);
    }
    ++m_pos;
    // Routines of the script come before type casts, aggregates, builtins and user functions, so a
    // script can define a routine with one of their names and have it called.
    if (const int routine = m_host.ScriptRoutine(name); routine >= 0)
      return Postfix(ScriptCall(name, routine, ParseArguments(name)));
    // A type cast (TfrxMemoView(Sender)) leaves the value as it is.
    static const QRegularExpression typeName(QStringLiteral("^T[A-Za-z0-9_]+$"));
    // Names such as Trim or TimeToStr also start with T, so known functions must be ruled out
    // before the name is taken as a type.
    if (m_script && !FindBuiltin(name) && m_host.UserFunctionArity(name) < 0 &&
        typeName.match(name).hasMatch()) {
      std::vector<TNodePtr> args = ParseArguments(name);
      if (args.size() != 1)
        Fail(QStringLiteral("la conversión a %1 lleva un argumento").arg(name));
      return Postfix(args.front());
    }
    std::vector<TNodePtr> args;
    // Keeps the source text of each argument beside its tree, because Aggregate needs the band as
    // it was written and not as a value.
    std::vector<QString> argTexts;
    SkipBlanks();
    if (Peek() != QLatin1Char(')')) {
      for (;;) {
        SkipBlanks();
        const qsizetype argStart = m_pos;
        // Tested here because ParseFactor would read the bracket in a memo as one nested
        // expression and stop at the first comma. In Format('%s %d', [a, b]) the list becomes a
        // single argument.
        if (Peek() == QLatin1Char('[')) {
          // An array argument, as Format takes.
          ++m_pos;
          std::vector<TNodePtr> items;
          SkipBlanks();
          if (Peek() != QLatin1Char(']')) {
            do
              items.push_back(ParseExpression());
            while (Symbol(","));
          }
          if (!Symbol("]"))
            Fail(QStringLiteral("falta ']'"));
          auto array = std::make_shared<TfrxExprNode>();
          array->Op = TOp::Builtin;
          array->Builtin = nullptr; // an array constructor
          array->Args = std::move(items);
          args.push_back(Finish(std::move(array)));
        } else {
          args.push_back(ParseExpression());
        }
        argTexts.push_back(m_text.mid(argStart, m_pos - argStart).trimmed());
        if (Symbol(","))
          continue;
        if (Symbol(")"))
          break;
        Fail(QStringLiteral("falta ')' en la llamada a %1").arg(name));
      }
    } else {
      ++m_pos;
    }
    static const QHash<QString, TfrxAggregateKind> aggregates = {
        {QStringLiteral("SUM"), TfrxAggregateKind::Sum},
        {QStringLiteral("COUNT"), TfrxAggregateKind::Count},
        {QStringLiteral("AVG"), TfrxAggregateKind::Avg},
        {QStringLiteral("MIN"), TfrxAggregateKind::Min},
        {QStringLiteral("MAX"), TfrxAggregateKind::Max}};
    if (const auto it = aggregates.constFind(name.toUpper()); it != aggregates.constEnd())
      return Aggregate(*it, name, std::move(args), argTexts);
    if (const TfrxBuiltin *builtin = FindBuiltin(name))
      return Postfix(Call(builtin, std::move(args)));
    const int arity = m_host.UserFunctionArity(name);
    if (arity < 0) {
      // The cursor goes back to the name, so that a script reports the place of the unknown
      // function and not the end of its arguments.
      m_pos = start;
      Fail(QStringLiteral("función desconocida '%1'").arg(name));
    }
    if (arity != static_cast<int>(args.size()))
      Fail(QStringLiteral("%1 espera %2 argumentos").arg(name).arg(arity));
    return Postfix(UserCall(name, std::move(args)));
  }

  // SUM(expr[, band[, flags]]), COUNT(band[, flags]); the band is a bare name.
  TNodePtr Aggregate(TfrxAggregateKind pKind, const QString &pStName, std::vector<TNodePtr> pArgs,
                     const std::vector<QString> &pArgTexts) {
    const bool count = pKind == TfrxAggregateKind::Count;
    // Index of the band argument: 0 for COUNT(band, flags), 1 for SUM(expression, band, flags). At
    // most two arguments may follow from there, so COUNT takes up to two and the others up to
    // three.
    const size_t first = count ? 0 : 1;
    if ((!count && pArgs.empty()) || pArgs.size() > first + 2)
      Fail(QStringLiteral("%1 no admite %2 argumentos").arg(pStName).arg(pArgs.size()));
    TfrxExpression argument;
    if (!count) {
      argument.m_root = pArgs[0];
      argument.m_text = pArgTexts[0];
    }
    QString band;
    int flags = 0;
    if (pArgs.size() > first)
      band = pArgTexts[first];
    if (pArgs.size() > first + 1) {
      if (pArgs[first + 1]->Op != TOp::Const)
        Fail(QStringLiteral("los indicadores de %1 deben ser un número").arg(pStName));
      flags = pArgs[first + 1]->Value.toInt();
    }
    auto node = std::make_shared<TfrxExprNode>();
    node->Op = TOp::Aggregate;
    // Registration happens during compilation, once per compiled occurrence. The node keeps only
    // the number that the host returned; the host holds the argument and gives the value when the
    // node is evaluated.
    node->AggregateId = m_host.RegisterAggregate(pKind, argument, band, flags);
    return node;
  }

  const QString &m_text;
  TfrxExprHost &m_host;
  qsizetype m_pos = 0;
  // Counts open calls of ParseFactor, while m_depth counts those of ParseExpression. Parentheses
  // raise both, but a row of signs or "not" raises only this one, so each needs its own limit.
  int m_nesting = 0;
  bool m_usesTotalPages = false;
  // Set when the expression calls a script routine or a user function, that is, something outside
  // the builtin table.
  bool m_callsOut = false;
  bool m_script = false;
  int m_depth = 0;
  static constexpr int kMaxExpressionNesting = 256;
};

// Walks a tree recursively and keeps no state but the host, so creating one for each evaluation
// costs nothing. The tree's depth sets how deep it recurses. Errors leave as exceptions.
class TfrxExprEvaluator {
public:
  explicit TfrxExprEvaluator(TfrxExprHost &pHost) : m_host(pHost) {}

  QVariant Eval(const TfrxExprNode &pNode) {
    switch (pNode.Op) {
    case TOp::Const:
      return pNode.Value;
    case TOp::Variable:
      return pNode.IsObjectName ? m_host.ObjectName(pNode.Name) : m_host.Variable(pNode.Name);
    case TOp::SysVar:
      return m_host.SystemVariable(pNode.SysVar);
    case TOp::Field:
      // The cache is a mutable member of the shared node, so what is stored in it is seen by all
      // copies of the expression.
      return m_host.Field(pNode.Name, pNode.FieldName, pNode.DataSetCache);
    case TOp::Aggregate:
      return m_host.AggregateValue(pNode.AggregateId);
    case TOp::Builtin: {
      QVariantList args;
      args.reserve(static_cast<qsizetype>(pNode.Args.size()));
      // Handled before the arguments are evaluated, so IIF(<B> = 0, 0, <A> / <B>) does not divide
      // by zero. The comparison is exact: the table entry must keep the spelling "IIF", or both
      // branches would run.
      if (pNode.Builtin && QLatin1String(pNode.Builtin->Name) == QLatin1String("IIF")) {
        // Only the chosen branch is evaluated.
        return Truth(Eval(*pNode.Args[0])) ? Eval(*pNode.Args[1]) : Eval(*pNode.Args[2]);
      }
      for (const TNodePtr &arg : pNode.Args)
        args.append(Eval(*arg));
      // A node without a function is an array constructor; its values are handed on as one list,
      // which Format unpacks.
      if (!pNode.Builtin)
        return QVariant(args);
      return pNode.Builtin->Call(args);
    }
    case TOp::User: {
      QVariantList args;
      for (const TNodePtr &arg : pNode.Args)
        args.append(Eval(*arg));
      return m_host.CallUserFunction(pNode.Name, args);
    }
    case TOp::Local:
      return m_host.LocalValue(pNode.Slot);
    case TOp::Script:
      // The node is passed unevaluated, unlike a user function, so the host has to evaluate the
      // arguments itself.
      return m_host.CallScript(pNode);
    case TOp::Set: {
      QVariantList items;
      for (const TNodePtr &arg : pNode.Args)
        items.append(Eval(*arg));
      return items;
    }
    case TOp::Member: {
      // The object is evaluated before the arguments, and these from left to right, so effects of
      // script calls happen in the order they are written.
      const QVariant object = Eval(*pNode.Args[0]);
      QVariantList args;
      for (size_t i = 1; i < pNode.Args.size(); ++i)
        args.append(Eval(*pNode.Args[i]));
      return m_host.Member(object, pNode.Name, args, pNode.IsCall);
    }
    case TOp::Index: {
      const QVariant base = Eval(*pNode.Args[0]);
      QVariantList indexes;
      for (size_t i = 1; i < pNode.Args.size(); ++i)
        indexes.append(Eval(*pNode.Args[i]));
      return m_host.Index(base, indexes);
    }
    case TOp::Neg: {
      const QVariant v = Eval(*pNode.Args[0]);
      // Integers stay integers and are checked, since the smallest one has no negation. Everything
      // else, Bool included, is negated as a double.
      if (IsInteger(v) && v.typeId() != QMetaType::Bool)
        return Integer(Checked(TOp::Neg, v.toLongLong(), 0));
      return -Num(v);
    }
    case TOp::Not: {
      const QVariant v = Eval(*pNode.Args[0]);
      // On integers this inverts the bits, so not 5 is -6; on any other value it is the logical
      // negation.
      if (IsInteger(v) && v.typeId() != QMetaType::Bool)
        return ~v.toLongLong();
      return !Truth(v);
    }
    default: {
      // Left before right: a script's functions may have effects.
      const QVariant left = Eval(*pNode.Args[0]);
      // Boolean and/or stop at the left side when it decides, as Pascal does.
      if (left.typeId() == QMetaType::Bool) {
        if (pNode.Op == TOp::And && !left.toBool())
          return false;
        if (pNode.Op == TOp::Or && left.toBool())
          return true;
      }
      // When the left side is not Bool the right side is always evaluated, because and/or on two
      // integers combine bits and need both.
      return EvalBinary(pNode.Op, left, Eval(*pNode.Args[1]));
    }
    }
  }

private:
  static bool BothIntegers(const QVariant &a, const QVariant &b) {
    return IsInteger(a) && IsInteger(b) && a.typeId() != QMetaType::Bool &&
           b.typeId() != QMetaType::Bool;
  }
  static bool IsText(const QVariant &v) {
    return v.typeId() == QMetaType::QString || v.typeId() == QMetaType::QChar;
  }
  // Integer arithmetic that does not fit 64 bits is an error, never a wrapped number
  // printed in a document.
  static qint64 Checked(TOp pOp, qint64 a, qint64 b) {
    // Neg is 0 - a and IntDiv is a div -1: the other quotients always fit.
    qint64 result = 0;
    bool overflow = false;
    QString text;
    switch (pOp) {
    case TOp::Add:
      overflow = __builtin_add_overflow(a, b, &result);
      text = QStringLiteral("%1 + %2").arg(a).arg(b);
      break;
    case TOp::Sub:
      overflow = __builtin_sub_overflow(a, b, &result);
      text = QStringLiteral("%1 - %2").arg(a).arg(b);
      break;
    case TOp::Mul:
      overflow = __builtin_mul_overflow(a, b, &result);
      text = QStringLiteral("%1 * %2").arg(a).arg(b);
      break;
    case TOp::Neg:
      overflow = __builtin_sub_overflow(qint64(0), a, &result);
      text = QStringLiteral("-(%1)").arg(a);
      break;
    // EvalBinary comes here only for a division by -1, which equals a multiplication by -1 and can
    // be checked the same way.
    default:
      overflow = __builtin_mul_overflow(a, qint64(-1), &result);
      text = QStringLiteral("%1 div -1").arg(a);
      break;
    }
    if (overflow)
      throw Exception(
          QStringLiteral("El resultado de %1 no cabe en un entero de 64 bits.").arg(text));
    return result;
  }
  // Narrows results to int where they fit, the same rule that ParseNumber applies to literals.
  static QVariant Integer(qint64 pValue) {
    if (pValue >= INT_MIN && pValue <= INT_MAX)
      return static_cast<int>(pValue);
    return pValue;
  }

public:
  // Texts are bounded so that a script doubling a text cannot exhaust memory.
  static QString Concat(const QVariant &a, const QVariant &b) {
    QString left = Str(a);
    const QString right = Str(b);
    // The lengths are added and checked before the joined text is built. The limit is 16 * 1024 *
    // 1024 = 16777216 characters.
    if (left.size() + right.size() > kMaxText)
      throw Exception(QStringLiteral("El texto resultante supera %1 caracteres.").arg(kMaxText));
    return left + right;
  }
  static constexpr qsizetype kMaxText = 16 * 1024 * 1024;

  // Compares as numbers when both sides are numbers, dates or Bool, or when one is and the other
  // is null, which then counts as 0. All other pairs are compared as texts, with case: 5 equals
  // '5', but 10 comes before '9' because "1" sorts before "9". Two nulls are equal, as both give
  // an empty text.
  static int Compare(const QVariant &a, const QVariant &b) {
    const bool numericA = IsNumeric(a) || IsDate(a) || a.typeId() == QMetaType::Bool;
    const bool numericB = IsNumeric(b) || IsDate(b) || b.typeId() == QMetaType::Bool;
    if ((numericA && numericB) || (numericA && IsNullValue(b)) || (numericB && IsNullValue(a))) {
      const double x = Num(a), y = Num(b);
      return x < y ? -1 : x > y ? 1 : 0;
    }
    return Str(a).compare(Str(b));
  }

private:
  static QVariant EvalBinary(TOp pOp, const QVariant &a, const QVariant &b) {
    switch (pOp) {
    case TOp::Add:
      // Two texts, or a text and null, are always joined: '1' + '2' is "12". Mixed with a number,
      // a text counts as one only in the point form: '5' + 3 is 8, 'Lote ' + 3 is "Lote 3", and
      // '1,5' + 2 is joined to "1,52".
      if (IsText(a) || IsText(b)) {
        if ((IsText(a) || IsNullValue(a)) && (IsText(b) || IsNullValue(b)))
          return Concat(a, b);
        // A text and a number: Pascal variants add them as numbers when the
        // text is numeric, and the designer's users rely on concatenation otherwise.
        bool ok = false;
        const QString text = IsText(a) ? a.toString() : b.toString();
        text.trimmed().toDouble(&ok);
        if (!ok)
          return Concat(a, b);
      }
      // A date on the left plus a number of days gives a date-time. With the number on the left
      // the result is the plain day number.
      if (IsDate(a) && !IsDate(b))
        return data::TDateTimeToDateTime(Num(a) + Num(b));
      if (BothIntegers(a, b))
        return Integer(Checked(TOp::Add, a.toLongLong(), b.toLongLong()));
      return Number(Num(a) + Num(b));
    case TOp::Sub:
      // Only a number taken from a date gives a date. Two dates fall through to the plain
      // subtraction and give the days between them: 5 March minus 1 March is 4.
      if (IsDate(a) && !IsDate(b))
        return data::TDateTimeToDateTime(Num(a) - Num(b));
      if (BothIntegers(a, b))
        return Integer(Checked(TOp::Sub, a.toLongLong(), b.toLongLong()));
      return Number(Num(a) - Num(b));
    case TOp::Mul:
      if (BothIntegers(a, b))
        return Integer(Checked(TOp::Mul, a.toLongLong(), b.toLongLong()));
      return Number(Num(a) * Num(b));
    case TOp::Div: {
      // The quotient is always a double, even for two integers; IntDiv is the operator that stays
      // whole.
      const double divisor = Num(b);
      if (divisor == 0.0)
        throw Exception(QStringLiteral("División por cero."));
      return Num(a) / divisor;
    }
    case TOp::IntDiv:
    case TOp::Mod: {
      // Both operands must be whole numbers. The quotient is cut towards zero and the remainder
      // takes the sign of the dividend: -7 div 2 is -3 and -7 mod 2 is -1.
      const qint64 divisor = Int(b);
      if (divisor == 0)
        throw Exception(QStringLiteral("División por cero."));
      const qint64 dividend = Int(a);
      // The one quotient that does not fit: the smallest integer by -1.
      if (divisor == -1)
        return Integer(pOp == TOp::IntDiv ? Checked(TOp::IntDiv, dividend, -1) : 0);
      return Integer(pOp == TOp::IntDiv ? dividend / divisor : dividend % divisor);
    }
    case TOp::And:
      // Two integers are combined bit by bit, so 6 and 3 is 2; any other pair is judged by Truth
      // and gives a Bool. Or and Xor follow the same rule.
      if (BothIntegers(a, b))
        return Integer(a.toLongLong() & b.toLongLong());
      return Truth(a) && Truth(b);
    case TOp::Or:
      if (BothIntegers(a, b))
        return Integer(a.toLongLong() | b.toLongLong());
      return Truth(a) || Truth(b);
    case TOp::Xor:
      if (BothIntegers(a, b))
        return Integer(a.toLongLong() ^ b.toLongLong());
      return Truth(a) != Truth(b);
    case TOp::Eq:
      return Compare(a, b) == 0;
    case TOp::Ne:
      return Compare(a, b) != 0;
    case TOp::Lt:
      return Compare(a, b) < 0;
    case TOp::Gt:
      return Compare(a, b) > 0;
    case TOp::Le:
      return Compare(a, b) <= 0;
    case TOp::Ge:
      return Compare(a, b) >= 0;
    case TOp::In:
      // Membership in a list uses Compare, so a text matches a number that prints the same. In the
      // form with bits below, one shared bit is enough.
      if (b.typeId() == QMetaType::QVariantList) {
        for (const QVariant &item : b.toList())
          if (Compare(a, item) == 0)
            return true;
        return false;
      }
      // A set held as bits (Font.Style, Frame.Typ).
      return (Int(a) & Int(b)) != 0;
    case TOp::Shl:
      // The count is reduced to 0..63 because C++ does not define longer shifts; shifting by 64
      // therefore changes nothing.
      return Integer(Int(a) << (Int(b) & 63));
    case TOp::Shr:
      // The shift goes through an unsigned value and fills with zeros, so -1 shr 60 is 15.
      return Integer(static_cast<qint64>(static_cast<quint64>(Int(a)) >> (Int(b) & 63)));
    default:
      return {};
    }
  }

  TfrxExprHost &m_host;
};

bool VariantToBool(const QVariant &pVaValue) {
  return Truth(pVaValue);
}

TNodePtr ParseScriptExpression(const QString &pStText, qsizetype &pInPos, TfrxExprHost &pHost) {
  TfrxExprCompiler compiler(pStText, pHost, true);
  return compiler.ParseAt(pInPos);
}

int CompareValues(const QVariant &pVaA, const QVariant &pVaB) {
  return TfrxExprEvaluator::Compare(pVaA, pVaB);
}

QVariant EvaluateNode(const TfrxExprNode &pNode, TfrxExprHost &pHost) {
  TfrxExprEvaluator evaluator(pHost);
  return evaluator.Eval(pNode);
}

void LineColumn(const QString &pStText, qsizetype pInPos, int &pInLine, int &pInColumn) {
  pInLine = 1;
  qsizetype lineStart = 0;
  const qsizetype end = std::min(pInPos, pStText.size());
  for (qsizetype i = 0; i < end; ++i)
    if (pStText[i] == QLatin1Char('\n')) {
      ++pInLine;
      lineStart = i + 1;
    }
  pInColumn = static_cast<int>(end - lineStart) + 1;
}

// The host is consulted during compilation and its answers are stored in the tree: slots, routine
// numbers and registered aggregates.
TfrxExpression CompileExpression(const QString &pStText, TfrxExprHost &pHost) {
  TfrxExprCompiler compiler(pStText, pHost);
  return compiler.Compile();
}

QVariant EvaluateExpression(const TfrxExpression &pExpression, TfrxExprHost &pHost) {
  // An expression that was never compiled has no tree and gives null instead of an error.
  if (!pExpression.m_root)
    return {};
  TfrxExprEvaluator evaluator(pHost);
  return evaluator.Eval(*pExpression.m_root);
}

// Splits a text into literal and expression parts in the order they print; an empty text gives
// none. Empty delimiters mean square brackets. An expression that does not compile throws, and
// then no parts are returned at all.
std::vector<TfrxTextPart> CompileText(const QString &pStText, const QString &pStOpen,
                                      const QString &pStClose, TfrxExprHost &pHost) {
  std::vector<TfrxTextPart> parts;
  QString literal;
  const QString open = pStOpen.isEmpty() ? QStringLiteral("[") : pStOpen;
  const QString close = pStClose.isEmpty() ? QStringLiteral("]") : pStClose;
  qsizetype i = 0;
  const qsizetype n = pStText.size();
  while (i < n) {
    if (pStText.mid(i, open.size()) != open) {
      literal += pStText[i++];
      continue;
    }
    // Find the matching closing delimiter, skipping quoted texts and nested pairs.
    qsizetype j = i + open.size();
    // Nested pairs are counted so that the array in [Format('%d', [<N>])] does not end the
    // expression, and quoted texts are skipped so that a bracket inside them does not count. The
    // depth goes down last in the condition, only once a closing delimiter has really been found.
    int depth = 1;
    bool inQuote = false;
    while (j < n) {
      if (pStText[j] == QLatin1Char('\''))
        inQuote = !inQuote;
      else if (!inQuote && pStText.mid(j, open.size()) == open)
        ++depth;
      else if (!inQuote && pStText.mid(j, close.size()) == close && --depth == 0)
        break;
      ++j;
    }
    // Without a closing delimiter the rest of the text, the opening one included, is printed as it
    // stands.
    if (j >= n) {
      literal += pStText.mid(i);
      break;
    }
    QString inner = pStText.mid(i + open.size(), j - i - open.size());
    // The designer leaves "[ ]" behind when an expression is deleted: it prints nothing.
    if (inner.trimmed().isEmpty()) {
      // The literal collected so far is not closed here, so "A[ ]B" becomes the single part "AB".
      i = j + close.size();
      continue;
    }
    if (!literal.isEmpty()) {
      parts.push_back(TfrxTextPart{literal, {}, {}, {}, {}});
      literal.clear();
    }
    TfrxTextPart part;
    // An inline format after " #": "[<X> #n%2,2n]" (a comma for the decimals
    // names the decimal separator), "[<D> #ddd/mm/yyyy]", "[<B> #bNo,Sí]".
    {
      bool quoted = false;
      for (qsizetype k = 0; k + 1 < inner.size(); ++k) {
        if (inner[k] == QLatin1Char('\''))
          quoted = !quoted;
        // A "#" starts a format only outside quotes, after a blank and before one of the three
        // letters, so Page# and the character codes of a literal such as 'a'#13 stay part of the
        // expression.
        if (quoted || k == 0 || inner[k] != QLatin1Char('#') || !inner[k - 1].isSpace())
          continue;
        const QChar kind = inner[k + 1].toLower();
        if (kind != QLatin1Char('n') && kind != QLatin1Char('d') && kind != QLatin1Char('b'))
          continue;
        part.FormatKind = kind;
        part.FormatStr = inner.mid(k + 2);
        // Cuts before the blank that precedes the "#". In "<X> #n%2,2n" the sign is at 4, so three
        // characters remain, "<X>", and the format is "%2,2n".
        inner = inner.left(k - 1);
        static const QRegularExpression comma(QStringLiteral(R"(%(-?\d*),(\d+)([a-zA-Z]))"));
        if (kind == QLatin1Char('n')) {
          // Only numbers are rewritten, because in the other kinds a comma is content, as in
          // "No,Sí". "%2,2n" becomes "%2.2n", the form with a point for the precision, and the
          // comma is remembered as the decimal separator.
          const QRegularExpressionMatch m = comma.match(part.FormatStr);
          if (m.hasMatch()) {
            part.FormatStr.replace(
                m.capturedStart(), m.capturedLength(),
                QStringLiteral("%%1.%2%3").arg(m.captured(1), m.captured(2), m.captured(3)));
            part.DecimalSeparator = QLatin1Char(',');
          }
        }
        break;
      }
    }
    // [Dataset name."FIELD"]: dataset names may hold blanks.
    static const QRegularExpression field(
        QStringLiteral(R"re(^\s*([^"<>\[\]'()+*/=,]+)\."([^"]*)"\s*$)re"));
    // A reference that fills the whole expression is wrapped in angle brackets, since a bare
    // identifier would end at the first blank of the dataset name: Datos Cliente."NOMBRE" is
    // compiled as <Datos Cliente."NOMBRE">.
    const QRegularExpressionMatch match = field.match(inner);
    part.Expression = CompileExpression(
        match.hasMatch()
            ? QStringLiteral("<%1.\"%2\">").arg(match.captured(1).trimmed(), match.captured(2))
            : inner,
        pHost);
    parts.push_back(std::move(part));
    i = j + close.size();
  }
  if (!literal.isEmpty())
    parts.push_back(TfrxTextPart{literal, {}, {}, {}, {}});
  return parts;
}

} // namespace zplexar::report
