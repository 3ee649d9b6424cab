// A managed run of template 201 (server branch) for the employees of company 1
// of the demo database (200, or --empleados=N), from "Aceptar" to the
// transaction, and its stages one by one: loading the template, preparing the
// report, exporting the PDF, registering the generation and recording its
// detail rows. Each stage runs alone with --benchmark_filter=BM_Stage.
#include "catalogue/DPlexar.h"
#include "execution/EjecucionPlantilla.h"
#include "execution/UPlexar.h"
#include "platform/data/SClientDataSet.h"
#include "platform/framework/SDCOMConnection.h"
#include "platform/framework/SessionGlobals.h"
#include "platform/report/Report.h"
#include "platform/tree/VirtualStringTree.h"
#include "platform/ui/Interactor.h"
#include "platform/ui/ScriptedInteractor.h"
#include "seed/DemoSeed.h"
#include "server/SqliteStorage.h"
#include "support/UString64.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <tuple>
#include <utility>

namespace {

using namespace zplexar;

// Times template 201 both as one managed run and stage by stage, against a throwaway demo database
// built at start-up. main takes the employee count out of the arguments, then builds one TEntorno,
// which seeds the database, opens the data module and form on it and keeps the rewritten template.
// The benchmarks reach that object through g_entorno and share its report. The stage benchmarks
// therefore start with Cargar, and those for later stages also prepare and export before their
// timed loop, so that they do not depend on what an earlier benchmark left behind.
int g_empleados = 200; // employees of company 1 in the bench's database

// The environment shared by the benchmarks. The constructor's order matters: seed the database,
// set the session globals, create the data module, then the form that is built on it, and last
// pick the template and capture its rewritten text.
struct TEntorno {
  QTemporaryDir Dir;
  QString Password = QUuid::createUuid().toString(QUuid::WithoutBraces);
  std::unique_ptr<catalogue::TDtmPlexar> Dtm;
  std::unique_ptr<execution::TFrmPlexar> Form;
  QByteArray Plantilla; // the stored definition as the pipeline loads it

  // Reads g_empleados, so the command line has to be parsed before this object is built.
  TEntorno() {
    qputenv("ZPLEXAR_PBKDF2_ITERATIONS", "1000");
    qputenv("TEMP", Dir.path().toLocal8Bit());
    const QString db = Dir.filePath(QStringLiteral("demo.db"));
    {
      // The inner block closes this storage before the data module is created on the same file.
      server::TSqliteOptions options;
      options.Create = true;
      auto storage = server::SqliteStorage::Open(db, options);
      server::SembrarDemo(*storage, Password);
      // More employees copy the seeded ones under new codes.
      storage->Begin();
      // Takes the seed as 200 employees and adds up to 200 per pass. For 500, the first pass has D
      // = 200 and N = 300 and copies the 200 seeded rows, and the second has D = 400 and N = 100
      // and copies 100. Copies get codes above 100000, so the COD_EMPL < 100000 condition keeps
      // them from being copied again.
      for (int hechos = 200; hechos < g_empleados; hechos += 200) {
        data::TParams p;
        p.Add(QStringLiteral("D"), data::TFieldType::ftInteger, hechos);
        p.Add(QStringLiteral("N"), data::TFieldType::ftInteger, g_empleados - hechos);
        storage->Execute(
            QStringLiteral("INSERT INTO BI_EMPLE (COD_EMPR, COD_EMPL, NOM_EMPL, APE_EMPL, "
                           "NUM_IDEN, CAR_EMPL, SAL_BASI, FEC_INGR, IND_ACTI) SELECT COD_EMPR, "
                           "COD_EMPL + 100000 + :D, NOM_EMPL, APE_EMPL, NUM_IDEN, CAR_EMPL, "
                           "SAL_BASI, FEC_INGR, IND_ACTI FROM BI_EMPLE WHERE COD_EMPR = 1 AND "
                           "COD_EMPL < 100000 ORDER BY COD_EMPL LIMIT :N"),
            p);
      }
      storage->Commit();
      // Below 200 the surplus is deleted instead. With N = 50 the subquery skips 49 codes and
      // returns the 50th smallest, and the rows with a higher code go.
      if (g_empleados < 200)
        storage->Execute(QStringLiteral("DELETE FROM BI_EMPLE WHERE COD_EMPR = 1 AND COD_EMPL > "
                                        "(SELECT COD_EMPL FROM BI_EMPLE WHERE COD_EMPR = 1 ORDER "
                                        "BY COD_EMPL LIMIT 1 OFFSET :N - 1)"),
                         [] {
                           data::TParams p;
                           p.Add(QStringLiteral("N"), data::TFieldType::ftInteger, g_empleados);
                           return p;
                         }());
      // Every one of the company's employees gets a certificate.
      storage->Execute(QStringLiteral("UPDATE BI_EMPLE SET IND_ACTI = 'A' WHERE COD_EMPR = 1"), {});
    }
    // Installed before the form exists and taken away after the form and data module are gone.
    ui::SetInteractor(std::make_unique<ui::TScriptedInteractor>());
    // The globals point the session at the database just seeded. The password has to be the one
    // handed to SembrarDemo, since it is random in each process.
    framework::gStProtocolo = QStringLiteral("embedded");
    framework::gStAliasCnx = db;
    framework::gStParUsu = QStringLiteral("ADMIN");
    framework::gStParPas = Password;
    framework::gStParEmp = QStringLiteral("1");
    Dtm = std::make_unique<catalogue::TDtmPlexar>();
    Form.reset(execution::TFrmPlexar::Crear(Dtm.get()));
    // The form links its hooks; the report functions are registered as the
    // module registers them, so that each stage can run alone.
    Dtm->DataModuleCreate();
    Elegir();
    // The definition as the run rewrites it before loading.
    execution::TEjecucionPlantilla corrida(*Form);
    // The rewriting is done once here and its bytes are kept, so BM_Cargar measures loading
    // without it.
    corrida.Reescribir();
    Plantilla = corrida.Plantilla();
  }
  // The form was created on the data module, so it goes first. Dir is the first member and is
  // destroyed last, after the objects that use the database inside it.
  ~TEntorno() {
    Form.reset();
    Dtm.reset();
    ui::SetInteractor(nullptr);
  }

