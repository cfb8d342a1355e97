// SPDX-License-Identifier: GPL-2.0-or-later
// The source speed test of a drive-to-drive copy: before the burn the first quarter of the
// source (at most 10,000 CD or 80,000 DVD sectors) is read, and a chosen write speed the
// reader could not keep fed once the cache drains is lowered, or the user is asked. A test
// that measures nothing (cancelled, no readable track, no time passed) lets the burn go on at
// the chosen speed.
#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

#include "documents/cd_copy_win_ctlr.h"
#include "documents/copy_speed_rules.h"
#include "framework/cfmt.h"
#include "framework/defaults.h"
#include "framework/sheet_host.h"
#include "quillion/GDT.h"
#include "quillion/clock.h"
#include "services/preference_keys.h"

namespace quillion {

namespace {

using namespace std::chrono_literals;
// Each tick refreshes the test's sheet and checks whether the burn may go on, so a burn held for
// the test starts within about a second of the test ending or the user's choice.
constexpr auto kSpeedTestPoll = 1s;

}  // namespace

// What the measurement's worker and the window share; the worker holds it too, so the
// window may go first.
struct CDCopyWinCtlr::SpeedTest {
  // Copied from the window so the worker never asks the window for its drive.
  std::uint32_t source = 0;
  // Selects the DVD cap in sectorsToCheck and the DVD scale in rateInX, and scales the shown rate
  // by 0.125.
  bool dvd = false;
  // The worker stops once its count passes this, so the count may exceed it by up to one read's
  // worth of sectors.
  std::uint32_t totalSectorsToCheck = 0;
  // Tracks are read from 1 up to this number, in order.
  int numberOfTracksToExtract = 0;
  // Set on the window's thread by stopSpeedTest or SDSCancel; the worker checks it between reads,
  // so a cancel takes effect only after the read in progress returns.
  std::atomic<bool> cancel{false};
  // Written by the worker after each read and polled by SDSProgressFunction on the timer while the
  // worker still runs.
  std::atomic<std::uint32_t> sectorsRead{0};
  // Counts from the first read that returned data, so time spent before any sector came back is
  // not in the rate.
  std::atomic<std::int64_t> elapsedNanos{0};
  bool measured = false;  // written by the worker, read after it ended
};

// Both dialogs own their widgets as Qt children, and sds_ owns the dialogs; this must have run
// before any speed test method dereferences sds_.
void CDCopyWinCtlr::buildSpeedTestSheets(QMainWindow* window) {
  auto s = std::make_unique<SpeedTestSheets>();
  s->SDSEvalWindow = std::make_unique<QDialog>(window);
  s->SDSEvalWindow->setObjectName(QStringLiteral("SDSEvalWindow"));
  s->SDSEvalWindow->setWindowTitle(guiText("Testing Source Speed"));
  auto* box = new QVBoxLayout(s->SDSEvalWindow.get());
  box->addWidget(new QLabel(guiText("Testing Source Speed"), s->SDSEvalWindow.get()));
  s->SDSProgress = new QProgressBar(s->SDSEvalWindow.get());
  s->SDSProgress->setObjectName(QStringLiteral("SDSProgress"));
  // A percentage: SDSProgressFunction caps its value at 100.
  s->SDSProgress->setRange(0, 100);
  s->SDSKBPerSecField = new QLabel(QStringLiteral("0"), s->SDSEvalWindow.get());
  s->SDSKBPerSecField->setObjectName(QStringLiteral("SDSKBPerSecField"));
  s->SDSCancelButton = new QPushButton(guiText("Cancel"), s->SDSEvalWindow.get());
  s->SDSCancelButton->setObjectName(QStringLiteral("SDSCancelButton"));
  box->addWidget(s->SDSProgress);
  box->addWidget(s->SDSKBPerSecField);
  box->addWidget(s->SDSCancelButton, 0, Qt::AlignRight);

  s->SDSResultsPanel = std::make_unique<QDialog>(window);
  s->SDSResultsPanel->setObjectName(QStringLiteral("SDSResultsPanel"));
  s->SDSResultsPanel->setWindowTitle(guiText("Testing Source Speed"));
  auto* result = new QVBoxLayout(s->SDSResultsPanel.get());
  s->SDSUpdateField = new QLabel(s->SDSResultsPanel.get());
  s->SDSUpdateField->setObjectName(QStringLiteral("SDSUpdateField"));
  s->SDSUpdateField->setWordWrap(true);
  s->SDSUpdateSpeedButton = new QPushButton(s->SDSResultsPanel.get());
  s->SDSUpdateSpeedButton->setObjectName(QStringLiteral("SDSUpdateSpeedButton"));
  s->SDSKeepSpeedButton = new QPushButton(s->SDSResultsPanel.get());
  s->SDSKeepSpeedButton->setObjectName(QStringLiteral("SDSKeepSpeedButton"));
  result->addWidget(s->SDSUpdateField);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(s->SDSKeepSpeedButton);
  buttons->addStretch(1);
  buttons->addWidget(s->SDSUpdateSpeedButton);
  result->addLayout(buttons);
  // Shown through sheets().beginSheet rather than run as modal loops, so the window's timer keeps
  // ticking while they are up.
  for (QDialog* d : {s->SDSEvalWindow.get(), s->SDSResultsPanel.get()}) d->setModal(false);
  sds_ = std::move(s);
}

// True lets BSstartDiscBurn go on now; false means a test began, and the timer will call
// BSstartDiscBurn(-1) once the ready flags are set.
bool CDCopyWinCtlr::speedTestLetsBurnStart(int senderTag) {
  const std::uint32_t src = srcDriveRef();
  const std::uint32_t dst = burnSettings().dstDriveRef;
  const bool driveToDrive = isRealDriveRef(src) && isRealDriveRef(dst) && src != dst;
  if (!driveToDrive) return true;
  // A negative tag is the resumed start, so it only reports the flags and never begins a second
  // test.
  if (senderTag < 0) return readyToBurn();
  // Ready is set first, so every early return below leaves the burn free to start at the chosen
  // speed.
  readyToBurn_ = true;
  doneCheckingSpeed_ = true;
  if (!defaults().boolValue(QString::fromLatin1(VUKTestSrcSpeedKey))) return true;
  const SpeedModel& speeds = speedModel();
  // At the lowest speed there is nothing to lower.
  if (speeds.isEmpty() || speeds.lowest() == burnSettings().burningSpeed) return true;
  if (const GDT_DiscInfo* source = srcDiscInfo()) {
    // The largest stretch the writer is fed without a break: a whole session when writing SAO,
    // otherwise a track.
    const std::uint32_t size = optionsState().useSAO ? source->largestSession : source->largestTrack;
    const BurnSettings& s = burnSettings();
    const std::uint32_t multiplier = static_cast<std::uint32_t>(
        std::max(0, defaults().intValue(QString::fromLatin1(VUKCacheSizeKey))));
    // When the cache at the chosen speed can hold that whole stretch, the reader never has to keep
    // pace, so no test is run.
    if (copy_speed::cacheSectors(multiplier, s.burningSpeed) >= size) return true;
  }
  // These stay false until speedTestEnded, promptUserForNewSpeed or the results panel's buttons
  // set them again.
  readyToBurn_ = false;
  doneCheckingSpeed_ = false;
  if (window()->isMinimized()) window()->showNormal();
  // The options sheet is closed first so the test's progress sheet can take the window.
  if (BurnOptionsSheet* options = burnOptionSheet();
      options && sheets().currentSheet() == options->dialog.get())
    sheets().endSheet(options->dialog.get(), 1);
  // Started before the test so that even a test ended at once is picked up on the next tick.
  sdsTimer_.start(kSpeedTestPoll, [this] { SDSProgressFunction(); });
  startCheckingSrcDriveSpeed();
  // BSstartDiscBurn returns on this without making a job.
  return false;
}

void CDCopyWinCtlr::startCheckingSrcDriveSpeed() {
  // Cleared so a rate from an earlier test never feeds getRecommendedSpeed if this one measures
  // nothing.
  extractSpeed_ = 0;
  extractSpeedInX_ = 0;
  const std::uint32_t src = srcDriveRef();
  // The disc as the press took it, or as the device list keeps it now when that is current:
  // it is not read again here.
  if (DeviceListManager* list = devices();
      list && isRealDriveRef(src) && list->discStateCurrent(src)) {
    const DiscInDriveInfo kept = list->getDiscInfo(src);
    setSourceRecord(kept.discInfo ? kept.discInfo->get() : nullptr);
  }
  const GDT_DiscInfo* source = srcDiscInfo();
  // The timer started by the caller then sees the flags and starts the burn on its next tick.
  if (!source || source->trackCount == 0) {
    // Nothing to measure: the burn goes on at the chosen speed.
    readyToBurn_ = true;
    doneCheckingSpeed_ = true;
    return;
  }
  auto test = std::make_shared<SpeedTest>();
  test->source = src;
  test->dvd = source->mediumClass == kGDT_MediumDVDorBD;
  // For example, 300,000 used blocks give a quarter of 75,000, and tracksToExtract picks from the
  // track lengths the tracks that quarter is read from.
  const std::uint32_t quarter = source->usedBlocks / 4;
  std::vector<std::uint32_t> lengths;
  for (std::uint16_t i = 0; i < source->trackCount; ++i) lengths.push_back(GDT_Tracks(source)[i].length);
  test->numberOfTracksToExtract = copy_speed::tracksToExtract(lengths, quarter);
  test->totalSectorsToCheck = copy_speed::sectorsToCheck(source->usedBlocks, test->dvd);
  // The end callback compares against this, so a test replaced by a newer one ends without
  // touching the window.
  speedTest_ = test;
  SpeedTestSheets& s = *sds_;
  s.SDSProgress->setValue(0);
  s.SDSKBPerSecField->setText(QStringLiteral("0"));
  s.SDSCancelButton->setEnabled(true);
  (void)sheets().beginSheet(s.SDSEvalWindow.get());
  // The measurement owns all it reads: a window closed meanwhile lets go of it.
  driveExecutor().run(
      [test] {
        std::vector<std::uint8_t> buffer;
        std::uint32_t sectors = 0;
        Clock::MonoTime start{};
        bool started = false;
        for (int track = 1; track <= test->numberOfTracksToExtract &&
                            sectors <= test->totalSectorsToCheck && !test->cancel;
             ++track) {
          std::uint32_t blockSize = 0, blockCount = 0;
          GDT_TrackExtraction* handle = GDT_ExtractTrack_Start(
              test->source, static_cast<std::uint16_t>(track), &blockSize, &blockCount);
          // A track that fails to open, or reports a zero block size, is skipped; its handle is
          // still passed to End, even when null.
          if (!handle || blockSize == 0) {
            GDT_ExtractTrack_End(handle, false);
            continue;
          }
          // A block larger than kReadBytes is still read one block at a time.
          const std::uint32_t perRead = std::max<std::uint32_t>(copy_speed::kReadBytes / blockSize, 1);
          buffer.resize(std::size_t{perRead} * blockSize);
          for (;;) {
            std::uint32_t got = 0;
            const EngineStatus st = GDT_ExtractTrack_Continue(
                handle, buffer.data(), perRead, static_cast<std::uint32_t>(buffer.size()), &got);
            // The clock starts at the first data, so seek and spin-up time does not lower the
            // rate.
            if (!started && got > 0) {
              start = engineClock().now();
              started = true;
            }
            sectors += got;
            test->sectorsRead = sectors;
            if (started)
              test->elapsedNanos = (engineClock().now() - start).count();
            // An error, an empty read, passing the cap or a cancel ends this track; the outer loop
            // then checks the cap and cancel again.
            if (st != kNoErr || got == 0 || sectors > test->totalSectorsToCheck || test->cancel)
              break;
          }
          GDT_ExtractTrack_End(handle, false);
        }
        (void)GDT_ReserveDrive(test->source, false);
        // Nothing read, or a cancel, leaves the test unmeasured, which lets the burn keep its
        // chosen speed.
        test->measured = started && !test->cancel;
      },
      [this, test] {
        if (test == speedTest_) speedTestEnded();
      });
}

// Only asks the worker to stop; the end still arrives through speedTestEnded.
void CDCopyWinCtlr::stopSpeedTest() {
  if (speedTest_) speedTest_->cancel = true;
}

void CDCopyWinCtlr::speedTestEnded() {
  // Taking the test out stops SDSProgressFunction's polling and makes any later end callback for
  // it fail the match.
  const std::shared_ptr<SpeedTest> test = std::exchange(speedTest_, nullptr);
  SpeedTestSheets& s = *sds_;
  const double seconds = static_cast<double>(test->elapsedNanos) / 1e9;
  // A read that took no measurable time gives no rate.
  extractSpeed_ = test->measured && seconds > 0
                      ? static_cast<double>(static_cast<std::uint64_t>(test->sectorsRead / seconds))
                      : 0;
  extractSpeedInX_ = copy_speed::rateInX(extractSpeed_, test->dvd);
  s.SDSProgress->setValue(100);
  if (window()->isMinimized()) window()->showNormal();
  if (sheets().currentSheet() == s.SDSEvalWindow.get()) sheets().endSheet(s.SDSEvalWindow.get(), 1);
  s.SDSKBPerSecField->setText(QStringLiteral("0"));
  const GDT_DiscInfo* source = srcDiscInfo();
  if (!test->measured || extractSpeed_ <= 0 || !source) {
    readyToBurn_ = true;
    doneCheckingSpeed_ = true;
    return;
  }
  const std::uint32_t size = optionsState().useSAO ? source->largestSession : source->largestTrack;
  const std::uint32_t multiplier = static_cast<std::uint32_t>(
      std::max(0, defaults().intValue(QString::fromLatin1(VUKCacheSizeKey))));
  // The rate is clamped to the largest 32-bit value before it is passed on.
  extractSpeedInX_ = copy_speed::safeWriteSpeed(
      static_cast<std::uint32_t>(std::min(extractSpeed_, 4294967295.0)), test->dvd,
      copy_speed::cacheSectors(multiplier, burnSettings().burningSpeed), size,
      speedModel().speeds());
  // A safe speed of 0, or one no lower than the chosen speed, keeps the chosen speed without
  // asking.
  if (extractSpeedInX_ == 0 || extractSpeedInX_ >= burnSettings().burningSpeed) {
    readyToBurn_ = true;
    doneCheckingSpeed_ = true;
    return;
  }
  // A preference of 1 applies the recommended speed silently; any other value asks the user.
  if (defaults().intValue(QString::fromLatin1(VUKTestSrcPromptKey)) == 1) {
    setupRecommendedSpeed();
    readyToBurn_ = true;
    doneCheckingSpeed_ = true;
    return;
  }
  promptUserForNewSpeed();
}

// Counts down from the safe speed to the first one the model supports, so 10 with 4, 8 and 16
// supported gives 8; with no rate, or none supported at or below it, the model's lowest is
// returned.
int CDCopyWinCtlr::getRecommendedSpeed() const {
  const SpeedModel& speeds = speedModel();
  if (extractSpeed_ > 0) {
    for (std::uint32_t x = extractSpeedInX_; x >= 1; --x)
      if (speeds.isSupportedSpeed(x)) return static_cast<int>(x);
  }
  return static_cast<int>(speeds.lowest());
}

void CDCopyWinCtlr::promptUserForNewSpeed() {
  // Kept for SDSUpdateSpeed, which applies it when the user chooses Update.
  newSpeed_ = getRecommendedSpeed();
  if (newSpeed_ < 1) {
    // No speed to offer: the burn goes on as chosen.
    readyToBurn_ = true;
    doneCheckingSpeed_ = true;
    return;
  }
  SpeedTestSheets& s = *sds_;
  s.SDSUpdateField->setText(cfmt(guiText("Update Source Speed to x speed"), newSpeed_));
  s.SDSUpdateSpeedButton->setText(cfmt(guiText("Update Source Speed"), newSpeed_));
  s.SDSKeepSpeedButton->setText(
      cfmt(guiText("Keep Source Speed"), static_cast<int>(burnSettings().burningSpeed)));
  s.SDSUpdateSpeedButton->setEnabled(true);
  s.SDSKeepSpeedButton->setEnabled(true);
  (void)sheets().beginSheet(s.SDSResultsPanel.get());
}

void CDCopyWinCtlr::setupRecommendedSpeed() {
  if (extractSpeed_ <= 0) return;
  // A USB recorder keeps the speed chosen for it: its recommended speed is held low already.
  if (DeviceListManager* list = devices();
      list && isUsbInterface(list->driveInterface(list->getIndexOfDeviceByRef(burnSettings().dstDriveRef))
                                 .toStdString()))
    return;
  const int speed = getRecommendedSpeed();
  if (speed < 1) return;
  BurnOptionsSheet* options = burnOptionSheet();
  const int position = speedModel().positionOf(static_cast<std::uint32_t>(speed));
  if (!options || position < 0) return;
  // The recommended switch is turned off so the slider position just set is what holds.
  options->BSrecommendedSwitch->setChecked(false);
  options->BSspeedSlider->setValue(position);
  // The speed stored is the model's speed at that position, read back from the model.
  burnSettings().burningSpeed = speedModel().speedAt(position);
}

void CDCopyWinCtlr::SDSCancel() {
  if (speedTest_) speedTest_->cancel = true;
  // A cancelled test is unmeasured, so speedTestEnded lets the burn go on at the chosen speed.
  burnSettings().cancelConvert = true;
}

void CDCopyWinCtlr::SDSUpdateSpeed() {
  // Never below 1, so the burn never gets a zero speed from the panel.
  burnSettings().burningSpeed = static_cast<std::uint32_t>(std::max(newSpeed_, 1));
  SDSKeepSpeed();
}

void CDCopyWinCtlr::SDSKeepSpeed() {
  SpeedTestSheets& s = *sds_;
  if (sheets().currentSheet() == s.SDSResultsPanel.get())
    sheets().endSheet(s.SDSResultsPanel.get(), 1);
  // The burn itself starts on the timer's next tick, not here.
  readyToBurn_ = true;
  doneCheckingSpeed_ = true;
}

void CDCopyWinCtlr::SDSProgressFunction() {
  if (speedTest_) {
    const SpeedTest& t = *speedTest_;
    const std::uint32_t sectors = t.sectorsRead;
    if (t.totalSectorsToCheck > 0)
      sds_->SDSProgress->setValue(static_cast<int>(
          std::min<std::uint64_t>(std::uint64_t{sectors} * 100 / t.totalSectorsToCheck, 100)));
    const double seconds = static_cast<double>(t.elapsedNanos) / 1e9;
    if (seconds > 0)
      sds_->SDSKBPerSecField->setText(
          cfmt(QStringLiteral("%f"), sectors / seconds / 76 * (t.dvd ? 0.125 : 1.0)));
  }
  if (!readyToBurn()) return;
  // Stopped before the resumed start, so a tick during the burn's start cannot start it again.
  sdsTimer_.stop();
  // The negative tag sends speedTestLetsBurnStart straight to the flags, so no second test runs.
  BSstartDiscBurn(-1);
  // The burn on its way now keeps the window itself, or it was refused: what waited for the
  // timer shows once the window is free, whichever sheet comes next or none.
  lookForAlertsInTurn();
}

}  // namespace quillion
