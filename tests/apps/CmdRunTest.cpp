// zplexar run: whole template runs of the seeded demo database from the
// command line, with what they print and their exit status.
#include "platform/com/ComRegistry.h"
#include "server/SqliteStorage.h"
#include "signer/CertificadoFirma.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include <signal.h>

namespace {

struct TSalida {
  int Estado = -1;
  QString Salida;
  QString Errores;
};

class CmdRun : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    s_dir = new QTemporaryDir;
    ASSERT_TRUE(s_dir->isValid());
    s_password = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QProcessEnvironment env = Base();
    env.insert(QStringLiteral("ZPLEXAR_DEMO_PASSWORD"), s_password);
    QProcess seed;
    seed.setProcessEnvironment(env);
    seed.start(QStringLiteral(ZPLEXAR_PROGRAM),
               {QStringLiteral("db"), QStringLiteral("seed"), QStringLiteral("--db"), Db()});
    ASSERT_TRUE(seed.waitForFinished(-1));
    ASSERT_EQ(seed.exitCode(), 0) << seed.readAllStandardError().toStdString();
    QFile clave(Clave());
    ASSERT_TRUE(clave.open(QIODevice::WriteOnly));
    clave.write(s_password.toUtf8() + "\n");
    clave.close();
    s_certPassword = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    zplexar::signer::CrearCertificadoDemo(P12(), s_certPassword, CaPem());
    zplexar::com::RegisterServer(QStringLiteral(SIGNER_LIBRARY_PATH), Registro());
  }
  static void TearDownTestSuite() {
    delete s_dir;
    s_dir = nullptr;
  }

  static QProcessEnvironment Base() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("ZPLEXAR_LOGIN_DELAY_MS"), QStringLiteral("0"));
    env.insert(QStringLiteral("ZPLEXAR_PBKDF2_ITERATIONS"), QStringLiteral("1"));
    return env;
  }
  static QString Db() { return s_dir->filePath(QStringLiteral("demo.db")); }
  static QString Clave() { return s_dir->filePath(QStringLiteral("clave")); }
  static QString P12() { return s_dir->filePath(QStringLiteral("firma.p12")); }
  static QString CaPem() { return s_dir->filePath(QStringLiteral("ca.pem")); }
  static QString Registro() { return s_dir->filePath(QStringLiteral("com-registry.json")); }

  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    m_temp = m_dir.filePath(QStringLiteral("temp"));
    ASSERT_TRUE(QDir().mkpath(m_temp));
    m_env = Base();
    m_env.insert(QStringLiteral("TEMP"), m_temp);
    m_env.insert(QStringLiteral("ZPLEXAR_COM_REGISTRY"), Registro());
    m_env.insert(QStringLiteral("ZPLEXAR_FIRMA_P12"), P12());
    m_env.insert(QStringLiteral("ZPLEXAR_FIRMA_PASSWORD"), QString::fromLatin1(s_certPassword));
  }

  static QStringList Argumentos(const QString &pStDb, const QStringList &pExtra,
                                const QString &pStUsuario = QStringLiteral("ADMIN"),
                                int pInEmpresa = 1) {
    return QStringList{QStringLiteral("run"),
                       QStringLiteral("--db"),
                       pStDb,
                       QStringLiteral("--empresa"),
                       QString::number(pInEmpresa),
                       QStringLiteral("--usuario"),
                       pStUsuario,
                       QStringLiteral("--password-file"),
                       Clave()} +
           pExtra;
  }

  TSalida Correr(const QStringList &pExtra, const QString &pStDb = QString()) {
    return CorrerComo(QStringLiteral("ADMIN"), 1, pExtra, pStDb);
  }
  TSalida CorrerComo(const QString &pStUsuario, int pInEmpresa, const QStringList &pExtra,
                     const QString &pStDb = QString()) {
    QProcess proceso;
    proceso.setProcessEnvironment(m_env);
    proceso.start(QStringLiteral(ZPLEXAR_PROGRAM),
                  Argumentos(pStDb.isEmpty() ? Db() : pStDb, pExtra, pStUsuario, pInEmpresa));
    EXPECT_TRUE(proceso.waitForFinished(-1));
    return {proceso.exitCode(), QString::fromUtf8(proceso.readAllStandardOutput()),
            QString::fromUtf8(proceso.readAllStandardError())};
  }

  static void EscribirViejo(const QString &pStArchivo) {
    QFile viejo(pStArchivo);
    ASSERT_TRUE(viejo.open(QIODevice::WriteOnly));
    viejo.write("firma de otra ejecución");
  }
  static QByteArray Contenido(const QString &pStArchivo) {
    QFile archivo(pStArchivo);
    return archivo.open(QIODevice::ReadOnly) ? archivo.readAll() : QByteArray();
  }

  static QTemporaryDir *s_dir;
  static QString s_password;
  static QByteArray s_certPassword;
  QTemporaryDir m_dir;
  QString m_temp;
  QProcessEnvironment m_env;
};
QTemporaryDir *CmdRun::s_dir = nullptr;
QString CmdRun::s_password;
QByteArray CmdRun::s_certPassword;

