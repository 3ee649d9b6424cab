/*
 * Tests the remote side of the server, from address parsing and equal answers with the embedded
 * session to limits, certificates and survival of a stop or kill under load. Most cases start a
 * real daemon through the fixture, talk to it over a remote session and compare messages word for
 * word. Two helpers recur: one turns an exception into its text, the other speaks raw frames
 * without the client library. The load cases run clients on a second thread, end the daemon in the
 * middle, join the clients and only then compare their records with the database.
 */
#include "DaemonFixture.h"

#include "platform/rtl/Exception.h"
#include "server/Protocol.h"

#include <QCborArray>
#include <QCborMap>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMutex>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QThread>
#include <QUuid>

#include <atomic>
#include <cstdio>
#include <thread>

namespace zplexar::server::test {
namespace {

using data::TFieldType;
using data::TParams;
using rtl::EDatabaseError;
using DaemonTest = DaemonFixture;

// Lets a test compare refusals as plain strings. A call that does not throw gives "(sin error)",
// which matches no real message; exceptions outside rtl::Exception pass through and fail the test.
QString Message(const std::function<void()> &pCall) {
  try {
    pCall();
  } catch (const rtl::Exception &e) {
    return e.Message();
  }
  return QStringLiteral("(sin error)");
}

TEST(RemoteAliasTest, NamesADaemonOrAFile) {
  const struct {
    const char *Alias;
    const char *Host; // nullptr: not a daemon's address
    // The accepted forms allow a scheme, surrounding blanks, a trailing slash and a bracketed IPv6
    // host, which comes back without its brackets. A port is required and must lie in 1 to 65535,
    // so 0 and 70000 are rejected, and the colon of a Windows drive does not make a path an
    // address.
    int Port;
  } cases[] = {
      {"127.0.0.1:7415", "127.0.0.1", 7415},
      {"zplexar://servidor.empresa.local:9000", "servidor.empresa.local", 9000},
      {"zplexar://[::1]:7415/", "::1", 7415},
      {" localhost:1 ", "localhost", 1},
      {"/var/lib/zplexar/demo.db", nullptr, 0},
      {"demo.db", nullptr, 0},
      {"c:\\Zelmar\\demo.db", nullptr, 0},
      {"servidor:0", nullptr, 0},
      {"servidor:70000", nullptr, 0},
      {"zplexar://servidor", nullptr, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Alias);
    const auto address = ParseRemoteAlias(QString::fromUtf8(c.Alias));
    // Fatal on a mismatch, because the lines below dereference the optional.
    ASSERT_EQ(address.has_value(), c.Host != nullptr);
    if (c.Host != nullptr) {
      EXPECT_EQ(address->Host, QString::fromUtf8(c.Host));
      EXPECT_EQ(address->Port, c.Port);
    }
  }
}

TEST_F(DaemonTest, EmbeddedAndDaemonAnswerTheSame) {
  StartDaemon();
  auto embedded = SignInAna();
  auto remote = RemoteAna();
  EXPECT_EQ(remote->UserCode(), embedded->UserCode());
  EXPECT_EQ(remote->UserAudit(), embedded->UserAudit());
  EXPECT_EQ(remote->Companies(), embedded->Companies());

  TParams tree;
  tree.Add(QStringLiteral("PSM_COD_EMPR"), TFieldType::ftSmallint, 1);
  const QString employees = QStringLiteral(
      "SELECT COD_EMPL, NOM_EMPL, SAL_BASI, FEC_INGR FROM BI_EMPLE ORDER BY COD_EMPL");
  // One named provider with a parameter and one free SQL text, so both kinds of fetch cross the
  // wire.
  for (const auto &[provider, text, params] :
       {std::tuple{QStringLiteral("DtsPGnAplad"), QString(), tree},
        std::tuple{QStringLiteral("SQL"), employees, TParams()}}) {
    SCOPED_TRACE(provider.toStdString());
    const data::TDataPacket a = embedded->Fetch(provider, text, params);
    const data::TDataPacket b = remote->Fetch(provider, text, params);
    // Must hold before the loop, which indexes both lists by the size of the first.
    ASSERT_EQ(a.FieldDefs.size(), b.FieldDefs.size());
    for (size_t i = 0; i < a.FieldDefs.size(); ++i) {
      EXPECT_EQ(a.FieldDefs[i].Name, b.FieldDefs[i].Name);
      EXPECT_EQ(a.FieldDefs[i].DataType, b.FieldDefs[i].DataType);
      EXPECT_EQ(a.FieldDefs[i].Size, b.FieldDefs[i].Size);
    }
    // Two empty results would compare equal and prove nothing.
    ASSERT_FALSE(a.Rows.empty());
    EXPECT_EQ(a.Rows, b.Rows);
  }
  // Refusals and remote methods carry the same messages and results.
  for (const QString &refused :
       {QStringLiteral("DELETE FROM BI_EMPLE"), QStringLiteral("SELECT * FROM ZS_USUA")})
    EXPECT_EQ(Message([&] { remote->Fetch(QStringLiteral("SQL"), refused, {}); }),
              Message([&] { embedded->Fetch(QStringLiteral("SQL"), refused, {}); }));
  // One list per call: CallMethod can write results into its arguments, and a shared list would
  // hand the second session what the first left behind.
  QVariantList amountA{1500000.5};
  QVariantList amountB{1500000.5};
  EXPECT_EQ(remote->CallMethod(QStringLiteral("GenerarMontoEscrito"), amountB),
            embedded->CallMethod(QStringLiteral("GenerarMontoEscrito"), amountA));
  EXPECT_EQ(Message([&] {
              QVariantList none;
              remote->CallMethod(QStringLiteral("NoExiste"), none);
            }),
            QStringLiteral("Método remoto desconocido: NoExiste"));
  EXPECT_EQ(Message([&] { remote->SetCompany(2); }),
            QStringLiteral("El usuario ANA no tiene acceso a la empresa 2"));
}

TEST_F(DaemonTest, ConnectTakesTheDaemonFromTheSameSettings) {
  StartDaemon();
  // Connect is given no certificate options, so the CA has to come from the environment. It is
  // removed right after the call so that later tests do not inherit it.
  qputenv("ZPLEXAR_SERVER_CA", CaFile().toLocal8Bit());
  auto session =
      Connect(QStringLiteral("embedded"), QStringLiteral("zplexar://127.0.0.1:%1").arg(m_port),
              QString(), QStringLiteral("ANA"), m_password);
  qunsetenv("ZPLEXAR_SERVER_CA");
  // The address decides: although "embedded" was asked for, an alias naming a daemon must give a
  // remote session.
  ASSERT_NE(dynamic_cast<TRemoteSession *>(session.get()), nullptr);
  session->SetCompany(1);
  EXPECT_EQ(session->Company(), 1);
  EXPECT_EQ(Message([&] {
              // The reverse case: asking for a daemon with a file path is an error and does not
              // fall back to opening the file.
              Connect(QStringLiteral("zplexar"), DbFile(), QString(), QStringLiteral("ANA"),
                      m_password);
            }),
            QStringLiteral("La dirección del servidor no es válida: %1 (se espera "
                           "servidor:puerto)")
                .arg(DbFile()));
}

TEST_F(DaemonTest, RegistrationIsStoredAndLoggedWithoutSecrets) {
  StartDaemon();
  auto remote = RemoteAna();
  const TRegistered r = Register(*remote, Document(1), QStringLiteral("REQ-1"));
  ASSERT_EQ(r.Code, 0) << r.Message.toStdString();
  EXPECT_EQ(Count(QStringLiteral("ZS_GENE")), 1);
  EXPECT_EQ(Message([&] {
              Register(*remote, QByteArray(), QString());
              // Register hands a refusal back in Message instead of throwing it, so the text is
              // thrown here for the helper to catch.
              throw EDatabaseError(Register(*remote, QByteArray(), QString()).Message);
            }),
            QStringLiteral("El documento generado está vacío"));
  remote.reset();
  EXPECT_EQ(Message([&] {
              TRemoteSession::Open({QStringLiteral("127.0.0.1"), m_port}, Tls(),
                                   QStringLiteral("ANA"), QStringLiteral("mala"));
            }),
            QStringLiteral("Usuario o contraseña incorrectos"));
  // Stopped before the log is read, so that everything the daemon writes up to its exit is
  // included.
  EXPECT_EQ(StopDaemon(), 0);
  const QString log = DaemonLog();
  EXPECT_TRUE(log.contains(QStringLiteral("ingresó ANA"))) << log.toStdString();
  EXPECT_TRUE(
      log.contains(QStringLiteral("generación %1 registrada en la empresa 1").arg(r.Generation)))
      << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("ingreso rechazado de ANA"))) << log.toStdString();
  // Both the accepted password and the rejected one must be absent, since a failed sign-in is
  // logged too.
  EXPECT_FALSE(log.contains(m_password));
  EXPECT_FALSE(log.contains(QStringLiteral("mala")));
}

