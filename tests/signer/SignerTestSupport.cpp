#include "SignerTestSupport.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextDocumentFragment>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <gtest/gtest.h>

namespace zplexar::signer::testing {

namespace {

QByteArray Bytes(const std::shared_ptr<Buffer> &pBuffer) {
  return QByteArray(reinterpret_cast<const char *>(pBuffer->getBuffer()),
                    static_cast<qsizetype>(pBuffer->getSize()));
}

QString ArchivoTemporal(const QTemporaryDir &pDir, const QByteArray &pPdf) {
  const QString path = pDir.filePath(QStringLiteral("doc.pdf"));
  Escribir(path, pPdf);
  return path;
}

} // namespace

QByteArray CrearPdf(const QStringList &pTexts, const QList<QSizeF> &pSizes) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QPdfWriter writer(&buffer);
  writer.setResolution(72);
  const auto layout = [&](qsizetype pIndex) {
    const QSizeF size = pIndex < pSizes.size() ? pSizes.at(pIndex) : QSizeF(595, 842);
    return QPageLayout(QPageSize(size, QPageSize::Point, QString(), QPageSize::ExactMatch),
                       QPageLayout::Portrait, QMarginsF(0, 0, 0, 0));
  };
  writer.setPageLayout(layout(0));
  QPainter painter(&writer);
  painter.setFont(QFont(QStringLiteral("Arial"), 14));
  for (qsizetype i = 0; i < pTexts.size(); ++i) {
    if (i > 0) {
      writer.setPageLayout(layout(i));
      writer.newPage();
    }
    painter.drawText(QPointF(50, 80), pTexts.at(i));
  }
  painter.end();
  return bytes;
}

QByteArray AgregarContenidoUltimaPagina(const QByteArray &pPdf, const QByteArray &pContent) {
  QPDF pdf;
  pdf.processMemoryFile("entrada", pPdf.constData(), static_cast<std::size_t>(pPdf.size()));
  QPDFPageObjectHelper last = QPDFPageDocumentHelper(pdf).getAllPages().back();
  last.addPageContents(QPDFObjectHandle::newStream(&pdf, pContent.toStdString()), false);
  QPDFWriter writer(pdf);
  writer.setOutputMemory();
  writer.write();
  return Bytes(writer.getBufferSharedPointer());
}

QByteArray RotarUltimaPagina(const QByteArray &pPdf, int pDegrees) {
  QPDF pdf;
  pdf.processMemoryFile("entrada", pPdf.constData(), static_cast<std::size_t>(pPdf.size()));
  QPDFPageDocumentHelper(pdf).getAllPages().back().rotatePage(pDegrees, false);
  QPDFWriter writer(pdf);
  writer.setOutputMemory();
  writer.write();
  return Bytes(writer.getBufferSharedPointer());
}

QByteArray CrearImagen(const char *pFormat) {
  QImage image(40, 20, QImage::Format_RGB32);
  image.fill(QColor(200, 30, 30));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, pFormat)) << pFormat;
  return bytes;
}

TSalida Ejecutar(const QString &pProgram, const QStringList &pArgs) {
  QProcess process;
  process.start(pProgram, pArgs);
  EXPECT_TRUE(process.waitForFinished(-1)) << pProgram.toStdString();
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
          process.readAllStandardOutput(), process.readAllStandardError()};
}

void Escribir(const QString &pPath, const QByteArray &pBytes) {
  QFile file(pPath);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << pPath.toStdString();
  ASSERT_EQ(file.write(pBytes), pBytes.size());
}

TSalida VerificarCms(const QString &pP7z, const QString &pCaPem) {
  return Ejecutar(QStringLiteral("openssl"),
                  {QStringLiteral("cms"), QStringLiteral("-verify"), QStringLiteral("-inform"),
                   QStringLiteral("DER"), QStringLiteral("-in"), pP7z, QStringLiteral("-CAfile"),
                   pCaPem, QStringLiteral("-binary")});
}

QString TextoPagina(const QByteArray &pPdf, int pPage) {
  QTemporaryDir dir;
  const QString page = QString::number(pPage);
  const TSalida out =
      Ejecutar(QStringLiteral("pdftotext"), {QStringLiteral("-f"), page, QStringLiteral("-l"), page,
                                             ArchivoTemporal(dir, pPdf), QStringLiteral("-")});
  EXPECT_EQ(out.Exit, 0) << out.Err.toStdString();
  return QString::fromUtf8(out.Out);
}

QList<TPalabra> PalabrasPagina(const QByteArray &pPdf, int pPage) {
  QTemporaryDir dir;
  const QString page = QString::number(pPage);
  const TSalida out =
      Ejecutar(QStringLiteral("pdftotext"),
               {QStringLiteral("-bbox"), QStringLiteral("-f"), page, QStringLiteral("-l"), page,
                ArchivoTemporal(dir, pPdf), QStringLiteral("-")});
  EXPECT_EQ(out.Exit, 0) << out.Err.toStdString();
  static const QRegularExpression word(QStringLiteral(
      R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re"));
  QList<TPalabra> words;
  for (const QRegularExpressionMatch &m : word.globalMatch(QString::fromUtf8(out.Out)))
    words.append({QTextDocumentFragment::fromHtml(m.captured(5)).toPlainText(),
                  m.captured(1).toDouble(), m.captured(2).toDouble(), m.captured(3).toDouble(),
                  m.captured(4).toDouble()});
  return words;
}

int ImagenesPagina(const QByteArray &pPdf, int pPage) {
  QTemporaryDir dir;
  const QString page = QString::number(pPage);
  const TSalida out = Ejecutar(QStringLiteral("pdfimages"),
                               {QStringLiteral("-list"), QStringLiteral("-f"), page,
                                QStringLiteral("-l"), page, ArchivoTemporal(dir, pPdf)});
  EXPECT_EQ(out.Exit, 0) << out.Err.toStdString();
  // Two heading lines, then one line per image (soft masks included, type "smask").
  int images = 0;
  for (const QByteArray &line : out.Out.split('\n').mid(2))
    if (!line.trimmed().isEmpty() && !line.contains(" smask "))
      ++images;
  return images;
}

int PixelesDeImagen(const QByteArray &pPdf, int pPage) {
  QTemporaryDir dir;
  const QString page = QString::number(pPage);
  const QString prefix = dir.filePath(QStringLiteral("pagina"));
  const TSalida out = Ejecutar(QStringLiteral("pdftoppm"),
                               {QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-png"),
                                QStringLiteral("-singlefile"), QStringLiteral("-f"), page,
                                QStringLiteral("-l"), page, ArchivoTemporal(dir, pPdf), prefix});
  EXPECT_EQ(out.Exit, 0) << out.Err.toStdString();
  const QImage image(prefix + QStringLiteral(".png"));
  int count = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - 200) < 30 && c.green() < 70 && c.blue() < 70)
        ++count;
    }
  return count;
}

QList<TPagina> Paginas(const QByteArray &pPdf) {
  QPDF pdf;
  pdf.processMemoryFile("leida", pPdf.constData(), static_cast<std::size_t>(pPdf.size()));
  QList<TPagina> pages;
  for (QPDFPageObjectHelper &page : QPDFPageDocumentHelper(pdf).getAllPages()) {
    QByteArray content;
    for (QPDFObjectHandle &stream : page.getPageContents())
      content += Bytes(stream.getStreamData(qpdf_dl_generalized)) + '\n';
    pages.append({content, QString::fromStdString(page.getMediaBox().unparse())});
  }
  return pages;
}

} // namespace zplexar::signer::testing
