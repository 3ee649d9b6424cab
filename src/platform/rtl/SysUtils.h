// Run-time library: the text and number routines of the original's system unit
// that the converters and the module rely on.
//
// Number routines read the process-wide FormatSettings at each call.
#pragma once

#include <QString>
#include <QVariantList>

#include <locale.h>

namespace zplexar::rtl {

/// Removes leading and trailing blanks and control characters (U+0000..U+0020).
QString Trim(const QString &pStText);

/// The original's general float format: at most 15 significant digits, the
/// process decimal separator, no thousands separator, trailing zeros dropped;
/// exponent form ("1E15", "1.5E-7", "-2E-6") when the rounded magnitude is
/// 10^15 or more or below 0.00001. Zero (also negative zero) is "0"; not-a-number
/// and infinities give "NAN", "INF" and "-INF".
QString FloatToStr(long double pExValue);

/// Reads a number written with the process decimal separator (optional sign,
/// digits, fraction, exponent "E"; blanks around it are ignored). Throws
/// EConvertError "'<text>' no es un valor de punto flotante válido" otherwise.
long double StrToFloat(const QString &pStText);

/// The original's Format. "%%" gives "%"; a directive is
/// "%" [index ":"] ["-"] [width] ["." precision] type, with type one of d, u, x
/// (integers), s (text), f, n (fixed, n with thousands separators) and g (as
/// FloatToStr), in any case; "*" takes width or precision from the next argument. A directive
/// without a matching argument, with an argument of the wrong kind, or with an unknown type throws
/// EFormatError "El formato '<format>' no es válido o no es compatible con el argumento".
QString Format(const QString &pStFormat, const QVariantList &pVaArgs = {});

/// While it lives, this thread's C library writes and reads numbers with "."
/// whatever LC_NUMERIC says (QCoreApplication sets it from the user's locale).
/// For C libraries that format numbers into files, such as libxlsxwriter.
class TCNumericScope {
public:
  TCNumericScope();
  ~TCNumericScope();
  TCNumericScope(const TCNumericScope &) = delete;
  TCNumericScope &operator=(const TCNumericScope &) = delete;

private:
  locale_t m_own = nullptr;
  locale_t m_previous = nullptr;
};

} // namespace zplexar::rtl
