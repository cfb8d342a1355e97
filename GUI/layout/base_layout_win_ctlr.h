// SPDX-License-Identifier: GPL-2.0-or-later
// The window controller under every layout document: the kind's settings, the layout views,
// the layout file handed over by the document, the document's edited state, and the burn
// road every kind shares: the drive bar, the burn options sheet, the start of a burn, its
// progress, cancel and result, and the tidy-up when the result is dismissed.
//
// Its state is grouped into panels a window has or lacks (drive bar, sheets) and plain
// records (burn settings, disc facts, the running job). The decisions live in Qt-free
// classes (SpeedModel, OptionsState, ProgressModel) that tests drive without widgets.
// Everything here runs on the main thread; the engine's threads are reached only through
// the job's shared record, which the window reads and in which it sets only the cancel flags.
#pragma once

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QDialog>
#include <QLayout>
#include <QPersistentModelIndex>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QStringList>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "burn/block_count.h"
#include "burn/burn_executor.h"
#include "burn/data_edit_rules.h"
#include "burn/layout_codes.h"
#include "burn/options_state.h"
#include "burn/progress_model.h"
#include "burn/sizing_limits.h"
#include "burn/speed_model.h"
#include "burn/tree_edit_gate.h"
#include "burn/verifier.h"
#include "framework/notification_center.h"
#include "framework/reaper.h"
#include "framework/repeating_timer.h"
#include "framework/save_panel.h"
#include "framework/window_controller.h"
#include "framework/worker_runner.h"
#include "layout/adding_source.h"
#include "layout/burn_panels.h"
#include "layout/burn_preparation.h"
#include "layout/label_export.h"
#include "layout/layout_file_io.h"
#include "layout/layout_kind.h"
#include "layout/layout_state.h"
#include "layout/run_readying.h"
#include "layout/saved_drive.h"
#include "layout/verification_monitor.h"
#include "layout/wait_sheet.h"
#include "quillion/BP.h"
#include "quillion/FS.h"
#include "quillion/GDT.h"
#include "quillion/MMC.h"
#include "quillion/clock.h"
#include "services/chosen_drive.h"
#include "services/playlist.h"

class QMimeData;

namespace quillion {

class DeviceListManager;
class Defaults;
class DataLayoutCtlr;
class DataFilterEditor;
class OpenPanel;
struct DataLayoutBar;
struct DataOptionsDrawer;
struct FilePropertiesSheet;
class SessionTabCtlr;
namespace ZEBUtils {
struct TrayMove;
}

// The fields of the destination's disc description that a window decides by, copied when
// read: the device list model may replace its record at any refresh.
struct DiscFacts {
  std::uint32_t freeBlocks = 0;
  std::uint32_t usedBlocks = 0;
  std::uint8_t discStatus = 0;  // 0 blank, 1 closed, 2 appendable
  std::uint8_t erasable = 0;
  std::uint8_t isDVD = 0;  // 1 DVD or BD medium, 2 a record of an image file
  std::uint8_t dvdKind = 0;
  std::uint32_t fileSystems = 0;  // kGDT_Found* bits of a rewritable DVD or BD
  std::uint16_t trackCount = 0;
  static DiscFacts of(const GDT_DiscInfo& info);
};

// The settings a burn is made with.
struct BurnSettings {
  std::uint32_t srcDriveRef = 0;
  std::uint32_t dstDriveRef = 0;
  std::uint32_t burningSpeed = 1;
  std::uint32_t deviceSpeed = 1;  // speed mask of the drive for the medium
  std::uint32_t cacheMultiplier = 0;
  int closeDiscMethod = kCloseDiscUnset;
  bool continueOverburn = false;
  bool enoughSpace = false;
  bool threadsFinished = false;
  bool needShowDataProcessProgBar = true;
  bool cancelConvert = false;
};

// The status of job settings made one after another: the first refusal, else kNoErr.
class FirstRefusal {
 public:
  void operator()(EngineStatus status) {
    if (status_ == kNoErr) status_ = status;
  }
  EngineStatus status() const { return status_; }

 private:
  EngineStatus status_ = kNoErr;
};

// The job of the window from the sizing pass or the burn start until the result is
// dismissed.
struct RunningJob {
  BP_JobRef BPRef = 0;
  BP_RuntimeSharedData* runTimeSharedData = nullptr;  // owned by the job
  Clock::MonoTime burnTotalTime{};                    // on engineClock()
  QString burnTime = QStringLiteral("0:00");
  QString tempLogFile;
  std::FILE* logRef = nullptr;
  // The log once its end is written: a thread of the job may still write the line it took it
  // for, so it is closed with the job, after its threads have ended.
  std::FILE* endedLog = nullptr;
  int lastResult = -1;                 // the result sheet's result, -1 before it
  EngineStatus startFailure = kNoErr;  // BP_Burn refused the job
  QString errorTitle, errorMessage;
  // What the run writes to, named as the user knows it while it can still be asked: a drive
  // unplugged during the run is no longer in the device list when its failure is told.
  QString destinationDrive, destinationImage;
  // The drives' names as the windows give them when the run's log opened, by reference: the
  // names the burn log gives the drives the engine's lines name by reference.
  std::map<std::uint32_t, QString> driveNames;
};

// What a layout window may have under way that a quit or a close stops: a burn, the encoding
// of the files a burn writes (part of that burn), a copy's read of its source to the hard
// disk, a recording.
enum class LayoutRun { kBurn, kEncoding, kCopyRead, kRecording };

// An alert told in turn with buttons of its own: `didEnd` gets the button pressed as from
// SheetHost::alert(), and one whose `stillWanted` answers false by its turn is passed over
// (a notice turned off while it waited).
struct AlertInTurn {
  QString titleKey;
  QString message;
  QStringList buttonKeys{QStringLiteral("OK")};
  std::function<void(int button)> didEnd;
  std::function<bool()> stillWanted;
};

class BaseLayoutWinCtlr : public WindowController {
  Q_OBJECT

 public:
  enum class BurnCheck { kRefused, kOk };

  explicit BaseLayoutWinCtlr(const LayoutKind& kind);
  ~BaseLayoutWinCtlr() override;

  const LayoutKind& kind() const { return kind_; }
  int currentLayoutType() const { return kind_.layoutType; }
  QString windowFile() const { return QString::fromLatin1(kind_.windowFile); }
  unsigned formatType() const { return static_cast<unsigned>(state_.fileFormat); }
  bool useSAO() const { return options_.useSAO; }
  bool useCDXAFormat() const { return state_.writeXA; }
  bool useAppleExt() const { return state_.appendAppleExtension; }

  // The layout file the document opened; loaded by loadLayout() when the window loads.
  void setLayoutFile(const LayoutFileIO& file);
  const std::optional<LayoutFileIO>& firstLayoutFile() const { return firstLayoutFile_; }

  // Fill the window from a layout file, and a new layout file from the window: a window
  // puts its layout into the layout state, then the base's saveLayout() stores the
  // destination (storeDestination()) and writes the state.
  virtual void loadLayout(const LayoutFileIO& file);
  virtual void saveLayout(LayoutFileIO& file);
  // The tree or the track list of the layout file loadLayout() read, handed to `take` (which
  // takes it over) when its map reads back whole. A map that does not is dropped from the
  // layout state and the "Invalid Layout File" sheet says so: false then, else true (also
  // when the file holds no map).
  bool takeLayoutFileTree(const std::function<void(FS_Tree*)>& take);
  bool takeLayoutFileList(const std::function<void(FS_List*)>& take);