  // Walks the tree's initialized nodes and stops at the first with code 201, focuses it and calls
  // the click handler directly, as no real click happens. If there is no such node it returns
  // without changing the selection.
  void Elegir() {
    tree::VirtualStringTree &arbol = *Form->VirtualStringTree;
    for (tree::PVirtualNode n = arbol.GetFirstInitialized(true); n;
         n = arbol.GetNextInitialized(n, true))
      if (arbol.GetNodeData<catalogue::TDatosNodo>(n)->CodPpla == 201) {
        arbol.SetFocusedNode(n);
        Form->VirtualStringTreeClick();
        return;
      }
  }

  // Replaces the loaded report and the global variables, so it can be repeated. The two variables
  // match what the seeding left in the rows: company 1 and IND_ACTI 'A'.
  void Cargar() {
    Dtm->frxRptDesign.Clear();
    QBuffer b(&Plantilla);
    b.open(QIODevice::ReadOnly);
    Dtm->frxRptDesign.LoadFromStream(b);
    report::frxGlobalVariables().Clear();
    report::frxGlobalVariables().Add(QStringLiteral("P_COD_EMPR"), 1);
    report::frxGlobalVariables().Add(QStringLiteral("P_IND_ACTI"), QStringLiteral("A"));
  }

  // Exports the pages already prepared, so Cargar and PrepareReport must have run. A new UUID
  // names each file, which keeps repeated exports from writing over one another.
  QString Exportar() {
    report::TfrxPDFExport &pdf = Dtm->frxPDFExport;
    pdf.DefaultPath = Dir.path();
    pdf.FileName = QUuid::createUuid().toString(QUuid::WithBraces).toUpper() + ".pdf";
    pdf.ShowDialog = false;
    pdf.ShowProgress = false;
    pdf.OpenAfterExport = false;
    Dtm->frxRptDesign.Export(pdf);
    return pdf.FileName;
  }

