// Amounts in words: where the local texts file with the currency words lives.
//
// The file keeps its historical name "c:\Zelmar\Version\textos.ini"; on this
// platform the environment variable ZELMAR_TEXTOS_INI, or a path set by code
// (the command line's --textos), gives its real location.
#pragma once

#include <QString>

namespace zplexar::words {

/// The historical location, used when nothing else is set.
inline constexpr char16_t kRutaTextosPorDefecto[] = u"c:\\Zelmar\\Version\\textos.ini";

/// The path set by SetRutaTextos, else a non-empty ZELMAR_TEXTOS_INI (read at
/// each call), else the historical location.
QString RutaTextos();
/// Fixes the path for the rest of the process; an empty path undoes it.
void SetRutaTextos(const QString &pStRuta);

/// The section of the texts file read for a section number: "MONTO" for 1,
/// otherwise "MONTO" followed by the number ("MONTO0" for the start value 0).
QString SeccionTextos(qint16 pSmSeccion);

} // namespace zplexar::words
