// SPDX-License-Identifier: GPL-2.0-or-later
// The application shell: settings with their registered defaults, the string tables, the
// document controller with every layout document type, and the menus of each window.
#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "framework/blocked_close.h"
#include "framework/defaults.h"
#include "framework/document_controller.h"
#include "framework/document_prompts.h"
#include "framework/repeating_timer.h"
#include "framework/window_controller.h"

class QMenuBar;
class QWidget;

namespace quillion {

class Application : public QObject {
  Q_OBJECT

 public:
  // The settings file is Defaults::standardFilePath() unless one is given.
  explicit Application(const QString& settingsPath = QString(), QObject* parent = nullptr);
  ~Application() override;

  Defaults& defaults() { return *defaults_; }
  DocumentController& documents() { return *documents_; }

  // Opens the files given on the command line, each that cannot be opened with its alert;
  // a new data layout when none is named. Answers whether a document is open.
  bool start(const QStringList& files);

  // Each window first ends what it has open or under way (prepareToQuit): a burn running is
  // stopped, after a question for the Quit command and at once for a signal; a result is
  // taken as read; any other sheet or alert ends as its Cancel would. Then every document
  // closes (each may ask to save) and the event loop is left. Nothing happens while the quit
  // guard refuses; a signal is then taken up again once it lets the quit through, and a
  // signal during the question a command asked stops the burn without waiting for the
  // answer. Another request while a quit is under way is part of it.
  void quit(QuitCause cause = QuitCause::kCommand);
  void setQuitGuard(std::function<bool()> guard) { quitGuard_ = std::move(guard); }
  // From now on the close of the application's last window (the start window, a layout's, a
  // tool window's: whichever closes last, however) quits as the Quit command does, with its
  // questions. A quit refused or given up with no window left calls `keepAWindow`, which
  // shows one: a process nobody can reach is never left running. An empty function ends this.
  void setQuitWithLastWindow(std::function<void()> keepAWindow);
  // Adds the shell's own menus after the File menu of every window built from now on; an
  // empty function removes them.
  void setExtraMenus(std::function<void(QMenuBar*)> build) { extraMenus_ = std::move(build); }
  // The menus of `window`: File (New, Open, Close, Save, Save As, Quit), then the shell's. A
  // window without a document (the start window) has no Save items; its Close hides it.
  void buildMenus(QMenuBar* bar, QWidget* window, Document* document);

 signals:
  // Every document has closed at a quit; the event loop is left next.
  void quitting();

 protected:
  // The Quit key in a sheet or an alert, where the blocked window's menu cannot take it.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  enum class QuitPhase { kIdle, kPreparing, kClosing };
  void prepareToQuit(std::vector<QPointer<WindowController>> windows, QuitCause cause, int round);
  void closeDocumentsToQuit(int round);
  // The quit did not happen: the documents that stay are told so.
  void quitGivenUp();
  // A window was hidden: once the events of the moment have run (a window that takes the
  // place of another shows after it hides), the application quits when none shows.
  void lastWindowMayHaveClosed();
  void quitWhenNoWindowShows();
  // The quit did not happen: a window shows again if none does.
  void keepAWindowOnScreen();
  void openWithPanel(QWidget* parent);
  // An alert of its own, beside every window: the preferences could not be written.
  void tellPreferencesNotSaved();

  std::unique_ptr<Defaults> defaults_;
  SheetPrompts prompts_;
  std::unique_ptr<DocumentController> documents_;
  std::function<bool()> quitGuard_;
  std::function<void(QMenuBar*)> extraMenus_;
  QuitPhase quitPhase_ = QuitPhase::kIdle;
  int quitRound_ = 0;  // a later request supersedes the answers an earlier one waits for
  RepeatingTimer signalRetry_;
  std::function<void()> keepAWindow_;
  bool windowsToLookAt_ = false;  // a look after a window hid is on its way
  std::unique_ptr<BlockedCloseWatch> closeWatch_;
  QPointer<QWidget> preferencesAlert_;
};

}  // namespace quillion
