// zplexar check: one line per finding and the exit status by severity.
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

// What one finished run of the program left behind. Estado starts at -1, a value no test here
// expects as an exit status, so an unfilled result cannot pass for a good one.
struct TSalida {
  int Estado = -1;
  QString Salida;
  QString Errores;
};

// Runs the program with "check" put before pArgs and hands back its status and both streams
// decoded as UTF-8. A run over 60 seconds counts as a failure, but a non-fatal one, since the
// fatal gtest assertions cannot be used in a function that returns a value.
TSalida Check(const QStringList &pArgs,
              const QProcessEnvironment &pEnv = QProcessEnvironment::systemEnvironment()) {
  QProcess proceso;
  proceso.setProcessEnvironment(pEnv);
  proceso.start(QStringLiteral(ZPLEXAR_PROGRAM), QStringList{QStringLiteral("check")} + pArgs);
  EXPECT_TRUE(proceso.waitForFinished(60000));
  return {proceso.exitCode(), QString::fromUtf8(proceso.readAllStandardOutput()),
          QString::fromUtf8(proceso.readAllStandardError())};
}

QByteArray Template(const QByteArray &pMemoText) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<TfrxReport Version=\"5.6.1\">\n"
         "<TfrxReportPage Name=\"Page1\">\n"
         "<TfrxReportTitle Name=\"Titulo\" Height=\"20\">\n"
         "<TfrxMemoView Name=\"Memo1\" Text=\"" +
         pMemoText +
         "\"/>\n"
         "</TfrxReportTitle>\n"
         "</TfrxReportPage>\n"
         "</TfrxReport>\n";
}

struct TCase {
  const char *Name;
  QByteArray MemoText;
  int Estado;
  // The start of the expected output, not the whole of it. With Estado 0 it is not compared: the
  // output must then be empty.
  const char *Salida;
};

TEST(CmdCheck, PrintsEachFindingAndEndsBySeverity) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // One row per severity: 0 for no finding, 1 for a warning, 2 for an error. The last row holds
  // both an expression error and the undefined variable of the second row. It must end with 2 and
  // print the error first, so the worst finding decides the status.
  const TCase cases[] = {
      {"limpia", "[ValorEscrito(1)] [&#60;gSmCodEmpr&#62;]", 0, ""},
      {"aviso", "[&#60;gStNadie&#62;]", 1,
       "aviso: Memo1 (línea 5): La variable 'gStNadie' no está definida; se imprime vacía.\n"},
      {"error", "[Deletrear(1)] [&#60;gStNadie&#62;]", 2,
       "error: Memo1 (línea 5): Error en la expresión"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    const QString archivo = dir.filePath(QString::fromLatin1(c.Name) + QStringLiteral(".fr3"));
    QFile file(archivo);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(Template(c.MemoText));
    // Closing flushes the buffered bytes. The program started on the next line reads the file by
    // its path and could otherwise find it empty.
    file.close();
    const TSalida salida = Check({archivo});
    EXPECT_EQ(salida.Estado, c.Estado);
    if (c.Estado == 0) {
      EXPECT_TRUE(salida.Salida.isEmpty()) << salida.Salida.toStdString();
    } else {
      EXPECT_TRUE(salida.Salida.startsWith(QString::fromUtf8(c.Salida)))
          << salida.Salida.toStdString();
    }
  }
  // A path that does not exist and a call without any path both end with 3, which keeps "could not
  // check" apart from the 2 of a template with errors.
  EXPECT_EQ(Check({dir.filePath(QStringLiteral("no-existe.fr3"))}).Estado, 3);
  EXPECT_EQ(Check({}).Estado, 3);
}

