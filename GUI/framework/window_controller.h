// SPDX-License-Identifier: GPL-2.0-or-later
// The controller of one document window: builds the window on first use, keeps its title in
// step with the document's name and edited state, owns the window's sheets, and turns the
// window's close button into the document's close command (which may ask to save).
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

#include "framework/document.h"

class QMainWindow;

namespace quillion {

class SheetHost;

// What asks the application to quit: the Quit command, which may ask the user first, or a
// termination signal (SIGTERM, Ctrl-C), which is never refused.
enum class QuitCause { kCommand, kSignal };

class WindowController : public QObject {
  Q_OBJECT

 public:
  WindowController();
  ~WindowController() override;

  Document* document() const { return document_; }
  void setDocument(Document* document);

  // The window, built by makeWindow() and wired by windowDidLoad() on first use.
  QMainWindow* window();
  bool isWindowLoaded() const { return window_ != nullptr; }
  SheetHost& sheets();

  void showWindow();
  // Hides the window for good (the document is closing).
  void closeWindow();

  // Marks the window as holding unsaved changes.
  void setDocumentEdited(bool edited);
  // Quitting: a sheet that only tells how something ended (a burn's result) is taken as read,
  // as its OK button would take it, so that closing can ask its questions and go on.
  virtual void acknowledgeOutcome() {}
  // Quitting, before the documents are asked to close: the window ends what it has open or
  // under way, then calls `ready(true)`; `ready(false)` (only for a command) leaves the
  // application running, as the user chose when asked. `ready` may come later, once a run the
  // window stopped has ended. The default takes a sheet that tells an outcome as read and ends
  // any other sheet of the window as its Cancel would.
  virtual void prepareToQuit(QuitCause cause, std::function<void(bool proceed)> ready);
  // Closing the document (the window's close button or the Close command), before it is asked
  // whether it may close: a window with something under way may ask whether to stop it, and
  // `ready(false)` keeps the window open. The default has nothing to end; a sheet attached
  // is left to the document's own questions, which it keeps from closing. Asked once more
  // when the document may close, for what the window was told while the document asked.
  virtual void prepareToClose(std::function<void(bool proceed)> ready);
  // Save was answered to the question about the document's changes as it closes: `then` once
  // the window holds all the user asked it to take in (an add still being read), so that the
  // save writes it. The default has nothing under way and calls at once.
  virtual void whenReadyToSave(std::function<void()> then) { then(); }
  // A quit or a close the window was prepared for did not happen (the user kept a document
  // open, or another window its burn): the window, which stays, may tell what it ended for it.
  virtual void quitOrCloseGivenUp() {}
  // Whether the window is closed (its close handling then deciding) when its close button or
  // the Close key asks while a sheet blocks it; otherwise the request is dropped, the sheet
  // deciding first. The default drops it.
  virtual bool closesWhileBlocked() const { return false; }
  virtual QString windowTitleForDocumentDisplayName(const QString& displayName) const;
  void synchronizeWindowTitleWithDocumentName();

 protected:
  virtual std::unique_ptr<QMainWindow> makeWindow();
  virtual void windowDidLoad() {}
  virtual void windowWillClose() {}

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<Document> document_;
  std::unique_ptr<QMainWindow> window_;
  std::unique_ptr<SheetHost> sheets_;
  bool closing_ = false;
};

}  // namespace quillion
