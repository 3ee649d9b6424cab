// The visible stamp of a signature: an image, and optionally the company name,
// place, reason and date, drawn on the last page of a PDF.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QSizeF>
#include <QString>

namespace zplexar::signer {

/// What the stamp says besides the image.
struct TMarcaFirma {
  bool UsaMarca = false; ///< when false only the image is drawn
  QString Marca;         ///< the company name, first line
  QString Location;
  QString Reason;
  QDateTime Fecha;
};

/// pPdf with the stamp overlaid on its last page: the image pImagen (PNG, JPEG
/// or BMP bytes) and, when UsaMarca, the texts of pMarca, in the lower right
/// corner. The stamp is drawn as a one-page PDF of the last page's size and
/// placed as a form XObject after the page's content, which is wrapped in its
/// own save/restore so that it cannot move the stamp. Other pages keep their
/// content and resources. Needs a QGuiApplication (fonts). Throws rtl::Exception:
/// not an image, not a PDF or a PDF without pages, no QGuiApplication.
QByteArray EstamparUltimaPagina(const QByteArray &pPdf, const QByteArray &pImagen,
                                const TMarcaFirma &pMarca);

/// The size of the stamp on a page of size pPagina (points), and its margin
/// from the page's lower right corner.
QSizeF TamanoSello(const QSizeF &pPagina, const TMarcaFirma &pMarca);
qreal MargenSello(const QSizeF &pPagina);

/// The stamp alone as a one-page PDF of size pTamano (points) that it fills:
/// the image (may be empty: texts only) laid on white, without transparency,
/// and the texts when UsaMarca. Needs a QGuiApplication. Throws rtl::Exception:
/// not an image, no QGuiApplication.
QByteArray SelloPdf(const QSizeF &pTamano, const QByteArray &pImagen, const TMarcaFirma &pMarca);

} // namespace zplexar::signer
