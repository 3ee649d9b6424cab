/*
 * Turns the command line and an optional INI file into one set of checked settings, then runs the
 * network server on them until a signal arrives. Settings come in layers: built-in defaults, then
 * the INI file, then the command line, and a bad value throws before any socket or database is
 * opened. Storage reaches the server as a factory function, called once here as a trial before the
 * start. A stop travels from the signal handler through a socket pair to the event loop, which
 * stops the server and then leaves the loop. The pair must therefore exist before the handlers are
 * installed.
 */
#include "apps/zplexar-server/ServerMain.h"

#include "platform/rtl/Exception.h"
#include "server/NetServer.h"
#include "server/PgStorage.h"
#include "server/SqliteStorage.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QMutex>
#include <QSettings>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace zplexar::apps {

namespace {

const char *kUsage =
    "Uso: zplexar-server --listen DIRECCIÓN:PUERTO --db ARCHIVO [opciones]\n"
    "     zplexar server   (el mismo programa, desde zplexar)\n"
    "\n"
    "Atiende por red a las estaciones (zplexar-host, zplexar run) sobre una base de datos.\n"
    "\n"
    "  --listen DIR:PUERTO  dirección y puerto donde escuchar (127.0.0.1:7415 si falta;\n"
    "                       puerto 0: uno libre, anunciado en el registro)\n"
    "  --db ARCHIVO         base de datos SQLite (zplexar db init|seed --db ARCHIVO)\n"
    "  --pg CONEXIÓN        o base de datos PostgreSQL (cadena de conexión de libpq; la\n"
    "                       contraseña mejor en ~/.pgpass o PGPASSFILE)\n"
    "  --cert ARCHIVO       certificado PEM del servidor (TLS 1.2 o posterior)\n"
    "  --key ARCHIVO        su clave privada PEM\n"
    "  --config ARCHIVO     archivo de ajustes INI con las mismas claves (listen, db, pg,\n"
    "                       cert, key) y además max_frame_bytes, idle_timeout_ms,\n"
    "                       max_sessions; las opciones de la línea de órdenes mandan\n"
    "\n"
    "Sin certificado solo escucha en una dirección local. Cada sesión y cada registro\n"
    "dejan una línea en la salida de error. SIGTERM o SIGINT lo detienen: las llamadas\n"
    "en curso terminan y las nuevas se rechazan.\n";

// Log is also handed to the server as a callback, so a line and its flush are kept together
// whichever thread calls it.
QMutex g_logMutex;

// The time is taken under the lock, so lines are stamped in the order they are written. Both
// values go through one arg() call: a "%1" inside the message is printed as it stands and not
// replaced.
void Log(const QString &pStLine) {
  QMutexLocker lock(&g_logMutex);
  const QString line = QStringLiteral("%1 zplexar-server: %2\n")
                           .arg(QDateTime::currentDateTime().toString(Qt::ISODateWithMs), pStLine);
  std::fputs(line.toUtf8().constData(), stderr);
  std::fflush(stderr);
}

// The handler writes to end 1 and the event loop watches end 0. Both stay -1 until ServerMain
// makes the pair.
int g_signalPipe[2] = {-1, -1};

// Runs in signal context, where locks, allocation and Qt calls are not allowed; write() is. The
// result is dropped because nothing could be done about it here, and the reader acts on the
// arrival of the byte, not on its value.
void OnSignal(int pSignal) {
  const char byte = static_cast<char>(pSignal);
  [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
}

// The initial values are the lowest layer. Once ReadSettings returns, exactly one of Db and Pg is
// filled, and Cert and Key are both filled or both empty.
struct TServerSettings {
  QString Listen = QStringLiteral("127.0.0.1:7415");
  QString Db;
  QString Pg;
  QString Cert;
  QString Key;
  qint64 MaxFrame = server::protocol::kDefaultMaxFrame;
  int IdleTimeoutMs = 300000;
  int MaxSessions = 256;
};

[[noreturn]] void Bad(const QString &pStMessage) {
  throw rtl::EConvertError(pStMessage);
}

// Goes through text, so "12x", "0", "-5", an empty value and a number too large for 64 bits are
// all refused. An unquoted "1,000" in the INI file is read as a list, whose text is empty, and is
// refused too.
qint64 Positive(const QString &pStKey, const QVariant &pVaValue) {
  bool ok = false;
  const qint64 value = pVaValue.toString().trimmed().toLongLong(&ok);
  if (!ok || value <= 0)
    Bad(QStringLiteral("El ajuste %1 debe ser un número entero positivo: '%2'")
            .arg(pStKey, pVaValue.toString()));
  return value;
}

// The command line is gathered first but applied last, because --config may stand anywhere in it
// and its file must not override the other options. An option given twice keeps its last value.
TServerSettings ReadSettings(const QStringList &pArgs) {
  TServerSettings settings;
  QString config;
  QHash<QString, QString> given;
  for (int i = 0; i < pArgs.size(); ++i) {
    const QString &arg = pArgs.at(i);
    static const QStringList kValued = {QStringLiteral("--listen"), QStringLiteral("--db"),
                                        QStringLiteral("--pg"),     QStringLiteral("--cert"),
                                        QStringLiteral("--key"),    QStringLiteral("--config")};
    if (!kValued.contains(arg))
      Bad(QStringLiteral("Opción desconocida: %1").arg(arg));
    if (i + 1 >= pArgs.size())
      Bad(QStringLiteral("Falta el valor de la opción %1").arg(arg));
    // Without its "--" the option has the same name as its INI key. The next argument is taken as
    // the value whatever it looks like: "--db --pg" sets db to "--pg".
    given.insert(arg.mid(2), pArgs.at(++i));
  }
  config = given.take(QStringLiteral("config"));
  if (!config.isEmpty()) {
    // QSettings does not throw for a file it cannot read, it just holds no keys; without this
    // check a mistyped path would pass unnoticed and leave the defaults in force.
    if (!QFileInfo(config).isReadable())
      Bad(QStringLiteral("No se puede leer el archivo de ajustes %1").arg(config));
    QSettings file(config, QSettings::IniFormat);
    static const QStringList kKeys = {QStringLiteral("pg"),
                                      QStringLiteral("listen"),
                                      QStringLiteral("db"),
                                      QStringLiteral("cert"),
                                      QStringLiteral("key"),
                                      QStringLiteral("max_frame_bytes"),
                                      QStringLiteral("idle_timeout_ms"),
                                      QStringLiteral("max_sessions")};
    // A misspelt key stops the start instead of being ignored. Keys inside a section carry its
    // name, so "listen" under [net] arrives as "net/listen" and is refused; they belong at the top
    // or under [General].
    for (const QString &key : file.allKeys())
      if (!kKeys.contains(key))
        Bad(QStringLiteral("Ajuste desconocido en %1: %2").arg(config, key));
    settings.Listen = file.value(QStringLiteral("listen"), settings.Listen).toString();
    settings.Db = file.value(QStringLiteral("db")).toString();
    settings.Pg = file.value(QStringLiteral("pg")).toString();
    settings.Cert = file.value(QStringLiteral("cert")).toString();
    settings.Key = file.value(QStringLiteral("key")).toString();
    // The presence test keeps the default when the key is absent, while a key present with an
    // empty value still reaches Positive and is refused.
    if (file.contains(QStringLiteral("max_frame_bytes")))
      settings.MaxFrame = Positive(QStringLiteral("max_frame_bytes"),
                                   file.value(QStringLiteral("max_frame_bytes")));
    // Capped at one day before the narrowing to int: 90000000 becomes 86400000, and a value above
    // 2147483647 cannot wrap round.
    if (file.contains(QStringLiteral("idle_timeout_ms")))
      settings.IdleTimeoutMs =
          static_cast<int>(qMin<qint64>(Positive(QStringLiteral("idle_timeout_ms"),
                                                 file.value(QStringLiteral("idle_timeout_ms"))),
                                        86400000));
    if (file.contains(QStringLiteral("max_sessions")))
      settings.MaxSessions = static_cast<int>(qMin<qint64>(
          Positive(QStringLiteral("max_sessions"), file.value(QStringLiteral("max_sessions"))),
          100000));
  }
  // An option that was given wins even when empty. If the file sets db, --pg alone leaves both
  // filled and is refused below; adding --db with an empty value clears the file's choice.
  settings.Listen = given.value(QStringLiteral("listen"), settings.Listen);
  settings.Db = given.value(QStringLiteral("db"), settings.Db);
  settings.Pg = given.value(QStringLiteral("pg"), settings.Pg);
  settings.Cert = given.value(QStringLiteral("cert"), settings.Cert);
  settings.Key = given.value(QStringLiteral("key"), settings.Key);
  // Equal means both empty or both filled, and each of those is an error.
  if (settings.Db.isEmpty() == settings.Pg.isEmpty())
    Bad(QStringLiteral("Indique la base de datos: --db ARCHIVO o --pg CONEXIÓN (una de las dos)"));
  if (settings.Cert.isEmpty() != settings.Key.isEmpty())
    Bad(QStringLiteral("--cert y --key van juntas"));
  return settings;
}

// Splits at the last colon, so an IPv6 address keeps its own: "[::1]:7415" gives "::1" and 7415.
// An empty host, as in ":7415", is refused because the colon must not come first.
void ParseListen(const QString &pStListen, QHostAddress &pAddress, quint16 &pPort) {
  const int colon = pStListen.lastIndexOf(QLatin1Char(':'));
  bool ok = false;
  const int port = colon > 0 ? pStListen.mid(colon + 1).toInt(&ok) : -1;
  QString host = colon > 0 ? pStListen.left(colon) : QString();
  if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
    host = host.mid(1, host.size() - 2);
  if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
    pAddress = QHostAddress::LocalHost;
  else if (host == QLatin1String("*"))
    pAddress = QHostAddress::Any;
  else
    pAddress = QHostAddress(host);
  // Port 0 passes on purpose: the system then picks a free port.
  if (!ok || port < 0 || port > 65535 || pAddress.isNull())
    Bad(QStringLiteral("La dirección de escucha no es válida: '%1' (se espera DIRECCIÓN:PUERTO)")
            .arg(pStListen));
  pPort = static_cast<quint16>(port);
}

} // namespace

int ServerMain(int argc, char **argv, const QStringList &pArgs) {
  if (pArgs.contains(QStringLiteral("--help")) || pArgs.contains(QStringLiteral("-h"))) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  TServerSettings settings;
  server::TNetServerOptions options;
  // Bad settings end here with status 2 and the usage text; failures from here on give status 1.
  try {
    settings = ReadSettings(pArgs);
    ParseListen(settings.Listen, options.Address, options.Port);
  } catch (const rtl::Exception &e) {
    std::fprintf(stderr, "zplexar-server: %s\n%s", e.what(), kUsage);
    return 2;
  }
  QCoreApplication app(argc, argv);
  options.CertFile = settings.Cert;
  options.KeyFile = settings.Key;
  options.MaxFrame = settings.MaxFrame;
  options.IdleTimeoutMs = settings.IdleTimeoutMs;
  options.MaxSessions = settings.MaxSessions;
  options.Log = Log;
  const QString db = settings.Db;
  const QString pg = settings.Pg;
  // Captures copies of the two strings, so the factory does not depend on this function's
  // variables. Each call opens a storage of its own; ReadSettings has made sure that only one of
  // the two is named.
  options.OpenStorage = [db, pg]() -> std::unique_ptr<server::IStorage> {
    if (!pg.isEmpty())
      return server::PgStorage::Open(pg, server::PgStorage::OptionsFromEnvironment());
    return server::SqliteStorage::Open(db, server::SqliteStorage::OptionsFromEnvironment());
  };

  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0) {
    std::fputs("zplexar-server: no se pudo preparar la atención de señales\n", stderr);
    return 1;
  }
  server::TNetServer netServer(options);
  try {
    // Opening once migrates the database and reports a bad file before any client comes.
    options.OpenStorage();
    netServer.Start();
  } catch (const rtl::Exception &e) {
    Log(QStringLiteral("no se pudo iniciar: %1").arg(e.Message()));
    return 1;
  }
  // The lambda runs from the event loop, outside signal context, so it may log, take locks and
  // wait for the server.
  QSocketNotifier notifier(g_signalPipe[0], QSocketNotifier::Read);
  QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
    char byte = 0;
    [[maybe_unused]] const ssize_t got = ::read(g_signalPipe[0], &byte, 1);
    // Switched off first, so a second signal does not start another stop; its byte just stays
    // unread.
    notifier.setEnabled(false);
    Log(QStringLiteral("deteniendo: se terminan las llamadas en curso"));
    netServer.Stop();
    app.quit();
  });
  // Installed only once the server runs and the notifier watches the pair. A signal that comes
  // before app.exec() is not lost: its byte waits in the pair until the loop starts. SA_RESTART
  // lets interrupted system calls resume where the system supports it, instead of failing with
  // EINTR.
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  // Writing to a connection the other side has closed then fails with EPIPE instead of ending the
  // process.
  std::signal(SIGPIPE, SIG_IGN);

  // The port is asked of the server, since the configured one may be 0. For PostgreSQL only the
  // word is logged, because the connection string may hold a password.
  Log(QStringLiteral("escuchando en %1:%2 (%3), base de datos %4")
          .arg(options.Address.toString())
          .arg(netServer.Port())
          .arg(options.CertFile.isEmpty() ? QStringLiteral("sin TLS") : QStringLiteral("TLS"),
               pg.isEmpty() ? db : QStringLiteral("PostgreSQL")));
  const int status = app.exec();
  Log(QStringLiteral("detenido"));
  return status;
}

} // namespace zplexar::apps
