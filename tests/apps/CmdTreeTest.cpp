#include "server/SqliteStorage.h"
#include "server/Users.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

using namespace zplexar;

struct TSalida {
  int Estado = -1;
  std::string Salida;
  std::string Errores;
};

// A database of two companies: a folder tree with templates 101 (granted to
// ADMIN and CONSULTA), 102 and 201 (ADMIN only), a folder whose parent comes
// later, and a row of company 2 that company 1 never shows.
class TreeCommand : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    m_db = m_dir.filePath(QStringLiteral("arbol.db"));
    m_password = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_passwordFile = m_dir.filePath(QStringLiteral("clave.txt"));
    QFile file(m_passwordFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(m_password.toUtf8() + "\n");
    file.close();

    server::TSqliteOptions options;
    options.Create = true;
    auto storage = server::SqliteStorage::Open(m_db, options);
    const char *statements[] = {
        "INSERT INTO GN_EMPRE (COD_EMPR, NOM_EMPR) VALUES (1, 'UNO'), (2, 'DOS')",
        "INSERT INTO GN_APLAD (COD_EMPR, RMT_ANTE, RMT_APLA, COD_PPLA, TIP_APLA, NOM_APLA) VALUES"
        " (1, 0, 1, 0, 'N', 'Nómina'), (1, 1, 2, 0, 'N', ' Recibos '), (1, 2, 3, 101, 'P',"
        " 'Recibo de pago'), (1, 2, 4, 102, 'P', 'Recibo QBE'), (1, 1, 5, 201, 'P', 'Constancia'),"
        " (1, 9, 6, 0, 'N', 'Sin padre'), (2, 0, 1, 0, 'N', 'Otra empresa')",
        "INSERT INTO GN_PEPLA (COD_EMPR, COD_USUA, COD_PPLA, MAN_FLWT, NOM_PPLA, USA_DQBE) VALUES"
        " (1, 'ADMIN', 101, 'N', 'P', 'N'), (1, 'ADMIN', 102, 'N', 'P', 'S'),"
        " (1, 'ADMIN', 201, 'N', 'P', 'N'), (1, 'CONSULTA', 101, 'N', 'P', 'N'),"
        " (2, 'CONSULTA', 102, 'N', 'P', 'N')",
    };
    for (const char *statement : statements)
      storage->Execute(QString::fromUtf8(statement), {});
    server::SaveUser(*storage, QStringLiteral("ADMIN"), QStringLiteral("Administrador"), m_password,
                     false, {1, 2}, 1000);
    server::SaveUser(*storage, QStringLiteral("CONSULTA"), QStringLiteral("Consulta"), m_password,
                     false, {1, 2}, 1000);
  }

  TSalida Run(const QStringList &pArgs) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Qt warns on the error stream without a runtime directory of its own.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(ZPLEXAR_PROGRAM), QStringList{QStringLiteral("tree")} + pArgs);
    EXPECT_TRUE(process.waitForFinished(-1));
    return {process.exitCode(), process.readAllStandardOutput().toStdString(),
            process.readAllStandardError().toStdString()};
  }

  QStringList Args(const char *pUsuario, const char *pEmpresa) {
    return {QStringLiteral("--db"),
            m_db,
            QStringLiteral("--empresa"),
            QString::fromUtf8(pEmpresa),
            QStringLiteral("--usuario"),
            QString::fromUtf8(pUsuario),
            QStringLiteral("--password-file"),
            m_passwordFile};
  }

  QTemporaryDir m_dir;
  QTemporaryDir m_runtime; // created private to its owner, as Qt wants it
  QString m_db;
  QString m_password;
  QString m_passwordFile;
};

struct TTreeCase {
  const char *Usuario;
  const char *Empresa;
  const char *Output;
};