TEST(CmdCheck, DemoTemplateFilesAreClean) {
  for (const char *cod : {"101", "102", "201", "202", "203"}) {
    SCOPED_TRACE(cod);
    // ZPLEXAR_TEMPLATES is a string literal set by the build, so it joins with "/" at compile
    // time. The findings go into the failure message because the status alone would not say what
    // was found.
    const TSalida salida = Check(
        {QStringLiteral(ZPLEXAR_TEMPLATES "/") + QLatin1String(cod) + QStringLiteral(".fr3")});
    EXPECT_EQ(salida.Estado, 0) << salida.Salida.toStdString();
  }
}

// Takes one template through three checks: as it stands with the database, with an unknown table
// with the database, and that same bad file without it. The statuses are 0, 2 and 0, so the
// difference comes from asking the database.
TEST(CmdCheck, WithDbEachStatementIsPreparedThere) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString db = dir.filePath(QStringLiteral("demo.db"));
  QProcess seed;
  seed.start(QStringLiteral(ZPLEXAR_PROGRAM),
             {QStringLiteral("db"), QStringLiteral("seed"), QStringLiteral("--db"), db});
  // The seeding must have ended before the first check opens the file. Both assertions are fatal
  // because nothing below means anything without the database.
  ASSERT_TRUE(seed.waitForFinished(120000));
  ASSERT_EQ(seed.exitCode(), 0);
  const QString demo = QStringLiteral(ZPLEXAR_TEMPLATES "/201.fr3");
  EXPECT_EQ(Check({demo, QStringLiteral("--db"), db}).Estado, 0);
  QFile original(demo);
  ASSERT_TRUE(original.open(QIODevice::ReadOnly));
  QByteArray text = original.readAll();
  // QByteArray::replace does nothing when the pattern is absent. Without this guard a changed demo
  // template would leave the "bad" copy identical to the good one, and the failure would show up
  // far from its cause.
  ASSERT_TRUE(text.contains("FROM BI_EMPLE"));
  text.replace("FROM BI_EMPLE", "FROM BI_NADA");
  const QString mala = dir.filePath(QStringLiteral("mala.fr3"));
  QFile file(mala);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(text);
  file.close();
  const TSalida salida = Check({mala, QStringLiteral("--db"), db});
  EXPECT_EQ(salida.Estado, 2);
  EXPECT_TRUE(salida.Salida.contains(
      QStringLiteral("error: QryCertificado (línea 17): El servidor rechaza la sentencia: ")))
      << salida.Salida.toStdString();
  EXPECT_TRUE(salida.Salida.contains(QStringLiteral("BI_NADA"))) << salida.Salida.toStdString();
  // Without the database the same template checks clean: statements are not looked at.
  EXPECT_EQ(Check({mala}).Estado, 0);
}

