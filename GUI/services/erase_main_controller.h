// SPDX-License-Identifier: GPL-2.0-or-later
// One erase run: made for every start of an erase and gone once its end is acknowledged. A
// disc the drive blanks gets BLANK with the immediate bit and the run only polls the drive's
// disc information; a disc written anywhere (DVD+RW, DVD-RAM, BD-RE) is written over by a
// quick-erase burn job whose writer the run watches. Both are watched on a 1 s timer, which
// also shows the elapsed time and how far the erase has come: the drive's own progress
// indication while it blanks, the blocks written over by the job. A run written over by a job
// can be cancelled; a drive cannot be stopped in the middle of a blank, and says so. While any
// run is active the application will not quit: the run raises the shared erase count when it
// starts and lowers it however it ends.
//
// Every question to the drive (whether its disc is erasable, the unmount, the erase command,
// the polls, the end of the job) is asked on the run's workers: a drive still bringing its
// disc up, a busy file system or a drive another thread holds would otherwise stop the whole
// application. The main thread shows the answers.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>

#include "framework/repeating_timer.h"
#include "framework/worker_runner.h"
#include "quillion/BP.h"
#include "quillion/MMC.h"
#include "quillion/clock.h"
#include "quillion/status.h"
#include "services/zeb_utils.h"

class QDialog;
class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

namespace quillion {

class DeviceListManager;
class SheetHost;

// The number of erase runs active now; quitting is refused while it is not 0.
int numberOfDrivesErasing();
void raiseDrivesErasing();
void lowerDrivesErasing();

class EraseMainController : public QObject {
  Q_OBJECT

 public:
  // What the worker that starts a run found and did.
  struct StartAnswer;
  // What a poll of a blanking drive found.
  struct PollAnswer;

  explicit EraseMainController(DeviceListManager* devices, QObject* parent = nullptr);
  ~EraseMainController() override;

  // Whether the disc in `ref` can be erased: READ DISC INFORMATION with the Erasable bit set,
  // after TEST UNIT READY (which takes the unit attention of a disc just put in). On a worker:
  // a drive bringing its disc up answers late. `sense` receives what the drive said of a disc
  // not ready.
  enum class Erasable { kYes, kNo, kBecomingReady };
  static Erasable erasableMediaInDrive(std::uint32_t ref, MMC_SenseData& sense);

  // Starts erasing the disc in `ref`; `window` is the dialog that asked (may be null). The
  // progress window shows at once; whether the disc is erasable, its unmount and the erase
  // command are then asked of the drive on a worker, and a disc found not erasable is refused
  // on `window` when the answer comes. False when nothing was begun: a run already under way,
  // an unknown drive, or a drive the device list knows is still bringing its disc up (each
  // refused on `window` at once).
  bool startErase(std::uint32_t ref, bool quick, QWidget* window);
  // The completion sheet's button: the drive is ready again, the disc ejected.
  void eraseCompleteOK();
  // The progress window's Cancel: a disc written over stops at the next blocks and the run
  // ends with the sheet that says the disc is only partly erased.
  void eraseCancel();

  bool isRunning() const { return running_; }
  // Whether the drive is being asked, on a worker, whether and how the run can start.
  bool isStarting() const { return starting_; }
  // Whether a worker asks the drive something for the run now, or its answer is still to be
  // shown: the start, a poll, the end of the job.
  bool askingDrive() const { return starter_ || runner_.activeCount() > 0; }
  // Whether the last start was refused with a sheet on the asking window: "Can't Erase", or
  // the disc not ready yet.
  bool refusedOnWindow() const { return refused_; }
  // Whether that refusal was for a drive still bringing its disc up.
  bool refusedBecomingReady() const { return refusedBecomingReady_; }
  bool erasingDVDRW() const { return erasingDVDRW_; }
  EngineStatus resultCode() const { return resultCode_; }
  const MMC_SenseData& sense() const { return sense_; }

  QWidget* eraseProgressWindow() const { return eraseProgressWindow_.get(); }
  QLabel* recorderNameField() const { return recorderNameField_; }
  QLabel* typeOfEraseField() const { return typeOfEraseField_; }
  QLabel* timeElapsedField() const { return timeElapsedField_; }
  // Percent done, once the drive or the job tells; busy until then.
  QProgressBar* eraseProgressBar() const { return eraseProgressBar_; }
  QPushButton* eraseCancelButton() const { return eraseCancelButton_; }
  bool cancelled() const { return cancelled_; }
  QDialog* eraseCompleteWindow() const { return eraseCompleteWindow_; }
  QLabel* eraseCompleteMsg() const { return eraseCompleteMsg_; }
  QPushButton* eraseCompleteButton() const { return eraseCompleteButton_; }
  SheetHost& sheets() const { return *sheets_; }