TEST_F(TreeCommand, PrintsTheTreeEachUserSees) {
  const TTreeCase cases[] = {
      {"ADMIN", "1",
       "Nómina\tN\t0\t0\n"
       "  Recibos\tN\t0\t0\n"
       "    Recibo de pago\tP\t2\t101\n"
       "    Recibo QBE\tP\t2\t102\n"
       "  Constancia\tP\t2\t201\n"
       "Sin padre\tN\t0\t0\n"},
      {"consulta", "1",
       "Nómina\tN\t0\t0\n"
       "  Recibos\tN\t0\t0\n"
       "    Recibo de pago\tP\t2\t101\n"
       "Sin padre\tN\t0\t0\n"},
      {"ADMIN", "2", "Otra empresa\tN\t0\t0\n"},
  };
  for (const TTreeCase &c : cases) {
    SCOPED_TRACE(c.Usuario);
    const TSalida salida = Run(Args(c.Usuario, c.Empresa));
    EXPECT_EQ(salida.Estado, 0);
    EXPECT_EQ(salida.Salida, c.Output);
    EXPECT_EQ(salida.Errores, "");
  }
}

TEST_F(TreeCommand, BadInputIsAClearMessage) {
  struct TBadCase {
    QStringList Args;
    const char *Error;
  };
  const QString wrong = m_dir.filePath(QStringLiteral("otra.txt"));
  {
    QFile file(wrong);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("no-es-la-clave\n");
  }
  QStringList wrongPassword = Args("ADMIN", "1");
  wrongPassword.last() = wrong;
  QStringList noUser = Args("ADMIN", "1");
  noUser.remove(4, 2);
  const TBadCase cases[] = {
      {wrongPassword, "zplexar: Usuario o contraseña incorrectos\n"},
      {noUser, "zplexar: Falta la opción --usuario\n"},
      {Args("ADMIN", "1") << QStringLiteral("--extra"),
       "zplexar: Argumento desconocido '--extra'\n"},
      {Args("ADMIN", "uno"), "zplexar: La empresa 'uno' no es un número válido\n"},
  };
  for (const TBadCase &c : cases) {
    SCOPED_TRACE(c.Error);
    const TSalida salida = Run(c.Args);
    EXPECT_EQ(salida.Estado, 1);
    EXPECT_EQ(salida.Salida, "");
    EXPECT_EQ(salida.Errores, c.Error);
    EXPECT_EQ(salida.Errores.find(m_password.toStdString()), std::string::npos);
  }
}

// The demo database as `zplexar db seed` makes it: ADMIN is granted every
// template, CONSULTA only 101; both see every folder.
TEST_F(TreeCommand, OnTheSeededDemoDatabase) {
  const QString seeded = m_dir.filePath(QStringLiteral("demo.db"));
  QProcess seed;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("ZPLEXAR_DEMO_PASSWORD"), m_password);
  env.insert(QStringLiteral("ZPLEXAR_PBKDF2_ITERATIONS"), QStringLiteral("1000"));
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
  seed.setProcessEnvironment(env);
  seed.start(QStringLiteral(ZPLEXAR_PROGRAM),
             {QStringLiteral("db"), QStringLiteral("seed"), QStringLiteral("--db"), seeded});
  ASSERT_TRUE(seed.waitForFinished(-1));
  ASSERT_EQ(seed.exitCode(), 0) << seed.readAllStandardError().toStdString();
  m_db = seeded;

  auto lines = [](const std::string &pOutput) {
    return QString::fromStdString(pOutput).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  };
  const TSalida admin = Run(Args("ADMIN", "1"));
  const TSalida consulta = Run(Args("CONSULTA", "1"));
  ASSERT_EQ(admin.Estado, 0) << admin.Errores;
  ASSERT_EQ(consulta.Estado, 0) << consulta.Errores;

  QStringList adminTemplates;
  QStringList expected; // ADMIN's tree without the templates CONSULTA lacks
  for (const QString &line : lines(admin.Salida)) {
    const QStringList fields = line.split(QLatin1Char('\t'));
    ASSERT_EQ(fields.size(), 4) << line.toStdString();
    if (fields[1] == QLatin1String("P"))
      adminTemplates << fields[3];
    if (fields[1] != QLatin1String("P") || fields[3] == QLatin1String("101"))
      expected << line;
  }
  adminTemplates.sort();
  EXPECT_EQ(adminTemplates,
            QStringList({QStringLiteral("101"), QStringLiteral("102"), QStringLiteral("201"),
                         QStringLiteral("202"), QStringLiteral("203")}));
  EXPECT_EQ(lines(consulta.Salida), expected);
  EXPECT_LT(expected.size(), lines(admin.Salida).size());
}

} // namespace
