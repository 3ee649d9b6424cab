#include "execution/PdfTemporal.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace zplexar::execution {

namespace {

const QString kPrefijo = QStringLiteral("ZPlexar-");

} // namespace

QString NombrePdfTemporal(const QString &pStGuid) {
  return kPrefijo + pStGuid + QStringLiteral(".pdf");
}

bool EsPdfTemporal(const QString &pStNombre) {
  static const QRegularExpression kNombre(
      QStringLiteral("^ZPlexar-\\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-"
                     "[0-9A-Fa-f]{12}\\}\\.pdf$"));
  return kNombre.match(pStNombre).hasMatch();
}

QStringList BorrarPdfTemporalesAbandonados(const QString &pStCarpeta, int pInMinutos) {
  QStringList borrados;
  const QDir carpeta(pStCarpeta);
  if (pStCarpeta.isEmpty() || !carpeta.exists())
    return borrados;
  const QDateTime limite = QDateTime::currentDateTimeUtc().addSecs(-60LL * pInMinutos);
  // NoSymLinks: a link named like ours is not ours to follow or to remove.
  const QFileInfoList archivos =
      carpeta.entryInfoList({kPrefijo + QStringLiteral("*.pdf")},
                            QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::System);
  for (const QFileInfo &archivo : archivos) {
    if (archivo.isSymLink() || !archivo.isFile() || !EsPdfTemporal(archivo.fileName()))
      continue;
    if (archivo.lastModified().toUTC() > limite)
      continue; // possibly a run still at work
    // remove() unlinks the name itself: it never reaches through a link.
    if (QFile::remove(archivo.filePath()))
      borrados.append(archivo.filePath());
  }
  return borrados;
}

} // namespace zplexar::execution
