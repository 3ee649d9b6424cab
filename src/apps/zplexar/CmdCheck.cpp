// zplexar check: a template looked over without running it.
#include "apps/zplexar/CliSession.h"
#include "apps/zplexar/Commands.h"

#include "catalogue/DPlexar.h"
#include "platform/framework/SDCOMConnection.h"
#include "platform/framework/TQnFrxDBComponents.h"
#include "platform/report/Check.h"
#include "platform/rtl/Exception.h"
#include "server/AppServerSession.h"
#include "server/PgStorage.h"
#include "server/SqliteStorage.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>

#include <cstdio>

namespace zplexar::apps {

namespace {

const char *kCheckUsage =
    "Uso: zplexar check PLANTILLA.fr3 [--db ARCHIVO | --pg CONEXIÓN | --server SERVIDOR:PUERTO]\n"
    "                   [--usuario U --password-file ARCHIVO [--empresa N]]\n"
    "\n"
    "Revisa la plantilla sin ejecutarla: compila cada expresión y el guion, y\n"
    "busca bandas maestras sin conjunto de datos, conjuntos de datos, variables y\n"
    "funciones que nadie define, construcciones del guion que el motor no ejecuta,\n"
    "fuentes que no están instaladas e imágenes que no se pueden leer.\n"
    "Con una base de datos, cada consulta se prepara (sin ejecutarse) con las\n"
    "mismas reglas que el servidor aplica a las consultas de las plantillas:\n"
    "  --db ARCHIVO      la base SQLite del servidor embebido\n"
    "  --pg CONEXIÓN     la base PostgreSQL (cadena de conexión de libpq, sin contraseña:\n"
    "                    use ~/.pgpass o PGPASSFILE)\n"
    "  --server S:P      el servidor de red (TLS con la CA de ZPLEXAR_SERVER_CA); pide\n"
    "                    --usuario y --password-file\n"
    "Con --usuario y --password-file la revisión entra como ese usuario y ve lo que\n"
    "él vería: solo las filas de sus empresas.\n"
    "Cada hallazgo sale en una línea: \"error|aviso: OBJETO (línea N): texto\".\n"
    "\n"
    "Estado de salida: 0 sin hallazgos, 1 solo avisos, 2 algún error,\n"
    "3 uso incorrecto, plantilla que no se puede leer o base de datos que no se\n"
    "puede abrir.\n";

// Where the statements are prepared; whichever of these is open.
struct TPreparador {
  // Owns what Preparar points into, so the function must not be called after this struct is gone.
  // Moving the struct is harmless, as the objects stay where they are on the heap.
  std::unique_ptr<server::IStorage> Almacen;
  std::unique_ptr<server::IAppServerSession> Sesion;
  std::unique_ptr<TCliSession> Cli;
  // Empty when no database was named; the template is then checked without preparing its queries.
  std::function<QString(const QString &)> Preparar;
};

// Picks one of four ways: PostgreSQL, with or without a user; a full command session for --db or
// --server with a user; the SQLite file opened directly; or nothing, with Preparar left empty.
TPreparador AbrirPreparador(const TCliSessionOptions &pSesion, const QString &pStPg) {
  TPreparador p;
  // Any sign-in option is enough, and --server always needs one. So --db with --usuario alone goes
  // to the session, which reports the missing --password-file, instead of quietly checking without
  // a user.
  const bool signIn = !pSesion.User.isEmpty() || !pSesion.PasswordFile.isEmpty() ||
                      pSesion.Server || pSesion.Company != 0;
  if (!pStPg.isEmpty()) {
    // Db also holds the address given by --server, so this one test covers both options.
    if (!pSesion.Db.isEmpty())
      throw rtl::Exception(QStringLiteral("--pg no va con --db ni con --server"));
    p.Almacen = server::PgStorage::Open(pStPg, server::PgStorage::OptionsFromEnvironment());
  } else if (signIn) {
    // Checks its own required options and throws when one is missing. The connection taken from it
    // stays valid because p keeps the session.
    p.Cli = std::make_unique<TCliSession>(pSesion);
    framework::SDCOMConnection &conexion = p.Cli->Connection();
    p.Preparar = catalogue::OpcionesRevisionPlantilla(conexion).PrepareSQL;
    return p;
  } else if (!pSesion.Db.isEmpty()) {
    // No user here: statements are prepared on the storage itself, without a session.
    p.Almacen =
        server::SqliteStorage::Open(pSesion.Db, server::SqliteStorage::OptionsFromEnvironment());
  } else {
    return p;
  }
  // Only PostgreSQL gets this far with a sign-in; the other sign-in case has already returned.
  if (signIn) {
    // PostgreSQL with a user: the server's own session on that database.
    if (pSesion.User.isEmpty())
      throw rtl::Exception(QStringLiteral("Falta la opción --usuario"));
    if (pSesion.PasswordFile.isEmpty())
      throw rtl::Exception(QStringLiteral("Falta la opción --password-file"));
    // The storage moves into the session and p.Almacen is null afterwards, so Preparar has to go
    // through the session from here on.
    p.Sesion = server::TAppServerSession::SignIn(std::move(p.Almacen), pSesion.User,
                                                 ReadPasswordFile(pSesion.PasswordFile));
    if (pSesion.Company != 0)
      p.Sesion->SetCompany(pSesion.Company);
    // A plain pointer is captured and not p, which is local: a reference to it would dangle once
    // the function returns.
    server::IAppServerSession *session = p.Sesion.get();
    p.Preparar = [session](const QString &pStSql) {
      QVariantList args{pStSql};
      return session->CallMethod(QStringLiteral("RevisarSentencia"), args).toString();
    };
    return p;
  }
  server::IStorage *storage = p.Almacen.get();
  p.Preparar = [storage](const QString &pStSql) { return storage->PrepareClient(pStSql); };
  return p;
}

} // namespace

// The exit status tells findings apart from failures: 1 and 2 describe the template, so wrong
// usage, an unreadable template and a failed sign-in share 3.
int CmdCheck(int argc, char **argv, const QStringList &pArgs) {
  if (pArgs.contains(QLatin1String("--help")) || pArgs.contains(QLatin1String("-h"))) {
    std::fputs(kCheckUsage, stdout);
    return 0;
  }
  // Fonts are known only to a GUI application; offscreen needs no display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  QStringList args = pArgs;
  TCliSessionOptions sesion;
  QString pg;
  try {
    sesion = TakeSessionOptions(args);
    // Handled here because TakeSessionOptions does not know --pg and leaves it among the rest.
    // Option and value go together, so "a.fr3 --pg X" leaves just "a.fr3" for the count below.
    if (const qsizetype at = args.indexOf(QStringLiteral("--pg")); at >= 0) {
      if (at + 1 >= args.size())
        throw rtl::Exception(QStringLiteral("Falta el valor de la opción --pg"));
      pg = args.at(at + 1);
      args.remove(at, 2);
    }
  } catch (const rtl::Exception &e) {
    std::fprintf(stderr, "zplexar: %s\n", e.what());
    return 3;
  }
  // Exactly one name must remain. The "--" test gives the usage text for an unknown option
  // standing alone, instead of trying to open it as a template.
  if (args.size() != 1 || args.first().startsWith(QLatin1String("--"))) {
    std::fputs(kCheckUsage, stderr);
    return 3;
  }
  // Opened before the database, so a mistyped name is reported without a sign-in.
  QFile file(args.first());
  if (!file.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "zplexar: no se puede leer la plantilla '%s'\n", qPrintable(args.first()));
    return 3;
  }
  // The suite's own dataset class, as the run registers it.
  const framework::TQnFrxDBComponents components;
  report::TfrxCheckOptions options = catalogue::OpcionesRevisionPlantilla();
  options.TemplateFolder = QFileInfo(args.first()).absolutePath();
  try {
    // Must live until CheckTemplate has returned: options.PrepareSQL is a copy of a function that
    // points into the storage or session held here.
    const TPreparador preparador = AbrirPreparador(sesion, pg);
    options.PrepareSQL = preparador.Preparar;
    const std::vector<report::TfrxCheckFinding> findings =
        report::CheckTemplate(file.readAll(), options);
    // Findings go to the standard output and failures to the standard error, so a script can
    // collect the findings alone.
    for (const report::TfrxCheckFinding &finding : findings)
      std::printf("%s\n", report::FindingText(finding).toUtf8().constData());
    if (findings.empty())
      return 0;
    // One error outweighs any number of warnings: five warnings and one error give 2, five
    // warnings give 1.
    return report::HasErrors(findings) ? 2 : 1;
  } catch (const rtl::Exception &e) {
    std::fprintf(stderr, "zplexar: %s\n", e.what());
    return 3;
  }
}

} // namespace zplexar::apps
