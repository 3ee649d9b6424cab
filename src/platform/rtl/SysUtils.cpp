#include "platform/rtl/SysUtils.h"

#include "platform/rtl/Exception.h"
#include "platform/rtl/FormatSettings.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace zplexar::rtl {

namespace {

bool IsBlankOrControl(QChar c) {
  return c.unicode() <= 0x20;
}

// The C library's numbers follow LC_NUMERIC, which QCoreApplication sets from
// the user's locale: in es_CO snprintf writes "1,3e+06" and strtold stops at
// ".". Our own conversions go through the C locale and put the process
// separator in themselves.
locale_t CNumeric() {
  static const locale_t c = newlocale(LC_NUMERIC_MASK, "C", nullptr);
  return c;
}

// Decimal digits of |value| rounded to 15 significant digits, without trailing
// zeros, and the exponent of the first digit (value = d.ddd × 10^exponent).
void Digits15(long double pValue, QString &pDigits, int &pExponent) {
  char buffer[64];
  const locale_t previous = uselocale(CNumeric());
  std::snprintf(buffer, sizeof buffer, "%.14Le", std::fabs(pValue));
  uselocale(previous);
  const QString text = QString::fromLatin1(buffer);
  const qsizetype e = text.indexOf(QLatin1Char('e'));
  pDigits = text.left(e);
  pDigits.remove(QLatin1Char('.'));
  while (pDigits.size() > 1 && pDigits.endsWith(QLatin1Char('0')))
    pDigits.chop(1);
  pExponent = text.mid(e + 1).toInt();
}

[[noreturn]] void FormatError(const QString &pStFormat) {
  throw EFormatError(
      QStringLiteral("El formato '%1' no es válido o no es compatible con el argumento")
          .arg(pStFormat));
}

bool IsInteger(const QVariant &v) {
  switch (v.typeId()) {
  case QMetaType::Int:
  case QMetaType::UInt:
  case QMetaType::LongLong:
  case QMetaType::ULongLong:
  case QMetaType::Short:
  case QMetaType::UShort:
  case QMetaType::Long:
  case QMetaType::ULong:
    return true;
  default:
    return false;
  }
}

bool IsFloat(const QVariant &v) {
  return v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float || IsInteger(v);
}

bool IsText(const QVariant &v) {
  return v.typeId() == QMetaType::QString || v.typeId() == QMetaType::QChar;
}

// Fixed-point text with the process separators; pBoGroups adds thousands separators.
QString FixedText(double pDoValue, int pInDecimals, bool pBoGroups) {
  const TFormatSettings &fs = FormatSettings();
  QString text = QString::number(std::fabs(pDoValue), 'f', pInDecimals);
  QString intPart = text.section(QLatin1Char('.'), 0, 0);
  const QString fraction = text.section(QLatin1Char('.'), 1);
  if (pBoGroups)
    for (qsizetype i = intPart.size() - 3; i > 0; i -= 3)
      intPart.insert(i, fs.ThousandSeparator);
  QString result = intPart;
  if (!fraction.isEmpty())
    result += fs.DecimalSeparator + fraction;
  // A value that rounds to zero prints without a sign.
  bool nonZero = false;
  for (const QChar d : text)
    nonZero = nonZero || (d >= QLatin1Char('1') && d <= QLatin1Char('9'));
  return pDoValue < 0 && nonZero ? QLatin1Char('-') + result : result;
}

} // namespace

QString Trim(const QString &pStText) {
  qsizetype first = 0;
  qsizetype last = pStText.size();
  while (first < last && IsBlankOrControl(pStText.at(first)))
    ++first;
  while (last > first && IsBlankOrControl(pStText.at(last - 1)))
    --last;
  return pStText.mid(first, last - first);
}

QString FloatToStr(long double pExValue) {
  if (std::isnan(pExValue))
    return QStringLiteral("NAN");
  if (std::isinf(pExValue))
    return pExValue < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
  if (pExValue == 0)
    return QStringLiteral("0");
  QString digits;
  int exponent = 0;
  Digits15(pExValue, digits, exponent);
  const QChar sep = FormatSettings().DecimalSeparator;
  QString result = pExValue < 0 ? QStringLiteral("-") : QString();
  if (exponent >= 15 || exponent < -5) {
    result += digits.front();
    if (digits.size() > 1)
      result += sep + digits.mid(1);
    result += QLatin1Char('E') + QString::number(exponent);
    return result;
  }
  if (exponent < 0) {
    result += QLatin1Char('0') + QString(sep) + QString(-exponent - 1, QLatin1Char('0')) + digits;
    return result;
  }
  const qsizetype intDigits = exponent + 1;
  if (digits.size() <= intDigits) {
    result += digits + QString(intDigits - digits.size(), QLatin1Char('0'));
    return result;
  }
  result += digits.left(intDigits) + sep + digits.mid(intDigits);
  return result;
}

