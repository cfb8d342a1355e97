// SPDX-License-Identifier: GPL-2.0-or-later
#include "services/erase_main_controller.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>

#include "burn/progress_model.h"
#include "burn/thread_bridge.h"
#include "framework/cfmt.h"
#include "framework/messages.h"
#include "framework/main_thread.h"
#include "framework/notification_center.h"
#include "framework/reaper.h"
#include "framework/sheet_host.h"
#include "quillion/GDT.h"
#include "quillion/drive_ref.h"
#include "services/device_list_manager.h"
#include "services/error_manager.h"
#include "services/notification_names.h"
#include "services/zeb_utils.h"

namespace quillion {

namespace {

int gErasing = 0;  // main thread only

constexpr std::uint32_t kQueryEveryTicks = 10;
constexpr std::uint32_t kQuickOverwriteBlocks = 10'000;
constexpr std::uint8_t kQuickBlankByte = 0x11;
constexpr std::uint8_t kFullBlankByte = 0x10;
constexpr std::uint8_t kErasableBit = 0x10;
constexpr int kPercentWhole = 100;
// Disc kinds written over rather than blanked.
constexpr std::array<std::uint8_t, 3> kOverwrittenKinds{5, 7, 11};

void postStatusChanged() {
  NotificationCenter::instance().post(QString::fromLatin1(VUK_DeviceStatusChangedNotification));
}

// READ DISC INFORMATION into a buffer filled with `fill`.
EngineStatus readDiscInformation(std::uint32_t ref, std::array<std::uint8_t, 64>& info,
                                 std::uint8_t fill, MMC_SenseData* sense) {
  info.fill(fill);
  return GDT_GetMMCDiscInfo(ref, info.data(), info.size(), sense);
}

// On a worker: whether the blank has ended. The drive answers its disc information again,
// with the high bytes of the session and track numbers 0 and the disc erasable.
bool blankHasEnded(std::uint32_t ref) {
  std::array<std::uint8_t, 64> info{};
  MMC_SenseData sense{};
  if (readDiscInformation(ref, info, 0x01, &sense) != kNoErr) return false;
  return info[9] == 0 && info[10] == 0 && info[11] == 0 && (info[2] & kErasableBit) != 0;
}

}  // namespace

struct EraseMainController::StartAnswer {
  enum class Outcome {
    kStarted,        // the drive blanks, or the job writes the disc over
    kBecomingReady,  // the drive is still bringing its disc up
    kRefused,        // the disc is not erasable, or could not be unmounted
    kFailed,         // the erase command or the job failed: `status` and `sense` say why
    kStopped,        // the run went meanwhile
  };
  Outcome outcome = Outcome::kRefused;
  bool overwritten = false;  // written over by a job, not blanked
  EngineStatus status = kNoErr;
  MMC_SenseData sense{};
};

struct EraseMainController::PollAnswer {
  bool ended = false;
  std::optional<std::uint32_t> done;  // the drive's progress, in 65,536ths
};

EraseMainController::Erasable EraseMainController::erasableMediaInDrive(std::uint32_t ref,
                                                                       MMC_SenseData& sense) {
  // TEST UNIT READY first: it takes the unit attention of a disc just put in, and tells a
  // disc still coming up, which the user is told of rather than waited for.
  const EngineStatus ready = GDT_TestUnitReady(ref, &sense);
  std::array<std::uint8_t, 64> info{};
  const EngineStatus read =
      GDT_BecomingReady(ready, sense) ? ready : readDiscInformation(ref, info, 0, &sense);
  if (GDT_BecomingReady(read, sense)) return Erasable::kBecomingReady;
  return read == kNoErr && (info[2] & kErasableBit) != 0 ? Erasable::kYes : Erasable::kNo;
}

namespace {

using StartAnswer = EraseMainController::StartAnswer;

// On a worker: looks at the disc, unmounts it, takes the drive and starts the erase, as far
// as each step lets the next go. A job it makes is left in `job` and `shared` for the run.
StartAnswer startOnDrive(std::uint32_t ref, bool quick, const std::stop_token& stop, BP_JobRef& job,
                         BP_RuntimeSharedData*& shared) {
  using Outcome = StartAnswer::Outcome;
  using Erasable = EraseMainController::Erasable;
  StartAnswer answer;
  const Erasable erasable = EraseMainController::erasableMediaInDrive(ref, answer.sense);
  if (erasable == Erasable::kBecomingReady) {
    answer.outcome = Outcome::kBecomingReady;
    return answer;
  }
  answer.sense = {};
  if (erasable == Erasable::kNo) return answer;  // refused
  if (stop.stop_requested() || !ZEBUtils::unmountDiskWithRef(ref, false)) {
    answer.outcome = stop.stop_requested() ? Outcome::kStopped : Outcome::kRefused;
    return answer;
  }
  (void)GDT_ReserveDrive(ref, true);

  // What the disc is: a disc written anywhere is written over, any other blanked.
  GDT_DiscInfo* disc = nullptr;
  MMC_SenseData sense{};
  std::uint32_t wholeDisc = 0;
  if (GDT_GetDiscInfo(ref, &disc, &sense) == kNoErr && disc) {
    answer.overwritten = disc->mediumClass == kGDT_MediumDVDorBD &&
                         std::find(kOverwrittenKinds.begin(), kOverwrittenKinds.end(),
                                   disc->discKind) != kOverwrittenKinds.end();
    wholeDisc = disc->freeBlocks + disc->usedBlocks;
  }
  std::free(disc);
  if (stop.stop_requested()) {
    answer.outcome = Outcome::kStopped;
    return answer;
  }

  if (answer.overwritten) {
    BP_RuntimeSharedData* made = nullptr;
    const BP_JobRef created = BP_Create(static_cast<BP_JobCode>(kBP_KindQuickErase), &made, 1);
    if (created == 0 || !made) {
      // No job, nothing to wait for: the run ends here rather than wait for ever.
      answer.outcome = Outcome::kFailed;
      answer.status = kErrOutOfMemory;
      return answer;
    }
    EngineStatus s = BP_SetDstDevice(created, ref);
    if (s == kNoErr)
      s = BP_SetDVDPlusRWEraseType(created, !quick, quick ? kQuickOverwriteBlocks : wholeDisc);
    if (s == kNoErr) s = BP_SetThreadCreatorCallback(created, &TC_ThreadCreateCB);
    if (s == kNoErr) s = BP_Burn(created);
    if (s != kNoErr) {
      JobThreads::joinAll(made);
      (void)BP_Delete(created);
      answer.outcome = Outcome::kFailed;
      answer.status = s;
      return answer;
    }
    job = created;
    shared = made;
    answer.outcome = Outcome::kStarted;
    return answer;
  }
  answer.status = GDT_Erase(ref, quick ? kQuickBlankByte : kFullBlankByte, nullptr, &answer.sense);
  answer.outcome = answer.status == kNoErr ? Outcome::kStarted : Outcome::kFailed;
  return answer;
}

}  // namespace

int numberOfDrivesErasing() {
  return gErasing;
}
void raiseDrivesErasing() {
  ++gErasing;
}
void lowerDrivesErasing() {
  if (gErasing > 0) --gErasing;
}

EraseMainController::EraseMainController(DeviceListManager* devices, QObject* parent)
    : QObject(parent), devices_(devices) {
  build();
}

EraseMainController::~EraseMainController() {
  stopEraseTimer();
  // A start still out is told to stop and left to the process's reaper, which joins its
  // thread and then stops and frees a job it made: this thread waits for no drive.
  if (starter_) {
    startStop_.request_stop();
    processReaper().hand([thread = std::exchange(starter_, nullptr),
                          job = std::exchange(pendingJob_, nullptr)] {
      thread->join();
      if (job->job == 0) return;
      if (job->shared) {
        job->shared->bStop = true;
        JobThreads::joinAll(job->shared);
      }
      (void)BP_Delete(job->job);
    });
  }
  // A poll or a job's end under way ends first; a job a start made on this thread (no
  // thread to be had) is then ours.
  runner_.cancelAndJoin();
  if (pendingJob_ && pendingJob_->job != 0) {
    BPRef_ = pendingJob_->job;
    runTimeSharedData_ = pendingJob_->shared;
  }
  pendingJob_.reset();
  if (BPRef_ != 0) {
    // A job still writing is told to stop and its threads joined before it is freed.
    if (runTimeSharedData_) {
      runTimeSharedData_->bStop = true;
      JobThreads::joinAll(runTimeSharedData_);
    }
    (void)BP_Delete(BPRef_);
  }
  endCount();
}

void EraseMainController::build() {
  eraseProgressWindow_ = std::make_unique<QWidget>(nullptr, Qt::Window);
  eraseProgressWindow_->setObjectName(QStringLiteral("EraseMain"));
  eraseProgressWindow_->setWindowTitle(Msg::gui(QStringLiteral("Erase")));
  auto* layout = new QVBoxLayout(eraseProgressWindow_.get());
  recorderNameField_ = new QLabel(eraseProgressWindow_.get());
  typeOfEraseField_ = new QLabel(eraseProgressWindow_.get());
  timeElapsedField_ = new QLabel(eraseProgressWindow_.get());
  eraseProgressBar_ = new QProgressBar(eraseProgressWindow_.get());
  eraseProgressBar_->setObjectName(QStringLiteral("eraseProgressBar"));
  eraseProgressBar_->setRange(0, kPercentWhole);
  eraseProgressBar_->setValue(0);
  eraseProgressBar_->setFormat(QStringLiteral("%p%"));
  eraseCancelButton_ =
      new QPushButton(Msg::gui(QStringLiteral("Cancel")), eraseProgressWindow_.get());
  eraseCancelButton_->setObjectName(QStringLiteral("eraseCancelButton"));
  for (QWidget* w :
       {static_cast<QWidget*>(recorderNameField_), static_cast<QWidget*>(typeOfEraseField_),
        static_cast<QWidget*>(timeElapsedField_), static_cast<QWidget*>(eraseProgressBar_)})
    layout->addWidget(w);
  layout->addWidget(eraseCancelButton_, 0, Qt::AlignRight);
  connect(eraseCancelButton_, &QPushButton::clicked, this, [this] { eraseCancel(); });
  sheets_ = std::make_unique<SheetHost>(eraseProgressWindow_.get());

  eraseCompleteWindow_ = new QDialog(eraseProgressWindow_.get());
  eraseCompleteWindow_->setObjectName(QStringLiteral("eraseCompleteWindow"));
  eraseCompleteWindow_->setWindowTitle(Msg::gui(QStringLiteral("Erase Result Title")));
  auto* sheetLayout = new QVBoxLayout(eraseCompleteWindow_);
  eraseCompleteMsg_ = new QLabel(eraseCompleteWindow_);
  eraseCompleteButton_ = new QPushButton(Msg::gui(QStringLiteral("OK")), eraseCompleteWindow_);
  sheetLayout->addWidget(eraseCompleteMsg_);
  sheetLayout->addWidget(eraseCompleteButton_);
  eraseCompleteButton_->setDefault(true);
  connect(eraseCompleteButton_, &QPushButton::clicked, this, [this] { eraseCompleteOK(); });
}

void EraseMainController::bringToFront() {
  // The run's window opened over the window that asked for it; other windows may have come up
  // since. Its end is news: it comes back to the front with its sheet.
  eraseProgressWindow_->show();
  eraseProgressWindow_->raise();
  eraseProgressWindow_->activateWindow();
  if (QDialog* sheet = sheets_->currentSheet()) {
    sheet->raise();
    sheet->activateWindow();
  }
}

void EraseMainController::driveIsFree() {
  // The disc is erased (or the run failed): the drive is free from now on, not when the
  // user gets to the sheet.
  if (devices_ && devices_->statusOfDevice(deviceRef_) == kDriveErasing)
    devices_->updateStatus(deviceRef_, kDriveReady);
  // The windows then show the disc as the erase left it, not as it was before.
  if (devices_) devices_->readDiscThen(deviceRef_, this, {});
  postStatusChanged();
}

void EraseMainController::refuse() {
  QWidget* window = askingWindow_;
  if (!window) return;
  refused_ = true;
  // The dialog that asked hid itself for the run: it comes back so that the sheet is seen.
  window->show();
  SheetHost host(window);
  (void)host.alert(QStringLiteral("Can't Erase"), QStringLiteral("Check Drive"));
}

void EraseMainController::refuseBecomingReady() {
  QWidget* window = askingWindow_;
  if (!window) return;
  refused_ = true;
  refusedBecomingReady_ = true;
  window->show();
  SheetHost host(window);
  const QString name = devices_ ? devices_->titleOfDrive(deviceRef_, true) : QString();
  (void)host.alert(QStringLiteral("Disc Becoming Ready"),
                   cfmt(Msg::gui(QStringLiteral("Erase Becoming Ready Message")), name));
}

void EraseMainController::giveDriveBack() {
  eraseProgressWindow_->hide();
  eraseProgressBar_->setRange(0, kPercentWhole);
  running_ = false;
  endCount();
  if (devices_ && devices_->statusOfDevice(deviceRef_) == kDriveBusy)
    devices_->updateStatus(deviceRef_, kDriveReady);
  postStatusChanged();
}

bool EraseMainController::startErase(std::uint32_t ref, bool quick, QWidget* window) {
  refused_ = false;
  refusedBecomingReady_ = false;
  cancelled_ = false;
  if (running_) {
    // This run's drive stays its own; the sheet goes to the window that asked.
    const QPointer<QWidget> mine = std::exchange(askingWindow_, window);
    refuse();
    askingWindow_ = mine;
    return false;
  }
  deviceRef_ = ref;
  askingWindow_ = window;
  if (!devices_ || !isRealDriveRef(ref)) {
    refuse();
    return false;
  }
  // A disc the list knows is still coming up cannot be looked at yet: said at once.
  if (devices_->DDI_isBecomingReady(ref)) {
    refuseBecomingReady();
    return false;
  }

  eraseProgressWindow_->hide();
  recorderNameField_->setText(devices_->titleOfDrive(ref, true));
  typeOfEraseField_->setText(
      Msg::gui(quick ? QStringLiteral("Quick Erase") : QStringLiteral("Full Erase")));
  timeElapsedField_->clear();
  if (window) {
    const QRect g = window->frameGeometry();
    eraseProgressWindow_->adjustSize();
    eraseProgressWindow_->move(g.x() + (g.width() - eraseProgressWindow_->width()) / 2, g.y());
  }
  // The window shows, busy, while the worker asks the drive: the user sees the erase begun.
  eraseProgressBar_->setRange(0, 0);
  eraseCancelButton_->setEnabled(false);
  eraseProgressWindow_->show();
  eraseProgressWindow_->raise();

  // Nobody else starts on the drive while it is looked at; quitting waits meanwhile.
  raiseDrivesErasing();
  counted_ = true;
  running_ = true;
  starting_ = true;
  devices_->updateStatus(ref, kDriveBusy);
  postStatusChanged();
  auto job = std::make_shared<StartedJob>();
  pendingJob_ = job;
  startStop_ = std::stop_source();
  const QPointer<EraseMainController> self(this);
  auto body = [ref, quick, job, stop = startStop_.get_token(), self] {
    StartAnswer answer = startOnDrive(ref, quick, stop, job->job, job->shared);
    // A run gone meanwhile left the job to whoever joins this thread.
    postToMain([self, answer] {
      if (EraseMainController* const run = self.data()) run->startAnswered(answer);
    });
  };
  try {
    starter_ = std::make_shared<std::thread>(body);
  } catch (const std::system_error&) {
    body();  // no thread to be had: the start runs here, its answer still queued
  }
  return true;
}

void EraseMainController::startAnswered(const StartAnswer& answer) {
  using Outcome = StartAnswer::Outcome;
  starting_ = false;
  // The thread has nothing left to do but end: the reaper joins it.
  if (std::shared_ptr<std::thread> thread = std::exchange(starter_, nullptr))
    processReaper().hand([thread] { thread->join(); });
  const std::shared_ptr<StartedJob> job = std::exchange(pendingJob_, nullptr);
  switch (answer.outcome) {
    case Outcome::kStopped:
      return;
    case Outcome::kBecomingReady:
      giveDriveBack();
      refuseBecomingReady();
      return;
    case Outcome::kRefused:
      giveDriveBack();
      refuse();
      return;
    case Outcome::kFailed:
      erasingDVDRW_ = answer.overwritten;
      sense_ = answer.sense;
      // A blank the drive refused hands the disc out; a job's failure leaves it in.
      failRun(answer.status, !answer.overwritten);
      return;
    case Outcome::kStarted:
      break;
  }
  erasingDVDRW_ = answer.overwritten;
  resultCode_ = kNoErr;
  if (erasingDVDRW_ && job) {
    BPRef_ = job->job;
    runTimeSharedData_ = job->shared;
  }
  // A job that writes the disc over stops when asked; a drive that blanks does not.
  eraseCancelButton_->setEnabled(erasingDVDRW_);
  eraseCancelButton_->setToolTip(erasingDVDRW_ ? QString()
                                               : Msg::gui(QStringLiteral("Blank Cannot Stop")));
  startEraseTimer();
  devices_->updateStatus(deviceRef_, kDriveErasing);
  postStatusChanged();
}

void EraseMainController::startEraseTimer() {
  eraseTotalTime_ = engineClock().now();
  eraseSeconds_ = -1;
  timeToNextQuery_ = 1;
  eraseProgressBar_->setRange(0, 0);  // busy until the drive or the job tells how far
  showElapsed();
  (void)eraseTimer_.start(std::chrono::seconds(1), [this] { eraseProgressFunction(); });
}

void EraseMainController::stopEraseTimer() {
  eraseTimer_.stop();
  if (eraseProgressBar_ && eraseProgressBar_->maximum() == 0)
    eraseProgressBar_->setRange(0, kPercentWhole);
  if (eraseCancelButton_) eraseCancelButton_->setEnabled(false);
}

void EraseMainController::showPercent(std::uint64_t done, std::uint64_t whole) {
  if (whole == 0) return;
  const auto percent =
      static_cast<int>(std::min<std::uint64_t>(done, whole) * kPercentWhole / whole);
  if (eraseProgressBar_->maximum() != kPercentWhole) eraseProgressBar_->setRange(0, kPercentWhole);
  eraseProgressBar_->setValue(percent);
}

void EraseMainController::showProgress() {
  if (erasingDVDRW_ && runTimeSharedData_)
    showPercent(runTimeSharedData_->writers[0].sectorsWritten.load(),
                runTimeSharedData_->totalBlocks.load());
}

void EraseMainController::pollDrive(bool lookForEnd) {
  m_traffic_ = true;
  runner_.run(
      [ref = deviceRef_, lookForEnd](std::stop_token) {
        PollAnswer answer;
        if (lookForEnd) answer.ended = blankHasEnded(ref);
        std::uint32_t done = 0;
        if (!answer.ended && GDT_GetOperationProgress(ref, &done)) answer.done = done;
        return answer;
      },
      [this](const PollAnswer& answer) {
        m_traffic_ = false;
        pollAnswered(answer);
      });
}

void EraseMainController::pollAnswered(const PollAnswer& answer) {
  if (!eraseTimer_.isRunning()) return;
  if (answer.ended) {
    showElapsed();
    stopEraseTimer();
    showPercent(1, 1);
    showCompletion();
    endCount();
    return;
  }
  if (answer.done) showPercent(*answer.done, kGDT_ProgressWhole);
  showElapsed();
}

void EraseMainController::eraseProgressFunction() {
  if (!erasingDVDRW_) {
    // A drive that blanks is asked on a worker: every tenth tick whether it is done, every
    // tick how far it has come. A tick that finds the last poll still out asks nothing, and
    // the look for the end waits for the next tick that can ask.
    if (m_traffic_) {
      if (timeToNextQuery_ % kQueryEveryTicks != 0) ++timeToNextQuery_;
    } else {
      const bool lookForEnd = timeToNextQuery_ % kQueryEveryTicks == 0;
      timeToNextQuery_ = lookForEnd ? 1 : timeToNextQuery_ + 1;
      pollDrive(lookForEnd);
    }
    showElapsed();
    return;
  }
  if (timeToNextQuery_ % kQueryEveryTicks != 0 || m_traffic_) {
    ++timeToNextQuery_;
  } else {
    timeToNextQuery_ = 1;
    if (runTimeSharedData_ && runTimeSharedData_->writers[0].bWriteThreadDone) {
      endJob();
      return;
    }
  }
  showProgress();
  showElapsed();
}

void EraseMainController::endJob() {
  BP_WriterRTInfo& writer = runTimeSharedData_->writers[0];
  // The writer's result and the reader's say whether anything was erased at all.
  resultCode_ = static_cast<EngineStatus>(writer.errorCode.load());
  if (resultCode_ == kNoErr)
    resultCode_ = static_cast<EngineStatus>(runTimeSharedData_->readErrorCode.load());
  sense_ = writer.curSense.load();
  showProgress();
  showElapsed();
  stopEraseTimer();
  // The job's threads end on their own time: they are joined on a worker.
  m_traffic_ = true;
  runner_.run(
      [shared = std::exchange(runTimeSharedData_, nullptr),
       job = std::exchange(BPRef_, 0)](std::stop_token) {
        JobThreads::joinAll(shared);
        (void)BP_Delete(job);
      },
      [this] {
        m_traffic_ = false;
        jobEnded();
      });
}

void EraseMainController::jobEnded() {
  // A cancel the job obeyed ends like an erase, with the sheet that says what is left.
  if (cancelled_ && resultCode_ == kErrCancelled) resultCode_ = kNoErr;
  if (resultCode_ != kNoErr) {
    failRun(resultCode_, false);
    return;
  }
  if (!cancelled_) showPercent(1, 1);
  showCompletion();
  endCount();
}

void EraseMainController::eraseCancel() {
  if (!running_ || !erasingDVDRW_ || !runTimeSharedData_ || cancelled_) return;
  cancelled_ = true;
  runTimeSharedData_->bStop = true;
  runTimeSharedData_->writers[0].bForceQuit = true;
  eraseCancelButton_->setEnabled(false);
  typeOfEraseField_->setText(Msg::gui(QStringLiteral("Cancelling Progress")));
}

void EraseMainController::showElapsed() {
  currentSeconds_ =
      std::floor(std::chrono::duration<double>(engineClock().now() - eraseTotalTime_).count());
  if (currentSeconds_ == eraseSeconds_) return;
  eraseSeconds_ = currentSeconds_;
  timeElapsedField_->setText(
      QString::fromStdString(secondsToTimeString(static_cast<std::int64_t>(currentSeconds_))));
}

void EraseMainController::showCompletion() {
  // Which drive's disc, so that the sheet says it wherever it is seen.
  eraseCompleteMsg_->setText(
      cfmt(QStringLiteral("%@\nTime Elapsed: %@"),
           cfmt(Msg::gui(cancelled_ ? QStringLiteral("Erase Cancelled In Drive")
                                    : QStringLiteral("Erase Completed In Drive")),
                recorderNameField_->text()),
           timeElapsedField_->text()));
  driveIsFree();
  QApplication::beep();
  eraseCompleteButton_->setEnabled(false);
  (void)sheets_->beginSheet(eraseCompleteWindow_);
  eraseCompleteButton_->setEnabled(true);
  bringToFront();
}

void EraseMainController::eraseCompleteOK() {
  sheets_->endSheet(eraseCompleteWindow_, 1);
  eraseProgressWindow_->hide();
  running_ = false;
  // The run is let go of once nothing is left to tell.
  releaseWhenTold_ = true;
  // The drive has been free since the erase ended: a window may have started on it since,
  // and its disc then stays where it is. The run stays until the drive has answered.
  const bool eject = devices_ && devices_->statusOfDevice(deviceRef_) == kDriveReady;
  if (eject) ejectDisc({});
  postStatusChanged();
  if (!eject) tellRefusedEject();
}

void EraseMainController::ejectDisc(std::function<void()> answered) {
  ++ejectsUnanswered_;
  devices_->eject(deviceRef_, this,
                  [this, answered = std::move(answered)](const ZEBUtils::TrayMove& moved) {
                    --ejectsUnanswered_;
                    if (moved.status != kNoErr) refusedEject_ = moved;
                    if (answered) answered();
                    tellRefusedEject();
                  });
}

void EraseMainController::tellRefusedEject() {
  // After the sheet on show: a failure's alert is read first, and tells what to tell next.
  if (sheets_->hasAttachedSheet()) return;
  if (refusedEject_) {
    const ZEBUtils::TrayMove moved = *std::exchange(refusedEject_, std::nullopt);
    QString title, message;
    ErrorManager::returnErrorStrings(moved.status, moved.sense, &title, &message);
    if (sheets_->alert(title, message, {QStringLiteral("OK")},
                       [this](int) { tellRefusedEject(); })) {
      bringToFront();
      return;
    }
  }
  if (ejectsUnanswered_ != 0 || !std::exchange(releaseWhenTold_, false)) return;
  eraseProgressWindow_->hide();
  if (onReleased) onReleased();
}

void EraseMainController::failRun(EngineStatus status, bool eject) {
  stopEraseTimer();
  running_ = false;
  endCount();
  if (devices_) devices_->updateStatus(deviceRef_, kDriveReady);
  if (eject && devices_) {
    // The disc goes out on the list's worker, and is read again after: the windows show the
    // drive as the eject left it.
    ejectDisc([this] { driveIsFree(); });
    postStatusChanged();
  } else {
    driveIsFree();
  }
  resultCode_ = status;
  // The engine's title, what happened to which drive and what to do, then the drive's words.
  QString title, message;
  ErrorManager::returnErrorStrings(status, sense_, &title, &message);
  const QString explained = ErrorManager::explanation(status, {recorderNameField_->text(), {}});
  if (!explained.isEmpty())
    message = message.isEmpty() ? explained : explained + QLatin1Char('\n') + message;
  (void)sheets_->alert(
      title, message, {QStringLiteral("OK")}, [this](int) { tellRefusedEject(); },
      AlertStyle::kCritical);
  bringToFront();
}

void EraseMainController::endCount() {
  if (!counted_) return;
  counted_ = false;
  lowerDrivesErasing();
}

}  // namespace quillion