  // A data layout becomes a DVD-Video layout; only the data window does something.
  virtual void setAsVideoTSDoc() {}

  // The disc image chosen as the source of a copy; a null path is ignored.
  void setImageReaderPath(const QString& path);
  QString cdImageReaderPath() const { return cdImageReaderPath_; }

  // What the window will save. Editing code changes it, then posts
  // "VUK_LayoutChangedNotification" with its view as sender.
  LayoutState& layoutState() { return state_; }
  const LayoutState& layoutState() const { return state_; }

  // Null in windows of kinds that do not have the view.
  QAbstractItemView* dataLayoutView() const { return dataLayoutView_; }
  QAbstractItemView* audioLayoutView() const { return audioLayoutView_; }
  QAbstractItemView* vcdLayoutView() const { return vcdLayoutView_; }

  QString windowTitleForDocumentDisplayName(const QString& displayName) const override;

  // Handler of "VUK_LayoutChangedNotification": marks the document edited when the sender
  // is one of this window's layout views.
  void NeedToSaveDocument(const Notification& notification);
  void UpdateDocumentTitle(const Notification&) {}

  // ---- panels (null when the window has none) ----
  DriveBar* driveBar() const { return driveBar_.get(); }
  BurnOptionsSheet* burnOptionSheet() const { return burnOptions_.get(); }
  ProgressSheet* progressSheet() const { return progress_.get(); }
  ResultSheet* alertSheet() const { return result_.get(); }
  WaitSheet* waitSheet() const { return wait_.get(); }

  // ---- state ----
  BurnSettings& burnSettings() { return settings_; }
  const BurnSettings& burnSettings() const { return settings_; }
  const std::optional<DiscFacts>& discInfo() const { return discInfo_; }
  const OptionsState& optionsState() const { return options_; }
  const SpeedModel& speedModel() const { return speeds_; }
  const RunningJob& runningJob() const { return job_; }
  QString cdImageWriterPath() const { return cdImageWriterPath_; }
  QString ISOImageWriterPath() const { return isoImageWriterPath_; }
  void setImageWriterPath(std::uint32_t writerRef, const QString& path);
  // True from a run's progress sheet until its result is dismissed: the window's state
  // around the run, in which it keeps its size.
  bool windowIsSmall() const { return windowIsSmall_; }
  // The size the window takes when `proposed` is asked for: during a run it keeps the size it
  // had when the run began, otherwise it takes the proposed one. The window's size limits
  // follow this answer whenever a run begins or ends.
  QSize windowWillResize(const QSize& proposed) const;
  bool isBurnTimerRunning() const { return burnTimer_.isRunning(); }
  bool isCancelTimerRunning() const { return cancelTimer_.isRunning(); }
  // From Burn on the options sheet until the job is readied (see startEngine()).
  bool isReadyingRun() const { return readying_.active(); }
  // Tests: the reaper that tears down the jobs the window let go of.
  Reaper& jobReaper();
  // Tests: where a burn's job is readied and started (else where the burn executor a test
  // gave runs, else on a thread the process's reaper joins, which may outlive the window),
  // and the engine call that readies it (BP_ReadyToBurn), to hold its worker within it.
  void setReadyingExecutor(burn::BurnExecutor* executor) { readyingOverride_ = executor; }
  void setReadyingStep(RunReadying::EngineStep step) { readyStep_ = step; }

  // ---- drive, speed and destination (drive bar) ----
  // The copy windows add their source side to these three.
  virtual void deviceListDidChange();
  virtual void deviceStatusDidChange();
  bool optionsDrawerOpenOnData() const;
  void updateSessionTabIfShown();
  virtual void LayoutUpdateDrive();
  void updateDriveStatusField(std::uint16_t status);
  // The drive chosen as the destination has left the device list: it stays the destination,
  // shown by its name in the pop-up, and nothing is written until it comes back (then it is
  // chosen again by itself) or the user chooses another. The name is empty while it is
  // connected.
  QString goneDestinationName() const;
  // The drive bar's warning, shown while the layout needs more blocks than the disc in the
  // destination (a drive, its disc blank or appendable) has free; each change of the layout,
  // its file system or the disc looks again. A data tree is counted as the engine lays it out,
  // in the background (burn/block_count.h): the warning shows the last figures until the
  // newest are in. A layout spanned over several discs is told instead how many discs of the
  // size in the drive it goes onto. Burn stays the judge.
  void updateCapacityWarning();
  // The figures of the layout as it stands, when they are counted; otherwise a count is asked
  // for (its end calls layoutCounted()) and none is answered. A count starts after the event
  // under way, or at once for a caller that waits for it.
  enum class CountStart { kAfterThisEvent, kNow };
  std::optional<burn::BlockCountFigures> currentLayoutCount(
      CountStart start = CountStart::kAfterThisEvent);
  // Whether the figures of the layout as it stands are counted, asking for no count.
  bool layoutCountIsCurrent();
  // `blocks` of a disc as the drive bar tells them: playing time for a layout of tracks alone,
  // else bytes.
  QString roomText(std::uint64_t blocks) const;
  // The drive bar's Eject: the destination's tray opens or closes on a worker; a refusal is
  // told (tellTrayRefused).
  void BSeject();
  // A tray's move the drive refused, told in turn with the engine's title and the drive's
  // sense: the disc did not move. Nothing for a move that went through. Every eject the window
  // sends tells its refusal so, once; a wait's sheet tells it on its status line instead.
  void tellTrayRefused(const ZEBUtils::TrayMove& moved);
  // Those words on one line, for a status line; empty for a move that went through.
  static QString trayRefusalText(const ZEBUtils::TrayMove& moved);
  // Change Image: the save panel for the image writer's file; its end takes the chosen path
  // for `writerRef`, a file of that name left as it is until a burn replaces it, or refuses
  // a file the image is made from (findImageSource()), naming it.
  void LayoutChangeImage() { getDstImageFile(); }
  void getDstImageFile();
  void saveCDImagePanelDidEnd(int returnCode, const QString& path, std::uint32_t writerRef);
  // The image file chosen, with the file of the layout it would be written over (`source`).
  void imageFileChosen(const QString& path, std::uint32_t writerRef, const QString& source);
  std::uint64_t imageChoices_ = 0;
  // Asks where a finished temporary image goes; Cancel in a copy window deletes it, but only
  // when it really lies in a temporary folder of the application. While the result sheet is
  // up, the panel is a sheet of the result sheet.
  void promptSaveTempImage(const QString& tempImagePath);
  void saveTempImagePanelDidEnd(int returnCode, const QString& path, const QString& tempImagePath);
  // The result of a copy that went through a temporary image offers to keep it: the result
  // sheet's Save Image… button shows while the file is there, and only pressing it asks where
  // it goes (ASSaveTempImage(), promptSaveTempImage()). discardOfferedTempImage(), when the
  // result is dismissed, deletes the image that was not kept.
  void offerTempImageOnResult(const QString& tempImagePath);
  void ASSaveTempImage();
  void discardOfferedTempImage();
  // The Erase button: the shared erase panel for the destination, placed by this window.
  void BSerase();
  static constexpr QPoint kErasePanelOffset{40, 60};
  // The save panel the window asks with: the platform's unless a test gives another.
  void setSavePanel(SavePanel* panel) { savePanel_ = panel; }
  // The speeds of the destination's medium, asked of the drive on a worker: the sheet says
  // they are being read, and the drive's own speed stands, until the answer is in.
  void setupSpeedSlider(int driveIndex);
  bool isSupportedSpeed(std::uint32_t speed) const { return speeds_.isSupportedSpeed(speed); }
  void BSupdateSpeed();

