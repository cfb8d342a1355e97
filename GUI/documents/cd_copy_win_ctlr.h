// SPDX-License-Identifier: GPL-2.0-or-later
// The window of a disc copy: a whole disc, or an image file, copied to a recorder or to an
// image file. Its own panel is the source side (the drive or the image reader, the disc's
// state, its tracks, the copy-to-hard-disk-first switch); the destination side and the burn
// road are the base's. The window chooses the job by route (drive to image, image to
// drives, drive to drives), refuses unsuitable sources and media before any job exists, and
// routes two copies through a temporary image: one whose source and destination are the same
// drive, and one asked to go through the hard disk first. A drive-to-drive copy may first
// measure how fast the source reads.
//
// The source's description is always the window's own copy, whether a drive's (the device
// list may replace its record at any refresh) or an image's, so nothing is freed twice.
#pragma once

#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "documents/cd_copy_track_table.h"
#include "framework/repeating_timer.h"
#include "layout/base_layout_win_ctlr.h"
#include "services/device_list_manager.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableView;

namespace quillion {

class VUK_DMGFileHandler;
namespace burn {
class OverburnPrompt;
class WaitSheet;
}

struct CopySourcePanel {
  QWidget* box = nullptr;
  QComboBox* sourceDriveButton = nullptr;
  QLabel* interfaceIconView = nullptr;
  QLabel* srcDiscTypeField = nullptr;
  QLabel* srcDiscSizeField = nullptr;
  QLabel* sessionTrackField = nullptr;
  QPushButton* srcChangeImageButton = nullptr;
  QPushButton* srcEjectButton = nullptr;
  QCheckBox* srcToHDFirstButton = nullptr;
  QTableView* cdCopyLayoutView = nullptr;
};

// The sheet of the source speed test, and the sheet that offers its result.
struct SpeedTestSheets {
  std::unique_ptr<QDialog> SDSEvalWindow;
  QProgressBar* SDSProgress = nullptr;
  QLabel* SDSKBPerSecField = nullptr;
  QPushButton* SDSCancelButton = nullptr;
  std::unique_ptr<QDialog> SDSResultsPanel;
  QLabel* SDSUpdateField = nullptr;
  QPushButton* SDSUpdateSpeedButton = nullptr;
  QPushButton* SDSKeepSpeedButton = nullptr;
};

// Kinds of an image source as the job takes them.
enum CopyImageKind : std::uint32_t {
  kCopyImageNone = 0,
  kCopyImageNative = 1,   // "wlt"
  kCopyImageDisk = 3,     // a disk image read as 2048-byte blocks
  kCopyImageRawSectors = 6,  // a "qdi" image of raw 2352-byte sectors: one track, as a cue gives
  kCopyImageBinCue = 7,   // given by its cue file
};

// A source of sound tracks alone: its room on a disc is told in playing time.
bool sourcePlaysOnly(const GDT_DiscInfo& disc);

class CDCopyWinCtlr : public BaseLayoutWinCtlr {
  Q_OBJECT

 public:
  explicit CDCopyWinCtlr(const LayoutKind& kind);
  ~CDCopyWinCtlr() override;

  CopySourcePanel* sourcePanel() const { return source_.get(); }
  CDCopyTrackTable& trackTable() { return tracks_; }
  const GDT_DiscInfo* srcDiscInfo() const { return srcDisc_ ? srcDisc_->get() : nullptr; }
  std::uint32_t fileImageType() const { return fileImageType_; }
  std::uint32_t dmgTotalBlocks() const { return dmgTotalBlocks_; }
  const VUK_DMGFileHandler* dmgFileHandler() const { return dmgFileHandler_.get(); }
  QString singleDriveTempPath() const { return singleDriveTempPath_; }
  burn::WaitSheet* imageProgressSheet() const { return imageProgress_.get(); }
  // The busy sheet of a press that waits for a worker.
  burn::WaitSheet* pressWaitSheet() const { return pressWait_.get(); }
  SpeedTestSheets* speedTestSheets() const { return sds_.get(); }
  bool startedCopyThroughImage() const { return startedSDCopyFirst_ || startedCopyToHDFirst_; }

  void loadLayout(const LayoutFileIO& file) override;

