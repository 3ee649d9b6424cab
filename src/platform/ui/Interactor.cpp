#include "platform/ui/Interactor.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTextEdit>

namespace zplexar::ui {

namespace {
std::unique_ptr<TInteractor> &Slot() {
  static std::unique_ptr<TInteractor> slot;
  return slot;
}

QStringList VisibleTexts(QWidget &w) {
  QStringList texts;
  for (QObject *o : w.findChildren<QObject *>()) {
    if (auto *l = qobject_cast<QLabel *>(o); l && !l->text().isEmpty())
      texts << l->text();
    else if (auto *e = qobject_cast<QLineEdit *>(o))
      texts << e->text();
    else if (auto *m = qobject_cast<QPlainTextEdit *>(o))
      texts << m->toPlainText();
    else if (auto *t = qobject_cast<QTextEdit *>(o))
      texts << t->toPlainText();
    else if (auto *b = qobject_cast<QAbstractButton *>(o); b && !b->text().isEmpty())
      texts << b->text();
    else if (auto *tabs = qobject_cast<QTabWidget *>(o))
      for (int i = 0; i < tabs->count(); ++i)
        texts << tabs->tabText(i);
  }
  return texts;
}
} // namespace

TInteractor::~TInteractor() = default;

QString TInteractor::OpenFileName(QWidget *pParent, const QString &pStCaption,
                                  const QString &pStFilter) {
  Q_UNUSED(pParent);
  Q_UNUSED(pStCaption);
  Q_UNUSED(pStFilter);
  return {};
}

TInteractor &Interactor() {
  auto &slot = Slot();
  if (!slot)
    slot = std::make_unique<TScreenInteractor>();
  return *slot;
}

void SetInteractor(std::unique_ptr<TInteractor> pInteractor) {
  Slot() = std::move(pInteractor);
}

// ---- screen ----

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

QString TScreenInteractor::OpenFileName(QWidget *pParent, const QString &pStCaption,
                                        const QString &pStFilter) {
  return QFileDialog::getOpenFileName(pParent, pStCaption, QString(), pStFilter);
}

// ---- scripted ----

void TScriptedInteractor::Record(TShownStep pStep) {
  if (OnShown)
    OnShown(pStep);
  m_shown.push_back(std::move(pStep));
}

int TScriptedInteractor::MessageBox(const QString &pStText, const QString &pStCaption,
                                    int pInFlags) {
  Record({QStringLiteral("message"), pStCaption, {pStText}});
  if (MessageAnswer)
    return MessageAnswer(pStText, pStCaption, pInFlags);
  return (pInFlags & 0x0F) == mb::YESNO ? mb::IDYES : mb::IDOK;
}

int TScriptedInteractor::ShowModal(QDialog &pDialog) {
  for (auto &[name, handler] : m_handlers) {
    if (name == pDialog.objectName() || name == QLatin1String("*")) {
      const int result = handler(pDialog);
      Record({QStringLiteral("dialog"), pDialog.windowTitle(), VisibleTexts(pDialog)});
      return result;
    }
  }
  Record({QStringLiteral("dialog"), pDialog.windowTitle(), VisibleTexts(pDialog)});
  pDialog.accept();
  return QDialog::Accepted;
}

QString TScriptedInteractor::SaveFileName(QWidget *pParent, const QString &pStCaption,
                                          const QString &pStSuggested, const QString &pStFilter) {
  Q_UNUSED(pParent);
  Q_UNUSED(pStFilter);
  Record({QStringLiteral("file"), pStCaption, {pStSuggested}});
  return SaveAnswer;
}

QString TScriptedInteractor::OpenFileName(QWidget *pParent, const QString &pStCaption,
                                          const QString &pStFilter) {
  Q_UNUSED(pParent);
  Record({QStringLiteral("file"), pStCaption, {pStFilter}});
  return OpenAnswer;
}

void TScriptedInteractor::OnDialog(const QString &pStObjectName,
                                   std::function<int(QDialog &)> pHandler) {
  m_handlers.emplace_back(pStObjectName, std::move(pHandler));
}

} // namespace zplexar::ui
