// Support: Base64 encoding of texts for the generation log.
#pragma once

#include <QString>

namespace zplexar::support::UString64 {

/// Base64 (standard alphabet, no "=" padding) of the text's characters, each
/// taken as one byte: the output has ceil(8 × length / 6) characters.
/// Throws EConvertError "El carácter U+XXXX en la posición N no cabe en un byte"
/// (N counted from 1) when a character is above U+00FF, rather than encoding
/// bytes the reader cannot get back.
QString Encode(const QString &pStText);

} // namespace zplexar::support::UString64
