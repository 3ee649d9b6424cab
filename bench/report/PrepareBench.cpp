// Layout speed of a listing template: 1 000, 10 000 and 100 000 rows (--filas=N,... for others)
// prepared from an in-memory dataset (page header with page numbers, column headings, one master
// band of five memos, a footer with totals, a page footer), and the same prepared and exported to
// PDF. Reports rows/s, pages/s and the process's peak resident memory after each run, so its growth
// can be read off from one size to the next.
#include "Sizes.h"
#include "platform/report/ExportFilters.h"
#include "platform/report/Report.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using namespace zplexar;
using namespace zplexar::report;

// Measures the layout engine by preparing a fixed listing template over rows generated in memory,
// with or without a PDF export after it. TListing ties dataset, report source and template
// together, and both the benchmarks and the single-run mode build one before they prepare
// anything. main chooses the mode: --listado runs the stages once and prints their times, anything
// else goes to the benchmark library. Memory is read as the process's high-water mark, in MiB on
// Linux, so a figure includes the peaks of earlier runs in the same process.
double PeakRssMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Inside the attributes, quotes and angle brackets are written as character references, or the XML
// would break. The band and the expressions name the dataset Emple, which TListing must supply.
// TOTALPAGES# in the page header asks for a count that is not known while the first page is laid
// out. The right-hand memos end at the same edge: 500 + 218 and 620 + 98 are both 718.
const char *const kListing = R"fr3(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport ScriptText.Text="begin&#13;&#10;end.">
<Datasets><item DataSet="frxDBEmple" DataSetName="Emple"/></Datasets>
<TfrxReportPage Name="Page1" PaperWidth="210" PaperHeight="297" PaperSize="9" LeftMargin="10" RightMargin="10" TopMargin="10" BottomMargin="10">
<TfrxPageHeader Name="PH" Top="10" Height="40">
  <TfrxMemoView Name="Titulo" Width="300" Height="20" Font.Style="1" ParentFont="False" Text="Listado de empleados"/>
  <TfrxMemoView Name="Pagina" Left="500" Width="218" Height="20" HAlign="haRight" Text="Página [PAGE#] de [TOTALPAGES#]"/>
</TfrxPageHeader>
<TfrxHeader Name="H" Top="60" Height="20">
  <TfrxMemoView Name="C1" Width="80" Height="20" Frame.Typ="8" Text="Código"/>
  <TfrxMemoView Name="C2" Left="80" Width="320" Height="20" Frame.Typ="8" Text="Nombre"/>
  <TfrxMemoView Name="C3" Left="400" Width="120" Height="20" Frame.Typ="8" Text="Salario"/>
</TfrxHeader>
<TfrxMasterData Name="MD" Top="100" Height="18" DataSetName="Emple">
  <TfrxMemoView Name="Cod" Width="80" Height="18" Text="[Emple.&#34;COD_EMPL&#34;]"/>
  <TfrxMemoView Name="Nom" Left="80" Width="320" Height="18" Text="[Emple.&#34;APE_EMPL&#34;] [Emple.&#34;NOM_EMPL&#34;]"/>
  <TfrxMemoView Name="Sal" Left="400" Width="120" Height="18" HAlign="haRight" DisplayFormat.Kind="fkNumeric" DisplayFormat.FormatStr="%2.2n" Text="[&#60;Emple.&#34;SAL_BASI&#34;&#62;]"/>
  <TfrxMemoView Name="Ing" Left="520" Width="100" Height="18" DisplayFormat.Kind="fkDateTime" DisplayFormat.FormatStr="dd/mm/yyyy" Text="[Emple.&#34;FEC_INGR&#34;]"/>
  <TfrxMemoView Name="Lin" Left="620" Width="98" Height="18" HAlign="haRight" Text="[LINE#]"/>
</TfrxMasterData>
<TfrxFooter Name="F" Top="140" Height="20">
  <TfrxMemoView Name="Tot" Width="520" Height="20" Text="Total: [FormatFloat('#,##0.00', SUM(&#60;Emple.&#34;SAL_BASI&#34;&#62;, MD))]"/>
