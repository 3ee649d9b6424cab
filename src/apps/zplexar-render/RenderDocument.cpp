/*
 * Turns a report template into PDF, XLSX, CSV or PNG files. RenderAlone runs the whole sequence
 * for the command line: it takes the output options out of the arguments, treats what is left as
 * the template, loads it, prepares the report and writes each requested output. An empty string in
 * the outputs means that format was not asked for. Failures travel as rtl exceptions, which
 * RenderAlone turns into a message and exit code 1. LoadTemplate and PrepareAndWrite work on a
 * report owned by their caller.
 */
#include "apps/zplexar-render/RenderDocument.h"

#include "platform/report/ExportFilters.h"
#include "platform/report/Renderer.h"
#include "platform/report/Report.h"
#include "platform/rtl/Exception.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSaveFile>
#include <QTemporaryDir>

#include <cstdio>

namespace zplexar::render {

namespace {

const char *kUsage =
    "Uso: zplexar-render PLANTILLA.fr3 [--pdf SALIDA] [--xlsx SALIDA] [--csv SALIDA]\n"
    "                    [--png CARPETA]\n"
    "\n"
    "Prepara la plantilla con el motor de reportes solo, sin servidor, y la exporta\n"
    "a los formatos pedidos (PNG: una imagen por página, PAGINA_1.png, ..., a 96 ppp).\n"
    "Las consultas a una base de datos se imprimen vacías, con una advertencia;\n"
    "zplexar render las ejecuta en el servidor con una sesión.\n"
    "Imprime las páginas preparadas y las advertencias de la carga.\n";

[[noreturn]] void CannotWrite(const QString &pStFile, const QString &pStWhy) {
  throw rtl::EInOutError(QStringLiteral("No se pudo escribir '%1': %2").arg(pStFile, pStWhy), 0);
}

// An output must name a file: a folder would get the filter's extension added and the
// document written beside it.
void CheckOutput(const QString &pStFile) {
  // TakeRenderOutputs runs this before the template is even read, so a wrong name costs no
  // rendering; Export repeats it for the path it is about to write.
  if (!pStFile.isEmpty() && QFileInfo(pStFile).isDir())
    CannotWrite(pStFile, QStringLiteral("es una carpeta; indique el nombre del archivo"));
}

// The filters add their extension to a name without one, so the document is exported to a
// scratch file and its bytes written to the named path.
void Export(report::TfrxReport &pReport, report::TfrxCustomExportFilter &pFilter,
            const QString &pStFile) {
  CheckOutput(pStFile);
  // The folder and the scratch document vanish when this function ends, by return or by exception.
  QTemporaryDir scratch;
  if (!scratch.isValid())
    CannotWrite(pStFile, scratch.errorString());
  pFilter.ShowDialog = false;
  pFilter.ShowProgress = false;
  pFilter.OpenAfterExport = false;
  pFilter.OverwritePrompt = false;
  // Giving the name its extension beforehand means the file to read back is known exactly.
  pFilter.FileName = scratch.filePath(QStringLiteral("documento") + pFilter.DefaultExt());
  if (!pReport.Export(pFilter))
    CannotWrite(pStFile, QStringLiteral("la exportación no se hizo"));
  QFile produced(pFilter.FileName);
  if (!produced.open(QIODevice::ReadOnly))
    CannotWrite(pStFile, produced.errorString());
  const QByteArray bytes = produced.readAll();
  const QFileInfo target(pStFile);
  // An existing target that is not a regular file, such as /dev/stdout or a named pipe, is written
  // to directly: QSaveFile renames a temporary file over its target, which does not suit a device.
  // Unbuffered makes a failed write show up in the write call.
  if (target.exists() && !target.isFile()) {
    QFile out(pStFile);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered) ||
        out.write(bytes) != bytes.size() || !out.flush())
      CannotWrite(pStFile, out.errorString());
    return;
  }
  // A previous file at this path keeps its content until commit succeeds, so a failed write does
  // not leave half a document.
  QSaveFile out(pStFile);
  if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
    CannotWrite(pStFile, out.errorString());
}

void Print(const QString &pStText) {
  std::fputs(pStText.toUtf8().constData(), stdout);
}

} // namespace

// Removes the option and its value from pArgs: {"a.fr3", "--pdf", "x.pdf"} returns "x.pdf" and
// leaves {"a.fr3"}. An absent option gives an empty string. Only the first occurrence is taken, so
// a repeated one stays in the list and RenderAlone does not accept it. The next argument is the
// value whatever it looks like: "--pdf --csv" yields "--csv".
QString TakeOption(QStringList &pArgs, const QString &pStName) {
  const qsizetype index = pArgs.indexOf(pStName);
  if (index < 0)
    return {};
  if (index + 1 >= pArgs.size())
    throw rtl::Exception(QStringLiteral("Falta el valor de la opción %1").arg(pStName));
  const QString value = pArgs.at(index + 1);
  pArgs.remove(index, 2);
  return value;
}

