// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/application.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

#include "documents/layout_document_kinds.h"
#include "framework/cfmt.h"
#include "framework/document.h"
#include "framework/messages.h"
#include "framework/reaper.h"
#include "framework/window_controller.h"
#include "services/preference_keys.h"

namespace quillion {

namespace {

constexpr char kStartType[] = "Data CD";
// How often a signal the quit guard held back (a drive being erased) asks again.
constexpr std::chrono::seconds kSignalRetry{1};

QString fileFilter() {
  QStringList patterns;
  for (const LayoutKind& k : layoutDocumentKinds())
    patterns << QStringLiteral("*.") + QLatin1String(k.extension);
  for (const QString& e : cdImageExtensions()) patterns << QStringLiteral("*.") + e;
  return Msg::gui(QStringLiteral("Layouts and Disc Images")) + QStringLiteral(" (") +
         patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

// Whether a window of the application shows: menus, tool tips and the splash are no windows
// a user goes on from.
bool windowShows() {
  const QWidgetList windows = QApplication::topLevelWidgets();
  return std::any_of(windows.begin(), windows.end(), [](const QWidget* w) {
    if (!w->isVisible()) return false;
    switch (w->windowType()) {
      case Qt::Popup:
      case Qt::ToolTip:
      case Qt::SplashScreen:
      case Qt::Desktop:
        return false;
      default:
        return true;
    }
  });
}

// The platform's Quit keys; Ctrl+Q where its theme names none (the offscreen platform).
QList<QKeySequence> quitKeys() {
  QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::Quit);
  if (keys.isEmpty()) keys << QKeySequence(Qt::CTRL | Qt::Key_Q);
  return keys;
}

}  // namespace

Application::Application(const QString& settingsPath, QObject* parent)
    : QObject(parent),
      defaults_(std::make_unique<Defaults>(settingsPath.isEmpty() ? Defaults::standardFilePath()
                                                                  : settingsPath)),
      documents_(std::make_unique<DocumentController>(prompts_)) {
  // Defaults are registered before any window reads one.
  registerPreferenceDefaults(*defaults_);
  Defaults::setShared(defaults_.get());
  registerLayoutDocumentTypes(*documents_);
  documents_->setWindowSetup([this](WindowController& wc) {
    buildMenus(wc.window()->menuBar(), wc.window(), wc.document());
  });
  if (QCoreApplication* app = QCoreApplication::instance()) {
    app->installEventFilter(this);
    // The window manager's close of a window a sheet blocks, which Qt would drop.
    closeWatch_ = BlockedCloseWatch::forThisDisplay();
    if (closeWatch_) app->installNativeEventFilter(closeWatch_.get());
  }
  // Preferences that could not be written would be lost at quit without a word.
  connect(defaults_.get(), &Defaults::writeFailed, this, [this] { tellPreferencesNotSaved(); });
}

Application::~Application() {
  closeWatch_.reset();
  documents_.reset();
  Defaults::setShared(nullptr);
}

bool Application::start(const QStringList& files) {
  for (const QString& f : files) documents_->openDocumentWithContentsOfFile(f);
  // A file that could not be opened has its alert; no empty layout stands in for it.
  if (files.isEmpty()) documents_->openUntitledDocumentOfType(QString::fromLatin1(kStartType));
  return !documents_->documents().empty();
}

void Application::quit(QuitCause cause) {
  if (quitGuard_ && !quitGuard_()) {
    // The command is refused without a word; a signal waits until the guard lets it through.
    if (cause == QuitCause::kSignal)
      signalRetry_.start(kSignalRetry, [this] {
        if (quitGuard_ && !quitGuard_()) return;
        signalRetry_.stop();
        quit(QuitCause::kSignal);
      });
    else
      keepAWindowOnScreen();
    return;
  }
  // A quit under way takes the request in: the documents being asked, or a window ending its
  // work; only a signal overrides a question the command left waiting for its answer.
  if (quitPhase_ == QuitPhase::kClosing) return;
  if (quitPhase_ == QuitPhase::kPreparing && cause == QuitCause::kCommand) return;
  quitPhase_ = QuitPhase::kPreparing;
  std::vector<QPointer<WindowController>> windows;
  for (Document* document : documents_->documents())
    for (const auto& controller : document->windowControllers())
      if (controller->isWindowLoaded()) windows.emplace_back(controller.get());
  prepareToQuit(std::move(windows), cause, ++quitRound_);
}

void Application::prepareToQuit(std::vector<QPointer<WindowController>> windows, QuitCause cause,
                                int round) {
  while (!windows.empty() && windows.front().isNull()) windows.erase(windows.begin());
  if (windows.empty()) return closeDocumentsToQuit(round);
  WindowController* const next = windows.front().data();
  windows.erase(windows.begin());
  const QPointer<Application> self(this);
  // Each step takes the pointer out of its guard once: GCC cannot see that a second look at
  // the guard gives what the first one checked.
  next->prepareToQuit(cause,
                      [self, windows = std::move(windows), cause, round](bool proceed) mutable {
                        Application* const app = self.data();
                        if (!app || round != app->quitRound_) return;
                        if (!proceed) {
                          app->quitPhase_ = QuitPhase::kIdle;
                          app->quitGivenUp();
                          return;
                        }
                        app->prepareToQuit(std::move(windows), cause, round);
                      });
}

void Application::closeDocumentsToQuit(int round) {
  // Alerts of the application itself (a file named on the command line that did not open)
  // and its open panel end as their buttons would, so that nothing is left waiting.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* dialog = qobject_cast<QDialog*>(w);
        dialog && dialog->isVisible() &&
        (qobject_cast<QMessageBox*>(dialog) || qobject_cast<QFileDialog*>(dialog)))
      dialog->reject();
  quitPhase_ = QuitPhase::kClosing;
  const QPointer<Application> self(this);
  documents_->closeAll([self, round](bool allClosed) {
    Application* const app = self.data();
    if (!app || round != app->quitRound_) return;
    app->quitPhase_ = QuitPhase::kIdle;
    if (!allClosed) return app->quitGivenUp();
    // The last preference changes may still be on their way to the disk. A file that cannot
    // be written keeps none of them, and the quit cannot help that: it is said where a quit
    // leaves a trace.
    if (!app->defaults_->flush())
      std::fprintf(stderr, "quillion: the preferences could not be saved to %s\n",
                   qPrintable(app->defaults_->filePath()));
    // What the closed windows let go of (a burn being readied, which stops at its next pause)
    // ends before the event loop is left; a job's threads still waiting for a drive are let go.
    processReaper().finishOwn();
    // The application is leaving: the windows that go with it are no last window to quit for.
    app->keepAWindow_ = {};
    emit app->quitting();
    QCoreApplication::quit();
  });
}

