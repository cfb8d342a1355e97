// SPDX-License-Identifier: GPL-2.0-or-later
#include "shell/erase_controller.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <QWidget>
#include <mutex>
#include <thread>
#include <vector>

#include "burn/progress_model.h"
#include "framework/cfmt.h"
#include "framework/main_thread.h"
#include "framework/messages.h"
#include "framework/notification_center.h"
#include "quillion/BP.h"
#include "quillion/GDT.h"
#include "quillion/drive_ref.h"
#include "shell/device_list_manager.h"
#include "shell/notification_names.h"

namespace quillion {

namespace erase_threads {

// Rewritable DVD and BD media are erased by writing over them through a job; its writer
// thread is started here and joined by the erase's worker once GDT_Erase has returned, so
// no thread of an erase outlives it.
std::mutex& mutex() {
  // Shared by every erase, so create() and joinAll() guard the list with it.
  static std::mutex m;
  return m;
}

std::vector<std::thread>& started() {
  static std::vector<std::thread> threads;
  return threads;
}

// Called by the engine to start a writer thread. The flag and shared data are ignored. Returns 1
// when the thread started and 0 when no routine was given or the thread could not be created.
std::int32_t create(std::int16_t /*flag*/, BP_ThreadRoutine routine,
                    BP_RuntimeSharedData* /*shared*/, std::uint32_t userData) {
  if (!routine) return 0;
  std::lock_guard lock(mutex());
  try {
    started().emplace_back([routine, userData] { routine(userData); });
  } catch (const std::system_error&) {
    return 0;  // the engine ends the job with an error
  }
  return 1;
}

// The list is swapped out under the lock and joined outside it. A thread being joined that called
// create() would otherwise deadlock on the mutex.
void joinAll() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex());
    threads.swap(started());
  }
  for (std::thread& t : threads)
    if (t.joinable()) t.join();
}

}  // namespace erase_threads

EraseController::EraseController(DeviceListManager* devices, QObject* parent)
    : QObject(parent), devices_(devices) {
  // A disc taken out or put in while the panel is up changes what it offers.
  NotificationCenter& center = NotificationCenter::instance();
  // Either notification refreshes the drive line and what the panel enables.
  for (const char* name : {VUK_DriveInfoUpdated, VUK_DeviceStatusChangedNotification})
    center.observe(this, QString::fromLatin1(name), NotificationCenter::AnySender,
                   [this](const Notification&) { showDrive(); });
}

EraseController::~EraseController() {
  // Raised before the join, because the worker was handed a pointer to cancel_. The join keeps the
  // worker from using this object after destruction.
  cancel_ = true;
  worker_.cancelAndJoin();
}

bool EraseController::setDeviceRef(std::uint32_t ref) {
  // The drive cannot change mid-erase; finished() still reports on erasingRef_.
  if (erasing_) return false;
  ref_ = ref;
  if (window_) showDrive();
  return true;
}

QWidget* EraseController::window() {
  // The panel is built on first use, so calls made before that only change ref_.
  if (!window_) build();
  return window_.get();
}

void EraseController::showWindow() {
  QWidget* w = window();
  showDrive();
  w->show();
  w->raise();
  w->activateWindow();
}