// Signed in, the server prepares each statement under that user's limits; a sign-in that
// fails says why and checks nothing.
TEST(CmdCheck, SignedInEachStatementIsPreparedByTheServer) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString db = dir.filePath(QStringLiteral("demo.db"));
  // A new random password for each run. It reaches the seeding through the environment and the
  // checks through a file, so both must carry the same value for the sign-in to succeed.
  const QString password = QUuid::createUuid().toString(QUuid::WithoutBraces);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("ZPLEXAR_DEMO_PASSWORD"), password);
  env.insert(QStringLiteral("ZPLEXAR_PBKDF2_ITERATIONS"), QStringLiteral("1000"));
  env.insert(QStringLiteral("ZPLEXAR_LOGIN_DELAY_MS"), QStringLiteral("0"));
  // The expected messages hold accented letters and are compared after decoding as UTF-8, so the
  // child runs under a UTF-8 locale whatever the machine uses.
  env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
  // Qt warns on standard error without a runtime folder of its own.
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
  QProcess seed;
  seed.setProcessEnvironment(env);
  seed.start(QStringLiteral(ZPLEXAR_PROGRAM),
             {QStringLiteral("db"), QStringLiteral("seed"), QStringLiteral("--db"), db});
  ASSERT_TRUE(seed.waitForFinished(120000));
  ASSERT_EQ(seed.exitCode(), 0);
  const QString clave = dir.filePath(QStringLiteral("clave"));
  const QString otraClave = dir.filePath(QStringLiteral("otra"));
  for (const auto &[path, text] :
       {std::pair{clave, password}, std::pair{otraClave, QStringLiteral("no-es-la-clave")}}) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The sign-in with the first file succeeds, so the line end is not taken as part of the
    // password. Each QFile closes at the end of its loop pass, before any program run reads it.
    file.write(text.toUtf8() + "\n");
  }
  QFile original(QStringLiteral(ZPLEXAR_TEMPLATES "/201.fr3"));
  ASSERT_TRUE(original.open(QIODevice::ReadOnly));
  const QByteArray text = original.readAll();
  QByteArray ajena = text;
  ajena.replace("FROM BI_EMPLE", "FROM BI_EMPLE, ZS_USUA");
  const QString limpia = dir.filePath(QStringLiteral("limpia.fr3"));
  const QString mala = dir.filePath(QStringLiteral("mala.fr3"));
  for (const auto &[path, bytes] : {std::pair{limpia, text}, std::pair{mala, ajena}}) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }
  // Here Salida and Errores are whole texts, compared for equality; an empty one demands that the
  // stream stays silent. A refused statement is a finding on standard output with status 2, while
  // a company the user has no access to stops the check with status 3 and a message on standard
  // error.
  const struct {
    const char *Name;
    QStringList Args;
    int Estado;
    QString Salida;
    QString Errores;
  } cases[] = {
      {"limpia", {limpia, QStringLiteral("--usuario"), QStringLiteral("ADMIN")}, 0, {}, {}},
      {"tabla del servidor",
       {mala, QStringLiteral("--usuario"), QStringLiteral("CONSULTA"), QStringLiteral("--empresa"),
        QStringLiteral("1")},
       2,
       QStringLiteral("error: QryCertificado (línea 17): El servidor rechaza la sentencia: "
                      "Sentencia no permitida: la tabla ZS_USUA no está disponible para "
                      "consultas\n"),
       {}},
      {"empresa ajena",
       {limpia, QStringLiteral("--usuario"), QStringLiteral("CONSULTA"),
        QStringLiteral("--empresa"), QStringLiteral("2")},
       3,
       {},
       QStringLiteral("zplexar: El usuario CONSULTA no tiene acceso a la empresa 2\n")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    // The database and the password file are the same for every row, so they are added here and
    // the rows carry just the user, the company and the template.
    const TSalida r = Check(
        c.Args + QStringList{QStringLiteral("--db"), db, QStringLiteral("--password-file"), clave},
        env);
    EXPECT_EQ(r.Estado, c.Estado) << r.Errores.toStdString();
    EXPECT_EQ(r.Salida, c.Salida);
    EXPECT_EQ(r.Errores, c.Errores);
  }
  // The wrong password is tried against the unaltered template. Status 3 and an empty standard
  // output therefore come from the sign-in and not from a finding.
  const TSalida rechazo =
      Check({limpia, QStringLiteral("--db"), db, QStringLiteral("--usuario"),
             QStringLiteral("ADMIN"), QStringLiteral("--password-file"), otraClave},
            env);
  EXPECT_EQ(rechazo.Estado, 3);
  EXPECT_TRUE(rechazo.Salida.isEmpty());
  EXPECT_EQ(rechazo.Errores, QStringLiteral("zplexar: Usuario o contraseña incorrectos\n"));
  EXPECT_FALSE(rechazo.Errores.contains(QStringLiteral("no-es-la-clave")));
  // A user without a password file gets its own message, and standard input is not needed to
  // answer it.
  const TSalida sinClave = Check(
      {limpia, QStringLiteral("--db"), db, QStringLiteral("--usuario"), QStringLiteral("ADMIN")},
      env);
  EXPECT_EQ(sinClave.Estado, 3);
  EXPECT_EQ(sinClave.Errores, QStringLiteral("zplexar: Falta la opción --password-file\n"));
}

} // namespace
