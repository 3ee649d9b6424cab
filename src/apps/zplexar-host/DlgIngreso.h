// zplexar-host: the sign-in dialog, for what the command line did not give.
#pragma once

#include "apps/zplexar-host/HostWindow.h"

#include <QDialog>

class QLabel;
class QLineEdit;

namespace zplexar::host {

class TDlgIngreso : public QDialog {
  Q_OBJECT
public:
  /// Starts from pSesion (its password is never put in the dialog's fields
  /// unless it was given).
  explicit TDlgIngreso(const TSesion &pSesion, QWidget *pParent = nullptr);

  /// The session as the clerk completed it.
  TSesion Sesion() const;
  /// Shows the message of a failed attempt above the fields.
  void MostrarError(const QString &pStMensaje);

private:
  void Aceptar();

  TSesion m_base;
  QLineEdit *m_baseDatos; // Owned by this dialog (Qt parent), as the rest.
  QLineEdit *m_usuario;
  QLineEdit *m_clave;
  QLineEdit *m_empresa;
  QLabel *m_error;
};

} // namespace zplexar::host
