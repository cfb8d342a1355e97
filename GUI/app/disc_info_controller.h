// SPDX-License-Identifier: GPL-2.0-or-later
// The disc information panel: for one chosen drive, what kind of disc it holds, its state,
// whether it is rewritable, its used and free space, its sessions and tracks, a table of the
// tracks and, on request, the disc's CD-Text. From it the disc is ejected (or the tray
// closed) and handed to the erase panel.
#pragma once

#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "framework/repeating_timer.h"
#include "framework/worker_runner.h"
#include "quillion/GDT.h"
#include "quillion/MMC.h"
#include "quillion/status.h"
#include "services/track_extraction.h"

class QAbstractTableModel;
class QCheckBox;
class QComboBox;
class QDialog;
class QLabel;
class QProgressBar;
class QPushButton;
class QStandardItemModel;
class QTableView;

namespace quillion {

class DeviceListManager;
class SavePanel;
class SheetHost;

// Blocks as minutes, seconds and frames of 4500 and 75 blocks.
void AppendMinutesSecondsFrames(int* minutes, int* seconds, int* frames, std::uint32_t blocks);

// The track table's columns, in order; their identifiers are "Session", "Track", "Mode",
// "StartAdd" and "Length".
enum class DiscTrackColumn { Session, Track, Mode, StartAdd, Length };
inline constexpr int kDiscTrackColumns = 5;

// What the track table shows in `column` of `row`: audio tracks by time (their start counted
// from the two-second lead), data tracks and the detailed view by blocks; the session only on
// the first row of each.
QString discTrackCellText(std::span<const GDT_OneTrack> tracks, int row, DiscTrackColumn column,
                          bool detailed);

class DiscInfoController : public QWidget {
  Q_OBJECT

 public:
  // Shows the erase panel for a drive and answers its window, which the panel places below
  // its own title; null when there is no erase panel.
  using EraseOpener = std::function<QWidget*(std::uint32_t ref)>;

  DiscInfoController(DeviceListManager& devices, EraseOpener eraser, QWidget* parent = nullptr);
  ~DiscInfoController() override;

  void deviceListDidChange();
  void changedSrcDrive(int popupIndex);
  void deviceStatusDidChange();
  void setupDiscInfoFields();
  void toggleDetailMode(bool on);
  // Reads the disc's CD-Text on a worker, then shows it in a sheet, or the "No CD-Text"
  // alert; false when nothing was asked (another sheet is up, or the texts are being read).
  bool displayCDText();
  bool readingCDText() const { return readingCDText_; }
  void closeCDTextDisplay();
  void eraseDisc();
  void ejectDisc();

  // Extraction of the selected track: the save panel (a file already at the chosen path is
  // replaced only after the replace question's Replace), then (with room for it) the copy on
  // a worker under a progress sheet. False when nothing was asked (no track, a sheet is up).
  bool extractTrack();
  void extractCancel();
  bool isExtracting() const { return extracting_; }
  std::optional<TrackExtractionResult> lastExtraction() const { return lastExtraction_; }
  // The panel asking for the file's name; the platform's by default.
  void setSavePanel(SavePanel& panel) { savePanel_ = &panel; }

  std::uint32_t deviceRef() const { return deviceRef_; }
  int selectedTrack() const { return selectedTrack_; }
  bool detailedModeOn() const { return detailedModeOn_; }
  SheetHost& sheets() { return *sheets_; }

  // The panel's controls.
  QComboBox* srcDrive() const { return srcDrive_; }
  QLabel* discType() const { return discType_; }
  QLabel* driveStatus() const { return driveStatus_; }
  QLabel* discStatus() const { return discStatus_; }
  QLabel* rewritable() const { return rewritable_; }
  QLabel* usedSpace() const { return usedSpace_; }
  QLabel* freeSpace() const { return freeSpace_; }
  QLabel* numSessions() const { return numSessions_; }
  QLabel* numTracks() const { return numTracks_; }
  QCheckBox* detailSwitch() const { return detailSwitch_; }
  QTableView* discInfoLayout() const { return discInfoLayout_; }
  QPushButton* eraseButton() const { return eraseButton_; }
  QPushButton* ejectButton() const { return ejectButton_; }
  QPushButton* closeButton() const { return closeButton_; }
  QPushButton* cdTextButton() const { return cdTextButton_; }
  QPushButton* extractButton() const { return extractButton_; }
  QDialog* extractTrackPanel() const { return extractTrackPanel_; }
  QLabel* extractSectorsField() const { return extractSectorsField_; }
  QLabel* extractTimeField() const { return extractTimeField_; }
  QProgressBar* extractProgressBar() const { return extractProgressBar_; }
  QPushButton* extractCancelButton() const { return extractCancel_; }
  QDialog* cdTextDisplayPanel() const { return cdTextDisplayPanel_; }
  QTableView* cdTextDisplayView() const { return cdTextDisplayView_; }
  QPushButton* cdTextDisplayOkButton() const { return cdTextDisplayOkButton_; }

