// The server in-process and over loopback TLS: opening a provider of 10 000
// rows, and round trips of a one-row query. The network ones run a daemon
// listener in a thread of this program, on SQLite and, when ZPLEXAR_BENCH_PG
// holds a libpq connection string of an empty database, on PostgreSQL side by
// side (bench/server/run-with-postgres starts a throwaway cluster for that).
#include "server/AppServerSession.h"
#include "server/NetServer.h"
#include "server/PgStorage.h"
#include "server/RemoteSession.h"
#include "server/SqliteStorage.h"
#include "server/Users.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <benchmark/benchmark.h>

namespace {

using zplexar::data::TFieldType;
using zplexar::data::TParams;
using namespace zplexar::server;

// Measures what a query costs through a session, first inside the process and then through a TLS
// listener on the loopback address. One lazily built database of 10 000 employees serves the
// SQLite benchmarks, and its Fill method puts the same rows and user into PostgreSQL. TBenchDaemon
// makes its own certificates and runs the server on a separate thread. Sessions are opened before
// the timed loops, so the figures cover fetching alone, and comparing the in-process and network
// versions of a query shows the cost of the connection.
struct TBenchDb {
  QTemporaryDir Dir;
  QString Password = QUuid::createUuid().toString(QUuid::WithoutBraces);
  QString File() const { return Dir.filePath(QStringLiteral("bench.db")); }

  TBenchDb() {
    // The storage is a temporary that lasts until Fill returns, so no connection from here stays
    // open when the sessions start.
    TSqliteOptions options;
    options.Create = true;
    Fill(*SqliteStorage::Open(File(), options));
  }

