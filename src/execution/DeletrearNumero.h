// Execution: the digit-by-digit speller behind the report function
// DeletrearNumero (the main form's method calls it).
#pragma once

#include <QString>

namespace zplexar::execution {

/// Spells pStValor character by character ("0".."9" as CERO, UNO ... NUEVE,
/// "," as COMA, "." as PUNTO), with pStSeparador between consecutive words.
/// An empty text gives an empty text. Any other character throws Exception
/// "Caractér no permitido" and no partial text is returned.
QString DeletrearNumero(const QString &pStValor, const QString &pStSeparador);

} // namespace zplexar::execution
