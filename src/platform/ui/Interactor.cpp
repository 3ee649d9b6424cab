#include "platform/ui/Interactor.h"

#include "platform/rtl/Exception.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTabWidget>
#include <QTextEdit>
#include <QTranslator>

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
TProgress::~TProgress() = default;

bool Guard(const std::function<void()> &pAction, const QString &pStCaption) {
  QString message;
  try {
    pAction();
    return true;
  } catch (const rtl::Exception &e) {
    message = e.Message();
  } catch (const std::exception &e) {
    message = QStringLiteral("Se produjo un error inesperado: ") + QString::fromLocal8Bit(e.what());
  } catch (...) {
    message = QStringLiteral("Se produjo un error inesperado.");
  }
  const QString caption = pStCaption.isEmpty() ? QCoreApplication::applicationName() : pStCaption;
  try {
    Interactor().MessageBox(message, caption, mb::ICONERROR);
  } catch (...) {
    // The box was the last place to show it; the event loop must not get it.
    qWarning("%s", qUtf8Printable(message));
  }
  return false;
}

bool InstallQtTranslations() {
  QCoreApplication *app = QCoreApplication::instance();
  if (!app)
    return false;
  // The module is loaded into a host that may have installed them already,
  // and may be loaded again: one translator per process.
  const QString name = QStringLiteral("zplexarQtEspanol");
  if (app->findChild<QTranslator *>(name, Qt::FindDirectChildrenOnly))
    return true;
  auto translator = std::make_unique<QTranslator>();
  translator->setObjectName(name);
  // Always Spanish, whatever the workstation's locale: the product speaks only Spanish.
  if (!translator->load(QLocale(QLocale::Spanish), QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    return false;
  translator->setParent(app);
  QCoreApplication::installTranslator(translator.release());
  return true;
}

QString TInteractor::OpenFileName(QWidget *pParent, const QString &pStCaption,
                                  const QString &pStFilter) {
  Q_UNUSED(pParent);
  Q_UNUSED(pStCaption);
  Q_UNUSED(pStFilter);
  return {};
}

QString TInteractor::ExistingDirectory(QWidget *pParent, const QString &pStCaption) {
  Q_UNUSED(pParent);
  Q_UNUSED(pStCaption);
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

// ---- scripted ----

namespace {

class TScriptedProgress : public TProgress {
public:
  TScriptedProgress(TScriptedInteractor &pOwner, QString pStCaption)
      : m_owner(pOwner), m_caption(std::move(pStCaption)) {}
  bool Step(const QString &pStText) override {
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

QString TScriptedInteractor::ExistingDirectory(QWidget *pParent, const QString &pStCaption) {
  Q_UNUSED(pParent);
  Record({QStringLiteral("folder"), pStCaption, {}});
  return DirectoryAnswer;
}

void TScriptedInteractor::OnDialog(const QString &pStObjectName,
                                   std::function<int(QDialog &)> pHandler) {
  m_handlers.emplace_back(pStObjectName, std::move(pHandler));
}

} // namespace zplexar::ui
