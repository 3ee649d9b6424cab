/*
 * Runs the built server as a child process for the tests and puts registration load on it from
 * many client threads. Suite setup makes throwaway certificates or leaves a skip reason that the
 * per-test setup acts on. Starting the daemon writes an INI file, launches the binary and reads
 * the chosen port out of its log, so a test must start it before it opens a remote session. The
 * client threads record acknowledged and failed requests in a mutex-guarded TLoad, which is later
 * compared with the rows in the database.
 */
#include "DaemonFixture.h"

#include "platform/rtl/Exception.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <csignal>
#include <thread>

namespace zplexar::server::test {

namespace {

QTemporaryDir *g_certDir = nullptr; // Owned: made by SetUpTestSuite.
// Why the suite cannot run; empty means it can. SetUp turns a non-empty text into a skip for each
// test.
QString g_skip;

// Runs in the certificate directory, so the callers' bare names such as ca.pem resolve there;
// g_certDir must exist first. A program that cannot start, runs past a minute, crashes or exits
// non-zero gives false.
bool Openssl(const QStringList &pArgs) {
  QProcess process;
  process.setWorkingDirectory(g_certDir->path());
  process.start(QStringLiteral("openssl"), pArgs);
  return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
         process.exitCode() == 0;
}

QString DaemonProgram() {
  return QStringLiteral(ZPLEXAR_BINARY_DIR "/bin/zplexar-server");
}

} // namespace

// The same index gives the same bytes and a different index different ones, so a retry can rebuild
// exactly the document it sent before.
QByteArray Document(int pInIndex) {
  return QByteArrayLiteral("%PDF-1.4\n% documento ") + QByteArray::number(pInIndex) +
         QByteArrayLiteral("\n%%EOF\n");
}

// Three slots: the inputs, then an empty list and an empty string that the call fills in. Register
// reads the generation from slot 1 and the message from slot 2.
QVariantList Registration(const QByteArray &pDoc, const QString &pStRequest) {
  return {QVariantList{pDoc, 7.0, 201, QStringLiteral("FECHA=2024|01|05;"),
                       QStringLiteral("Certificado"), QStringLiteral("N"), pStRequest},
          QVariantList(), QString()};
}

TRegistered Register(IAppServerSession &pSession, const QByteArray &pDoc,
                     const QString &pStRequest) {
  QVariantList args = Registration(pDoc, pStRequest);
  TRegistered r;
  r.Code = pSession.CallMethod(QStringLiteral("AddGenerationLogToDatabase"), args).toInt();
  // value() yields an empty result for a missing slot, so a refused call that returns no
  // generation leaves 0 here instead of failing an index check.
  r.Generation = args.value(1).toList().value(0).toInt();
  r.Message = args.value(2).toString();
  return r;
}

void Clients(TLoad &pLoad, quint16 pPort, const QString &pStPassword, int pInClients, int pInEach,
             const QString &pStPrefix) {
  std::vector<std::thread> threads;
  {
    // Counted before any thread starts, so WaitForAcknowledged cannot see SignedIn equal to a
    // partly raised Expected while clients are still being launched.
    QMutexLocker lock(&pLoad.Mutex);
    pLoad.Expected += pInClients;
  }
  for (int c = 0; c < pInClients; ++c)
    threads.emplace_back([&, c] {
      try {
        TRemoteOptions options = TRemoteOptions::FromEnvironment();
        // Set after FromEnvironment so that the suite's own CA wins over one named in the
        // environment.
        options.CaFile = DaemonFixture::CaFile();
        auto session = TRemoteSession::Open({QStringLiteral("127.0.0.1"), pPort}, options,
                                            QStringLiteral("ANA"), pStPassword);
        session->SetCompany(1);
        {
          QMutexLocker lock(&pLoad.Mutex);
          ++pLoad.SignedIn;
        }
        for (int i = 0; i < pInEach; ++i) {
          const QString request = pStPrefix + QStringLiteral("C%1-%2").arg(c).arg(i);
          try {
            // Spaces the clients 100000 apart: client 2, registration 5 sends document 200005.
            // Documents stay distinct across clients as long as pInEach is at most 100000. The
            // call runs without the mutex, so the clients really overlap; the lock is taken only
            // to record the answer.
            const TRegistered r = Register(*session, Document(c * 100000 + i), request);
            QMutexLocker lock(&pLoad.Mutex);
            if (r.Code == 0) {
              pLoad.Acknowledged.insert(request, r.Generation);
            } else {
              // A refusal in words is recorded like a lost connection, and the client stops there.
              // Each client therefore leaves at most one unanswered request, and its later numbers
              // were never sent.
              pLoad.Unanswered << request;
              pLoad.Errors << r.Message;
              return;
            }
          } catch (const rtl::Exception &e) {
            QMutexLocker lock(&pLoad.Mutex);
            pLoad.Unanswered << request;
            pLoad.Errors << e.Message();
            return;
          }
        }
      } catch (const rtl::Exception &e) {
        // Reached when opening the session or choosing the company fails. No request was sent, so
        // only the error is kept and Unanswered stays as it is.
        QMutexLocker lock(&pLoad.Mutex);
        pLoad.Errors << e.Message();
      }
    });
  for (auto &t : threads)
    t.join();
}

// Every acknowledged generation is in the database, whole, once.
void WaitForAcknowledged(TLoad &pLoad, int pInCount, int pInMs) {
  // Running out of time is not reported; the caller has to check the number of acknowledgements
  // itself.
  const QDeadlineTimer deadline(pInMs);
  while (!deadline.hasExpired()) {
    {
      QMutexLocker lock(&pLoad.Mutex);
      // Every client signed in too: on a loaded machine one fast client can reach the
      // count alone, and a sign-in cut by the test's fault is not a registration's answer.
      if (pLoad.Acknowledged.size() >= pInCount && pLoad.SignedIn == pLoad.Expected)
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

quint16 FreePort() {
  // Port 0 lets the system pick. The probe closes on return, which releases the port for the
  // daemon.
  QTcpServer probe;
  EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
  return probe.serverPort();
}

// Checks one way only: each acknowledged request must be stored, but a stored row without an
// acknowledgement is accepted, because a daemon can store a registration and die before answering.
void ExpectWhole(IStorage &pStorage, const TLoad &pLoad) {
  auto &storage = pStorage;
  const data::TDataPacket rows = storage.Query(
      QStringLiteral("SELECT REQ_GENE, RMT_GENE, DOC_GENE, DIG_GENE, TXT_TRAN FROM ZS_GENE"), {});
  QHash<QString, int> stored;
  for (const auto &row : rows.Rows) {
    const QString request = row.at(0).toString();
    EXPECT_FALSE(stored.contains(request)) << "duplicada " << request.toStdString();
    stored.insert(request, row.at(1).toInt());
    // Recomputes the SHA-256 of the stored document and compares it with the stored digest, so a
    // truncated or mixed-up document shows. toHex gives lower-case digits, and the column must
    // hold the same form.
    EXPECT_EQ(
        QString::fromLatin1(
            QCryptographicHash::hash(row.at(2).toByteArray(), QCryptographicHash::Sha256).toHex()),
        row.at(3).toString());
    EXPECT_FALSE(row.at(4).toString().isEmpty());
  }
  // A request missing from the table reads as generation 0 and so differs from the acknowledged
  // number.
  for (auto it = pLoad.Acknowledged.cbegin(); it != pLoad.Acknowledged.cend(); ++it)
    EXPECT_EQ(stored.value(it.key()), it.value()) << "perdida " << it.key().toStdString();
}

void DaemonFixture::SetUpTestSuite() {
  // A directory that already exists means the certificates were attempted before; they are not
  // made twice.
  if (g_certDir != nullptr)
    return;
  if (!QFileInfo(DaemonProgram()).isExecutable()) {
    g_skip = QStringLiteral("zplexar-server no está construido en " ZPLEXAR_BINARY_DIR "/bin");
    return;
  }
  if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty()) {
    g_skip = QStringLiteral("falta openssl para hacer los certificados de prueba");
    return;
  }
  g_certDir = new QTemporaryDir();
  QFile ext(g_certDir->filePath(QStringLiteral("ext.cnf")));
  ext.open(QIODevice::WriteOnly);
  // Clients connect by IP address, so the certificate has to carry that address as a subject
  // alternative name; the common name localhost would not match it.
  ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n");
  ext.close();
  // With -nodes the keys are written without a passphrase, so neither openssl nor the daemon stops
  // to ask for one.
  const QStringList key = {QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                           QStringLiteral("-nodes")};
  // The order matters: the CA key and certificate and the server's request must exist before the
  // signing step reads them. The chain stops at the first command that fails.
  const bool made =
      Openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + key +
              QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"),
                          QStringLiteral("-out"), QStringLiteral("ca.pem"), QStringLiteral("-days"),
                          QStringLiteral("2"), QStringLiteral("-subj"),
                          QStringLiteral("/CN=ZPlexar prueba CA")}) &&
      Openssl(QStringList{QStringLiteral("req")} + key +
              QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"),
                          QStringLiteral("-out"), QStringLiteral("server.csr"),
                          QStringLiteral("-subj"), QStringLiteral("/CN=localhost")}) &&
      Openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
               QStringLiteral("server.csr"), QStringLiteral("-CA"), QStringLiteral("ca.pem"),
               QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
               QStringLiteral("-CAcreateserial"), QStringLiteral("-out"),
               QStringLiteral("server.pem"), QStringLiteral("-days"), QStringLiteral("2"),
               QStringLiteral("-extfile"), QStringLiteral("ext.cnf")}) &&
      // A second authority that did not issue the daemon's certificate.
      Openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + key +
              QStringList{QStringLiteral("-keyout"), QStringLiteral("other.key"),
                          QStringLiteral("-out"), QStringLiteral("other.pem"),
                          QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                          QStringLiteral("/CN=Otra CA")});
  if (!made)
    g_skip = QStringLiteral("openssl no pudo hacer los certificados de prueba");
}

