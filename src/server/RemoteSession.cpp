/*
 * Turns each remote call into one request frame, sends it over a blocking socket and decodes the
 * single answer. Open dials and signs in; later calls go through Request, which notices a dead
 * connection, dials again, restores the company and the last registration, and only then sends. A
 * lost connection travels as ETransport, which Request answers with a second attempt or turns into
 * a plain EDatabaseError; a refusal by the server passes straight to the caller. TState holds the
 * one connection without any lock, so calls on a session must not overlap.
 */
#include "server/RemoteSession.h"

#include "platform/rtl/Exception.h"
#include "server/Protocol.h"

#include <QCborArray>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslSocket>

namespace zplexar::server {

using rtl::EDatabaseError;

namespace {

// The connection failed under a call: the call may or may not have run.
class ETransport final : public EDatabaseError {
public:
  using EDatabaseError::EDatabaseError;
};

// An unset, non-numeric, zero or negative setting gives the default, so a time-out taken from the
// environment is at least 1 ms.
int EnvInt(const char *pName, int pInDefault) {
  bool ok = false;
  const int value = qEnvironmentVariableIntValue(pName, &ok);
  return ok && value > 0 ? value : pInDefault;
}

bool IsLoopbackHost(const QString &pStHost) {
  if (pStHost.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
    return true;
  const QHostAddress address(pStHost);
  return !address.isNull() && address.isLoopback();
}

// Calls that may reach the server twice without a second effect.
bool SafeToRepeat(const QString &pStMethod, const QVariantList &pArgs) {
  if (pStMethod == QLatin1String("BuscarFechaServidor") ||
      pStMethod == QLatin1String("GenerarMontoEscrito") ||
      pStMethod == QLatin1String("RevisarSentencia") ||
      pStMethod == QLatin1String("BuscarGeneracionLote") ||
      pStMethod == QLatin1String("PrepareDataObject")) // stored per generation, replaced
    return true;
  // A registration may be repeated only when element 6 of the list in its first argument, the
  // request id, is not blank. A missing list or a shorter one yields an empty string and so false.
  if (pStMethod == QLatin1String("AddGenerationLogToDatabase"))
    return !pArgs.value(0).toList().value(6).toString().trimmed().isEmpty();
  // The wrapper is as repeatable as the method it names, judged on the inner arguments. A wrapper
  // naming itself is excluded, so the recursion goes one level deep at most.
  if (pStMethod == QLatin1String("ExecRemoteFunction") &&
      pArgs.value(0).toString() != QLatin1String("ExecRemoteFunction"))
    return SafeToRepeat(pArgs.value(0).toString(), pArgs.value(1).toList());
  return false;
}

} // namespace

std::optional<TRemoteAddress> ParseRemoteAlias(const QString &pStAlias) {
  // A colon is accepted in the host only inside brackets, so "::1:5000" does not match but
  // "[::1]:5000" does. A path with a backslash or an inner slash does not match either.
  static const QRegularExpression pattern(QStringLiteral(
      R"(^(?:zplexar://)?(\[[0-9A-Fa-f:.]+\]|[A-Za-z0-9][A-Za-z0-9.\-]*):(\d{1,5})/?$)"));
  const QRegularExpressionMatch match = pattern.match(pStAlias.trimmed());
  if (!match.hasMatch())
    return std::nullopt;
  // Five digits can still exceed a port number: 70000 matches the pattern and is rejected here, as
  // is 0, before the cast to 16 bits could wrap it.
  const int port = match.captured(2).toInt();
  if (port < 1 || port > 65535)
    return std::nullopt;
  QString host = match.captured(1);
  // The brackets only separate the address from the port; "[::1]" has 5 characters, so mid(1, 3)
  // leaves "::1", the form QHostAddress and the socket take.
  if (host.startsWith(QLatin1Char('[')))
    host = host.mid(1, host.size() - 2);
  return TRemoteAddress{host, static_cast<quint16>(port)};
}

TRemoteOptions TRemoteOptions::FromEnvironment() {
  TRemoteOptions options;
  options.CaFile = qEnvironmentVariable("ZPLEXAR_SERVER_CA");
  options.ConnectTimeoutMs = EnvInt("ZPLEXAR_SERVER_CONNECT_TIMEOUT_MS", options.ConnectTimeoutMs);
  options.ReplyTimeoutMs = EnvInt("ZPLEXAR_SERVER_TIMEOUT_MS", options.ReplyTimeoutMs);
  return options;
}

// Everything needed to rebuild the connection outlives it here. A null Socket means there is no
// connection, and the next Request dials; Socket and Decoder are created and dropped together so
// that half a frame from an old connection is never joined to bytes of a new one.
struct TRemoteSession::TState {
  TRemoteAddress Address;
  TRemoteOptions Options;
  QString SignInUser;
  QString Password; // kept for reconnecting; never written anywhere
  std::unique_ptr<QSslSocket> Socket;
  std::unique_ptr<protocol::TFrameDecoder> Decoder;
  // The last registration with a request id: replayed after a reconnection so
  // that the new session's current generation is the same as the old one's.
  QVariantList LastRegistration;

