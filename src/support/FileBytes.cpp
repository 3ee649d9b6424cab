#include "support/FileBytes.h"

#include "platform/rtl/Exception.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zplexar::support {

namespace {

constexpr qint64 kBlock = 1024;

[[noreturn]] void Fail(const char *pAction, const QString &pStFileName, int pErr) {
  throw rtl::EInOutError(
      QStringLiteral("No se puede %1 el archivo '%2': %3")
          .arg(QLatin1String(pAction), pStFileName, QString::fromLocal8Bit(std::strerror(pErr))),
      pErr);
}

// Closes the descriptor on every exit; a close failure after a write is
// reported by the caller through Close().
class TFd {
public:
  explicit TFd(int pFd) : m_fd(pFd) {}
  ~TFd() {
    if (m_fd >= 0)
      ::close(m_fd);
  }
  TFd(const TFd &) = delete;
  TFd &operator=(const TFd &) = delete;
  int Get() const { return m_fd; }
  int Close() {
    const int rc = ::close(m_fd);
    m_fd = -1;
    return rc;
  }

private:
  int m_fd;
};

} // namespace

QByteArray ReadFileBytes(const QString &pStFileName) {
  const QByteArray path = QFile::encodeName(pStFileName);
  TFd fd(::open(path.constData(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0)
    Fail("abrir", pStFileName, errno);
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0)
    Fail("leer", pStFileName, errno);
  if (S_ISDIR(st.st_mode))
    Fail("leer", pStFileName, EISDIR);
  QByteArray bytes(static_cast<qsizetype>(st.st_size), '\0');
  qint64 done = 0;
  for (;;) {
    const qint64 want = std::min(kBlock, static_cast<qint64>(bytes.size()) - done);
    ssize_t got;
    do
      got = ::read(fd.Get(), bytes.data() + done, static_cast<size_t>(want));
    while (got < 0 && errno == EINTR);
    if (got < 0)
      Fail("leer", pStFileName, errno);
    done += got;
    if (got < kBlock)
      break;
  }
  bytes.truncate(static_cast<qsizetype>(done));
  return bytes;
}

void WriteFileBytes(const QByteArray &pByBytes, const QString &pStFileName) {
  const QByteArray path = QFile::encodeName(pStFileName);
  TFd fd(::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.Get() < 0)
    Fail("crear", pStFileName, errno);
  qsizetype done = 0;
  while (done < pByBytes.size()) {
    const ssize_t put =
        ::write(fd.Get(), pByBytes.constData() + done, static_cast<size_t>(pByBytes.size() - done));
    if (put < 0 && errno == EINTR)
      continue;
    if (put < 0)
      Fail("escribir", pStFileName, errno);
    done += put;
  }
  if (fd.Close() != 0)
    Fail("escribir", pStFileName, errno);
}

} // namespace zplexar::support