  // ---- the source side ----
  void deviceListDidChange() override;
  void deviceStatusDidChange() override;
  void LayoutUpdateDrive() override;
  virtual void toggleSource();
  void copyToHDFirst(bool on);
  void srcEject();
  // The open panel for another image, and its end.
  void changeImage() { getSrcImageFile(); }
  void getSrcImageFile();
  void openImagePanelDidEnd(int returnCode, const QStringList& paths);
  // Image files dropped on the track table: `accept` false only asks whether they are taken.
  bool imageFilesDropped(const QStringList& paths, bool accept);

  // ---- the burn ----
  BurnCheck BSburnDisc() override;
  void BSstartDiscBurn(int senderTag) override;
  void BSCancelSheet() override;
  void burnCompleted(int result) override;
  void ASalertOk() override;

  // ---- the copy through a temporary image ----
  void PSImageCancel();
  bool isReadTimerRunning() const { return readTimer_.isRunning(); }

  // ---- the source speed test ----
  void SDSCancel();
  void SDSUpdateSpeed();
  void SDSKeepSpeed();
  bool readyToBurn() const { return readyToBurn_ && doneCheckingSpeed_; }
  bool isSpeedTestTimerRunning() const { return sdsTimer_.isRunning(); }
  double extractSpeed() const { return extractSpeed_; }
  std::uint32_t extractSpeedInX() const { return extractSpeedInX_; }
  int getRecommendedSpeed() const;

 protected:
  // While a press waits for a worker (a disc read, an unmount), a busy sheet says so; its
  // Cancel gives the press up.
  void showPressWaiting(bool waiting) override;
  // The source drive's disc unmounted on a worker (the system's unmount can keep its caller
  // waiting), then `then`; an image source goes on at once.
  void afterSourceUnmounted(std::function<void()> then);
  // The source as the press takes it: a drive's disc as the device list keeps it (read on a
  // worker first when not current, the press then made again). False when the press waits,
  // or is refused for a disc still coming up.
  bool sourceTakenForPress();

  // The source and the destination, each a drive or an image file, into the layout state.
  void storeDestination() override;
  bool awaitsSavedDrive() const override {
    return savedSource_.awaited() || BaseLayoutWinCtlr::awaitsSavedDrive();
  }
  // The source image, when `image` names it: a look at two files, made here.
  void findImageSource(const QString& image, std::function<void(const QString&)> found) override;
  QString imageSourceAt(const QString& image) const;
  // The copy waited for a blank disc after reading its source to a temporary image: the
  // image goes and the source is chosen again.
  void blankDiscWaitCancelled() override;
  // A read into a temporary image is a run too: a quit or a close stops it as its Cancel does.
  bool runUnderWay() const override;
  bool burnBetweenItsSheets() const override { return sdsTimer_.isRunning(); }
  void cancelRun() override;
  RunKind runKind() const override;
  QString runDriveName() override;

  std::unique_ptr<QMainWindow> makeWindow() override;
  void windowDidLoad() override;

  // The source the pop-up shows; kNoDestination when it shows none.
  std::uint32_t srcDriveRef() const { return burnSettings().srcDriveRef; }
  bool sourceIsImage() const { return srcDriveRef() == kBP_NativeImageWriter; }
  void selectSource(std::uint32_t ref);
  // The to-disk-first switch as the source and destination allow it.
  void updateToHDFirstSwitch();
  // Sets the job's source: the image (with its kind and size) or the drive.
  EngineStatus applyCopySource(BP_JobRef job);
  // A DVD copied must be one session whose first track is Mode 1.
  bool dvdCopyRestricted(const GDT_DiscInfo& source) const;
  // The read into a temporary image; the subclass's to-disk-first read ends its own way.
  bool startReadToTempImage(bool singleDrive);
  virtual void readIntoTempImageEnded();
  void readProgressFunction();
  // The read over without an image: its job and sheet end and the user is told `failure`.
  void readIntoTempImageStopped(std::int32_t failure, const MMC_SenseData& sense);
  void cancelCopyToHDFunction();
  void deleteTempImageIfOurs(const QString& path);
  // The source becomes the temporary image just read.
  void takeTempImageAsSource();
  // The image reader's file becomes `path`, described anew when it is shown: what the panel
  // shows of an image, and what the copy is held to, is the image as it was when chosen.
  void chooseImagePath(const QString& path);
  void restoreSourceAfterTempImage();
  // The result sheet offers the temporary image of a copy through the hard disk.
  void offerTempImageOfCopy();
  // The result's note of a copy written without its source's CD-Text, which the source drive
  // failed to read: the drive and what it said. None when it read them or had none.
  QStringList sourceCDTextNotes() const;
  bool startedSDCopyFirst_ = false;
  bool startedCopyToHDFirst_ = false;
  std::uint32_t srcDriveRefBeforeHDCopy_ = 0;
  QString singleDriveTempPath_;
  // What the read into the temporary image met reading the source's CD-Text: the copy burnt
  // from that image is written without the texts, and its result says so, as a direct copy's
  // does. Kept only for the burn of that image.
  BP_SourceCDTextFailure tempImageCDTextFailure_{};
  // The drive and disc a copy through the hard disk read, shown while its image is the source.
  QString copiedDrive_;
  QString copiedDisc_;
  RepeatingTimer readTimer_;
  RepeatingTimer cancelReadTimer_;
  std::unique_ptr<burn::WaitSheet> imageProgress_;
  std::atomic<bool> cancelCopyToHDRead_{false};

