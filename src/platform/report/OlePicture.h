// Report engine: the picture an OLE object of a template carries.
#pragma once

#include <QHash>
#include <QImage>
#include <QString>

namespace zplexar::report {

/// The picture stored in an OLE object's data (its hexadecimal attribute
/// "OLE"): a PNG, JPEG, GIF or BMP file inside it, or the device-independent
/// bitmap of its presentation stream. A null image when the data holds none
/// that can be decoded (a metafile, an object without a stored view, no data).
QImage OlePicture(const QHash<QString, QString> &pAttributes);

} // namespace zplexar::report
