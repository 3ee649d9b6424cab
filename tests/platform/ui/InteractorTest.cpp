/*
 * Checks how the process-wide interactor answers for the program, in its scripted, screen and
 * headless forms. The fixture installs a scripted one, which records what would have been shown,
 * so the Guard and Guarded tests can throw inside a callback and read back the message. The screen
 * tests drive a real progress window and look it up among Qt's top-level widgets. Because the
 * interactor and its default factory are shared by the whole process, a test that replaces either
 * one has to put it back before it ends.
 */
#include "platform/ui/Interactor.h"
#include "platform/ui/ScreenInteractor.h"
#include "platform/ui/ScriptedInteractor.h"

#include "platform/rtl/Exception.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTranslator>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace zplexar::ui {
namespace {

// Gives each test a scripted interactor of its own, so recorded messages and scripted answers
// never carry over from one test to the next.
class InteractorTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto scripted = std::make_unique<TScriptedInteractor>();
    // The raw pointer is taken before the move, because the unique_ptr is empty once SetInteractor
    // has received it.
    m_interactor = scripted.get();
    SetInteractor(std::move(scripted));
  }
  // Brings the default interactor back; m_interactor must not be used past this point, since the
  // object was handed over in SetUp.
  void TearDown() override { SetInteractor(nullptr); }

  TScriptedInteractor *m_interactor = nullptr; // Not owned.
};