void EraseController::build() {
  window_ = std::make_unique<QWidget>(nullptr, Qt::Window);
  window_->setObjectName(QStringLiteral("ErasePanel"));
  window_->setWindowTitle(Msg::gui(QStringLiteral("Erase Disc")));
  auto* layout = new QVBoxLayout(window_.get());
  driveField_ = new QLabel(window_.get());
  driveField_->setObjectName(QStringLiteral("EPdriveField"));
  quick_ = new QRadioButton(Msg::gui(QStringLiteral("Quick Erase")), window_.get());
  quick_->setObjectName(QStringLiteral("EPquickSwitch"));
  full_ = new QRadioButton(Msg::gui(QStringLiteral("Full Erase")), window_.get());
  full_->setObjectName(QStringLiteral("EPfullSwitch"));
  quick_->setChecked(true);
  progress_ = new QProgressBar(window_.get());
  progress_->setObjectName(QStringLiteral("EPprogressBar"));
  progress_->setRange(0, 100);
  progress_->setValue(0);
  statusField_ = new QLabel(window_.get());
  statusField_->setObjectName(QStringLiteral("EPstatusField"));
  timeElapsedField_ = new QLabel(window_.get());
  timeElapsedField_->setObjectName(QStringLiteral("EPtimeElapsedField"));
  eraseButton_ = new QPushButton(Msg::gui(QStringLiteral("Erase")), window_.get());
  eraseButton_->setObjectName(QStringLiteral("EPeraseButton"));
  eraseButton_->setDefault(true);
  closeButton_ = new QPushButton(Msg::gui(QStringLiteral("Close")), window_.get());
  closeButton_->setObjectName(QStringLiteral("EPcloseButton"));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(closeButton_);
  buttons->addWidget(eraseButton_);
  for (QWidget* w : {static_cast<QWidget*>(driveField_), static_cast<QWidget*>(quick_),
                     static_cast<QWidget*>(full_), static_cast<QWidget*>(progress_),
                     static_cast<QWidget*>(timeElapsedField_), static_cast<QWidget*>(statusField_)})
    layout->addWidget(w);
  layout->addLayout(buttons);
  connect(eraseButton_, &QPushButton::clicked, this, [this] { (void)startErase(); });
  connect(closeButton_, &QPushButton::clicked, window_.get(), &QWidget::close);
}

// Every widget check below relies on build() having run; driveField_ is the first one it sets.
void EraseController::showDrive() {
  if (!driveField_) return;
  const bool known = devices_ && isRealDriveRef(ref_);
  driveField_->setText(known ? devices_->titleOfDrive(ref_, true)
                             : Msg::gui(QStringLiteral("N/A")));
  // While erasing, only the drive title is refreshed. Enablement belongs to setBusy() until
  // finished() calls it with false.
  if (erasing_) return;
  // Only a rewritable disc is offered an erase; a write-once disc says why it is not.
  const bool erasable = known && devices_->discCanBeErased(ref_);
  for (QWidget* w : {static_cast<QWidget*>(eraseButton_), static_cast<QWidget*>(quick_),
                     static_cast<QWidget*>(full_)})
    w->setEnabled(erasable);
  const bool discIn = known && devices_->DDI_getProfile(ref_) != 0;
  if (!erasable && discIn) {
    statusField_->setText(Msg::gui(QStringLiteral("Disc Cannot Be Erased")));
    mediumNoteShown_ = true;
  } else if (mediumNoteShown_) {
    statusField_->clear();
    mediumNoteShown_ = false;
  }
}

void EraseController::setBusy(bool busy) {
  if (!window_) return;
  closeButton_->setEnabled(!busy);
  // Going idle restores enablement from the disc through showDrive(), not by enabling everything.
  if (!busy) {
    showDrive();
    return;
  }
  eraseButton_->setEnabled(false);
  quick_->setEnabled(false);
  full_->setEnabled(false);
}

