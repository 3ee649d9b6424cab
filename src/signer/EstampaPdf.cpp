#include "signer/EstampaPdf.h"

#include "platform/rtl/Exception.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cmath>

namespace zplexar::signer {

namespace {

using rtl::Exception;

constexpr qreal kMargen = 28;      // from the page's edges, in points
constexpr qreal kAltoSello = 72;   // the stamp's height
constexpr qreal kAnchoTexto = 240; // the stamp's width with texts
constexpr qreal kAnchoImagen = 144;

QString TextoMarca(const TMarcaFirma &pMarca) {
  return pMarca.Marca + u'\n' + QStringLiteral("Razón: ") + pMarca.Reason + u'\n' +
         QStringLiteral("Ubicación: ") + pMarca.Location + u'\n' + QStringLiteral("Fecha: ") +
         pMarca.Fecha.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
}

// The largest font size, from 8 points down, at which the texts fit the box on pDevice.
QFont FuenteQueCabe(const QString &pStTexto, const QRectF &pRect, QPaintDevice *pDevice) {
  QFont font(QStringLiteral("Arial"));
  for (qreal size = 8; size > 4; size -= 0.5) {
    font.setPointSizeF(size);
    const QRectF needed = QFontMetricsF(font, pDevice)
                              .boundingRect(pRect, Qt::TextWordWrap | Qt::AlignLeft, pStTexto);
    if (needed.height() <= pRect.height() && needed.width() <= pRect.width())
      break;
  }
  return font;
}

// The stamp drawn in pBox of a one-page PDF of size pPagina.
QByteArray DibujarSelloEn(const QSizeF &pPagina, const QRectF &pBox, const QImage &pImagen,
                          const TMarcaFirma &pMarca, bool pBoPdfA) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  {
    QPdfWriter writer(&buffer);
    if (pBoPdfA)
      writer.setPdfVersion(QPagedPaintDevice::PdfVersion_A1b);
    writer.setResolution(72); // painter units are points
    writer.setPageLayout(
        QPageLayout(QPageSize(pPagina, QPageSize::Point, QString(), QPageSize::ExactMatch),
                    QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
    writer.setCreator(QStringLiteral("ZPlexar"));
    QPainter painter(&writer);
    const QRectF box = pBox;
    const qreal width = box.width();
    const qreal height = box.height();
    QRectF imageArea = box;
    if (pMarca.UsaMarca)
      imageArea.setWidth(pImagen.isNull() ? 0 : std::min(height, width / 3));
    if (!pImagen.isNull()) {
      QSizeF imageSize = pImagen.size().toSizeF();
      imageSize.scale(imageArea.size(), Qt::KeepAspectRatio);
      const QRectF imageRect(
          imageArea.center() - QPointF(imageSize.width(), imageSize.height()) / 2, imageSize);
      painter.setRenderHint(QPainter::SmoothPixmapTransform);
      painter.drawImage(imageRect, pImagen);
    }
    if (pMarca.UsaMarca) {
      const QRectF textArea = box.adjusted(imageArea.width() + 4, 0, 0, 0);
      const QString text = TextoMarca(pMarca);
      painter.setFont(FuenteQueCabe(text, textArea, &writer));
      painter.setPen(Qt::black);
      painter.drawText(textArea, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignVCenter, text);
    }
  }
  return bytes;
}

QByteArray DibujarSello(const QSizeF &pPagina, const QImage &pImagen, const TMarcaFirma &pMarca) {
  // Small pages get a proportionally small margin so that the box never turns negative.
  const qreal margin = std::min(kMargen, std::min(pPagina.width(), pPagina.height()) / 8);
  const QSizeF size = TamanoSello(pPagina, pMarca);
  const QRectF box(pPagina.width() - margin - size.width(),
                   pPagina.height() - margin - size.height(), size.width(), size.height());
  return DibujarSelloEn(pPagina, box, pImagen, pMarca, false);
}

// Counts the graphics states the page's content saves and never restores: each
// one must be closed before the stamp, or a transform set before it would still apply.
class TEstadosAbiertos final : public QPDFObjectHandle::ParserCallbacks {
public:
  void handleObject(QPDFObjectHandle pObject) override {
    if (!pObject.isOperator())
      return;
    const std::string op = pObject.getOperatorValue();
    if (op == "q")
      ++Abiertos;
    else if (op == "Q" && Abiertos > 0)
      --Abiertos;
  }
  void handleEOF() override {}
  int Abiertos = 0;
};

int Rotacion(QPDFPageObjectHelper &pPage) {
  QPDFObjectHandle rotate = pPage.getAttribute("/Rotate", false);
  if (!rotate.isInteger())
    return 0;
  return ((rotate.getIntValueAsInt() % 360) + 360) % 360;
}

} // namespace

QSizeF TamanoSello(const QSizeF &pPagina, const TMarcaFirma &pMarca) {
  const qreal margin = std::min(kMargen, std::min(pPagina.width(), pPagina.height()) / 8);
  return QSizeF(
      std::min(pMarca.UsaMarca ? kAnchoTexto : kAnchoImagen, pPagina.width() - 2 * margin),
      std::min(kAltoSello, pPagina.height() - 2 * margin));
}

qreal MargenSello(const QSizeF &pPagina) {
  return std::min(kMargen, std::min(pPagina.width(), pPagina.height()) / 8);
}

QByteArray SelloPdf(const QSizeF &pTamano, const QByteArray &pImagen, const TMarcaFirma &pMarca) {
  QImage image;
  if (!pImagen.isEmpty()) {
    image = QImage::fromData(pImagen);
    if (image.isNull())
      throw Exception(
          QStringLiteral("La imagen de la firma no es una imagen PNG, JPEG o BMP válida."));
    // PDF/A-1 has no transparency: the image is laid on white, without an alpha channel.
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    QPainter(&flat).drawImage(0, 0, image);
    image = flat;
  }
  if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()) == nullptr)
    throw Exception(QStringLiteral(
        "El servidor de firma necesita una aplicación gráfica (QGuiApplication) para dibujar el "
        "sello."));
  return DibujarSelloEn(pTamano, QRectF(QPointF(0, 0), pTamano), image, pMarca, true);
}