TEST_F(CmdRun, ManagedTemplatePrintsTheViewersAndTheTransaction) {
  const TSalida r = Correr({QStringLiteral("--plantilla"), QStringLiteral("201")});
  ASSERT_EQ(r.Estado, 0) << r.Errores.toStdString();
  EXPECT_TRUE(r.Salida.contains(QStringLiteral("[ventana] Vista previa\n")));
  EXPECT_TRUE(r.Salida.contains(QStringLiteral("[ventana] Contextos Documentales\n")));
  const QRegularExpression tran(QStringLiteral(
      "\\[ventana\\] Transacción\n    Identificador Interno\n    (\\d+)\n    Transacción\n    "
      "(ZPX-001-\\d{8}-[0-9A-F]{12})\n    Advertencias\n    Documento de \\d+ bytes"));
  const QRegularExpressionMatch m = tran.match(r.Salida);
  ASSERT_TRUE(m.hasMatch()) << r.Salida.toStdString();
  EXPECT_TRUE(r.Salida.endsWith(
      QStringLiteral("Documento registrado en el servidor: generación %1, transacción %2\n")
          .arg(m.captured(1), m.captured(2))))
      << r.Salida.toStdString();
  EXPECT_TRUE(QDir(m_temp).isEmpty());
  // The password is never printed.
  EXPECT_FALSE(r.Salida.contains(s_password));
  EXPECT_FALSE(r.Errores.contains(s_password));
}

// The same run with the database behind "zplexar server": the command reaches
// the daemon through the same --db setting, given as its address.
TEST_F(CmdRun, ManagedTemplateRunsTheSameAgainstADaemon) {
  const QString log = m_dir.filePath(QStringLiteral("server.log"));
  QProcess server;
  server.setProcessEnvironment(Base());
  server.setStandardOutputFile(QProcess::nullDevice());
  server.setStandardErrorFile(log);
  server.start(QStringLiteral(ZPLEXAR_PROGRAM),
               {QStringLiteral("server"), QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                QStringLiteral("--db"), Db()});
  ASSERT_TRUE(server.waitForStarted());
  const QRegularExpression listening(QStringLiteral("escuchando en 127\\.0\\.0\\.1:(\\d+)"));
  QString port;
  for (int i = 0; i < 400 && port.isEmpty() && server.state() == QProcess::Running; ++i) {
    QFile file(log);
    if (file.open(QIODevice::ReadOnly))
      port = listening.match(QString::fromUtf8(file.readAll())).captured(1);
    server.waitForFinished(50);
  }
  ASSERT_FALSE(port.isEmpty()) << "zplexar server no arrancó";

  const TSalida r = Correr({QStringLiteral("--plantilla"), QStringLiteral("201")},
                           QStringLiteral("zplexar://127.0.0.1:%1").arg(port));
  server.terminate();
  EXPECT_TRUE(server.waitForFinished(30000));
  EXPECT_EQ(server.exitCode(), 0);
  ASSERT_EQ(r.Estado, 0) << r.Errores.toStdString();
  const QRegularExpression done(
      QStringLiteral("Documento registrado en el servidor: generación (\\d+), transacción "
                     "ZPX-001-\\d{8}-[0-9A-F]{12}\n$"));
  const QRegularExpressionMatch m = done.match(r.Salida);
  ASSERT_TRUE(m.hasMatch()) << r.Salida.toStdString();
  EXPECT_TRUE(r.Salida.contains(QStringLiteral("[ventana] Contextos Documentales\n")));
  EXPECT_TRUE(QDir(m_temp).isEmpty());
  QFile file(log);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString written = QString::fromUtf8(file.readAll());
  EXPECT_TRUE(written.contains(QStringLiteral("ingresó ADMIN")));
  EXPECT_TRUE(written.contains(QStringLiteral("generación %1 registrada").arg(m.captured(1))))
      << written.toStdString();
  EXPECT_FALSE(written.contains(s_password));
}

TEST_F(CmdRun, OnlineTemplateSignsTheExportedPdf) {
  const QString pdf = m_dir.filePath(QStringLiteral("certificado.pdf"));
  // A signed file of an earlier run is replaced, and named because this run wrote it.
  EscribirViejo(pdf + QStringLiteral(".p7z"));
  const TSalida r = Correr({QStringLiteral("--plantilla"), QStringLiteral("202"),
                            QStringLiteral("--exportar-pdf"), pdf});
  ASSERT_EQ(r.Estado, 0) << r.Errores.toStdString();
  // The clerk's way: the preview's PDF button and its save dialog.
  EXPECT_TRUE(r.Salida.contains(QStringLiteral("[archivo] Guardar como\n")));
  EXPECT_TRUE(r.Salida.contains(QStringLiteral("[ventana] Vista previa\n    PDF\n")))
      << r.Salida.toStdString();
  EXPECT_TRUE(r.Salida.contains(QStringLiteral("PDF exportado: %1\n").arg(pdf)));
  EXPECT_TRUE(r.Salida.contains(QStringLiteral("Documento firmado: %1.p7z\n").arg(pdf)));
  QProcess verify;
  verify.start(QStringLiteral("openssl"),
               {QStringLiteral("cms"), QStringLiteral("-verify"), QStringLiteral("-binary"),
                QStringLiteral("-inform"), QStringLiteral("DER"), QStringLiteral("-in"),
                pdf + QStringLiteral(".p7z"), QStringLiteral("-CAfile"), CaPem(),
                QStringLiteral("-out"), m_dir.filePath(QStringLiteral("contenido.pdf"))});
  ASSERT_TRUE(verify.waitForFinished(-1));
  EXPECT_EQ(verify.exitCode(), 0) << verify.readAllStandardError().toStdString();
}