// A raw connection: the greeting, then the daemon's answer to one request.
struct TRaw {
  QTcpSocket Socket;
  protocol::TFrameDecoder Decoder;
  // Asks the decoder before the socket: two frames can arrive in one read, and the second must
  // come out of the next call without waiting for more bytes. After ten seconds without a full
  // frame the map is empty.
  QCborMap Read() {
    QCborMap message;
    const QDeadlineTimer deadline(10000);
    while (!Decoder.Next(message) && !deadline.hasExpired()) {
      Socket.waitForReadyRead(100);
      Decoder.Append(Socket.readAll());
    }
    return message;
  }
  // The socket learns of the peer's close only while it is being waited on, as no event loop runs;
  // checking the state alone would not see it change.
  bool Closed(int pInMs) {
    const QDeadlineTimer deadline(pInMs);
    while (Socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired())
      Socket.waitForReadyRead(50);
    return Socket.state() != QAbstractSocket::ConnectedState;
  }
};

TEST_F(DaemonTest, GreetsWithItsVersionAndWantsASignInFirst) {
  // TLS is off because TRaw writes frames straight to a plain TCP socket.
  StartDaemon(false);
  TRaw raw;
  raw.Socket.connectToHost(QStringLiteral("127.0.0.1"), m_port);
  ASSERT_TRUE(raw.Socket.waitForConnected(5000));
  const QCborMap greeting = raw.Read();
  EXPECT_EQ(greeting.value(QStringLiteral("zplexar")).toInteger(), protocol::kVersion);
  // A well-formed request, so the only reason to refuse it is the missing sign-in.
  raw.Socket.write(protocol::EncodeFrame(
      QCborMap{{QStringLiteral("op"), QStringLiteral("fetch")},
               {QStringLiteral("provider"), QStringLiteral("SQL")},
               {QStringLiteral("text"), QStringLiteral("SELECT * FROM BI_EMPLE")}}));
  const QCborMap reply = raw.Read();
  EXPECT_FALSE(reply.value(QStringLiteral("ok")).toBool());
  // An empty map from a timeout would also read as not ok; the exact text proves that the daemon
  // answered.
  EXPECT_EQ(reply.value(QStringLiteral("error")).toString(),
            QStringLiteral("Debe iniciar sesión antes de cualquier otra llamada"));
  EXPECT_TRUE(raw.Closed(5000));
}