QByteArray EstamparUltimaPagina(const QByteArray &pPdf, const QByteArray &pImagen,
                                const TMarcaFirma &pMarca) {
  const QImage image = QImage::fromData(pImagen);
  if (image.isNull())
    throw Exception(
        QStringLiteral("La imagen de la firma no es una imagen PNG, JPEG o BMP válida."));
  if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()) == nullptr)
    throw Exception(QStringLiteral(
        "El servidor de firma necesita una aplicación gráfica (QGuiApplication) para dibujar el "
        "sello."));
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processMemoryFile("documento", pPdf.constData(), static_cast<std::size_t>(pPdf.size()));
    QPDFPageDocumentHelper document(pdf);
    std::vector<QPDFPageObjectHelper> pages = document.getAllPages();
    if (pages.empty())
      throw Exception(QStringLiteral("El documento a firmar no tiene páginas."));
    document.pushInheritedAttributesToPage();
    QPDFPageObjectHelper last = pages.back();
    const QPDFObjectHandle::Rectangle mediaBox = last.getMediaBox().getArrayAsRectangle();
    QSizeF size(std::abs(mediaBox.urx - mediaBox.llx), std::abs(mediaBox.ury - mediaBox.lly));
    if (Rotacion(last) % 180 == 90)
      size.transpose();
    if (size.width() < 1 || size.height() < 1)
      throw Exception(QStringLiteral("La última página del documento a firmar no tiene tamaño."));

    const QByteArray stampPdf = DibujarSello(size, image, pMarca);
    QPDF stamp;
    stamp.setSuppressWarnings(true);
    stamp.processMemoryFile("sello", stampPdf.constData(),
                            static_cast<std::size_t>(stampPdf.size()));
    QPDFObjectHandle form = pdf.copyForeignObject(
        QPDFPageDocumentHelper(stamp).getAllPages().front().getFormXObjectForPage());

    // Own copies of the resource dictionaries: they may be shared with other pages.
    QPDFObjectHandle page = last.getObjectHandle();
    QPDFObjectHandle resources = page.getKey("/Resources");
    resources =
        resources.isDictionary() ? resources.shallowCopy() : QPDFObjectHandle::newDictionary();
    page.replaceKey("/Resources", resources);
    QPDFObjectHandle xobjects = resources.getKey("/XObject");
    xobjects = xobjects.isDictionary() ? xobjects.shallowCopy() : QPDFObjectHandle::newDictionary();
    resources.replaceKey("/XObject", xobjects);
    int suffix = 1;
    const std::string name = resources.getUniqueResourceName("/ZFirma", suffix);
    xobjects.replaceKey(name, form);

    TEstadosAbiertos open;
    last.parseContents(&open);
    std::string closing = "\n";
    for (int i = 0; i <= open.Abiertos; ++i)
      closing += "Q\n";
    const std::string placement = last.placeFormXObject(form, name, mediaBox, true, true, false);
    last.addPageContents(QPDFObjectHandle::newStream(&pdf, "q\n"), true);
    last.addPageContents(QPDFObjectHandle::newStream(&pdf, closing + placement + "\n"), false);

    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.write();
    const std::shared_ptr<Buffer> out = writer.getBufferSharedPointer();
    return QByteArray(reinterpret_cast<const char *>(out->getBuffer()),
                      static_cast<qsizetype>(out->getSize()));
  } catch (const Exception &) {
    throw;
  } catch (const std::exception &error) {
    throw Exception(QStringLiteral("El documento a firmar no es un PDF válido: %1")
                        .arg(QString::fromLocal8Bit(error.what())));
  }
}

} // namespace zplexar::signer
