// Application server: the daemon's listener, one thread per connection.
//
// Each connection is one session: TLS first when a certificate is set, then
// the greeting, then a sign-in before anything else, then the calls of that
// session on a storage of its own (see Protocol.h). A peer silent for longer
// than the idle time-out, a frame over the limit or a malformed frame ends the
// connection. Stop() refuses new calls and waits for the calls in progress, so
// a registration is either answered after its commit or never started.
#pragma once

#include "server/Protocol.h"
#include "server/Storage.h"

#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTcpServer>

#include <atomic>
#include <functional>
#include <memory>

namespace zplexar::server {

class TSessionThread;

struct TNetServerOptions {
  QHostAddress Address = QHostAddress::LocalHost;
  quint16 Port = 0; ///< 0: any free port (see TNetServer::Port)
  QString CertFile; ///< PEM certificate (chain) of the daemon; empty: no TLS
  QString KeyFile;  ///< PEM private key of that certificate
  qint64 MaxFrame = protocol::kDefaultMaxFrame;
  int IdleTimeoutMs = 300000; ///< a peer silent for this long is dropped
  int MaxSessions = 256;      ///< connections beyond this are refused
  /// Opens the storage of one session; throws EDatabaseError when it cannot.
  std::function<std::unique_ptr<IStorage>()> OpenStorage;
  /// Receives one line per event (session, registration, refusal); never a secret.
  std::function<void(const QString &)> Log;
};

class TNetServer final : public QTcpServer {
  Q_OBJECT
public:
  explicit TNetServer(TNetServerOptions pOptions, QObject *pParent = nullptr);
  ~TNetServer() override;

  /// Loads the certificate and key and starts listening. Throws EDatabaseError
  /// "No se pudo leer el certificado <file>", "No se pudo leer la clave
  /// privada <file>", "Sin certificado solo se atiende en una dirección local
  /// (<address>)" and "No se pudo escuchar en <address>:<port>: <reason>".
  void Start();
  /// Stops listening, refuses further calls and waits until every call in
  /// progress is answered and every session has ended.
  void Stop();
  /// The port listened on (the one chosen when the options said 0).
  quint16 Port() const { return serverPort(); }
  /// Sessions whose connection is still open.
  int ActiveSessions();

protected:
  void incomingConnection(qintptr pSocketDescriptor) override;

private:
  friend class TSessionThread;
  void Log(const QString &pStLine) const;

  TNetServerOptions m_options;
  QSslCertificate m_certificate;
  QList<QSslCertificate> m_chain;
  QSslKey m_key;
  std::atomic<bool> m_stopping{false};
  std::atomic<int> m_nextSession{1};
  QMutex m_mutex;                    // guards m_threads
  QList<TSessionThread *> m_threads; // Owned: deleted when they finish or in Stop().
};

} // namespace zplexar::server
