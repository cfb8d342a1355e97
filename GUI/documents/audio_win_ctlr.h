// SPDX-License-Identifier: GPL-2.0-or-later
// The window controller of an audio CD layout: the track table with its model, the bar with
// the add and remove buttons, the track count, the total time and the disc title, the
// layout file's track list and CD-Text, its refusals before a burn and the audio job it
// burns, session at once with the layout's pauses, gains and CD-Text.
#pragma once

#include <QPointer>
#include <QStringList>
#include <QVariantMap>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "layout/audio_cd_text.h"
#include "layout/base_layout_win_ctlr.h"
#include "layout/cd_text_fit.h"
#include "layout/track_preview.h"
#include "layout/wait_sheet.h"
#include "quillion/FS.h"
#include "services/audio_bmp_mgr.h"
#include "services/playlist.h"

class QCheckBox;
class QComboBox;
class QDialog;
class QLabel;
class QListWidget;
class QLineEdit;
class QPushButton;
class QTableView;

namespace quillion {

namespace audio_copy {
struct DiscTracks;
}  // namespace audio_copy

class AudioConversionCtlr;
class Mp3EncoderWindowController;

class AudioLayoutCtlr;
class CdTextSheet;

// The bar under the track table.
struct AudioLayoutBar {
  QWidget* box = nullptr;
  QPushButton* addAudioTrackButton = nullptr;
  QPushButton* removeAudioTrackButton = nullptr;
  QPushButton* cdTextButton = nullptr;
  QLabel* numAudioTracksField = nullptr;
  QLabel* totalTimeField = nullptr;
  QLineEdit* audioTitleField = nullptr;
  QCheckBox* Audio_Option_VolumeBalanceSwitch = nullptr;
  QCheckBox* Audio_Option_SwapToHardDriveSwitch = nullptr;
  QPushButton* addFromAudioCDButton = nullptr;
  // Saves the selected tracks as audio files: on only with a selection, and off while
  // tracks are still copied from an audio CD.
  QPushButton* convertButton = nullptr;
};

// "Add tracks from audio CD…": the drives that hold an audio CD and the tracks of the one
// chosen. The drives are asked on a worker: the sheet shows at once, its note saying the disc
// is being read (or why it could not be) until the answer lands.
struct AudioCDTracksSheet {
  std::unique_ptr<QDialog> dialog;
  QComboBox* driveButton = nullptr;
  QListWidget* trackList = nullptr;
  QLabel* note = nullptr;
  QPushButton* addButton = nullptr;
  QPushButton* cancelButton = nullptr;
  std::vector<std::uint32_t> driveRefs;  // by pop-up item; 0 for a drive still being asked
  // The number of the latest question to the drives; an answer to an earlier one (another
  // drive chosen since, the sheet closed) is dropped.
  std::uint64_t asking = 0;
  // The drives asked as the sheet opens, by their numbers, each with its answer once in (null
  // until then): each is offered as soon as it has answered.
  struct AskedDrive {
    std::uint32_t ref = 0;
    QString title;
    std::shared_ptr<const audio_copy::DiscTracks> answer;
  };
  std::vector<AskedDrive> asked;
  // Drives the device list is still asking about: shown as such, not to be chosen.
  QStringList beingAsked;
  bool chosen = false;  // the user chose a drive since the sheet opened
};

// The CDDB candidates of an inexact match, one row each.
struct CDDBMatchSheet {
  std::unique_ptr<QDialog> CDDBMultipleMatchPanel;
  QTableView* CDDBMultipleMatchTableView = nullptr;
  QPushButton* CDDBOKButton = nullptr;
  QPushButton* CDDBCancelButton = nullptr;
};

// What the window says of the entries of an imported playlist (of `entries` in all) that
// are not in the layout: how many, and why, naming a few of each.
QString playlistLeftOutMessage(const PlaylistOutcome& outcome, int entries);

class AudioWinCtlr : public BaseLayoutWinCtlr {
  Q_OBJECT

 public:
  explicit AudioWinCtlr(const LayoutKind& kind);
  ~AudioWinCtlr() override;

  // The table's model, which owns the track list.
  AudioLayoutCtlr& audioLayoutModel() const { return *model_; }
  FS_List* ALgetAudioListRef() const;
  // Installs a loaded list (taken over).
  void ALloadNewAudioList(FS_List* list);
  AudioLayoutBar* audioLayoutBar() const { return bar_.get(); }
  CdTextSheet* cdTextSheet() const { return cdTextSheet_.get(); }
  QTableView* trackTable() const;

