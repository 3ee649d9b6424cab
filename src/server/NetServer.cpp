#include "server/NetServer.h"

#include "platform/rtl/Exception.h"
#include "server/AppServerSession.h"

#include <QCborArray>
#include <QElapsedTimer>
#include <QFile>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QThread>

namespace zplexar::server {

using rtl::EDatabaseError;

namespace {

QCborMap Error(const QString &pStMessage) {
  return QCborMap{{QStringLiteral("ok"), false}, {QStringLiteral("error"), pStMessage}};
}

QCborMap Ok() {
  return QCborMap{{QStringLiteral("ok"), true}};
}

// A handshake or a write gets at least ten seconds, however short the idle time-out.
int HandshakeMs(const TNetServerOptions &pOptions) {
  return qBound(10000, pOptions.IdleTimeoutMs, 30000);
}

QByteArray ReadAll(const QString &pStFile) {
  QFile file(pStFile);
  if (!file.open(QIODevice::ReadOnly))
    return {};
  return file.readAll();
}

} // namespace

/// One connection, served on its own thread from the TLS handshake to the end.
class TSessionThread final : public QThread {
public:
  TSessionThread(TNetServer *pServer, qintptr pSocketDescriptor, int pInId)
      : m_server(pServer), m_descriptor(pSocketDescriptor), m_id(pInId) {}

protected:
  void run() override;

private:
  bool Send(const QCborMap &pMessage);
  QCborMap Handle(const QCborMap &pRequest, bool &pBoClose);
  QCborMap SignIn(const QCborMap &pRequest);
  void LogRegistration(const QVariant &pVaResult, const QVariantList &pArgs);

  TNetServer *m_server; // Not owned.
  qintptr m_descriptor;
  int m_id;
  QSslSocket *m_socket = nullptr; // Not owned: lives on run()'s stack.
  QString m_peer;
  std::unique_ptr<TAppServerSession> m_session;
};

void TSessionThread::run() {
  QSslSocket socket;
  if (!socket.setSocketDescriptor(m_descriptor))
    return;
  m_socket = &socket;
  m_peer = QStringLiteral("%1:%2").arg(socket.peerAddress().toString()).arg(socket.peerPort());
  const TNetServerOptions &options = m_server->m_options;
  if (!m_server->m_key.isNull()) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    tls.setLocalCertificate(m_server->m_certificate);
    tls.setLocalCertificateChain(m_server->m_chain);
    tls.setPrivateKey(m_server->m_key);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone); // clients prove who they are by signing in
    socket.setSslConfiguration(tls);
    socket.startServerEncryption();
    if (!socket.waitForEncrypted(HandshakeMs(options))) {
      m_server->Log(QStringLiteral("conexión %1 desde %2 rechazada: %3")
                        .arg(m_id)
                        .arg(m_peer, socket.errorString()));
      return;
    }
  }
  if (m_server->ActiveSessions() > options.MaxSessions) {
    Send(Error(QStringLiteral("El servidor ya atiende el máximo de %1 sesiones")
                   .arg(options.MaxSessions)));
    m_server->Log(
        QStringLiteral("conexión %1 desde %2 rechazada: máximo de sesiones").arg(m_id).arg(m_peer));
    socket.disconnectFromHost();
    return;
  }
  Send(QCborMap{{QStringLiteral("zplexar"), protocol::kVersion},
                {QStringLiteral("maxframe"), options.MaxFrame}});

  protocol::TFrameDecoder decoder(options.MaxFrame);
  QElapsedTimer idle;
  idle.start();
  for (;;) {
    decoder.Append(socket.readAll());
    QCborMap request;
    bool whole = false;
    try {
      whole = decoder.Next(request);
    } catch (const rtl::Exception &e) {
      Send(Error(e.Message()));
      m_server->Log(
          QStringLiteral("sesión %1 desde %2 cerrada: %3").arg(m_id).arg(m_peer, e.Message()));
      break;
    }
    if (!whole) {
      if (socket.state() != QAbstractSocket::ConnectedState || m_server->m_stopping)
        break;
      if (idle.elapsed() > options.IdleTimeoutMs) {
        m_server->Log(
            QStringLiteral("sesión %1 desde %2 cerrada: sin actividad").arg(m_id).arg(m_peer));
        break;
      }
      if (socket.bytesAvailable() == 0)
        socket.waitForReadyRead(200);
      continue;
    }
    idle.restart();
    if (m_server->m_stopping) {
      Send(Error(QStringLiteral("El servidor se está deteniendo; vuelva a intentarlo")));
      break;
    }
    bool close = false;
    const QCborMap reply = Handle(request, close);
    if (!Send(reply) || close)
      break;
  }
  m_session.reset();
  if (socket.state() == QAbstractSocket::ConnectedState) {
    socket.disconnectFromHost();
    if (socket.state() != QAbstractSocket::UnconnectedState)
      socket.waitForDisconnected(1000);
  }
  m_socket = nullptr;
}

