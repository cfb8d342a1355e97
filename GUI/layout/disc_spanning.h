// SPDX-License-Identifier: GPL-2.0-or-later
// Disc spanning in a data window: the switch, the disc-size list and the count of discs it
// shows; the refusal of files too large for one disc; and a spanned burn, disc after disc,
// with the wait for the next blank disc between two parts and the log that says where each
// file went. The window owns one and reaches it from its controls, its notifications and its
// burn road; it answers what spanning needs of the window through DiscSpanHooks.
// Everything here runs on the main thread, but for the passes over the whole layout (the
// estimates, the cuts into parts, the note of a stopped run, the log): one that would hold the
// main thread at a hundred thousand files runs on a worker, and what asked for it goes on once
// it is in.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "burn/burn_executor.h"
#include "burn/disc_span.h"
#include "burn/tree_edit_gate.h"
#include "framework/repeating_timer.h"
#include "layout/disc_span_sheets.h"

class FS_Node;
class FS_Tree;

namespace quillion {

namespace burn {
class WaitSheet;
}

class SheetHost;
class SavePanel;

// The disc-size list: before it opens, the window decides which sizes may be chosen. It opens
// when `aboutToShow` runs the function it is given, which may be later or never.
class DiscSizePopUp final : public QComboBox {
 public:
  using QComboBox::QComboBox;
  std::function<void(std::function<void()> open)> aboutToShow;
  void showPopup() override;
};

// The spanning controls of the window: the switch, the disc sizes, the count with its
// "Disc(s)" label, and the button that saves the log after a spanned burn.
struct DiscSpanControls {
  DiscSpanControls(const std::vector<span::DiscSize>& sizes, QWidget* window);
  QPointer<QWidget> widget;  // a child of the window, which places it
  QPointer<QCheckBox> discSpanSwitch;
  QPointer<QComboBox> discSpanList;
  QPointer<QLabel> discSpanNumber;
  QPointer<QLabel> discSpanText;
  QPointer<QPushButton> discSpanSaveLogButton;
};

// The disc in the destination drive as spanning needs it.
struct SpanDisc {
  std::uint8_t discStatus = 0;  // 0 blank, 1 closed, 2 appendable
  std::uint32_t freeBlocks = 0;
};

struct DiscSpanHooks {
  std::function<FS_Tree*()> layoutTree;
  // The handshake the layout tree's edits go through (its flags set here included); none
  // when no worker reads the tree.
  std::function<std::shared_ptr<burn::TreeEditGate>()> layoutEditGate;
  // Where the estimates run, reading the tree through its gate. Without a gate or a worker
  // they are made at once.
  std::function<burn::BurnExecutor*()> estimateExecutor;
  // The tree an estimate's worker held is back: a count of it asked for meanwhile found it
  // held and was not made.
  std::function<void()> treeBack;
  std::function<unsigned()> formatType;
  // The outline shows the tree again after nodes were added.
  std::function<void()> refreshOutline;
  // Take nodes out of the layout and free them: the given ones, or every node a drop left
  // flagged temporary. Through the outline's model, so the outline never keeps a row whose
  // node is freed, and with the totals under it following.
  std::function<void(const std::vector<FS_Node*>& nodes)> removeNodes;
  std::function<void()> removeTempNodes;
  // The layout model flags new nodes as temporary while spanning is on.
  std::function<void(bool on)> setModelSpanning;
  // The destination is an image writer: the first destination is chosen instead.
  std::function<void()> leaveImageWriter;
  // The disc in the destination drive, read afresh; none without a disc.
  std::function<std::optional<SpanDisc>()> destinationDisc;
  std::function<std::uint32_t()> destinationRef;
  // The name of the destination drive while it is unplugged; empty while it is connected.
  // The wait for the next disc waits for that drive to come back.
  std::function<QString()> goneDestination;
  // The drive's status in the device list, with its notification.
  std::function<void(std::uint32_t ref, std::uint16_t status)> setDriveStatus;
  // A refused or cancelled burn: the drive ready with its notification, the destination
  // pop-up enabled, the layout no longer busy.
  std::function<void()> endRefusedBurn;
  // A part has been burnt and another follows: the progress sheet closes, the window
  // returns to its size, the job and the part's log are finished.
  std::function<void()> finishPart;
  // The options sheet's burn, without a sender: burns the next part.
  std::function<void()> startNextBurn;
  // The disc of drive `ref` unmounted and ejected. `answered` hears how it went: the drive's
  // words of a refusal, empty when the disc went out (or no eject could be sent). Without it,
  // the window tells a refusal as its own Eject does.
  std::function<void(std::uint32_t ref, std::function<void(const QString& refusal)> answered)>
      eject;
};

class DiscSpanning {
 public:
  DiscSpanning(QWidget* window, SheetHost& sheets, DiscSpanHooks hooks,
               const std::vector<span::DiscSize>& sizes = span::standardDiscSizes());
  ~DiscSpanning();
  DiscSpanning(const DiscSpanning&) = delete;
  DiscSpanning& operator=(const DiscSpanning&) = delete;

