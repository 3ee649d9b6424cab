// Helpers of the signature tests: throwaway PDFs and images, and the outside
// tools (openssl, pdftotext, pdfimages) that read the results back.
#pragma once

#include <QByteArray>
#include <QList>
#include <QSizeF>
#include <QString>
#include <QStringList>

namespace zplexar::signer::testing {

/// A PDF with one page per text, of the given sizes in points (A4 portrait when
/// pSizes is shorter than pTexts).
QByteArray CrearPdf(const QStringList &pTexts, const QList<QSizeF> &pSizes = {});

/// pPdf with pContent appended to its last page's content, unbalanced as it is.
QByteArray AgregarContenidoUltimaPagina(const QByteArray &pPdf, const QByteArray &pContent);

/// pPdf with its last page turned by /Rotate pDegrees.
QByteArray RotarUltimaPagina(const QByteArray &pPdf, int pDegrees);

/// An image of 40 × 20 pixels in the format pFormat ("PNG", "JPEG", "BMP").
QByteArray CrearImagen(const char *pFormat);

/// Output of a program run to its end.
struct TSalida {
  int Exit = -1;
  QByteArray Out;
  QByteArray Err;
};
TSalida Ejecutar(const QString &pProgram, const QStringList &pArgs);

/// Writes pBytes to pPath (fails the test on error).
void Escribir(const QString &pPath, const QByteArray &pBytes);

/// `openssl cms -verify` of the DER file pP7z against pCaPem; Out is the attached content.
TSalida VerificarCms(const QString &pP7z, const QString &pCaPem);

/// The text of page pPage (from 1) of pPdf, through pdftotext.
QString TextoPagina(const QByteArray &pPdf, int pPage);

/// A word of page pPage and its box in points (origin top left), through pdftotext -bbox.
struct TPalabra {
  QString Text;
  double XMin = 0, YMin = 0, XMax = 0, YMax = 0;
};
QList<TPalabra> PalabrasPagina(const QByteArray &pPdf, int pPage);

/// How many images pdfimages lists on page pPage.
int ImagenesPagina(const QByteArray &pPdf, int pPage);

/// How many pixels of page pPage, rendered at 72 dpi by pdftoppm, have the
/// colour of CrearImagen's images.
int PixelesDeImagen(const QByteArray &pPdf, int pPage);

/// Per page: the page's content streams decoded and joined, and its MediaBox as text.
struct TPagina {
  QByteArray Content;
  QString MediaBox;
};
QList<TPagina> Paginas(const QByteArray &pPdf);

} // namespace zplexar::signer::testing
