// zplexar words --db: the company's currency words come from the database.
#include "fixtures/ClientDataDatabase.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

struct TSalida {
  int Estado = -1;
  QString Salida;
  QString Errores;
};

TSalida Correr(const QStringList &pArgs, const QProcessEnvironment &pEnv) {
  QProcess proceso;
  proceso.setProcessEnvironment(pEnv);
  proceso.start(QStringLiteral(ZPLEXAR_PROGRAM), pArgs);
  EXPECT_TRUE(proceso.waitForFinished(-1));
  return {proceso.exitCode(), QString::fromUtf8(proceso.readAllStandardOutput()),
          QString::fromUtf8(proceso.readAllStandardError())};
}

QProcessEnvironment Entorno() {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(QStringLiteral("ZELMAR_TEXTOS_INI"));
  env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
  env.insert(QStringLiteral("ZPLEXAR_LOGIN_DELAY_MS"), QStringLiteral("0"));
  env.insert(QStringLiteral("ZPLEXAR_PBKDF2_ITERATIONS"), QStringLiteral("1"));
  return env;
}

QString Escribir(const QString &pStRuta, const QString &pStTexto) {
  QFile f(pStRuta);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(pStTexto.toUtf8());
  return pStRuta;
}

class CmdWordsDb : public ::testing::Test {
protected:
  QStringList Monto(const QString &pStUsuario, const QString &pStClave,
                    const QStringList &pExtra = {}) {
    return QStringList{
               "words",    "monto",           "1234.5",
               "--db",     db.File(),         "--usuario",
               pStUsuario, "--password-file", Escribir(db.Dir() + "/clave", pStClave + "\n")} +
           pExtra;
  }
  zplexar::testing::TClientDataDatabase db;
};

TEST_F(CmdWordsDb, TakesTheWordsOfTheChosenCompany) {
  struct TCaso {
    const char *Nombre;
    QStringList Extra;
    const char *Moneda;
    const char *Cierre;
  };
  const TCaso casos[] = {
      {"company with its own words", {"--empresa", "2"}, " DOLARES ", " USD *****\n"},
      {"company without words: the defaults", {"--empresa", "1"}, " PESOS ", " MCTE *****\n"},
      {"no company: the user's first", {}, " PESOS ", " MCTE *****\n"},
  };
  for (const auto &c : casos) {
    SCOPED_TRACE(c.Nombre);
    const TSalida s = Correr(Monto("ADMIN", db.Password(), c.Extra), Entorno());
    EXPECT_EQ(s.Estado, 0) << s.Errores.toStdString();
    EXPECT_TRUE(s.Salida.startsWith("UN MIL DOSCIENTOS TREINTA Y CUATRO"))
        << s.Salida.toStdString();
    EXPECT_TRUE(s.Salida.contains(c.Moneda)) << s.Salida.toStdString();
    EXPECT_TRUE(s.Salida.endsWith(c.Cierre)) << s.Salida.toStdString();
    EXPECT_EQ(s.Errores, "");
  }
}