long double StrToFloat(const QString &pStText) {
  const QString text = Trim(pStText);
  const QChar sep = FormatSettings().DecimalSeparator;
  // Rewrite into the C notation strtold reads, refusing anything else.
  QByteArray c;
  qsizetype i = 0;
  auto at = [&](qsizetype k) { return k < text.size() ? text.at(k) : QChar(); };
  if (at(i) == QLatin1Char('+') || at(i) == QLatin1Char('-'))
    c += static_cast<char>(text.at(i++).unicode());
  int mantissaDigits = 0;
  while (at(i).isDigit() && at(i).unicode() < 128) {
    c += static_cast<char>(text.at(i++).unicode());
    ++mantissaDigits;
  }
  if (at(i) == sep && !sep.isNull()) {
    c += '.';
    ++i;
    while (at(i).isDigit() && at(i).unicode() < 128) {
      c += static_cast<char>(text.at(i++).unicode());
      ++mantissaDigits;
    }
  }
  bool ok = mantissaDigits > 0;
  if (ok && (at(i) == QLatin1Char('E') || at(i) == QLatin1Char('e'))) {
    c += 'e';
    ++i;
    if (at(i) == QLatin1Char('+') || at(i) == QLatin1Char('-'))
      c += static_cast<char>(text.at(i++).unicode());
    int expDigits = 0;
    while (at(i).isDigit() && at(i).unicode() < 128) {
      c += static_cast<char>(text.at(i++).unicode());
      ++expDigits;
    }
    ok = expDigits > 0;
  }
  if (!ok || i != text.size())
    throw EConvertError(
        QStringLiteral("'%1' no es un valor de punto flotante válido").arg(pStText));
  return strtold_l(c.constData(), nullptr, CNumeric());
}

TCNumericScope::TCNumericScope() {
  // Only the numbers change: text and everything else keep the thread's locale.
  const locale_t current = duplocale(uselocale(locale_t{}));
  if (!current)
    return;
  m_own = newlocale(LC_NUMERIC_MASK, "C", current);
  if (!m_own) {
    freelocale(current);
    return;
  }
  m_previous = uselocale(m_own);
}

TCNumericScope::~TCNumericScope() {
  if (!m_own)
    return;
  uselocale(m_previous);
  freelocale(m_own);
}

QString Format(const QString &pStFormat, const QVariantList &pVaArgs) {
  QString result;
  qsizetype next = 0; // next argument
  const qsizetype n = pStFormat.size();
  qsizetype i = 0;
  auto readNumber = [&](int &pValue) -> bool {
    if (i < n && pStFormat.at(i) == QLatin1Char('*')) {
      ++i;
      if (next >= pVaArgs.size() || !IsInteger(pVaArgs.at(next)))
        FormatError(pStFormat);
      pValue = pVaArgs.at(next++).toInt();
      return true;
    }
    bool any = false;
    pValue = 0;
    while (i < n && pStFormat.at(i).isDigit() && pStFormat.at(i).unicode() < 128) {
      pValue = pValue * 10 + pStFormat.at(i++).digitValue();
      any = true;
    }
    return any;
  };
  while (i < n) {
    const QChar c = pStFormat.at(i++);
    if (c != QLatin1Char('%')) {
      result += c;
      continue;
    }
    if (i < n && pStFormat.at(i) == QLatin1Char('%')) {
      result += QLatin1Char('%');
      ++i;
      continue;
    }
    int number = 0;
    bool haveNumber = readNumber(number);
    if (haveNumber && i < n && pStFormat.at(i) == QLatin1Char(':')) {
      ++i;
      next = number;
      haveNumber = false;
    }
    bool left = false;
    if (!haveNumber && i < n && pStFormat.at(i) == QLatin1Char('-')) {
      left = true;
      ++i;
    }
    int width = -1;
    if (haveNumber)
      width = number;
    else if (readNumber(number))
      width = number;
    int precision = -1;
    if (i < n && pStFormat.at(i) == QLatin1Char('.')) {
      ++i;
      if (!readNumber(precision))
        precision = 0;
    }
    if (i >= n)
      FormatError(pStFormat);
    const char type = static_cast<char>(pStFormat.at(i++).toLower().unicode());
    if (next >= pVaArgs.size())
      FormatError(pStFormat);
    const QVariant arg = pVaArgs.at(next++);
    QString piece;
    switch (type) {
    case 'd':
    case 'u': {
      if (!IsInteger(arg))
        FormatError(pStFormat);
      qlonglong v = arg.toLongLong();
      if (type == 'u' && v < 0)
        v = static_cast<qlonglong>(static_cast<quint32>(v));
      QString digits = QString::number(v < 0 ? -v : v);
      if (precision > digits.size())
        digits = QString(precision - digits.size(), QLatin1Char('0')) + digits;
      piece = v < 0 ? QLatin1Char('-') + digits : digits;
      break;
    }
    case 'x': {
      if (!IsInteger(arg))
        FormatError(pStFormat);
      QString digits = QString::number(arg.toULongLong(), 16).toUpper();
      if (precision > digits.size())
        digits = QString(precision - digits.size(), QLatin1Char('0')) + digits;
      piece = digits;
      break;
    }
    case 's':
      if (!IsText(arg))
        FormatError(pStFormat);
      piece = arg.toString();
      if (precision >= 0)
        piece.truncate(precision);
      break;
    case 'f':
    case 'n':
      if (!IsFloat(arg))
        FormatError(pStFormat);
      piece = FixedText(arg.toDouble(), precision < 0 ? 2 : precision, type != 'f');
      break;
    case 'g':
      if (!IsFloat(arg))
        FormatError(pStFormat);
      piece = FloatToStr(arg.toDouble());
      break;
    default:
      FormatError(pStFormat);
    }
    if (width > piece.size())
      piece = left ? piece.leftJustified(width) : piece.rightJustified(width);
    result += piece;
  }
  return result;
}

} // namespace zplexar::rtl