TRenderOutputs TakeRenderOutputs(QStringList &pArgs) {
  TRenderOutputs outputs;
  outputs.Pdf = TakeOption(pArgs, QStringLiteral("--pdf"));
  outputs.Xlsx = TakeOption(pArgs, QStringLiteral("--xlsx"));
  outputs.Csv = TakeOption(pArgs, QStringLiteral("--csv"));
  outputs.PngFolder = TakeOption(pArgs, QStringLiteral("--png"));
  // PngFolder is left out because it is meant to be a folder.
  for (const QString &output : {outputs.Pdf, outputs.Xlsx, outputs.Csv})
    CheckOutput(output);
  return outputs;
}

QByteArray ReadTemplate(const QString &pStFile) {
  QFile file(pStFile);
  if (!file.open(QIODevice::ReadOnly))
    throw rtl::EInOutError(
        QStringLiteral("No se puede abrir la plantilla '%1': %2").arg(pStFile, file.errorString()),
        0);
  return file.readAll();
}

void LoadTemplate(report::TfrxReport &pReport, const QByteArray &pDefinition,
                  const QString &pStTemplateFile) {
  pReport.Clear();
  // Set before the load, so the report knows the folder while it reads the definition; the memory
  // buffer carries no path of its own.
  pReport.TemplateFolder = QFileInfo(pStTemplateFile).absolutePath();
  QBuffer buffer;
  buffer.setData(pDefinition);
  buffer.open(QIODevice::ReadOnly);
  pReport.LoadFromStream(buffer);
}

void PrepareAndWrite(report::TfrxReport &pReport, const TRenderOutputs &pOutputs,
                     const TRenderFilters &pFilters, const QString &pStTemplateFile) {
  pReport.ShowProgress = false; // a render shows no window
  pReport.PrepareReport(true);
  // Warnings are read after preparing, so those added by that step are included. They go to
  // stderr, apart from the page count on stdout.
  for (const QString &warning : pReport.Warnings())
    std::fprintf(stderr, "zplexar: %s\n", qPrintable(warning));

  // Pairs each output name with its filter. A filter may be null as long as its output is empty,
  // since the loop skips that pair before touching the filter.
  const std::pair<const QString *, report::TfrxCustomExportFilter *> documents[] = {
      {&pOutputs.Pdf, pFilters.Pdf},
      {&pOutputs.Xlsx, pFilters.Xlsx},
      {&pOutputs.Csv, pFilters.Csv}};
  for (const auto &[file, filter] : documents) {
    if (file->isEmpty())
      continue;
    Q_ASSERT_X(filter, "PrepareAndWrite", "an output asked for without its filter");
    Export(pReport, *filter, *file);
  }
  if (!pOutputs.PngFolder.isEmpty()) {
    // If the folder cannot be made, the failure surfaces when the first page is saved.
    QDir().mkpath(pOutputs.PngFolder);
    // Only the last extension is dropped and pages count from 1: the first page of
    // "ventas.mes.fr3" becomes "ventas.mes_1.png".
    const QString base = QFileInfo(pStTemplateFile).completeBaseName();
    for (int p = 0; p < pReport.PreparedPages.Count(); ++p) {
      const QString name =
          QDir(pOutputs.PngFolder).filePath(QStringLiteral("%1_%2.png").arg(base).arg(p + 1));
      if (!report::TfrxRenderer::RenderPage(pReport.PreparedPages, p, 96).save(name, "PNG"))
        throw rtl::EInOutError(QStringLiteral("No se pudo escribir '%1'").arg(name), 0);
    }
  }
  // Reached only when every requested output was written, as a failure throws before it.
  Print(QStringLiteral("%1 páginas\n").arg(pReport.PreparedPages.Count()));
}

// Returns 0 on success or help, 1 when an rtl exception stops the work and 2 when there are no
// arguments. Help wins wherever it stands in pArgs; argc and argv serve only to start Qt.
int RenderAlone(int argc, char **argv, const QStringList &pArgs) {
  if (pArgs.contains(QLatin1String("--help")) || pArgs.contains(QLatin1String("-h"))) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (pArgs.isEmpty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // Painting needs a platform, not a display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt picks its platform while this object is built, so the variable has to be set above it.
  QGuiApplication app(argc, argv);
  try {
    // A working copy, because taking the options shortens the list and pArgs is const.
    QStringList args = pArgs;
    const TRenderOutputs outputs = TakeRenderOutputs(args);
    if (args.isEmpty())
      throw rtl::Exception(QStringLiteral("Falta la plantilla .fr3"));
    const QString templateFile = args.takeFirst();
    // Anything left after the options and one template is refused, before any file is read or
    // written.
    if (!args.isEmpty())
      throw rtl::Exception(QStringLiteral("Argumento desconocido '%1'").arg(args.first()));
    report::TfrxReport report;
    LoadTemplate(report, ReadTemplate(templateFile), templateFile);
    report::TfrxPDFExport pdf;
    report::TfrxXLSXExport xlsx;
    report::TfrxCSVExport csv;
    PrepareAndWrite(report, outputs, {&pdf, &xlsx, &csv}, templateFile);
    return 0;
  } catch (const rtl::Exception &e) {
    std::fprintf(stderr, "zplexar: %s\n", e.what());
    return 1;
  }
}

} // namespace zplexar::render