bool TSessionThread::Send(const QCborMap &pMessage) {
  m_socket->write(protocol::EncodeFrame(pMessage));
  while (m_socket->bytesToWrite() > 0)
    if (!m_socket->waitForBytesWritten(HandshakeMs(m_server->m_options)))
      return false;
  return true;
}

QCborMap TSessionThread::SignIn(const QCborMap &pRequest) {
  const QString user = pRequest.value(QStringLiteral("user")).toString();
  try {
    m_session = TAppServerSession::SignIn(m_server->m_options.OpenStorage(), user,
                                          pRequest.value(QStringLiteral("password")).toString());
  } catch (const rtl::Exception &e) {
    m_server->Log(QStringLiteral("sesión %1 desde %2: ingreso rechazado de %3: %4")
                      .arg(m_id)
                      .arg(m_peer, user.trimmed().toUpper().left(32), e.Message()));
    throw;
  }
  m_server->Log(QStringLiteral("sesión %1 desde %2: ingresó %3")
                    .arg(m_id)
                    .arg(m_peer, m_session->UserCode()));
  QCborMap reply = Ok();
  reply.insert(QStringLiteral("user"), m_session->UserCode());
  reply.insert(QStringLiteral("audit"), m_session->UserAudit());
  return reply;
}

QCborMap TSessionThread::Handle(const QCborMap &pRequest, bool &pBoClose) {
  const QString op = pRequest.value(QStringLiteral("op")).toString();
  try {
    if (!m_session) {
      if (op != QLatin1String("signin")) {
        pBoClose = true;
        return Error(QStringLiteral("Debe iniciar sesión antes de cualquier otra llamada"));
      }
      pBoClose = true; // a refused sign-in ends the connection
      QCborMap reply = SignIn(pRequest);
      pBoClose = false;
      return reply;
    }
    QCborMap reply = Ok();
    if (op == QLatin1String("signin")) {
      pBoClose = true;
      return Error(QStringLiteral("La conexión ya tiene una sesión iniciada"));
    }
    if (op == QLatin1String("companies")) {
      QCborArray companies;
      for (const auto &company : m_session->Companies())
        companies.append(QCborArray{company.first, company.second});
      reply.insert(QStringLiteral("result"), companies);
    } else if (op == QLatin1String("setcompany")) {
      m_session->SetCompany(
          static_cast<int>(pRequest.value(QStringLiteral("company")).toInteger()));
    } else if (op == QLatin1String("fetch")) {
      reply.insert(QStringLiteral("result"),
                   protocol::PacketToCbor(m_session->Fetch(
                       pRequest.value(QStringLiteral("provider")).toString(),
                       pRequest.value(QStringLiteral("text")).toString(),
                       protocol::ParamsFromCbor(pRequest.value(QStringLiteral("params"))))));
    } else if (op == QLatin1String("apply")) {
      reply.insert(
          QStringLiteral("result"),
          protocol::ApplyResultToCbor(m_session->ApplyUpdates(
              pRequest.value(QStringLiteral("provider")).toString(),
              protocol::DeltaFromCbor(pRequest.value(QStringLiteral("delta"))),
              static_cast<int>(pRequest.value(QStringLiteral("maxerrors")).toInteger(-1)))));
    } else if (op == QLatin1String("call")) {
      const QString method = pRequest.value(QStringLiteral("method")).toString();
      QVariantList args = protocol::FromCbor(pRequest.value(QStringLiteral("args"))).toList();
      const QVariant result = m_session->CallMethod(method, args);
      if (method == QLatin1String("AddGenerationLogToDatabase"))
        LogRegistration(result, args);
      reply.insert(QStringLiteral("result"), protocol::ToCbor(result));
      reply.insert(QStringLiteral("args"), protocol::ToCbor(args));
    } else {
      return Error(QStringLiteral("Operación desconocida: %1").arg(op.left(64)));
    }
    return reply;
  } catch (const rtl::Exception &e) {
    return Error(e.Message());
  }
}

