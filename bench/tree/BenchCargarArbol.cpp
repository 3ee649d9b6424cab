// CargarArbol over generated catalogues on the embedded server: the time per
// catalogue row and how it grows with the row count (half of the rows are
// templates, each granted and each asking the server for its grant once).
#include "catalogue/DPlexar.h"
#include "platform/data/SClientDataSet.h"
#include "platform/framework/SDCOMConnection.h"
#include "platform/framework/SessionGlobals.h"
#include "platform/tree/VirtualStringTree.h"
#include "server/AppServer.h"
#include "server/SqliteStorage.h"
#include "server/Users.h"

#include <QApplication>
#include <QHash>
#include <QTemporaryDir>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

namespace {

using namespace zplexar;

// One database per size, generated the first time it is asked for.
QString Database(int pInRows, const QString &pStPassword) {
  static QTemporaryDir dir;
  static std::map<int, QString> files;
  if (auto it = files.find(pInRows); it != files.end())
    return it->second;
  const QString file = dir.filePath(QStringLiteral("arbol-%1.db").arg(pInRows));
  server::TSqliteOptions options;
  options.Create = true;
  auto storage = server::SqliteStorage::Open(file, options);
  storage->Execute(QStringLiteral("INSERT INTO GN_EMPRE (COD_EMPR, NOM_EMPR) VALUES (1, 'BANCO')"),
                   {});
  server::SaveUser(*storage, QStringLiteral("BENCH"), QStringLiteral("Banco de pruebas"),
                   pStPassword, false, {1}, 1000);
  storage->Begin();
  // Folders with ids 1..rows/2 form a tree of fan-out 8; template j hangs from
  // folder j/2 + 1 so that every folder holds templates.
  for (int i = 0; i < pInRows; ++i) {
    const bool folder = i % 2 == 0;
    const int k = i / 2 + 1;
    data::TParams p;
    p.Add(QStringLiteral("ANTE"), data::TFieldType::ftInteger, folder ? k / 8 : (k + 1) / 2);
    p.Add(QStringLiteral("APLA"), data::TFieldType::ftInteger, folder ? k : 1000000 + k);
    p.Add(QStringLiteral("PPLA"), data::TFieldType::ftInteger, folder ? 0 : k);
    p.Add(QStringLiteral("TIPO"), data::TFieldType::ftString,
          folder ? QStringLiteral("N") : QStringLiteral("P"));
    p.Add(QStringLiteral("NOMB"), data::TFieldType::ftString, QStringLiteral("Nodo %1").arg(i));
    storage->Execute(QStringLiteral("INSERT INTO GN_APLAD (COD_EMPR, RMT_ANTE, RMT_APLA, COD_PPLA,"
                                    " TIP_APLA, NOM_APLA) VALUES (1, :ANTE, :APLA, :PPLA, :TIPO,"
                                    " :NOMB)"),
                     p);
    if (!folder) {
      data::TParams g;
      g.Add(QStringLiteral("PPLA"), data::TFieldType::ftInteger, k);
      storage->Execute(QStringLiteral("INSERT INTO GN_PEPLA (COD_EMPR, COD_USUA, COD_PPLA,"
                                      " MAN_FLWT, NOM_PPLA, USA_DQBE) VALUES (1, 'BENCH', :PPLA,"
                                      " 'N', 'Plantilla', 'N')"),
                       g);
    }
  }
  storage->Commit();
  files.emplace(pInRows, file);
  return file;
}

void BM_CargarArbol(benchmark::State &state) {
  const int rows = static_cast<int>(state.range(0));
  // A throwaway password for the throwaway databases, made at run time.
  static const QString password = QUuid::createUuid().toString(QUuid::WithoutBraces);
  const QString file = Database(rows, password);

  framework::SDCOMConnection connection;
  connection.AttachSession(
      server::Connect(QString(), file, QString(), QStringLiteral("BENCH"), password));
  connection.SetCompany(1);
  framework::Application().SetTag(1);

  catalogue::TDtmPlexar dtm;
  dtm.SetConnection(&connection);
  tree::VirtualStringTree arbol;
  arbol.SetNodeDataType<catalogue::TDatosNodo>();
  dtm.SetTree(&arbol);

  for (auto _ : state) {
    dtm.QryGnPepla->Close(); // every run asks for each grant, as a fresh load does
    dtm.CargarArbol();
  }
  if (arbol.TotalCount() != rows)
    state.SkipWithError("the tree does not hold every row");
  state.SetComplexityN(rows);
  // Seconds per catalogue row (printed with its unit, e.g. 120us).
  state.counters["por_fila"] =
      benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

// The grant query alone, as the load opens it for each template row: one open per template of
// the catalogue, each for another template.
void BM_ConsultaPermiso(benchmark::State &state) {
  const int rows = static_cast<int>(state.range(0));
  static const QString password = QUuid::createUuid().toString(QUuid::WithoutBraces);
  const QString file = Database(rows, password);
  framework::SDCOMConnection connection;
  connection.AttachSession(
      server::Connect(QString(), file, QString(), QStringLiteral("BENCH"), password));
  connection.SetCompany(1);
  catalogue::TDtmPlexar dtm;
  dtm.SetConnection(&connection);
  data::SClientDataSet &pepla = *dtm.QryGnPepla;
  const int plantillas = rows / 2;
  int k = 0;
  for (auto _ : state) {
    pepla.Close();
    pepla.ParamByName(QStringLiteral("PSM_COD_EMPR")).Value = 1;
    pepla.ParamByName(QStringLiteral("PIN_COD_PPLA")).Value = k % plantillas + 1;
    pepla.ParamByName(QStringLiteral("PST_COD_USUA")).Value = QStringLiteral("BENCH");
    pepla.Open();
    ++k;
  }
  if (pepla.IsEmpty())
    state.SkipWithError("the grant is not there");
}

// The parent lookup alone, over the same shape without the server: the
// tree-order walk the load describes (linear per row, quadratic per load)
// against the index the load keeps (first node per id in tree order).
struct TNodo {
  int Id = 0;
};

template <bool kIndice> void ParentLookup(benchmark::State &state) {
  const int rows = static_cast<int>(state.range(0));
  for (auto _ : state) {
    tree::VirtualStringTree arbol;
    arbol.SetNodeDataType<TNodo>();
    QHash<int, tree::PVirtualNode> indice;
    for (int i = 0; i < rows; ++i) {
      const bool folder = i % 2 == 0;
      const int k = i / 2 + 1;
      const int ante = folder ? k / 8 : (k + 1) / 2;
      tree::PVirtualNode parent = nullptr;
      if constexpr (kIndice) {
        parent = indice.value(ante, nullptr);
      } else {
        for (tree::PVirtualNode n = arbol.GetFirstInitialized(true); n;
             n = arbol.GetNextInitialized(n, true))
          if (arbol.GetNodeData<TNodo>(n)->Id == ante) {
            parent = n;
            break;
          }
      }
      tree::PVirtualNode node = arbol.AddChild(parent);
      const int id = folder ? k : 1000000 + k;
      arbol.GetNodeData<TNodo>(node)->Id = id;
      if constexpr (kIndice) {
        auto it = indice.find(id);
        if (it == indice.end())
          indice.insert(id, node);
        else if (arbol.IsBefore(node, it.value()))
          it.value() = node;
      }
    }
    benchmark::DoNotOptimize(arbol.TotalCount());
  }
  state.SetComplexityN(rows);
  state.counters["por_fila"] =
      benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

void BM_PadrePorRecorrido(benchmark::State &state) {
  ParentLookup<false>(state);
}
void BM_PadrePorIndice(benchmark::State &state) {
  ParentLookup<true>(state);
}

// The catalogue sizes: --filas=N[,N...] (default 1000,10000,50000), for every benchmark.
std::vector<int64_t> Filas(int &argc, char **argv) {
  std::vector<int64_t> filas;
  for (int i = 1; i < argc; ++i) {
    const QByteArray arg(argv[i]);
    if (!arg.startsWith("--filas="))
      continue;
    for (const QByteArray &n : arg.mid(8).split(',')) {
      bool ok = false;
      const qlonglong valor = n.toLongLong(&ok);
      if (!ok || valor < 1) {
        std::fprintf(stderr, "bench_tree: --filas=%s no es una lista de tamaños\n",
                     arg.mid(8).constData());
        std::exit(2);
      }
      filas.push_back(valor);
    }
    for (int j = i; j + 1 < argc; ++j)
      argv[j] = argv[j + 1];
    --argc;
    --i;
  }
  if (filas.empty())
    filas = {1000, 10000, 50000};
  return filas;
}

void Registrar(const std::vector<int64_t> &pFilas) {
  auto conTamanos = [&](benchmark::internal::Benchmark *b, benchmark::BigO pComplejidad) {
    for (const int64_t n : pFilas)
      b->Arg(n);
    b->Unit(benchmark::kMillisecond)->Complexity(pComplejidad);
  };
  conTamanos(benchmark::RegisterBenchmark("BM_PadrePorRecorrido", BM_PadrePorRecorrido),
             benchmark::oNSquared);
  conTamanos(benchmark::RegisterBenchmark("BM_PadrePorIndice", BM_PadrePorIndice), benchmark::oN);
  conTamanos(benchmark::RegisterBenchmark("BM_CargarArbol", BM_CargarArbol), benchmark::oN);
  for (const int64_t n : pFilas)
    benchmark::RegisterBenchmark("BM_ConsultaPermiso", BM_ConsultaPermiso)
        ->Arg(n)
        ->Unit(benchmark::kMicrosecond);
}

} // namespace

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  Registrar(Filas(argc, argv));
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
