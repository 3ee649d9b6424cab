/*
 * Shows a form pre-filled from a session and gives back that session with the clerk's changes laid
 * over it. The constructor fills the fields and wires the buttons; the accept button goes through
 * Aceptar, which closes the dialog only when a database and a user are present. The caller may
 * call MostrarError before exec to explain an earlier failure, and reads Sesion once exec has
 * returned Accepted.
 */
#include "apps/zplexar-host/DlgIngreso.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace zplexar::host {

// m_base keeps the whole session, so values with no field here, such as Servidor or Version, come
// back unchanged from Sesion.
TDlgIngreso::TDlgIngreso(const TSesion &pSesion, QWidget *pParent)
    : QDialog(pParent), m_base(pSesion) {
  setObjectName(QStringLiteral("DlgIngreso"));
  setWindowTitle(QStringLiteral("ZPlexar - Ingreso"));

  auto *titulo = new QLabel(QStringLiteral("<b>Ejecución de Plantillas Dinámicas</b><br>"
                                           "Ingrese con su usuario y contraseña."),
                            this);
  m_error = new QLabel(this);
  m_error->setObjectName(QStringLiteral("Error"));
  m_error->setStyleSheet(QStringLiteral("color: #b00020"));
  m_error->setWordWrap(true);
  m_error->hide();

  m_baseDatos = new QLineEdit(pSesion.BaseDatos, this);
  auto *buscar = new QToolButton(this);
  buscar->setText(QStringLiteral("…"));
  connect(buscar, &QToolButton::clicked, this, [this] {
    const QString archivo = QFileDialog::getOpenFileName(
        this, QStringLiteral("Base de datos"), m_baseDatos->text(),
        QStringLiteral("Bases de datos (*.db *.sqlite);;Todos los archivos (*)"));
    // A cancelled file picker returns an empty string; the path already typed must survive that.
    if (!archivo.isEmpty())
      m_baseDatos->setText(archivo);
  });
  auto *filaBase = new QHBoxLayout;
  filaBase->addWidget(m_baseDatos, 1);
  filaBase->addWidget(buscar);
  m_usuario = new QLineEdit(pSesion.Usuario, this);
  m_clave = new QLineEdit(pSesion.Clave, this);
  m_clave->setEchoMode(QLineEdit::Password);
  m_empresa = new QLineEdit(pSesion.Empresa, this);
  m_empresa->setPlaceholderText(QStringLiteral("la primera habilitada"));

  auto *campos = new QFormLayout;
  campos->addRow(QStringLiteral("Base de datos:"), filaBase);
  campos->addRow(QStringLiteral("Usuario:"), m_usuario);
  campos->addRow(QStringLiteral("Contraseña:"), m_clave);
  campos->addRow(QStringLiteral("Empresa:"), m_empresa);

  auto *botones = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  botones->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Ingresar"));
  botones->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancelar"));
  // Ok is not wired to accept directly, so an incomplete form stays open with its message.
  connect(botones, &QDialogButtonBox::accepted, this, &TDlgIngreso::Aceptar);
  connect(botones, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto *columna = new QVBoxLayout(this);
  columna->addWidget(titulo);
  columna->addWidget(m_error);
  columna->addLayout(campos);
  columna->addWidget(botones);
  setMinimumWidth(420);
  // With the user already known, the password is the next thing to type.
  if (!pSesion.Usuario.isEmpty())
    m_clave->setFocus();
}

TSesion TDlgIngreso::Sesion() const {
  TSesion sesion = m_base;
  sesion.BaseDatos = m_baseDatos->text().trimmed();
  sesion.Usuario = m_usuario->text().trimmed();
  // The password is the one field not trimmed, because spaces can belong to it: a user " ana "
  // becomes "ana", a password " x " stays " x ".
  sesion.Clave = m_clave->text();
  sesion.Empresa = m_empresa->text().trimmed();
  return sesion;
}

void TDlgIngreso::MostrarError(const QString &pStMensaje) {
  m_error->setText(pStMensaje);
  // An empty message hides the label again. The password is then selected, so the next keystroke
  // replaces the rejected one.
  m_error->setVisible(!pStMensaje.isEmpty());
  m_clave->selectAll();
  m_clave->setFocus();
}

void TDlgIngreso::Aceptar() {
  // Blanks alone count as missing, matching the trimming in Sesion. An empty password or company
  // is let through.
  if (m_baseDatos->text().trimmed().isEmpty() || m_usuario->text().trimmed().isEmpty()) {
    MostrarError(QStringLiteral("Indique la base de datos y el usuario."));
    return;
  }
  accept();
}

} // namespace zplexar::host
