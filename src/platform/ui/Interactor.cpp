/*
 * Keeps one interactor for the process and sends modal questions and error reports through it.
 * Interactor() creates it on first need: from the registered factory or, when there is none or it
 * yields null, as a headless one that prints messages to stderr and answers without waiting for
 * anyone. SetInteractor replaces the stored object, while SetDefaultInteractor changes only how
 * the next one is made. Guard reports exceptions through the same interactor, so whichever is
 * installed also decides how errors appear.
 */
#include "platform/ui/Interactor.h"

#include "platform/rtl/Exception.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cstdio>

namespace zplexar::ui {

namespace {
std::unique_ptr<TInteractor> &Slot() {
  static std::unique_ptr<TInteractor> slot;
  return slot;
}

// A static inside a function is built on the first call, so the static initializer in
// ScreenInteractor.cpp can register its factory without depending on the order in which globals
// are set up.
std::function<std::unique_ptr<TInteractor>()> &DefaultFactory() {
  static std::function<std::unique_ptr<TInteractor>()> factory;
  return factory;
}

class TSilentProgress : public TProgress {
public:
  bool Step(const QString &) override { return true; }
};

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
  // Interactor() may have to create the interactor at this point, so a failing factory is caught
  // here as well as a failing box.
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
  // installTranslator takes no ownership, so the application becomes the parent first. That also
  // makes the translator the named direct child that the search above finds on the next call.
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

void TInteractor::OpenDocument(const QString &pStFile) {
  Q_UNUSED(pStFile);
}

// The reference holds only until the next SetInteractor, which destroys the object behind it.
TInteractor &Interactor() {
  auto &slot = Slot();
  if (!slot) {
    if (const auto &factory = DefaultFactory())
      slot = factory();
    if (!slot)
      slot = std::make_unique<THeadlessInteractor>();
  }
  return *slot;
}

void SetInteractor(std::unique_ptr<TInteractor> pInteractor) {
  Slot() = std::move(pInteractor);
}

// An interactor already in the slot stays in use; the new factory counts once
// SetInteractor(nullptr) has emptied it.
void SetDefaultInteractor(std::function<std::unique_ptr<TInteractor>()> pFactory) {
  DefaultFactory() = std::move(pFactory);
}

// ---- headless ----

int THeadlessInteractor::MessageBox(const QString &pStText, const QString &pStCaption,
                                    int pInFlags) {
  std::fprintf(stderr, "%s: %s\n", qUtf8Printable(pStCaption), qUtf8Printable(pStText));
  // The low four bits choose the buttons, the next four the icon: YESNO | ICONQUESTION is 0x24,
  // masked to 0x4, so the answer is IDNO.
  switch (pInFlags & 0x0F) {
  case mb::OKCANCEL:
    return mb::IDCANCEL;
  case mb::YESNO:
    return mb::IDNO;
  default:
    return mb::IDOK;
  }
}

int THeadlessInteractor::ShowModal(QDialog &pDialog) {
  Q_UNUSED(pDialog);
  return 0; // QDialog::Rejected
}

QString THeadlessInteractor::SaveFileName(QWidget *pParent, const QString &pStCaption,
                                          const QString &pStSuggested, const QString &pStFilter) {
  Q_UNUSED(pParent);
  Q_UNUSED(pStCaption);
  Q_UNUSED(pStSuggested);
  Q_UNUSED(pStFilter);
  return {};
}

std::unique_ptr<TProgress> THeadlessInteractor::BeginProgress(const QString &pStCaption,
                                                              const QString &pStText) {
  Q_UNUSED(pStCaption);
  Q_UNUSED(pStText);
  // Its Step returns true every time, so an operation run headless is never cancelled through it.
  return std::make_unique<TSilentProgress>();
}

} // namespace zplexar::ui