</TfrxFooter>
<TfrxPageFooter Name="PF" Top="200" Height="20">
  <TfrxMemoView Name="Pie" Width="300" Height="20" Text="Usuario: ADMIN"/>
</TfrxPageFooter>
</TfrxReportPage></TfrxReport>)fr3";

// Source points at DataSet and Report is given the address of Source, so the object must stay
// where it was built and not be copied. The member order makes Report go first on destruction and
// DataSet last.
struct TListing {
  data::TMemDataSet DataSet;
  TfrxDBDataset Source;
  TfrxReport Report;
  explicit TListing(int pInRows) {
    data::TDataPacket packet;
    // The values of each row further down follow this field order.
    packet.FieldDefs = {{QStringLiteral("COD_EMPL"), data::TFieldType::ftFloat},
                        {QStringLiteral("NOM_EMPL"), data::TFieldType::ftString, 25},
                        {QStringLiteral("APE_EMPL"), data::TFieldType::ftString, 25},
                        {QStringLiteral("SAL_BASI"), data::TFieldType::ftFloat},
                        {QStringLiteral("FEC_INGR"), data::TFieldType::ftDate}};
    packet.Rows.reserve(static_cast<size_t>(pInRows));
    // Names repeat as a real table's do: one string each, shared by its rows, so that the
    // dataset weighs what a provider's packet weighs.
    std::vector<QVariant> names, surnames;
    // 97 and 89 have no common factor, so a pair of name and surname comes back only after 97 * 89
    // = 8633 rows.
    for (int i = 0; i < 97; ++i)
      names.emplace_back(QStringLiteral("NOMBRE %1").arg(i));
    for (int i = 0; i < 89; ++i)
      surnames.emplace_back(QStringLiteral("APELLIDO %1").arg(i));
    // Row 100 gets code 1100, NOMBRE 3, APELLIDO 11, salary 1000000 (100 % 50 is 0) and the date
    // 11 April 2010. Salaries repeat every 50 rows and dates every 4000.
    for (int i = 0; i < pInRows; ++i)
      packet.Rows.push_back({1000.0 + i, names[static_cast<size_t>(i % 97)],
                             surnames[static_cast<size_t>(i % 89)], 1000000.0 + 1000 * (i % 50),
                             QDate(2010, 1, 1).addDays(i % 4000)});
    // Moved, not copied, so that the rows do not exist twice and inflate the peak memory. packet
    // must not be used after this.
    DataSet.SetData(std::move(packet));
    // These must equal the DataSet and DataSetName of the template's Datasets item. The source is
    // handed to the report before the template that refers to it is loaded.
    Source.Name = QStringLiteral("frxDBEmple");
    Source.UserName = QStringLiteral("Emple");
    Source.DataSet = &DataSet;
    Report.AddHostDataSet(&Source);
    QBuffer buffer;
    buffer.setData(kListing);
    buffer.open(QIODevice::ReadOnly);
    Report.LoadFromStream(buffer);
  }
};

// The rates count the rows and pages of one iteration times the iterations run, divided by the
// time; pages and peak_MB are plain values.
void Counters(benchmark::State &pState, int pInRows, int pInPages) {
  pState.counters["rows/s"] = benchmark::Counter(static_cast<double>(pInRows),
                                                 benchmark::Counter::kIsIterationInvariantRate);
  pState.counters["pages/s"] = benchmark::Counter(static_cast<double>(pInPages),
                                                  benchmark::Counter::kIsIterationInvariantRate);
  pState.counters["pages"] = pInPages;
  pState.counters["peak_MB"] = PeakRssMb();
}

// Building the data and loading the template stay outside the loop. The same report is prepared in
// each iteration, and the page count comes from the last.
void BM_Prepare(benchmark::State &pState) {
  const int rows = static_cast<int>(pState.range(0));
  TListing listing(rows);
  int pages = 0;
  for (auto _ : pState) {
    listing.Report.PrepareReport();
    pages = listing.Report.PreparedPages.Count();
  }
  Counters(pState, rows, pages);
}

