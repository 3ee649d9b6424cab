#include "platform/rtl/SysUtils.h"

#include "platform/rtl/Exception.h"
#include "platform/rtl/FormatSettings.h"

#include <algorithm>
#include <charconv>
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

// The same for a double, without the C library's printf (a tenth of its time,
// and the same correctly rounded digits: long listings format every amount).
void Digits15(double pValue, QString &pDigits, int &pExponent) {
  char buffer[64];
  const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(pValue),
                                               std::chars_format::scientific, 14);
  const char *e = std::find(buffer, r.ptr, 'e');
  qsizetype last = e - buffer;
  while (last > 1 && buffer[last - 1] == '0')
    --last;
  if (last == 2) // "d." of a single digit
    last = 1;
  pDigits.resize(0);
  pDigits.reserve(16);
  for (qsizetype i = 0; i < last; ++i)
    if (buffer[i] != '.')
      pDigits += QLatin1Char(buffer[i]);
  int exponent = 0;
  std::from_chars(e + (e[1] == '+' ? 2 : 1), r.ptr, exponent);
  pExponent = exponent;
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
  return v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float;
}

bool IsText(const QVariant &v) {
  return v.typeId() == QMetaType::QString || v.typeId() == QMetaType::QChar;
}

// The decimal form of a finite |value|: its 15 significant digits rounded half away
// from zero to pInKeep digits (fewer when trailing ones are past pInKeep), and the
// exponent of the first digit. Rounding the decimal form, not the binary one, is
// what makes 2.675 (stored as 2.67499...) give 2.68.
// RoundedDigits of digits Digits15 already gave.
void RoundDigits(double pDoValue, qsizetype pInKeep, QString &pDigits, int &pExponent) {
  if (pDoValue == 0) {
    pDigits = QStringLiteral("0");
    pExponent = 0;
    return;
  }
  if (pInKeep >= pDigits.size())
    return;
  if (pInKeep < 0) {
    pDigits = QStringLiteral("0");
    pExponent = 0;
    return;
  }
  const bool up = pDigits.at(pInKeep) >= QLatin1Char('5');
  pDigits.truncate(pInKeep);
  if (up) {
    qsizetype k = pDigits.size() - 1;
    while (k >= 0 && pDigits.at(k) == QLatin1Char('9'))
      pDigits[k--] = QLatin1Char('0');
    if (k >= 0) {
      pDigits[k] = QChar(pDigits.at(k).unicode() + 1);
    } else {
      pDigits.prepend(QLatin1Char('1'));
      ++pExponent;
    }
  }
  while (pDigits.size() > 1 && pDigits.endsWith(QLatin1Char('0')))
    pDigits.chop(1);
  if (pDigits.isEmpty() || pDigits == QLatin1String("0")) {
    pDigits = QStringLiteral("0");
    pExponent = 0;
  }
}

void RoundedDigits(double pDoValue, qsizetype pInKeep, QString &pDigits, int &pExponent) {
  Digits15(pDoValue, pDigits, pExponent);
  RoundDigits(pDoValue, pInKeep, pDigits, pExponent);
}

QString NonFinite(double pDoValue) {
  if (std::isnan(pDoValue))
    return QStringLiteral("NAN");
  return pDoValue < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
}

// Fixed-point text; pBoGroups adds thousands separators. A value that rounds to
// zero prints without a sign.
QString FixedText(double pDoValue, int pInDecimals, bool pBoGroups, const TFormatSettings &pFs) {
  if (!std::isfinite(pDoValue))
    return NonFinite(pDoValue);
  QString digits;
  int exponent = 0;
  Digits15(pDoValue, digits, exponent);
  RoundDigits(pDoValue, qsizetype(exponent) + 1 + pInDecimals, digits, exponent);
  const bool zero = digits == QLatin1String("0");
  QString intPart;
  QString fraction;
  if (zero) {
    intPart = QStringLiteral("0");
  } else if (exponent < 0) {
    intPart = QStringLiteral("0");
    fraction = QString(-exponent - 1, QLatin1Char('0')) + digits;
  } else {
    intPart = digits.left(exponent + 1);
    intPart += QString(exponent + 1 - intPart.size(), QLatin1Char('0'));
    fraction = digits.mid(exponent + 1);
  }
  fraction = fraction.leftJustified(pInDecimals, QLatin1Char('0'));
  if (pBoGroups)
    for (qsizetype i = intPart.size() - 3; i > 0; i -= 3)
      intPart.insert(i, pFs.ThousandSeparator);
  QString result = intPart;
  if (pInDecimals > 0)
    result += pFs.DecimalSeparator + fraction;
  return pDoValue < 0 && !zero ? QLatin1Char('-') + result : result;
}

