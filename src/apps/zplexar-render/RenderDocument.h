// The render of a template with the report engine alone: load the definition,
// prepare it without a window and write the document exactly where named.
//
// `zplexar render` adds the session and the server's data around it;
// `zplexar-render` is this unit alone (templates whose data needs no server:
// their database queries print empty, with a warning). Nothing here links
// more than the engine and the layers below it.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace zplexar::report {
class TfrxCustomExportFilter;
class TfrxReport;
} // namespace zplexar::report

namespace zplexar::render {

/// The documents a render writes; an empty name is not written.
struct TRenderOutputs {
  QString Pdf;
  QString Xlsx;
  QString Csv;
  QString PngFolder; ///< one image per page, TEMPLATE_1.png ..., at 96 dpi
};

/// The filters that write the documents, set up by the caller (the data
/// module's own in a run); nullptr where the output is not asked for.
struct TRenderFilters {
  report::TfrxCustomExportFilter *Pdf = nullptr;  // Not owned.
  report::TfrxCustomExportFilter *Xlsx = nullptr; // Not owned.
  report::TfrxCustomExportFilter *Csv = nullptr;  // Not owned.
};

/// Removes "pStName VALUE" from pArgs and returns VALUE; empty when the option
/// is absent. Throws rtl::Exception "Falta el valor de la opción <opt>" when
/// the option is the last argument.
QString TakeOption(QStringList &pArgs, const QString &pStName);

/// Takes --pdf, --xlsx, --csv and --png out of pArgs. A document named by a
/// folder is refused at once, before any (maybe long) preparation: throws
/// rtl::EInOutError "No se pudo escribir '<f>': es una carpeta; indique el
/// nombre del archivo".
TRenderOutputs TakeRenderOutputs(QStringList &pArgs);

/// The bytes of the template file. Throws rtl::EInOutError "No se puede abrir
/// la plantilla '<f>': <reason>".
QByteArray ReadTemplate(const QString &pStFile);

/// Clears pReport and loads pDefinition into it; pictures and files the
/// template names are looked for beside pStTemplateFile. Throws what the
/// loader throws on a bad definition.
void LoadTemplate(report::TfrxReport &pReport, const QByteArray &pDefinition,
                  const QString &pStTemplateFile);

/// Prepares pReport without a window, prints each load warning on the standard
/// error ("zplexar: <warning>"), writes every output asked for in pOutputs with
/// its filter of pFilters and prints "<n> páginas" on the standard output.
/// Each document is written exactly to its name, not NAME.ext: through a file
/// renamed into place (a failure leaves the old one) or straight into a device
/// or a pipe. Throws rtl::EInOutError "No se pudo escribir '<f>': <reason>" on
/// a write that fails, and what the preparation throws.
void PrepareAndWrite(report::TfrxReport &pReport, const TRenderOutputs &pOutputs,
                     const TRenderFilters &pFilters, const QString &pStTemplateFile);

/// The whole of `zplexar-render`: pArgs are the arguments after the program's
/// name. Makes its own QGuiApplication (offscreen without a display) and its
/// own export filters. Returns the exit status: 0 done, 1 a clear error on the
/// standard error, 2 bad usage.
int RenderAlone(int argc, char **argv, const QStringList &pArgs);

} // namespace zplexar::render