// Times preparation and export together; the difference from BM_Prepare at the same size is
// roughly the cost of the export.
void BM_PrepareToPdf(benchmark::State &pState) {
  const int rows = static_cast<int>(pState.range(0));
  TListing listing(rows);
  QTemporaryDir dir;
  TfrxPDFExport pdf;
  pdf.ShowDialog = false;
  pdf.ShowProgress = false;
  int pages = 0;
  for (auto _ : pState) {
    listing.Report.PrepareReport();
    pdf.FileName = QDir(dir.path()).filePath(QStringLiteral("listado.pdf"));
    listing.Report.Export(pdf);
    pages = listing.Report.PreparedPages.Count();
  }
  Counters(pState, rows, pages);
}

} // namespace

// --listado N pdf|xlsx FILE: prepares the listing of N rows once and exports it, as a whole
// process does (bench/report/compare.sh times it against other PDF and workbook writers);
// prints the pages, the peak memory and the time of each stage.
int UnListado(int pInRows, const QString &pStKind, const QString &pStFile) {
  // The clock starts before TListing is built, so the first stage covers generating the rows and
  // loading the template.
  QElapsedTimer clock;
  clock.start();
  TListing listing(pInRows);
  // Read before anything is prepared, so it gives the weight of data and template to set against
  // the final peak.
  const double dataMb = PeakRssMb();
  // restart() returns the time elapsed and starts again from zero, so each stage is measured on
  // its own.
  const qint64 dataMs = clock.restart();
  // SPOOL_MB=N: the prepared pages' spool threshold in MiB (0: all in memory), to weigh the spool.
  if (const QByteArray mb = qgetenv("SPOOL_MB"); !mb.isEmpty())
    listing.Report.PreparedPages.SetSpoolThreshold(static_cast<std::size_t>(mb.toUInt()) << 20);
  // The spool threshold has to be set by now to apply to the pages made here. SPOOL_MB=64 is
  // shifted to 67108864 bytes.
  listing.Report.PrepareReport();
  const qint64 prepareMs = clock.restart();
  // Any kind other than "xlsx" gives a PDF.
  std::unique_ptr<TfrxCustomExportFilter> filter;
  if (pStKind == QLatin1String("xlsx"))
    filter = std::make_unique<TfrxXLSXExport>();
  else
    filter = std::make_unique<TfrxPDFExport>();
  filter->ShowDialog = false;
  filter->ShowProgress = false;
  filter->FileName = pStFile;
  listing.Report.Export(*filter);
  const qint64 exportMs = clock.elapsed();
  const TfrxPreparedPages &pages = listing.Report.PreparedPages;
  // One line of names and values. The peak is read here, after the export, so it covers all the
  // stages. The spool figures come from the prepared pages, not from the exported file.
  std::printf("paginas %d pico_MB %.1f datos_MB %.1f datos_ms %lld preparar_ms %lld "
              "exportar_ms %lld paginas_en_archivo %d archivo_MB %.1f\n",
              pages.Count(), PeakRssMb(), dataMb, static_cast<long long>(dataMs),
              static_cast<long long>(prepareMs), static_cast<long long>(exportMs),
              pages.SpooledPages(), static_cast<double>(pages.SpoolBytes()) / (1 << 20));
  return 0;
}

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  // Created ahead of the choice of mode, since both modes lay out text and need fonts.
  QGuiApplication app(argc, argv);
  // Needs exactly four arguments after the program name; with any other number the call falls
  // through to the benchmarks. atoi turns a non-numeric row count into 0, which gives an empty
  // listing.
  if (argc == 5 && std::strcmp(argv[1], "--listado") == 0)
    return UnListado(std::atoi(argv[2]), QString::fromLocal8Bit(argv[3]),
                     QString::fromLocal8Bit(argv[4]));
  const std::vector<int> sizes = zplexar::bench::TakeSizes(argc, argv);
  if (sizes.empty())
    return 2;
  // A single iteration per size keeps the large listings from being repeated. The preparations of
  // all sizes are registered before the first export.
  for (const int rows : sizes)
    benchmark::RegisterBenchmark("BM_Prepare", BM_Prepare)
        ->Arg(rows)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
  for (const int rows : sizes)
    benchmark::RegisterBenchmark("BM_PrepareToPdf", BM_PrepareToPdf)
        ->Arg(rows)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
