// Template execution: the temporary PDF of a registered run and the leftovers of dead runs.
//
// The server branch exports its document to TEMP before reading it back; a run killed
// before it deletes the file leaves it behind. Each file is named with a fixed prefix and
// the run's GUID, so that a later run can tell the product's own leftovers from anything
// else in TEMP and remove only those.
#pragma once

#include <QString>
#include <QStringList>

namespace zplexar::execution {

/// Minutes a temporary PDF must stand untouched before a later run removes it.
constexpr int kMinutosRestoPdf = 30;

/// The file name (no folder) of the temporary PDF of the run pStGuid:
/// "ZPlexar-" + the GUID text + ".pdf".
QString NombrePdfTemporal(const QString &pStGuid);

/// Whether pStNombre (no folder) is a name NombrePdfTemporal gives: the prefix,
/// a GUID in braces, ".pdf", nothing else.
bool EsPdfTemporal(const QString &pStNombre);

/// Removes from pStCarpeta the temporary PDFs of earlier runs: only files named
/// as NombrePdfTemporal names them, regular files (never a link, which is left
/// alone with what it points to), last modified more than pInMinutos minutes
/// ago. Returns the paths removed; a file that cannot be removed is left
/// without an error (the next run tries again). A missing folder removes nothing.
QStringList BorrarPdfTemporalesAbandonados(const QString &pStCarpeta,
                                           int pInMinutos = kMinutosRestoPdf);

} // namespace zplexar::execution