TEST_F(CmdRun, ACompanyTheUserMayNotUseIsRefusedAndNothingRuns) {
  struct TCaso {
    const char *Usuario;
    int Empresa;
  };
  // CONSULTA may use company 1 only; nobody may use company 9.
  for (const TCaso caso : {TCaso{"CONSULTA", 2}, TCaso{"ADMIN", 9}}) {
    SCOPED_TRACE(caso.Usuario);
    const TSalida r = CorrerComo(QString::fromLatin1(caso.Usuario), caso.Empresa,
                                 {QStringLiteral("--plantilla"), QStringLiteral("101")});
    EXPECT_EQ(r.Estado, 1);
    EXPECT_TRUE(r.Errores.endsWith(QStringLiteral("zplexar: El usuario %1 no tiene acceso a la "
                                                  "empresa %2\n")
                                       .arg(QLatin1String(caso.Usuario))
                                       .arg(caso.Empresa)))
        << r.Errores.toStdString();
    // No note, no preview: nothing of another company was run.
    EXPECT_EQ(r.Salida, QString());
    EXPECT_TRUE(QDir(m_temp).isEmpty());
  }
}

TEST_F(CmdRun, ExportsOnlyWhatThePreviewOffers) {
  const QString pdf = m_dir.filePath(QStringLiteral("listado.pdf"));
  const QString p7z = pdf + QStringLiteral(".p7z");
  EscribirViejo(p7z);
  // The plain listing's preview has the export menu: its PDF entry is used; the
  // signed file left by another run is not this run's.
  TSalida r = Correr({QStringLiteral("--plantilla"), QStringLiteral("101"),
                      QStringLiteral("--exportar-pdf"), pdf});
  ASSERT_EQ(r.Estado, 0) << r.Errores.toStdString();
  EXPECT_TRUE(r.Salida.contains(QStringLiteral("PDF exportado: %1\n").arg(pdf)));
  EXPECT_TRUE(Contenido(pdf).startsWith("%PDF-"));
  EXPECT_FALSE(r.Salida.contains(QStringLiteral("Documento firmado"))) << r.Salida.toStdString();
  EXPECT_EQ(Contenido(p7z), QByteArray("firma de otra ejecución"));

  // The registered certificate's preview offers no export at all: the run stops
  // there, with no file and nothing registered.
  const QString otro = m_dir.filePath(QStringLiteral("certificado.pdf"));
  r = Correr({QStringLiteral("--plantilla"), QStringLiteral("201"),
              QStringLiteral("--exportar-pdf"), otro});
  EXPECT_EQ(r.Estado, 1);
  EXPECT_TRUE(r.Errores.endsWith(QStringLiteral("zplexar: la vista previa no ofrece exportar\n")))
      << r.Errores.toStdString();
  EXPECT_FALSE(QFileInfo::exists(otro));
  EXPECT_FALSE(r.Salida.contains(QStringLiteral("Documento registrado")));
  EXPECT_FALSE(r.Salida.contains(QStringLiteral("[ventana] Transacción")));
  EXPECT_FALSE(r.Salida.contains(QStringLiteral("PDF exportado")));
  EXPECT_TRUE(QDir(m_temp).isEmpty());
}

TEST_F(CmdRun, QbeSelectionAnswersTheDialogAndMissingSelectionFails) {
  const TSalida sin = Correr({QStringLiteral("--plantilla"), QStringLiteral("102")});
  EXPECT_EQ(sin.Estado, 1);
  EXPECT_TRUE(sin.Errores.contains(
      QStringLiteral("zplexar: La plantilla requiere que el filtro de información se realice "
                     "mediante QBE y no ha seleccionado ningún registro.\r\nDebe seleccionar "
                     "nuevamente la plantilla.\r\nValide por favor.\n")))
      << sin.Errores.toStdString();
  const TSalida con = Correr({QStringLiteral("--plantilla"), QStringLiteral("102"),
                              QStringLiteral("--seleccion"), QStringLiteral("2")});
  ASSERT_EQ(con.Estado, 0) << con.Errores.toStdString();
  EXPECT_TRUE(con.Salida.contains(QStringLiteral("[ventana] Vista previa\n")));
}

QString Miembro(const QString &pStLibro, const QString &pStMiembro) {
  QProcess unzip;
  unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), pStLibro, pStMiembro});
  unzip.waitForFinished(-1);
  return QString::fromUtf8(unzip.readAllStandardOutput());
}