// Scientific text with pInDigits significant digits: "-d.dddE+ddd".
QString ExponentText(double pDoValue, int pInDigits, const TFormatSettings &pFs) {
  if (!std::isfinite(pDoValue))
    return NonFinite(pDoValue);
  QString digits;
  int exponent = 0;
  RoundedDigits(pDoValue, pInDigits, digits, exponent);
  digits = digits.leftJustified(pInDigits, QLatin1Char('0'));
  QString result =
      pDoValue < 0 && digits.front() != QLatin1Char('0') ? QStringLiteral("-") : QString();
  result += digits.front();
  if (digits.size() > 1)
    result += pFs.DecimalSeparator + digits.mid(1);
  result += QString(QLatin1Char('E')) + QLatin1Char(exponent < 0 ? '-' : '+') +
            QString::number(std::abs(exponent)).rightJustified(3, QLatin1Char('0'));
  return result;
}

// The shorter of fixed and scientific with at most pInDigits significant digits,
// trailing zeros dropped, as FloatToStr writes with 15.
QString GeneralText(double pDoValue, int pInDigits, const TFormatSettings &pFs) {
  if (!std::isfinite(pDoValue))
    return NonFinite(pDoValue);
  QString digits;
  int exponent = 0;
  RoundedDigits(pDoValue, pInDigits, digits, exponent);
  if (digits == QLatin1String("0"))
    return QStringLiteral("0");
  QString result = pDoValue < 0 ? QStringLiteral("-") : QString();
  if (exponent >= pInDigits || exponent < -5) {
    result += digits.front();
    if (digits.size() > 1)
      result += pFs.DecimalSeparator + digits.mid(1);
    return result + QLatin1Char('E') + QString::number(exponent);
  }
  if (exponent < 0)
    return result + QLatin1Char('0') + pFs.DecimalSeparator +
           QString(-exponent - 1, QLatin1Char('0')) + digits;
  const qsizetype intDigits = qsizetype(exponent) + 1;
  if (digits.size() <= intDigits)
    return result + digits + QString(intDigits - digits.size(), QLatin1Char('0'));
  return result + digits.left(intDigits) + pFs.DecimalSeparator + digits.mid(intDigits);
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
  return Format(pStFormat, pVaArgs, FormatSettings());
}

