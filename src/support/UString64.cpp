#include "support/UString64.h"

#include "platform/rtl/Exception.h"

namespace zplexar::support::UString64 {

namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

QString Encode(const QString &pStText) {
  QString result;
  result.reserve((pStText.size() * 8 + 5) / 6);
  unsigned acc = 0;
  int bits = 0;
  for (qsizetype i = 0; i < pStText.size(); ++i) {
    const unsigned code = pStText.at(i).unicode();
    if (code > 0xFF)
      throw rtl::EConvertError(
          QStringLiteral("El carácter U+%1 en la posición %2 no cabe en un byte")
              .arg(QString::number(code, 16).toUpper().rightJustified(4, QLatin1Char('0')))
              .arg(i + 1));
    acc = acc * 256 + code;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      result += QLatin1Char(kAlphabet[acc >> bits]);
      acc &= (1u << bits) - 1;
    }
  }
  if (bits > 0)
    result += QLatin1Char(kAlphabet[acc << (6 - bits)]);
  return result;
}

} // namespace zplexar::support::UString64
