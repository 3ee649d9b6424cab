// zplexar verify and check against the network daemon, signed in over TLS: the same
// answers as on the database file, and nothing of another company's generations.
#include "../server/DaemonFixture.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

namespace zplexar::server::test {
namespace {

// The result of one program run, filled by Programa once the process has ended.
struct TSalida {
  int Estado = -1;
  QString Salida;
  QString Errores;
};

// Adds to the daemon fixture what a command-line client needs: a password file, an environment
// that points at the daemon's certificate authority, and a way to run the program. A test calls
// StartDaemon first, then writes its files with Escribir and passes their paths to Programa.
class CmdDaemon : public DaemonFixture {
protected:
  void SetUp() override {
    DaemonFixture::SetUp();
    // A skip raised in the base SetUp leaves just that function. Without this check the lines
    // below would go on with a fixture that was not fully set up.
    if (IsSkipped())
      return;
    m_clave = m_dir.filePath(QStringLiteral("clave"));
    QFile clave(m_clave);
    ASSERT_TRUE(clave.open(QIODevice::WriteOnly));
    clave.write(m_password.toUtf8() + "\n");
  }

  // Runs the program with pArgs as given, so the caller names the subcommand, unlike a helper tied
  // to one command. Only a local copy of the environment is changed; the test process keeps its
  // own.
  TSalida Programa(const QStringList &pArgs) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("ZPLEXAR_SERVER_CA"), CaFile());
    // Removed from the copy, so a value set on the machine that runs the tests cannot reach the
    // program and change an answer.
    env.remove(QStringLiteral("ZPLEXAR_FIRMA_CA"));
    // Qt warns on standard error without a runtime folder of its own.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
    QProcess proceso;
    proceso.setProcessEnvironment(env);
    proceso.start(QStringLiteral(ZPLEXAR_PROGRAM), pArgs);
    EXPECT_TRUE(proceso.waitForFinished(120000));
    return {proceso.exitCode(), QString::fromUtf8(proceso.readAllStandardOutput()),
            QString::fromUtf8(proceso.readAllStandardError())};
  }
  // The sign-in options for any user of these tests. ANA and LUIS share m_password, so the one
  // file serves both.
  QStringList Sesion(const QString &pStUsuario) const {
    return {QStringLiteral("--usuario"), pStUsuario, QStringLiteral("--password-file"), m_clave};
  }
  // Writes the file and returns its path. The QFile closes on return, so the bytes are on disk
  // before the caller can hand the path to a program.
  QString Escribir(const QString &pStNombre, const QByteArray &pBytes) {
    const QString path = m_dir.filePath(pStNombre);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(pBytes);
    return path;
  }
  // A registration made whole, as its run would have closed it.
  int Registrar(IAppServerSession &pSession, const QByteArray &pDoc, const QString &pStRequest) {
    const TRegistered r = Register(pSession, pDoc, pStRequest);
    EXPECT_EQ(r.Code, 0) << r.Message.toStdString();
    data::TParams g;
    g.Add(QStringLiteral("G"), data::TFieldType::ftInteger, r.Generation);
    // Written straight to the daemon's database rather than through the session, for the one
    // generation just registered. Its number is bound as :G.
    Inspect()->Execute(QStringLiteral("UPDATE ZS_GENE SET EST_GENE = 'C' WHERE RMT_GENE = :G"), g);
    return r.Generation;
  }

  QString m_clave;
};