 private:
  void buildSourcePanel(QMainWindow* window);
  void wireSourcePanel();
  void fillSourcePopup();
  void showImageSource();
  // The description of the image at `path` as the reader gives it now; null when it has none.
  std::optional<CachedDiscInfo> readImageRecord(const QString& path) const;
  void showDriveSource(std::uint32_t ref);
  // The disc in a ready source drive as the panel describes it: its kind and size.
  QString driveDiscText(std::uint32_t ref);
  void setSourceRecord(const GDT_DiscInfo* info);
  // The image road of the open panel and of a drop; answers whether the path was taken.
  bool takeImageFile(const QString& path);
  bool takeDiskImage(const QString& path);
  bool takeRawSectorImage(const QString& path);
  // The alert of an image this system cannot copy, with the reason of `messageKey` (its %@
  // the file's name); false.
  bool refuseImage(const char* messageKey, const QString& path);
  // The alert of a disk image the handler found no disc in, saying why; false.
  bool refuseDiskImage(const VUK_DMGFileHandler& handler);
  // Whether the image at `path` cannot be read as `kind`: a choice of the user's is then
  // refused with the reader's reason and what to do (an image a layout named stays named).
  bool refuseUnreadableImage(const QString& path, std::uint32_t kind);
  void checkDMG();
  void dmgChecked(bool ok, bool keepUnreadable);
  QString binCuePartner(const QString& path) const;

  // Speed test (cd_copy_speed_test.cpp).
  bool speedTestLetsBurnStart(int senderTag);
  void startCheckingSrcDriveSpeed();
  void speedTestEnded();
  // Asks a running measurement to stop; a window that goes lets go of its worker.
  void stopSpeedTest();
  void SDSProgressFunction();
  void promptUserForNewSpeed();
  void setupRecommendedSpeed();
  void buildSpeedTestSheets(QMainWindow* window);

  std::unique_ptr<burn::WaitSheet> pressWait_;
  // The source drive whose disc a worker reads for the panel; 0 without one.
  std::uint32_t sourceReadAwaited_ = 0;
  bool sourceJustRead_ = false;  // the panel shown again: that reading just ended

  std::unique_ptr<CopySourcePanel> source_;
  // The source drive a loaded layout names, chosen once listed unless the user chose another.
  SavedDrive savedSource_;
  CDCopyTrackTable tracks_;
  std::optional<CachedDiscInfo> srcDisc_;
  // The image source's description, read once for the path it was read for.
  std::optional<CachedDiscInfo> imageRecord_;
  QString imageRecordPath_;
  std::uint32_t fileImageType_ = kCopyImageNone;
  std::shared_ptr<VUK_DMGFileHandler> dmgFileHandler_;
  QString dmgFilePath_;
  std::uint32_t dmgTotalBlocks_ = 0;
  bool dmgMounted_ = false;
  bool keepUnreadableImage_ = false;

  std::unique_ptr<burn::OverburnPrompt> overburnPrompt_;
  std::unique_ptr<SpeedTestSheets> sds_;
  struct SpeedTest;
  std::shared_ptr<SpeedTest> speedTest_;
  double extractSpeed_ = 0;
  std::uint32_t extractSpeedInX_ = 0;
  int newSpeed_ = 0;
  bool readyToBurn_ = true;
  bool doneCheckingSpeed_ = false;
  RepeatingTimer sdsTimer_;
};

}  // namespace quillion
