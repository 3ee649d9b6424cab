// zplexar db plantilla: a template's stored definition replaced only once the checker
// lets it, and then what the run uses.
#include "server/SqliteStorage.h"
#include "server/Templates.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

using namespace zplexar;

// Status and output of one run, filled by Programa.
struct TSalida {
  int Estado = -1;
  QString Salida;
  QString Errores;
};

// Gives each test a freshly seeded SQLite database and the bytes of demo template 201. Tests alter
// a copy of those bytes, store it with Guardar and read it back with Guardada, which does not go
// through the program.
class CmdDbPlantilla : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    // Must be set before the seeding below, since Programa passes it on as the demo password. The
    // same value goes into the password file used by the run command.
    m_password = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QFile clave(Clave());
    ASSERT_TRUE(clave.open(QIODevice::WriteOnly));
    clave.write(m_password.toUtf8() + "\n");
    clave.close();
    ASSERT_EQ(Programa({QStringLiteral("db"), QStringLiteral("seed"), QStringLiteral("--db"), Db()})
                  .Estado,
              0);
    QFile demo(QStringLiteral(ZPLEXAR_TEMPLATES "/201.fr3"));
    ASSERT_TRUE(demo.open(QIODevice::ReadOnly));
    m_original = demo.readAll();
    // The tests make their variants by replacing these two texts. Checked here, a reworded demo
    // template fails at once instead of yielding unaltered copies.
    ASSERT_TRUE(m_original.contains("FROM BI_EMPLE"));
    ASSERT_TRUE(m_original.contains("CERTIFICACIÓN LABORAL\""));
  }

  TSalida Programa(const QStringList &pArgs) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("ZPLEXAR_DEMO_PASSWORD"), m_password);
    env.insert(QStringLiteral("ZPLEXAR_PBKDF2_ITERATIONS"), QStringLiteral("1000"));
    env.insert(QStringLiteral("ZPLEXAR_LOGIN_DELAY_MS"), QStringLiteral("0"));
    // Points into the test's own folder, which QTemporaryDir deletes with the fixture.
    env.insert(QStringLiteral("TEMP"), m_dir.path());
    // Qt warns on standard error without a runtime folder of its own.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
    QProcess proceso;
    proceso.setProcessEnvironment(env);
    proceso.start(QStringLiteral(ZPLEXAR_PROGRAM), pArgs);
    EXPECT_TRUE(proceso.waitForFinished(-1));
    return {proceso.exitCode(), QString::fromUtf8(proceso.readAllStandardOutput()),
            QString::fromUtf8(proceso.readAllStandardError())};
  }
  // Writes the bytes to a file and asks the program to store them as template 201 of company 1.
  // The same file name is used again at each call, with Truncate so that a shorter template leaves
  // no tail of the previous one. pExtra goes last, e.g. --forzar.
  TSalida Guardar(const QByteArray &pPlantilla, const QStringList &pExtra = {}) {
    const QString archivo = m_dir.filePath(QStringLiteral("nueva.fr3"));
    QFile file(archivo);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(pPlantilla);
    file.close();
    return Programa(QStringList{QStringLiteral("db"), QStringLiteral("plantilla"),
                                QStringLiteral("--db"), Db(), QStringLiteral("--empresa"),
                                QStringLiteral("1"), QStringLiteral("--plantilla"),
                                QStringLiteral("201"), QStringLiteral("--archivo"), archivo} +
                    pExtra);
  }
  // Reads template 201 through a storage opened for this call, so it sees what the program has
  // just committed.
  QByteArray Guardada(int pInEmpresa = 1) {
    return server::TemplateDefinition(*server::SqliteStorage::Open(Db()), pInEmpresa, 201);
  }
  QString Db() const { return m_dir.filePath(QStringLiteral("demo.db")); }
  QString Clave() const { return m_dir.filePath(QStringLiteral("clave")); }

  QTemporaryDir m_dir;
  QString m_password;
  QByteArray m_original;
};

