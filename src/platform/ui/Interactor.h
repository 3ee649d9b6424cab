// User interaction: every modal step of ZPlexar (message box, dialog, preview,
// file dialog) goes through the process-wide Interactor, so that the window
// shows it to a person while tests and the command line answer it by script.
// This header needs no Qt Widgets: the screen and scripted interactors, which
// do, are ScreenInteractor.h and ScriptedInteractor.h (zplexar::ui_widgets).
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>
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
  QString Kind;      ///< "message", "dialog", "file" or "folder"
  QString Caption;   ///< window title or message-box caption
  QStringList Texts; ///< message text, or the visible texts of the dialog's widgets
};

/// The window of a long operation while the object lives: what is done so far
/// and a Cancel button.
class TProgress {
public:
  virtual ~TProgress();
  /// Shows pStText ("Página 12") and lets the window answer; returns false once
  /// the clerk has asked to cancel (and from then on).
  virtual bool Step(const QString &pStText) = 0;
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
  /// Opens the progress window of a long operation; it closes when the
  /// returned object goes. Never nullptr.
  virtual std::unique_ptr<TProgress> BeginProgress(const QString &pStCaption,
                                                   const QString &pStText) = 0;
  /// Asks for an existing file to open; empty when the user cancelled (all an
  /// interactor without a file dialog can answer).
  virtual QString OpenFileName(QWidget *pParent, const QString &pStCaption,
                               const QString &pStFilter);
  /// Asks for an existing folder; empty when the user cancelled (all an
  /// interactor without a folder dialog can answer).
  virtual QString ExistingDirectory(QWidget *pParent, const QString &pStCaption);
  /// Opens a written document in the desktop's program for it (after an
  /// export that asks so); nothing where there is no desktop.
  virtual void OpenDocument(const QString &pStFile);
};

/// The process-wide interactor: the one SetInteractor installed, else the
/// default one (the screen's in programs that link zplexar::ui_widgets, a
/// THeadlessInteractor in those without widgets).
TInteractor &Interactor();
/// Installs an interactor (the previous one is destroyed); nullptr puts the
/// default one back, which is also the reset tests call.
void SetInteractor(std::unique_ptr<TInteractor> pInteractor);
/// What Interactor() creates while none is installed; an empty factory means
/// THeadlessInteractor. The screen interactor's start-up installs its own.
void SetDefaultInteractor(std::function<std::unique_ptr<TInteractor>()> pFactory);

/// Runs pAction where an event of a window enters our code (a slot, an event
/// handler). Qt's event loop cannot carry an exception, so one that pAction
/// throws ends here: its message (an rtl::Exception's own, a general text for
/// anything else) is shown through Interactor().MessageBox with the error icon
/// and caption pStCaption (the application's name when empty). Returns false
/// when pAction failed. Nothing leaves it, not even a failing message box.
bool Guard(const std::function<void()> &pAction, const QString &pStCaption = {});

namespace detail {
// Calls pSlot with as many of the signal's leading arguments as it takes, the
// way Qt calls a functor slot.
template <class F, class Tuple, std::size_t... I>
constexpr bool TakesLeading(std::index_sequence<I...>) {
  return std::is_invocable_v<const F &, std::tuple_element_t<I, Tuple> &...>;
}
template <class F, class Tuple, std::size_t N = std::tuple_size_v<Tuple>>
void CallLeading(const F &pSlot, Tuple &pArgs) {
  if constexpr (TakesLeading<F, Tuple>(std::make_index_sequence<N>{})) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      pSlot(std::get<I>(pArgs)...);
    }
    (std::make_index_sequence<N>{});
  } else {
    static_assert(N > 0, "the slot takes none of the signal's arguments");
    if constexpr (N > 0)
      CallLeading<F, Tuple, N - 1>(pSlot, pArgs);
  }
}
} // namespace detail

/// pSlot as a slot that runs through Guard, for
/// connect(button, &QPushButton::clicked, this, ui::Guarded([this] { ... }));
/// pSlot may take the signal's leading arguments or none.
template <class F> auto Guarded(F pSlot, QString pStCaption = {}) {
  return [slot = std::move(pSlot), caption = std::move(pStCaption)](auto... pArgs) {
    auto args = std::forward_as_tuple(pArgs...);
    Guard([&] { detail::CallLeading(slot, args); }, caption);
  };
}

/// Makes Qt's own dialogs and buttons (file, print, page setup, message box)
/// speak Spanish: installs Qt's Spanish translations into the running
/// application once per process, whoever created it. Returns false when the
/// translation files are not installed (Debian qt6-translations-l10n).
bool InstallQtTranslations();

/// What a program without widgets answers (zplexar-render, the fuzzers): a
/// message goes to the standard error and gets its default button (IDOK, IDNO
/// for yes/no, so that nothing is overwritten unasked); a dialog is rejected, a
/// file choice cancelled, a progress window never shown, a document never opened.
class THeadlessInteractor : public TInteractor {
public:
  int MessageBox(const QString &pStText, const QString &pStCaption, int pInFlags) override;
  int ShowModal(QDialog &pDialog) override;
  QString SaveFileName(QWidget *pParent, const QString &pStCaption, const QString &pStSuggested,
                       const QString &pStFilter) override;
  std::unique_ptr<TProgress> BeginProgress(const QString &pStCaption,
                                           const QString &pStText) override;
};

} // namespace zplexar::ui