QString Format(const QString &pStFormat, const QVariantList &pVaArgs,
               const TFormatSettings &pSettings, const TFormatVariants *pVariants) {
  auto error = [&]() {
    return EFormatError(
        pVariants ? QStringLiteral("El formato '%1' no es válido o no corresponde con los "
                                   "argumentos.")
                        .arg(pStFormat)
                  : QStringLiteral("El formato '%1' no es válido o no es compatible con el "
                                   "argumento")
                        .arg(pStFormat));
  };
  auto tooLarge = [&]() {
    return EFormatError(
        QStringLiteral("El formato '%1' pide un ancho o una precisión mayor que %2.")
            .arg(pStFormat)
            .arg(kMaxFormatField));
  };
  qsizetype next = 0; // next argument
  auto argument = [&]() -> const QVariant & {
    if (next >= pVaArgs.size())
      throw error();
    return pVaArgs.at(next++);
  };
  auto integer = [&](const QVariant &pArg) -> qint64 {
    if (pVariants) {
      const std::optional<qint64> value = pVariants->Integer(pArg);
      if (!value)
        throw error();
      return *value;
    }
    if (!IsInteger(pArg))
      throw error();
    return pArg.toLongLong();
  };
  auto number = [&](const QVariant &pArg) -> double {
    if (pVariants)
      return pVariants->Number(pArg);
    if (!IsFloat(pArg))
      throw error();
    return pArg.toDouble();
  };
  QString result;
  const qsizetype n = pStFormat.size();
  qsizetype i = 0;
  // A width, precision or index: digits or "*"; -1 when absent (or a negative "*").
  auto readNumber = [&]() -> int {
    if (i < n && pStFormat.at(i) == QLatin1Char('*')) {
      ++i;
      const qint64 starred = integer(argument());
      if (starred > kMaxFormatField)
        throw tooLarge();
      return starred < 0 ? -1 : static_cast<int>(starred);
    }
    int value = -1;
    while (i < n && pStFormat.at(i).isDigit() && pStFormat.at(i).unicode() < 128) {
      value = (value < 0 ? 0 : value * 10) + pStFormat.at(i++).digitValue();
      if (value > kMaxFormatField)
        throw tooLarge();
    }
    return value;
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
    int first = readNumber();
    if (i < n && pStFormat.at(i) == QLatin1Char(':')) {
      ++i;
      next = first < 0 ? 0 : first;
      first = -1;
    }
    bool left = false;
    if (first < 0 && i < n && pStFormat.at(i) == QLatin1Char('-')) {
      left = true;
      ++i;
    }
    const int width = first >= 0 ? first : readNumber();
    int precision = -1;
    if (i < n && pStFormat.at(i) == QLatin1Char('.')) {
      ++i;
      precision = std::max(readNumber(), 0);
    }
    if (i >= n)
      throw error();
    const char16_t type = pStFormat.at(i++).toLower().unicode();
    const QVariant &arg = argument();
    QString piece;
    switch (type) {
    case u'd':
    case u'u':
    case u'x': {
      const qint64 value = integer(arg);
      // The magnitude as unsigned: the smallest 64-bit integer has no positive twin.
      quint64 magnitude = value < 0 ? 0 - static_cast<quint64>(value) : static_cast<quint64>(value);
      bool negative = value < 0;
      if (type != u'd' && negative) {
        // Unsigned: the bits of the value, as wide as its type.
        magnitude = !pVariants && arg.typeId() == QMetaType::Int ? static_cast<quint32>(value)
                                                                 : static_cast<quint64>(value);
        negative = false;
      }
      piece = type == u'x' ? QString::number(magnitude, 16).toUpper() : QString::number(magnitude);
      if (precision > piece.size())
        piece = piece.rightJustified(precision, QLatin1Char('0'));
      if (negative)
        piece.prepend(QLatin1Char('-'));
      break;
    }
    case u's':
      if (pVariants)
        piece = pVariants->Text(arg);
      else if (IsText(arg))
        piece = arg.toString();
      else
        throw error();
      if (precision >= 0)
        piece.truncate(precision);
      break;
    case u'f':
    case u'n':
    case u'm':
      piece = FixedText(number(arg), precision < 0 ? 2 : precision, type != u'f', pSettings);
      break;
    case u'e':
      piece =
          ExponentText(number(arg), precision <= 0 || precision > 15 ? 15 : precision, pSettings);
      break;
    case u'g':
      piece =
          GeneralText(number(arg), precision <= 0 || precision > 15 ? 15 : precision, pSettings);
      break;
    case u'p':
      if (arg.typeId() != QMetaType::VoidStar)
        throw error();
      piece = QString::number(reinterpret_cast<quintptr>(arg.value<void *>()), 16)
                  .toUpper()
                  .rightJustified(2 * sizeof(void *), QLatin1Char('0'));
      break;
    default:
      throw error();
    }
    if (width > piece.size())
      piece = left ? piece.leftJustified(width) : piece.rightJustified(width);
    result += piece;
  }
  return result;
}

} // namespace zplexar::rtl