TEST_F(CmdDbPlantilla, ATemplateWithErrorsIsRefusedAndTheStoredBytesStay) {
  const QByteArray antes = Guardada();
  ASSERT_FALSE(antes.isEmpty());
  // Company 2 has the same template number. Its bytes are kept to show at the end that a forced
  // store in company 1 leaves them alone.
  const QByteArray otraEmpresa = Guardada(2);
  QByteArray mala = m_original;
  mala.replace("FROM BI_EMPLE", "FROM BI_EMPLE, ZS_USUA");
  const TSalida r = Guardar(mala);
  EXPECT_EQ(r.Estado, 2) << r.Errores.toStdString();
  EXPECT_EQ(r.Salida, QStringLiteral("error: QryCertificado (línea 17): El servidor rechaza la "
                                     "sentencia: Sentencia no permitida: la tabla ZS_USUA no está "
                                     "disponible para consultas\n"));
  // The findings go to standard output and the refusal to standard error, so a caller can read the
  // findings without the message mixed in.
  EXPECT_EQ(r.Errores, QStringLiteral("zplexar: la plantilla 201 tiene errores y no se guardó "
                                      "(--forzar la guarda de todos modos)\n"));
  EXPECT_EQ(Guardada(), antes);

  // Asked for, it is stored all the same, saying so; only in the company named.
  const TSalida forzada = Guardar(mala, {QStringLiteral("--forzar")});
  // The same bytes that ended with 2 now end with 0: --forzar changes the outcome, not the
  // findings.
  EXPECT_EQ(forzada.Estado, 0) << forzada.Errores.toStdString();
  EXPECT_TRUE(forzada.Salida.contains(QStringLiteral(
      "La plantilla tiene errores; se guarda de todos modos porque se pidió --forzar.\n")))
      << forzada.Salida.toStdString();
  EXPECT_EQ(Guardada(), mala);
  EXPECT_EQ(Guardada(2), otraEmpresa);
}

TEST_F(CmdDbPlantilla, ACleanTemplateIsStoredForEveryGrantAndIsWhatTheNextRunUses) {
  QByteArray nueva = m_original;
  nueva.replace("CERTIFICACIÓN LABORAL\"", "CERTIFICACIÓN LABORAL REVISADA\"");
  const TSalida r = Guardar(nueva);
  ASSERT_EQ(r.Estado, 0) << r.Salida.toStdString() << r.Errores.toStdString();
  // Anchored at both ends, so no further line may follow. The captured number is compared below
  // with the grants in the database, and "permisos?" also accepts the singular.
  const QRegularExpressionMatch m =
      QRegularExpression(QStringLiteral("^Plantilla 201 guardada en la empresa 1 \\((\\d+) "
                                        "permisos?\\)\\.\\n$"))
          .match(r.Salida);
  ASSERT_TRUE(m.hasMatch()) << r.Salida.toStdString();
  const auto storage = server::SqliteStorage::Open(Db());
  data::TParams none;
  const data::TDataPacket grants = storage->Query(
      QStringLiteral("SELECT PLA_PPLA FROM GN_PEPLA WHERE COD_EMPR = 1 AND COD_PPLA = 201"), none);
  // The printed count must be the number of grant rows for this company and template, all of which
  // hold the new bytes.
  EXPECT_EQ(m.captured(1).toInt(), static_cast<int>(grants.Rows.size()));
  for (const QVariantList &row : grants.Rows)
    EXPECT_EQ(row.at(0).toByteArray(), nueva);

  const TSalida run =
      Programa({QStringLiteral("run"), QStringLiteral("--db"), Db(), QStringLiteral("--empresa"),
                QStringLiteral("1"), QStringLiteral("--usuario"), QStringLiteral("ADMIN"),
                QStringLiteral("--password-file"), Clave(), QStringLiteral("--plantilla"),
                QStringLiteral("201")});
  ASSERT_EQ(run.Estado, 0) << run.Salida.toStdString() << run.Errores.toStdString();
  // Takes the highest generation number as the document the run has just registered. The storage
  // was opened before the run, but the query is made after it.
  const data::TDataPacket doc = storage->Query(
      QStringLiteral("SELECT DOC_GENE FROM ZS_GENE ORDER BY RMT_GENE DESC LIMIT 1"), none);
  ASSERT_EQ(doc.Rows.size(), 1u);
  const QString pdf = m_dir.filePath(QStringLiteral("registrado.pdf"));
  QFile out(pdf);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  out.write(doc.Rows.front().at(0).toByteArray());
  // Flushes the PDF before pdftotext opens it by its path.
  out.close();
  QProcess pdftotext;
  // "-" sends the text to standard output. The tool must be on the PATH; if it cannot be started,
  // waitForFinished returns false and the test stops there.
  pdftotext.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
  ASSERT_TRUE(pdftotext.waitForFinished(60000));
  // The new title in the registered PDF proves that the run printed the stored definition and not
  // the demo file.
  EXPECT_TRUE(QString::fromUtf8(pdftotext.readAllStandardOutput())
                  .contains(QStringLiteral("CERTIFICACIÓN LABORAL REVISADA")));
}

