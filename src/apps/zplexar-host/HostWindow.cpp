/*
 * Hosts, inside the main window, a form that belongs to a library loaded at run time. Cargar
 * resolves the entry points, unloads the form before it, calls the module and reparents the window
 * it returns into m_area; from then on each resize is passed to the module by AjustarForma.
 * Descargar undoes this and runs before a new load, on close and on destruction. The entry point
 * pointers double as state: while they are null, nothing has been resolved and the calls that
 * depend on them return early.
 */
#include "apps/zplexar-host/HostWindow.h"

#include "platform/com/ComRegistry.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>

namespace zplexar::host {

namespace {

// Points into the QString's own buffer, so the result is valid only while that string lives
// unchanged. Cargar passes members of pSesion, which outlive the module call.
const char16_t *W(const QString &pStTexto) {
  return reinterpret_cast<const char16_t *>(pStTexto.utf16());
}

} // namespace

// m_biblioteca only receives the path here; the library is not loaded until the first Cargar, so a
// wrong path is reported there.
THostWindow::THostWindow(const QString &pStBiblioteca, QWidget *pParent)
    : QMainWindow(pParent), m_biblioteca(pStBiblioteca) {
  setWindowTitle(QStringLiteral("ZPlexar"));
  m_area = new QWidget(this);
  m_area->setObjectName(QStringLiteral("AreaModulo"));
  m_area->setAutoFillBackground(true);
  m_sinForma = new QLabel(QStringLiteral("No hay una opción cargada."), m_area);
  m_sinForma->setAlignment(Qt::AlignCenter);
  auto *layout = new QVBoxLayout(m_area);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_sinForma);
  setCentralWidget(m_area);

  QMenu *archivo = menuBar()->addMenu(QStringLiteral("&Archivo"));
  archivo->addAction(QStringLiteral("&Salir"), QKeySequence::Quit, this, &QWidget::close);
  QMenu *ayuda = menuBar()->addMenu(QStringLiteral("Ay&uda"));
  QAction *acerca = ayuda->addAction(QStringLiteral("&Acerca de ZPlexar"), this, [this] {
    QMessageBox::about(this, QStringLiteral("Acerca de ZPlexar"), AcercaDe());
  });
  acerca->setObjectName(QStringLiteral("miAcercaDe"));
  // The option's form is designed at 914 × 607; the window starts at that size.
  resize(914, 607 + menuBar()->sizeHint().height());
}