  // ---- burn start ----
  // The Burn command. Subclasses call the base first and stop when it refuses.
  virtual BurnCheck BSburnDisc();
  // The burn buttons of the options sheet (tag 1: close the disc), or the wait for an image
  // destination's sizing (tag -1). Subclasses set up their job, call the base, then
  // startEngine().
  virtual void BSstartDiscBurn(int senderTag);
  bool validateBurningOptions();
  void BSToggleSmartSwitch();
  void BStoggleSimulate();
  void BStoggleBufferUnderrun();
  void BStoggleUseSAO();
  void BSToggleCDTextSwitch();
  virtual void BSCancelSheet();
  // How the options sheet sets "Disc at once" as it opens: as the user left it at the last
  // sheet (ticked before the user chose), or ticked for the blank disc a wait ended with,
  // the sheet then saying so when the user had unticked it.
  enum class DiscAtOnce { kAsChosen, kTickAgain };
  // The options sheet opens with the drive's speeds.
  void openBurnOptionsSheet(DiscAtOnce discAtOnce = DiscAtOnce::kTickAgain);

  // ---- burn progress, cancel and completion ----
  void burnProgressFunction();
  void PSburnCancel();
  void cancelBurnProgressFunction();
  // The end of a run; a subclass may go on to another disc instead of the result sheet.
  virtual void burnCompleted(int result);
  // Lines about sound sources shorter than the layout had them, after the result sheet's
  // message: under a title of their own when nothing failed, so that the sheet never reads
  // as if the disc held all the layout showed.
  void addSoundNotes(const QStringList& lines);
  // Lines the result sheet adds after its message, under the title it has.
  void addResultNotes(const QStringList& lines);
  // The options sheet's note on the disc the burn writes, shown while `text` is not empty.
  void showLayoutNotice(const QString& text);
  virtual void ASalertOk();
  // The result sheet, when it shows, taken as read as its OK button would (a verification
  // under way stopped first), so that quitting goes on.
  void acknowledgeOutcome() override;
  // Quitting and closing (base_layout_quit.cpp): a run under way is stopped as its Cancel
  // stops it (the Quit command and a close ask first whether to stop it, on the run's sheet
  // or on the window when the run has none), and once it has ended its result is taken as
  // read, which gives the drive back; then the other sheets of the burn road end as their
  // Cancel would. A quit takes the place of a close that waits; a close asked while a quit
  // waits is left to the quit.
  void prepareToQuit(QuitCause cause, std::function<void(bool proceed)> ready) override;
  void prepareToClose(std::function<void(bool proceed)> ready) override;
  // A burn the quit or the close stopped is told once the window turns out to stay.
  void quitOrCloseGivenUp() override;
  // The window goes for good: every add still being read is cancelled, so that nothing it
  // brings joins a layout that is going away. Windows that stop more call this too.
  void windowWillClose() override;
  // Save answered while an add is read (a quit or a close lets adds go on through its
  // questions): the add's sheet comes back, with its count and its Cancel, and the save waits
  // for the adds to land, or for the user to cancel them and keep the layout as it stands.
  // What they tell waits for the close that follows, which shows it before the window goes.
  void whenReadyToSave(std::function<void()> then) override;
  // While a run is under way the window's close button and the Close key ask whether to stop
  // it, whichever sheet of the run shows, as the run sheet's own close does; while an add is
  // read they close the window, whose questions the add goes on under (it ends only with the
  // window).
  bool closesWhileBlocked() const override { return runUnderWay() || !addingNow_.empty(); }
  // The result sheet's Label button: a save panel on the result sheet for the label file
  // (extension "export", named after the document, in the home folder), the layout the burn
  // wrote put in it for its kind, then the labelling application opened on it. Cancel does
  // nothing; a file not written or not opened is told on the result sheet.
  void ASStartLabel();
  // The host of sheets on the result sheet.
  SheetHost& resultSheetHost();
  // Where a temporary image's save panel shows: on the result sheet while it is up, else on
  // the window.
  SheetHost& tempImageSheets();
  // The labelling application the file is handed to: the desktop's unless a test gives its own.
  void setLabelLauncher(LabelLauncher launcher) { labelLauncher_ = std::move(launcher); }
  // One look of the wait for a blank disc: the drive read on a worker, then judged.
  void waitForDriveProgressFunction();
  // The buttons of the sheet that waits for a blank disc: OK looks again at once (closing an
  // open tray), Cancel stops waiting and gives the drive back.
  void PSWaitOK();
  void PSWaitCancel();
  void waitForThreadTimerFunction();
  void startWaitForDriveTimer();
  void stopWaitForDriveTimer();
  void startWaitForThreadTimer();
  void stopWaitForThreadTimer();
  // A sizing pass for an image destination ended; the wait-for-thread timer starts the burn.
  void setThreadsFinished() { settings_.threadsFinished = true; }

  // ---- preparation and verification ----
  // Where the file check and the sizing pass run their workers: the window's own runner
  // unless a test gives another.
  void setBurnExecutor(burn::BurnExecutor* executor) { executorOverride_ = executor; }
  // The executor a test gave; null when the window runs its own workers.
  burn::BurnExecutor* givenBurnExecutor() const { return executorOverride_; }
  // Where work that asks a drive runs: work that owns all it uses, and tells the window what
  // it found only through its `done`. The window that goes lets go of it rather than wait for
  // a drive that answers late; the test's executor when one was given.
  burn::BurnExecutor& driveExecutor();
  // Where the layout's figures are worked out in the background (its blocks counted, an MP3
  // layout's sources measured): where the burn road's workers run, unless a test gives
  // another to follow these alone.
  void setFiguresExecutor(burn::BurnExecutor* executor) { figuresExecutor_ = executor; }
  burn::BurnExecutor& figuresExecutor() {
    return figuresExecutor_ ? *figuresExecutor_ : burnExecutor();
  }
  // Where files and folders added to the layout (its outline, its track or movie list) are
  // read: the window's own workers unless a test gives another.
  void setAddingExecutor(burn::BurnExecutor* executor) { addingExecutor_ = executor; }
  // The sheet that shows how far an add has read, with its Cancel; made at its first show.
  burn::WaitSheet* addingSheet() const { return addingSheet_.get(); }
  burn::BurnPreparation* burnPreparation() const { return preparation_.get(); }
  // True while a burn request's file check or sizing pass reads `model`'s list or tree on
  // its workers. Nothing may leave the layout meanwhile: a worker would read the freed node.
  bool layoutModelIsBusy(burn::LayoutModel model) const {
    return preparation_ && preparation_->readsModel(model);
  }
  burn::Verifier* verifier() const { return verification_ ? &verification_->verifier() : nullptr; }
  bool isVerifying() const { return verification_ && !verification_->ended(); }
  void verifyCancel();

 protected:
  std::unique_ptr<QMainWindow> makeWindow() override;
  void windowDidLoad() override;