void DaemonFixture::TearDownTestSuite() {
  delete g_certDir;
  g_certDir = nullptr;
  g_skip.clear();
}

QString DaemonFixture::CertDir() {
  return g_certDir != nullptr ? g_certDir->path() : QString();
}

QString DaemonFixture::CaFile() {
  return CertDir() + QStringLiteral("/ca.pem");
}

// A skip returns before the base fixture is set up, and the test body does not run. TearDown still
// does, which is why it checks m_daemon for null.
void DaemonFixture::SetUp() {
  if (!g_skip.isEmpty())
    GTEST_SKIP() << g_skip.toStdString();
  ServerFixture::SetUp();
}

// Covers tests that end, or fail an assertion, with the daemon still running, so no process
// outlives its test.
void DaemonFixture::TearDown() {
  if (m_daemon && m_daemon->state() != QProcess::NotRunning)
    KillDaemon();
}

void DaemonFixture::StartDaemon(bool pBoTls, const QStringList &pSettings, quint16 pPort) {
  const QString ini = m_dir.filePath(QStringLiteral("server.ini"));
  QFile file(ini);
  // Truncated because a restart within the same test writes its settings to the same file.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  // Port 0 makes the system choose a free one; the real number is then read from the log.
  file.write(QStringLiteral("listen=127.0.0.1:%1\n").arg(pPort).toUtf8());
  file.write((m_dbSetting.isEmpty() ? QStringLiteral("db=%1\n").arg(DbFile())
                                    : m_dbSetting + QLatin1Char('\n'))
                 .toUtf8());
  if (pBoTls)
    file.write(QStringLiteral("cert=%1/server.pem\nkey=%1/server.key\n").arg(CertDir()).toUtf8());
  for (const QString &line : pSettings)
    file.write((line + QLatin1Char('\n')).toUtf8());
  file.close();
  m_daemon = std::make_unique<QProcess>();
  // A file, not a pipe: a pipe nobody drains would stall the daemon's log.
  m_logFile = m_dir.filePath(QStringLiteral("server-%1.log").arg(++m_starts));
  m_daemon->setStandardOutputFile(QProcess::nullDevice());
  m_daemon->setStandardErrorFile(m_logFile);
  m_daemon->start(DaemonProgram(), {QStringLiteral("--config"), ini});
  ASSERT_TRUE(m_daemon->waitForStarted(10000));
  static const QRegularExpression listening(QStringLiteral("escuchando en 127\\.0\\.0\\.1:(\\d+)"));
  const QDeadlineTimer deadline(20000);
  while (!deadline.hasExpired()) {
    QFile log(m_logFile);
    // The whole file is read again on each pass, so a line caught half written is matched complete
    // on a later one.
    const QString text =
        log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    const QRegularExpressionMatch match = listening.match(text);
    if (match.hasMatch()) {
      m_port = static_cast<quint16>(match.captured(1).toInt());
      return;
    }
    // A daemon that has already exited will not announce anything, so the wait ends early and the
    // failure shows its log.
    if (m_daemon->state() == QProcess::NotRunning)
      break;
    // Serves as the pause between reads and also lets QProcess notice an exit, since no event loop
    // runs here.
    m_daemon->waitForFinished(50);
  }
  FAIL() << "zplexar-server no arrancó: " << DaemonLog().toStdString();
}

