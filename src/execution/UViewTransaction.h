// Template execution: the dialog that reports a registered generation.
//
// Shown after the application server accepted a generation log: the
// generation's internal id, the transaction text and the server's warnings.
#pragma once

#include <QDialog>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace zplexar::execution {

class TFrmViewTransaction : public QDialog {
  Q_OBJECT
public:
  /// Caption "Transacción", 522 × 443, fixed border, centred on the screen.
  explicit TFrmViewTransaction(QWidget *pOwner = nullptr);
  ~TFrmViewTransaction() override;

  QLineEdit *EdtIdentificador;
  QLineEdit *EdtTransaccion;
  /// The warnings, one entry per line.
  QPlainTextEdit *Memo;
  /// "Aceptar": closes with the OK result.
  QPushButton *Button1;
};

} // namespace zplexar::execution