  // A run writing (or being cancelled) whose end a quit waits for, its Cancel, and the end of
  // the window's sheets as their Cancel would end them; windows with runs or sheets of
  // their own add theirs.
  virtual bool runUnderWay() const;
  // The run under way has nothing left to stop and ends by itself (a stopped take whose file
  // is being finished): a quit or a close waits for it without asking whether to stop it.
  virtual bool runEndsByItself() const { return false; }
  // A word held back shows and is to be read: what became of a run's work (a take whose file
  // could not be finished), or an alert told in turn that shows in the place of the sheets a
  // quit or a close put away. Such an end goes on once the word has been read, through
  // runEndRead(), rather than putting it away unread; the next word held back shows first.
  // A window that shows words of its own sets wordUp_ while one shows.
  bool runEndShowsItsWord() const { return wordUp_; }
  void runEndRead() { resultRead(); }
  bool wordUp_ = false;
  // A burn is on its way between two sheets of its own that are not the base's (a copy's
  // source read for its speed, the burn started at the timer's next tick): alerts told in
  // turn wait, as for any burn on its way; the window looks for them once it is off its way.
  virtual bool burnBetweenItsSheets() const { return false; }
  // Words the window held back while a sheet was up (why a recording ended) show once the
  // window is free, before the alerts told in turn, and in the place of the sheets a quit or
  // a close puts away.
  virtual void tellWordsHeldBack() {}
  virtual void cancelRun();
  // The sheets of the window end as their Cancel would, but for an alert that only tells,
  // which is read before the end goes on (readBeforeEnd()); a signal ends every one.
  virtual void endSheetsForQuit();
  // `alert`, on show, is a word the quit or the close waits to be read (runEndShowsItsWord()).
  void readBeforeEnd(QDialog& alert);
  // endSheetsForQuit() (which leaves a word held back that shows), then the words held back
  // in their place, the window's own and then the alerts told in turn; true when one shows
  // (runEndShowsItsWord()), which the quit or the close then waits to be read.
  bool endSheetsLeaveAWordToRead();
  // What the run under way is, and the drive (or input) it uses, which the question before
  // stopping it names; empty when it uses several drives.
  using RunKind = LayoutRun;
  virtual RunKind runKind() const { return RunKind::kBurn; }
  virtual QString runDriveName();
  // A run the window follows itself ended: a quit or a close that waits for it goes on at
  // once instead of at its next look, and the alerts told in turn meanwhile show (after the
  // run's own sheet, if it shows one).
  void runEnded();
  // The alerts told in turn look again for the window to be free, once the event at hand has
  // been handled (a sheet its caller begins next comes first): for the end of a run whose
  // quit or close goes on at its own next look.
  void lookForAlertsInTurn();

  // Whether a Burn press waits for the discs of `refs` (drives; others are passed over) to be
  // read: each whose state the device list does not keep current is read on a worker, and the
  // press is made again once every reading has ended. A press made while one waits is that
  // press. False when each disc may be taken as the list keeps it (discRecordForPress).
  bool pressWaitsForDiscs(const std::vector<std::uint32_t>& refs);
  // The disc in the drive `ref` for a press: the list's record as it stands (current, or just
  // read for the press made again); the drive is never asked here. Null without a disc.
  const GDT_DiscInfo* discRecordForPress(std::uint32_t ref) const;
  // A press waiting for a reading (or for what a worker does before the press goes on) is
  // given up: the reading ends unheeded.
  void dropWaitingPress();
  // Shown while a Burn press waits for a worker, taken away when it goes on or is given up:
  // the drive bar's disc line by default.
  virtual void showPressWaiting(bool waiting);
  // Runs `work` on a worker of driveExecutor() while the press waits, then `then` on the main
  // thread unless the press was given up meanwhile (or the window has gone).
  void pressGoesOnAfter(std::function<void()> work, std::function<void()> then);

  // A refusal sheet, unless one is attached already; answers kRefused.
  BurnCheck refuse(const char* titleKey, const char* messageKey);
  // The "Not Enough Space" sheet: the message of `messageKey`, then how much is needed and how
  // much `where` has, the destination when empty (burn::shortfallText; `copy` for a copy's
  // source); kRefused.
  BurnCheck refuseForRoom(const char* messageKey, const burn::SpaceShortfall& space, bool copy,
                          const QString& where = QString());
  // The destination as a message names it: a drive's name, the folder of an image file.
  QString destinationName() const;
  // The checks of a CD in a drive before a track layout's burn: a DVD or BD, a closed disc,
  // and with `blankOnly` an appendable one are refused with their sheet; the CDs are ejected,
  // a DVD or BD stays in its drive.
  BurnCheck refuseUnsuitableCD(const DiscFacts& disc, bool blankOnly);
  // A track table as the audio and movie windows show it: whole rows selected, dragged and
  // dropped, `stretch` taking the room left and `leading` shown first.
  static void setUpTrackTable(QAbstractItemView* table, QAbstractItemModel* model, int stretch,
                              int leading);

  // The burn start of a layout: beginStartDiscBurn(), refuseBurnStart(), the window's job
  // for its kind and destination, `settings` made on it (a refusal ends the start with its
  // error), the base's BSstartDiscBurn, `beforeEngine` when given, and the engine. Answers
  // how far it came.
  enum class JobStart { kNotBegun, kNoJob, kRefused, kStarted };
  JobStart startLayoutJob(int senderTag, const std::function<EngineStatus(BP_JobRef)>& settings,
                          const std::function<void(BP_JobRef)>& beforeEngine = {});
  // The window's own last check, after beginStartDiscBurn() and before the job is made;
  // a window that refuses says why itself. True: the burn does not start.
  virtual bool refuseBurnStart() { return false; }
  // The file system of a data disc or data track: its format, the CD-ROM XA form and the
  // Apple extensions the layout saves.
  EngineStatus applyFileSystemSettings(BP_JobRef job, unsigned format, bool xa);