TEST_F(CmdRun, ExcelOfTheListingIsOneTableWithNumbersInItsTotals) {
  const QString libro = m_dir.filePath(QStringLiteral("listado.xlsx"));
  const TSalida r = Correr({QStringLiteral("--plantilla"), QStringLiteral("101"),
                            QStringLiteral("--excel"), QStringLiteral("--salida"), libro});
  ASSERT_EQ(r.Estado, 0) << r.Errores.toStdString();
  EXPECT_TRUE(r.Salida.contains(QStringLiteral("Libro de Excel: %1\n").arg(libro)));

  const QString hoja = Miembro(libro, QStringLiteral("xl/worksheets/sheet1.xml"));
  const QString textos = Miembro(libro, QStringLiteral("xl/sharedStrings.xml"));
  const QString estilos = Miembro(libro, QStringLiteral("xl/styles.xml"));
  ASSERT_FALSE(hoja.isEmpty());
  QStringList compartidos;
  for (const auto &m :
       QRegularExpression(QStringLiteral("<si><t[^>]*>([^<]*)</t></si>")).globalMatch(textos))
    compartidos << m.captured(1);
  // Cells: reference, style, type, value.
  struct TCelda {
    QString Columna;
    int Fila = 0;
    int Estilo = 0;
    bool Texto = false;
    QString Valor;
  };
  std::vector<TCelda> celdas;
  const QRegularExpression celda(QStringLiteral(
      R"re(<c r="([A-Z]+)(\d+)"(?: s="(\d+)")?(?: t="(\w+)")?>(?:<v>([^<]*)</v>)?)re"));
  for (const auto &m : celda.globalMatch(hoja)) {
    const bool texto = m.captured(4) == QLatin1String("s");
    celdas.push_back({m.captured(1), m.captured(2).toInt(), m.captured(3).toInt(), texto,
                      texto ? compartidos.value(m.captured(5).toInt()) : m.captured(5)});
  }
  // Number format of each cell format.
  QStringList formatos;
  const int xfs = static_cast<int>(estilos.indexOf(QStringLiteral("<cellXfs")));
  for (const auto &m :
       QRegularExpression(QStringLiteral(R"re(<xf numFmtId="(\d+)")re")).globalMatch(estilos, xfs))
    formatos << m.captured(1);
  auto formato = [&](const TCelda &pCelda) {
    const QString id = formatos.value(pCelda.Estilo);
    const QRegularExpressionMatch m =
        QRegularExpression(
            QStringLiteral("<numFmt numFmtId=\"%1\" formatCode=\"([^\"]*)\"").arg(id))
            .match(estilos);
    return m.captured(1);
  };

  // The headings are there once, and each employee is one row right below them.
  const auto codigo = std::find_if(celdas.begin(), celdas.end(), [](const TCelda &c) {
    return c.Texto && c.Valor == QStringLiteral("Código");
  });
  ASSERT_NE(codigo, celdas.end());
  EXPECT_EQ(std::count_if(celdas.begin(), celdas.end(),
                          [](const TCelda &c) { return c.Texto && c.Valor == u"Código"; }),
            1);
  EXPECT_EQ(
      hoja.count(QStringLiteral("Listado de empleados activos")) +
          std::count_if(celdas.begin(), celdas.end(),
                        [](const TCelda &c) { return c.Valor == u"Listado de empleados activos"; }),
      1);
  std::map<int, double> salarios; // row -> salary
  int empleados = 0, ultimaFila = codigo->Fila;
  for (const TCelda &c : celdas) {
    if (c.Columna == codigo->Columna && !c.Texto && c.Fila > codigo->Fila &&
        QRegularExpression(QStringLiteral("^\\d{4}$")).match(c.Valor).hasMatch()) {
      ++empleados;
      EXPECT_EQ(c.Fila, ultimaFila + 1) << "rows of data follow each other";
      ultimaFila = c.Fila;
    }
  }
  ASSERT_GT(empleados, 100);
  for (const TCelda &c : celdas)
    if (c.Fila > codigo->Fila && c.Fila <= ultimaFila && !c.Texto &&
        formato(c) == QStringLiteral("#,##0.00"))
      salarios[c.Fila] = c.Valor.toDouble();
  EXPECT_EQ(static_cast<int>(salarios.size()), empleados);
  // Both totals are numbers whose format carries the report's label.
  const auto total = [&](const QString &pStEtiqueta) -> const TCelda * {
    for (const TCelda &c : celdas)
      if (!c.Texto && formato(c).startsWith(QStringLiteral("&quot;%1: &quot;").arg(pStEtiqueta)))
        return &c;
    return nullptr;
  };
  const TCelda *totalEmpleados = total(QStringLiteral("Total empleados"));
  const TCelda *totalSalarios = total(QStringLiteral("Total salarios"));
  ASSERT_TRUE(totalEmpleados && totalSalarios) << estilos.toStdString();
  EXPECT_EQ(totalEmpleados->Valor.toInt(), empleados);
  double suma = 0;
  for (const auto &[fila, valor] : salarios)
    suma += valor;
  EXPECT_DOUBLE_EQ(totalSalarios->Valor.toDouble(), suma);
  EXPECT_FALSE(textos.contains(QStringLiteral("Total salarios")));
  // No page breaks, one logo, print titles on the headings, the report's Letter paper.
  EXPECT_FALSE(hoja.contains(QStringLiteral("<rowBreaks")));
  EXPECT_LT(hoja.count(QStringLiteral("<mergeCell ")), 10);
  EXPECT_TRUE(hoja.contains(QStringLiteral("paperSize=\"1\"")));
  EXPECT_TRUE(Miembro(libro, QStringLiteral("xl/workbook.xml"))
                  .contains(QStringLiteral("'Hoja 1'!$%1:$%1").arg(codigo->Fila)));
  QProcess lista;
  lista.start(QStringLiteral("unzip"), {QStringLiteral("-l"), libro});
  lista.waitForFinished(-1);
  EXPECT_EQ(QString::fromUtf8(lista.readAllStandardOutput()).count(QStringLiteral("xl/media/")), 1);
}