  QString Name() const { return QStringLiteral("%1:%2").arg(Address.Host).arg(Address.Port); }

  // Closes at once, discarding unsent bytes, and may be called when nothing is open. The address,
  // credentials and last registration stay for the next Dial.
  void Drop() {
    if (Socket)
      Socket->abort();
    Socket.reset();
    Decoder.reset();
  }

  [[noreturn]] void Lost(const QString &pStReason) {
    Drop();
    throw ETransport(pStReason);
  }

  // write only queues the bytes, so the loop waits until the socket has handed them all over. The
  // wait is kept to at least 1 ms because the remaining time reaches 0 once the deadline passes.
  void Write(const QCborMap &pMessage) {
    Socket->write(protocol::EncodeFrame(pMessage));
    const QDeadlineTimer deadline(Options.ReplyTimeoutMs);
    while (Socket->bytesToWrite() > 0)
      if (!Socket->waitForBytesWritten(static_cast<int>(qMax<qint64>(1, deadline.remainingTime()))))
        Lost(Socket->errorString());
  }

  QCborMap Read(int pInTimeoutMs) {
    const QDeadlineTimer deadline(pInTimeoutMs);
    QCborMap message;
    for (;;) {
      // Received bytes are decoded before the state and the deadline are looked at, so a last
      // frame sent just before the daemon closed, such as a refused sign-in, is still delivered.
      Decoder->Append(Socket->readAll());
      if (Decoder->Next(message))
        return message;
      if (Socket->state() != QAbstractSocket::ConnectedState)
        Lost(QStringLiteral("el servidor cerró la conexión"));
      if (deadline.hasExpired())
        Lost(QStringLiteral("el servidor no respondió a tiempo"));
      // A false result alone is not a failure. A plain time-out leaves the socket connected and is
      // reported by the deadline check on the next turn; a closed socket with bytes left goes
      // round again to decode them.
      if (!Socket->waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime()))) &&
          Socket->state() != QAbstractSocket::ConnectedState && Socket->bytesAvailable() == 0)
        Lost(Socket->error() == QAbstractSocket::RemoteHostClosedError
                 ? QStringLiteral("el servidor cerró la conexión")
                 : Socket->errorString());
    }
  }

  /// One request and its answer on the open connection; an answer with an
  /// error becomes EDatabaseError with the server's message.
  QCborMap Exchange(const QCborMap &pRequest) {
    // Write and Read each start their own deadline of ReplyTimeoutMs, so with the default 120000
    // one call can take about 240 seconds.
    Write(pRequest);
    const QCborMap reply = Read(Options.ReplyTimeoutMs);
    // A reply without "ok" counts as a refusal. The exception is deliberately not ETransport: the
    // connection still works, so Request neither drops it nor repeats the call.
    if (!reply.value(QStringLiteral("ok")).toBool())
      throw EDatabaseError(reply.value(QStringLiteral("error")).toString());
    return reply;
  }

  /// Dials, checks the certificate and the greeting, signs in; the answer of
  /// the sign-in. Throws ETransport when the daemon cannot be reached.
  QCborMap Dial() {
    Drop();
    Socket = std::make_unique<QSslSocket>();
    Decoder = std::make_unique<protocol::TFrameDecoder>(protocol::kDefaultMaxFrame);
    if (!Options.CaFile.isEmpty()) {
      const QList<QSslCertificate> authorities = QSslCertificate::fromPath(Options.CaFile);
      if (authorities.isEmpty())
        throw EDatabaseError(QStringLiteral("No se pudo leer el certificado de la autoridad %1")
                                 .arg(Options.CaFile));
      QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
      tls.setProtocol(QSsl::TlsV1_2OrLater);
      // Replaces the default authorities instead of adding to them, so only certificates that
      // chain to CaFile are accepted.
      tls.setCaCertificates(authorities);
      tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
      Socket->setSslConfiguration(tls);
      Socket->connectToHostEncrypted(Address.Host, Address.Port);
      if (!Socket->waitForEncrypted(Options.ConnectTimeoutMs)) {
        // Both values are copied before Drop destroys the socket that holds them.
        const QList<QSslError> errors = Socket->sslHandshakeErrors();
        const QString reason = Socket->errorString();
        Drop();
        // A certificate problem is not an ETransport, so Request does not dial again for it; other
        // handshake failures are and may be retried.
        if (!errors.isEmpty())
          throw EDatabaseError(QStringLiteral("El certificado del servidor %1 no es válido: %2")
                                   .arg(Name(), errors.front().errorString()));
        throw ETransport(
            QStringLiteral("No se pudo conectar con el servidor %1: %2").arg(Name(), reason));
      }
    } else {
      // Checked before connecting, because the sign-in that follows would carry the password in
      // clear.
      if (!IsLoopbackHost(Address.Host))
        throw EDatabaseError(QStringLiteral("Sin certificado de la autoridad (ZPLEXAR_SERVER_CA) "
                                            "solo se puede conectar a una dirección local"));
      Socket->connectToHost(Address.Host, Address.Port);
      if (!Socket->waitForConnected(Options.ConnectTimeoutMs)) {
        const QString reason = Socket->errorString();
        Drop();
        throw ETransport(
            QStringLiteral("No se pudo conectar con el servidor %1: %2").arg(Name(), reason));
      }
    }
    QCborMap greeting;
    try {
      greeting = Read(Options.ConnectTimeoutMs);
    } catch (const ETransport &e) {
      // A daemon with TLS waits for a handshake that a client without a CA never starts.
      throw ETransport(QStringLiteral("No se pudo conectar con el servidor %1: %2%3")
                           .arg(Name(), e.Message(),
                                Options.CaFile.isEmpty()
                                    ? QStringLiteral(" (si el servidor usa TLS, indique su "
                                                     "autoridad en ZPLEXAR_SERVER_CA)")
                                    : QString()));
    }
    // A greeting has no "ok" key; a first frame that has one is an answer, and its error text is
    // passed on.
    if (!greeting.value(QStringLiteral("ok")).isUndefined())
      throw EDatabaseError(greeting.value(QStringLiteral("error")).toString());
    // A missing or non-integer version becomes -1, which can never equal kVersion, so it is
    // refused like a wrong one.
    const qint64 version = greeting.value(QStringLiteral("zplexar")).toInteger(-1);
    if (version != protocol::kVersion) {
      Drop();
      throw EDatabaseError(
          QStringLiteral("El servidor %1 usa la versión %2 del protocolo; esta estación usa la %3")
              .arg(Name())
              .arg(version)
              .arg(protocol::kVersion));
    }
    QCborMap request{{QStringLiteral("op"), QStringLiteral("signin")},
                     {QStringLiteral("user"), SignInUser},
                     {QStringLiteral("password"), Password}};
    try {
      return Exchange(request);
    } catch (const ETransport &) {
      // ETransport derives from EDatabaseError, so its handler must come first; Lost has already
      // dropped the connection.
      throw;
    } catch (const EDatabaseError &) {
      Drop(); // the daemon ends a connection whose sign-in it refused
      throw;
    }
  }
};