  // Takes the storage interface, so that both engines get identical data and the same login
  // password. It inserts company 1, so it expects a database that does not have it yet.
  void Fill(IStorage &pStorage) {
    IStorage *storage = &pStorage;
    storage->Execute(
        QStringLiteral("INSERT INTO GN_EMPRE (COD_EMPR, NOM_EMPR) VALUES (1, 'BENCH')"), {});
    // One transaction for the 10 000 inserts; committing each by itself would make the setup far
    // slower.
    TTransaction transaction(*storage);
    // Codes run from 1 to 10 000. The benchmarks rely on this: they ask for employee 5000, cycle
    // through the codes and count 10 000 items per fetch.
    for (int i = 1; i <= 10000; ++i) {
      TParams p;
      p.Add(QStringLiteral("C"), TFieldType::ftFloat, static_cast<double>(i));
      p.Add(QStringLiteral("N"), TFieldType::ftString, QStringLiteral("NOMBRE %1").arg(i));
      p.Add(QStringLiteral("S"), TFieldType::ftFloat, 1000000.0 + i);
      storage->Execute(
          QStringLiteral("INSERT INTO BI_EMPLE (COD_EMPR, COD_EMPL, NOM_EMPL, APE_EMPL, "
                         "SAL_BASI, FEC_INGR, IND_ACTI) VALUES (1, :C, :N, 'APELLIDO', "
                         ":S, '2020-01-01', 'A')"),
          p);
    }
    transaction.Commit();
    SaveUser(*storage, QStringLiteral("BENCH"), QStringLiteral("Bench"), Password, false, {1},
             1000);
  }
};

// Built on first use, so a filter that selects nothing creates no database. Initialization of a
// local static is thread-safe, which matters because the daemon's opener also calls this.
TBenchDb &Db() {
  static TBenchDb db;
  return db;
}

// Opens a session with no network in between and selects company 1, to which the rows belong.
std::unique_ptr<IAppServerSession> Session() {
  auto session = Connect(QString(), Db().File(), QString(), QStringLiteral("BENCH"), Db().Password);
  session->SetCompany(1);
  return session;
}

void BM_OpenProvider10000Rows(benchmark::State &state) {
  // Opened outside the loop, so connecting and logging in are not timed.
  auto session = Session();
  TParams params;
  params.Add(QStringLiteral("PSM_COD_EMPR"), TFieldType::ftSmallint, 1);
  const QString sql =
      QStringLiteral("SELECT COD_EMPR, COD_EMPL, NOM_EMPL, APE_EMPL, SAL_BASI, FEC_INGR "
                     "FROM BI_EMPLE WHERE COD_EMPR = :PSM_COD_EMPR");
  for (auto _ : state) {
    const auto packet = session->Fetch(QStringLiteral("DtsPDQbe"), sql, params);
    benchmark::DoNotOptimize(packet.Rows.size());
  }
  // Gives a rate in rows: each fetch returns the 10 000 employees of company 1.
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_OpenProvider10000Rows)->Unit(benchmark::kMillisecond);

// Query and parameters stay the same, so a session that remembers its last result can answer
// without running the statement again. Compare with BM_OneRowRoundTripOtherRow.
void BM_OneRowRoundTrip(benchmark::State &state) {
  auto session = Session();
  TParams params;
  params.Add(QStringLiteral("PSM_COD_EMPR"), TFieldType::ftSmallint, 1);
  params.Add(QStringLiteral("E"), TFieldType::ftFloat, 5000.0);
  const QString sql = QStringLiteral(
      "SELECT NOM_EMPL FROM BI_EMPLE WHERE COD_EMPR = :PSM_COD_EMPR AND COD_EMPL = :E");
  for (auto _ : state) {
    const auto packet = session->Fetch(QStringLiteral("SQL"), sql, params);
    benchmark::DoNotOptimize(packet.Rows.size());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OneRowRoundTrip);

// The same round trip for another row each time: never answered from the last result, so the
// statement runs every time.
void BM_OneRowRoundTripOtherRow(benchmark::State &state) {
  auto session = Session();
  TParams params;
  params.Add(QStringLiteral("PSM_COD_EMPR"), TFieldType::ftSmallint, 1);
  params.Add(QStringLiteral("E"), TFieldType::ftFloat, 5000.0);
  const QString sql = QStringLiteral(
      "SELECT NOM_EMPL FROM BI_EMPLE WHERE COD_EMPR = :PSM_COD_EMPR AND COD_EMPL = :E");
  int k = 0;
  for (auto _ : state) {
    // params[1] is E, the second one added. k = 0 asks for code 1, k = 9999 for 10000, and k =
    // 10000 starts again at 1, so the row asked for exists each time.
    params[1].Value = 1.0 + k++ % 10000;
    const auto packet = session->Fetch(QStringLiteral("SQL"), sql, params);
    benchmark::DoNotOptimize(packet.Rows.size());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OneRowRoundTripOtherRow);

// A daemon listener on its own thread, TLS with a certificate made for the run.
class TBenchDaemon {
public:
  // Makes the certificates, then starts the thread and creates the server on it. When it returns,
  // either the port is known or Ok() is false.
  explicit TBenchDaemon(std::function<std::unique_ptr<IStorage>()> pOpen) {
    // Runs in the temporary directory, so the plain file names in the arguments land there. It
    // yields false if the program cannot start, takes over 60 seconds or exits with an error.
    const auto openssl = [&](const QStringList &pArgs) {
      QProcess process;
      process.setWorkingDirectory(m_dir.path());
      process.start(QStringLiteral("openssl"), pArgs);
      return process.waitForFinished(60000) && process.exitCode() == 0;
    };
    // Clients connect by IP address, and that address has to appear in the certificate as a
    // subject alternative name to match.
    QFile ext(m_dir.filePath(QStringLiteral("ext.cnf")));
    ext.open(QIODevice::WriteOnly);
    ext.write("subjectAltName=IP:127.0.0.1\n");
    ext.close();
    // Three steps, each needing the files of the one before: create the CA, create the server's
    // key and request, then sign the request with the CA. The && chain stops at the first failure.
    m_ok =
        openssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                 QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                 QStringLiteral("ca.key"), QStringLiteral("-out"), QStringLiteral("ca.pem"),
                 QStringLiteral("-subj"), QStringLiteral("/CN=Bench CA")}) &&
        openssl({QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                 QStringLiteral("-nodes"), QStringLiteral("-keyout"), QStringLiteral("s.key"),
                 QStringLiteral("-out"), QStringLiteral("s.csr"), QStringLiteral("-subj"),
                 QStringLiteral("/CN=127.0.0.1")}) &&
        openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                 QStringLiteral("s.csr"), QStringLiteral("-CA"), QStringLiteral("ca.pem"),
                 QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                 QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), QStringLiteral("s.pem"),
                 QStringLiteral("-extfile"), QStringLiteral("ext.cnf")});
    // The thread has not been started and m_port is still 0, so Ok() reports false and the
    // benchmarks skip themselves.
    if (!m_ok)
      return;
    TNetServerOptions options;
    options.CertFile = m_dir.filePath(QStringLiteral("s.pem"));
    options.KeyFile = m_dir.filePath(QStringLiteral("s.key"));
    options.OpenStorage = std::move(pOpen);
    m_thread.start();
    // An object moved to m_thread makes the call below run there. The server has to be created on
    // that thread, because Qt ties an object's events to the thread it was created in.
    auto *context = new QObject;
    context->moveToThread(&m_thread);
    // Blocks until the server has started, so m_port is set on return and the references captured
    // by the lambda stay valid. It needs the thread's event loop, hence start() before it.
    QMetaObject::invokeMethod(
        context,
        [&, options] {
          m_server = new TNetServer(options);
          m_server->Start();
          m_port = m_server->Port();
        },
        Qt::BlockingQueuedConnection);
    context->deleteLater();
  }
  // The server is deleted on its own thread while the event loop still runs; after quit() the
  // blocking call would have nobody to answer it. The wait() is needed because a QThread must not
  // be destroyed while running.
  ~TBenchDaemon() {
    if (m_server)
      QMetaObject::invokeMethod(
          m_server, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
  }
  bool Ok() const { return m_ok && m_port != 0; }
  // Call it only when Ok() is true. The client is given the CA made in the constructor, which no
  // system store knows.
  std::unique_ptr<IAppServerSession> Session(const QString &pStPassword) {
    TRemoteOptions options;
    options.CaFile = m_dir.filePath(QStringLiteral("ca.pem"));
    auto session = TRemoteSession::Open({QStringLiteral("127.0.0.1"), m_port}, options,
                                        QStringLiteral("BENCH"), pStPassword);
    session->SetCompany(1);
    return session;
  }

private:
  QTemporaryDir m_dir;
  QThread m_thread;
  TNetServer *m_server = nullptr; // Owned; lives on m_thread.
  quint16 m_port = 0;
  bool m_ok = false;
};

