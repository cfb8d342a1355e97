// SPDX-License-Identifier: GPL-2.0-or-later
// The road of a burn request from Burn to the burn options: the file check with its wait
// sheet, the missing-files sheet, the sizing pass with its wait sheet and the overburn
// question. A refused request always ends the same way: every model the check marked busy
// is freed, the window's abandon hook puts the drive back to ready, and an alert or the
// engine's error explains why (a declined overburn question and a cancel explain nothing).
//
// The window supplies the hooks; workers run on its executor and never reach a widget.
#pragma once

#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

#include "burn/file_check.h"
#include "burn/sizing_pass.h"
#include "framework/repeating_timer.h"
#include "layout/burn_prompts.h"
#include "layout/missing_files_sheet.h"
#include "layout/wait_sheet.h"

namespace quillion {
class OpenPanel;
class SheetHost;
}

namespace quillion::burn {

struct BurnPreparationHooks {
  std::function<void(LayoutModel, bool busy)> setBusy;
  // The burn does not take place: drive status back to ready with its notification, the
  // destination pop-up enabled again.
  std::function<void()> abandon;
  // The sizing request of the window's current state for `route`; none when the window has
  // no pass for it (the request is then given up).
  std::function<std::optional<SizingRequest>(SizingRoute route)> sizingRequest;
  // What the sizing request for `route` needs made first, off the main thread when it is a
  // pass over the layout (a spanned burn's first part): `ready` runs on the main thread once
  // it is in, and the request is asked for then. None: the request is asked for at once.
  std::function<void(SizingRoute route, std::function<void()> ready)> readyForSizing;
  // Every sizing pass that ran, before its verdict is acted on (the movie pass hands over its
  // scans here, whatever the verdict).
  std::function<void(const SizingOutcome& outcome)> measured;
  // The layout fits: open the burn options (drive) or let the burn start (image file).
  std::function<void(const SizingOutcome& outcome)> proceed;
  // Where Browse asks for a missing file's replacement; the platform's dialog when null.
  OpenPanel* openPanel = nullptr;
  // The missing-files sheet's services (see MissingFilesSheetHooks).
  std::function<void(FS_Node* node, LayoutModel owner)> relinked;
  std::function<void()> layoutChanged;
  NodeRemover removeNode;
  std::function<TreeEditGate*()> dataEditGate;
  // The destination as a refusal for want of room names it: the drive's name, or the folder
  // of the image file.
  std::function<QString()> destinationName;
  // The engine refused to size the layout; the default shows the engine's error text.
  std::function<void(EngineStatus status)> showEngineError;
};

class BurnPreparation {
 public:
  BurnPreparation(QWidget* window, SheetHost& sheets, BurnExecutor& executor,
                  BurnPreparationHooks hooks);
  ~BurnPreparation();
  BurnPreparation(const BurnPreparation&) = delete;
  BurnPreparation& operator=(const BurnPreparation&) = delete;

  // Main thread. False while a request is under way. `treeGate`: see FileCheck::start.
  bool start(CheckRoutine routine, const CheckedLayout& layout,
             std::shared_ptr<TreeEditGate> treeGate = nullptr);
  bool running() const { return running_; }
  // Whether the request's workers read `model`: from the file check's start until the
  // request ends, through the missing-files sheet and the sizing pass.
  bool readsModel(LayoutModel model) const;

  // The sheets, for the window and for tests.
  WaitSheet& waitSheet() { return wait_; }
  // What the wait sheet's Cancel does while the sizing pass runs (volume balancing); the
  // file check's own cancel comes first.
  void setSizingCancel(std::function<void()> cancel) { sizingCancel_ = std::move(cancel); }
  MissingFilesSheet* missingFilesSheet() const { return missing_.get(); }
  OverburnPrompt& overburnPrompt() { return overburn_; }

 private:
  void showCheckProgress(const FileCheckProgress& progress);
  void closeWaitSheet();
  // The wait sheet of a sizing pass that can be stopped, once it has run a moment.
  void showSizingSheet();
  void stopSizing();
  void showMissingFiles(std::vector<FS_Node*> missing);
  void beginMissingFilesSheet();
  void browseMissingFile(std::size_t row);
  void size(SizingRoute route);
  void sizeNow(SizingRoute route);
  void sized(const SizingOutcome& outcome);
  void giveUp();

  QPointer<QWidget> window_;
  SheetHost& sheets_;
  BurnPreparationHooks hooks_;
  CheckedLayout layout_;
  CheckRoutine routine_ = CheckRoutine::Tree;
  WaitSheet wait_;
  std::function<void()> sizingCancel_;
  OverburnPrompt overburn_;
  std::unique_ptr<MissingFilesSheet> missing_;
  RepeatingTimer progressTimer_;
  RepeatingTimer sizingSheetTimer_;
  // The stop of the sizing pass under way, when it can be stopped.
  std::shared_ptr<SizingStop> sizingStop_;
  bool sizingSheetShown_ = false;
  FileCheck check_;
  SizingPass sizing_;
  bool running_ = false;
  bool largeLayout_ = false;
  // The missing-files sheet is closed for Browse's open panel, not ended.
  bool browsing_ = false;
  // Gone with this object: readiness for sizing that lands later finds it gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quillion::burn