  DiscSpanControls& controls() { return controls_; }
  LargeFilesSheet* warningPanel() const { return warning_.get(); }
  InsertDiscSheet* insertDiscPanel() const { return insertDisc_.get(); }
  void setSavePanel(SavePanel* panel) { savePanel_ = panel; }

  bool isOn() const;
  std::uint32_t numDiscsRequired() const { return numDiscsRequired_; }
  std::uint32_t curSelectedDiscSize() const { return curSelectedDiscSizeIn2kBlks_; }
  std::uint32_t lastSelectedDiscSize() const { return lastSelectedDiscSizeIn2kBlks_; }
  std::uint32_t biggestFileSize() const { return biggestFileSizeIn2kBlks_; }
  const span::LargeFiles& largeFiles() const { return largeFiles_; }
  std::uint32_t discID() const { return discID_; }
  // A spanned burn is under way: from its estimate to its last disc or its cancel.
  bool isRunning() const { return running_; }
  const span::Remainder& remainder() const { return remainder_; }
  span::InsertDiscStatus insertDiscStatus() const { return insertDiscStatus_; }
  bool isWaitTimerRunning() const { return waitForDiscSpanTimer_.isRunning(); }

  // ---- controls and the layout ----
  // The window has loaded: the controls show the switch's state, and the selected size
  // becomes the current and the last accepted one.
  void awake();
  // The count, the files too large and the biggest file for the selected size; `then` runs
  // once they are in. `cancelled`, when given, runs instead should the user cancel the wait.
  void getSpanDiscInfo(std::function<void()> then, std::function<void()> cancelled = {});
  // After the format pop-up changed: formats that cannot span turn the switch off.
  void toggleFormat();
  void enableDiscSpan();
  // A DVD-Video layout never spans: the switch goes off and the controls away.
  void disableForVideoTS();
  void changeDiscSpanList();
  // Enables the items of the disc-size list whose size holds every file of the layout (all of
  // them while spanning is off; items without a size are not disc sizes), then runs `then`;
  // run as the list opens, which it does after. A cancelled wait leaves the items as they were
  // and `then` unrun.
  void validateDiscSizeItems(std::function<void()> then = {});
  // While spanning is on the image writers and the formats that cannot span are disabled.
  bool destinationItemEnabled(std::uint32_t ref) const;
  bool formatItemEnabled(unsigned format) const;
  // Enables the items of the window's destination pop-up (item data: the writer's reference)
  // and format pop-up (item data: the format code) by the two rules above. Either may be null.
  void validateWindowItems(QComboBox* destinations, QComboBox* formats) const;
  void itemsRemoved();
  // A drop on the outline while spanning is on; false when spanning is off (the window's
  // own handling applies).
  bool filesDroppedInLayout();
  void dismissWarningPanel();
  void removeFilesAndContinue();
  void setSwitch(bool on);

