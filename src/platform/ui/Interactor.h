// User interaction: every modal step of ZPlexar (message box, dialog, preview,
// file dialog) goes through the process-wide Interactor, so that the window
// shows it to a person while tests and the command line answer it by script.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QDialog;
class QWidget;

namespace zplexar::ui {

/// Windows message-box flags and results kept for the callers' sake
/// (16 = error icon with an OK button).
namespace mb {
constexpr int OK = 0x0;
constexpr int OKCANCEL = 0x1;
constexpr int YESNO = 0x4;
constexpr int ICONERROR = 0x10;
constexpr int ICONQUESTION = 0x20;
constexpr int ICONWARNING = 0x30;
constexpr int ICONINFORMATION = 0x40;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;
} // namespace mb

/// What a scripted interactor saw: one entry per modal step.
struct TShownStep {
  QString Kind;      ///< "message", "dialog" or "file"
  QString Caption;   ///< window title or message-box caption
  QStringList Texts; ///< message text, or the visible texts of the dialog's widgets
};

class TInteractor {
public:
  virtual ~TInteractor();
  /// Shows a message box; returns one of the mb::ID* results.
  virtual int MessageBox(const QString &pStText, const QString &pStCaption, int pInFlags) = 0;
  /// Runs a dialog modally; returns its result code (QDialog::Accepted / Rejected).
  virtual int ShowModal(QDialog &pDialog) = 0;
  /// Asks for a file name to save to; empty when the user cancelled.
  virtual QString SaveFileName(QWidget *pParent, const QString &pStCaption,
                               const QString &pStSuggested, const QString &pStFilter) = 0;
  /// Asks for an existing file to open; empty when the user cancelled (all an
  /// interactor without a file dialog can answer).
  virtual QString OpenFileName(QWidget *pParent, const QString &pStCaption,
                               const QString &pStFilter);
};

/// The process-wide interactor; a screen interactor until SetInteractor replaces it.
TInteractor &Interactor();
/// Installs an interactor (the previous one is destroyed); nullptr restores the screen one.
void SetInteractor(std::unique_ptr<TInteractor> pInteractor);

/// Shows everything on screen with Qt's own dialogs.
class TScreenInteractor : public TInteractor {
public:
  int MessageBox(const QString &pStText, const QString &pStCaption, int pInFlags) override;
  int ShowModal(QDialog &pDialog) override;
  QString SaveFileName(QWidget *pParent, const QString &pStCaption, const QString &pStSuggested,
                       const QString &pStFilter) override;
  QString OpenFileName(QWidget *pParent, const QString &pStCaption,
                       const QString &pStFilter) override;
};

/// Answers by script and records what was shown. A dialog is handed to the first
/// handler registered for its objectName (or "*"), which may drive it and returns
/// the result; without a handler the dialog is accepted. Message boxes answer
/// IDOK (IDYES for yes/no) unless MessageAnswer is set. Every step is also
/// passed to OnShown (the command line prints them).
class TScriptedInteractor : public TInteractor {
public:
  int MessageBox(const QString &pStText, const QString &pStCaption, int pInFlags) override;
  int ShowModal(QDialog &pDialog) override;
  QString SaveFileName(QWidget *pParent, const QString &pStCaption, const QString &pStSuggested,
                       const QString &pStFilter) override;
  /// Records a "file" step with the filter as its text and returns OpenAnswer.
  QString OpenFileName(QWidget *pParent, const QString &pStCaption,
                       const QString &pStFilter) override;

  void OnDialog(const QString &pStObjectName, std::function<int(QDialog &)> pHandler);
  std::function<int(const QString &text, const QString &caption, int flags)> MessageAnswer;
  std::function<void(const TShownStep &)> OnShown;
  /// File name returned by SaveFileName; empty means "cancelled".
  QString SaveAnswer;
  /// File name returned by OpenFileName; empty means "cancelled".
  QString OpenAnswer;
  const std::vector<TShownStep> &Shown() const { return m_shown; }
  void ClearShown() { m_shown.clear(); }

private:
  void Record(TShownStep pStep);
  std::vector<std::pair<QString, std::function<int(QDialog &)>>> m_handlers;
  std::vector<TShownStep> m_shown;
};

} // namespace zplexar::ui