  // Helpers of the subclasses' BSstartDiscBurn, in the order they run.
  // Steps shared by every kind before the job: the close-disc method from the pressed
  // button, then validateBurningOptions(). False: stop.
  bool beginStartDiscBurn(int senderTag);
  // The window's job, created with `code` unless it already holds one. On failure the error
  // is shown, the drive is ready again and the pop-up enabled, and 0 is answered.
  BP_JobRef jobForBurn(BP_JobCode code, std::uint16_t driveCount = 1);
  // Destination, image path, simulation, closing, speed, cache size, thread creator and
  // buffer-underrun protection. The first refused setting's status, else kNoErr.
  EngineStatus applyCommonJobSettings();
  // The job readied on a worker (every source opened and measured) while the progress sheet
  // says what is prepared and its Cancel stops it, nothing written; then, when sound got
  // shorter than the layout showed, the question whether to burn it as it is now; then
  // BP_Burn. When the engine refuses, the run ends at once as an error.
  void startEngine();
  // BP_Burn of the window's job on a worker (the engine asks the drives about the discs as it
  // prepares the run, and asks for the run's threads), after `first` when given (settings
  // that ask the drives too); `done` gets the first refusal or BP_Burn's status on the main
  // thread, unless the job was abandoned first (the window closed meanwhile).
  void burnJobOnWorker(std::function<void(EngineStatus)> done,
                       std::function<EngineStatus(BP_JobRef)> first = {});
  // The readying startEngine() begins, once nothing else of the window's has the drive.
  void readyEngine();
  // While the job is readied, what the progress sheet says is prepared.
  virtual QString preparationText() const;
  // The sources whose sound the readied job has shorter than the window showed, one line
  // each with both lengths: the question before the first write lists them. None: no
  // question.
  virtual QStringList soundShorterThanShown() const { return {}; }
  // Ends a burn start that failed before the engine ran: the error shown, the drive ready,
  // the pop-up enabled, the job deleted. burnStartFailureRead() follows the error's OK.
  void failBurnStart(EngineStatus status);
  // What the window has to add to a burn start's failure, told once its error has been read
  // (a spanned burn's discs and the files on none of them).
  virtual void burnStartFailureRead() {}
  // Between two discs of one burn: the progress sheet closes, the window returns to its
  // size, the part's log is ended and added to the burn log, and the job is deleted.
  void finishBurnPart(int result);
  // A job still held is stopped, its threads joined and the job deleted. A job being readied
  // is let go of without a wait for its worker: the job, its log and a hold of the layout it
  // reads go to the process's reaper with the worker. A subclass whose members the job reads
  // calls it first in its destructor.
  void abandonJob();
  // Before a subclass's layout models go: the job is abandoned as above, but the teardowns of
  // the jobs let go of are not waited for: they read only their job, the log and the layout,
  // which go with them to the process's reaper, held. Then every layout view lets go of its
  // model, and the adds being read are cancelled, so neither the job, a view nor an add reads
  // or tells a model that has gone.
  void releaseLayoutViews();
  // The job abandoned, without a wait for the teardowns of the jobs let go of.
  void leaveJob();
  // The teardowns of the jobs let go of go to the process's reaper, the layout and the log
  // held until they have run.
  void handTeardownsOver();
  // A model whose adds from disk are read on the window's adding executor, with their
  // progress and Cancel on the window's sheet; `model` is the same object, whose end the
  // window notices.
  void installAddingSource(AddingSource& source, QObject& model);
  // Takes over a job that a sizing pass prepared for the burn; a job held before goes.
  void keepSizedJob(BP_JobRef job, BP_RuntimeSharedData* shared);
  // Deletes the window's job, its threads ended first; nothing without one.
  void deleteJob();
  // What frees the job, its log and the hold of its layout once a worker that may still read
  // them has left, on the thread it runs on.
  std::function<void()> jobFreeing();
  burn::BurnExecutor& readyingExecutor();

  // The image writer's file the destination writes; empty for a drive.
  QString destinationImagePath() const;
  // Whether the folder of the image file `image` is there to write it in. The Documents
  // folder a new layout proposes is made when it is missing; any other missing folder, and a
  // place the system will not let the file be written in, is said with its name and why on
  // an alert, and the answer is false.
  bool imageFolderReady(const QString& image);
  // Before an image writer's file is written: its folder (imageFolderReady()), then the replace
  // question for a file already at its path. `decided` gets true when the image may be
  // written, false when it may not (the alert or the user's Cancel said so); at once for a
  // drive.
  void askToWriteImage(std::function<void(bool write)> decided);
  // The replace question for a file at `image`, unless the user agreed to replace it when
  // choosing it (for the one burn that follows).
  void askReplaceImage(const QString& image, std::function<void(bool write)> decided);
  // The file this window's image is made from that the image file `image` would be written
  // over, empty when none, handed to `found` on the main thread unless the window has gone:
  // the base looks among the files of the data layout on a worker.
  virtual void findImageSource(const QString& image, std::function<void(const QString&)> found);

  // The file check, the missing-files sheet, the sizing pass and the overburn question for
  // `layout`, with the destination marked burning; the options sheet (drive) or the burn
  // (image) follows when the layout fits. An image writer's file is asked about first
  // (askToWriteImage()), and a refusal ends the request before anything started. False when
  // a request is under way.
  bool startBurnPreparation(burn::CheckRoutine routine, const burn::CheckedLayout& layout);
  // The sizing request of the window's state for `route`; the base sizes data trees, audio
  // track lists and movie lists of the layout given to startBurnPreparation().
  virtual std::optional<burn::SizingRequest> sizingRequest(burn::SizingRoute route);
  // What sizingRequest() for `route` needs made first, off the main thread; `ready` runs on
  // the main thread once it is in. The base needs nothing and runs it at once.
  virtual void readyForSizing(burn::SizingRoute, std::function<void()> ready) { ready(); }
  // A sizing pass ended, before its verdict is acted on.
  virtual void sizingMeasured(const burn::SizingOutcome&) {}
  // A file check marks the models it reads busy, and frees them when the request ends.
  virtual void setLayoutModelBusy(burn::LayoutModel, bool) {}
  // The preparation of a burn was refused or cancelled on its way (missing files, no room,
  // the replace question); the drive is ready again. Windows that changed their layout for
  // the burn put it back here.
  virtual void burnPreparationAbandoned() {}
  // Takes a node of the prepared layout out through the model that shows it. The base
  // removes tree nodes through the data outline's model; a part no model shows loses the
  // node directly.
  virtual EngineStatus removeLayoutNode(FS_Node* node, burn::LayoutModel owner);
  // The blocks past the disc's free ones a burn may write: set when overburning is switched on
  // and the destination drive can do it.
  std::optional<std::uint32_t> overburnMarginBlocks() const;
  // The verification the job was asked for (BP_SetVerifyType): 0 none, 1 quick, 2 detailed.
  std::uint32_t chosenVerifyType() const;
  // Verification after a good burn to a real drive; answers whether it started (it then
  // ends the log and enables OK itself).
  virtual bool startVerification();
  // Joins the verification and ends the log with its verdict; nothing without one.
  void finishVerification();
  // The disc of the destination as the device list model now sees it.
  void refreshDiscInfo();
  // The disc of the destination as the device list last read it, never asking the drive.
  void takeRecordedDisc();
  // The destination a loaded layout names, chosen in the pop-up: its drive, else its image
  // file; and the destination chosen now, into the layout state for saving (the copy
  // windows store their source too).
  void selectSavedDestination();
  virtual void storeDestination();
  // A drive the layout names as its destination is chosen once the device list holds it, and
  // named by the layout until then (a save meanwhile keeps it), unless the user chooses
  // another destination first.
  const SavedDrive& savedDestination() const { return savedDestination_; }
  // A drive the layout names that the window waits for: its destination, and what a window
  // adds of its own (a copy's source).
  virtual bool awaitsSavedDrive() const { return savedDestination_.awaited(); }
  // The destination stands for what a sheet of the window shows, or for what a Burn on its way
  // writes: a new list changes nothing under them.
  bool destinationHeld();
  // The wait for a blank disc was cancelled, its sheet closed, before the drive is given
  // back: windows that began the wait with work of their own undo it here.
  virtual void blankDiscWaitCancelled() {}
  // The disc room the layout takes, in blocks: the data tree in 2,048-byte blocks and each
  // second of audio as 75 blocks; windows with other layouts count their own.
  virtual std::uint64_t layoutBlocks() const;
  // The data tree whose room is counted in the background as the engine lays it out as one
  // data track, the figure a burn is judged by: directories, descriptors and run-out included
  // (the totals' count when the engine makes no track of it). Null for a layout the window
  // sums itself (layoutBlocks()), and for an empty one.
  virtual FS_Tree* countedDataTree() const { return nullptr; }
  // The handshake every edit of that tree goes through: with it the tree is copied for the
  // count on a worker, without on the main thread as the count starts.
  virtual std::shared_ptr<burn::TreeEditGate> countedTreeGate() const { return nullptr; }
  // Disc spanning is on: the layout is cut by the disc in the drive.
  virtual bool spansDiscs() const { return false; }
  // A background count is in, and the drive bar's warning shows it.
  virtual void layoutCounted() {}
  // Whether the layout has CD-Text the burn may write; the options sheet offers the switch.
  virtual bool layoutWantsCDText() const { return false; }
  // The open panel the add buttons ask with.
  OpenPanel& openPanel() const;
  DeviceListManager* devices() const;
  Defaults& defaults() const;
  QString guiText(const char* key) const;
  // The drive's status in the device list (real drives only), and its announcement.
  void setDriveStatus(std::uint32_t ref, std::uint16_t status);
  // The time since the run began ("m:ss"), on the engine's clock.
  QString runElapsedText() const;
  // A simulation writes nothing, and its result says so: the first line names it a
  // simulation (with the time of a completed one), and tellSimulationOutcome() says that the
  // disc in `driveName` (every drive's disc when empty) holds nothing and hides Label.
  bool runIsSimulation() const;
  QString outcomeHeadline(int result) const;
  void tellSimulationOutcome(const QString& driveName);
  // A cancelled image write made no image: the result says so, and that a file already at
  // the image's path is as it was.
  void tellImageNotMade();
  // The error message for the burn log's end: the sheet's, less what the engine's own lines
  // in the log say already.
  QString loggedErrorMessage() const;
  // The destination drive went away under a sheet of the burn road: the burn options are
  // given up and an alert names the drive. Sheets that wait for a disc keep waiting for it.
  virtual void destinationWentAway();
  // Burn, or a sheet about to begin writing, with the destination gone: an alert names it.
  BurnCheck refuseGoneDestination();
  // A press on the drive `ref` (a destination, or a copy's source) that is still bringing its
  // disc up: the alert names the drive as the lists title it, number and connection included.
  BurnCheck refuseBecomingReady(std::uint32_t ref);
  void postDeviceStatusChanged();
  // The burn log of a run: a temporary log opened with its header for the destination, and
  // ended with the run's result; the temporary log then joins the burn log.
  void openBurnLog();
  void finishBurnLog(int result);
  // Lets go of the job's log, to be closed with the job once its threads have ended.
  void closeBurnLogAfterJob();
  // The result sheet's two texts for the run's failure `code`: a file error of the job goes on
  // to name the files it did not write as they were laid out.
  void failureTexts(std::int32_t code, const MMC_SenseData& sense, QString* title,
                    QString* message) const;
  // The same, the message led by what happened to the run's drive or image file and what to do.
  void explainedFailureTexts(std::int32_t code, const MMC_SenseData& sense, QString* title,
                             QString* message) const;
  // The job's run put nothing on its destination: the engine refused it before it wrote, or
  // none of its writers began a session there. False when the job is gone.
  bool wroteNothing() const;
  void appendTempLogToBurnLog();
  // The window keeps its place and size while a run's sheets show, the result's too;
  // restoreWindowSize() lets it be resized again once the run's result is closed, at the
  // size it had when the run began.
  void holdWindowForRun();
  void restoreWindowSize();
  // The running job's record, for windows that follow a run their own way.
  RunningJob& mutableRunningJob() { return job_; }
  // Where workers of the window run: the test's executor when one was given.
  burn::BurnExecutor& burnExecutor();
  // The layout structures (trees, lists) a job of this window reads: held while a worker
  // the window let go of may still read them.
  virtual std::vector<const void*> layoutReadByJob();