  // The tracks of an imported playlist, in its order.
  // The tracks of an imported playlist; a sheet says which entries were left out and why.
  void loadPlayList(const Playlist& playlist);
  void loadLayout(const LayoutFileIO& file) override;
  void saveLayout(LayoutFileIO& file) override;

  BurnCheck BSburnDisc() override;
  // Copies and conversions stop and are waited for; the preview stops.
  void windowWillClose() override;
  void BSstartDiscBurn(int senderTag) override;

  // The bar's actions: the open panel's files added after the last track, the selected
  // tracks removed, the counts and times shown anew, the CD-Text sheet for the selected
  // track (the disc without one).
  void ALaddAudioTrack();
  void openAudioPanelDidEnd(int returnCode, const QStringList& paths);
  void ALremoveAudioTrack();
  void ALrefreshAudio();
  void ALtableViewSelectionDidChange();
  void ALtooManyAudioTracks();
  void ALinvalidAudioFiles();
  // A drive failed to list the tracks of its disc an add asked for: its error, in its words.
  void ALtracksNotListed();
  void editCdText();
  void ALtoggleVolumeBalance();
  // Stops the preview of the selected track, when one plays.
  void ALStopAudioPlaying();
  // A single click on a track plays the one selected track from its start.
  void singleAudioAction();
  TrackPreview& trackPreview() const { return *preview_; }

  // Tracks from an audio CD: the sheet listing the drives' audio tracks, and adding the
  // tracks chosen (cdda:// paths) after the last track.
  void ALaddAudioCDTracks();
  void audioCDTracksSheetDidEnd(int returnCode);
  AudioCDTracksSheet* audioCDTracksSheet() const { return cdTracks_.get(); }
  void ALtoggleSwapToHDMode();
  bool audioSwappingFinished() const { return audioSwappingFinished_; }
  // CDDB: the candidates' sheet and its buttons.
  CDDBMatchSheet* cddbMatchSheet() const { return cddbSheet_.get(); }
  void ALMultipleMatchesOK();
  void ALMultipleMatchesCancel();
  // The percentage of the last volume balancing read so far.
  int balancingProgress() const { return balanceProgress_->load(); }
  // The small sheet shown while AAC files are converted.
  burn::WaitSheet* conversionSheet() const { return aacSheet_.get(); }
  // Saves the selected tracks as audio files: one through the save panel (as `type`, or by
  // default WAV for an AIFF track and AIFF for any other), several into a folder (as `type`,
  // AIFF by default). Nothing without a selection; a playing preview stops.
  void convert(std::optional<AudioFileType> type = std::nullopt);
  AudioConversionCtlr* audioConversion() const { return conversion_.get(); }
  Mp3EncoderWindowController* mp3EncoderCtrl() const { return mp3EncoderCtrl_.get(); }
  // The track count and total time the bar shows.
  int numTracks() const { return numTracks_; }
  std::int32_t totalTimeInSeconds() const { return totalTimeInSeconds_; }

 protected:
  std::unique_ptr<QMainWindow> makeWindow() override;
  void windowDidLoad() override;
  void setLayoutModelBusy(burn::LayoutModel model, bool busy) override;
  // The burn button stays off while tracks are copied from an audio CD.
  void deviceStatusDidChange() override;
  EngineStatus removeLayoutNode(FS_Node* node, burn::LayoutModel owner) override;
  bool layoutWantsCDText() const override;
  // With the preference on and two tracks or more, the sizing pass balances the tracks'
  // volumes before it sizes them.
  std::optional<burn::SizingRequest> sizingRequest(burn::SizingRoute route) override;
  // The job's audio settings: the list, SAO, the CD-Text and the switch that writes it.
  EngineStatus applyAudioJobSettings(BP_JobRef job);
  // With CD-Text to write, every empty text of the disc and of the tracks reads "-" while
  // the returned object lives: the burn start keeps it until BP_Burn has prepared the job,
  // which takes the disc's texts with the settings and the tracks' as it prepares.
  CdTextDashes checkForCDText();
  // Whether the burn writes CD-Text: the switch is on and the destination writes it.
  bool burnWritesCDText() const;
  // A burn whose CD-Text cannot carry what the user typed (texts past one block, characters
  // without a place in its set) is stopped before it starts: the burn options close and a
  // sheet says which of the texts the user filled and which characters. When the dashes
  // alone would not fit, they are left off and the burn goes on. Called within
  // startAudioLayoutJob; true when the burn stopped.
  bool refuseCDTextTheDiscCannotCarry();
  // The layout's job, begun with the dashes of checkForCDText() in place until BP_Burn has
  // taken the texts.
  void startAudioLayoutJob(int senderTag, const std::function<EngineStatus(BP_JobRef)>& settings);
  // The texts the user filled: the disc's, then each track's (after a mixed-mode disc's data
  // track, which has none).
  CdTextFilled filledCdTexts() const;
  bool refuseBurnStart() override { return refuseCDTextTheDiscCannotCarry(); }
  // The result also names the sources the burn found shorter than their rows, which then show
  // the length the disc has.
  void burnCompleted(int result) override;
  // The tracks' sound is what the burn prepares; the tracks whose sound is shorter now than
  // their rows show are asked about before the first write.
  QString preparationText() const override;
  QStringList soundShorterThanShown() const override;
  // The layout's own refusals before a burn: an empty track list, a track still copied.
  virtual BurnCheck refuseLayout();
  BurnCheck refuseWhileCopying();
  // What the file check reads, and how.
  virtual burn::CheckRoutine checkRoutine() const;
  virtual burn::CheckedLayout checkedLayout() const;
  // A disc that holds a session already is refused, not only a closed one.
  virtual bool needsBlankDisc() const { return false; }
  std::vector<int> selectedRows() const;
  // A track list of its own is counted as the burn counts it (AudioLayoutCtlr::burnBlocks());
  // a layout with a data part as the base counts it.
  std::uint64_t layoutBlocks() const override;