// The opener makes a new storage on the shared database file each time the server asks for one.
TBenchDaemon &SqliteDaemon() {
  static TBenchDaemon daemon([] { return SqliteStorage::Open(Db().File()); });
  return daemon;
}

// The PostgreSQL database of ZPLEXAR_BENCH_PG, filled once like the SQLite one.
TBenchDaemon *PgDaemon() {
  // The lambda runs once. Without the variable the result is a null pointer, and later calls
  // return that too.
  static std::unique_ptr<TBenchDaemon> daemon = [] {
    const QString conninfo = qEnvironmentVariable("ZPLEXAR_BENCH_PG");
    if (conninfo.isEmpty())
      return std::unique_ptr<TBenchDaemon>();
    auto storage = PgStorage::Open(conninfo);
    // Fills the database only when it holds no company.
    if (storage->Query(QStringLiteral("SELECT COUNT(*) FROM GN_EMPRE"), {})
            .Rows.front()
            .at(0)
            .toInt() == 0)
      Db().Fill(*storage);
    // conninfo is captured by value because the server calls the opener after this lambda has
    // returned.
    return std::make_unique<TBenchDaemon>([conninfo] { return PgStorage::Open(conninfo); });
  }();
  return daemon.get();
}

// 0 means SQLite and any other value PostgreSQL, matching the Arg(0) and Arg(1) of the TLS
// benchmarks. The result may be null for PostgreSQL.
TBenchDaemon *DaemonOf(int pInEngine) {
  return pInEngine == 0 ? &SqliteDaemon() : PgDaemon();
}

void BM_TlsOneRowRoundTrip(benchmark::State &state) {
  TBenchDaemon *daemon = DaemonOf(static_cast<int>(state.range(0)));
  if (daemon == nullptr || !daemon->Ok()) {
    // Marks the run as skipped and returns before the loop, so the remaining benchmarks still run.
    state.SkipWithError(daemon == nullptr ? "sin ZPLEXAR_BENCH_PG" : "sin servidor TLS");
    return;
  }
  // Both databases were filled through Db(), so one password serves either engine. Connecting and
  // logging in stay outside the timing.
  auto session = daemon->Session(Db().Password);
  TParams params;
  params.Add(QStringLiteral("PSM_COD_EMPR"), TFieldType::ftSmallint, 1);
  params.Add(QStringLiteral("E"), TFieldType::ftFloat, 5000.0);
  const QString sql = QStringLiteral(
      "SELECT NOM_EMPL FROM BI_EMPLE WHERE COD_EMPR = :PSM_COD_EMPR AND COD_EMPL = :E");
  for (auto _ : state) {
    const auto packet = session->Fetch(QStringLiteral("SQL"), sql, params);
    benchmark::DoNotOptimize(packet.Rows.size());
  }
  state.SetItemsProcessed(state.iterations());
  // Names the engine in the output, which would otherwise show just the argument 0 or 1.
  state.SetLabel(state.range(0) == 0 ? "SQLite" : "PostgreSQL");
}
BENCHMARK(BM_TlsOneRowRoundTrip)->Arg(0)->Arg(1);

// The network counterpart of BM_OpenProvider10000Rows, with the same query, so the difference on
// SQLite is what the daemon and TLS add for a large packet.
void BM_TlsProvider10000Rows(benchmark::State &state) {
  TBenchDaemon *daemon = DaemonOf(static_cast<int>(state.range(0)));
  if (daemon == nullptr || !daemon->Ok()) {
    state.SkipWithError(daemon == nullptr ? "sin ZPLEXAR_BENCH_PG" : "sin servidor TLS");
    return;
  }
  auto session = daemon->Session(Db().Password);
  TParams params;
  params.Add(QStringLiteral("PSM_COD_EMPR"), TFieldType::ftSmallint, 1);
  const QString sql =
      QStringLiteral("SELECT COD_EMPR, COD_EMPL, NOM_EMPL, APE_EMPL, SAL_BASI, FEC_INGR "
                     "FROM BI_EMPLE WHERE COD_EMPR = :PSM_COD_EMPR");
  for (auto _ : state) {
    const auto packet = session->Fetch(QStringLiteral("DtsPDQbe"), sql, params);
    benchmark::DoNotOptimize(packet.Rows.size());
  }
  state.SetItemsProcessed(state.iterations() * 10000);
  state.SetLabel(state.range(0) == 0 ? "SQLite" : "PostgreSQL");
}
BENCHMARK(BM_TlsProvider10000Rows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv); // the TLS back end is a plugin
  // The databases and daemons are built by the first benchmark that needs them, not here.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