void Application::tellPreferencesNotSaved() {
  if (preferencesAlert_) return;  // one at a time: it stays until it is read
  auto* box = new QMessageBox(QMessageBox::Warning, Msg::gui(QStringLiteral("Preferences Not Saved")),
                              Msg::gui(QStringLiteral("Preferences Not Saved")), QMessageBox::Ok);
  box->setObjectName(QStringLiteral("PreferencesNotSavedAlert"));
  box->setInformativeText(
      cfmt(Msg::gui(QStringLiteral("Preferences Not Saved Message")), defaults_->filePath()));
  box->setAttribute(Qt::WA_DeleteOnClose);
  preferencesAlert_ = box;
  box->open();
}

void Application::quitGivenUp() {
  // Every window the quit prepared may have stopped something for it; the documents that
  // stay tell it.
  for (Document* document : documents_->documents()) document->closeGivenUp();
  keepAWindowOnScreen();
}

void Application::setQuitWithLastWindow(std::function<void()> keepAWindow) {
  keepAWindow_ = std::move(keepAWindow);
}

void Application::lastWindowMayHaveClosed() {
  if (!keepAWindow_ || std::exchange(windowsToLookAt_, true)) return;
  QMetaObject::invokeMethod(
      this,
      [this] {
        windowsToLookAt_ = false;
        quitWhenNoWindowShows();
      },
      Qt::QueuedConnection);
}