// Only stores the values; no connection exists until Open calls Dial.
TRemoteSession::TRemoteSession(TRemoteAddress pAddress, TRemoteOptions pOptions, QString pStUser,
                               QString pStPassword)
    : m_state(std::make_unique<TState>()) {
  m_state->Address = std::move(pAddress);
  m_state->Options = std::move(pOptions);
  m_state->SignInUser = std::move(pStUser);
  m_state->Password = std::move(pStPassword);
}

// Defined here because the header only declares TState, and destroying m_state needs the complete
// type.
TRemoteSession::~TRemoteSession() {
  m_state->Drop();
}

std::unique_ptr<TRemoteSession> TRemoteSession::Open(const TRemoteAddress &pAddress,
                                                     const TRemoteOptions &pOptions,
                                                     const QString &pStUser,
                                                     const QString &pStPassword) {
  std::unique_ptr<TRemoteSession> session(
      new TRemoteSession(pAddress, pOptions, pStUser, pStPassword));
  // A first dial is not retried: its exception leaves Open and destroys the session. The user and
  // audit flag are taken from this answer only; later reconnections ignore theirs.
  const QCborMap reply = session->m_state->Dial();
  session->m_user = reply.value(QStringLiteral("user")).toString();
  session->m_audit = reply.value(QStringLiteral("audit")).toBool();
  return session;
}

void TRemoteSession::DropConnection() {
  m_state->Drop();
}