// Registers one document in company 1 and another in company 2, then verifies three files as
// different users. Each question is asked twice, over the network and on the database file, and
// the two answers must be equal.
TEST_F(CmdDaemon, VerifyOverTheDaemonAnswersAsOnTheFileAndKeepsOtherCompaniesUnknown) {
  StartDaemon();
  const QByteArray propio = Document(1);
  const QByteArray ajeno = Document(2);
  const int generacion = Registrar(*RemoteAna(), propio, QStringLiteral("V-1"));
  // Grants LUIS template 201 in company 2. It has to be in place before the session below moves to
  // that company and registers a document there.
  Inspect()->Execute(QStringLiteral("INSERT INTO GN_PEPLA (COD_EMPR, COD_USUA, COD_PPLA, MAN_FLWT, "
                                    "NOM_PPLA, USA_DQBE) VALUES (2, 'LUIS', 201, 'S', "
                                    "'Certificado', 'N')"),
                     {});
  {
    // The block drops this session before the program signs in as LUIS on its own connection.
    auto luis = TRemoteSession::Open(TRemoteAddress{QStringLiteral("127.0.0.1"), m_port}, Tls(),
                                     QStringLiteral("LUIS"), m_password);
    luis->SetCompany(2);
    Registrar(*luis, ajeno, QStringLiteral("V-2"));
  }
  QByteArray cambiado = propio;
  // Flips the lowest bit of the middle byte, e.g. 0x41 becomes 0x40. The size stays the same, so
  // the document differs from the registered one in a single bit.
  cambiado[cambiado.size() / 2] = static_cast<char>(cambiado.at(cambiado.size() / 2) ^ 0x01);
  const QString archivoPropio = Escribir(QStringLiteral("propio.pdf"), propio);
  const QString archivoAjeno = Escribir(QStringLiteral("ajeno.pdf"), ajeno);
  const QString archivoCambiado = Escribir(QStringLiteral("cambiado.pdf"), cambiado);
  const QStringList server = {QStringLiteral("--server"), Alias()};
  const QStringList db = {QStringLiteral("--db"), DbFile()};

  // The third row is the point of the table: a document registered in company 2 gives ANA the same
  // opening words as an altered one, while the fourth row shows that LUIS does find that very
  // file.
  const struct {
    const char *Name;
    QString Archivo;
    QString Usuario;
    int Estado;
    QString Contiene;
  } cases[] = {
      {"propio", archivoPropio, QStringLiteral("ANA"), 0,
       QStringLiteral("Generación: %1\n").arg(generacion)},
      {"cambiado", archivoCambiado, QStringLiteral("ANA"), 1,
       QStringLiteral("Motivo: El documento no corresponde a ninguna generación registrada en "
                      "las empresas del usuario: fue modificado o no se registró.\n")},
      {"de otra empresa", archivoAjeno, QStringLiteral("ANA"), 1,
       QStringLiteral("Motivo: El documento no corresponde a ninguna generación registrada")},
      {"de otra empresa, para quien la usa", archivoAjeno, QStringLiteral("LUIS"), 0,
       QStringLiteral("Empresa: 2 EMPRESA DOS\n")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    const QStringList args = QStringList{QStringLiteral("verify"), c.Archivo} + Sesion(c.Usuario);
    const TSalida red = Programa(args + server);
    EXPECT_EQ(red.Estado, c.Estado) << red.Salida.toStdString() << red.Errores.toStdString();
    EXPECT_TRUE(red.Salida.contains(c.Contiene)) << red.Salida.toStdString();
    // A refusal must not show the generation line, or ANA would learn that the other company's
    // document is registered.
    if (c.Estado != 0) {
      EXPECT_FALSE(red.Salida.contains(QStringLiteral("Generación:"))) << red.Salida.toStdString();
    }
    EXPECT_FALSE(red.Salida.contains(m_password));
    // The database file the daemon serves gives the very same answer.
    const TSalida archivo = Programa(args + db);
    // Compared with the network answer and not with the table, so any difference in the text
    // fails, even outside the fragment in Contiene.
    EXPECT_EQ(archivo.Estado, red.Estado);
    EXPECT_EQ(archivo.Salida, red.Salida);
  }
  // Shows that LUIS's verification went through the daemon and was not answered locally.
  EXPECT_TRUE(WaitForLog(QStringLiteral("LUIS")));

  // Bad input: a clear message, nothing dialled.
  const struct {
    const char *Name;
    QStringList Args;
    const char *Mensaje;
  } malos[] = {
      {"no es una dirección",
       {QStringLiteral("--server"), DbFile()},
       "zplexar: La dirección del servidor no es válida: "},
      {"con --db", server + db, "zplexar: --db y --server no van juntas\n"},
  };
  for (const auto &c : malos) {
    SCOPED_TRACE(c.Name);
    const TSalida r = Programa(QStringList{QStringLiteral("verify"), archivoPropio} +
                               Sesion(QStringLiteral("ANA")) + c.Args);
    // Bad input ends with 1, the same status as an unregistered document, so the message on
    // standard error is what tells them apart.
    EXPECT_EQ(r.Estado, 1);
    EXPECT_TRUE(r.Errores.startsWith(QString::fromUtf8(c.Mensaje))) << r.Errores.toStdString();
  }
}

TEST_F(CmdDaemon, CheckOverTheDaemonPreparesEachStatementThereAsTheSignedInUser) {
  StartDaemon();
  QFile demo(QStringLiteral(ZPLEXAR_TEMPLATES "/201.fr3"));
  ASSERT_TRUE(demo.open(QIODevice::ReadOnly));
  const QByteArray original = demo.readAll();
  // Guards the replacement below, which would silently change nothing if the demo query were
  // worded differently.
  ASSERT_TRUE(original.contains("FROM BI_EMPLE"));
  QByteArray ajena = original;
  ajena.replace("FROM BI_EMPLE", "FROM BI_EMPLE, ZS_USUA");
  const struct {
    const char *Name;
    QByteArray Plantilla;
    int Estado;
    const char *Salida;
  } cases[] = {
      {"limpia", original, 0, ""},
      {"tabla del servidor", ajena, 2,
       "error: QryCertificado (línea 17): El servidor rechaza la sentencia: Sentencia no "
       "permitida: la tabla ZS_USUA no está disponible para consultas\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    // The file takes its name from the case. The first pass leaves "limpia.fr3" in the folder, and
    // the two runs after the loop use that file again.
    const QString archivo = Escribir(QLatin1String(c.Name) + QStringLiteral(".fr3"), c.Plantilla);
    const TSalida r = Programa(
        QStringList{QStringLiteral("check"), archivo, QStringLiteral("--server"), Alias()} +
        Sesion(QStringLiteral("ANA")));
    EXPECT_EQ(r.Estado, c.Estado) << r.Salida.toStdString() << r.Errores.toStdString();
    // The whole output is compared: nothing for the unaltered template, exactly one finding for
    // the other.
    EXPECT_EQ(r.Salida, QString::fromUtf8(c.Salida));
  }
  // The statements reached the daemon in ANA's session.
  EXPECT_TRUE(WaitForLog(QStringLiteral("ANA")));
  // A refused sign-in stops the check: nothing is said about the template.
  const QString otra = Escribir(QStringLiteral("otra-clave"), "no-es-la-clave\n");
  const TSalida rechazo =
      Programa({QStringLiteral("check"), m_dir.filePath(QStringLiteral("limpia.fr3")),
                QStringLiteral("--server"), Alias(), QStringLiteral("--usuario"),
                QStringLiteral("ANA"), QStringLiteral("--password-file"), otra});
  // 3 and not 2: the check did not take place, so the status must not read as a verdict on the
  // template.
  EXPECT_EQ(rechazo.Estado, 3);
  EXPECT_TRUE(rechazo.Salida.isEmpty()) << rechazo.Salida.toStdString();
  EXPECT_EQ(rechazo.Errores, QStringLiteral("zplexar: Usuario o contraseña incorrectos\n"));
  EXPECT_FALSE(rechazo.Errores.contains(QStringLiteral("no-es-la-clave")));
  // --server without a user cannot sign in.
  const TSalida sinUsuario =
      Programa({QStringLiteral("check"), m_dir.filePath(QStringLiteral("limpia.fr3")),
                QStringLiteral("--server"), Alias()});
  EXPECT_EQ(sinUsuario.Estado, 3);
  EXPECT_EQ(sinUsuario.Errores, QStringLiteral("zplexar: Falta la opción --usuario\n"));
}

} // namespace
} // namespace zplexar::server::test
