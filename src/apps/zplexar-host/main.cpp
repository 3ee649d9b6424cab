// zplexar-host: signs in, loads libzplexar.so and embeds the option's window.
//
//   zplexar-host [--db FILE] [--empresa N] [--usuario U] [--password-file F]
//                [--modulo LIB] [--screenshot PNG [--expandir]] [--acerca-de]
//
// What the arguments leave out is asked for in the sign-in dialog. With
// --screenshot the window is drawn once into PNG and the host exits (for
// documentation and checks; it needs every sign-in argument).
#include "apps/zplexar-host/DlgIngreso.h"
#include "apps/zplexar-host/HostWindow.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QTreeView>

#include <cstdio>
#include <functional>

namespace {

using zplexar::host::TSesion;

// The first line of the file, without its line break.
bool LeerPassword(const QString &pStArchivo, QString &pStPassword, QString &pStError) {
  QFile archivo(pStArchivo);
  if (!archivo.open(QIODevice::ReadOnly)) {
    pStError = QStringLiteral("No se puede leer el archivo de contraseña %1").arg(pStArchivo);
    return false;
  }
  pStPassword =
      QString::fromUtf8(archivo.readLine()).remove(QLatin1Char('\n')).remove(QLatin1Char('\r'));
  return true;
}

// Expands every folder of the option's tree through the view, as clicks on
// the expand marks would (so the form updates its folder images).
void ExpandirArbol(QWidget &pVentana) {
  auto *arbol = pVentana.findChild<QTreeView *>(QStringLiteral("VirtualStringTree"));
  if (!arbol)
    return;
  std::function<void(const QModelIndex &)> expandir = [&](const QModelIndex &pPadre) {
    for (int fila = 0; fila < arbol->model()->rowCount(pPadre); ++fila) {
      const QModelIndex hijo = arbol->model()->index(fila, 0, pPadre);
      if (arbol->model()->hasChildren(hijo)) {
        arbol->expand(hijo);
        expandir(hijo);
      }
    }
  };
  expandir(QModelIndex());
  QApplication::processEvents();
}

void Error(const QString &pStMensaje) {
  std::fprintf(stderr, "zplexar-host: %s\n", pStMensaje.toUtf8().constData());
}

} // namespace

int main(int argc, char **argv) {
  // Help and version are printed, not shown: they need no display.
  for (int i = 1; i < argc; ++i) {
    const QByteArray arg(argv[i]);
    if ((arg == "--help" || arg == "-h" || arg == "--version" || arg == "-v" ||
         arg == "--acerca-de") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
      qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("zplexar-host"));
  QApplication::setApplicationVersion(QStringLiteral(ZPLEXAR_VERSION));

  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("Anfitrión de ZPlexar: Ejecución de Plantillas Dinámicas"));
  parser.addHelpOption();
  parser.addVersionOption();
  const QCommandLineOption db(QStringLiteral("db"),
                              QStringLiteral("Base de datos del servidor embebido."),
                              QStringLiteral("FILE"));
  const QCommandLineOption empresa(QStringLiteral("empresa"), QStringLiteral("Código de empresa."),
                                   QStringLiteral("N"));
  const QCommandLineOption usuario(QStringLiteral("usuario"), QStringLiteral("Usuario."),
                                   QStringLiteral("U"));
  const QCommandLineOption passwordFile(QStringLiteral("password-file"),
                                        QStringLiteral("Archivo con la contraseña."),
                                        QStringLiteral("F"));
  const QCommandLineOption modulo(QStringLiteral("modulo"),
                                  QStringLiteral("Ruta de libzplexar.so."), QStringLiteral("LIB"),
                                  QDir(QCoreApplication::applicationDirPath())
                                      .filePath(QStringLiteral("../lib/libzplexar.so")));
  const QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                      QStringLiteral("Guarda la ventana en PNG y termina."),
                                      QStringLiteral("PNG"));
  const QCommandLineOption expandir(
      QStringLiteral("expandir"),
      QStringLiteral("Con --screenshot, despliega las carpetas del árbol antes de dibujarlo."));
  const QCommandLineOption acercaDe(
      QStringLiteral("acerca-de"),
      QStringLiteral("Imprime lo que dice Ayuda > Acerca de ZPlexar (versión, configuración)."));
  parser.addOptions({db, empresa, usuario, passwordFile, modulo, screenshot, expandir, acercaDe});
  parser.process(app);
  if (parser.isSet(acercaDe)) {
    std::fputs((zplexar::host::THostWindow::AcercaDe() + QLatin1Char('\n')).toUtf8().constData(),
               stdout);
    return 0;
  }

  TSesion sesion;
  sesion.BaseDatos = parser.value(db);
  sesion.Usuario = parser.value(usuario);
  sesion.Empresa = parser.value(empresa);
  sesion.Version = QStringLiteral(ZPLEXAR_VERSION ";") + QStringLiteral(__DATE__);
  if (parser.isSet(passwordFile)) {
    QString error;
    if (!LeerPassword(parser.value(passwordFile), sesion.Password, error)) {
      Error(error);
      return 2;
    }
  }

  zplexar::host::THostWindow ventana(parser.value(modulo));
  const bool completa =
      !sesion.BaseDatos.isEmpty() && !sesion.Usuario.isEmpty() && parser.isSet(passwordFile);
  QString error;

  if (parser.isSet(screenshot)) {
    if (!completa) {
      Error(QStringLiteral("--screenshot necesita --db, --usuario y --password-file"));
      return 2;
    }
    if (!ventana.Cargar(sesion, error)) {
      Error(error);
      return 1;
    }
    ventana.show();
    QApplication::processEvents();
    if (parser.isSet(expandir))
      ExpandirArbol(ventana);
    if (!ventana.grab().save(parser.value(screenshot))) {
      Error(QStringLiteral("No se puede guardar %1").arg(parser.value(screenshot)));
      return 1;
    }
    return 0;
  }

  bool cargada = completa && ventana.Cargar(sesion, error);
  while (!cargada) {
    zplexar::host::TDlgIngreso dialogo(sesion);
    if (!error.isEmpty())
      dialogo.MostrarError(error);
    if (dialogo.exec() != QDialog::Accepted)
      return 0;
    sesion = dialogo.Sesion();
    cargada = ventana.Cargar(sesion, error);
  }
  ventana.show();
  return app.exec();
}