  // Called once the run has ended and its sheet was acknowledged: the owner may delete it.
  std::function<void()> onReleased;

 private:
  // A job the start's worker made: the run takes it with the answer, or its destructor
  // stops it when the run went first.
  struct StartedJob {
    BP_JobRef job = 0;
    BP_RuntimeSharedData* shared = nullptr;
  };

  void build();
  // The start's answer, on the main thread.
  void startAnswered(const StartAnswer& answer);
  // The refusals, as a sheet on the asking window (shown again for it).
  void refuse();
  void refuseBecomingReady();
  // A start that did not start: the count lowered, the drive ready again.
  void giveDriveBack();
  void startEraseTimer();
  void stopEraseTimer();
  void eraseProgressFunction();
  // A poll of the blanking drive on a worker; `lookForEnd` also asks whether the blank ended.
  void pollDrive(bool lookForEnd);
  void pollAnswered(const PollAnswer& answer);
  // The job's writer is done: its threads are joined and the job deleted on a worker.
  void endJob();
  void jobEnded();
  // The completion sheet, saying the disc was erased, or partly erased after a cancel.
  void showCompletion();
  // How far the erase has come, as the drive or the job says; nothing when neither tells.
  void showProgress();
  void showPercent(std::uint64_t done, std::uint64_t whole);
  // A run that fails after it raised the count: the count is lowered, the drive is ready
  // again and the engine error is shown.
  void failRun(EngineStatus status, bool eject);
  void endCount();
  void showElapsed();
  // The run's window and its sheet to the front of the application's windows.
  void bringToFront();
  // The drive's status back to ready once nothing is done to its disc any more; its disc is
  // read again on the device list's worker.
  void driveIsFree();
  // The disc goes out on the device list's worker; `answered` runs with its answer. A refusal
  // is told once, on the run's window, with the drive's words.
  void ejectDisc(std::function<void()> answered);
  // Tells an eject refused, once the sheet on show has ended; then, with nothing left to tell
  // or to hear, lets the run go when its end was acknowledged.
  void tellRefusedEject();

  DeviceListManager* devices_;
  std::unique_ptr<QWidget> eraseProgressWindow_;
  std::unique_ptr<SheetHost> sheets_;
  QLabel* recorderNameField_ = nullptr;
  QLabel* typeOfEraseField_ = nullptr;
  QLabel* timeElapsedField_ = nullptr;
  QProgressBar* eraseProgressBar_ = nullptr;
  QPushButton* eraseCancelButton_ = nullptr;
  QDialog* eraseCompleteWindow_ = nullptr;
  QLabel* eraseCompleteMsg_ = nullptr;
  QPushButton* eraseCompleteButton_ = nullptr;
  RepeatingTimer eraseTimer_;
  Clock::MonoTime eraseTotalTime_{};
  std::uint32_t deviceRef_ = 0;
  QPointer<QWidget> askingWindow_;
  double eraseSeconds_ = -1;
  double currentSeconds_ = 0;
  std::uint32_t timeToNextQuery_ = 1;
  bool erasingDVDRW_ = false;
  BP_RuntimeSharedData* runTimeSharedData_ = nullptr;
  BP_JobRef BPRef_ = 0;
  EngineStatus resultCode_ = kNoErr;
  MMC_SenseData sense_{};
  bool m_traffic_ = false;  // a poll is under way on a worker
  bool running_ = false;
  bool starting_ = false;
  bool counted_ = false;
  bool refused_ = false;
  bool refusedBecomingReady_ = false;
  bool cancelled_ = false;
  // An eject the drive refused, still to be told; the ejects not yet answered; and whether the
  // run is let go of once they are told and answered (its end acknowledged).
  std::optional<ZEBUtils::TrayMove> refusedEject_;
  int ejectsUnanswered_ = 0;
  bool releaseWhenTold_ = false;
  // The job of a start whose answer has not been taken yet.
  std::shared_ptr<StartedJob> pendingJob_;
  // The start's thread until its answer is taken, and how to stop it. The process's reaper
  // joins it: the start may wait the engine's long wait for a drive, which a run destroyed
  // meanwhile does not wait for.
  std::shared_ptr<std::thread> starter_;
  std::stop_source startStop_;
  WorkerRunner runner_;  // last: its workers end before the rest goes
};

}  // namespace quillion