 private:
  void buildCDTextSheet();
  void showNotAvailable();
  // Has the disc read on a worker unless that is asked already; its record is then shown.
  void readDisc(std::uint32_t ref);
  // The CD-Text as a drive gave it: `entries` entries of kGDT_CDTextEntryBytes; none when
  // the disc has none. A drive that failed to read it leaves its status and sense instead.
  struct CDTextTable {
    std::uint32_t entries = 0;
    std::vector<char> bytes;
    EngineStatus status = kNoErr;
    MMC_SenseData sense{};
  };
  bool showCDText(const CDTextTable& read);
  void offerCDText(bool offered);
  void showDiscType(const GDT_DiscInfo& info, std::span<const GDT_OneTrack> tracks);
  void showSpace(const GDT_DiscInfo& info);
  void selectionDidChange();
  void buildExtractSheet();
  void savePanelDidEnd(const QString& path);
  void showExtractProgress(std::uint32_t done, std::uint32_t total);
  void extractionFinished(const TrackExtractionResult& result);

  DeviceListManager& devices_;
  EraseOpener eraser_;
  std::unique_ptr<SheetHost> sheets_;
  std::uint32_t deviceRef_ = 0;
  // A copy of the drive's description: the device list replaces its own when it reads the
  // drive again.
  std::optional<GDT_DiscInfo> discInfo_;
  std::vector<GDT_OneTrack> tracks_;
  int selectedTrack_ = -1;
  bool detailedModeOn_ = false;
  std::uint32_t blockSize_ = 2048;
  bool refreshing_ = false;
  // The drive's status the disc lines were made under.
  std::uint16_t linesStatus_ = 0;
  std::uint32_t readingRef_ = 0;  // the drive whose reading the panel asked for
  bool takeRecord_ = false;       // that reading has landed: its record is shown as it stands
  bool cdTextOffered_ = false;    // the disc may carry CD-Text
  bool readingCDText_ = false;
  SavePanel* savePanel_ = nullptr;
  bool selectedTrackIsAudio_ = false;
  std::uint32_t selectedTrackLength_ = 0;
  bool extracting_ = false;
  std::uint32_t extractRef_ = 0;
  int extractTrack_ = 0;  // the number of the track being saved
  QString extractPath_;           // where the running extraction puts its track
  bool extractReplaces_ = false;  // a file stood there when it began
  std::optional<TrackExtractionResult> lastExtraction_;
  Clock::MonoTime extractTotalTime_{};
  std::int64_t extractSeconds_ = -1;

  QComboBox* srcDrive_ = nullptr;
  QLabel* discType_ = nullptr;
  QLabel* driveStatus_ = nullptr;
  QLabel* discStatus_ = nullptr;
  QLabel* rewritable_ = nullptr;
  QLabel* usedSpace_ = nullptr;
  QLabel* freeSpace_ = nullptr;
  QLabel* numSessions_ = nullptr;
  QLabel* numTracks_ = nullptr;
  QCheckBox* detailSwitch_ = nullptr;
  QTableView* discInfoLayout_ = nullptr;
  QAbstractTableModel* trackModel_ = nullptr;
  QPushButton* eraseButton_ = nullptr;
  QPushButton* ejectButton_ = nullptr;
  QPushButton* closeButton_ = nullptr;
  QPushButton* cdTextButton_ = nullptr;
  QPushButton* extractButton_ = nullptr;

  QDialog* extractTrackPanel_ = nullptr;
  QLabel* extractSectorsField_ = nullptr;
  QLabel* extractTimeField_ = nullptr;
  QProgressBar* extractProgressBar_ = nullptr;
  QPushButton* extractCancel_ = nullptr;
  QDialog* cdTextDisplayPanel_ = nullptr;
  QTableView* cdTextDisplayView_ = nullptr;
  QStandardItemModel* cdTextArray_ = nullptr;
  QPushButton* cdTextDisplayOkButton_ = nullptr;

  // Declared last: the timer stops and the worker is let go of before anything above goes.
  // The extraction's cancel is shared with its worker, which may outlive the panel.
  RepeatingTimer extractTimer_;
  std::shared_ptr<std::atomic<bool>> cancelExtract_ = std::make_shared<std::atomic<bool>>(false);
  WorkerRunner worker_;
};

}  // namespace quillion
