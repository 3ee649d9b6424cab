#include "platform/ui/ScreenInteractor.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QUrl>

namespace zplexar::ui {

int TScreenInteractor::MessageBox(const QString &pStText, const QString &pStCaption, int pInFlags) {
  QMessageBox box(QApplication::activeWindow());
  box.setWindowTitle(pStCaption);
  box.setText(pStText);
  switch (pInFlags & 0xF0) {
  case mb::ICONERROR:
    box.setIcon(QMessageBox::Critical);
    break;
  case mb::ICONQUESTION:
    box.setIcon(QMessageBox::Question);
    break;
  case mb::ICONWARNING:
    box.setIcon(QMessageBox::Warning);
    break;
  case mb::ICONINFORMATION:
    box.setIcon(QMessageBox::Information);
    break;
  default:
    break;
  }
  switch (pInFlags & 0x0F) {
  case mb::OKCANCEL:
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    break;
  case mb::YESNO:
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    break;
  default:
    box.setStandardButtons(QMessageBox::Ok);
    break;
  }
  switch (box.exec()) {
  case QMessageBox::Cancel:
    return mb::IDCANCEL;
  case QMessageBox::Yes:
    return mb::IDYES;
  case QMessageBox::No:
    return mb::IDNO;
  default:
    return mb::IDOK;
  }
}

int TScreenInteractor::ShowModal(QDialog &pDialog) {
  return pDialog.exec();
}

QString TScreenInteractor::SaveFileName(QWidget *pParent, const QString &pStCaption,
                                        const QString &pStSuggested, const QString &pStFilter) {
  return QFileDialog::getSaveFileName(pParent, pStCaption, pStSuggested, pStFilter);
}

namespace {

// Nothing to show: the command line prepares without widgets.
class TSilentProgress : public TProgress {
public:
  bool Step(const QString &) override { return true; }
};

class TScreenProgress : public TProgress {
public:
  TScreenProgress(const QString &pStCaption, const QString &pStText, int pInDelayMs)
      : m_delayMs(pInDelayMs),
        m_dialog(new QProgressDialog(pStText, QString(), 0, 0, QApplication::activeWindow())) {
    m_dialog->setObjectName(QStringLiteral("frmProgreso"));
    m_dialog->setWindowTitle(pStCaption);
    // Modal for the whole application: while the events are let through, no
    // other window may start a second operation.
    m_dialog->setWindowModality(Qt::ApplicationModal);
    m_dialog->setAutoClose(false);
    m_dialog->setAutoReset(false);
    auto *cancel = new QPushButton(QStringLiteral("Cancelar"), m_dialog);
    cancel->setObjectName(QStringLiteral("btnCancelar"));
    m_dialog->setCancelButton(cancel);
    // Shown by Step alone: the dialog's own timer would show it later on, even
    // after the operation ended.
    m_dialog->reset();
    m_dialog->hide();
    m_started.start();
  }
  ~TScreenProgress() override {
    if (!m_dialog)
      return;
    // Gone from the screen now; the object itself once the loop is done with
    // it (a modal loop of the caller may run long before that).
    m_dialog->reset();
    m_dialog->hide();
    m_dialog->deleteLater();
  }
  bool Step(const QString &pStText) override {
    if (!m_dialog)
      return false;
    // Short operations show nothing; then the window is kept painted and its
    // Cancel button answered a few times a second.
    if (m_started.elapsed() < m_delayMs)
      return !m_dialog->wasCanceled();
    if (m_lastEvents.isValid() && m_lastEvents.elapsed() < kEventsEveryMs)
      return !m_dialog->wasCanceled();
    m_lastEvents.start();
    m_dialog->setLabelText(pStText);
    if (!m_dialog->isVisible())
      m_dialog->show();
    QCoreApplication::processEvents();
    return m_dialog && !m_dialog->wasCanceled();
  }

private:
  const qint64 m_delayMs;
  static constexpr qint64 kEventsEveryMs = 50;
  QPointer<QProgressDialog> m_dialog; // Owned; deleted later, the loop may still touch it.
  QElapsedTimer m_started;
  QElapsedTimer m_lastEvents;
};

} // namespace

std::unique_ptr<TProgress> TScreenInteractor::BeginProgress(const QString &pStCaption,
                                                            const QString &pStText) {
  if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
    return std::make_unique<TSilentProgress>();
  return std::make_unique<TScreenProgress>(pStCaption, pStText, ProgressDelayMs);
}

QString TScreenInteractor::OpenFileName(QWidget *pParent, const QString &pStCaption,
                                        const QString &pStFilter) {
  return QFileDialog::getOpenFileName(pParent, pStCaption, QString(), pStFilter);
}

QString TScreenInteractor::ExistingDirectory(QWidget *pParent, const QString &pStCaption) {
  return QFileDialog::getExistingDirectory(pParent, pStCaption);
}

void TScreenInteractor::OpenDocument(const QString &pStFile) {
  // A headless session (tests, the command line) has no desktop to open it on.
  if (QGuiApplication::platformName() == QLatin1String("offscreen"))
    return;
  QDesktopServices::openUrl(QUrl::fromLocalFile(pStFile));
}

} // namespace zplexar::ui

// Programs that link the widgets see the screen until they install another
// interactor. Nothing calls this by name: the build keeps it (see CMakeLists.txt).
extern "C" const bool zplexar_ui_widgets_installed;
const bool zplexar_ui_widgets_installed = [] {
  zplexar::ui::SetDefaultInteractor(
      [] { return std::make_unique<zplexar::ui::TScreenInteractor>(); });
  return true;
}();