void Application::quitWhenNoWindowShows() {
  // The windows a quit closes are its own business.
  if (!keepAWindow_ || quitPhase_ != QuitPhase::kIdle || windowShows()) return;
  quit(QuitCause::kCommand);
}

void Application::keepAWindowOnScreen() {
  if (keepAWindow_ && !windowShows()) keepAWindow_();
}

bool Application::eventFilter(QObject* watched, QEvent* event) {
  // A window the program hides, or one the user closes; one the window manager hides (made an
  // icon) still counts as shown.
  if (event->type() == QEvent::Hide && !event->spontaneous())
    if (const auto* widget = qobject_cast<QWidget*>(watched); widget && widget->isWindow())
      lastWindowMayHaveClosed();
  // The menus' Quit key belongs to their window: in a sheet or an alert, which blocks that
  // window, the key arrives here unused and would be lost.
  if (event->type() == QEvent::KeyPress && qobject_cast<QWidget*>(watched) &&
      quitKeys().contains(QKeySequence(static_cast<QKeyEvent*>(event)->keyCombination()))) {
    quit(QuitCause::kCommand);
    return true;
  }
  return QObject::eventFilter(watched, event);
}

void Application::openWithPanel(QWidget* parent) {
  auto* dialog = new QFileDialog(parent, Msg::gui(QStringLiteral("Open")), QString(), fileFilter());
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(QFileDialog::ExistingFiles);
  connect(dialog, &QFileDialog::filesSelected, this, [this](const QStringList& files) {
    for (const QString& f : files) documents_->openDocumentWithContentsOfFile(f);
  });
  dialog->open();
}

void Application::buildMenus(QMenuBar* bar, QWidget* window, Document* document) {
  QMenu* file = bar->addMenu(Msg::gui(QStringLiteral("File")));
  file->setObjectName(QStringLiteral("fileMenu"));
  QMenu* newMenu = file->addMenu(Msg::gui(QStringLiteral("New")));
  newMenu->setObjectName(QStringLiteral("newMenu"));
  for (const LayoutKind& k : layoutDocumentKinds()) {
    const QString type = QString::fromLatin1(k.typeName);
    newMenu->addAction(Msg::gui(type), this,
                       [this, type] { documents_->openUntitledDocumentOfType(type); });
  }
  file->addAction(Msg::gui(QStringLiteral("Open...")), QKeySequence::Open, this,
                  [this, window] { openWithPanel(window); })
      ->setObjectName(QStringLiteral("openDocument:"));
  file->addSeparator();
  QPointer<Document> doc = document;
  QPointer<QWidget> shown = window;
  file->addAction(Msg::gui(QStringLiteral("Close")), QKeySequence::Close, this, [doc, shown] {
    if (doc)
      doc->tryClose();
    else if (shown)
      shown->close();
  });
  if (document) {
    file->addAction(Msg::gui(QStringLiteral("Save")), QKeySequence::Save, this, [doc] {
      if (doc) doc->saveDocument();
    });
    file->addAction(Msg::gui(QStringLiteral("Save As...")), QKeySequence::SaveAs, this, [doc] {
      if (doc) doc->saveDocumentAs();
    });
  }
  file->addSeparator();
  QAction* quitItem = file->addAction(Msg::gui(QStringLiteral("Quit")), this, [this] { quit(); });
  quitItem->setShortcuts(quitKeys());
  if (extraMenus_) extraMenus_(bar);
}

}  // namespace quillion
