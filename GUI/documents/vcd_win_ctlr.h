// SPDX-License-Identifier: GPL-2.0-or-later
// The window controller of a Video CD and of a Super Video CD layout: one class, told apart by
// its kind (6 or 8), which names its window, title and job codes and decides which MPEG
// version its movie list takes. It has the movie table with its model, the bar with the add
// and remove buttons, the movie count, the total time, the disc's title and the menu switch,
// the preview drawer that shows the selected movie's facts and plays it, the movie sizing
// pass, and the Video CD job it burns.
#pragma once

#include <QImage>
#include <memory>

#include "burn/movie_sizing.h"
#include "framework/repeating_timer.h"
#include "layout/base_layout_win_ctlr.h"
#include "layout/movie_preview.h"
#include "quillion/FS.h"
#include "services/audio_bmp_mgr.h"

class QCheckBox;
class QDockWidget;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QTableView;

namespace quillion {

class AudioConversionCtlr;
class Mp3EncoderWindowController;
class VCDLayoutCtlr;

// The bar under the movie table.
struct VideoLayoutBar {
  QWidget* box = nullptr;
  QPushButton* addVideoTrackButton = nullptr;
  QPushButton* removeVideoTrackButton = nullptr;
  QPushButton* videoOptionsButton = nullptr;
  // Enabled exactly while movies are selected, like the remove button; saves their sound.
  QPushButton* convertButton = nullptr;
  QLabel* numVideoItemsField = nullptr;
  QLabel* totalTimeField = nullptr;
  QLineEdit* videoTitleField = nullptr;
  QCheckBox* vcdMenuEnableSwitch = nullptr;
};

// The preview drawer: the movie with its play and stop button and its volume, and its facts.
struct VideoPreviewDrawer {
  QDockWidget* videoPreviewDrawer = nullptr;
  QLabel* moviePreview = nullptr;
  QPushButton* moviePlayButton = nullptr;
  QLabel* previewTitleField = nullptr;
  QLabel* previewFileInfoField = nullptr;
  QLabel* previewFrameSizeField = nullptr;
  QLabel* previewFrameRateField = nullptr;
  QLabel* previewDurationField = nullptr;
  QLabel* previewAspectField = nullptr;
  QSlider* volumeSlider = nullptr;
};

// The facts the preview shows of one scanned movie.
struct MoviePreviewTexts {
  QString fileInfo, frameSize, frameRate, duration, aspect;
};
MoviePreviewTexts moviePreviewTexts(const MU_MPEG_Info& info);

class VCDWinCtlr : public BaseLayoutWinCtlr {
  Q_OBJECT

 public:
  // The preview's volume before anything changed it (256 plays the sound as recorded).
  static constexpr int kDefaultMovieVolume = 255;

  explicit VCDWinCtlr(const LayoutKind& kind);
  ~VCDWinCtlr() override;

  VCDLayoutCtlr& vcdLayoutModel() const { return *model_; }
  QTableView* movieTable() const;
  VideoLayoutBar* videoLayoutBar() const { return bar_.get(); }
  VideoPreviewDrawer* previewDrawer() const { return drawer_.get(); }

  FS_List* VLgetVideoListRef() const;
  // Installs a loaded list (taken over); every movie gets a fresh record.
  void VLloadNewVideoList(FS_List* list);
  void VLaddVideoTrack();
  void openVideoPanelDidEnd(int returnCode, const QStringList& paths);
  void VLremoveVideoTrack();
  void VLrefreshVideo();
  void VLupdateVideoTrackInfo();
  void VLtableViewSelectionDidChange();
  // A double click on a movie: the drawer opens and the movie plays.
  void doubleVideoAction();
  void VLtoggleVideoOptions();
  void VLDrawerClosing();
  void VLDrawerOpening();
  void VLtooManyVideoTracks();
  void invalidVideoFile();
  int numTracks() const { return numTracks_; }
  std::int32_t totalTimeInSeconds() const { return totalTimeInSeconds_; }
  int currentMovieVolume() const { return currentMovieVolume_; }
  // The picture the preview shows now; null without one.
  const QImage& previewImage() const { return previewImage_; }
  // The movie of the preview, playing or not.
  MoviePreview& moviePreview() { return moviePreview_; }
  // The preview's play and stop button.
  void toggleMoviePlaying();
  // The Convert button: the sound of the selected movies saved as AIFF, WAV or MP3 files,
  // through the panels and the converter the audio window saves its tracks with.
  void convert(std::optional<AudioFileType> type = std::nullopt);
  AudioConversionCtlr* audioConversion() const { return conversion_.get(); }
  Mp3EncoderWindowController* mp3EncoderCtrl() const { return mp3EncoderCtrl_.get(); }
  // The menu switch turned on or off by hand. A menu's pages need the video encoder that
  // makes their stills: without it the switch goes back off and says why, at once rather
  // than when the burn is prepared.
  void VLtoggleMenu(bool on);

  void loadLayout(const LayoutFileIO& file) override;
  void saveLayout(LayoutFileIO& file) override;
  void windowWillClose() override;

  BurnCheck BSburnDisc() override;
  void BSstartDiscBurn(int senderTag) override;

 protected:
  std::unique_ptr<QMainWindow> makeWindow() override;
  void windowDidLoad() override;
  void setLayoutModelBusy(burn::LayoutModel model, bool busy) override;
  EngineStatus removeLayoutNode(FS_Node* node, burn::LayoutModel owner) override;
  std::optional<burn::SizingRequest> sizingRequest(burn::SizingRoute route) override;
  // The movies' room on the disc: each file in form 2 sectors of 2,324 bytes.
  std::uint64_t layoutBlocks() const override;
  void sizingMeasured(const burn::SizingOutcome& outcome) override;

 private:
  void buildVideoBar(QMainWindow* window);
  void buildPreviewDrawer(QMainWindow* window);
  void wireVideoEditing();
  std::vector<int> selectedRows() const;
  void clearPreview();
  void closePreviewDrawer();
  void startMoviePreview();
  void showMoviePicture(const QImage& picture);
  void updatePlayButton();
  void showMovieScanSheet(std::uint64_t unscanned);

  std::unique_ptr<VCDLayoutCtlr> model_;
  std::unique_ptr<VideoLayoutBar> bar_;
  std::unique_ptr<VideoPreviewDrawer> drawer_;
  QImage previewImage_;
  MoviePreview moviePreview_{[this](const QImage& picture) { showMoviePicture(picture); },
                             [this] { updatePlayButton(); }};
  QString theFilePath_;
  int numTracks_ = 0;
  std::int32_t totalTimeInSeconds_ = 0;
  int currentMovieVolume_ = kDefaultMovieVolume;
  // Shared with the scanning worker, which may end after the window.
  std::shared_ptr<burn::MovieScanState> scanState_;
  RepeatingTimer scanTimer_;
  std::unique_ptr<Mp3EncoderWindowController> mp3EncoderCtrl_;
  std::unique_ptr<AudioConversionCtlr> conversion_;
};

}  // namespace quillion