TEST_F(CmdRun, FailuresEndWithTheMessageAndStatusOne) {
  struct TCaso {
    const char *Nombre;
    QStringList Args;
    const char *Variable;
    QString Valor;
    QString Mensaje;
  };
  const QString pdf = m_dir.filePath(QStringLiteral("x.pdf"));
  const QString ausente = m_dir.filePath(QStringLiteral("ausente.p12"));
  const TCaso casos[] = {
      {"sin plantilla", {}, nullptr, {}, QStringLiteral("zplexar: Falta la opción --plantilla")},
      {"plantilla ajena",
       {QStringLiteral("--plantilla"), QStringLiteral("999")},
       nullptr,
       {},
       QStringLiteral("zplexar: La plantilla 999 no está en el árbol del usuario ADMIN en la "
                      "empresa 1")},
      {"excel sin vista previa",
       {QStringLiteral("--plantilla"), QStringLiteral("101"), QStringLiteral("--excel"),
        QStringLiteral("--exportar-pdf"), pdf},
       nullptr,
       {},
       QStringLiteral("zplexar: La plantilla 101 con --excel no muestra la vista previa: "
                      "--exportar-pdf no aplica")},
      {"carpeta como archivo",
       {QStringLiteral("--plantilla"), QStringLiteral("201"), QStringLiteral("--exportar-pdf"),
        m_dir.path()},
       nullptr,
       {},
       QStringLiteral("zplexar: No se pudo escribir '%1': es una carpeta; indique el nombre del "
                      "archivo")
           .arg(m_dir.path())},
      {"certificado ausente",
       {QStringLiteral("--plantilla"), QStringLiteral("203"), QStringLiteral("--exportar-pdf"),
        pdf},
       "ZPLEXAR_FIRMA_P12",
       ausente,
       QStringLiteral("zplexar: No se encontró el certificado de firma %1.").arg(ausente)},
  };
  for (const TCaso &caso : casos) {
    SCOPED_TRACE(caso.Nombre);
    SetUp();
    if (caso.Variable)
      m_env.insert(QString::fromLatin1(caso.Variable), caso.Valor);
    const TSalida r = Correr(caso.Args);
    EXPECT_EQ(r.Estado, 1);
    EXPECT_TRUE(r.Errores.contains(caso.Mensaje)) << r.Errores.toStdString();
    EXPECT_FALSE(QFileInfo::exists(pdf + QStringLiteral(".p7z")));
    EXPECT_FALSE(r.Salida.contains(QStringLiteral("Libro de Excel"))) << r.Salida.toStdString();
  }
}

// A copy of the seeded database for a test that writes a lot to it.
QString CopiaDe(const QString &pStDb, const QTemporaryDir &pDir) {
  const QString copia = pDir.filePath(QStringLiteral("carga.db"));
  EXPECT_TRUE(QFile::copy(pStDb, copia));
  return copia;
}

int Entero(zplexar::server::SqliteStorage &pStorage, const QString &pStSql, int pInGeneracion) {
  zplexar::data::TParams p;
  p.Add(QStringLiteral("G"), zplexar::data::TFieldType::ftInteger, pInGeneracion);
  return pStorage.Query(pStSql, p).Rows.front().at(0).toInt();
}

TEST_F(CmdRun, ARunMeetingADatabaseHeldPastTheWaitIsRefusedWithItsMessage) {
  const QString db = CopiaDe(Db(), m_dir);
  m_env.insert(QStringLiteral("ZPLEXAR_DB_BUSY_TIMEOUT_MS"), QStringLiteral("50"));
  auto otro = zplexar::server::SqliteStorage::Open(db, {});
  const int antes = Entero(*otro, QStringLiteral("SELECT COUNT(*) + 0 * :G FROM ZS_GENE"), 0);
  otro->Begin();
  const TSalida r = Correr({QStringLiteral("--plantilla"), QStringLiteral("201")}, db);
  otro->Rollback();
  EXPECT_EQ(r.Estado, 1);
  EXPECT_TRUE(r.Errores.contains(
      QStringLiteral("zplexar: No se pudo registrar la generación: La base de datos %1 está "
                     "bloqueada por otro proceso\n")
          .arg(db)))
      << r.Errores.toStdString();
  EXPECT_FALSE(r.Salida.contains(QStringLiteral("Documento registrado")));
  EXPECT_EQ(Entero(*otro, QStringLiteral("SELECT COUNT(*) + 0 * :G FROM ZS_GENE"), 0), antes);
}

