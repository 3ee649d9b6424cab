// The real zplexar-server on the fixture's database: started per test on a
// free loopback port, with TLS from a CA and a certificate the suite makes with
// openssl for this run (never stored). Tests skip, saying why, when the daemon
// was not built or openssl is missing.
#pragma once

#include "ServerFixture.h"

#include "server/RemoteSession.h"

#include <QHash>
#include <QMutex>
#include <QProcess>
#include <QStringList>

#include <atomic>

namespace zplexar::server::test {

QByteArray Document(int pInIndex);
QVariantList Registration(const QByteArray &pDoc, const QString &pStRequest);

struct TRegistered {
  int Code = -1;
  int Generation = 0;
  QString Message;
};

/// Calls AddGenerationLogToDatabase with the fixture's template 201.
TRegistered Register(IAppServerSession &pSession, const QByteArray &pDoc,
                     const QString &pStRequest);

/// Clients registering until the daemon goes away; what each got acknowledged.
struct TLoad {
  QMutex Mutex;
  QHash<QString, int> Acknowledged; // request id -> generation
  QStringList Unanswered;           // request ids whose call failed
  QStringList Errors;
  int Expected = 0; // clients started
  int SignedIn = 0; // clients whose session is open
};

/// pInClients threads, each signed in as ANA on its own TLS connection, each
/// registering pInEach documents with request ids "<prefix>C<client>-<i>".
void Clients(TLoad &pLoad, quint16 pPort, const QString &pStPassword, int pInClients, int pInEach,
             const QString &pStPrefix = {});

/// Every acknowledged generation is in the database, whole, once.
void ExpectWhole(IStorage &pStorage, const TLoad &pLoad);

/// Waits until pLoad has pInCount acknowledged registrations and every client
/// started has signed in, at most pInMs.
void WaitForAcknowledged(TLoad &pLoad, int pInCount, int pInMs);

/// A loopback port nobody listens on now, for a daemon that must come back on the same one.
quint16 FreePort();

class DaemonFixture : public ServerFixture {
protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  /// Starts the daemon (TLS unless pBoTls is false) with extra settings lines
  /// for its INI file; fails the test when it does not announce its port.
  void StartDaemon(bool pBoTls = true, const QStringList &pSettings = {}, quint16 pPort = 0);
  /// Sends SIGTERM and waits for the exit; its status.
  int StopDaemon();
  /// kill -9.
  void KillDaemon();
  /// What the daemon wrote to its log so far.
  QString DaemonLog();
  /// Waits (a few seconds at most) until the log holds pStText.
  bool WaitForLog(const QString &pStText);

  QString Alias() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }
  TRemoteOptions Tls() const;
  std::unique_ptr<TRemoteSession> RemoteAna();

public:
  static QString CaFile();
  static QString CertDir();

protected:
  QString m_dbSetting; ///< the settings line naming the database; empty: db=DbFile()
  std::unique_ptr<QProcess> m_daemon;
  quint16 m_port = 0;
  QString m_logFile;
  int m_starts = 0;
};

} // namespace zplexar::server::test