bool EraseController::startErase() {
  if (erasing_ || !devices_ || !isRealDriveRef(ref_)) return false;
  if (devices_->statusOfDevice(ref_) != kDriveReady) {
    if (statusField_) statusField_->setText(Msg::gui(QStringLiteral("Drive Busy")));
    return false;
  }
  // The disc as it is now, not as the panel last saw it: a drive is never sent an erase for
  // a disc that cannot take one.
  (void)devices_->DDI_getDiscInfo(ref_);
  if (!devices_->discCanBeErased(ref_)) {
    showDrive();
    return false;
  }
  const std::uint8_t blank = full_ && full_->isChecked() ? kFullBlank : kQuickBlank;
  erasing_ = true;
  erasingRef_ = ref_;
  cancel_ = false;
  // The drive is marked and announced as erasing before the worker starts, so other windows see it
  // busy at once.
  devices_->updateStatus(erasingRef_, kDriveErasing);
  NotificationCenter::instance().post(QString::fromLatin1(VUK_DeviceStatusChangedNotification));
  setBusy(true);
  if (progress_) progress_->setValue(0);
  mediumNoteShown_ = false;
  if (statusField_) statusField_->setText(Msg::gui(QStringLiteral("Erasing Disc")));
  eraseStart_ = engineClock().now();
  // -1 never equals a real count, so the next call always writes the first "0" time.
  eraseSeconds_ = -1;
  showElapsedTime();
  (void)eraseTimer_.start(std::chrono::seconds(1), [this] { showElapsedTime(); });
  emit eraseStarted();

  struct Result {
    EngineStatus status;
    MMC_SenseData sense;
  };
  // Copied so the worker never reads the member from its own thread.
  const std::uint32_t ref = erasingRef_;
  worker_.run(
      [this, ref, blank](std::stop_token) {
        const GDT_EraseController controller{&erase_threads::create,
                                             &EraseController::relayProgress, this, &cancel_};
        Result r{kNoErr, {}};
        r.status = GDT_Erase(ref, blank, &controller, &r.sense);
        // Every writer thread the engine started must end before the result is handed on.
        erase_threads::joinAll();
        return r;
      },
      [this](Result r) { finished(r.status, r.sense); });
  return true;
}

// The engine's progress callback, run on its own thread; the update is posted to the main thread
// with controller as context.
void EraseController::relayProgress(void* self, std::uint32_t done, std::uint32_t total) {
  auto* controller = static_cast<EraseController*>(self);
  postToMain([controller, done, total] { controller->showProgress(done, total); }, controller);
}

void EraseController::showProgress(std::uint32_t done, std::uint32_t total) {
  if (!progress_ || !erasing_) return;
  // For example, 150 of 600 gives 25. A zero total gives 0, and results are clamped to 100.
  // Updates arriving after finished() are dropped because erasing_ is false by then.
  const std::uint64_t percent = total == 0 ? 0 : std::uint64_t{done} * 100 / total;
  progress_->setValue(static_cast<int>(std::min<std::uint64_t>(percent, 100)));
}

void EraseController::showElapsedTime() {
  const std::int64_t seconds =
      std::chrono::duration_cast<std::chrono::seconds>(engineClock().now() - eraseStart_).count();
  // Called once a second by the timer; the label is rewritten only when the whole-second count has
  // changed.
  if (seconds == eraseSeconds_ || !timeElapsedField_) return;
  eraseSeconds_ = seconds;
  timeElapsedField_->setText(QString::fromStdString(secondsToTimeString(seconds)));
}

void EraseController::finished(EngineStatus status, const MMC_SenseData& sense) {
  // The final time is written before the timer stops, so the label shows the full duration.
  showElapsedTime();
  eraseTimer_.stop();
  erasing_ = false;
  lastResult_ = status;
  lastSense_ = sense;
  if (devices_) {
    // The drive is freed and its disc state re-read before the change is announced, so observers
    // see the erased disc.
    devices_->updateStatus(erasingRef_, kDriveReady);
    (void)devices_->refreshDiscStateNow(erasingRef_, true);
  }
  NotificationCenter::instance().post(QString::fromLatin1(VUK_DeviceStatusChangedNotification));
  setBusy(false);
  if (statusField_) {
    if (status == kNoErr) {
      progress_->setValue(100);
      statusField_->setText(Msg::gui(QStringLiteral("Erase Complete")));
    } else if (GDT_EraseRefused(status, sense)) {
      // The drive's sense says nothing a person can act on: the disc is one it will not erase.
      statusField_->setText(Msg::gui(QStringLiteral("Disc Cannot Be Erased")));
    } else {
      statusField_->setText(cfmt(QStringLiteral("%@ %@"), Msg::gui(QStringLiteral("Erase Failed")),
                                 Msg::engineError(status)));
    }
  }
  emit eraseFinished(status);
}

}  // namespace quillion