namespace {

// One call on the session's connection, reconnecting first when it is known to
// be gone, and once more after a failure under a call that may run twice.
QCborMap Request(TRemoteSession::TState &pState, const QCborMap &pRequest, bool pBoRepeatable,
                 int pInCompany) {
  // Makes at most two attempts, the second only for a repeatable call.
  for (int attempt = 0;; ++attempt) {
    try {
      // Nothing of this request has been sent yet, so reconnecting here is harmless even for a
      // call that must not run twice.
      if (pState.Socket) {
        // A connection the daemon closed while this one was idle is noticed here.
        pState.Socket->waitForReadyRead(0);
        if (pState.Socket->state() != QAbstractSocket::ConnectedState)
          pState.Drop();
      }
      // The new server session knows nothing of the old one, so its state is rebuilt before the
      // request runs. Company 0 means none was chosen and is not sent.
      if (!pState.Socket) {
        pState.Dial();
        if (pInCompany != 0)
          pState.Exchange(QCborMap{{QStringLiteral("op"), QStringLiteral("setcompany")},
                                   {QStringLiteral("company"), pInCompany}});
        if (!pState.LastRegistration.isEmpty())
          pState.Exchange(
              QCborMap{{QStringLiteral("op"), QStringLiteral("call")},
                       {QStringLiteral("method"), QStringLiteral("AddGenerationLogToDatabase")},
                       {QStringLiteral("args"), protocol::ToCbor(pState.LastRegistration)}});
      }
      return pState.Exchange(pRequest);
    } catch (const ETransport &e) {
      pState.Drop();
      // A failure while dialling or restoring is treated like one under the request itself, so a
      // call that is not repeatable ends here even if it was never sent.
      if (!pBoRepeatable || attempt > 0)
        throw EDatabaseError(QStringLiteral("Se perdió la conexión con el servidor %1: %2")
                                 .arg(pState.Name(), e.Message()));
    }
  }
}

} // namespace

QList<QPair<int, QString>> TRemoteSession::Companies() {
  const QCborMap reply = Request(
      *m_state, QCborMap{{QStringLiteral("op"), QStringLiteral("companies")}}, true, m_company);
  QList<QPair<int, QString>> companies;
  // A result that is not an array gives an empty list; a missing element reads as 0 or an empty
  // name.
  for (const QCborValue &item : reply.value(QStringLiteral("result")).toArray()) {
    const QCborArray company = item.toArray();
    companies.append({static_cast<int>(company.at(0).toInteger()), company.at(1).toString()});
  }
  return companies;
}

// Request gets the old company, so a change from 3 to 5 over a lost connection sends 3 again and
// then 5. m_company changes only after the server accepts, so a refusal leaves the old value.
void TRemoteSession::SetCompany(int pInCompany) {
  Request(*m_state,
          QCborMap{{QStringLiteral("op"), QStringLiteral("setcompany")},
                   {QStringLiteral("company"), pInCompany}},
          true, m_company);
  m_company = pInCompany;
}

data::TDataPacket TRemoteSession::Fetch(const QString &pStProvider, const QString &pStCommandText,
                                        const data::TParams &pParams) {
  const QCborMap reply =
      Request(*m_state,
              QCborMap{{QStringLiteral("op"), QStringLiteral("fetch")},
                       {QStringLiteral("provider"), pStProvider},
                       {QStringLiteral("text"), pStCommandText},
                       {QStringLiteral("params"), protocol::ParamsToCbor(pParams)}},
              true, m_company);
  return protocol::PacketFromCbor(reply.value(QStringLiteral("result")));
}

// Sent as not repeatable: when the answer is lost the changes may already be stored, and a second
// copy could apply them twice.
TApplyResult TRemoteSession::ApplyUpdates(const QString &pStProvider,
                                          const std::vector<TDeltaRow> &pDelta, int pInMaxErrors) {
  const QCborMap reply = Request(*m_state,
                                 QCborMap{{QStringLiteral("op"), QStringLiteral("apply")},
                                          {QStringLiteral("provider"), pStProvider},
                                          {QStringLiteral("delta"), protocol::DeltaToCbor(pDelta)},
                                          {QStringLiteral("maxerrors"), pInMaxErrors}},
                                 false, m_company);
  return protocol::ApplyResultFromCbor(reply.value(QStringLiteral("result")));
}

QVariant TRemoteSession::CallMethod(const QString &pStMethod, QVariantList &pArgs) {
  const QCborMap reply = Request(*m_state,
                                 QCborMap{{QStringLiteral("op"), QStringLiteral("call")},
                                          {QStringLiteral("method"), pStMethod},
                                          {QStringLiteral("args"), protocol::ToCbor(pArgs)}},
                                 SafeToRepeat(pStMethod, pArgs), m_company);
  // The arguments are replaced by those the server returns, which carries output parameters back;
  // if the call throws, the caller's list is untouched.
  pArgs = protocol::FromCbor(reply.value(QStringLiteral("args"))).toList();
  const QVariant result = protocol::FromCbor(reply.value(QStringLiteral("result")));
  // Remembers only a registration that returned 0 and has a request id, since Request will send it
  // again after a reconnection. Just the first argument is kept, with the other two empty, and a
  // later registration replaces it.
  if (pStMethod == QLatin1String("AddGenerationLogToDatabase") && result.toInt() == 0 &&
      SafeToRepeat(pStMethod, pArgs))
    m_state->LastRegistration = QVariantList{pArgs.value(0), QVariantList{}, QString()};
  return result;
}

} // namespace zplexar::server
