// zplexar db plantilla: a template's stored definition replaced, once the checker let it.
#include "apps/zplexar/Commands.h"

#include "catalogue/DPlexar.h"
#include "platform/framework/TQnFrxDBComponents.h"
#include "platform/report/Check.h"
#include "platform/rtl/Exception.h"
#include "server/PgStorage.h"
#include "server/SqliteStorage.h"
#include "server/Templates.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>

#include <cstdio>

namespace zplexar::apps {

namespace {

// Replaces one company's stored template with the contents of a file, after checking those bytes
// against the database that will hold them. Control runs in one line: arguments are parsed and
// validated, the file is read, the storage is opened, the existing definition is looked up, the
// check runs, and only then is anything stored. An error found by the check ends the run with 2
// before the store, unless --forzar was given. Every rtl::Exception raised on the way ends it with
// 1.
const char *kPlantillaUsage =
    "Uso: zplexar db plantilla --db ARCHIVO|--pg CONEXIÓN --empresa N --plantilla COD\n"
    "                          --archivo PLANTILLA.fr3 [--forzar]\n"
    "\n"
    "Guarda PLANTILLA.fr3 como la definición de la plantilla COD de la empresa N,\n"
    "la que leen el árbol y la ejecución, para todos los usuarios que la tienen.\n"
    "Antes la revisa como zplexar check, con cada consulta preparada (sin\n"
    "ejecutarse) en esa base: los avisos se muestran y la plantilla se guarda; un\n"
    "error impide guardarla (estado 2, nada cambia), salvo con --forzar.\n"
    "Es una orden del administrador de la base: quien puede abrir el archivo de la\n"
    "base (o entrar a PostgreSQL con la cadena de conexión).\n"
    "\n"
    "Estado de salida: 0 guardada, 1 no se pudo guardar, 2 la revisión encontró\n"
    "errores y no se guardó.\n";

// Accepts 1 to pInMax and throws for the rest, including text that toInt cannot parse or that
// overflows an int. With a maximum of 32767, "32767" passes and "40000" parses but is refused.
// Since 0 never comes back, the caller can use 0 to mean that the option was not given.
int Numero(const QString &pStOption, const QString &pStText, int pInMax) {
  bool ok = false;
  const int value = pStText.toInt(&ok);
  if (!ok || value <= 0 || value > pInMax)
    throw rtl::Exception(
        QStringLiteral("El valor de %1 ('%2') no es un número válido").arg(pStOption, pStText));
  return value;
}

} // namespace

int CmdDbPlantilla(int argc, char **argv, const QStringList &pArgs) {
  // Help wins wherever it appears among the arguments, and is answered before any application
  // object, file or database is touched.
  if (pArgs.contains(QLatin1String("--help")) || pArgs.contains(QLatin1String("-h"))) {
    std::fputs(kPlantillaUsage, stdout);
    return 0;
  }
  // Fonts are known only to a GUI application; offscreen needs no display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  // Must come after the environment change above, because Qt picks its platform plugin while this
  // object is constructed.
  QGuiApplication app(argc, argv);
  try {
    QStringList args = pArgs;
    QString db;
    QString pg;
    QString archivo;
    int empresa = 0;
    int plantilla = 0;
    bool forzar = false;
    // Each pass consumes a flag alone or an option with its value, so "--empresa 5 --forzar" takes
    // two passes. The order is free, and a repeated option keeps its last value.
    while (!args.isEmpty()) {
      const QString arg = args.takeFirst();
      if (arg == QLatin1String("--forzar")) {
        forzar = true;
        continue;
      }
      const bool conValor = arg == QLatin1String("--db") || arg == QLatin1String("--pg") ||
                            arg == QLatin1String("--archivo") ||
                            arg == QLatin1String("--empresa") ||
                            arg == QLatin1String("--plantilla");
      if (!conValor)
        throw rtl::Exception(QStringLiteral("Argumento desconocido '%1'").arg(arg));
      if (args.isEmpty())
        throw rtl::Exception(QStringLiteral("Falta el valor de la opción %1").arg(arg));
      const QString value = args.takeFirst();
      if (arg == QLatin1String("--db"))
        db = value;
      else if (arg == QLatin1String("--pg"))
        pg = value;
      else if (arg == QLatin1String("--archivo"))
        archivo = value;
      else if (arg == QLatin1String("--empresa"))
        empresa = Numero(arg, value, 32767);
      else
        plantilla = Numero(arg, value, 2147483647);
    }
    // Together with the next test this leaves exactly one of the two set; an option given with an
    // empty value counts as absent.
    if (!db.isEmpty() && !pg.isEmpty())
      throw rtl::Exception(QStringLiteral("--db y --pg no van juntas"));
    if (db.isEmpty() && pg.isEmpty())
      throw rtl::Exception(QStringLiteral("Falta --db ARCHIVO o --pg CONEXIÓN"));
    for (const auto &[missing, option] :
         {std::pair{empresa == 0, "--empresa"}, std::pair{plantilla == 0, "--plantilla"},
          std::pair{archivo.isEmpty(), "--archivo"}})
      if (missing)
        throw rtl::Exception(QStringLiteral("Falta la opción %1").arg(QLatin1String(option)));
    QFile file(archivo);
    if (!file.open(QIODevice::ReadOnly))
      throw rtl::EInOutError(
          QStringLiteral("No se puede leer la plantilla '%1': %2").arg(archivo, file.errorString()),
          0);
    // The file is read once: the bytes checked below are the same ones stored, even if the file
    // changes on disk meanwhile.
    const QByteArray definicion = file.readAll();

    // A file that is not there must not become an empty database.
    if (!db.isEmpty() && !QFileInfo::exists(db))
      throw rtl::Exception(QStringLiteral("La base de datos %1 no existe").arg(db));
    std::unique_ptr<server::IStorage> storage;
    if (!pg.isEmpty())
      storage = server::PgStorage::Open(pg, server::PgStorage::OptionsFromEnvironment());
    else
      storage = server::SqliteStorage::Open(db, server::SqliteStorage::OptionsFromEnvironment());
    // The template must be there before anything is looked at.
    server::TemplateDefinition(*storage, empresa, plantilla);

    const framework::TQnFrxDBComponents components;
    report::TfrxCheckOptions options = catalogue::OpcionesRevisionPlantilla();
    options.TemplateFolder = QFileInfo(archivo).absolutePath();
    // Queries are prepared on the very storage that will receive the template. The lambda holds a
    // reference to the local pointer, so options must not be used after storage is gone.
    options.PrepareSQL = [&storage](const QString &pStSql) {
      return storage->PrepareClient(pStSql);
    };
    const std::vector<report::TfrxCheckFinding> findings =
        report::CheckTemplate(definicion, options);
    // Printed before the outcome is decided, so the findings are seen whether the template is
    // refused, forced or accepted.
    for (const report::TfrxCheckFinding &finding : findings)
      std::printf("%s\n", report::FindingText(finding).toUtf8().constData());
    // Findings that are not errors skip this block and go on to the store.
    if (report::HasErrors(findings)) {
      if (!forzar) {
        std::fprintf(stderr,
                     "zplexar: la plantilla %d tiene errores y no se guardó (--forzar la guarda "
                     "de todos modos)\n",
                     plantilla);
        return 2;
      }
      std::printf("La plantilla tiene errores; se guarda de todos modos porque se pidió "
                  "--forzar.\n");
    }
    // The returned count goes into the message and picks its noun: 1 gives "permiso", any other
    // number "permisos".
    const int filas = server::StoreTemplateDefinition(*storage, empresa, plantilla, definicion);
    std::printf("%s\n",
                QStringLiteral("Plantilla %1 guardada en la empresa %2 (%3 %4).")
                    .arg(plantilla)
                    .arg(empresa)
                    .arg(filas)
                    .arg(filas == 1 ? QStringLiteral("permiso") : QStringLiteral("permisos"))
                    .toUtf8()
                    .constData());
    return 0;
  } catch (const rtl::Exception &e) {
    std::fprintf(stderr, "zplexar: %s\n", e.what());
    return 1;
  }
}

} // namespace zplexar::apps