TEST_F(CmdWordsDb, RefusedSignInsAndCompaniesAreClearErrors) {
  struct TCaso {
    const char *Nombre;
    QString Usuario;
    QString Clave;
    QStringList Extra;
    int Estado;
    QString Errores;
  };
  const QString otra = QUuid::createUuid().toString();
  const TCaso casos[] = {
      {"wrong password", "ADMIN", otra, {}, 1, "Usuario o contraseña incorrectos\n"},
      {"company not granted",
       "CONSULTA",
       db.Password(),
       {"--empresa", "2"},
       1,
       "El usuario CONSULTA no tiene acceso a la empresa 2\n"},
      {"not a company",
       "ADMIN",
       db.Password(),
       {"--empresa", "dos"},
       2,
       "zplexar words: La empresa 'dos' no es un número válido\n"
       "(zplexar words --help describe las órdenes)\n"},
      {"missing password file",
       "ADMIN",
       db.Password(),
       {"--password-file", db.Dir() + "/no-existe"},
       1,
       "No se pudo leer el archivo de contraseña '" + db.Dir() +
           "/no-existe': No such file or directory\n"},
      {"missing database",
       "ADMIN",
       db.Password(),
       {"--db", db.Dir() + "/otra.db"},
       1,
       "No existe la base de datos " + db.Dir() + "/otra.db\n"},
  };
  for (const auto &c : casos) {
    SCOPED_TRACE(c.Nombre);
    // A later --db or --password-file replaces the one given before.
    const TSalida s = Correr(Monto(c.Usuario, c.Clave, c.Extra), Entorno());
    EXPECT_EQ(s.Estado, c.Estado);
    EXPECT_EQ(s.Salida, "");
    EXPECT_EQ(s.Errores, c.Errores);
    EXPECT_FALSE(s.Errores.contains(db.Password()));
    EXPECT_FALSE(s.Errores.contains(otra));
  }
}

TEST_F(CmdWordsDb, PasswordIsTheFirstLineOfItsFile) {
  const QString finales[] = {"\n", "\r\n", "", "\nsegunda línea\n"};
  for (const QString &final : finales) {
    SCOPED_TRACE(final.toStdString());
    const QString archivo = Escribir(db.Dir() + "/clave-linea", db.Password() + final);
    const TSalida s = Correr({"words", "numero", "2", "--db", db.File(), "--usuario", "ADMIN",
                              "--password-file", archivo},
                             Entorno());
    EXPECT_EQ(s.Estado, 0) << s.Errores.toStdString();
    EXPECT_EQ(s.Salida, "DOS \n");
  }
}

TEST_F(CmdWordsDb, SignInNeedsAllItsOptions) {
  const TSalida s = Correr({"words", "monto", "1", "--empresa", "2"}, Entorno());
  EXPECT_EQ(s.Estado, 2);
  EXPECT_EQ(s.Errores, "zplexar words: Falta la opción --db\n"
                       "(zplexar words --help describe las órdenes)\n");
}

TEST(CmdWordsSinBase, SignInOptionsAfterTheSeparatorAreArguments) {
  // Without the separator this would be a sign-in with a missing --usuario.
  const TSalida s = Correr({"words", "deletrear", "--", "12", "--db"}, Entorno());
  EXPECT_EQ(s.Estado, 0) << s.Errores.toStdString();
  EXPECT_EQ(s.Salida, "UNO--dbDOS\n");
}

TEST(CmdWordsDemo, SeededCompanyTwoWritesDollars) {
  QTemporaryDir dir;
  const QString base = dir.filePath("demo.db");
  const QString clave = QUuid::createUuid().toString(QUuid::WithoutBraces);
  QProcessEnvironment env = Entorno();
  env.insert(QStringLiteral("ZPLEXAR_DEMO_PASSWORD"), clave);
  const TSalida sembrada = Correr({"db", "seed", "--db", base}, env);
  ASSERT_EQ(sembrada.Estado, 0) << sembrada.Errores.toStdString();
  EXPECT_FALSE(sembrada.Salida.contains(clave));
  EXPECT_FALSE(sembrada.Errores.contains(clave));
  env.remove(QStringLiteral("ZPLEXAR_DEMO_PASSWORD"));
  const TSalida s =
      Correr({"words", "monto", "2500000.50", "--db", base, "--empresa", "2", "--usuario", "ADMIN",
              "--password-file", Escribir(dir.filePath("clave"), clave + "\n")},
             env);
  EXPECT_EQ(s.Estado, 0) << s.Errores.toStdString();
  EXPECT_TRUE(s.Salida.startsWith("DOS MILLONES QUINIENTOS MIL DOLARES "))
      << s.Salida.toStdString();
  EXPECT_TRUE(s.Salida.endsWith(" USD *****\n")) << s.Salida.toStdString();
}

} // namespace