void TSessionThread::LogRegistration(const QVariant &pVaResult, const QVariantList &pArgs) {
  const int code = pVaResult.toInt();
  if (code != 0) {
    m_server->Log(QStringLiteral("sesión %1 (%2): registro rechazado, código %3")
                      .arg(m_id)
                      .arg(m_session->UserCode())
                      .arg(code));
    return;
  }
  const QVariantList output = pArgs.value(1).toList();
  m_server->Log(QStringLiteral("sesión %1 (%2): generación %3 registrada en la empresa %4, %5")
                    .arg(m_id)
                    .arg(m_session->UserCode())
                    .arg(output.value(0).toInt())
                    .arg(m_session->Company())
                    .arg(output.value(1).toString()));
}

TNetServer::TNetServer(TNetServerOptions pOptions, QObject *pParent)
    : QTcpServer(pParent), m_options(std::move(pOptions)) {
  Q_ASSERT_X(m_options.OpenStorage, "TNetServer", "no storage");
}

TNetServer::~TNetServer() {
  Stop();
}

void TNetServer::Log(const QString &pStLine) const {
  if (m_options.Log)
    m_options.Log(pStLine);
}

void TNetServer::Start() {
  if (!m_options.CertFile.isEmpty() || !m_options.KeyFile.isEmpty()) {
    m_chain = QSslCertificate::fromData(ReadAll(m_options.CertFile), QSsl::Pem);
    if (m_chain.isEmpty() || m_chain.front().isNull())
      throw EDatabaseError(
          QStringLiteral("No se pudo leer el certificado %1").arg(m_options.CertFile));
    m_certificate = m_chain.front();
    m_key = QSslKey(ReadAll(m_options.KeyFile), QSsl::Rsa, QSsl::Pem);
    if (m_key.isNull())
      m_key = QSslKey(ReadAll(m_options.KeyFile), QSsl::Ec, QSsl::Pem);
    if (m_key.isNull())
      throw EDatabaseError(
          QStringLiteral("No se pudo leer la clave privada %1").arg(m_options.KeyFile));
  } else if (!m_options.Address.isLoopback()) {
    // Passwords and documents never cross a real network in clear.
    throw EDatabaseError(
        QStringLiteral("Sin certificado solo se atiende en una dirección local (%1)")
            .arg(m_options.Address.toString()));
  }
  if (!listen(m_options.Address, m_options.Port))
    throw EDatabaseError(QStringLiteral("No se pudo escuchar en %1:%2: %3")
                             .arg(m_options.Address.toString())
                             .arg(m_options.Port)
                             .arg(errorString()));
}

int TNetServer::ActiveSessions() {
  QMutexLocker lock(&m_mutex);
  int active = 0;
  for (TSessionThread *thread : m_threads)
    if (!thread->isFinished())
      ++active;
  return active;
}

void TNetServer::incomingConnection(qintptr pSocketDescriptor) {
  if (m_stopping) {
    QTcpSocket refused;
    refused.setSocketDescriptor(pSocketDescriptor);
    refused.abort();
    return;
  }
  auto *thread = new TSessionThread(this, pSocketDescriptor, m_nextSession++);
  {
    QMutexLocker lock(&m_mutex);
    m_threads.append(thread);
  }
  connect(thread, &QThread::finished, this, [this, thread] {
    QMutexLocker lock(&m_mutex);
    if (m_threads.removeOne(thread))
      thread->deleteLater();
  });
  thread->start();
}

void TNetServer::Stop() {
  m_stopping = true;
  close();
  QList<TSessionThread *> threads;
  {
    QMutexLocker lock(&m_mutex);
    threads.swap(m_threads);
  }
  for (TSessionThread *thread : threads) {
    thread->wait();
    delete thread;
  }
}

} // namespace zplexar::server
