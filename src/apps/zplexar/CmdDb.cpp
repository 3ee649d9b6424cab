// zplexar db: creates, migrates and seeds the embedded server's database.
#include "apps/zplexar/Commands.h"

#include "platform/rtl/Exception.h"
#include "seed/DemoSeed.h"
#include "server/PgStorage.h"
#include "server/SqliteStorage.h"
#include "signer/CertificadoFirma.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cstdio>

namespace zplexar::apps {

namespace {

const char *kDbUsage =
    "Uso: zplexar db init|migrate|seed --db ARCHIVO\n"
    "     zplexar db init|migrate|seed --pg CONEXIÓN   (PostgreSQL; cadena de conexión de libpq,\n"
    "           mejor sin contraseña: use ~/.pgpass o PGPASSFILE)\n"
    "     zplexar db plantilla --db ARCHIVO|--pg CONEXIÓN --empresa N --plantilla COD\n"
    "           --archivo PLANTILLA.fr3 [--forzar]   (zplexar db plantilla --help)\n"
    "\n"
    "  init     crea una base de datos vacía con el esquema actual (el archivo no\n"
    "           debe existir)\n"
    "  migrate  lleva una base de datos existente a la versión de esquema actual\n"
    "  seed     crea (si falta), migra y llena la base de demostración; repetirla no\n"
    "           duplica datos. Los usuarios ADMIN y CONSULTA reciben la contraseña de\n"
    "           ZPLEXAR_DEMO_PASSWORD (sin ella, la de demostración del README).\n"
    "           Junto a ARCHIVO deja el certificado de firma de demostración\n"
    "           (ARCHIVO.firma.p12, su CA en ARCHIVO.firma-ca.pem y su contraseña en\n"
    "           ARCHIVO.firma.clave, o la de ZPLEXAR_FIRMA_PASSWORD), si aún no existe.\n"
    "  plantilla revisa una plantilla .fr3 y la guarda como la definición de una\n"
    "           plantilla del catálogo\n";

// Uses fputs and not printf, so a "%" in a file name is not read as a format.
void Print(const QString &pStText) {
  std::fputs(pStText.toUtf8().constData(), stdout);
}

// The demo signer beside the database: made once, with the password of
// ZPLEXAR_FIRMA_PASSWORD or a random one kept in an owner-only file, so that no
// password is built in.
void SembrarCertificadoDemo(const QString &pStDb) {
  // The full database name is kept in front: "demo.db" gives "demo.db.firma.p12", so two databases
  // in one folder do not share a certificate.
  const QString p12 = pStDb + QStringLiteral(".firma.p12");
  const QString ca = pStDb + QStringLiteral(".firma-ca.pem");
  const QString clave = pStDb + QStringLiteral(".firma.clave");
  // Only the .p12 decides. While it exists the CA and password files are neither checked nor
  // rewritten, so a repeated seed keeps the same signer.
  if (QFileInfo::exists(p12)) {
    Print(QStringLiteral("Certificado de firma de demostración: %1 (ya existía)\n").arg(p12));
    return;
  }
  QByteArray password = qgetenv("ZPLEXAR_FIRMA_PASSWORD");
  const bool ownPassword = password.isEmpty();
  if (ownPassword) {
    // 24 bytes are filled as 6 words of 32 bits and become 32 characters of URL-style base64. As
    // 24 divides by 3 there is no padding, and the text holds no character that needs quoting in a
    // shell.
    QByteArray random(24, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(random.data()),
                                          random.size() / 4);
    password = random.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    // Written before the certificate, so that no .p12 is left behind whose password could not be
    // stored. If making the certificate fails, the next run finds no .p12, draws a new password
    // and replaces this file.
    QFile file(clave);
    // The order matters: access is narrowed to the owner while the file is still empty, and only
    // then does the password go in. The expected length counts the line break, so 32 characters
    // must write 33 bytes.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(password + '\n') != password.size() + 1)
      throw rtl::Exception(
          QStringLiteral("No se puede escribir el archivo de contraseña '%1'").arg(clave));
  }
  signer::CrearCertificadoDemo(p12, password, ca);
  password.fill('\0');
  // The indented lines have the NAME=value form, ready to copy into the environment of the program
  // that signs.
  Print(QStringLiteral("Certificado de firma de demostración: %1 (CA en %2)\n"
                       "  ZPLEXAR_FIRMA_P12=%1\n")
            .arg(p12, ca));
  // Only for the password made here; one that came from the environment has no file to point to.
  if (ownPassword)
    Print(QStringLiteral("  ZPLEXAR_FIRMA_PASSWORD_FILE=%1\n").arg(clave));
}

// The same orders on PostgreSQL. The connection string is never printed: it may hold a password.
int DbPostgres(const QString &pStAction, const QString &pStConnInfo) {
  // The order is checked before the database is opened, so a mistyped one changes nothing. Only
  // init sets Create here; seed and migrate keep the options as the environment gives them.
  server::TPgOptions options = server::PgStorage::OptionsFromEnvironment();
  if (pStAction == QLatin1String("init"))
    options.Create = true;
  else if (pStAction != QLatin1String("seed") && pStAction != QLatin1String("migrate"))
    throw rtl::Exception(QStringLiteral("Orden desconocida '%1'").arg(pStAction));
  // Opening also brings the schema up to date, which is why migrate has no step of its own below
  // and only reports the version.
  const auto storage = server::PgStorage::Open(pStConnInfo, options);
  if (pStAction == QLatin1String("seed")) {
    const server::TSeedSummary summary = server::SembrarDemo(*storage, server::DemoPassword());
    Print(QStringLiteral("Base de demostración PostgreSQL: %1 empresas, %2 usuarios, %3 permisos "
                         "de plantilla, %4 empleados\n")
              .arg(summary.Companies)
              .arg(summary.Users)
              .arg(summary.Templates)
              .arg(summary.Employees));
  } else {
    Print(QStringLiteral("Base de datos PostgreSQL en la versión de esquema %1\n")
              .arg(storage->SchemaVersion()));
  }
  return 0;
}

} // namespace

int CmdDb(int argc, char **argv, const QStringList &pArgs) {
  // Comes before the help test and the application object, so "db plantilla --help" reaches that
  // command, which receives argc and argv for itself.
  if (!pArgs.isEmpty() && pArgs.first() == QLatin1String("plantilla"))
    return CmdDbPlantilla(argc, argv, pArgs.mid(1));
  if (pArgs.contains(QLatin1String("--help")) || pArgs.contains(QLatin1String("-h"))) {
    std::fputs(kDbUsage, stdout);
    return 0;
  }
  QCoreApplication app(argc, argv);
  // Every rtl::Exception below, from a wrong argument to a database that cannot be opened, ends in
  // status 1 with its message.
  try {
    QStringList args = pArgs;
    if (args.isEmpty())
      throw rtl::Exception(QStringLiteral("Falta la orden: init, migrate, seed o plantilla"));
    const QString action = args.takeFirst();
    QString file;
    QString pg;
    // Options may come in any order, and a repeated one keeps its last value. An option at the end
    // without a value fails its emptiness test and is reported as an unknown argument.
    while (!args.isEmpty()) {
      const QString arg = args.takeFirst();
      if (arg == QLatin1String("--db") && !args.isEmpty())
        file = args.takeFirst();
      else if (arg == QLatin1String("--pg") && !args.isEmpty())
        pg = args.takeFirst();
      else
        throw rtl::Exception(QStringLiteral("Argumento desconocido '%1'").arg(arg));
    }
    if (!pg.isEmpty() && !file.isEmpty())
      throw rtl::Exception(QStringLiteral("--db y --pg no van juntas"));
    // From here on the order concerns an SQLite file; DbPostgres checks the order by itself.
    if (!pg.isEmpty())
      return DbPostgres(action, pg);
    if (file.isEmpty())
      throw rtl::Exception(QStringLiteral("Falta --db ARCHIVO"));
    server::TSqliteOptions options = server::SqliteStorage::OptionsFromEnvironment();
    // init refuses an existing file, so a database in use is not taken for a new one. seed also
    // sets Create but skips that test, because it may be repeated on its own database. migrate
    // leaves the options alone.
    if (action == QLatin1String("init")) {
      if (QFileInfo::exists(file))
        throw rtl::Exception(QStringLiteral("La base de datos %1 ya existe").arg(file));
      options.Create = true;
    } else if (action == QLatin1String("seed")) {
      options.Create = true;
    } else if (action != QLatin1String("migrate")) {
      throw rtl::Exception(QStringLiteral("Orden desconocida '%1'").arg(action));
    }
    // Reached only with a known order, so a mistyped one creates no file. As on PostgreSQL,
    // opening does the migration.
    const auto storage = server::SqliteStorage::Open(file, options);
    if (action == QLatin1String("seed")) {
      const server::TSeedSummary summary = server::SembrarDemo(*storage, server::DemoPassword());
      Print(QStringLiteral("Base de demostración %1: %2 empresas, %3 usuarios, %4 permisos de "
                           "plantilla, %5 empleados\n")
                .arg(file)
                .arg(summary.Companies)
                .arg(summary.Users)
                .arg(summary.Templates)
                .arg(summary.Employees));
      // Only for SQLite, as the files are placed beside the database file. It runs after the
      // seeding, so if the password file cannot be written the command ends with status 1 but the
      // demo data stays; running seed again tries the certificate once more.
      SembrarCertificadoDemo(file);
    } else {
      // Shared by init and migrate: the version is read from the opened storage, so it is the one
      // reached after any migration.
      Print(QStringLiteral("Base de datos %1 en la versión de esquema %2\n")
                .arg(file)
                .arg(storage->SchemaVersion()));
    }
    return 0;
  } catch (const rtl::Exception &e) {
    std::fprintf(stderr, "zplexar: %s\n", e.what());
    return 1;
  }
}

} // namespace zplexar::apps
