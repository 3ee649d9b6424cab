// zplexar-host run as a person would start it, drawn into a PNG instead of a
// screen (--screenshot), over a temporary embedded-server database.
#include "fixtures/BaseEmbebida.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct TSalida {
  int Codigo;
  QString Error;
  QString Salida;
};

TSalida Ejecutar(const QStringList &pArgs) {
  QProcess proceso;
  QProcessEnvironment entorno = QProcessEnvironment::systemEnvironment();
  entorno.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  proceso.setProcessEnvironment(entorno);
  proceso.start(QStringLiteral(ZPLEXAR_HOST_PROGRAM), pArgs);
  // A host waiting for a click that never comes is a failure, not a hang.
  if (!proceso.waitForFinished(120000)) {
    proceso.kill();
    proceso.waitForFinished();
    return {-1, QStringLiteral("zplexar-host no terminó"), QString()};
  }
  const QStringList lineas = QString::fromUtf8(proceso.readAllStandardError()).split(u'\n');
  // Qt's own notices (runtime directory) are not the host's.
  QString error;
  for (const QString &linea : lineas)
    if (linea.startsWith(QLatin1String("zplexar-host:")))
      error = linea;
  return {proceso.exitStatus() == QProcess::NormalExit ? proceso.exitCode() : -1, error,
          QString::fromUtf8(proceso.readAllStandardOutput())};
}

// ---- what a screenshot shows ----
//
// The host's window is the menu bar over the option's form, drawn at its design
// size (914 × 607); places are given in the form's coordinates.

QRect EnForma(const QImage &pImagen, int pInX, int pInY, int pInAncho, int pInAlto) {
  return {pInX, pImagen.height() - 607 + pInY, pInAncho, pInAlto};
}

// Text is drawn dark; frames, the panel and disabled captions are lighter.
bool Tinta(QRgb pColor) {
  return qGray(pColor) < 100;
}

// Runs of pixel rows of pZona that hold dark pixels: one per line of text.
int LineasDeTexto(const QImage &pImagen, const QRect &pZona) {
  int lineas = 0;
  bool enLinea = false;
  for (int y = pZona.top(); y <= pZona.bottom(); ++y) {
    bool tinta = false;
    for (int x = pZona.left(); x <= pZona.right() && !tinta; ++x)
      tinta = Tinta(pImagen.pixel(x, y));
    if (tinta && !enLinea)
      ++lineas;
    enLinea = tinta;
  }
  return lineas;
}

bool ConTinta(const QImage &pImagen, const QRect &pZona) {
  return LineasDeTexto(pImagen, pZona) > 0;
}

// Every pixel of pZona has one colour: nothing is drawn there.
bool Vacia(const QImage &pImagen, const QRect &pZona) {
  const QRgb primero = pImagen.pixel(pZona.topLeft());
  for (int y = pZona.top(); y <= pZona.bottom(); ++y)
    for (int x = pZona.left(); x <= pZona.right(); ++x)
      if (pImagen.pixel(x, y) != primero)
        return false;
  return true;
}

class Host : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    m_passwordFile = m_dir.filePath(QStringLiteral("clave"));
    EscribirPassword(m_db.Password());
  }
  void EscribirPassword(const QString &pStPassword) {
    QFile archivo(m_passwordFile);
    ASSERT_TRUE(archivo.open(QIODevice::WriteOnly | QIODevice::Truncate));
    archivo.write(pStPassword.toUtf8() + "\n");
  }
  QStringList Argumentos(const QString &pStPng) const {
    return {QStringLiteral("--db"),
            m_db.Archivo(),
            QStringLiteral("--usuario"),
            QStringLiteral("ADMIN"),
            QStringLiteral("--password-file"),
            m_passwordFile,
            QStringLiteral("--empresa"),
            QStringLiteral("1"),
            QStringLiteral("--screenshot"),
            pStPng};
  }

  zplexar::fixtures::TBaseEmbebida m_db;
  QTemporaryDir m_dir;
  QString m_passwordFile;
};