TEST_F(DaemonTest, OversizedFrameAndSilentPeerEndTheConnection) {
  StartDaemon(true,
              {QStringLiteral("max_frame_bytes=2048"), QStringLiteral("idle_timeout_ms=300")});
  auto remote = RemoteAna();
  // The text is 4009 characters long, 4000 of filler and 9 around them, well above the 2048-byte
  // limit, while the sign-in before it still fits.
  const QString huge = QStringLiteral("SELECT '%1'").arg(QString(4000, QLatin1Char('x')));
  EXPECT_EQ(
      Message([&] { remote->Fetch(QStringLiteral("SQL"), huge, {}); }),
      QStringLiteral("El mensaje de %1 bytes supera el límite de 2048 bytes")
          .arg(protocol::EncodeFrame(QCborMap{{QStringLiteral("op"), QStringLiteral("fetch")},
                                              {QStringLiteral("provider"), QStringLiteral("SQL")},
                                              {QStringLiteral("text"), huge},
                                              {QStringLiteral("params"), QCborArray()}})
                   .size() -
               4));
  // A silent peer: greeted, then dropped after the idle time.
  QSslSocket silent;
  // This socket bypasses TRemoteSession, so it needs the suite's CA itself or the handshake would
  // fail before the idle time is tested.
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setCaCertificates(QSslCertificate::fromPath(CaFile()));
  silent.setSslConfiguration(tls);
  silent.connectToHostEncrypted(QStringLiteral("127.0.0.1"), m_port);
  ASSERT_TRUE(silent.waitForEncrypted(5000));
  const QDeadlineTimer deadline(10000);
  // The limit is 300 ms; ten seconds leaves room for a slow machine. Waiting for data keeps the
  // socket processing the close.
  while (silent.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired())
    silent.waitForReadyRead(50);
  EXPECT_NE(silent.state(), QAbstractSocket::ConnectedState);
  // A closed socket alone does not say why; the log line ties it to the idle timeout.
  EXPECT_TRUE(WaitForLog(QStringLiteral("sin actividad"))) << DaemonLog().toStdString();
}

