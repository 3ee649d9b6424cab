// The embedded server in-process: opening a provider of 10 000 rows, and round
// trips of a one-row query.
#include "server/AppServerSession.h"
#include "server/SqliteStorage.h"
#include "server/Users.h"

#include <QTemporaryDir>
#include <QUuid>

#include <benchmark/benchmark.h>

namespace {

using zplexar::data::TFieldType;
using zplexar::data::TParams;
using namespace zplexar::server;

struct TBenchDb {
  QTemporaryDir Dir;
  QString Password = QUuid::createUuid().toString(QUuid::WithoutBraces);
  QString File() const { return Dir.filePath(QStringLiteral("bench.db")); }

  TBenchDb() {
    TSqliteOptions options;
    options.Create = true;
    auto storage = SqliteStorage::Open(File(), options);
    storage->Execute(
        QStringLiteral("INSERT INTO GN_EMPRE (COD_EMPR, NOM_EMPR) VALUES (1, 'BENCH')"), {});
    TTransaction transaction(*storage);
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
    GuardarUsuario(*storage, QStringLiteral("BENCH"), QStringLiteral("Bench"), Password, false, {1},
                   1000);
  }
};

TBenchDb &Db() {
  static TBenchDb db;
  return db;
}

std::unique_ptr<IAppServerSession> Session() {
  auto session = Connect(QString(), Db().File(), QString(), QStringLiteral("BENCH"), Db().Password);
  session->SetCompany(1);
  return session;
}

void BM_OpenProvider10000Rows(benchmark::State &state) {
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
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_OpenProvider10000Rows)->Unit(benchmark::kMillisecond);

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

} // namespace

BENCHMARK_MAIN();
