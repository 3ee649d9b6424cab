// The screen interactor: every modal step shown to a person with Qt's own
// widgets. Linking zplexar::ui_widgets makes it the default interactor.
#pragma once

#include "platform/ui/Interactor.h"

namespace zplexar::ui {

/// Shows everything on screen with Qt's own dialogs.
class TScreenInteractor : public TInteractor {
public:
  int MessageBox(const QString &pStText, const QString &pStCaption, int pInFlags) override;
  int ShowModal(QDialog &pDialog) override;
  QString SaveFileName(QWidget *pParent, const QString &pStCaption, const QString &pStSuggested,
                       const QString &pStFilter) override;
  /// An application-modal progress dialog that appears once the operation has
  /// lasted ProgressDelayMs; without widgets (command line) nothing is shown.
  std::unique_ptr<TProgress> BeginProgress(const QString &pStCaption,
                                           const QString &pStText) override;
  /// Short operations show no progress window at all.
  int ProgressDelayMs = 500;
  QString OpenFileName(QWidget *pParent, const QString &pStCaption,
                       const QString &pStFilter) override;
  QString ExistingDirectory(QWidget *pParent, const QString &pStCaption) override;
  /// Through the desktop's services; an offscreen session has no desktop.
  void OpenDocument(const QString &pStFile) override;
};

} // namespace zplexar::ui
