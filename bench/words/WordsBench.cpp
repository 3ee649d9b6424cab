// Conversions per second of the two amount converters over the fixed amounts,
// each conversion re-reading the currency words from an in-memory GN_EMPRE row
// as it does from the server.
#include "Amounts.h"

#include "platform/data/DataSet.h"
#include "platform/data/SClientDataSet.h"
#include "platform/framework/SDCOMConnection.h"
#include "platform/framework/SessionGlobals.h"
#include "platform/rtl/FormatSettings.h"
#include "server/SqliteStorage.h"
#include "server/Users.h"
#include "words/MontoEscrito.h"
#include "words/UMontoEscrito.h"

#include <QTemporaryDir>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using zplexar::data::TMemDataSet;

// A client-like dataset holding the company row with the built-in words.
std::unique_ptr<TMemDataSet> FilaGnEmpre() {
  auto dataSet = std::make_unique<TMemDataSet>();
  zplexar::data::TDataPacket packet;
  const char *const columnas[] = {"UNI_DADE", "UNI_DADS", "CEN_TAVO", "TER_MINA", "FOR_CTVO"};
  const char *const valores[] = {"PESO", "PESOS", "CENTAVOS", "MCTE", "$U"};
  QVariantList fila;
  for (int i = 0; i < 5; ++i) {
    packet.FieldDefs.push_back(
        {QLatin1String(columnas[i]), zplexar::data::TFieldType::ftString, 30});
    fila << QString::fromLatin1(valores[i]);
  }
  packet.Rows.push_back(fila);
  dataSet->SetData(std::move(packet));
  return dataSet;
}

const std::vector<double> &Montos() {
  static const std::vector<double> montos = zplexar::bench::Montos();
  return montos;
}

void BM_ConvertirMonto(benchmark::State &state) {
  const auto dataSet = FilaGnEmpre();
  const auto &montos = Montos();
  for (auto _ : state)
    for (const double monto : montos)
      benchmark::DoNotOptimize(
          zplexar::words::MontoEscrito::ConvertirMonto(1, dataSet.get(), false, monto));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(montos.size()));
}
BENCHMARK(BM_ConvertirMonto)->Unit(benchmark::kMillisecond);

void BM_ConvertirNumero(benchmark::State &state) {
  zplexar::rtl::FormatSettings().DecimalSeparator = QLatin1Char(',');
  const auto dataSet = FilaGnEmpre();
  const auto &montos = Montos();
  for (auto _ : state)
    for (const double monto : montos)
      benchmark::DoNotOptimize(
          zplexar::words::UMontoEscrito::ConvertirNumero(1, dataSet.get(), monto));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(montos.size()));
}
BENCHMARK(BM_ConvertirNumero)->Unit(benchmark::kMillisecond);

// The company row read from the embedded server on every call, as the module does: a client
// dataset on the generic "SQL" provider of a signed-in session.
struct TServidorMoneda {
  QTemporaryDir Dir;
  zplexar::framework::SDCOMConnection Connection;
  zplexar::data::SClientDataSet Empresa;

  TServidorMoneda() {
    using namespace zplexar;
    const QString file = Dir.filePath(QStringLiteral("words.db"));
    const QString password = QUuid::createUuid().toString(QUuid::WithoutBraces);
    {
      server::TSqliteOptions options;
      options.Create = true;
      auto storage = server::SqliteStorage::Open(file, options);
      storage->Execute(QStringLiteral("INSERT INTO GN_EMPRE (COD_EMPR, NOM_EMPR, UNI_DADE, "
                                      "UNI_DADS, CEN_TAVO, TER_MINA, FOR_CTVO) VALUES (1, "
                                      "'BENCH', 'PESO', 'PESOS', 'CENTAVOS', 'MCTE', '$U')"),
                       {});
      server::SaveUser(*storage, QStringLiteral("BENCH"), QStringLiteral("Bench"), password, false,
                       {1}, 1000);
    }
    framework::ResetSessionGlobals();
    framework::gStProtocolo = QStringLiteral("embedded");
    framework::gStAliasCnx = file;
    framework::gStParUsu = QStringLiteral("BENCH");
    framework::gStParPas = password;
    Connection.Open();
    framework::gStParPas.clear();
    Connection.SetCompany(1);
    Empresa.SetProviderName(QStringLiteral("SQL"));
    Empresa.SetRemoteServer(&Connection);
  }
};

void BM_ConvertirMonto_Servidor(benchmark::State &state) {
  TServidorMoneda servidor;
  const auto &montos = Montos();
  const size_t cuantos = 100000; // a tenth of the amounts: each call is a server round trip
  for (auto _ : state)
    for (size_t i = 0; i < cuantos; ++i)
      benchmark::DoNotOptimize(
          zplexar::words::MontoEscrito::ConvertirMonto(1, &servidor.Empresa, false, montos[i]));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(cuantos));
}
BENCHMARK(BM_ConvertirMonto_Servidor)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
  // --muestra N: the words of the first N amounts, one a line, for the comparison script's
  // check of every side's values; nothing is timed.
  if (argc == 3 && std::strcmp(argv[1], "--muestra") == 0) {
    const auto dataSet = FilaGnEmpre();
    const size_t cuantos = std::min<size_t>(std::strtoul(argv[2], nullptr, 10), Montos().size());
    for (size_t i = 0; i < cuantos; ++i)
      std::printf("%s\n",
                  zplexar::words::MontoEscrito::ConvertirMonto(1, dataSet.get(), false, Montos()[i])
                      .toUtf8()
                      .constData());
    return 0;
  }
  std::fprintf(stderr, "montos: %zu, huella: %u\n", Montos().size(),
               zplexar::bench::Huella(Montos()));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
