// The PDF filter: our own writer, or the pages drawn by the renderer into
// QPdfWriter (PDF/A-1b), then the document information completed with libqpdf,
// which Qt cannot do.
#include "platform/report/ExportFilters.h"

#include "platform/report/PdfWriter.h"
#include "platform/report/Renderer.h"
#include "platform/rtl/Exception.h"

#include <QBuffer>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>

// Only std::shared_ptr in qpdf's interface, no deprecated holder types.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include <memory>
#include <stdexcept>
#include <string>

namespace zplexar::report {

TfrxPDFExport::TfrxPDFExport()
    : TfrxCustomExportFilter(QStringLiteral("frxPDFExport")),
      UseQtWriter(qEnvironmentVariable("ZPLEXAR_PDF_QT") == QLatin1String("1")) {}
QString TfrxPDFExport::Description() const {
  return QStringLiteral("Archivo PDF");
}

namespace {

QPageLayout LayoutOf(const TfrxPreparedPage &pPage) {
  const QSizeF size(pPage.Setup.PaperWidth, pPage.Setup.PaperHeight);
  // The page keeps the laid-out width and height; the orientation is only a
  // hint for printers, so the size is given as it stands, in portrait.
  return QPageLayout(QPageSize(size, QPageSize::Millimeter, QString(), QPageSize::ExactMatch),
                     QPageLayout::Portrait, QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
}

std::string Utf8(const QString &pStText) {
  return pStText.toStdString();
}

QString XmlEscaped(const QString &pStText) {
  return pStText.toHtmlEscaped();
}

// Adds dc:creator (author) and dc:description (subject) to the XMP packet Qt
// wrote, so that the metadata and the information dictionary agree, which
// PDF/A requires. Returns the packet unchanged when it has no dc description.
std::string CompleteXmp(const std::string &pXmp, const QString &pStAuthor,
                        const QString &pStSubject, const QString &pStKeywords) {
  QString xmp = QString::fromStdString(pXmp);
  QString extra;
  if (!pStAuthor.isEmpty() && !xmp.contains(QStringLiteral("<dc:creator>"))) {
    extra += QStringLiteral("<dc:creator><rdf:Seq><rdf:li>") + XmlEscaped(pStAuthor) +
             QStringLiteral("</rdf:li></rdf:Seq></dc:creator>\n");
  }
  if (!pStSubject.isEmpty() && !xmp.contains(QStringLiteral("<dc:description>"))) {
    extra += QStringLiteral("<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">") +
             XmlEscaped(pStSubject) + QStringLiteral("</rdf:li></rdf:Alt></dc:description>\n");
  }
  if (!extra.isEmpty()) {
    // Beside Qt's title when there is one, else in a Dublin Core description of its own.
    const qsizetype at = xmp.indexOf(QStringLiteral("<dc:title>"));
    const qsizetype rdfEnd = xmp.indexOf(QStringLiteral("</rdf:RDF>"));
    if (at >= 0) {
      xmp.insert(at, extra);
    } else if (rdfEnd >= 0) {
      xmp.insert(rdfEnd, QStringLiteral("<rdf:Description xmlns:dc=\"http://purl.org/dc/elements/"
                                        "1.1/\" rdf:about=\"\">\n") +
                             extra + QStringLiteral("</rdf:Description>\n"));
    } else {
      return pXmp;
    }
  }
  if (!pStKeywords.isEmpty() && !xmp.contains(QStringLiteral("pdf:Keywords"))) {
    // Qt writes the producer as an attribute of the PDF namespace's description.
    const qsizetype at = xmp.indexOf(QStringLiteral(" pdf:Producer="));
    if (at >= 0) {
      QString value = XmlEscaped(pStKeywords);
      value.replace(QLatin1Char('\''), QStringLiteral("&apos;"));
      xmp.insert(at, QStringLiteral(" pdf:Keywords=\"") + value + QLatin1Char('"'));
    }
  }
  return xmp.toStdString();
}

QByteArray CompleteInfo(const QByteArray &pPdf, const TfrxPDFExport &pFilter) {
  QPDF pdf;
  pdf.setSuppressWarnings(true);
  pdf.processMemoryFile("export.pdf", pPdf.constData(), static_cast<size_t>(pPdf.size()));
  QPDFObjectHandle trailer = pdf.getTrailer();
  QPDFObjectHandle info = trailer.getKey("/Info");
  if (!info.isDictionary()) {
    info = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    trailer.replaceKey("/Info", info);
  }
  auto put = [&](const char *pKey, const QString &pStValue) {
    if (!pStValue.isEmpty()) {
      info.replaceKey(pKey, QPDFObjectHandle::newUnicodeString(Utf8(pStValue)));
    }
  };
  put("/Author", pFilter.Author);
  put("/Subject", pFilter.Subject);
  put("/Keywords", pFilter.Keywords);

  QPDFObjectHandle root = pdf.getRoot();
  QPDFObjectHandle metadata = root.getKey("/Metadata");
  if (metadata.isStream()) {
    std::shared_ptr<Buffer> data = metadata.getStreamData(qpdf_dl_all);
    const std::string xmp(reinterpret_cast<const char *>(data->getBuffer()), data->getSize());
    const std::string completed =
        CompleteXmp(xmp, pFilter.Author, pFilter.Subject, pFilter.Keywords);
    if (completed != xmp) {
      // XMP stays uncompressed so that readers can find it, as PDF/A expects.
      metadata.replaceStreamData(completed, QPDFObjectHandle::newNull(),
                                 QPDFObjectHandle::newNull());
    }
  }
  QPDFWriter writer(pdf);
  writer.setOutputMemory();
  writer.setStaticID(false);
  writer.setPreserveEncryption(false);
  writer.setCompressStreams(true);
  writer.setDecodeLevel(qpdf_dl_none);
  writer.setQDFMode(false);
  writer.write();
  std::unique_ptr<Buffer> out(writer.getBuffer());
  return QByteArray(reinterpret_cast<const char *>(out->getBuffer()),
                    static_cast<qsizetype>(out->getSize()));
}

} // namespace

QString TfrxPDFExport::DoExport(const TfrxPreparedPages &pPages, const QString &pStFileName) {
  if (pPages.Empty()) {
    throw rtl::Exception(QStringLiteral("El reporte no tiene páginas para exportar."));
  }
  if (!UseQtWriter) {
    QSaveFile file(pStFileName);
    if (!file.open(QIODevice::WriteOnly)) {
      throw rtl::EInOutError(QStringLiteral("No se pudo escribir el archivo ") + pStFileName +
                                 QStringLiteral(": ") + file.errorString(),
                             0);
    }
    TPdfWriter writer(file, pStFileName,
                      {Title, Author, Subject, Creator,
                       Producer.isEmpty() ? QStringLiteral("ZPlexar") : Producer, Keywords});
    writer.Write(pPages, [this](int pInDone, int pInCount) { Progress(pInDone, pInCount); });
    if (!file.commit()) {
      throw rtl::EInOutError(QStringLiteral("No se pudo escribir el archivo ") + pStFileName +
                                 QStringLiteral(": ") + file.errorString(),
                             0);
    }
    return pStFileName;
  }
  // Without information to complete, Qt's writer goes straight to the file:
  // no copy of the whole document in memory.
  const bool completeInfo = !Author.isEmpty() || !Subject.isEmpty() || !Keywords.isEmpty();
  QSaveFile file(pStFileName);
  auto writeError = [&]() {
    return rtl::EInOutError(QStringLiteral("No se pudo escribir el archivo ") + pStFileName +
                                QStringLiteral(": ") + file.errorString(),
                            0);
  };
  if (!file.open(QIODevice::WriteOnly)) {
    throw writeError();
  }
  QByteArray pdf;
  {
    QBuffer buffer(&pdf);
    if (completeInfo) {
      buffer.open(QIODevice::WriteOnly);
    }
    QPdfWriter writer(completeInfo ? static_cast<QIODevice *>(&buffer) : &file);
    if (PDFA) {
      writer.setPdfVersion(QPagedPaintDevice::PdfVersion_A1b);
    }
    writer.setResolution(Resolution > 0 ? Resolution : 1200);
    writer.setTitle(Title);
    writer.setCreator(Creator);
    writer.setPageLayout(LayoutOf(pPages.Page(0)));
    QPainter painter;
    if (!painter.begin(&writer)) {
      throw rtl::EInOutError(QStringLiteral("No se pudo crear el documento PDF ") + pStFileName, 0);
    }
    const double dpi = writer.resolution();
    for (int p = 0; p < pPages.Count(); ++p) {
      if (p > 0) {
        writer.setPageLayout(LayoutOf(pPages.Page(p)));
        writer.newPage();
      }
      TfrxRenderer::DrawPage(painter, pPages, p, dpi);
      Progress(p + 1, pPages.Count());
    }
    painter.end();
  }
  if (completeInfo) {
    try {
      pdf = CompleteInfo(pdf, *this);
    } catch (const std::exception &e) {
      throw rtl::EInOutError(QStringLiteral("No se pudo completar la información del PDF ") +
                                 pStFileName + QStringLiteral(": ") + QString::fromUtf8(e.what()),
                             0);
    }
    if (file.write(pdf) != pdf.size()) {
      throw writeError();
    }
  }
  if (!file.commit()) {
    throw writeError();
  }
  return pStFileName;
}

} // namespace zplexar::report
