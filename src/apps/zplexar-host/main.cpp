// zplexar-host: signs in, loads libzplexar.so and embeds the option's window.
//
//   zplexar-host [--db FILE] [--empresa N] [--usuario U] [--password-file F]
//                [--modulo LIB] [--screenshot PNG [--expandir]] [--acerca-de]
//
// What the arguments leave out is asked for in the sign-in dialog. With
// --screenshot the window is drawn once into PNG and the host exits (for
// documentation and checks; it needs every sign-in argument); nobody is in
// front of the window then, so the host answers every box that opens itself.
#include "apps/zplexar-host/DlgIngreso.h"
#include "apps/zplexar-host/HostWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTranslator>
#include <QTreeView>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

namespace {

using zplexar::host::TSesion;

const char *kUso =
    "Uso: zplexar-host [opciones]\n"
    "\n"
    "Anfitrión de ZPlexar: Ejecución de Plantillas Dinámicas. Inicia la sesión (o la\n"
    "pide), carga libzplexar.so y muestra la opción en su ventana.\n"
    "\n"
    "Opciones:\n"
    "  --db ARCHIVO             base de datos del servidor embebido\n"
    "  --empresa N              código de empresa\n"
    "  --usuario U              usuario\n"
    "  --password-file ARCHIVO  archivo cuya primera línea es la contraseña\n"
    "  --modulo BIBLIOTECA      ruta de libzplexar.so (por omisión ../lib/libzplexar.so\n"
    "                           junto al programa)\n"
    "  --screenshot PNG         guarda la ventana en PNG y termina; necesita --db,\n"
    "                           --usuario y --password-file. Cada mensaje que se abre\n"
    "                           se imprime y se responde con su botón por omisión\n"
    "  --expandir               con --screenshot, despliega las carpetas del árbol\n"
    "                           antes de dibujarlo\n"
    "  --acerca-de              imprime lo que dice Ayuda > Acerca de ZPlexar (versión,\n"
    "                           dónde están la configuración y los registros)\n"
    "  -h, --help               muestra esta ayuda\n"
    "  -v, --version            muestra la versión\n";

struct TArgumentos {
  QString BaseDatos, Empresa, Usuario, ArchivoClave, Modulo, Captura;
  bool TieneArchivoClave = false;
  bool Expandir = false;
  bool Ayuda = false;
  bool Version = false;
  bool AcercaDe = false;
};

// The host's own options, "--opcion valor" or "--opcion=valor". Returns the
// Spanish message of the first mistake, or nothing.
std::optional<QString> Analizar(const QStringList &pArgs, TArgumentos &pSalida) {
  const std::pair<const char *, QString *> conValor[] = {
      {"--db", &pSalida.BaseDatos},    {"--empresa", &pSalida.Empresa},
      {"--usuario", &pSalida.Usuario}, {"--password-file", &pSalida.ArchivoClave},
      {"--modulo", &pSalida.Modulo},   {"--screenshot", &pSalida.Captura}};
  for (qsizetype i = 0; i < pArgs.size(); ++i) {
    const QString &arg = pArgs.at(i);
    if (arg == QLatin1String("-h") || arg == QLatin1String("--help")) {
      pSalida.Ayuda = true;
      continue;
    }
    if (arg == QLatin1String("-v") || arg == QLatin1String("--version")) {
      pSalida.Version = true;
      continue;
    }
    if (arg == QLatin1String("--expandir")) {
      pSalida.Expandir = true;
      continue;
    }
    if (arg == QLatin1String("--acerca-de")) {
      pSalida.AcercaDe = true;
      continue;
    }
    const QString nombre = arg.section(QLatin1Char('='), 0, 0);
    QString *destino = nullptr;
    for (const auto &[opcion, valor] : conValor)
      if (nombre == QLatin1String(opcion))
        destino = valor;
    if (!destino)
      return QStringLiteral("Argumento desconocido '%1'").arg(arg);
    if (arg.contains(QLatin1Char('='))) {
      *destino = arg.section(QLatin1Char('='), 1);
    } else {
      if (i + 1 >= pArgs.size())
        return QStringLiteral("Falta el valor de la opción %1").arg(arg);
      *destino = pArgs.at(++i);
    }
    if (destino == &pSalida.ArchivoClave)
      pSalida.TieneArchivoClave = true;
  }
  return std::nullopt;
}

// The first line of the file, without its line break.
bool LeerClave(const QString &pStArchivo, QString &pStClave, QString &pStError) {
  QFile archivo(pStArchivo);
  if (!archivo.open(QIODevice::ReadOnly)) {
    pStError = QStringLiteral("No se puede leer el archivo de contraseña %1").arg(pStArchivo);
    return false;
  }
  pStClave =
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

// Qt's own dialogs and buttons in Spanish, whatever the workstation's locale.
// The module installs the same translator under the same name when the host
// has not; one of them is enough.
void CargarTraduccionesQt(QApplication &pApp) {
  auto traductor = std::make_unique<QTranslator>();
  traductor->setObjectName(QStringLiteral("zplexarQtEspanol"));
  if (!traductor->load(QLocale(QLocale::Spanish), QStringLiteral("qtbase"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    std::fprintf(stderr, "zplexar-host: no se encontraron las traducciones de Qt al español "
                         "(paquete qt6-translations-l10n)\n");
    return;
  }
  traductor->setParent(&pApp);
  QApplication::installTranslator(traductor.release());
}

void Error(const QString &pStMensaje) {
  std::fprintf(stderr, "zplexar-host: %s\n", pStMensaje.toUtf8().constData());
}

void Imprimir(const QString &pStTexto) {
  std::fputs(pStTexto.toUtf8().constData(), stdout);
  std::fflush(stdout);
}

// Answers a box or dialog that opened while nobody watches the window: a
// message box with its default button (else its escape button), any other
// dialog by closing it. What it showed is printed as `zplexar run` prints it.
void Responder(QDialog &pDialogo) {
  if (!pDialogo.isVisible())
    return;
  if (auto *caja = qobject_cast<QMessageBox *>(&pDialogo)) {
    QAbstractButton *boton = qobject_cast<QAbstractButton *>(caja->defaultButton());
    if (!boton)
      boton = caja->escapeButton();
    if (!boton && !caja->buttons().isEmpty())
      boton = caja->buttons().constFirst();
    QString texto = caja->text();
    texto.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    texto.replace(QLatin1Char('\n'), QLatin1String("\n    "));
    Imprimir(QStringLiteral("[mensaje] %1\n    %2\n").arg(caja->windowTitle(), texto));
    if (boton) {
      boton->click();
      return;
    }
  } else {
    Imprimir(QStringLiteral("[ventana] %1\n").arg(pDialogo.windowTitle()));
  }
  pDialogo.reject();
}

class TRespuestaAutomatica : public QObject {
public:
  using QObject::QObject;

protected:
  bool eventFilter(QObject *pObjeto, QEvent *pEvento) override {
    if (pEvento->type() == QEvent::Show) {
      auto *dialogo = qobject_cast<QDialog *>(pObjeto);
      // Answered from the dialog's own event loop, once it runs.
      if (dialogo && dialogo->isWindow())
        QMetaObject::invokeMethod(
            dialogo,
            [d = QPointer<QDialog>(dialogo)] {
              if (d)
                Responder(*d);
            },
            Qt::QueuedConnection);
    }
    return QObject::eventFilter(pObjeto, pEvento);
  }
};

} // namespace

int main(int argc, char **argv) {
  QStringList lista;
  for (int i = 1; i < argc; ++i)
    lista << QString::fromLocal8Bit(argv[i]);
  TArgumentos args;
  // Help, version and mistakes are printed, not shown: they need no display.
  if (const std::optional<QString> error = Analizar(lista, args)) {
    Error(*error);
    std::fputs("Vea «zplexar-host --help».\n", stderr);
    return 2;
  }
  if (args.Ayuda) {
    std::fputs(kUso, stdout);
    return 0;
  }
  if (args.Version) {
    std::fputs("zplexar-host " ZPLEXAR_VERSION "\n", stdout);
    return 0;
  }

  // What the About box says is printed too, so it needs no display either.
  if (args.AcercaDe && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") &&
      qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  // The arguments are the host's alone: Qt sees only the program's name, so a
  // value such as a user "-reverse" is never taken for one of its options.
  int argcQt = 1;
  QApplication app(argcQt, argv);
  QApplication::setApplicationName(QStringLiteral("zplexar-host"));
  QApplication::setApplicationVersion(QStringLiteral(ZPLEXAR_VERSION));
  CargarTraduccionesQt(app);
  if (args.AcercaDe) {
    std::fputs((zplexar::host::THostWindow::AcercaDe() + QLatin1Char('\n')).toUtf8().constData(),
               stdout);
    return 0;
  }

  TSesion sesion;
  sesion.BaseDatos = args.BaseDatos;
  sesion.Usuario = args.Usuario;
  sesion.Empresa = args.Empresa;
  sesion.Version = QStringLiteral(ZPLEXAR_VERSION ";") + QStringLiteral(__DATE__);
  if (args.TieneArchivoClave) {
    QString error;
    if (!LeerClave(args.ArchivoClave, sesion.Clave, error)) {
      Error(error);
      return 2;
    }
  }

  const QString modulo = args.Modulo.isEmpty()
                             ? QDir(QCoreApplication::applicationDirPath())
                                   .filePath(QStringLiteral("../lib/libzplexar.so"))
                             : args.Modulo;
  zplexar::host::THostWindow ventana(modulo);
  const bool completa =
      !sesion.BaseDatos.isEmpty() && !sesion.Usuario.isEmpty() && args.TieneArchivoClave;
  QString error;

  if (!args.Captura.isEmpty()) {
    if (!completa) {
      Error(QStringLiteral("--screenshot necesita --db, --usuario y --password-file"));
      return 2;
    }
    TRespuestaAutomatica respuesta;
    app.installEventFilter(&respuesta);
    if (!ventana.Cargar(sesion, error)) {
      Error(error);
      return 1;
    }
    ventana.show();
    QApplication::processEvents();
    if (args.Expandir)
      ExpandirArbol(ventana);
    if (!ventana.grab().save(args.Captura)) {
      Error(QStringLiteral("No se puede guardar %1").arg(args.Captura));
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