  // ---- a spanned burn ----
  // Before the file check, once the estimate for the disc in the drive is in: files too large
  // for it refuse the burn with the warning sheet. Otherwise, the parts being cut by that disc,
  // when it takes the layout in another count of discs than the size chosen, the user is told
  // so and asked: Cancel ends the burn. Then disc 1 is prepared and `goOn` runs. A burn
  // refused, or cancelled at the question or at the estimate's wait, ends as refused
  // (DiscSpanHooks::endRefusedBurn) and `goOn` never runs.
  void prepareSpannedBurn(std::uint32_t freeBlocks, std::function<void()> goOn);
  // Disc 1's part of a spanned burn is cut on the worker as the burn begins. Should the layout,
  // its format or the disc's room have changed since, it is cut again there, then `ready` runs
  // on the main thread; with the cut still standing, or no spanned burn at disc 1, at once.
  // The sizing request asks for it first: it must answer without a pass over the layout.
  // Should the layout's edits take the tree before the cut on every one of a few tries, the
  // burn is given up: firstCutGivenUp() then says so, and burnGivenUp() tells the user why.
  void cutFirstDisc(std::uint32_t freeBlocks, std::function<void()> ready);
  bool firstCutGivenUp() const { return firstCutGivenUp_; }
  // The tree to burn on disc `discID()` of a disc with `freeBlocks`: the layout's own when it
  // fits on one disc, else the part cut for this disc (titled "<title>-<disc>"), kept here
  // until the next part; null when nothing is left. Disc 1's is the one cutFirstDisc() made;
  // cut here, at once, only when it was not asked for the same disc and layout.
  FS_Tree* treeForDisc(std::uint32_t freeBlocks);
  // The tree cut for the disc being burnt; null before the first or for a one-disc layout.
  // The wait between two discs cuts the next disc's part before it starts its burn.
  FS_Tree* currentPart() const { return part_.get(); }
  // The end of a burn (`success`: it completed). True when another disc follows (the wait for it
  // has begun); false when the window's own end of the burn follows.
  bool burnCompleted(bool success);
  // A spanned burn given up before one of its discs was written (a refusal or a cancel in its
  // preparation, the options sheet cancelled, a job that would not start): the run ends, and
  // the cut kept for it goes. Past the first disc, what the written discs hold is all there is.
  void burnGivenUp();

  void startWaitForDiscSpanTimer();
  void stopWaitForDiscSpanTimer();
  void waitForDiscSpanProgressFunction();
  // The insert-disc sheet's Cancel (its Escape and close button too): the wait ends, the drive
  // is ready again and its disc out. What the stop leaves is told at once, or with `tellNow`
  // false (the window is going) kept for tellWhereSpanStopped().
  void cancelSpanDisc(bool tellNow = true);
  // A spanned burn stopped before its last disc, between two discs or on one after the first:
  // a sheet says how many discs were written and lists the files none of them holds. Kept
  // while another sheet is up; true when nothing is left to tell. Asked before the list of
  // files is in from its worker, the sheet shows as it lands.
  bool tellWhereSpanStopped();
  // The save panel for the log, then the log.
  void discSpanSaveLog();
  // The log of the last spanned burn to `path`, written on the worker; `written` runs on the
  // main thread with the outcome and the attributes of a file replaced that it could not keep.
  using LogWritten =
      std::function<void(EngineStatus status, const std::vector<GU_UnkeptAttribute>& unkept)>;
  void writeLog(const QString& path, LogWritten written);

  // A question of the window about the whole layout (what the Burn command checks): `read`
  // runs with the tree as spanning's own passes do, in turn with them, then `then` on the main
  // thread. Made again should the tree change under it.
  void readLayout(std::function<void(FS_Tree*)> read, std::function<void()> then);

