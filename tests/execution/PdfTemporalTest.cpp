// The temporary PDFs of registered runs: their names, and which leftovers a later run removes.
#include "execution/PdfTemporal.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zplexar::execution {
namespace {

const QString kGuid = QStringLiteral("{0F8FAD5B-D9CB-469F-A165-70867728950E}");

// Each foreign name breaks the pattern in one place: no prefix, with or without braces, a further
// extension after .pdf, a GUID whose last group has 11 digits and not 12, no GUID at all, or a
// character before the prefix.
TEST(PdfTemporal, TheNameIsThePrefixAndTheRunsGuidAndOnlySuchNamesAreOurs) {
  EXPECT_EQ(NombrePdfTemporal(kGuid), QStringLiteral("ZPlexar-") + kGuid + QStringLiteral(".pdf"));
  EXPECT_TRUE(EsPdfTemporal(NombrePdfTemporal(kGuid)));
  for (const char *ajeno :
       {"0F8FAD5B-D9CB-469F-A165-70867728950E.pdf", "{0F8FAD5B-D9CB-469F-A165-70867728950E}.pdf",
        "ZPlexar-{0F8FAD5B-D9CB-469F-A165-70867728950E}.pdf.p7z",
        "ZPlexar-{0F8FAD5B-D9CB-469F-A165-70867728950}.pdf", "ZPlexar-informe.pdf",
        "ZPlexar-{0F8FAD5B-D9CB-469F-A165-70867728950E}.PDF.bak",
        "xZPlexar-{0F8FAD5B-D9CB-469F-A165-70867728950E}.pdf"}) {
    SCOPED_TRACE(ajeno);
    EXPECT_FALSE(EsPdfTemporal(QLatin1String(ajeno)));
  }
}

// Five entries test one condition each: an old file of ours, a recent one, an old one without the
// prefix, a link and a folder. Only the first may go, and the link's target must survive too.
TEST(PdfTemporal, ALaterRunRemovesOnlyItsOwnOldFilesAndNeverFollowsALink) {
  QTemporaryDir temp;
  QTemporaryDir fuera;
  ASSERT_TRUE(temp.isValid() && fuera.isValid());
  const QDir carpeta(temp.path());
  const QDateTime hora = QDateTime::currentDateTime().addSecs(-3600);
  // Writes a small file and, when pBoViejo is set, moves its modification time back one hour.
  const auto escribir = [&](const QString &pStNombre, bool pBoViejo) {
    QFile f(carpeta.filePath(pStNombre));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("%PDF-1.4");
    // Flushed before the time is set; otherwise the buffered bytes would be written on close and
    // make the file recent again.
    f.flush();
    if (pBoViejo) {
      ASSERT_TRUE(f.setFileTime(hora, QFileDevice::FileModificationTime));
    }
  };
  const QString viejo = NombrePdfTemporal(QStringLiteral("{11111111-2222-3333-4444-555555555555}"));
  const QString nuevo = NombrePdfTemporal(QStringLiteral("{66666666-2222-3333-4444-555555555555}"));
  const QString ajeno = QStringLiteral("{77777777-2222-3333-4444-555555555555}.pdf");
  escribir(viejo, true);
  escribir(nuevo, false);
  escribir(ajeno, true);
  // A link named like ours, pointing at a file elsewhere, and a folder named like ours.
  const QString destino = QDir(fuera.path()).filePath(QStringLiteral("importante.pdf"));
  {
    QFile f(destino);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("no es nuestro");
  }
  const QString enlace =
      carpeta.filePath(NombrePdfTemporal(QStringLiteral("{88888888-2222-3333-4444-555555555555}")));
  ASSERT_TRUE(QFile::link(destino, enlace));
  const QString subcarpeta =
      NombrePdfTemporal(QStringLiteral("{99999999-2222-3333-4444-555555555555}"));
  ASSERT_TRUE(carpeta.mkdir(subcarpeta));

  // The result lists full paths of what was removed, so this also shows that nothing else is
  // reported.
  EXPECT_EQ(BorrarPdfTemporalesAbandonados(temp.path(), 30), QStringList{carpeta.filePath(viejo)});
  EXPECT_FALSE(QFileInfo::exists(carpeta.filePath(viejo)));
  EXPECT_TRUE(QFileInfo::exists(carpeta.filePath(nuevo)));
  EXPECT_TRUE(QFileInfo::exists(carpeta.filePath(ajeno)));
  EXPECT_TRUE(QFileInfo(enlace).isSymLink());
  EXPECT_TRUE(QFileInfo::exists(destino));
  EXPECT_TRUE(QFileInfo(carpeta.filePath(subcarpeta)).isDir());
  // A folder that does not exist gives an empty list and no exception.
  EXPECT_TRUE(
      BorrarPdfTemporalesAbandonados(carpeta.filePath(QStringLiteral("no-existe"))).isEmpty());
}

} // namespace
} // namespace zplexar::execution