TEST_F(CmdDbPlantilla, BadInputIsAClearMessageAndWritesNothing) {
  const QByteArray antes = Guardada();
  const QString archivo = m_dir.filePath(QStringLiteral("buena.fr3"));
  {
    QFile file(archivo);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(m_original);
  }
  // Leaves out the company and the template number, which the first three cases add or omit. The
  // last two need another file or another database and spell out their arguments in full.
  const QStringList base = {QStringLiteral("db"),        QStringLiteral("plantilla"),
                            QStringLiteral("--db"),      Db(),
                            QStringLiteral("--archivo"), archivo};
  const struct {
    const char *Name;
    QStringList Args;
    // The start of the expected message. The last two stop where a path of the temporary folder
    // would follow, as it differs from run to run.
    const char *Mensaje;
  } cases[] = {
      {"plantilla que no existe",
       base + QStringList{QStringLiteral("--empresa"), QStringLiteral("1"),
                          QStringLiteral("--plantilla"), QStringLiteral("999")},
       "zplexar: La plantilla 999 no existe en la empresa 1\n"},
      {"sin empresa", base + QStringList{QStringLiteral("--plantilla"), QStringLiteral("201")},
       "zplexar: Falta la opción --empresa\n"},
      {"empresa que no es número",
       base + QStringList{QStringLiteral("--empresa"), QStringLiteral("uno"),
                          QStringLiteral("--plantilla"), QStringLiteral("201")},
       "zplexar: El valor de --empresa ('uno') no es un número válido\n"},
      {"archivo que no existe",
       {QStringLiteral("db"), QStringLiteral("plantilla"), QStringLiteral("--db"), Db(),
        QStringLiteral("--empresa"), QStringLiteral("1"), QStringLiteral("--plantilla"),
        QStringLiteral("201"), QStringLiteral("--archivo"),
        m_dir.filePath(QStringLiteral("no-existe.fr3"))},
       "zplexar: No se puede leer la plantilla '"},
      {"base que no existe",
       {QStringLiteral("db"), QStringLiteral("plantilla"), QStringLiteral("--db"),
        m_dir.filePath(QStringLiteral("otra.db")), QStringLiteral("--empresa"), QStringLiteral("1"),
        QStringLiteral("--plantilla"), QStringLiteral("201"), QStringLiteral("--archivo"), archivo},
       "zplexar: La base de datos "},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    const TSalida r = Programa(c.Args);
    // 1 stands for unusable input, against the 2 of a template that was read and found to have
    // errors.
    EXPECT_EQ(r.Estado, 1);
    EXPECT_TRUE(r.Errores.startsWith(QString::fromUtf8(c.Mensaje))) << r.Errores.toStdString();
    EXPECT_TRUE(r.Salida.isEmpty()) << r.Salida.toStdString();
  }
  EXPECT_EQ(Guardada(), antes);
  // SQLite can create a database file when it opens a path that does not exist, so a mistyped --db
  // must be refused before that happens.
  EXPECT_FALSE(QFile::exists(m_dir.filePath(QStringLiteral("otra.db"))));
}

} // namespace