 private:
  void buildAudioBar(QMainWindow* window);
  void wireAudioEditing();
  // The disc title field shows what the disc's CD-Text names: "performer - title", the title
  // alone, or nothing (its placeholder then shows).
  void showDiscTitle();
  // A double click on the disc title field opens the CD-Text sheet at the disc.
  bool eventFilter(QObject* watched, QEvent* event) override;
  // The CD-Text sheet at a track's row, or at the disc for -1.
  void editCdTextAt(int row);
  void buildSourceSheets(QMainWindow* window);
  // The wait sheet while volumes are balanced: its progress and its Cancel.
  void showBalancingSheet();
  void wireAudioSources();
  // Asks the drive chosen in the sheet for its tracks, on a worker.
  void fillAudioCDTracks();
  // The answers landing: of each drive asked as the sheet opened (the pop-up lists those with
  // audio tracks, then those that could not be read, then those still being read), of the
  // drive chosen since.
  void audioCDDriveRead(std::uint64_t asking, std::uint32_t ref,
                        std::shared_ptr<const audio_copy::DiscTracks> answer);
  // The pop-up as the answers in so far have it.
  void listAudioCDDrives();
  void audioCDTracksRead(std::uint64_t asking, std::uint32_t ref,
                         const audio_copy::DiscTracks& answer);
  void showReadingAudioCD();
  void showAudioCDTracks(const audio_copy::DiscTracks& answer);
  void ALMultipleCDDBMatchesFound();
  void ALDiscTitleChanged();
  void ALConvertAACToAIFF();
  void ALFinishedConvertingAACToAIFF();
  void ALNoCDDBMatchesFound();
  // A failed lookup, on a sheet of this window: the server and the cause.
  void ALCDDBLookupFailed(const QVariantMap& info);
  void audioSwapStarted();
  void audioSwapFinished();

  std::unique_ptr<AudioLayoutCtlr> model_;
  std::unique_ptr<AudioLayoutBar> bar_;
  std::unique_ptr<CdTextSheet> cdTextSheet_;
  std::unique_ptr<AudioCDTracksSheet> cdTracks_;
  std::unique_ptr<CDDBMatchSheet> cddbSheet_;
  std::unique_ptr<burn::WaitSheet> aacSheet_;
  RepeatingTimer aacUpdateTimer_;
  std::unique_ptr<TrackPreview> preview_ = std::make_unique<TrackPreview>();
  // The conversion uses the encoder: it is declared after it, so it goes first.
  std::unique_ptr<Mp3EncoderWindowController> mp3EncoderCtrl_;
  std::unique_ptr<AudioConversionCtlr> conversion_;
  bool audioSwappingFinished_ = true;
  // Shared with the balancing worker, which may end after the window.
  std::shared_ptr<std::atomic<bool>> balanceCancel_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<int>> balanceProgress_ = std::make_shared<std::atomic<int>>(0);
  RepeatingTimer balanceTimer_;
  // The dashes in the records while a burn starts.
  CdTextDashes cdTextDashes_;
  int numTracks_ = 0;
  std::int32_t totalTimeInSeconds_ = 0;
};

}  // namespace quillion
