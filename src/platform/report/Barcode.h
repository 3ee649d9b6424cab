// Report engine: bar codes and 2D codes of templates, drawn with libzint.
#pragma once

#include <QImage>
#include <QString>

namespace zplexar::report {

/// The symbol for pStData in the template's bar type (bcCode128, bcCodeQR,
/// bcCodeEAN13 ...; an unknown type is drawn as Code 128), one pixel per
/// module, with its human-readable text when pBoShowText. A null image when
/// the data does not fit the type; pStError then says why.
QImage DrawBarcode(const QString &pStBarType, const QString &pStData, bool pBoShowText,
                   QString &pStError);
/// True for the 2D types (QR, PDF417, Data Matrix, Aztec): drawn square.
bool IsBarcode2D(const QString &pStBarType);

} // namespace zplexar::report
