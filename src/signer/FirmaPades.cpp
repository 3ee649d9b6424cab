#include "signer/FirmaPades.h"

#include "platform/rtl/Exception.h"

#include <QRectF>
#include <QSet>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <openssl/cms.h>
#include <openssl/err.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace zplexar::signer {

namespace {

using rtl::Exception;

// Room for the signature's value, in bytes of DER: a chain of a few RSA
// certificates fits many times over.
constexpr int kLugarFirma = 16384;
// Digits reserved for each number of /ByteRange.
constexpr int kCifras = 10;

QByteArray Bytes(const std::shared_ptr<Buffer> &pBuffer) {
  return QByteArray(reinterpret_cast<const char *>(pBuffer->getBuffer()),
                    static_cast<qsizetype>(pBuffer->getSize()));
}

// The offset the last startxref of pPdf names.
qint64 UltimoStartXref(const QByteArray &pPdf) {
  const qsizetype at = pPdf.lastIndexOf("startxref");
  if (at < 0)
    throw Exception(
        QStringLiteral("El documento a firmar no es un PDF válido: no tiene startxref."));
  qsizetype i = at + 9;
  while (i < pPdf.size() && std::isspace(static_cast<unsigned char>(pPdf.at(i))))
    ++i;
  qsizetype j = i;
  while (j < pPdf.size() && std::isdigit(static_cast<unsigned char>(pPdf.at(j))))
    ++j;
  bool ok = false;
  const qint64 offset = pPdf.mid(i, j - i).toLongLong(&ok);
  if (!ok || offset < 0 || offset >= pPdf.size())
    throw Exception(
        QStringLiteral("El documento a firmar no es un PDF válido: startxref fuera del archivo."));
  return offset;
}

// A document whose last cross-reference section is a stream, or that does not
// parse as it stands, is written anew with a classic table first: the update
// then adds a table of the same kind.
QByteArray ConTablaClasica(const QByteArray &pPdf) {
  const qint64 xref = UltimoStartXref(pPdf);
  if (pPdf.mid(xref, 4) == "xref")
    return pPdf;
  QPDF pdf;
  pdf.setSuppressWarnings(true);
  pdf.processMemoryFile("documento", pPdf.constData(), static_cast<std::size_t>(pPdf.size()));
  QPDFWriter writer(pdf);
  writer.setOutputMemory();
  writer.setObjectStreamMode(qpdf_o_disable);
  writer.write();
  return Bytes(writer.getBufferSharedPointer());
}

std::string Real(double pValue) {
  return QPDFObjectHandle::newReal(pValue, 2).unparse();
}

std::string FechaPdf(const QDateTime &pFecha) {
  const QDateTime when = pFecha.isValid() ? pFecha : QDateTime::currentDateTime();
  const int offset = when.offsetFromUtc() / 60;
  const QString zone = offset == 0 ? QStringLiteral("Z")
                                   : QStringLiteral("%1%2'%3'")
                                         .arg(offset < 0 ? u'-' : u'+')
                                         .arg(std::abs(offset) / 60, 2, 10, QLatin1Char('0'))
                                         .arg(std::abs(offset) % 60, 2, 10, QLatin1Char('0'));
  return (QStringLiteral("D:") + when.toString(QStringLiteral("yyyyMMddHHmmss")) + zone)
      .toStdString();
}

// The text of an object of the update: a dictionary or other value, or a stream
// with its raw (still encoded) data.
std::string Cuerpo(QPDFObjectHandle pObject) {
  if (!pObject.isStream())
    return pObject.unparseResolved();
  const QByteArray data = Bytes(pObject.getRawStreamData());
  QPDFObjectHandle dict = pObject.getDict().shallowCopy();
  dict.replaceKey("/Length", QPDFObjectHandle::newInteger(data.size()));
  return dict.unparse() + "\nstream\n" + data.toStdString() + "\nendstream";
}

int Rotacion(QPDFPageObjectHelper &pPage) {
  QPDFObjectHandle rotate = pPage.getAttribute("/Rotate", false);
  if (!rotate.isInteger())
    return 0;
  const int degrees = ((rotate.getIntValueAsInt() % 360) + 360) % 360;
  return degrees % 90 == 0 ? degrees : 0;
}

QString NombreLibre(QPDFObjectHandle pFields) {
  QSet<QString> taken;
  if (pFields.isArray()) {
    for (QPDFObjectHandle field : pFields.getArrayAsVector()) {
      if (field.isDictionary() && field.getKey("/T").isString())
        taken.insert(QString::fromStdString(field.getKey("/T").getUTF8Value()));
    }
  }
  for (int n = 1;; ++n) {
    const QString name = QStringLiteral("Firma%1").arg(n);
    if (!taken.contains(name))
      return name;
  }
}

} // namespace