// Joins the logs of all starts in this test, oldest first. After a restart, WaitForLog can thus be
// satisfied by text from the earlier run.
QString DaemonFixture::DaemonLog() {
  QString log;
  for (int i = 1; i <= m_starts; ++i) {
    QFile file(m_dir.filePath(QStringLiteral("server-%1.log").arg(i)));
    if (file.open(QIODevice::ReadOnly))
      log += QString::fromUtf8(file.readAll());
  }
  return log;
}

bool DaemonFixture::WaitForLog(const QString &pStText) {
  const QDeadlineTimer deadline(10000);
  while (!DaemonLog().contains(pStText)) {
    if (deadline.hasExpired())
      return false;
    QThread::msleep(20);
  }
  return true;
}

int DaemonFixture::StopDaemon() {
  ::kill(static_cast<pid_t>(m_daemon->processId()), SIGTERM);
  EXPECT_TRUE(m_daemon->waitForFinished(60000));
  const QString log = DaemonLog();
  // An exit code means something only after a normal exit; death by a signal, including an
  // unhandled SIGTERM, is reported as -1.
  const int status = m_daemon->exitStatus() == QProcess::NormalExit ? m_daemon->exitCode() : -1;
  // What the daemon said on its way out is what explains a stop that was not clean.
  if (status != 0)
    ADD_FAILURE() << "zplexar-server terminó con " << status << ":\n"
                  << log.right(4000).toStdString();
  return status;
}

void DaemonFixture::KillDaemon() {
  m_daemon->kill();
  // Waits for the process to be gone, so a restart can take over its port and database.
  m_daemon->waitForFinished(10000);
  DaemonLog();
}

// Starts from default options, not from the environment, so a test's result does not depend on the
// caller's settings.
TRemoteOptions DaemonFixture::Tls() const {
  TRemoteOptions options;
  options.CaFile = CaFile();
  return options;
}

std::unique_ptr<TRemoteSession> DaemonFixture::RemoteAna() {
  auto session = TRemoteSession::Open(TRemoteAddress{QStringLiteral("127.0.0.1"), m_port}, Tls(),
                                      QStringLiteral("ana"), m_password);
  session->SetCompany(1);
  return session;
}

} // namespace zplexar::server::test