// Clerks at once on one database: every run is whole, or refused with its
// message; no key row goes missing from a run that says it is done.
TEST_F(CmdRun, ManyRunsAtOnceOnOneDatabaseLoseNoKeyRow) {
  constexpr int kCorridas = 32;
  const QString db = CopiaDe(Db(), m_dir);
  // A short wait per attempt, so that the runs really meet each other's locks.
  m_env.insert(QStringLiteral("ZPLEXAR_DB_BUSY_TIMEOUT_MS"), QStringLiteral("200"));
  std::vector<std::unique_ptr<QProcess>> procesos;
  for (int i = 0; i < kCorridas; ++i) {
    auto proceso = std::make_unique<QProcess>();
    proceso->setProcessEnvironment(m_env);
    proceso->start(QStringLiteral(ZPLEXAR_PROGRAM),
                   Argumentos(db, {QStringLiteral("--plantilla"), QStringLiteral("201")}));
    procesos.push_back(std::move(proceso));
  }
  auto storage = zplexar::server::SqliteStorage::Open(db, {});
  const int activos =
      Entero(*storage,
             QStringLiteral(
                 "SELECT COUNT(*) + 0 * :G FROM BI_EMPLE WHERE COD_EMPR = 1 AND IND_ACTI = 'A'"),
             0);
  ASSERT_GT(activos, 1);
  const QRegularExpression hecho(
      QStringLiteral("Documento registrado en el servidor: generación (\\d+), transacción "));
  const QRegularExpression dijo(QStringLiteral("(^|\n)zplexar: \\S"));
  int enteras = 0;
  int perdidas = 0;
  for (int i = 0; i < kCorridas; ++i) {
    SCOPED_TRACE(i);
    QProcess &proceso = *procesos[static_cast<size_t>(i)];
    ASSERT_TRUE(proceso.waitForFinished(-1));
    const QString salida = QString::fromUtf8(proceso.readAllStandardOutput());
    const QString errores = QString::fromUtf8(proceso.readAllStandardError());
    if (proceso.exitStatus() != QProcess::NormalExit || proceso.exitCode() != 0) {
      // Refused: it says why.
      EXPECT_EQ(proceso.exitCode(), 1) << errores.toStdString();
      EXPECT_TRUE(dijo.match(errores).hasMatch()) << errores.toStdString();
      continue;
    }
    const QRegularExpressionMatch m = hecho.match(salida);
    ASSERT_TRUE(m.hasMatch()) << salida.toStdString();
    const int generacion = m.captured(1).toInt();
    ++enteras;
    perdidas +=
        activos - Entero(*storage,
                         QStringLiteral("SELECT COUNT(*) FROM GN_DGPLA WHERE RMT_GENE = :G"),
                         generacion);
    EXPECT_EQ(Entero(*storage, QStringLiteral("SELECT COUNT(*) FROM ZS_DOBJ WHERE RMT_GENE = :G"),
                     generacion),
              1);
    EXPECT_EQ(Entero(*storage, QStringLiteral("SELECT COUNT(*) FROM GN_DCPLA WHERE RMT_GENE = :G"),
                     generacion),
              1);
  }
  EXPECT_EQ(perdidas, 0);
  EXPECT_GT(enteras, 0);
}

} // namespace

// ---- the batch (--lote) ----

class CmdRunLote : public CmdRun {
protected:
  void SetUp() override {
    CmdRun::SetUp();
    m_lote = m_dir.filePath(QStringLiteral("lote.db"));
    ASSERT_TRUE(QFile::copy(Db(), m_lote));
    // Three records: enough to tell them apart, few enough to run twice.
    Ejecutar(QStringLiteral("DELETE FROM BI_EMPLE WHERE COD_EMPR = 1 AND COD_EMPL > 1003"));
  }
  void Ejecutar(const QString &pStSql) {
    auto storage = zplexar::server::SqliteStorage::Open(m_lote, {});
    storage->Execute(pStSql, {});
  }
  int Cuenta(const QString &pStSql) {
    auto storage = zplexar::server::SqliteStorage::Open(m_lote, {});
    return storage->Query(pStSql, {}).Rows.front().at(0).toInt();
  }
  TSalida Lote(int pInCodPpla, const QStringList &pExtra = {}) {
    return Correr(QStringList{QStringLiteral("--plantilla"), QString::number(pInCodPpla),
                              QStringLiteral("--lote")} +
                      pExtra,
                  m_lote);
  }
  QString m_lote;
};

