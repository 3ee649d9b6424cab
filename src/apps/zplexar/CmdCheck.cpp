// zplexar check: a template looked over without running it.
#include "apps/zplexar/Commands.h"

#include "catalogue/DPlexar.h"
#include "platform/framework/TQnFrxDBComponents.h"
#include "platform/report/Check.h"
#include "platform/rtl/Exception.h"
#include "server/SqliteStorage.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>

#include <cstdio>

namespace zplexar::apps {

namespace {

const char *kCheckUsage =
    "Uso: zplexar check PLANTILLA.fr3 [--db ARCHIVO]\n"
    "\n"
    "Revisa la plantilla sin ejecutarla: compila cada expresión y el guion, y\n"
    "busca bandas maestras sin conjunto de datos, conjuntos de datos, variables y\n"
    "funciones que nadie define, construcciones del guion que el motor no ejecuta,\n"
    "fuentes que no están instaladas e imágenes que no se pueden leer.\n"
    "Con --db, cada consulta se prepara (sin ejecutarse) en esa base de datos con\n"
    "las mismas reglas que el servidor aplica a las consultas de las plantillas.\n"
    "Cada hallazgo sale en una línea: \"error|aviso: OBJETO (línea N): texto\".\n"
    "\n"
    "Estado de salida: 0 sin hallazgos, 1 solo avisos, 2 algún error,\n"
    "3 uso incorrecto o plantilla que no se puede leer.\n";

} // namespace

int CmdCheck(int argc, char **argv, const QStringList &pArgs) {
  if (pArgs.contains(QLatin1String("--help")) || pArgs.contains(QLatin1String("-h"))) {
    std::fputs(kCheckUsage, stdout);
    return 0;
  }
  QStringList args = pArgs;
  QString db;
  if (const qsizetype at = args.indexOf(QStringLiteral("--db")); at >= 0) {
    if (at + 1 >= args.size()) {
      std::fputs(kCheckUsage, stderr);
      return 3;
    }
    db = args.at(at + 1);
    args.remove(at, 2);
  }
  if (args.size() != 1 || args.first().startsWith(QLatin1String("--"))) {
    std::fputs(kCheckUsage, stderr);
    return 3;
  }
  // Fonts are known only to a GUI application; offscreen needs no display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  QFile file(args.first());
  if (!file.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "zplexar: no se puede leer la plantilla '%s'\n", qPrintable(args.first()));
    return 3;
  }
  // The suite's own dataset class, as the run registers it.
  const framework::TQnFrxDBComponents components;
  report::TfrxCheckOptions options = catalogue::OpcionesRevisionPlantilla();
  options.TemplateFolder = QFileInfo(args.first()).absolutePath();
  std::unique_ptr<server::SqliteStorage> storage;
  if (!db.isEmpty()) {
    try {
      storage = server::SqliteStorage::Open(db, server::SqliteStorage::OptionsFromEnvironment());
    } catch (const rtl::Exception &e) {
      std::fprintf(stderr, "zplexar: %s\n", e.what());
      return 3;
    }
    options.PrepareSQL = [&storage](const QString &pStSql) {
      return storage->PrepareClient(pStSql);
    };
  }
  const std::vector<report::TfrxCheckFinding> findings =
      report::CheckTemplate(file.readAll(), options);
  for (const report::TfrxCheckFinding &finding : findings)
    std::printf("%s\n", report::FindingText(finding).toUtf8().constData());
  if (findings.empty())
    return 0;
  return report::HasErrors(findings) ? 2 : 1;
}

} // namespace zplexar::apps
