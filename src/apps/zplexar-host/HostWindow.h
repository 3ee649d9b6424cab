// zplexar-host: the host application's main window.
//
// It loads libzplexar.so with QLibrary, calls the load entry point with the
// session parameters, finds the returned window with QWidget::find and embeds
// it as its central area, forwards every resize to the module, and unloads the
// module when it closes (or when the clerk presses "Cancelar" in the form).
#pragma once

#include "module/ZPlexarExports.h"

#include <QLibrary>
#include <QMainWindow>
#include <QPointer>
#include <QString>

class QLabel;

namespace zplexar::host {

/// What the host passes to the module's load entry point.
struct TSesion {
  QString Protocolo = QStringLiteral("embedded");
  QString BaseDatos; ///< the embedded server's database file (the connection alias)
  QString Servidor;
  QString Usuario;
  QString Clave; ///< never shown or logged
  QString Empresa;
  QString Parametros;
  QString Version;
};

class THostWindow : public QMainWindow {
  Q_OBJECT
public:
  /// pStBiblioteca: path of libzplexar.so.
  explicit THostWindow(const QString &pStBiblioteca, QWidget *pParent = nullptr);
  ~THostWindow() override;

  /// Loads the module with pSesion and embeds its form. Returns false and fills
  /// pStError with the Spanish message when the library or an entry point is
  /// missing or the load fails (wrong password, unknown database, ...); the
  /// window is then left without a form and can try again.
  bool Cargar(const TSesion &pSesion, QString &pStError);
  /// Unloads the module's form (nothing when none is loaded).
  void Descargar();
  /// The embedded form; nullptr when none is loaded.
  QWidget *Forma() const { return m_forma; }

  /// What the Help menu's "Acerca de ZPlexar" says: the version, where the
  /// settings and the class registry are, and that there is no log file.
  static QString AcercaDe();

protected:
  void closeEvent(QCloseEvent *pEvent) override;
  void resizeEvent(QResizeEvent *pEvent) override;
  bool eventFilter(QObject *pObject, QEvent *pEvent) override;

private:
  bool Resolver(QString &pStError);
  void AjustarForma();

  QLibrary m_biblioteca;
  module::TZOpLoadDllW m_zOpLoadDllW = nullptr;
  module::TZOpUnLoadDll m_zOpUnLoadDll = nullptr;
  module::TCambiarTamano m_cambiarTamano = nullptr;
  QWidget *m_area;           // Owned (central widget).
  QLabel *m_sinForma;        // Owned by m_area.
  QPointer<QWidget> m_forma; // Owned by the module, embedded in m_area.
};

} // namespace zplexar::host