 private:
  struct ObservedNotification;
  bool prepareBurn(burn::CheckRoutine routine, const burn::CheckedLayout& layout);
  enum class SenderRole { kAny, kDataView, kAudioView, kMovieView, kDeviceList };
  void registerObservers();
  const void* senderFor(SenderRole role) const;
  void wireSheets();
  void applyOptionsState();
  // Shows or hides a notice of the options sheet, the sheet on show fitted to it.
  void showNotice(QLabel* notice, bool shown);
  // The notice that this burn keeps no log, shown while the burn log cannot be written.
  void tellLogNotKept();
  void placeSpeedLabel();
  // The sheet with no speed to choose: the drive writes at its own, as `text` says.
  void showDriveOwnSpeed(const QString& text);
  void showSpeedsBeingRead();
  void showSpeeds(const MediaSpeedReport& report);
  OptionsInputs optionsInputs() const;
  void endProgress(int result);
  // Pins the window at `kept` during a run; releaseWindowSize() lets its layout size it
  // again.
  void holdWindowSize(const QSize& kept);
  void releaseWindowSize();
  void stopBurnTimer() { burnTimer_.stop(); }
  void stopCancelTimer() { cancelTimer_.stop(); }

  const LayoutKind& kind_;
  bool m_awoke = false;
  LayoutState state_;
  std::optional<LayoutFileIO> firstLayoutFile_;
  QString cdImageReaderPath_;
  QString cdImageWriterPath_;
  QString isoImageWriterPath_;
  QString replaceAgreed_;  // the image file the user agreed to replace when choosing it
  QPointer<QAbstractItemView> dataLayoutView_;
  QPointer<QAbstractItemView> audioLayoutView_;
  QPointer<QAbstractItemView> vcdLayoutView_;

  std::unique_ptr<DriveBar> driveBar_;
  std::unique_ptr<BurnOptionsSheet> burnOptions_;
  std::unique_ptr<ProgressSheet> progress_;
  std::unique_ptr<ResultSheet> result_;
  std::unique_ptr<WaitSheet> wait_;

  BurnSettings settings_;
  std::optional<DiscFacts> discInfo_;
  // A Burn press waits for a worker's reading of the destination's disc; the press is made
  // again when it ends.
  bool pressAwaitsReading_ = false;
  bool pressAfterReading_ = false;  // the press made again: the reading just ended
  std::uint64_t pressSerial_ = 0;   // a press given up is no longer made again
  OptionsState options_;
  // The user's own choice of "Disc at once" on the options sheet; none before one is made.
  std::optional<bool> chosenSAO_;
  bool saoTickedAgain_ = false;
  SpeedModel speeds_;
  int lastSliderPos_ = -1;
  // Each asking of the drive for its medium's speeds counts; an answer to an older one, or
  // for a sheet that has gone, is dropped.
  std::uint64_t speedReadings_ = 0;
  bool speedsBeingRead_ = false;
  bool openingBurnOptions_ = false;  // within openBurnOptionsSheet(), before the sheet shows
  bool engineAwaitsDrive_ = false;   // a burn's job is readied once the speeds are in
  // The settings that give the job its drive, made where the job is readied (on a worker):
  // given its drive, the engine asks the drive for its medium. None when made already.
  RunReadying::EngineStep driveSettings_;
  ChosenDrive chosen_;
  // The destination was taken by default while the drives were still being listed (at
  // start-up, the drives present answer on workers): it is the first entry of each new list
  // until the user chooses one.
  bool destinationByDefault_ = false;
  // A list that landed while the destination was held (destinationHeld()) left the default,
  // or a drive the layout names, as it was; it is taken once the window is free again.
  bool defaultAwaitsFreeWindow_ = false;
  SavedDrive savedDestination_;
  // The default a list left while the destination was held, taken now that it is not.
  void takeDefaultHeldBack();
  // Selects the drive a loaded layout names once the pop-up offers it; true then, and the
  // wait for it is over.
  bool takeSavedDestination();
  // A burn between the press and the result's dismissal, sheet or no sheet.
  bool burnOnItsWay() const;
  // The status the window gave its destination drive, and the drive it gave it to: that drive
  // coming back while the window still works with it (destinationHeld()) is held again; once
  // the work is over, or the drive given back, a drive coming back is nobody's.
  struct DriveHold {
    std::uint32_t ref = 0;
    std::uint16_t status = 0;
  };
  DriveHold destinationHold_;
  int currentRecommendedSpeed_ = -1;
  EngineStatus resultCode_ = kNoErr;
  MMC_SenseData sense_{};
  ProgressModel progressModel_;
  RunningJob job_;
  bool windowIsSmall_ = false;
  QRect originalFrameSize_;
  QSize heldFrameSize_;  // the size the window keeps during a run
  bool verifyHidden_ = false;
  // The lines addResultNotes() gave the run's result, kept under a verification's own words.
  QStringList resultNotes_;

