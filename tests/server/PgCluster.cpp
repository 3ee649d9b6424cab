/*
 * Starts one PostgreSQL server per test program on first demand and hands out a new database per
 * call. Require runs Start once and remembers the outcome in a shared TState; CreateDatabase,
 * StopImmediately and StartAgain read the folder and port from it, so they need a Require that
 * returned empty. The server programs go through Run, which turns their exit into a bool. Once the
 * server is up, Stop is registered to run at program exit and removes the folder.
 */
#include "PgCluster.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <libpq-fe.h>

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

namespace zplexar::server::test {

namespace {

// What the static methods share. Skip is empty until a start fails and then holds the reason;
// Running is true from a successful start until Stop, even while StopImmediately has the server
// down.
struct TState {
  bool Tried = false;
  QString Skip;
  QString Bin;
  std::unique_ptr<QTemporaryDir> Dir;
  int Port = 0;
  int Databases = 0;
  bool Running = false;
};

TState &State() {
  static TState state;
  return state;
}

// Picks the folder of server programs: the environment variable as given, without a check, or else
// the highest installed version that has an executable initdb. Empty when there is none.
QString FindBin() {
  const QString forced = qEnvironmentVariable("ZPLEXAR_PG_BIN");
  if (!forced.isEmpty())
    return forced;
  QDir root(QStringLiteral("/usr/lib/postgresql"));
  QStringList versions = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
  // Compares as numbers, since by text 9 would come before 16. A name such as 9.6 isn't an
  // integer, converts to 0 and goes last.
  std::sort(versions.begin(), versions.end(),
            [](const QString &a, const QString &b) { return a.toInt() > b.toInt(); });
  for (const QString &version : versions)
    if (QFileInfo(root.filePath(version + QStringLiteral("/bin/initdb"))).isExecutable())
      return root.filePath(version + QStringLiteral("/bin"));
  return {};
}

// Runs a PostgreSQL program, as nobody when this process is root (the server refuses root).
bool Run(const QString &pStProgram, const QStringList &pArgs, QString *pOutput) {
  QProcess process;
  // Error output is merged in, so the text quoted in a skip reason includes what the program wrote
  // to stderr.
  process.setProcessChannelMode(QProcess::MergedChannels);
  const QString program = State().Bin + QLatin1Char('/') + pStProgram;
  if (::geteuid() == 0)
    process.start(
        QStringLiteral("runuser"),
        QStringList{QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--"), program} +
            pArgs);
  else
    process.start(program, pArgs);
  // False when the program didn't start or took longer than two minutes; both count as failure
  // below, like a crash or a nonzero exit code.
  const bool done = process.waitForFinished(120000);
  if (pOutput)
    *pOutput = QString::fromLocal8Bit(process.readAll());
  return done && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A host that begins with a slash makes libpq look for a Unix socket in that folder, and the port
// picks the socket file there. Callers append the database name.
QString Base() {
  return QStringLiteral("host=%1 port=%2 user=zplexar").arg(State().Dir->path()).arg(State().Port);
}

// pg_ctl receives this as one argument and splits it at spaces, so the folder's path must not
// contain any. StartAgain passes the same text, which keeps existing connection strings valid
// after a restart.
QString Options() {
  return QStringLiteral("-k %1 -c listen_addresses= -p %2 -c max_connections=300")
      .arg(State().Dir->path())
      .arg(State().Port);
}

} // namespace

QString PgCluster::Require() {
  TState &s = State();
  if (!s.Tried) {
    // Set before the attempt, so a failed start isn't repeated: later tests get the same reason at
    // once.
    s.Tried = true;
    Start();
  }
  // Where PostgreSQL must be (CI after scripts/setup), its absence fails instead of skipping.
  if (!s.Skip.isEmpty() && qEnvironmentVariableIsSet("ZPLEXAR_REQUIRE_POSTGRES"))
    ADD_FAILURE() << "PostgreSQL es obligatorio aquí (ZPLEXAR_REQUIRE_POSTGRES): "
                  << s.Skip.toStdString();
  return s.Skip;
}

// Each early return sets Skip and leaves Running false, so Stop is never registered for a server
// that didn't start.
void PgCluster::Start() {
  TState &s = State();
  s.Bin = FindBin();
  if (s.Bin.isEmpty()) {
    s.Skip =
        QStringLiteral("PostgreSQL no está instalado (falta initdb en /usr/lib/postgresql/*/bin; "
                       "scripts/setup instala el paquete postgresql)");
    return;
  }
  // The socket lives in this folder too, and a Unix socket path may be only about 100 bytes long,
  // so the folder sits directly under /tmp.
  s.Dir = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/zplexar-pg-XXXXXX"));
  // QTemporaryDir creates the folder for its owner alone. As root, Run switches to nobody, who
  // couldn't write there without this change of owner.
  if (::geteuid() == 0) {
    const passwd *nobody = ::getpwnam("nobody");
    if (nobody == nullptr || ::chown(QFile::encodeName(s.Dir->path()).constData(), nobody->pw_uid,
                                     nobody->pw_gid) != 0) {
      s.Skip = QStringLiteral("no se pudo preparar la carpeta del clúster para el usuario nobody");
      return;
    }
  }
  // From 20000 to 49999, as the upper bound is excluded. With no network listener the number
  // merely names the socket file.
  s.Port = 20000 + static_cast<int>(QRandomGenerator::global()->bounded(30000));
  QString output;
  const QString data = s.Dir->filePath(QStringLiteral("data"));
  if (!Run(QStringLiteral("initdb"),
           {QStringLiteral("-D"), data, QStringLiteral("-A"), QStringLiteral("trust"),
            QStringLiteral("-U"), QStringLiteral("zplexar"), QStringLiteral("-E"),
            QStringLiteral("UTF8"), QStringLiteral("--no-locale")},
           &output)) {
    s.Skip = QStringLiteral("initdb falló: %1").arg(output.right(400));
    return;
  }
  // Only a unix socket in the temporary folder: nothing listens on the network.
  if (!Run(QStringLiteral("pg_ctl"),
           {QStringLiteral("-D"), data, QStringLiteral("-l"),
            s.Dir->filePath(QStringLiteral("server.log")), QStringLiteral("-w"),
            QStringLiteral("-o"), Options(), QStringLiteral("start")},
           &output)) {
    s.Skip =
        QStringLiteral("el servidor PostgreSQL de prueba no arrancó: %1").arg(output.right(400));
    return;
  }
  s.Running = true;
  // Registered after State() built its static object, so at exit Stop runs before that object is
  // destroyed and still finds the folder.
  std::atexit(&PgCluster::Stop);
}

QString PgCluster::CreateDatabase() {
  TState &s = State();
  // The process id and a counter make the name, for example zt_4321_1 and then zt_4321_2, so tests
  // in one program don't share data.
  const QString name = QStringLiteral("zt_%1_%2").arg(::getpid()).arg(++s.Databases);
  PGconn *conn = PQconnectdb((Base() + QStringLiteral(" dbname=postgres")).toUtf8().constData());
  PGresult *r = PQexec(conn, QStringLiteral("CREATE DATABASE %1").arg(name).toUtf8().constData());
  PQclear(r);
  PQfinish(conn);
  return Base() + QStringLiteral(" dbname=") + name;
}

// Immediate mode skips the final checkpoint, so the next start has to recover from the write-ahead
// log. Running stays true, which lets Stop shut down the restarted server at exit.
bool PgCluster::StopImmediately() {
  TState &s = State();
  return Run(QStringLiteral("pg_ctl"),
             {QStringLiteral("-D"), s.Dir->filePath(QStringLiteral("data")), QStringLiteral("-m"),
              QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop")},
             nullptr);
}

bool PgCluster::StartAgain() {
  TState &s = State();
  return Run(QStringLiteral("pg_ctl"),
             {QStringLiteral("-D"), s.Dir->filePath(QStringLiteral("data")), QStringLiteral("-l"),
              s.Dir->filePath(QStringLiteral("server.log")), QStringLiteral("-w"),
              QStringLiteral("-o"), Options(), QStringLiteral("start")},
             nullptr);
}

// Does nothing on a second call or without a started server. The folder is removed last, after -w
// has waited for the server to let go of its files.
void PgCluster::Stop() {
  TState &s = State();
  if (!s.Running)
    return;
  s.Running = false;
  Run(QStringLiteral("pg_ctl"),
      {QStringLiteral("-D"), s.Dir->filePath(QStringLiteral("data")), QStringLiteral("-m"),
       QStringLiteral("fast"), QStringLiteral("-w"), QStringLiteral("stop")},
      nullptr);
  s.Dir.reset();
}

} // namespace zplexar::server::test