TEST_F(DaemonTest, SessionsBeyondTheLimitAreRefused) {
  StartDaemon(true, {QStringLiteral("max_sessions=1")});
  auto first = RemoteAna();
  EXPECT_EQ(Message([&] { RemoteAna(); }),
            QStringLiteral("El servidor ya atiende el máximo de 1 sesiones"));
  first.reset();
  // The slot is free again once the first connection has ended.
  const QDeadlineTimer deadline(10000);
  QString last;
  while (!deadline.hasExpired()) {
    // The daemon learns of the first client's departure in its own time, so refusals are expected
    // for a while. A session that does open is destroyed at once, as the lambda drops it.
    last = Message([&] { RemoteAna(); });
    if (last == QStringLiteral("(sin error)"))
      break;
    QThread::msleep(20);
  }
  EXPECT_EQ(last, QStringLiteral("(sin error)"));
}

TEST_F(DaemonTest, ServerCertificateIsCheckedAgainstTheCaSetting) {
  StartDaemon();
  TRemoteOptions other;
  other.CaFile = CertDir() + QStringLiteral("/other.pem");
  const TRemoteAddress address{QStringLiteral("127.0.0.1"), m_port};
  // Only the beginning is compared, because what follows the colon is the detail of the
  // certificate error.
  EXPECT_TRUE(
      Message([&] { TRemoteSession::Open(address, other, QStringLiteral("ANA"), m_password); })
          .startsWith(QStringLiteral("El certificado del servidor 127.0.0.1:%1 no es válido: ")
                          .arg(m_port)));
  TRemoteOptions none;
  none.ConnectTimeoutMs = 500;
  EXPECT_TRUE(Message([&] {
                TRemoteSession::Open(address, none, QStringLiteral("ANA"), m_password);
              }).contains(QStringLiteral("ZPLEXAR_SERVER_CA")));
  // A non-local host without a CA must be refused with this exact message, not with a connection
  // timeout.
  EXPECT_EQ(Message([&] {
              TRemoteSession::Open({QStringLiteral("192.0.2.1"), 7415}, none, QStringLiteral("ANA"),
                                   m_password);
            }),
            QStringLiteral("Sin certificado de la autoridad (ZPLEXAR_SERVER_CA) solo se puede "
                           "conectar a una dirección local"));
}

TEST_F(DaemonTest, RetryAfterADroppedConnectionReturnsTheStoredGeneration) {
  StartDaemon();
  auto remote = RemoteAna();
  const TRegistered first = Register(*remote, Document(1), QStringLiteral("REQ-A"));
  ASSERT_EQ(first.Code, 0) << first.Message.toStdString();
  remote->DropConnection();
  // Uses the session whose connection was just dropped, so the call depends on it reconnecting and
  // signing in again. The same request id must bring back the first generation, not a second row.
  const TRegistered again = Register(*remote, Document(1), QStringLiteral("REQ-A"));
  EXPECT_EQ(again.Code, 0);
  EXPECT_EQ(again.Generation, first.Generation);
  EXPECT_EQ(Count(QStringLiteral("ZS_GENE")), 1);
  // The new connection's session has the same current generation.
  remote->DropConnection();
  // The same three-slot layout as a registration; the generation is again the first item of the
  // middle list.
  QVariantList prepare{QVariantList{QString(), QString(), 0}, QVariantList(), QString()};
  EXPECT_EQ(remote->CallMethod(QStringLiteral("PrepareDataObject"), prepare).toInt(), 0)
      << prepare.value(2).toString().toStdString();
  EXPECT_EQ(prepare.value(1).toList().value(0).toInt(), first.Generation);
}

