#include "execution/UViewTransaction.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>

namespace zplexar::execution {

TFrmViewTransaction::TFrmViewTransaction(QWidget *pOwner) : QDialog(pOwner) {
  setObjectName(QStringLiteral("FrmViewTransaction"));
  setWindowTitle(QStringLiteral("Transacción"));
  // Single border with only the system menu: no resizing, no help button.
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFixedSize(522, 443);

  auto *lblId = new QLabel(QStringLiteral("Identificador Interno"), this);
  lblId->setObjectName(QStringLiteral("Label1"));
  lblId->move(16, 14);
  EdtIdentificador = new QLineEdit(this);
  EdtIdentificador->setObjectName(QStringLiteral("EdtIdentificador"));
  EdtIdentificador->setGeometry(16, 32, 121, 21);

  auto *lblTran = new QLabel(QStringLiteral("Transacción"), this);
  lblTran->setObjectName(QStringLiteral("Label2"));
  lblTran->move(16, 59);
  EdtTransaccion = new QLineEdit(this);
  EdtTransaccion->setObjectName(QStringLiteral("EdtTransaccion"));
  EdtTransaccion->setGeometry(16, 77, 481, 21);

  auto *lblAdv = new QLabel(QStringLiteral("Advertencias"), this);
  lblAdv->setObjectName(QStringLiteral("Label3"));
  lblAdv->move(16, 111);
  Memo = new QPlainTextEdit(this);
  Memo->setObjectName(QStringLiteral("Memo"));
  Memo->setGeometry(16, 129, 481, 254);

  Button1 = new QPushButton(QStringLiteral("Aceptar"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setGeometry(422, 400, 75, 25);
  connect(Button1, &QPushButton::clicked, this, &QDialog::accept);

  if (const QScreen *screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

TFrmViewTransaction::~TFrmViewTransaction() = default;

} // namespace zplexar::execution
