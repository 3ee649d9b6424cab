// The mail export's address dialog, installed into the engine with the preview.
#include "platform/report-preview/MailDialog.h"

#include "platform/report/ExportFilters.h"
#include "platform/ui/Interactor.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace zplexar::report {

namespace {

// The address dialog: what the clerk fills before the message goes.
class TfrxMailExportDialog : public QDialog {
public:
  explicit TfrxMailExportDialog(TfrxMailExport &pMail) : QDialog(nullptr) {
    setObjectName(QStringLiteral("frxMailExportDialog"));
    setWindowTitle(QStringLiteral("Enviar por correo electrónico"));
    auto *form = new QFormLayout(this);
    Address = new QLineEdit(pMail.Address, this);
    Address->setObjectName(QStringLiteral("EdtPara"));
    Subject = new QLineEdit(pMail.Subject, this);
    Subject->setObjectName(QStringLiteral("EdtAsunto"));
    Text = new QPlainTextEdit(pMail.Lines, this);
    Text->setObjectName(QStringLiteral("MemoMensaje"));
    Format = new QComboBox(this);
    Format->setObjectName(QStringLiteral("CmbFormato"));
    for (TfrxCustomExportFilter *filter : pMail.Formats) {
      Format->addItem(filter->Description());
      if (filter == pMail.Format) {
        Format->setCurrentIndex(Format->count() - 1);
      }
    }
    form->addRow(QStringLiteral("Para:"), Address);
    form->addRow(QStringLiteral("Asunto:"), Subject);
    form->addRow(QStringLiteral("Mensaje:"), Text);
    form->addRow(QStringLiteral("Formato del adjunto:"), Format);
    auto *buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("Enviar"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Cancelar"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
  }
  QLineEdit *Address;
  QLineEdit *Subject;
  QPlainTextEdit *Text;
  QComboBox *Format;
};

} // namespace

void InstallMailDialog() {
  SetDefaultMailDialog([](TfrxMailExport &pMail, TfrxCustomExportFilter *&pFormat) {
    TfrxMailExportDialog dialog(pMail);
    if (ui::Interactor().ShowModal(dialog) != QDialog::Accepted) {
      return false;
    }
    pMail.Address = dialog.Address->text();
    pMail.Subject = dialog.Subject->text();
    pMail.Lines = dialog.Text->toPlainText();
    const int chosen = dialog.Format->currentIndex();
    if (chosen >= 0 && chosen < static_cast<int>(pMail.Formats.size())) {
      pFormat = pMail.Formats[static_cast<std::size_t>(chosen)];
    }
    return true;
  });
}

} // namespace zplexar::report