TEST_F(DaemonTest, ManyClientsOverTlsLoseAndDuplicateNothing) {
  // Leaves room above the default 32 clients. A load setting with more than 64 would run into
  // refused sessions.
  StartDaemon(true, {QStringLiteral("max_sessions=64")});
  // ZPLEXAR_TEST_LOAD="clients,each" changes the load (figures for the notes).
  const QStringList load_setting =
      qEnvironmentVariable("ZPLEXAR_TEST_LOAD", QStringLiteral("32,100")).split(QLatin1Char(','));
  const int clients = load_setting.value(0).toInt();
  const int each = load_setting.value(1).toInt();
  // A missing or unreadable number becomes 0, and a load of nothing would otherwise pass every
  // check below.
  ASSERT_GT(clients * each, 0);
  TLoad load;
  QElapsedTimer timer;
  timer.start();
  Clients(load, m_port, m_password, clients, each);
  std::printf("%d clientes x %d registros por TLS: %lld ms\n", clients, each,
              static_cast<long long>(timer.elapsed()));
  EXPECT_TRUE(load.Errors.isEmpty())
      << load.Errors.size() << " " << load.Errors.value(0).toStdString() << " | "
      << load.Errors.value(load.Errors.size() - 1).toStdString();
  EXPECT_EQ(load.Acknowledged.size(), clients * each);
  // Together with the acknowledged count this rules out extra rows: with the default load both
  // must be 3200.
  EXPECT_EQ(Count(QStringLiteral("ZS_GENE")), clients * each);
  if (qEnvironmentVariableIsSet("ZPLEXAR_TEST_DEBUG"))
    std::fputs(DaemonLog().toUtf8().constData(), stdout);
  ExpectWhole(*Inspect(), load);
}

TEST_F(DaemonTest, SigtermFinishesCallsInProgressAndLosesNoAcknowledgedRegistration) {
  StartDaemon();
  TLoad load;
  // The count per client is far more than can finish before the stop, so the daemon is interrupted
  // while calls are running. Nothing between here and join may return early, since destroying a
  // joinable std::thread ends the whole test program.
  std::thread clients([&] { Clients(load, m_port, m_password, 8, 100000); });
  WaitForAcknowledged(load, 50, 20000);
  EXPECT_EQ(StopDaemon(), 0);
  clients.join();
  // Catches a wait that ran out of time. After the join no thread touches the load, so it is read
  // without the mutex.
  EXPECT_GE(load.Acknowledged.size(), 50);
  // A call that came after the stop was refused in words, or found the daemon gone.
  for (const QString &error : load.Errors)
    EXPECT_TRUE(error == QStringLiteral("El servidor se está deteniendo; vuelva a intentarlo") ||
                error.startsWith(QStringLiteral("Se perdió la conexión con el servidor")))
        << error.toStdString();
  ExpectWhole(*Inspect(), load);
  EXPECT_TRUE(DaemonLog().contains(QStringLiteral("detenido")));
}

TEST_F(DaemonTest, KilledDaemonThenRetryDoesNotRegisterTwice) {
  // Both starts use one fixed port, so the daemon comes back at the address its clients knew; port
  // 0 could give a different one.
  const quint16 port = FreePort();
  ASSERT_NE(port, 0);
  StartDaemon(true, {}, port);
  TLoad load;
  std::thread clients([&] { Clients(load, m_port, m_password, 8, 100000); });
  WaitForAcknowledged(load, 50, 20000);
  KillDaemon();
  clients.join();
  // Without an interrupted request the retry part below would have nothing to check.
  ASSERT_FALSE(load.Unanswered.isEmpty());
  for (const QString &error : load.Errors)
    EXPECT_TRUE(
        error.startsWith(QStringLiteral("Se perdió la conexión con el servidor 127.0.0.1:")))
        << error.toStdString();
  // Registrations stored just before the kill but never answered are allowed here; the retries
  // below account for them.
  ExpectWhole(*Inspect(), load);

  // After the restart each unanswered registration, retried, is stored once.
  StartDaemon(true, {}, port);
  auto remote = RemoteAna();
  for (const QString &request : load.Unanswered) {
    // Takes the client and the number back out of the id: "C3-17" gives 3 and 17, hence document
    // 300017, the bytes first sent. This relies on Clients having been called without a prefix.
    const int c = request.mid(1, request.indexOf(QLatin1Char('-')) - 1).toInt();
    const int i = request.mid(request.indexOf(QLatin1Char('-')) + 1).toInt();
    const TRegistered r = Register(*remote, Document(c * 100000 + i), request);
    ASSERT_EQ(r.Code, 0) << r.Message.toStdString();
    // Sent again on purpose: whether the first retry stored the row or found it, this one must
    // return the same generation.
    const TRegistered twice = Register(*remote, Document(c * 100000 + i), request);
    EXPECT_EQ(twice.Generation, r.Generation);
    load.Acknowledged.insert(request, r.Generation);
  }
  ExpectWhole(*Inspect(), load);
  // Equal totals mean that no row lies outside the acknowledged set, which ExpectWhole alone would
  // not notice.
  EXPECT_EQ(Count(QStringLiteral("ZS_GENE")), load.Acknowledged.size());
}

} // namespace
} // namespace zplexar::server::test
