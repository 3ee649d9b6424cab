#include "support/FileBytes.h"
#include "support/UString64.h"

#include "platform/rtl/Exception.h"

#include "fixtures/ExpectThrow.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace zplexar::support {
namespace {

TEST(UString64, EncodesWithoutPadding) {
  const std::pair<QString, const char *> casos[] = {
      {QStringLiteral("abc"), "YWJj"},
      {QStringLiteral("ab"), "YWI"},
      {QStringLiteral("a"), "YQ"},
      {QString(), ""},
      {QStringLiteral("Man is"), "TWFuIGlz"},
      {QStringLiteral("<?xml?>"), "PD94bWw/Pg"},
      {QStringLiteral("Año"), "QfFv"},
      {QString(QChar(0xFF)) + QChar(0xFF) + QChar(0xFF), "////"},
      {QString(QChar(0)), "AA"},
  };
  for (const auto &[texto, esperado] : casos) {
    SCOPED_TRACE(esperado);
    EXPECT_EQ(UString64::Encode(texto).toStdString(), esperado);
  }
}

TEST(UString64, LatinTextMatchesStandardBase64OfItsBytes) {
  QString texto;
  for (int c = 0; c <= 0xFF; ++c)
    texto += QChar(c);
  for (qsizetype n : {qsizetype(0), qsizetype(1), qsizetype(2), qsizetype(100), texto.size()}) {
    SCOPED_TRACE(n);
    const QString parte = texto.left(n);
    const QByteArray estandar =
        parte.toLatin1().toBase64(QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals);
    EXPECT_EQ(UString64::Encode(parte), QString::fromLatin1(estandar));
  }
}

TEST(UString64, RefusesCharactersAboveOneByte) {
  const std::pair<QString, const char *> casos[] = {
      {QStringLiteral("precio 5 €"), "El carácter U+20AC en la posición 10 no cabe en un byte"},
      {QString(QChar(0x100)), "El carácter U+0100 en la posición 1 no cabe en un byte"},
  };
  for (const auto &[texto, mensaje] : casos) {
    SCOPED_TRACE(mensaje);
    try {
      UString64::Encode(texto);
      ADD_FAILURE() << "no error";
    } catch (const rtl::EConvertError &e) {
      EXPECT_EQ(e.Message().toStdString(), mensaje);
    }
  }
}

class FileBytesTest : public ::testing::Test {
protected:
  QString Ruta(const char *pNombre) const { return m_dir.filePath(QString::fromLatin1(pNombre)); }
  QTemporaryDir m_dir;
};

QByteArray Patron(qsizetype n) {
  QByteArray bytes(n, '\0');
  for (qsizetype i = 0; i < n; ++i)
    bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
  return bytes;
}

TEST_F(FileBytesTest, WriteThenReadGivesTheSameBytes) {
  for (qsizetype n : {0, 1, 1023, 1024, 1025, 2048, 5000}) {
    SCOPED_TRACE(n);
    const QByteArray bytes = Patron(n);
    WriteFileBytes(bytes, Ruta("datos.bin"));
    QFile file(Ruta("datos.bin"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), bytes);
    EXPECT_EQ(ReadFileBytes(Ruta("datos.bin")), bytes);
  }
}

TEST_F(FileBytesTest, WriteTruncatesAnExistingFile) {
  WriteFileBytes(Patron(3000), Ruta("datos.bin"));
  WriteFileBytes(QByteArray("abc"), Ruta("datos.bin"));
  EXPECT_EQ(ReadFileBytes(Ruta("datos.bin")), QByteArray("abc"));
  WriteFileBytes(QByteArray(), Ruta("datos.bin"));
  EXPECT_EQ(QFileInfo(Ruta("datos.bin")).size(), 0);
}

void EsperarError(const std::function<void()> &pAccion, const QString &pStMensaje, int pErr,
                  std::source_location pWhere = std::source_location::current()) {
  if (const auto e = fixtures::Thrown<rtl::EInOutError>(pAccion, pWhere)) {
    EXPECT_EQ(e.Message(), pStMensaje);
    EXPECT_EQ(e->ErrorCode(), pErr);
  }
}

TEST_F(FileBytesTest, FailuresGiveTheSystemReason) {
  const QString falta = Ruta("no-existe.bin");
  const QString carpeta = m_dir.path();
  const QString sinCarpeta = Ruta("no-existe/datos.bin");
  const auto razon = [](int err) { return QString::fromLocal8Bit(std::strerror(err)); };
  EsperarError([&] { ReadFileBytes(falta); },
               QStringLiteral("No se puede abrir el archivo '%1': %2").arg(falta, razon(ENOENT)),
               ENOENT);
  EsperarError([&] { ReadFileBytes(carpeta); },
               QStringLiteral("No se puede leer el archivo '%1': %2").arg(carpeta, razon(EISDIR)),
               EISDIR);
  EsperarError(
      [&] { WriteFileBytes("x", sinCarpeta); },
      QStringLiteral("No se puede crear el archivo '%1': %2").arg(sinCarpeta, razon(ENOENT)),
      ENOENT);
  if (QFileInfo::exists(QStringLiteral("/dev/full")))
    EsperarError(
        [&] { WriteFileBytes("x", QStringLiteral("/dev/full")); },
        QStringLiteral("No se puede escribir el archivo '/dev/full': %1").arg(razon(ENOSPC)),
        ENOSPC);
}

// A descriptor left open on failure would show as one more entry here.
TEST_F(FileBytesTest, FailuresCloseTheFile) {
  const auto abiertos = [] { return QDir(QStringLiteral("/proc/self/fd")).count(); };
  const auto antes = abiertos();
  for (int i = 0; i < 5; ++i) {
    EXPECT_THROW(ReadFileBytes(m_dir.path()), rtl::EInOutError);
    if (QFileInfo::exists(QStringLiteral("/dev/full"))) {
      EXPECT_THROW(WriteFileBytes("x", QStringLiteral("/dev/full")), rtl::EInOutError);
    }
  }
  EXPECT_EQ(abiertos(), antes);
}

} // namespace
} // namespace zplexar::support
