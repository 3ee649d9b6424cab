#include "platform/report/ZipWriter.h"

#include "platform/rtl/Exception.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <zip.h>

#include <cstdio>

namespace zplexar::report {

TZipWriter::TZipWriter(QString pStFileName) : m_fileName(std::move(pStFileName)) {}

void TZipWriter::Add(const QString &pStName, QByteArray pBytes) {
  m_members.emplace_back(pStName, std::move(pBytes));
}

void TZipWriter::Commit() {
  const QFileInfo target(m_fileName);
  const QString temp =
      target.dir().filePath(QStringLiteral(".") + target.fileName() + QStringLiteral(".") +
                            QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".tmp"));
  auto fail = [&](const QString &pStWhy) {
    QFile::remove(temp);
    throw rtl::EInOutError(QStringLiteral("No se pudo escribir el archivo ") + m_fileName +
                               QStringLiteral(": ") + pStWhy,
                           0);
  };
  int error = 0;
  zip_t *zip = zip_open(QFile::encodeName(temp).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!zip) {
    zip_error_t why;
    zip_error_init_with_code(&why, error);
    const QString text = QString::fromLocal8Bit(zip_error_strerror(&why));
    zip_error_fini(&why);
    fail(text);
  }
  for (const auto &[name, bytes] : m_members) {
    // The bytes outlive zip_close, which is when libzip reads them.
    zip_source_t *source =
        zip_source_buffer(zip, bytes.constData(), static_cast<zip_uint64_t>(bytes.size()), 0);
    if (!source || zip_file_add(zip, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8) < 0) {
      if (source) {
        zip_source_free(source);
      }
      const QString text = QString::fromLocal8Bit(zip_strerror(zip));
      zip_discard(zip);
      fail(text);
    }
  }
  if (zip_close(zip) != 0) {
    const QString text = QString::fromLocal8Bit(zip_strerror(zip));
    zip_discard(zip);
    fail(text);
  }
  if (std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(m_fileName).constData()) !=
      0) {
    fail(QStringLiteral("no se pudo reemplazar el archivo"));
  }
}

} // namespace zplexar::report