QByteArray FirmarCmsPades(const QByteArray &pDatos, const TCertificadoFirma &pCertificado) {
  ERR_clear_error();
  const auto failed = [] {
    return Exception(QStringLiteral("No se pudo firmar el documento: %1").arg(ErroresOpenSsl()));
  };
  std::unique_ptr<BIO, decltype(&BIO_free)> in(
      BIO_new_mem_buf(pDatos.constData(), static_cast<int>(pDatos.size())), BIO_free);
  if (!in)
    throw failed();
  constexpr unsigned int flags = CMS_BINARY | CMS_DETACHED | CMS_PARTIAL;
  std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
      CMS_sign(nullptr, nullptr, pCertificado.Cadena(), nullptr, flags), CMS_ContentInfo_free);
  // CMS_CADES adds the signing-certificate-v2 attribute that binds the certificate.
  if (!cms ||
      CMS_add1_signer(cms.get(), pCertificado.Certificado(), pCertificado.Clave(), EVP_sha256(),
                      CMS_BINARY | CMS_CADES) == nullptr ||
      CMS_final(cms.get(), in.get(), nullptr, flags) != 1)
    throw failed();
  std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
  if (!out || i2d_CMS_bio(out.get(), cms.get()) != 1)
    throw failed();
  BUF_MEM *mem = nullptr;
  BIO_get_mem_ptr(out.get(), &mem);
  return QByteArray(mem->data, static_cast<qsizetype>(mem->length));
}