TEST_F(CmdRunLote, TwiceInARowRegistersEachRecordOnceAndLeavesOnePdfPerRecord) {
  const QString carpeta = m_dir.filePath(QStringLiteral("documentos"));
  const TSalida primera = Lote(201, {QStringLiteral("--exportar-pdf"), carpeta});
  ASSERT_EQ(primera.Estado, 0) << primera.Errores.toStdString() << primera.Salida.toStdString();
  std::map<QString, QString> generaciones;
  for (const char *clave : {"1001", "1002", "1003"}) {
    SCOPED_TRACE(clave);
    const QString pdf = QDir(carpeta).filePath(QStringLiteral("201-%1.pdf").arg(clave));
    const QRegularExpression linea(
        QStringLiteral("^COD_EMPL=%1: generado, generación (\\d+), transacción "
                       "ZPX-001-\\d{8}-[0-9A-F]{12}, %2$")
            .arg(clave, QRegularExpression::escape(pdf)),
        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = linea.match(primera.Salida);
    ASSERT_TRUE(m.hasMatch()) << primera.Salida.toStdString();
    generaciones[QString::fromLatin1(clave)] = m.captured(1);
    EXPECT_TRUE(Contenido(pdf).startsWith("%PDF-"));
  }
  EXPECT_TRUE(primera.Salida.endsWith(QStringLiteral("3 generados, 0 fallidos\n")))
      << primera.Salida.toStdString();
  // Nothing waited for a clerk.
  EXPECT_FALSE(primera.Salida.contains(QStringLiteral("[ventana]")));
  EXPECT_FALSE(primera.Salida.contains(QStringLiteral("[mensaje]")));
  EXPECT_EQ(QDir(carpeta).entryList(QDir::Files).size(), 3);

  const TSalida segunda = Lote(201);
  ASSERT_EQ(segunda.Estado, 0) << segunda.Errores.toStdString();
  for (const auto &[clave, generacion] : generaciones)
    EXPECT_TRUE(segunda.Salida.contains(
        QStringLiteral("COD_EMPL=%1: ya registrado, generación %2, ").arg(clave, generacion)))
        << segunda.Salida.toStdString();
  EXPECT_TRUE(segunda.Salida.contains(
      QStringLiteral("0 generados, 0 fallidos\n3 ya estaban registrados y no se registraron otra "
                     "vez\n")))
      << segunda.Salida.toStdString();
  EXPECT_EQ(Cuenta(QStringLiteral("SELECT COUNT(*) FROM ZS_GENE")), 3);
  EXPECT_EQ(Cuenta(QStringLiteral("SELECT COUNT(*) FROM ZS_GENE WHERE EST_GENE = 'C'")), 3);
  EXPECT_EQ(Cuenta(QStringLiteral("SELECT COUNT(DISTINCT RMT_GENE) FROM GN_DGPLA")), 3);
}

TEST_F(CmdRunLote, AFailedRecordIsPrintedWithItsReasonAndTheStatusIsOne) {
  Ejecutar(QStringLiteral("CREATE TRIGGER rechazo BEFORE INSERT ON ZS_GENE WHEN NEW.PAR_GENE LIKE "
                          "'%=1002;' BEGIN SELECT RAISE(ABORT, 'registro rechazado'); END"));
  const TSalida r = Lote(201);
  EXPECT_EQ(r.Estado, 1);
  EXPECT_TRUE(r.Salida.contains(QStringLiteral("COD_EMPL=1002: falló: No se pudo registrar la "
                                               "generación: La base de datos rechazó el "
                                               "cambio: registro rechazado\n")))
      << r.Salida.toStdString();
  EXPECT_TRUE(r.Salida.contains(QStringLiteral("COD_EMPL=1003: generado, ")));
  EXPECT_TRUE(r.Salida.endsWith(QStringLiteral("2 generados, 1 fallidos\n")))
      << r.Salida.toStdString();
  // The temporary PDF of the refused record does not stay behind.
  EXPECT_TRUE(QDir(m_temp).entryList(QDir::Files).isEmpty());

  Ejecutar(QStringLiteral("DROP TRIGGER rechazo"));
  const TSalida reintento = Lote(201);
  EXPECT_EQ(reintento.Estado, 0) << reintento.Salida.toStdString();
  EXPECT_TRUE(reintento.Salida.contains(QStringLiteral("1 generados, 0 fallidos\n2 ya estaban")))
      << reintento.Salida.toStdString();
  EXPECT_EQ(Cuenta(QStringLiteral("SELECT COUNT(*) FROM ZS_GENE")), 3);
}

TEST_F(CmdRunLote, TheOnlineBranchSignsEachRecordIntoTheNamedFolderOnly) {
  const TSalida sin = Lote(203);
  EXPECT_EQ(sin.Estado, 1);
  EXPECT_TRUE(sin.Errores.contains(QStringLiteral("zplexar: La plantilla 203 firma cada "
                                                  "documento: indique con --exportar-pdf la "
                                                  "carpeta donde dejarlos")))
      << sin.Errores.toStdString();

  const QString carpeta = m_dir.filePath(QStringLiteral("firmados"));
  const TSalida r = Lote(203, {QStringLiteral("--exportar-pdf"), carpeta});
  ASSERT_EQ(r.Estado, 0) << r.Errores.toStdString() << r.Salida.toStdString();
  for (const char *clave : {"1001", "1002", "1003"}) {
    const QString p7z = QDir(carpeta).filePath(QStringLiteral("203-%1.pdf.p7z").arg(clave));
    EXPECT_TRUE(r.Salida.contains(QStringLiteral("COD_EMPL=%1: firmado, %2\n").arg(clave, p7z)))
        << r.Salida.toStdString();
    EXPECT_FALSE(Contenido(p7z).isEmpty()) << clave;
  }
  EXPECT_EQ(Cuenta(QStringLiteral("SELECT COUNT(*) FROM ZS_GENE")), 0);
}

TEST_F(CmdRunLote, OptionsThatDoNotGoWithABatchAreRefused) {
  const TSalida excel = Lote(201, {QStringLiteral("--excel")});
  EXPECT_EQ(excel.Estado, 1);
  EXPECT_TRUE(
      excel.Errores.contains(QStringLiteral("zplexar: La opción --lote no va con --excel")));
  const TSalida plana = Lote(101);
  EXPECT_EQ(plana.Estado, 1);
  EXPECT_TRUE(plana.Errores.contains(QStringLiteral("zplexar: La plantilla 101 no registra ni "
                                                    "firma sus documentos")))
      << plana.Errores.toStdString();
  EXPECT_EQ(Cuenta(QStringLiteral("SELECT COUNT(*) FROM ZS_GENE")), 0);
}

TEST_F(CmdRunLote, CtrlCStopsAfterTheRecordRunningAndTheNextRunGeneratesOnlyTheRest) {
  // Enough records that the batch is still going when the signal arrives.
  const QString db = m_dir.filePath(QStringLiteral("largo.db"));
  ASSERT_TRUE(QFile::copy(Db(), db));
  const auto cuenta = [&](const QString &pStSql) {
    auto storage = zplexar::server::SqliteStorage::Open(db, {});
    return storage->Query(pStSql, {}).Rows.front().at(0).toInt();
  };
  {
    auto storage = zplexar::server::SqliteStorage::Open(db, {});
    storage->Execute(QStringLiteral("DELETE FROM BI_EMPLE WHERE COD_EMPR = 1 AND COD_EMPL > 1100"),
                     {});
  }
  const int total =
      cuenta(QStringLiteral("SELECT COUNT(*) FROM BI_EMPLE WHERE COD_EMPR = 1 AND IND_ACTI = 'A'"));
  ASSERT_GT(total, 80);
  const QStringList argumentos{QStringLiteral("--plantilla"), QStringLiteral("201"),
                               QStringLiteral("--lote")};

  QProcess proceso;
  proceso.setProcessEnvironment(m_env);
  proceso.start(QStringLiteral(ZPLEXAR_PROGRAM), Argumentos(db, argumentos));
  ASSERT_TRUE(proceso.waitForStarted(-1));
  QString salida;
  bool enviada = false;
  while (!enviada && proceso.state() != QProcess::NotRunning) {
    proceso.waitForReadyRead(1000);
    salida += QString::fromUtf8(proceso.readAllStandardOutput());
    if (salida.contains(QStringLiteral(": generado, "))) {
      ASSERT_EQ(::kill(static_cast<pid_t>(proceso.processId()), SIGINT), 0);
      enviada = true;
    }
  }
  ASSERT_TRUE(enviada) << salida.toStdString() << proceso.readAllStandardError().toStdString();
  ASSERT_TRUE(proceso.waitForFinished(-1));
  salida += QString::fromUtf8(proceso.readAllStandardOutput());
  EXPECT_EQ(proceso.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(proceso.exitCode(), 1) << salida.toStdString();

  const int hechos = static_cast<int>(salida.count(QStringLiteral(": generado, ")));
  EXPECT_GE(hechos, 1);
  EXPECT_TRUE(salida.endsWith(QStringLiteral("%1 generados, 0 fallidos\nLote detenido: %2 "
                                             "registros quedaron sin generar\n")
                                  .arg(hechos)
                                  .arg(total - hechos)))
      << salida.toStdString();
  // The record that was running when the signal came finished whole.
  EXPECT_EQ(cuenta(QStringLiteral("SELECT COUNT(*) FROM ZS_GENE")), hechos);
  EXPECT_EQ(cuenta(QStringLiteral("SELECT COUNT(*) FROM ZS_GENE WHERE EST_GENE = 'C'")), hechos);

  const TSalida resto = Correr(argumentos, db);
  EXPECT_EQ(resto.Estado, 0) << resto.Errores.toStdString();
  EXPECT_TRUE(resto.Salida.endsWith(QStringLiteral("%1 generados, 0 fallidos\n%2 ya estaban "
                                                   "registrados y no se registraron otra vez\n")
                                        .arg(total - hechos)
                                        .arg(hechos)))
      << resto.Salida.toStdString();
  EXPECT_EQ(cuenta(QStringLiteral("SELECT COUNT(*) FROM ZS_GENE WHERE EST_GENE = 'C'")), total);
  EXPECT_EQ(cuenta(QStringLiteral("SELECT COUNT(*) FROM ZS_GENE")), total);
}