TEST_F(InteractorTest, GuardShowsWhatEveryKindOfFailureSays) {
  struct Case {
    const char *what;
    std::function<void()> fail;
    QString message;
  };
  // One case for each way an exception can be caught: the project's own type shows its text as it
  // is, a std::exception gets a prefix before what(), and a thrown int, which carries no text,
  // gets the bare sentence.
  const Case cases[] = {
      {"our own", [] { throw rtl::EInOutError(QStringLiteral("No se pudo leer el archivo"), 2); },
       QStringLiteral("No se pudo leer el archivo")},
      {"a library's", [] { throw std::runtime_error("bad_alloc de prueba"); },
       QStringLiteral("Se produjo un error inesperado: bad_alloc de prueba")},
      {"anything else", [] { throw 42; }, QStringLiteral("Se produjo un error inesperado.")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Without the clearing, the second case would find two entries and fail the count of one
    // below.
    m_interactor->ClearShown();
    EXPECT_FALSE(Guard(c.fail, QStringLiteral("Zelmar")));
    // An assertion rather than an expectation, since the next lines index entry 0.
    ASSERT_EQ(m_interactor->Shown().size(), 1u);
    EXPECT_EQ(m_interactor->Shown()[0].Kind, QStringLiteral("message"));
    EXPECT_EQ(m_interactor->Shown()[0].Caption, QStringLiteral("Zelmar"));
    EXPECT_EQ(m_interactor->Shown()[0].Texts, QStringList{c.message});
  }
  // Nothing failed, nothing shown.
  m_interactor->ClearShown();
  // Counts the runs, so that a Guard returning true without calling its argument, or calling it
  // twice, is noticed.
  int runs = 0;
  EXPECT_TRUE(Guard([&] { ++runs; }));
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(m_interactor->Shown().empty());
  // Not even a message box that fails lets it through.
  m_interactor->MessageAnswer = [](const QString &, const QString &, int) -> int {
    // Raised while Guard is already reporting the first failure, so it tests the reporting path
    // and not the guarded call.
    throw rtl::Exception(QStringLiteral("la caja también falla"));
  };
  // The two checks are nested: the second exception must not leave Guard, and the result must
  // still be false.
  EXPECT_NO_THROW(EXPECT_FALSE(Guard([] { throw rtl::Exception(QStringLiteral("primera")); })));
}

// Qt does not support exceptions leaving a slot through its event handling, so Guarded wraps the
// callable and turns a throw into a message on the interactor.
TEST_F(InteractorTest, GuardedSlotsKeepFailuresOutOfQtsEventHandlers) {
  QWidget window;
  auto *button = new QPushButton(QStringLiteral("Exportar"), &window);
  auto *spin = new QSpinBox(&window);
  spin->setRange(0, 10);
  // Starts outside the spin box's range of 0 to 10, so a slot that never ran cannot look like one
  // that received a value.
  int seen = -1;
  QObject::connect(button, &QPushButton::clicked, &window,
                   Guarded([] { throw rtl::Exception(QStringLiteral("La exportación falló.")); },
                           QStringLiteral("Vista previa")));
  // A slot that takes the signal's argument gets it.
  QObject::connect(spin, &QSpinBox::valueChanged, &window, Guarded([&seen](int pInValue) {
                     // Stored before the throw, so the argument can be checked although the slot
                     // goes on to fail.
                     seen = pInValue;
                     throw rtl::Exception(QStringLiteral("Valor %1 rechazado").arg(pInValue));
                   }));
  window.show();
  QTest::mouseClick(button, Qt::LeftButton);
  spin->setFocus();
  // The spin box starts at 0, so one step up emits valueChanged with 1, which is the number
  // expected both in seen and in the message.
  QTest::keyClick(spin, Qt::Key_Up);
  EXPECT_EQ(seen, 1);
  // The entries follow the order of the events: the click's failure is entry 0, the key's is entry
  // 1.
  ASSERT_EQ(m_interactor->Shown().size(), 2u);
  EXPECT_EQ(m_interactor->Shown()[0].Texts, QStringList{QStringLiteral("La exportación falló.")});
  EXPECT_EQ(m_interactor->Shown()[0].Caption, QStringLiteral("Vista previa"));
  EXPECT_EQ(m_interactor->Shown()[1].Texts, QStringList{QStringLiteral("Valor 1 rechazado")});
  // The window goes on answering the clerk.
  QTest::mouseClick(button, Qt::LeftButton);
  // The third entry comes from the second click: the connection survives a slot that failed.
  EXPECT_EQ(m_interactor->Shown().size(), 3u);
}

// Finds the progress dialog by its object name. Hidden windows are found too, and so is one that
// waits for its deferred deletion, which is why callers check visibility apart from existence.
QProgressDialog *ProgressWindow() {
  for (QWidget *w : QApplication::topLevelWidgets())
    if (auto *dialog = qobject_cast<QProgressDialog *>(w);
        dialog && dialog->objectName() == QLatin1String("frmProgreso"))
      return dialog;
  return nullptr;
}

TEST(ScreenProgress, ShowsWhatIsDoneAndItsCancelStopsTheOperation) {
  TScreenInteractor screen;
  // With no delay the first Step already has the window on screen; otherwise the test would depend
  // on timing.
  screen.ProgressDelayMs = 0;
  auto progress = screen.BeginProgress(QStringLiteral("Preparando el reporte"),
                                       QStringLiteral("Preparando el reporte..."));
  EXPECT_TRUE(progress->Step(QStringLiteral("Página 1")));
  QProgressDialog *dialog = ProgressWindow();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Preparando el reporte"));
  // The text given to Step has replaced the one given to BeginProgress.
  EXPECT_EQ(dialog->findChild<QLabel *>()->text(), QStringLiteral("Página 1"));
  auto *cancel = dialog->findChild<QPushButton *>(QStringLiteral("btnCancelar"));
  ASSERT_NE(cancel, nullptr);
  EXPECT_EQ(cancel->text(), QStringLiteral("Cancelar"));
  QTest::mouseClick(cancel, Qt::LeftButton);
  // The click is reported by the next Step, and the one after it still answers false: a
  // cancellation is not forgotten.
  EXPECT_FALSE(progress->Step(QStringLiteral("Página 2")));
  EXPECT_FALSE(progress->Step(QStringLiteral("Página 3")));
  // The window goes with the operation, at once: the clerk may be in a modal
  // loop (the preview) long before the object itself is deleted.
  progress.reset();
  // Looked up again instead of using the old pointer, whose dialog may already be gone. Both
  // outcomes are right here: no window, or a hidden one.
  dialog = ProgressWindow();
  EXPECT_TRUE(dialog == nullptr || dialog->isHidden());
  // Deferred deletions wait for an event loop, and none is running in the test, so they are
  // carried out by hand.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(ProgressWindow(), nullptr);
}

TEST(ScreenProgress, AShortOperationNeverShowsItsWindow) {
  TScreenInteractor screen;
  // One hour, 3,600,000 ms, so the window cannot fall due while the test runs.
  screen.ProgressDelayMs = 60 * 60 * 1000;
  {
    // The inner block ends the operation before the deferred deletions are sent and the window is
    // looked for again.
    auto progress = screen.BeginProgress(QStringLiteral("Preparando el reporte"), {});
    EXPECT_TRUE(progress->Step(QStringLiteral("Página 1")));
    // The dialog exists from the start and is merely hidden, so a null result here would mean
    // something other than a short operation.
    QProgressDialog *dialog = ProgressWindow();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isHidden());
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(ProgressWindow(), nullptr);
}

TEST_F(InteractorTest, ScriptedProgressCancelsWhenTheScriptSaysSo) {
  QStringList texts;
  m_interactor->ProgressAnswer = [&](const QString &pStCaption, const QString &pStText) {
    EXPECT_EQ(pStCaption, QStringLiteral("Preparando el reporte"));
    texts << pStText;
    // True means go on. After the first text the size is 1 and the step continues; after the
    // second it is 2, no longer below 2, and the operation is cancelled.
    return texts.size() < 2;
  };
  auto progress = m_interactor->BeginProgress(QStringLiteral("Preparando el reporte"), {});
  EXPECT_TRUE(progress->Step(QStringLiteral("Página 1")));
  EXPECT_FALSE(progress->Step(QStringLiteral("Página 2")));
  // Once cancelled it stays cancelled without asking again.
  EXPECT_FALSE(progress->Step(QStringLiteral("Página 3")));
  // Two texts for three steps show that the third was answered without calling the script.
  EXPECT_EQ(texts, (QStringList{QStringLiteral("Página 1"), QStringLiteral("Página 2")}));
  // Progress steps are not recorded among the shown messages, so tests that count messages need
  // not allow for them.
  EXPECT_TRUE(m_interactor->Shown().empty());
}

// A program without widgets asks nobody: every step gets the answer that
// changes nothing (no overwrite, no file, a rejected dialog).
TEST(HeadlessInteractor, AnswersEveryStepWithWhatChangesNothing) {
  THeadlessInteractor headless;
  // A lone OK leaves no choice and is answered with OK; where there is a refusing button, that one
  // is the answer.
  const std::pair<int, int> boxes[] = {
      {mb::OK | mb::ICONINFORMATION, mb::IDOK},
      {mb::OKCANCEL | mb::ICONWARNING, mb::IDCANCEL},
      {mb::YESNO | mb::ICONQUESTION, mb::IDNO},
  };
  for (const auto &[flags, answer] : boxes) {
    SCOPED_TRACE(flags);
    EXPECT_EQ(
        headless.MessageBox(QStringLiteral("¿Reemplazar?"), QStringLiteral("Confirmar"), flags),
        answer);
  }
  EXPECT_TRUE(headless
                  .SaveFileName(nullptr, QStringLiteral("Guardar como"),
                                QStringLiteral("/tmp/x.pdf"), QStringLiteral("PDF (*.pdf)"))
                  .isEmpty());
  EXPECT_TRUE(
      headless.OpenFileName(nullptr, QStringLiteral("Abrir"), QStringLiteral("*")).isEmpty());
  QDialog dialog;
  // Returns without waiting for anybody; a dialog really run modally would block the test here.
  EXPECT_EQ(headless.ShowModal(dialog), int(QDialog::Rejected));
  EXPECT_FALSE(dialog.isVisible());
  auto progress = headless.BeginProgress(QStringLiteral("Exportando"), {});
  ASSERT_NE(progress, nullptr);
  // True lets the operation carry on: with nobody there to cancel, a false would stop it at its
  // first step.
  EXPECT_TRUE(progress->Step(QStringLiteral("Página 1")));
}

// The default is what SetInteractor(nullptr) puts back: here, linking the
// widgets, the screen's; without a default factory, the headless one.
TEST(DefaultInteractor, TheResetGivesTheDefaultBackAndNoFactoryMeansHeadless) {
  SetInteractor(std::make_unique<TScriptedInteractor>());
  // The cast is made on a pointer, so a wrong type gives null and a failed check instead of an
  // exception.
  ASSERT_NE(dynamic_cast<TScriptedInteractor *>(&Interactor()), nullptr);
  SetInteractor(nullptr);
  EXPECT_NE(dynamic_cast<TScreenInteractor *>(&Interactor()), nullptr);

  // An empty function removes the factory; the reset that follows makes the new choice take
  // effect.
  SetDefaultInteractor({});
  SetInteractor(nullptr);
  EXPECT_NE(dynamic_cast<THeadlessInteractor *>(&Interactor()), nullptr);

  // Puts a screen factory back, because the default belongs to the process and later tests would
  // otherwise get the headless interactor.
  SetDefaultInteractor([] { return std::make_unique<TScreenInteractor>(); });
  SetInteractor(nullptr);
  EXPECT_NE(dynamic_cast<TScreenInteractor *>(&Interactor()), nullptr);
}

TEST(QtTranslations, QtsOwnButtonsSpeakSpanishOnceInstalled) {
  ASSERT_TRUE(InstallQtTranslations())
      << "Qt's Spanish translations are missing: install qt6-translations-l10n (scripts/setup)";
  // The second call must succeed without adding another translator, which the count by object name
  // below confirms.
  ASSERT_TRUE(InstallQtTranslations());
  EXPECT_EQ(qApp->findChildren<QTranslator *>(QStringLiteral("zplexarQtEspanol"),
                                              Qt::FindDirectChildrenOnly)
                .size(),
            1);
  // Built after the installation, so its buttons take their texts from the installed translations.
  QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Yes |
                       QDialogButtonBox::No | QDialogButtonBox::Save);
  // The ampersand marks the keyboard mnemonic and is part of the text that text() returns.
  const std::pair<QDialogButtonBox::StandardButton, QString> texts[] = {
      {QDialogButtonBox::Ok, QStringLiteral("Aceptar")},
      {QDialogButtonBox::Cancel, QStringLiteral("Cancelar")},
      {QDialogButtonBox::Yes, QStringLiteral("&Sí")},
      {QDialogButtonBox::No, QStringLiteral("&No")},
      {QDialogButtonBox::Save, QStringLiteral("Guardar")},
  };
  for (const auto &[button, text] : texts)
    EXPECT_EQ(box.button(button)->text().toStdString(), text.toStdString()) << button;
}

} // namespace
} // namespace zplexar::ui