  // The figures of the drive bar's warning (updateCapacityWarning()).
  burn::BlockCount blockCount_;
  burn::BlockCountKey layoutCountKey();
  // From the start of a burn's file check to the end of its sizing pass the counted tree is
  // lent to the burn's workers: the check sums the tree's folders again, and the pass lays the
  // tree out, where the engine sums them again into the same nodes, so no count copies the
  // tree meanwhile and the outline shows the figures kept before. Taken back, the layout is
  // counted again. The re-layout before the first write lends it once more (RunReadying).
  void holdTreeForBurn(bool hold);
  std::shared_ptr<burn::TreeEditGate> treeHeldForBurn_;
  // Whether DLrefreshData() waits for the tree, lent to a burn's workers, to come back: it is
  // asked for again then.
  bool refreshWaitsForLoan();
  bool refreshAfterLoan_ = false;
  bool countAfterLoan_ = false;  // the refresh after a loan counts the tree on a worker
  // `then` runs from the event loop once `gate`, lent to a burn's workers, is taken back (the
  // tree comes back within the end of a worker's step), and not at all once the window has
  // gone.
  void whenTreeComesBack(burn::TreeEditGate& gate, std::function<void()> then);
  // The gate of the prepared layout's tree, when it has one; a burn's workers write the
  // tree's figures only while it is lent to them (TreeEditGate::lend).
  std::shared_ptr<burn::TreeEditGate> lendableTreeGate() const;

  // An add from disk under way (base_layout_data_edit.cpp): its progress shows once it has
  // taken a moment, and its Cancel leaves the layout as it was. Every model of the window
  // that adds from disk is installed, and forgotten before it goes (releaseLayoutViews()).
  void addingChanged(AddingSource* source, bool adding);
  void showAddingProgress();
  // Every add being read ends with nothing of it taken, and those waiting for it are dropped
  // (the sheet's Cancel, the window going).
  void cancelAdds();
  // A close asks its questions where the add's sheet showed, the adds going on (as a quit's
  // do): they come back on their sheet when it is given up, and end only as the window goes.
  void putAddingSheetAway();
  bool quitKeepsAdds_ = false;
  // Files dropped on a sheet of the window (SheetHost::Drops) go into a layout as a drop on its
  // view would: the one an add is read for (after that add, as any drop during it), else the
  // one last worked in, else the first of the window's layouts that takes them. Only while the
  // sheet up leaves the layout free to change (the add's sheet, an alert that only tells),
  // never on the burn road, whose sheets stand for a layout sized or being written.
  void takeDropsOnSheets();
  struct LayoutDropPlace {
    QAbstractItemModel* model = nullptr;
    QModelIndex parent;
  };
  LayoutDropPlace sheetDropPlace(const QMimeData& data);
  // Whether the sheet up lets the layout change under it.
  bool sheetLeavesLayoutFree();
  // An add reads, or waits for one that reads.
  bool addsUnderWay() const;
  // The save that waits for the adds (whenReadyToSave()), and its look once one has ended and
  // what it brought has been taken in.
  std::function<void()> saveAwaitsAdds_;
  void saveOnceAddsHaveEnded();
  // The add whose sheet comes back as soon as the add asked for after it starts reading.
  AddingSource* addingSheetResumesFor_ = nullptr;
  void forgetAddingSources();
  // The alerts told in turn (base_layout_alerts.cpp) wait here for the window to be free.
  std::deque<AlertInTurn> alertsWaiting_;
  void showNextAlertInTurn();
  // The next word held back, unless a sheet is up: the window's own (tellWordsHeldBack()),
  // else the first alert told in turn still wanted. One shown for an end is a word to read
  // (wordUp_). True when a word held back shows.
  bool tellNextWordHeldBack(bool forEnd);
  bool windowKeptFromAlerts() const;
  void watchSheetsEnding();
  std::vector<AddingSource*> addingSources_;
  std::vector<AddingSource*> addingNow_;
  burn::BurnExecutor* addingExecutor_ = nullptr;
  std::unique_ptr<burn::WaitSheet> addingSheet_;
  RepeatingTimer addingTimer_;

  RepeatingTimer burnTimer_;
  RepeatingTimer cancelTimer_;
  // From Burn on the options sheet to the first thread of the run: readied, then asked.
  enum class RunStart { kIdle, kReadying, kAsking, kStarting, kStarted };
  RunStart runStart_ = RunStart::kIdle;
  void engineReadied(EngineStatus status);
  void askAboutShorterSound(const QStringList& lines);
  void startReadiedRun();
  // A run that ends before its first thread: nothing was written, the disc stays.
  void endUnstartedRun(int result);
  RepeatingTimer waitForDriveTimer_;
  // The wait for a blank disc: a reading of the drive under way, and the waits given up so far
  // (a reading that ends after its wait was given up is dropped).
  void judgeDiscWaitedFor();
  bool blankWaitReading_ = false;
  std::uint64_t blankWaitRound_ = 0;
  // The wait's eject of the disc in the drive is under way, or was refused: until it has gone
  // out, the drive is seen without it, or the user presses OK, no look sends it out again.
  bool blankWaitEjected_ = false;
  RepeatingTimer waitForThreadTimer_;

  // Quitting or closing while a run is under way (base_layout_quit.cpp).
  enum class EndRequest { kQuit, kSignal, kClose };
  void prepareToEnd(EndRequest request, std::function<void(bool)> ready);
  // A run to stop for a quit or a close: stopped at once for a signal or a stop already
  // chosen, else asked about.
  void takeUpRunForEnd(EndRequest request);
  void askToStopRun(EndRequest request);
  // A run the quit or the close stopped, told on the window that stays.
  void tellStoppedRun();
  void dismissRunQuestion();
  void stopRunForQuit();
  void quitWhenRunHasEnded();
  void finishQuitPreparation(bool proceed);
  bool resultShown();
  // The result sheet was put away: a close or a quit that waited for it goes on.
  void resultRead();
  std::function<void(bool)> quitReady_;
  EndRequest endRequest_ = EndRequest::kQuit;
  bool stoppingForQuit_ = false;
  bool endAwaitsResult_ = false;
  RepeatingTimer quitWaitTimer_;
  // The question, on the run's sheet (through the host) or on the window; an answer to a
  // question that was taken away is no answer.
  std::unique_ptr<SheetHost> quitQuestionHost_;
  QPointer<QDialog> runQuestion_;
  int runQuestionRound_ = 0;
  // The run a quit or a close stopped, and the drive it used, told if the window stays.
  struct StoppedRun {
    LayoutRun kind = LayoutRun::kBurn;
    QString drive;
  };
  std::optional<StoppedRun> stoppedRun_;