 private:
  struct TreeDeleter {
    void operator()(FS_Tree* tree) const;
  };
  void showCount();
  void hideCount();
  burn::TreeEditGate* editGate() const;
  // A drop's nodes are the layout's for good; then `then`.
  void resetTempNodes(std::function<void()> then);
  // A pass over the layout: `work` runs with the tree, on a worker that holds it through its
  // gate as the only one to write its figures when the window has one, else at once as an
  // edit; then `then` on the main thread. One at a time, in the order asked; a pass the tree
  // changed under is made again. Past a moment the wait sheet shows, with a Cancel that runs
  // `cancelled` instead of `then` when one is given.
  void withLayout(std::function<void(FS_Tree*)> work, std::function<void()> then,
                  std::function<void()> cancelled = {});
  // As withLayout, for a pass made once, whatever is edited after it, and never cancelled:
  // one that changes the layout's placements (a run started, a part cut), or one whose answer
  // is the tree as it stood when it was asked (the files a stopped run left on no disc) or
  // that writes outside it (the log).
  void changeLayout(std::function<void(FS_Tree*)> work, std::function<void()> then);
  void runAsked();
  void askedOnWorker();
  void showEstimateSheet();
  void cancelEstimate();
  void endEstimateSheet();
  // The question of prepareSpannedBurn: Continue runs `goOn`, Cancel ends the burn.
  void askWhenDiscIsNotTheChosenSize(std::uint32_t freeBlocks, std::uint32_t onChosen,
                                     std::function<void()> goOn);
  void openWarning(LargeFilesSheet::Reason reason);
  // The part of disc `discID` cut from `tree`, with what is left after it; the part is the
  // cut's until taken.
  struct Cut {
    std::unique_ptr<FS_Tree, TreeDeleter> part;
    span::Remainder left;
  };
  static void cutPart(FS_Tree* tree, std::uint32_t discID, unsigned format,
                      std::uint32_t freeBlocks, Cut& cut);
  // The part becomes the one burnt on disc discID(), titled for it; null when none was cut.
  FS_Tree* takeCut(Cut& cut);
  // Disc 1's share of the layout on a disc with `freeBlocks`, made with the run's placements
  // forgotten first; what it was made of tells whether it still stands.
  struct FirstCut {
    bool oneDisc = false;  // the layout's own tree is burnt; nothing was cut
    Cut cut;
    std::uint32_t freeBlocks = 0;
    unsigned format = 0;
    FS_Tree* tree = nullptr;
    std::uint64_t editsBegun = 0;
  };
  static void cutFirst(FS_Tree* tree, FirstCut& first);
  // Kept for the sizing request; it stands while no edit begins past `editsBegun`, the edits
  // begun when its pass read the tree.
  void keepFirst(std::shared_ptr<FirstCut> first, std::uint64_t editsBegun);
  bool firstStands(std::uint32_t freeBlocks) const;
  // cutFirstDisc()'s pass while a burn holds the tree lent: made as a worker of that loan,
  // which the passes asked of withLayout() wait for the end of. `tries`: those made before.
  void cutFirstInLoan(std::uint32_t freeBlocks, std::function<void()> ready, int tries = 0);
  // What a tick of the wait for the next disc does with the disc it found.
  void takeNextDiscStep(const span::NextDiscStep& step);
  // The disc in the destination goes out, once: while the eject is under way, and after the
  // drive refused it, the wait's looks at the disc send none again; a refusal stays told on the
  // sheet with the drive's words until the drive is seen without a disc.
  void ejectWaitedDisc(std::uint32_t ref);
  // A spanned burn ends before its last disc: what the first `discsWritten` discs hold is
  // all that was written. The files on none are listed by a pass asked for at once.
  void noteStop(std::uint32_t discsWritten);
  void closeWarning();
  QString treeTitle() const;
  std::uint32_t selectedSize() const;

  QPointer<QWidget> window_;
  SheetHost& sheets_;
  DiscSpanHooks hooks_;
  DiscSpanControls controls_;
  std::unique_ptr<LargeFilesSheet> warning_;
  std::unique_ptr<InsertDiscSheet> insertDisc_;
  SavePanel* savePanel_ = nullptr;
  RepeatingTimer waitForDiscSpanTimer_;

  std::uint32_t numDiscsRequired_ = 0;
  std::uint32_t curSelectedDiscSizeIn2kBlks_ = 0;
  std::uint32_t lastSelectedDiscSizeIn2kBlks_ = 0;
  span::LargeFiles largeFiles_;
  std::uint32_t biggestFileSizeIn2kBlks_ = 0;
  std::uint32_t discID_ = 1;
  span::Remainder remainder_;
  span::InsertDiscStatus insertDiscStatus_ = span::InsertDiscStatus::kNoDisc;
  // An eject of the disc in the drive is under way, or was refused: between two parts, the
  // disc written or one the wait refused.
  bool waitedDiscEjected_ = false;
  std::unique_ptr<FS_Tree, TreeDeleter> part_;
  std::shared_ptr<FirstCut> first_;  // disc 1's, until taken
  bool spanned_ = false;  // the last burn went over more than one disc
  bool running_ = false;
  bool firstCutGivenUp_ = false;
  // What a stopped spanned burn leaves to tell: the discs written, the files on none, listed
  // once `listed` (written by its pass's worker, read after its end on the main thread).
  struct Stop {
    std::uint32_t discsWritten = 0;
    std::vector<span::LargeFiles::Row> left;
    bool listed = false;
  };
  std::shared_ptr<Stop> stopped_;
  bool tellWhenListed_ = false;

  struct Asked {
    std::function<void(FS_Tree*)> work;
    std::function<void()> then;
    std::function<void()> cancelled;
    bool once = false;  // changeLayout's
  };
  std::deque<Asked> asked_;  // the first is under way once askedUnderWay_ says so
  bool askedUnderWay_ = false;
  std::uint64_t askedRun_ = 0;  // counts the runs of the first; one cancelled is not taken
  // As a pass's `then` runs: the edits begun when the pass read the tree.
  std::uint64_t passBegun_ = 0;
  std::unique_ptr<burn::WaitSheet> estimateSheet_;
  RepeatingTimer estimateSheetTimer_;
  // Gone with this object: a worker's end that finds it gone only hands the tree back.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quillion