QByteArray FirmarPdfPades(const QByteArray &pPdf, const QByteArray &pImagen,
                          const TMarcaFirma &pMarca, const TCertificadoFirma &pCertificado) {
  QByteArray original;
  std::string update;
  qsizetype sigAt = 0;      // where the signature object starts, in update
  qsizetype rangeAt = 0;    // the first digit of /ByteRange's second number, in update
  qsizetype contentsAt = 0; // the '<' of /Contents, in update
  try {
    original = ConTablaClasica(pPdf);
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processMemoryFile("documento", original.constData(),
                          static_cast<std::size_t>(original.size()));
    if (pdf.isEncrypted())
      throw Exception(QStringLiteral("El documento a firmar está cifrado."));
    const qint64 prev = UltimoStartXref(original);
    QPDFObjectHandle trailer = pdf.getTrailer();
    int maxId =
        trailer.getKey("/Size").isInteger() ? trailer.getKey("/Size").getIntValueAsInt() - 1 : 0;
    for (QPDFObjectHandle object : pdf.getAllObjects())
      maxId = std::max(maxId, object.getObjectID());

    QPDFPageDocumentHelper document(pdf);
    std::vector<QPDFPageObjectHelper> pages = document.getAllPages();
    if (pages.empty())
      throw Exception(QStringLiteral("El documento a firmar no tiene páginas."));
    QPDFPageObjectHelper last = pages.back();
    QPDFObjectHandle page = last.getObjectHandle();
    const QPDFObjectHandle::Rectangle box = last.getMediaBox().getArrayAsRectangle();
    const double x0 = std::min(box.llx, box.urx), y0 = std::min(box.lly, box.ury);
    const double width = std::abs(box.urx - box.llx), height = std::abs(box.ury - box.lly);
    if (width < 1 || height < 1)
      throw Exception(QStringLiteral("La última página del documento a firmar no tiene tamaño."));
    const int rotation = Rotacion(last);
    // The page as a reader shows it, turned by /Rotate.
    const QSizeF shown = rotation % 180 == 90 ? QSizeF(height, width) : QSizeF(width, height);

    // The stamp, drawn on its own and brought in as the widget's appearance,
    // in the lower right corner of the page as it is shown.
    const bool visible = !pImagen.isEmpty() || pMarca.UsaMarca;
    const QSizeF size = visible ? TamanoSello(shown, pMarca) : QSizeF(0, 0);
    const qreal margin = visible ? MargenSello(shown) : 0;
    const QRectF corner(shown.width() - margin - size.width(), margin, size.width(),
                        size.height()); // shown coordinates, origin lower left
    const auto toUser = [&](QPointF pShown) {
      switch (rotation) {
      case 90:
        return QPointF(x0 + width - pShown.y(), y0 + pShown.x());
      case 180:
        return QPointF(x0 + width - pShown.x(), y0 + height - pShown.y());
      case 270:
        return QPointF(x0 + pShown.y(), y0 + height - pShown.x());
      default:
        return QPointF(x0 + pShown.x(), y0 + pShown.y());
      }
    };
    const QRectF rect = QRectF(toUser(corner.topLeft()), toUser(corner.bottomRight())).normalized();
    QPDF stamp;
    stamp.setSuppressWarnings(true);
    QPDFObjectHandle appearance;
    QByteArray stampPdf; // qpdf reads it in place while the update is written
    if (visible) {
      stampPdf = SelloPdf(size, pImagen, pMarca);
      stamp.processMemoryFile("sello", stampPdf.constData(),
                              static_cast<std::size_t>(stampPdf.size()));
      appearance = pdf.copyForeignObject(
          QPDFPageDocumentHelper(stamp).getAllPages().front().getFormXObjectForPage());
      // A form with a transparency group is what PDF/A-1 forbids.
      appearance.getDict().removeKey("/Group");
      // Turned against the page's rotation, so that the reader shows it upright.
      static const char *const kMatrix[] = {"[1 0 0 1 0 0]", "[0 1 -1 0 0 0]", "[-1 0 0 -1 0 0]",
                                            "[0 -1 1 0 0 0]"};
      appearance.getDict().replaceKey("/Matrix", QPDFObjectHandle::parse(kMatrix[rotation / 90]));
    } else {
      appearance = QPDFObjectHandle::newStream(&pdf, "");
      appearance.replaceDict(QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Form "
                                                     "/BBox [0 0 0 0] /Resources << >> >>"));
    }

    std::vector<QPDFObjectHandle> changed; // objects of the file the update replaces
    QPDFObjectHandle root = pdf.getRoot();
    changed.push_back(root);
    changed.push_back(page);

    QPDFObjectHandle signature = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    QPDFObjectHandle oldForm = root.getKey("/AcroForm");
    QPDFObjectHandle oldFields = oldForm.isDictionary() ? oldForm.getKey("/Fields") : oldForm;
    QPDFObjectHandle widget = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Annot /Subtype /Widget /FT /Sig /F 132 >>")); // printed, locked
    widget.replaceKey("/T",
                      QPDFObjectHandle::newUnicodeString(NombreLibre(oldFields).toStdString()));
    widget.replaceKey("/V", signature);
    widget.replaceKey("/P", page);
    widget.replaceKey("/Rect", QPDFObjectHandle::parse("[" + Real(rect.left()) + " " +
                                                       Real(rect.top()) + " " + Real(rect.right()) +
                                                       " " + Real(rect.bottom()) + "]"));
    QPDFObjectHandle ap = QPDFObjectHandle::newDictionary();
    ap.replaceKey("/N", appearance);
    widget.replaceKey("/AP", ap);

    std::vector<QPDFObjectHandle> fields =
        oldFields.isArray() ? oldFields.getArrayAsVector() : std::vector<QPDFObjectHandle>();
    fields.push_back(widget);
    QPDFObjectHandle form =
        oldForm.isDictionary() ? oldForm.shallowCopy() : QPDFObjectHandle::newDictionary();
    form.replaceKey("/Fields", QPDFObjectHandle::newArray(fields));
    form.replaceKey("/SigFlags", QPDFObjectHandle::newInteger(3));
    form.removeKey("/NeedAppearances");
    root.replaceKey("/AcroForm", pdf.makeIndirectObject(form));

    QPDFObjectHandle oldAnnots = page.getKey("/Annots");
    std::vector<QPDFObjectHandle> annots =
        oldAnnots.isArray() ? oldAnnots.getArrayAsVector() : std::vector<QPDFObjectHandle>();
    annots.push_back(widget);
    page.replaceKey("/Annots", QPDFObjectHandle::newArray(annots));

    // Every object after the file's own, in number order, then the replaced ones.
    std::map<int, QPDFObjectHandle> written;
    for (QPDFObjectHandle object : pdf.getAllObjects()) {
      if (object.getObjectID() > maxId)
        written.emplace(object.getObjectID(), object);
    }
    for (const QPDFObjectHandle &object : changed)
      written.emplace(object.getObjectID(), object);

    if (!original.endsWith('\n') && !original.endsWith('\r'))
      update += '\n';
    std::map<int, std::pair<int, qint64>> offsets; // id → generation, offset in the file
    for (auto &[id, object] : written) {
      offsets[id] = {object.getGeneration(), original.size() + static_cast<qint64>(update.size())};
      const std::string head =
          std::to_string(id) + " " + std::to_string(object.getGeneration()) + " obj\n";
      if (id == signature.getObjectID()) {
        sigAt = static_cast<qsizetype>(update.size());
        std::string text = head;
        text += "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached";
        text += " /M " + QPDFObjectHandle::newString(FechaPdf(pMarca.Fecha)).unparse();
        if (!pMarca.Reason.isEmpty())
          text += " /Reason " +
                  QPDFObjectHandle::newUnicodeString(pMarca.Reason.toStdString()).unparse();
        if (!pMarca.Location.isEmpty())
          text += " /Location " +
                  QPDFObjectHandle::newUnicodeString(pMarca.Location.toStdString()).unparse();
        const QString signer = pCertificado.Titular();
        if (!signer.isEmpty())
          text += " /Name " + QPDFObjectHandle::newUnicodeString(signer.toStdString()).unparse();
        text += " /ByteRange [0 ";
        rangeAt = static_cast<qsizetype>(update.size() + text.size());
        text += std::string(3 * kCifras + 2, ' ') + "] /Contents ";
        contentsAt = static_cast<qsizetype>(update.size() + text.size());
        text += "<" + std::string(2 * kLugarFirma, '0') + "> >>\nendobj\n";
        update += text;
        continue;
      }
      update += head + Cuerpo(object) + "\nendobj\n";
    }
    const qint64 xrefAt = original.size() + static_cast<qint64>(update.size());
    update += "xref\n";
    char line[32];
    for (const auto &[id, entry] : offsets) {
      update += std::to_string(id) + " 1\n";
      std::snprintf(line, sizeof line, "%010lld %05d n\r\n", static_cast<long long>(entry.second),
                    entry.first);
      update += line;
    }
    QPDFObjectHandle newTrailer = QPDFObjectHandle::newDictionary();
    newTrailer.replaceKey(
        "/Size", QPDFObjectHandle::newInteger(std::max(maxId, offsets.rbegin()->first) + 1));
    newTrailer.replaceKey("/Root", root);
    for (const char *key : {"/Info", "/ID"}) {
      if (trailer.hasKey(key))
        newTrailer.replaceKey(key, trailer.getKey(key));
    }
    newTrailer.replaceKey("/Prev", QPDFObjectHandle::newInteger(prev));
    update +=
        "trailer\n" + newTrailer.unparse() + "\nstartxref\n" + std::to_string(xrefAt) + "\n%%EOF\n";
  } catch (const Exception &) {
    throw;
  } catch (const std::exception &error) {
    throw Exception(QStringLiteral("El documento a firmar no es un PDF válido: %1")
                        .arg(QString::fromLocal8Bit(error.what())));
  }
  Q_UNUSED(sigAt);

  QByteArray signedPdf = original + QByteArray::fromStdString(update);
  const qint64 gapStart = original.size() + contentsAt;
  const qint64 gapEnd = gapStart + 2 * kLugarFirma + 2;
  const QByteArray range = QByteArray::number(gapStart) + ' ' + QByteArray::number(gapEnd) + ' ' +
                           QByteArray::number(signedPdf.size() - gapEnd);
  signedPdf.replace(original.size() + rangeAt, range.size(), range);
  const QByteArray cms =
      FirmarCmsPades(signedPdf.left(gapStart) + signedPdf.mid(gapEnd), pCertificado);
  if (cms.size() > kLugarFirma)
    throw Exception(QStringLiteral("La firma (%1 bytes) no cabe en el espacio reservado del PDF.")
                        .arg(cms.size()));
  const QByteArray hex = cms.toHex().toUpper();
  signedPdf.replace(gapStart + 1, hex.size(), hex);
  return signedPdf;
}

} // namespace zplexar::signer