  // ==== Data tree editing (base_layout_data_edit.cpp): the data outline's actions, the
  // format pop-up, the options drawer with the ISO9660 volume texts, the file-properties
  // sheet, the totals, the import offer after a drop and the data filter. Every method
  // tolerates a window without a data outline. ====
 public:
  // The outline's model, or null. installDataSource() puts `model` (the caller's) behind the
  // outline, names the outline as the sender of its notifications, gives it the filter and
  // any tree loaded before it came.
  DataLayoutCtlr* dataSource() const;
  void installDataSource(DataLayoutCtlr* model);
  // installDataSource() for a window whose outline is made here: drags in and out, copies
  // from outside, several rows at a time, the disc's first level open.
  void installDataOutline(DataLayoutCtlr* model);
  DataLayoutBar* dataLayoutBar() const { return dataBar_.get(); }
  DataOptionsDrawer* optionsDrawer() const { return optionsDrawer_.get(); }
  FilePropertiesSheet* filePropertiesSheet() const { return fpSheet_.get(); }
  // The drawer's session tab; null without a drawer or a data outline's model.
  SessionTabCtlr* sessionTab() const { return sessionTab_.get(); }
  DataFilterEditor* dataFilterEditor() const { return dataFilterEditor_.get(); }
  // The open panel the add buttons ask with: the platform's unless a test gives another.
  void setOpenPanel(OpenPanel* panel) { openPanel_ = panel; }

  FS_Tree* DLgetDataTreeRef() const;
  // Installs a loaded tree (taken over); kept until the outline has a model when it has none.
  void DLloadNewDataTree(FS_Tree* tree);
  void DLnewDataItem();
  void DLaddDataItem();
  void DLaddPictureItem();
  void DLopenDataPanelDidEnd(int returnCode, const QStringList& paths);
  void DLremoveDataItem();
  void DLtoggleDataOptions();
  void DLtoggleCDXAMode();
  void DLtoggleAppleExt();
  // The end of editing of one of the four ISO9660 texts.
  void DLtextDidEndEditing(IsoNameField field);
  // Applies the format pop-up's choice (also after every refresh); windows that follow the
  // format with controls of their own add to it.
  virtual void toggleFormat();
  void DLrefreshData();
  struct DataTotals {
    std::uint64_t totalSize = 0;  // data and resource bytes as the tree counts them
    std::uint64_t totalFilesFolders = 0;
    QString totalSizeStr;
    QString totalFilesFoldersStr;
  };
  const DataTotals& dataTotals() const { return totals_; }
  // Audio time of the window's track list, which mixed-mode and CD Extra totals add.
  void setTotalTimeInSeconds(std::int32_t seconds);
  void singleDataAction();
  void doubleDataAction();
  void FPOkAction();
  void FPCancelAction();
  void updateItemsInfo();
  void filesDroppedInLayout();
  // Files were added that cannot be read: an alert names each and why.
  void unreadableFilesAdded();
  // A protected file an add met, which nothing here can decode.
  void M4PTracksAdded();
  // A list of tracks or movies took no more: the alert of `messageKey` tells the limit, and
  // how many files of the add were left out, the first of them named.
  void tellListFull(const QString& messageKey, const QStringList& leftOut);
  // An alert of what an add did (or of what a list loaded left out): at once when the window
  // shows no sheet, else once the sheets up before it have closed and after the alerts told
  // before it, so that the alert of an add that waited behind another is not lost behind
  // that add's alert. A burn on its way and a quit's or a close's questions keep the window
  // meanwhile.
  void tellInTurn(const QString& titleKey, const QString& message);
  // An alert told in turn with buttons of its own.
  void tellInTurn(AlertInTurn alert);
  // The alerts told in turn that have not shown yet.
  std::size_t alertsWaiting() const { return alertsWaiting_.size(); }
  void didDropFileEndSheet(int returnCode);
  void NotEnoughSpace();
  void outlineViewSelectionDidChange();
  // The filter pop-ups' choice; "Edit..." opens the filter editor.
  void dataFilterChange(const QString& title);
  void dataFilterAdd();
  void dataFilterRemove();
  void dataFilterClose();
  QString dataFilterType() const { return dataFilterType_; }
  // A DVD-Video format was chosen; the data window checks its layout.
  virtual void checkDVDMovieFormat() {}
  // The format pop-up and the options drawer show what the layout state holds.
  void syncDataControlsWithState();
  // The data filter a loaded layout saved (else the kind's own), chosen in the pop-up and
  // given to the model.
  void selectSavedDataFilter();
  // The filter a new layout of the window's kind starts with; empty: "All".
  QString kindDataFilter() const;

 private:
  struct TreeDeleter {
    void operator()(FS_Tree* tree) const { termTree(tree); }
  };
  void buildDataEditPanels(QMainWindow* window, QLayout* layout);
  void wireDataEditing();
  void rebuildDataFilterPopup();
  void wireSessionTab();
  FS_Node* insertionPoint() const;
  std::vector<FS_Node*> selectedDataNodes() const;
  // A change of the data model's tree asked for by the user: `edit` runs as an edit of the
  // tree once no worker reads it (TreeEditGate::whenFree), now or on a later turn, and answers
  // whether it changed anything; then `after` runs, once it has ended.
  void editDataTree(const std::function<bool(DataLayoutCtlr&)>& edit,
                    const std::function<void(DataLayoutCtlr&)>& after);
  void postFromDataView(const char* name);
  void runOpenPanel(const QStringList& types);

  std::unique_ptr<DataLayoutBar> dataBar_;
  std::unique_ptr<DataOptionsDrawer> optionsDrawer_;
  std::unique_ptr<FilePropertiesSheet> fpSheet_;
  std::unique_ptr<SessionTabCtlr> sessionTab_;
  std::unique_ptr<DataFilterEditor> dataFilterEditor_;
  std::unique_ptr<FS_Tree, TreeDeleter> firstTreeRef_;
  OpenPanel* openPanel_ = nullptr;
  QString dataFilterType_;
  QString theFilePath_;
  DataTotals totals_;
  std::int32_t totalTimeInSeconds_ = 0;
  QPersistentModelIndex lastRowSelected_;
  bool sessionListRead_ = false;  // the import offer is made once until the list is freed
  bool importToFolder_ = true;
  // ==== end of data tree editing ====

  // Declared last: their workers and threads end before anything above goes.
  burn::CheckedLayout preparedLayout_;
  // Ends the threads of the jobs this window let go of and frees the jobs. Shared: a window that
  // goes hands what is left of it, with the layout and the log it needs, to the process's
  // reaper, and a pass still under way hands its own teardown to it meanwhile.
  std::shared_ptr<Reaper> jobReaper_ = std::make_shared<Reaper>();
  WorkerRunner workers_;
  RunReadying readying_;
  ReapedThreadExecutor readyingExecutor_;
  burn::BurnExecutor* readyingOverride_ = nullptr;
  RunReadying::EngineStep readyStep_ = BP_ReadyToBurn;
  std::unique_ptr<burn::BurnExecutor> ownExecutor_;
  std::unique_ptr<burn::BurnExecutor> driveWork_;
  burn::BurnExecutor* executorOverride_ = nullptr;
  burn::BurnExecutor* figuresExecutor_ = nullptr;
  SavePanel* savePanel_ = nullptr;
  LabelLauncher labelLauncher_;
  // The label's and the image's save panels and their alerts, as sheets of the result sheet
  // that stays up.
  std::unique_ptr<SheetHost> resultSheets_;
  // The temporary image the result sheet offers to keep; empty when none.
  QString offeredTempImage_;
  std::unique_ptr<burn::BurnPreparation> preparation_;
  std::unique_ptr<burn::VerificationMonitor> verification_;
};

}  // namespace quillion
