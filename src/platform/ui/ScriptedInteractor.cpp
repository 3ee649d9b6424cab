/*
 * Answers each modal step from a preset value or callback instead of a person, and keeps what
 * would have been shown. Message boxes, dialogs and file or folder requests go through Record,
 * which builds the history that callers read back. Progress texts and opened documents stay out of
 * that history. Dialog handlers have to be registered before ShowModal meets their dialog, and the
 * order of registration decides which one runs.
 */
#include "platform/ui/ScriptedInteractor.h"

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTextEdit>

namespace zplexar::ui {

namespace {

// Gathers texts from all descendants, hidden ones too, because findChildren does not look at
// visibility. Empty labels and buttons are skipped, while an empty input still adds an empty
// string.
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

// Keeps a reference to its interactor, so the interactor has to outlive the progress object handed
// to the caller.
class TScriptedProgress : public TProgress {
public:
  TScriptedProgress(TScriptedInteractor &pOwner, QString pStCaption)
      : m_owner(pOwner), m_caption(std::move(pStCaption)) {}
  bool Step(const QString &pStText) override {
    // Cancelling is final: after one refusal ProgressAnswer is not asked again.
    if (m_cancelled)
      return false;
    if (m_owner.ProgressAnswer && !m_owner.ProgressAnswer(m_caption, pStText))
      m_cancelled = true;
    return !m_cancelled;
  }

private:
  TScriptedInteractor &m_owner;
  QString m_caption;
  bool m_cancelled = false;
};

} // namespace

std::unique_ptr<TProgress> TScriptedInteractor::BeginProgress(const QString &pStCaption,
                                                              const QString &) {
  return std::make_unique<TScriptedProgress>(*this, pStCaption);
}

void TScriptedInteractor::Record(TShownStep pStep) {
  // The callback runs before the step is stored, so Shown() read from inside it does not contain
  // the step yet.
  if (OnShown)
    OnShown(pStep);
  m_shown.push_back(std::move(pStep));
}

int TScriptedInteractor::MessageBox(const QString &pStText, const QString &pStCaption,
                                    int pInFlags) {
  Record({QStringLiteral("message"), pStCaption, {pStText}});
  if (MessageAnswer)
    return MessageAnswer(pStText, pStCaption, pInFlags);
  // The low four bits select the button set; the other flags must not influence the default
  // answer.
  return (pInFlags & 0x0F) == mb::YESNO ? mb::IDYES : mb::IDOK;
}

int TScriptedInteractor::ShowModal(QDialog &pDialog) {
  // The first match wins, so a "*" handler registered early hides named handlers added after it.
  for (auto &[name, handler] : m_handlers) {
    if (name == pDialog.objectName() || name == QLatin1String("*")) {
      const int result = handler(pDialog);
      // Recorded after the handler has run, so the texts include what it typed.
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

QString TScriptedInteractor::ExistingDirectory(QWidget *pParent, const QString &pStCaption) {
  Q_UNUSED(pParent);
  Record({QStringLiteral("folder"), pStCaption, {}});
  return DirectoryAnswer;
}

void TScriptedInteractor::OpenDocument(const QString &pStFile) {
  m_opened << pStFile;
}

void TScriptedInteractor::OnDialog(const QString &pStObjectName,
                                   std::function<int(QDialog &)> pHandler) {
  m_handlers.emplace_back(pStObjectName, std::move(pHandler));
}

} // namespace zplexar::ui
