// Report engine: a template checked without running it.
//
// The template is loaded with the ordinary loader; every expression and the
// script are compiled, never evaluated; bands, objects and queries are looked
// over for what would fail or print wrong at run time. Each finding names the
// object and its line in the template.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace zplexar::report {

enum class TfrxCheckSeverity { Warning, Error };

struct TfrxCheckFinding {
  TfrxCheckSeverity Severity = TfrxCheckSeverity::Error;
  QString Object; ///< the object's name ("Script" for the script, empty for the template)
  int Line = 0;   ///< 1-based line in the template (or in the script); 0 when unknown
  QString Text;   ///< in Spanish
};

/// What the host supplies at run time, which the template alone does not show.
struct TfrxCheckOptions {
  /// Function declarations the host registers ("Function X(a: T): R;").
  QStringList Functions;
  /// Names of the host's datasets (user names, "QryDQBE").
  QStringList DataSets;
  /// True for a variable the host answers (OnGetValue); unset: none.
  std::function<bool(const QString &pStName)> KnowsVariable;
  /// Prepares a query's statement without running it: the refusal's text,
  /// empty when the statement is accepted. Unset: statements are not checked.
  std::function<QString(const QString &pStSQL)> PrepareSQL;
  /// Folder where pictures linked by file are looked for.
  QString TemplateFolder;
};

/// Checks the ".fr3" text pTemplate. A template that does not load is one
/// error finding; nothing is thrown.
std::vector<TfrxCheckFinding> CheckTemplate(const QByteArray &pTemplate,
                                            const TfrxCheckOptions &pOptions = {});

/// "error: OBJETO (línea N): texto" ("aviso" for a warning; the object and the
/// line are left out when unknown).
QString FindingText(const TfrxCheckFinding &pFinding);

/// True when some finding is an error.
bool HasErrors(const std::vector<TfrxCheckFinding> &pFindings);

} // namespace zplexar::report
