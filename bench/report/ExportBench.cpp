// Export speed of prepared listings: 1 000, 10 000 and 100 000 rows (--filas=N,... for others) to
// PDF and XLSX. Pages are built directly as the layout would (a page header, column headings, 45
// rows and a footer per page). Reports rows/s, pages/s and the process's peak resident memory after
// each run, so its growth can be read off from one size to the next.
#include "Sizes.h"
#include "platform/report/ExportFilters.h"
#include "platform/report/PreparedPages.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <type_traits>

namespace {

using namespace zplexar::report;

// Measures the export filters apart from the layout engine by handing them pages drawn by hand.
// Listing produces the document, BM_BuildPages times that construction alone, and BM_Export times
// one filter on a document built beforehand. main registers the benchmarks at run time because the
// sizes come from the command line. Report adds the same counters to each result, so the two
// formats can be compared directly.
constexpr int kRowsPerPage = 45;

// This is the high-water mark of the whole process and does not fall when memory is freed. A run
// therefore shows at least the peak of those before it in the same process.
double PeakRssMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0; // ru_maxrss is in KiB on Linux
}

// Draws the rows top to bottom and opens a page whenever the row number is a multiple of 45, so
// 100 rows give 3 pages (at rows 0, 45 and 90) and 0 rows give none.
TfrxPreparedPages Listing(int pInRows) {
  TfrxPreparedPages doc;
  TfrxTextStyle title;
  title.Font.Height = 16;
  title.Font.Style = fs::Bold;
  TfrxTextStyle head;
  head.Font.Style = fs::Bold;
  head.Frame.Lines = fl::Bottom;
  TfrxTextStyle cell;
  TfrxTextStyle number = cell;
  number.HAlign = THAlign::Right;
  QImage logo(120, 60, QImage::Format_RGB32);
  logo.fill(Qt::darkBlue);
  // Interned once; the amount cells share the returned number instead of each carrying the string.
  const std::uint32_t format = doc.InternString(QStringLiteral("#,##0.00"));
  const double left = MmToUnits(10);
  int page = -1;
  double y = 0;
  for (int row = 0; row < pInRows; ++row) {
    if (row % kRowsPerPage == 0) {
      page = doc.AddPage(TfrxPageSetup{});
      doc.AddPicture(page, QRectF(left, 38, 120, 60), logo, TfrxPictureStyle{});
      doc.AddText(page, QRectF(left + 130, 38, 500, 30), QStringLiteral("Listado de empleados"),
                  title);
      // The headings stand at 110 and the rows start at 130. The 45th row starts at 130 + 44 * 20
      // = 1010 and ends at 1028, clear of the footer at 1058. A change to the row step or
      // kRowsPerPage has to keep that gap.
      y = 110;
      doc.AddText(page, QRectF(left, y, 80, 18), QStringLiteral("Código"), head);
      doc.AddText(page, QRectF(left + 80, y, 320, 18), QStringLiteral("Nombre"), head);
      doc.AddText(page, QRectF(left + 400, y, 120, 18), QStringLiteral("Salario"), head);
      doc.AddText(page, QRectF(left, 1058, 400, 18), QStringLiteral("Página %1").arg(page + 1),
                  cell);
      y += 20;
    }
    // The hint carries the number itself beside the drawn text, so a filter need not parse the
    // text back.
    TfrxCellHint code;
    code.Kind = TfrxCellKind::Number;
    code.Value = row + 1;
    doc.AddText(page, QRectF(left, y, 80, 18), QString::number(row + 1), number, code);
    doc.AddText(page, QRectF(left + 80, y, 320, 18),
                QStringLiteral("APELLIDO%1 NOMBRE%2").arg(row % 997).arg(row), cell);
    TfrxCellHint amount;
    amount.Kind = TfrxCellKind::Number;
    // Row 2 gives 1000026.5, drawn as "1000026.50". The thousands separator is in the hint's
    // format alone.
    amount.Value = 1000000.0 + row * 13.25;
    amount.NumberFormat = format;
    doc.AddText(page, QRectF(left + 400, y, 120, 18), QString::number(amount.Value, 'f', 2), number,
                amount);
    y += 20;
  }
  return doc;
}

// The invariant rate multiplies by the iterations and divides by the time: 10 000 rows at 0.5 s
// per iteration show as 20 000 rows/s.
void Report(benchmark::State &state, int pInRows, int pInPages) {
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(pInRows),
                                                benchmark::Counter::kIsIterationInvariantRate);
  state.counters["pages/s"] = benchmark::Counter(static_cast<double>(pInPages),
                                                 benchmark::Counter::kIsIterationInvariantRate);
  state.counters["pages"] = pInPages;
  state.counters["peak_MB"] = PeakRssMb();
}

// Both building and destroying the document fall inside the timing.
void BM_BuildPages(benchmark::State &state) {
  const int rows = static_cast<int>(state.range(0));
  int pages = 0;
  for (auto _ : state) {
    TfrxPreparedPages doc = Listing(rows);
    pages = doc.Count();
    benchmark::DoNotOptimize(doc);
  }
  Report(state, rows, pages);
}

// The document is built once outside the loop, so the time is the filter's own. Its memory still
// counts in the peak.
template <typename TFilter> void BM_Export(benchmark::State &state) {
  const int rows = static_cast<int>(state.range(0));
  const TfrxPreparedPages doc = Listing(rows);
  QTemporaryDir dir;
  TFilter filter;
  filter.ShowDialog = false;
  filter.ShowProgress = false;
  // Resolved at compile time, so the other filter type need not have these members.
  if constexpr (std::is_same_v<TFilter, TfrxPDFExport>) {
    // As the data module sets it up: author and subject are written after Qt.
    filter.Title = QStringLiteral("Listado de empleados");
    filter.Author = QStringLiteral("Quenlo");
    filter.Subject = QStringLiteral("Plantillas Dinámicas Zelmar by Brisova V14.0");
    filter.Creator = QStringLiteral("Quenlo");
  }
  for (auto _ : state) {
    // The name is the same in each iteration, so a repeated export writes to the same path instead
    // of filling the directory.
    filter.FileName = dir.filePath(QStringLiteral("listado") + filter.DefaultExt());
    filter.Export(doc);
  }
  Report(state, rows, doc.Count());
}

} // namespace

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  // Takes --filas out before the benchmark library sees the arguments, since the check further
  // down rejects what that library does not know.
  const std::vector<int> sizes = zplexar::bench::TakeSizes(argc, argv);
  if (sizes.empty()) {
    return 2;
  }
  QGuiApplication app(argc, argv); // fonts need it
  // The library chooses the iteration count here, while the exports below are fixed at one
  // iteration per size.
  for (const int rows : sizes) {
    benchmark::RegisterBenchmark("BM_BuildPages", BM_BuildPages)
        ->Arg(rows)
        ->Unit(benchmark::kMillisecond);
  }
  for (const int rows : sizes) {
    benchmark::RegisterBenchmark("BM_Export<TfrxPDFExport>", BM_Export<TfrxPDFExport>)
        ->Arg(rows)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
  }
  for (const int rows : sizes) {
    benchmark::RegisterBenchmark("BM_Export<TfrxXLSXExport>", BM_Export<TfrxXLSXExport>)
        ->Arg(rows)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