  // Makes two server calls: the first stores the document and yields the generation number, the
  // second sends the master query and its parameters. The report must be loaded, because the
  // query's SQL is read from it.
  int Registrar(const QByteArray &pDocumento) {
    QVariantList log{
        QVariant(QVariantList{pDocumento, 0.0, 201, QStringLiteral("P_COD_EMPR=1;P_IND_ACTI=A;"),
                              QStringLiteral("Certificado laboral"), QStringLiteral("N"),
                              QUuid::createUuid().toString(QUuid::WithBraces).toUpper()}),
        QVariant(QVariantList{}), QVariant(QString())};
    Form->DCOMCnction->AppServer().CallMethod(QStringLiteral("AddGenerationLogToDatabase"), log);
    // The call writes its results back into the second element of log. The value() accessors give
    // 0 when nothing came back.
    const int generacion = log.value(1).toList().value(0).toInt();
    // The data object tells the server which rows the generation's detail is.
    auto *maestro =
        dynamic_cast<report::TfrxCustomQuery *>(Dtm->frxRptDesign.FindDataSet("QryCertificado"));
    // Builds a ParamsInfo root with one ParamNode per parameter. The first holds DataType 2,
    // DataName P_COD_EMPR and DataValue 1, in that order.
    QDomDocument xml;
    QDomElement raiz = xml.createElement(QStringLiteral("ParamsInfo"));
    xml.appendChild(raiz);
    for (const auto &[tipo, nombre, valor] :
         {std::tuple{2, "P_COD_EMPR", "1"}, std::tuple{1, "P_IND_ACTI", "A"}}) {
      QDomElement nodo = xml.createElement(QStringLiteral("ParamNode"));
      raiz.appendChild(nodo);
      for (const auto &[etiqueta, texto] :
           {std::pair{"DataType", QString::number(tipo)}, std::pair{"DataName", QString(nombre)},
            std::pair{"DataValue", QString(valor)}}) {
        QDomElement e = xml.createElement(QString::fromLatin1(etiqueta));
        e.appendChild(xml.createTextNode(texto));
        nodo.appendChild(e);
      }
    }
    // maestro is null if the report has no such dataset or it is not a query; the SQL is then sent
    // empty.
    QVariantList objeto{
        QVariant(QVariantList{maestro ? maestro->SQL.join(QStringLiteral("\r\n")) : QString(),
                              support::UString64::Encode(xml.toString()), 2}),
        QVariant(QVariantList{}), QVariant(QString())};
    Form->DCOMCnction->AppServer().CallMethod(QStringLiteral("PrepareDataObject"), objeto);
    return generacion;
  }
};

// Benchmark functions receive just their state, so the environment reaches them through this
// pointer. main owns the object and sets the pointer before running them.
TEntorno *g_entorno = nullptr;

// Picking the template is inside the loop, so the tree search and the click handler count in the
// figure.
void BM_CorridaCompleta(benchmark::State &state) {
  for (auto _ : state) {
    g_entorno->Elegir();
    g_entorno->Form->BitBtnAceptaClick();
  }
  state.counters["empleados"] = g_empleados;
}
BENCHMARK(BM_CorridaCompleta)->Unit(benchmark::kMillisecond);

void BM_Cargar(benchmark::State &state) {
  for (auto _ : state)
    g_entorno->Cargar();
}
BENCHMARK(BM_Cargar)->Unit(benchmark::kMillisecond);

// The template is loaded once, outside the timing; the page count is that of the last preparation.
void BM_Preparar(benchmark::State &state) {
  g_entorno->Cargar();
  for (auto _ : state)
    benchmark::DoNotOptimize(g_entorno->Dtm->frxRptDesign.PrepareReport(true));
  state.counters["paginas"] = g_entorno->Dtm->frxRptDesign.PreparedPages.Count();
}
BENCHMARK(BM_Preparar)->Unit(benchmark::kMillisecond);

// The pages are prepared once and exported again in each iteration. Handling of the finished file
// is paused out of the timing.
void BM_ExportarPdf(benchmark::State &state) {
  g_entorno->Cargar();
  g_entorno->Dtm->frxRptDesign.PrepareReport(true);
  for (auto _ : state) {
    const QString archivo = g_entorno->Exportar();
    state.PauseTiming();
    QFile::remove(archivo);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ExportarPdf)->Unit(benchmark::kMillisecond);

// One PDF is made and read beforehand, and the same bytes are registered each time. The time
// covers both server calls, and the byte rate counts the document alone.
void BM_Registrar(benchmark::State &state) {
  g_entorno->Cargar();
  g_entorno->Dtm->frxRptDesign.PrepareReport(true);
  const QString archivo = g_entorno->Exportar();
  QFile f(archivo);
  f.open(QIODevice::ReadOnly);
  const QByteArray documento = f.readAll();
  f.close();
  QFile::remove(archivo);
  for (auto _ : state)
    benchmark::DoNotOptimize(g_entorno->Registrar(documento));
  state.SetBytesProcessed(state.iterations() * documento.size());
}
BENCHMARK(BM_Registrar)->Unit(benchmark::kMillisecond);

void BM_FilasDeDetalle(benchmark::State &state) {
  g_entorno->Elegir();
  g_entorno->Cargar();
  g_entorno->Dtm->frxRptDesign.PrepareReport(true);
  // Each run's keys hang from a generation of its own holding the run's real document: the
  // checks of every key row read that generation.
  const QString archivo = g_entorno->Exportar();
  QFile f(archivo);
  f.open(QIODevice::ReadOnly);
  const QByteArray documento = f.readAll();
  f.close();
  QFile::remove(archivo);
  // The generation is registered with the clock paused, so the figure covers
  // FillInfoDetailOnReport alone.
  for (auto _ : state) {
    state.PauseTiming();
    const int generacion = g_entorno->Registrar(documento);
    state.ResumeTiming();
    benchmark::DoNotOptimize(g_entorno->Dtm->FillInfoDetailOnReport(generacion));
  }
  // The number of employees asked for, not a count of rows taken from the result.
  state.counters["filas"] = g_empleados;
}
BENCHMARK(BM_FilasDeDetalle)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  // --empleados=N is ours; everything else goes to the benchmark library.
  for (int i = 1; i < argc; ++i) {
    const QByteArray arg(argv[i]);
    if (!arg.startsWith("--empleados="))
      continue;
    bool ok = false;
    // The prefix is 12 characters long, so "--empleados=500" leaves "500". An empty or non-numeric
    // value fails the conversion and ends the program with code 2.
    g_empleados = arg.mid(12).toInt(&ok);
    if (!ok || g_empleados < 1) {
      std::fprintf(stderr, "--empleados necesita un número de empleados mayor que 0\n");
      return 2;
    }
    // Closes the gap left by the argument. Stepping i back makes the loop look at the argument
    // that has just moved into this position.
    for (int j = i; j + 1 < argc; ++j)
      argv[j] = argv[j + 1];
    --argc;
    --i;
  }
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  // Declared after app, so the form and data module are destroyed while the application object
  // still exists.
  TEntorno entorno;
  g_entorno = &entorno;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_entorno = nullptr;
  return 0;
}