QString THostWindow::AcercaDe() {
  // The test is for being set, not for having text: a variable set to an empty value still
  // replaces the default path.
  const QString textos = qEnvironmentVariableIsSet("ZELMAR_TEXTOS_INI")
                             ? qEnvironmentVariable("ZELMAR_TEXTOS_INI")
                             : QStringLiteral("c:\\Zelmar\\Version\\textos.ini");
  return QStringLiteral(
             "ZPlexar %1 — Ejecución de Plantillas Dinámicas\n\n"
             "Configuración: las variables de entorno ZPLEXAR_* (servidor de correo "
             "ZPLEXAR_SMTP_*, firma ZPLEXAR_FIRMA_*, impresora de matriz "
             "ZPLEXAR_MATRIZ_DISPOSITIVO), descritas en el README.\n"
             "Registro de clases (servidor de firma): %2\n"
             "Textos de moneda: %3\n"
             "Módulo: %4\n\n"
             "Registros: ZPlexar no escribe archivos de registro; los mensajes se muestran en "
             "pantalla y los de la línea de órdenes salen por la salida de errores.")
      .arg(QStringLiteral(ZPLEXAR_VERSION), com::RegistryPath(), textos,
           QDir::cleanPath(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/../lib/libzplexar.so")));
}

THostWindow::~THostWindow() {
  // Runs while m_sinForma still exists, since Qt deletes the child widgets only after this body.
  // After a normal close this is a second unload call.
  Descargar();
}

// m_zOpLoadDllW serves as the "already resolved" mark, so later calls return at once.
bool THostWindow::Resolver(QString &pStError) {
  if (m_zOpLoadDllW)
    return true;
  if (!m_biblioteca.load()) {
    pStError = QStringLiteral("No se puede cargar el módulo %1: %2")
                   .arg(m_biblioteca.fileName(), m_biblioteca.errorString());
    return false;
  }
  m_zOpLoadDllW = reinterpret_cast<module::TZOpLoadDllW>(m_biblioteca.resolve("ZOpLoadDllW"));
  m_zOpUnLoadDll = reinterpret_cast<module::TZOpUnLoadDll>(m_biblioteca.resolve("ZOpUnLoadDll"));
  m_cambiarTamano = reinterpret_cast<module::TCambiarTamano>(m_biblioteca.resolve("CambiarTamano"));
  if (!m_zOpLoadDllW || !m_zOpUnLoadDll || !m_cambiarTamano) {
    pStError = QStringLiteral("El módulo %1 no ofrece las funciones de carga.")
                   .arg(m_biblioteca.fileName());
    // Clearing the mark makes the next Cargar look the functions up again instead of calling
    // through an incomplete set.
    m_zOpLoadDllW = nullptr;
    return false;
  }
  return true;
}

bool THostWindow::Cargar(const TSesion &pSesion, QString &pStError) {
  if (!Resolver(pStError))
    return false;
  // Comes after Resolver, because the unload goes through a resolved pointer, and before the load,
  // so that two forms are never embedded together. If the load then fails, the placeholder label
  // is what remains visible.
  Descargar();
  ZWindowHandle handle = 0;
  // The module reports a failed load as an exception; the host shows its text.
  try {
    handle = m_zOpLoadDllW(nullptr, W(pSesion.Protocolo), W(pSesion.BaseDatos), W(pSesion.Servidor),
                           W(pSesion.Usuario), W(pSesion.Clave), W(pSesion.Empresa),
                           W(pSesion.Parametros), W(pSesion.Version));
  } catch (const std::exception &e) {
    pStError = QString::fromUtf8(e.what());
    return false;
  }
  // find searches the widgets of this process by window id; an id of 0 or one from elsewhere gives
  // null.
  QWidget *forma = QWidget::find(static_cast<WId>(handle));
  if (!forma) {
    pStError = QStringLiteral("El módulo no devolvió una ventana.");
    // The load call itself returned normally, so the module is told to unload before the failure
    // is reported.
    m_zOpUnLoadDll();
    return false;
  }
  m_forma = forma;
  // Qt::Widget turns the top-level window into a plain child of m_area. Changing the parent hides
  // a widget, hence the explicit show below.
  m_forma->setParent(m_area, Qt::Widget);
  m_forma->installEventFilter(this);
  m_sinForma->hide();
  m_forma->show();
  // A form titled "Plantillas" on /datos/ventas.db gives "Plantillas — ventas.db".
  setWindowTitle(QStringLiteral("%1 — %2").arg(m_forma->windowTitle(),
                                               QFileInfo(pSesion.BaseDatos).fileName()));
  AjustarForma();
  return true;
}

void THostWindow::Descargar() {
  if (!m_zOpUnLoadDll)
    return;
  // The filter goes first, so a Close event sent to the form while it unloads does not close the
  // host as well.
  if (m_forma)
    m_forma->removeEventFilter(this);
  m_zOpUnLoadDll();
  m_forma = nullptr;
  m_sinForma->show();
}

void THostWindow::closeEvent(QCloseEvent *pEvent) {
  Descargar();
  QMainWindow::closeEvent(pEvent);
}

void THostWindow::resizeEvent(QResizeEvent *pEvent) {
  QMainWindow::resizeEvent(pEvent);
  AjustarForma();
}

bool THostWindow::eventFilter(QObject *pObject, QEvent *pEvent) {
  // "Cancelar" closes the form: the option ends, and so does the host.
  if (pObject == m_forma && pEvent->type() == QEvent::Close)
    QTimer::singleShot(0, this, &QWidget::close);
  return QMainWindow::eventFilter(pObject, pEvent);
}

void THostWindow::AjustarForma() {
  if (!m_forma || !m_cambiarTamano)
    return;
  // The form is not in m_area's layout, which holds only the label, so its position is set by hand
  // and its size is left to the module.
  m_forma->move(0, 0);
  m_cambiarTamano(m_area->width(), m_area->height());
}

} // namespace zplexar::host
