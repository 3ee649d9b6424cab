// The scripted interactor: answers every modal step by script and records it,
// for tests and the command line. Dialogs are widgets: zplexar::ui_widgets.
#pragma once

#include "platform/ui/Interactor.h"

#include <QStringList>

#include <functional>
#include <utility>
#include <vector>

namespace zplexar::ui {

/// Answers by script and records what was shown. A dialog is handed to the first
/// handler registered for its objectName (or "*"), which may drive it and returns
/// the result; without a handler the dialog is accepted. Message boxes answer
/// IDOK (IDYES for yes/no) unless MessageAnswer is set. Every step is also
/// passed to OnShown (the command line prints them). Progress windows are no
/// step: each text is given to ProgressAnswer, which cancels by returning false.
class TScriptedInteractor : public TInteractor {
public:
  int MessageBox(const QString &pStText, const QString &pStCaption, int pInFlags) override;
  int ShowModal(QDialog &pDialog) override;
  QString SaveFileName(QWidget *pParent, const QString &pStCaption, const QString &pStSuggested,
                       const QString &pStFilter) override;
  std::unique_ptr<TProgress> BeginProgress(const QString &pStCaption,
                                           const QString &pStText) override;
  std::function<bool(const QString &caption, const QString &text)> ProgressAnswer;
  /// Records a "file" step with the filter as its text and returns OpenAnswer.
  QString OpenFileName(QWidget *pParent, const QString &pStCaption,
                       const QString &pStFilter) override;
  /// Records a "folder" step and returns DirectoryAnswer.
  QString ExistingDirectory(QWidget *pParent, const QString &pStCaption) override;

  void OnDialog(const QString &pStObjectName, std::function<int(QDialog &)> pHandler);
  std::function<int(const QString &text, const QString &caption, int flags)> MessageAnswer;
  std::function<void(const TShownStep &)> OnShown;
  /// File name returned by SaveFileName; empty means "cancelled".
  QString SaveAnswer;
  /// File name returned by OpenFileName; empty means "cancelled".
  QString OpenAnswer;
  /// Folder returned by ExistingDirectory; empty means "cancelled".
  QString DirectoryAnswer;
  /// Records the document (no step: opening asks nothing); see Opened.
  void OpenDocument(const QString &pStFile) override;
  const std::vector<TShownStep> &Shown() const { return m_shown; }
  /// The documents an export asked to open, in order.
  const QStringList &Opened() const { return m_opened; }
  void ClearShown() { m_shown.clear(); }

private:
  void Record(TShownStep pStep);
  std::vector<std::pair<QString, std::function<int(QDialog &)>>> m_handlers;
  std::vector<TShownStep> m_shown;
  QStringList m_opened;
};

} // namespace zplexar::ui