TEST(HostHelp, PrintsWithoutADisplay) {
  QProcess proceso;
  QProcessEnvironment entorno = QProcessEnvironment::systemEnvironment();
  for (const char *variable : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
    entorno.remove(QLatin1String(variable));
  proceso.setProcessEnvironment(entorno);
  proceso.start(QStringLiteral(ZPLEXAR_HOST_PROGRAM), {QStringLiteral("--help")});
  ASSERT_TRUE(proceso.waitForFinished(30000));
  EXPECT_EQ(proceso.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(proceso.exitCode(), 0);
  const QString salida = QString::fromUtf8(proceso.readAllStandardOutput());
  EXPECT_TRUE(salida.startsWith(QStringLiteral("Uso: zplexar-host [opciones]\n")))
      << salida.toStdString();
  EXPECT_TRUE(salida.contains(QStringLiteral("Anfitrión de ZPlexar"))) << salida.toStdString();
  EXPECT_TRUE(salida.contains(QStringLiteral("\nOpciones:\n"))) << salida.toStdString();
  for (const char *opcion : {"--db", "--empresa", "--usuario", "--password-file", "--modulo",
                             "--screenshot", "--expandir", "--help", "--version"})
    EXPECT_TRUE(salida.contains(QLatin1String(opcion))) << opcion;
  // One language: none of Qt's own English help texts.
  for (const char *ingles : {"Usage", "Options:", "Displays", "help-all"})
    EXPECT_FALSE(salida.contains(QLatin1String(ingles))) << ingles;
}

TEST(HostHelp, CommandLineMistakesAreToldInSpanishWithoutADisplay) {
  struct TCaso {
    QStringList Args;
    QString Error;
  };
  const TCaso casos[] = {
      {{QStringLiteral("--bogus")},
       QStringLiteral("zplexar-host: Argumento desconocido '--bogus'")},
      {{QStringLiteral("--usuario"), QStringLiteral("ADMIN"), QStringLiteral("--db")},
       QStringLiteral("zplexar-host: Falta el valor de la opción --db")},
  };
  for (const TCaso &caso : casos) {
    SCOPED_TRACE(caso.Error.toStdString());
    QProcess proceso;
    QProcessEnvironment entorno = QProcessEnvironment::systemEnvironment();
    for (const char *variable : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
      entorno.remove(QLatin1String(variable));
    proceso.setProcessEnvironment(entorno);
    proceso.start(QStringLiteral(ZPLEXAR_HOST_PROGRAM), caso.Args);
    ASSERT_TRUE(proceso.waitForFinished(30000));
    EXPECT_EQ(proceso.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(proceso.exitCode(), 2);
    EXPECT_EQ(QString::fromUtf8(proceso.readAllStandardError()),
              caso.Error + QStringLiteral("\nVea «zplexar-host --help».\n"));
  }
}

TEST_F(Host, SignsInLoadsTheModuleAndDrawsTheEmbeddedForm) {
  const QString png = m_dir.filePath(QStringLiteral("host.png"));
  const QString expandida = m_dir.filePath(QStringLiteral("expandida.png"));
  TSalida salida = Ejecutar(Argumentos(png));
  ASSERT_EQ(salida.Codigo, 0) << salida.Error.toStdString();
  salida = Ejecutar(Argumentos(expandida) << QStringLiteral("--expandir"));
  ASSERT_EQ(salida.Codigo, 0) << salida.Error.toStdString();
  const QImage imagen(png), abierta(expandida);
  ASSERT_FALSE(imagen.isNull());
  ASSERT_FALSE(abierta.isNull());
  // The window is the form's design width; its height adds the menu bar.
  EXPECT_EQ(imagen.width(), 914);
  EXPECT_GT(imagen.height(), 607);
  ASSERT_EQ(abierta.size(), imagen.size());

  // The tree, inside its frame: the header and one line per node the user
  // sees. Company 1's folder "Nómina" holds two templates, of which ADMIN may
  // run one: closed, the folder; open, the folder and that template.
  const QRect arbol = EnForma(imagen, 34 + 3, 26 + 3, 586 - 6, 398 - 6);
  EXPECT_EQ(LineasDeTexto(imagen, arbol), 2);
  EXPECT_EQ(LineasDeTexto(abierta, arbol), 3);
  // Below the nodes the tree is empty.
  EXPECT_TRUE(Vacia(abierta, EnForma(abierta, 40, 120, 570, 290)));
  // The decorative picture beside it.
  EXPECT_FALSE(Vacia(imagen, EnForma(imagen, 626 + 10, 26 + 10, 224, 378)));

  // The accept/cancel panel centred at the bottom (914 / 2 - 340 / 2 = 287):
  // "Aceptar" centred in it and disabled (light caption), "Cancelar" beside it
  // with its dark caption, and no QBE button left of them.
  const int panel = 287;
  const QRect acepta = EnForma(imagen, panel + 125, 436 + 13, 89, 31);
  const QRect cancela = EnForma(imagen, panel + 226, 436 + 13, 89, 31);
  EXPECT_FALSE(Vacia(imagen, acepta));
  EXPECT_FALSE(ConTinta(imagen, acepta));
  EXPECT_EQ(LineasDeTexto(imagen, cancela.adjusted(4, 4, -4, -4)), 1);
  EXPECT_TRUE(Vacia(imagen, EnForma(imagen, panel + 4, 436 + 6, 125 - 8, 50 - 12)));
  // The company selector and the status strip name the company.
  EXPECT_TRUE(ConTinta(imagen, EnForma(imagen, 78 + 2, 438 + 2, 180, 20)));
  EXPECT_TRUE(ConTinta(imagen, EnForma(imagen, 2, 582 + 2, 600, 21)));
}

TEST_F(Host, ScreenshotAnswersTheWarningOfACompanyTheUserMayNotUse) {
  const QString pedida = m_dir.filePath(QStringLiteral("empresa9.png"));
  const QString una = m_dir.filePath(QStringLiteral("empresa1.png"));
  const QString dos = m_dir.filePath(QStringLiteral("empresa2.png"));
  QStringList args = Argumentos(pedida);
  args[7] = QStringLiteral("9");
  const TSalida salida = Ejecutar(args);
  ASSERT_EQ(salida.Codigo, 0) << salida.Error.toStdString();
  EXPECT_EQ(salida.Salida, QStringLiteral("[mensaje] Zelmar\n    La empresa 9 no está habilitada "
                                          "para el usuario ADMIN; se usa la empresa 1.\n"));
  ASSERT_EQ(Ejecutar(Argumentos(una)).Codigo, 0);
  args = Argumentos(dos);
  args[7] = QStringLiteral("2");
  ASSERT_EQ(Ejecutar(args).Codigo, 0);
  const QImage imagen(pedida), empresa1(una), empresa2(dos);
  ASSERT_FALSE(imagen.isNull());
  ASSERT_EQ(imagen.size(), empresa1.size());
  ASSERT_EQ(imagen.size(), empresa2.size());
  // The box was answered before the window was drawn: it shows company 1's
  // selector, status and tree, as a session on company 1 does.
  const QRect selector = EnForma(imagen, 78, 438, 200, 24);
  const QRect estado = EnForma(imagen, 0, 582, 914, 25);
  const QRect arbol = EnForma(imagen, 34, 26, 586, 398);
  for (const QRect &zona : {selector, estado, arbol}) {
    EXPECT_EQ(imagen.copy(zona), empresa1.copy(zona));
    EXPECT_NE(imagen.copy(zona), empresa2.copy(zona));
  }
}

TEST_F(Host, SignInFailuresEndWithTheirMessage) {
  const QString png = m_dir.filePath(QStringLiteral("no.png"));
  EscribirPassword(QStringLiteral("otra-") + m_db.Password());
  TSalida salida = Ejecutar(Argumentos(png));
  EXPECT_EQ(salida.Codigo, 1);
  EXPECT_EQ(salida.Error, QStringLiteral("zplexar-host: Usuario o contraseña incorrectos"));
  EXPECT_FALSE(salida.Error.contains(m_db.Password()));
  EXPECT_FALSE(QFile::exists(png));

  QStringList sinArchivo = Argumentos(png);
  sinArchivo[5] = m_dir.filePath(QStringLiteral("no-existe"));
  salida = Ejecutar(sinArchivo);
  EXPECT_EQ(salida.Codigo, 2);
  EXPECT_EQ(salida.Error, QStringLiteral("zplexar-host: No se puede leer el archivo de "
                                         "contraseña ") +
                              sinArchivo[5]);

  salida = Ejecutar({QStringLiteral("--screenshot"), png});
  EXPECT_EQ(salida.Codigo, 2);
  EXPECT_EQ(
      salida.Error,
      QStringLiteral("zplexar-host: --screenshot necesita --db, --usuario y --password-file"));
}

} // namespace
