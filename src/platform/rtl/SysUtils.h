// Run-time library: the text and number routines of the original's system unit
// that the converters and the module rely on.
//
// Number routines read the process-wide FormatSettings at each call.
#pragma once

#include <QString>
#include <QVariantList>

#include <optional>

#include <locale.h>

namespace zplexar::rtl {

struct TFormatSettings;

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

/// How Format reads the values of a script's array, which arrive as Variants:
/// each one converts to the kind its directive needs. Integer gives no value for
/// one that is not a whole number (the formatting error follows); each hook throws
/// its own conversion error for a value that cannot convert at all.
struct TFormatVariants {
  QString (*Text)(const QVariant &) = nullptr;
  double (*Number)(const QVariant &) = nullptr;
  std::optional<qint64> (*Integer)(const QVariant &) = nullptr;
};

/// Largest width or precision a directive may ask for: far above any document's,
/// so that a format cannot ask for gigabytes of padding or digits.
inline constexpr int kMaxFormatField = 1024;

/// The original's Format. "%%" gives "%"; a directive is
/// "%" [index ":"] ["-"] [width] ["." precision] type, in either case, with type
/// d (integer, precision = minimum digits), u (as d, unsigned), x (as d, upper-case
/// hexadecimal), s (text, precision = maximum characters), f (fixed, precision =
/// decimals, 2 by default), n and m (as f with thousands separators), e (scientific,
/// precision = significant digits, 15 by default, exponent of a sign and at least
/// three digits), g (as FloatToStr with precision significant digits) or p (a
/// pointer, 16 hexadecimal digits); "*" takes width or precision from the next
/// (integer) argument, and the argument after an index is the next one.
/// Decimals round the value's 15-digit decimal form half away from zero, so that
/// 2.675 gives "2.68" as written. Typed arguments must be of the directive's kind:
/// integers for d, u, x and "*", floating-point for f, n, m, e, g, text for s.
/// A directive without a matching argument, with an argument of the wrong kind, or
/// with an unknown type throws EFormatError "El formato '<format>' no es válido o
/// no es compatible con el argumento" (with Variants: "... no es válido o no
/// corresponde con los argumentos."); a width or precision above kMaxFormatField
/// throws EFormatError "El formato '<format>' pide un ancho o una precisión mayor
/// que 1024.". Separators come from the process FormatSettings or pSettings.
QString Format(const QString &pStFormat, const QVariantList &pVaArgs = {});
QString Format(const QString &pStFormat, const QVariantList &pVaArgs,
               const TFormatSettings &pSettings, const TFormatVariants *pVariants = nullptr);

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
