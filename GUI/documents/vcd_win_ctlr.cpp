// SPDX-License-Identifier: GPL-2.0-or-later
#include "documents/vcd_win_ctlr.h"

#include <QCheckBox>
#include <QDir>
#include <QDockWidget>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QSlider>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "burn/thread_bridge.h"
#include "framework/cfmt.h"
#include "framework/messages.h"
#include "framework/notification_center.h"
#include "framework/open_panel.h"
#include "framework/sheet_host.h"
#include "framework/side_drawer.h"
#include "layout/audio_conversion_ctlr.h"
#include "layout/layout_maps.h"
#include "layout/mp3_encoder_window_controller.h"
#include "layout/vcd_layout_ctlr.h"
#include "layout/wait_sheet.h"
#include "quillion/VCD.h"
#include "services/notification_names.h"
#include "services/zeb_utils.h"

namespace quillion {

namespace {

// The TV system a picture size belongs to, for the version's standard sizes.
QString tvSystem(const MU_MPEG_Info& info) {
  // Version 1 is checked against the MPEG-1 sizes (352 wide) and every other version against the
  // 480-wide sizes. So a 352x240 movie marked version 2 gets no TV system, and any other size
  // returns an empty string.
  if (info.version == 1) {
    if (info.width == 352 && info.height == 240) return QStringLiteral("NTSC");
    if (info.width == 352 && info.height == 288) return QStringLiteral("PAL");
  } else {
    if (info.width == 480 && info.height == 480) return QStringLiteral("NTSC");
    if (info.width == 480 && info.height == 576) return QStringLiteral("PAL");
  }
  return {};
}

QString aspectText(std::uint8_t code) {
  // Only codes 1 to 4 are named; 0 and any code above 4 show as "Unknown".
  switch (code) {
    case 1:
      return QStringLiteral("1:1 VGA");
    case 2:
      return QStringLiteral("4:3 TV");
    case 3:
      return QStringLiteral("16:9 TV");
    case 4:
      return QStringLiteral("2.21:1 Cinema");
    default:
      return QStringLiteral("Unknown");
  }
}

// The movie's first picture that is not nearly black, decoded by the MPEG libraries.
QImage decodePreview(const QString& path) {
  // The picture starts zeroed and is freed on every path, including a failed decode or one with no
  // pixels. An empty QImage then stands for "no preview".
  VCD_Picture picture{};
  if (VCD_DecodeThumbnail(path.toUtf8().constData(), &picture) != kNoErr || !picture.pixels) {
    VCD_FreePicture(&picture);
    return {};
  }
  // This QImage only wraps the decoder's buffer without owning it. The deep copy is taken before
  // the buffer is freed, so the returned image does not point into released memory.
  QImage image(picture.pixels, picture.width, picture.height, picture.stride,
               QImage::Format_ARGB32_Premultiplied);
  QImage copy = image.copy();
  VCD_FreePicture(&picture);
  return copy;
}

}  // namespace

// Builds the preview drawer's texts from one movie's MPEG facts. For example, version 1, 352x240
// at 29.97 gives "352x240 NTSC" and "29.97fps", and a rate of 25 gives "25.00fps". A size that is
// not one of the version's standard sizes leaves the TV system empty after the frame size.
MoviePreviewTexts moviePreviewTexts(const MU_MPEG_Info& info) {
  MoviePreviewTexts t;
  t.fileInfo = cfmt(QStringLiteral("%@ (%@)"),
                    QString::fromLatin1(info.version == 1 ? "MPEG-1" : "MPEG-2"),
                    ZEBUtils::bytesToString(info.fileSize));
  t.frameSize = cfmt(QStringLiteral("%dx%d %@"), int{info.width}, int{info.height}, tvSystem(info));
  t.frameRate = cfmt(QStringLiteral("%4.2ffps"), info.frameRate);
  t.duration = cfmt(QStringLiteral("%@"), VCDLayoutCtlr::secondsToTimeString(info.duration));
  t.aspect = aspectText(info.aspectCode);
  return t;
}

VCDWinCtlr::VCDWinCtlr(const LayoutKind& kind)
    : BaseLayoutWinCtlr(kind), model_(std::make_unique<VCDLayoutCtlr>()) {}

// The teardown order matters. Drawer signals are cut first, then playback stops, then any running
// scan is told to stop, and the timer whose callback captures this object is stopped. The layout
// views are released last.
VCDWinCtlr::~VCDWinCtlr() {
  // The window goes after this object: its drawer's last signals must not reach it.
  if (drawer_) {
    drawer_->videoPreviewDrawer->disconnect(this);
    drawer_->volumeSlider->disconnect(this);
  }
  moviePreview_.stop();
  // The scan state is shared with the worker through shared ownership. Only its cancel flag is set
  // here; the state itself lives on for as long as the worker holds it.
  if (scanState_) scanState_->cancel.store(true);
  scanTimer_.stop();
  // The job reads the movie list: it ends, and the table lets go, before the list goes.
  releaseLayoutViews();
}

QTableView* VCDWinCtlr::movieTable() const {
  return qobject_cast<QTableView*>(vcdLayoutView());
}

FS_List* VCDWinCtlr::VLgetVideoListRef() const {
  return model_->listData();
}

void VCDWinCtlr::VLloadNewVideoList(FS_List* list) {
  model_->setListData(list);
}

// The bar and drawer are built only when the layout view is a table. That is why every later user
// of bar_ or drawer_ checks for null first.
std::unique_ptr<QMainWindow> VCDWinCtlr::makeWindow() {
  std::unique_ptr<QMainWindow> window = BaseLayoutWinCtlr::makeWindow();
  // The layout type is set again in windowDidLoad, after the base has loaded the window.
  model_->setCurrentLayoutType(currentLayoutType());
  if (QTableView* table = movieTable()) {
    setUpTrackTable(table, model_.get(), VCDLayoutCtlr::kTitleColumn,
                    VCDLayoutCtlr::kTrackColumn);
    // The model posts its notifications with the table as sender. wireVideoEditing observes them
    // filtered on that same table.
    model_->setNotificationSender(table);
    installAddingSource(*model_, *model_);
    // The title is renamed in place; the other columns are facts of the file.
    table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    buildVideoBar(window.get());
    buildPreviewDrawer(window.get());
  }
  return window;
}

// Remove, Preview and Convert start disabled. VLtableViewSelectionDidChange enables them once rows
// are selected.
void VCDWinCtlr::buildVideoBar(QMainWindow* window) {
  bar_ = std::make_unique<VideoLayoutBar>();
  VideoLayoutBar& b = *bar_;
  b.box = new QWidget(window);
  b.box->setObjectName(QStringLiteral("videoLayoutBar"));
  auto* row = new QHBoxLayout(b.box);
  row->setContentsMargins(0, 0, 0, 0);
  b.addVideoTrackButton = new QPushButton(Msg::gui(QStringLiteral("Add")), b.box);
  b.removeVideoTrackButton = new QPushButton(Msg::gui(QStringLiteral("Remove")), b.box);
  b.videoOptionsButton = new QPushButton(Msg::gui(QStringLiteral("Preview")), b.box);
  b.convertButton = new QPushButton(Msg::gui(QStringLiteral("Convert")), b.box);
  b.convertButton->setObjectName(QStringLiteral("convertButton"));
  b.removeVideoTrackButton->setEnabled(false);
  b.videoOptionsButton->setEnabled(false);
  b.convertButton->setEnabled(false);
  b.videoTitleField = new QLineEdit(b.box);
  b.videoTitleField->setObjectName(QStringLiteral("videoTitleField"));
  b.videoTitleField->setPlaceholderText(Msg::gui(QStringLiteral("Disc Title")));
  b.vcdMenuEnableSwitch = new QCheckBox(Msg::gui(QStringLiteral("Create Menu")), b.box);
  b.numVideoItemsField = new QLabel(QStringLiteral("0"), b.box);
  b.totalTimeField = new QLabel(QStringLiteral("0:00"), b.box);
  row->addWidget(b.addVideoTrackButton);
  row->addWidget(b.removeVideoTrackButton);
  row->addWidget(b.videoOptionsButton);
  row->addWidget(b.convertButton);
  row->addWidget(b.videoTitleField, 1);
  row->addWidget(b.vcdMenuEnableSwitch);
  row->addWidget(new QLabel(Msg::gui(QStringLiteral("Tracks")) + QLatin1Char(':'), b.box));
  row->addWidget(b.numVideoItemsField);
  row->addWidget(new QLabel(Msg::gui(QStringLiteral("Total Time")) + QLatin1Char(':'), b.box));
  row->addWidget(b.totalTimeField);
  // The bar goes right below the layout view, but only when the central layout is vertical. If the
  // view is not found, indexOf gives -1 and the bar lands at index 0, the top.
  if (auto* layout = qobject_cast<QVBoxLayout*>(window->centralWidget()->layout())) {
    const int at = layout->indexOf(vcdLayoutView());
    layout->insertWidget(at + 1, b.box);
  }
}

// The drawer is a left dock that starts hidden. installSideDrawer then manages the room it takes
// beside the table.
void VCDWinCtlr::buildPreviewDrawer(QMainWindow* window) {
  drawer_ = std::make_unique<VideoPreviewDrawer>();
  VideoPreviewDrawer& d = *drawer_;
  d.videoPreviewDrawer = new QDockWidget(Msg::gui(QStringLiteral("Preview")), window);
  d.videoPreviewDrawer->setObjectName(QStringLiteral("videoPreviewDrawer"));
  d.videoPreviewDrawer->setFeatures(QDockWidget::DockWidgetClosable);
  auto* box = new QWidget(d.videoPreviewDrawer);
  auto* column = new QVBoxLayout(box);
  d.moviePreview = new QLabel(box);
  d.moviePreview->setObjectName(QStringLiteral("moviePreview"));
  d.moviePreview->setFixedSize(220, 180);
  d.moviePreview->setAlignment(Qt::AlignCenter);
  d.moviePreview->setStyleSheet(QStringLiteral("background: black"));
  column->addWidget(d.moviePreview);
  d.moviePlayButton = new QPushButton(Msg::gui(QStringLiteral("Play")), box);
  d.moviePlayButton->setObjectName(QStringLiteral("moviePlayButton"));
  column->addWidget(d.moviePlayButton);
  auto* facts = new QFormLayout;
  const auto field = [box](const char* name) {
    auto* label = new QLabel(box);
    label->setObjectName(QString::fromLatin1(name));
    return label;
  };
  d.previewTitleField = field("previewTitleField");
  d.previewFileInfoField = field("previewFileInfoField");
  d.previewFrameSizeField = field("previewFrameSizeField");
  d.previewFrameRateField = field("previewFrameRateField");
  d.previewDurationField = field("previewDurationField");
  d.previewAspectField = field("previewAspectField");
  facts->addRow(Msg::gui(QStringLiteral("Title")) + QLatin1Char(':'), d.previewTitleField);
  facts->addRow(Msg::gui(QStringLiteral("File")) + QLatin1Char(':'), d.previewFileInfoField);
  facts->addRow(Msg::gui(QStringLiteral("Frame Size")) + QLatin1Char(':'), d.previewFrameSizeField);
  facts->addRow(Msg::gui(QStringLiteral("Frame Rate")) + QLatin1Char(':'), d.previewFrameRateField);
  facts->addRow(Msg::gui(QStringLiteral("Duration")) + QLatin1Char(':'), d.previewDurationField);
  facts->addRow(Msg::gui(QStringLiteral("Aspect")) + QLatin1Char(':'), d.previewAspectField);
  d.volumeSlider = new QSlider(Qt::Horizontal, box);
  d.volumeSlider->setObjectName(QStringLiteral("previewVolumeSlider"));
  d.volumeSlider->setRange(0, MoviePreview::kFullVolume);
  d.volumeSlider->setValue(currentMovieVolume_);
  // The slider's valueChanged is not connected yet; it is wired in wireVideoEditing. So the
  // preview's volume is set directly here to match the slider.
  moviePreview_.setVolume(currentMovieVolume_);
  facts->addRow(Msg::gui(QStringLiteral("Volume")) + QLatin1Char(':'), d.volumeSlider);
  column->addLayout(facts);
  d.videoPreviewDrawer->setWidget(box);
  window->addDockWidget(Qt::LeftDockWidgetArea, d.videoPreviewDrawer);
  d.videoPreviewDrawer->hide();
  // The drawer's room is beside the movie table, given back when it closes.
  installSideDrawer(d.videoPreviewDrawer, 0);
}

// This is called from windowDidLoad before the base's own windowDidLoad. It returns early when the
// bar was never built, which skips all wiring, drawer and notifications included.
void VCDWinCtlr::wireVideoEditing() {
  if (!bar_) return;
  connect(bar_->addVideoTrackButton, &QPushButton::clicked, this, &VCDWinCtlr::VLaddVideoTrack);
  connect(bar_->removeVideoTrackButton, &QPushButton::clicked, this,
          &VCDWinCtlr::VLremoveVideoTrack);
  connect(bar_->videoOptionsButton, &QPushButton::clicked, this,
          &VCDWinCtlr::VLtoggleVideoOptions);
  connect(bar_->convertButton, &QPushButton::clicked, this, [this] { convert(); });
  connect(bar_->vcdMenuEnableSwitch, &QCheckBox::clicked, this, &VCDWinCtlr::VLtoggleMenu);
  if (QTableView* table = movieTable()) {
    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &VCDWinCtlr::VLtableViewSelectionDidChange);
    connect(table, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
      // A double click on the title renames the movie instead.
      if (index.column() != VCDLayoutCtlr::kTitleColumn) doubleVideoAction();
    });
  }
  if (drawer_) {
    connect(drawer_->moviePlayButton, &QPushButton::clicked, this,
            &VCDWinCtlr::toggleMoviePlaying);
    // From here on the slider alone gives the movie its volume.
    connect(drawer_->volumeSlider, &QSlider::valueChanged, this,
            [this](int volume) { moviePreview_.setVolume(volume); });
    // Showing the drawer restores the saved volume onto the slider. Hiding it saves the slider's
    // volume and stops playback.
    connect(drawer_->videoPreviewDrawer, &QDockWidget::visibilityChanged, this,
            [this](bool visible) {
              if (visible)
                VLDrawerOpening();
              else
                VLDrawerClosing();
            });
  }
  // Each observation is filtered on the layout view as sender, so notifications from other
  // windows' tables are ignored.
  const void* table = vcdLayoutView();
  NotificationCenter& center = NotificationCenter::instance();
  center.observe(this, QString::fromLatin1(VUK_VCDMovieAddedNotification), table,
                 [this](const Notification&) { VLupdateVideoTrackInfo(); });
  center.observe(this, QString::fromLatin1(VUK_AudioTooManyTracksNotification), table,
                 [this](const Notification&) { VLtooManyVideoTracks(); });
  center.observe(this, QString::fromLatin1(VUK_VCDInvalidVideoFileDroppedNotification), table,
                 [this](const Notification&) { invalidVideoFile(); });
}

void VCDWinCtlr::windowDidLoad() {
  // The converter keeps a reference to the encoder controller, so the encoder controller must be
  // created first.
  mp3EncoderCtrl_ = std::make_unique<Mp3EncoderWindowController>(window(), sheets());
  conversion_ = std::make_unique<AudioConversionCtlr>(window(), sheets(), *mp3EncoderCtrl_);
  wireVideoEditing();
  BaseLayoutWinCtlr::windowDidLoad();
  // The selection and the track count are synced once by hand, since no signal has fired yet for
  // the loaded window.
  VLtableViewSelectionDidChange();
  VLupdateVideoTrackInfo();
  model_->setCurrentLayoutType(currentLayoutType());
}

// ---- editing ----

std::vector<int> VCDWinCtlr::selectedRows() const {
  // Selected rows come back in selection order. Sorting makes rows.front() the topmost selected
  // movie and hands removeMovies ascending rows.
  std::vector<int> rows;
  if (QTableView* table = movieTable())
    for (const QModelIndex& i : table->selectionModel()->selectedRows()) rows.push_back(i.row());
  std::sort(rows.begin(), rows.end());
  return rows;
}

// The open panel runs as a sheet starting in the home folder, limited to the file types of the
// model's current filter. Its result arrives later in openVideoPanelDidEnd.
void VCDWinCtlr::VLaddVideoTrack() {
  OpenPanelRequest request;
  request.directory = QDir::homePath();
  const QString filter = model_->filter();
  request.types = ZEBUtils::videoFilterTypes(filter);
  (void)openPanel().beginSheet(sheets(), request, [this](int code, const QStringList& paths) {
    openVideoPanelDidEnd(code, paths);
  });
}

// Only the last chosen path becomes theFilePath_. The counts are refreshed even when the panel was
// cancelled.
void VCDWinCtlr::openVideoPanelDidEnd(int returnCode, const QStringList& paths) {
  if (returnCode == OpenPanel::kOK && !paths.isEmpty()) {
    theFilePath_ = paths.back();
    model_->addChosenPaths(paths);
  }
  VLrefreshVideo();
}

// Editing is refused while the video model is marked busy by a burn.
void VCDWinCtlr::VLremoveVideoTrack() {
  if (layoutModelIsBusy(burn::LayoutModel::Video)) return;
  if (bar_) bar_->removeVideoTrackButton->setEnabled(false);
  const std::vector<int> rows = selectedRows();
  if (!rows.empty()) {
    // Clearing the selection first runs VLtableViewSelectionDidChange with no rows. That disables
    // the buttons and closes the preview before the rows it showed are removed.
    if (QTableView* table = movieTable()) table->clearSelection();
    const std::size_t removed = model_->removeMovies(rows);
    // Removing the only movie changes the layout as much as removing one of many.
    if (removed > 0)
      NotificationCenter::instance().post(QString::fromLatin1(VUK_LayoutChangedNotification),
                                          vcdLayoutView());
  }
  VLupdateVideoTrackInfo();
}

// Every row counts as a track, even one without video facts. The running total is floored before
// each addition, so each earlier movie's fraction of a second is dropped. For example, 10.6 s and
// 20.7 s give floor(10.6) + 20.7 = 30.7, then 30, where a plain sum would give 31. The result is
// clamped to the int32 range.
void VCDWinCtlr::VLupdateVideoTrackInfo() {
  // Counted from the list each time, so that adding, removing and loading always agree.
  numTracks_ = 0;
  double total = 0;
  for (int row = 0; row < model_->movieCount(); ++row) {
    ++numTracks_;
    if (const VideoNodeInfo* info = VCDLayoutCtlr::infoOf(model_->nodeAtRow(row)))
      total = std::floor(total) + info->info.duration;
  }
  totalTimeInSeconds_ = static_cast<std::int32_t>(
      std::min<double>(std::floor(total), std::numeric_limits<std::int32_t>::max()));
  VLrefreshVideo();
  updateCapacityWarning();
}

// Each movie's file size is rounded up to whole 2324-byte Form 2 sectors. For example, 5000 bytes
// gives (5000 + 2323) / 2324 = 3 blocks. A row without video facts adds nothing.
std::uint64_t VCDWinCtlr::layoutBlocks() const {
  constexpr std::uint64_t kForm2Bytes = 2324;
  std::uint64_t blocks = 0;
  for (int row = 0; row < model_->movieCount(); ++row)
    if (const VideoNodeInfo* info = VCDLayoutCtlr::infoOf(model_->nodeAtRow(row)))
      blocks += (info->info.fileSize + kForm2Bytes - 1) / kForm2Bytes;
  return blocks;
}

// A track count of zero or below shows as "0".
void VCDWinCtlr::VLrefreshVideo() {
  if (!bar_) return;
  bar_->numVideoItemsField->setText(numTracks_ <= 0 ? QStringLiteral("0")
                                                    : QString::number(numTracks_));
  bar_->totalTimeField->setText(VCDLayoutCtlr::secondsToTimeString(totalTimeInSeconds_));
}

// Conversion takes the full paths of the selected rows and skips rows without a node. Nothing
// happens without a converter or with no usable selection. The optional type goes through to the
// converter unchanged.
void VCDWinCtlr::convert(std::optional<AudioFileType> type) {
  if (!conversion_) return;
  QStringList sources;
  for (const int row : selectedRows())
    if (FS_Node* node = model_->nodeAtRow(row)) sources << QString::fromUtf8(GetFullPathNameNode(node));
  if (sources.isEmpty()) return;
  // The movie's own sound stops before its copy is asked for.
  moviePreview_.stop();
  updatePlayButton();
  conversion_->convertTracks(sources, type);
}

// Only turning the switch on is checked. Without the still encoder, the tick is taken back and an
// alert explains why.
void VCDWinCtlr::VLtoggleMenu(bool on) {
  if (!on || !bar_ || VCD_StillEncoderPresent()) return;
  bar_->vcdMenuEnableSwitch->setChecked(false);
  (void)sheets().alert(QStringLiteral("VCD Menu Unavailable"),
                       QStringLiteral("VCD Menu Needs Encoder"));
}

// The stored picture and playback are cleared even when there is no drawer to show them.
void VCDWinCtlr::clearPreview() {
  moviePreview_.stop();
  previewImage_ = QImage();
  updatePlayButton();
  if (!drawer_) return;
  drawer_->moviePreview->clear();
  for (QLabel* field : {drawer_->previewTitleField, drawer_->previewFileInfoField,
                        drawer_->previewFrameSizeField, drawer_->previewFrameRateField,
                        drawer_->previewDurationField, drawer_->previewAspectField})
    field->clear();
}

void VCDWinCtlr::closePreviewDrawer() {
  if (drawer_ && drawer_->videoPreviewDrawer->isVisible()) drawer_->videoPreviewDrawer->hide();
}

// The buttons follow whether any row is selected. The previewed movie is the one whose path the
// model's currentPath gives for these rows. An empty path closes the drawer and keeps Preview
// disabled even with rows selected.
void VCDWinCtlr::VLtableViewSelectionDidChange() {
  if (!bar_ || !drawer_) return;
  const std::vector<int> rows = selectedRows();
  bar_->removeVideoTrackButton->setEnabled(!rows.empty());
  bar_->videoOptionsButton->setEnabled(!rows.empty());
  bar_->convertButton->setEnabled(!rows.empty());
  const QString path = model_->currentPath(rows);
  if (path.isEmpty()) {
    closePreviewDrawer();
    clearPreview();
    bar_->videoOptionsButton->setEnabled(false);
    return;
  }
  theFilePath_ = path;
  VideoPreviewDrawer& d = *drawer_;
  // Another movie takes the preview's place: the one playing stops.
  moviePreview_.stop();
  updatePlayButton();
  // The still picture is decoded here on the main thread, on every selection change that yields a
  // path.
  showMoviePicture(decodePreview(path));
  d.previewTitleField->setText(QFileInfo(path).fileName());
  // The facts come from the topmost selected row. Without them only the file field is cleared.
  const VideoNodeInfo* info = VCDLayoutCtlr::infoOf(model_->nodeAtRow(rows.front()));
  if (!info) {
    d.previewFileInfoField->clear();
    return;
  }
  const MoviePreviewTexts t = moviePreviewTexts(info->info);
  d.previewFileInfoField->setText(t.fileInfo);
  d.previewFrameSizeField->setText(t.frameSize);
  d.previewFrameRateField->setText(t.frameRate);
  d.previewDurationField->setText(t.duration);
  d.previewAspectField->setText(t.aspect);
}

// The unscaled picture is kept in previewImage_. The label shows a copy scaled to its fixed size
// with the aspect ratio kept.
void VCDWinCtlr::showMoviePicture(const QImage& picture) {
  previewImage_ = picture;
  if (!drawer_) return;
  QLabel* view = drawer_->moviePreview;
  if (picture.isNull())
    view->clear();
  else
    view->setPixmap(QPixmap::fromImage(
        picture.scaled(view->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

// Playback needs a known path and exactly one selected row. With several rows selected it does
// nothing.
void VCDWinCtlr::startMoviePreview() {
  if (theFilePath_.isEmpty() || selectedRows().size() != 1) return;
  (void)moviePreview_.start(theFilePath_);
  updatePlayButton();
}

void VCDWinCtlr::toggleMoviePlaying() {
  if (moviePreview_.showingPictures()) {
    moviePreview_.stop();
    updatePlayButton();
  } else {
    startMoviePreview();
  }
}

void VCDWinCtlr::updatePlayButton() {
  if (!drawer_) return;
  // While pictures are still to come the button stops them; after the last one it plays again.
  const bool showing = moviePreview_.showingPictures();
  drawer_->moviePlayButton->setText(Msg::gui(showing ? QStringLiteral("Stop")
                                                     : QStringLiteral("Play")));
  // The button stays enabled while pictures are showing, so playback can always be stopped, even
  // after the selection changed.
  drawer_->moviePlayButton->setEnabled(showing || selectedRows().size() == 1);
}

// A double click opens the drawer and plays at once, but only with exactly one row selected.
// Preview is enabled by hand here.
void VCDWinCtlr::doubleVideoAction() {
  if (!drawer_ || !bar_ || selectedRows().size() != 1) return;
  openSideDrawer(drawer_->videoPreviewDrawer);
  bar_->videoOptionsButton->setEnabled(true);
  startMoviePreview();
}

void VCDWinCtlr::VLtoggleVideoOptions() {
  if (!drawer_) return;
  QDockWidget* dock = drawer_->videoPreviewDrawer;
  if (sideDrawerIsOpen(dock))
    dock->hide();
  else
    openSideDrawer(dock);
}

// The slider's value is saved here, so that VLDrawerOpening puts the same volume back on the next
// opening.
void VCDWinCtlr::VLDrawerClosing() {
  if (!drawer_) return;
  currentMovieVolume_ = drawer_->volumeSlider->value();
  moviePreview_.stop();
  updatePlayButton();
}

void VCDWinCtlr::VLDrawerOpening() {
  if (!drawer_) return;
  drawer_->volumeSlider->setValue(currentMovieVolume_);
}

void VCDWinCtlr::VLtooManyVideoTracks() {
  tellListFull(QStringLiteral("Too Many Video Tracks"), model_->lastLeftOut());
}

void VCDWinCtlr::invalidVideoFile() {
  // The alert names the files, so that the user knows which were left out.
  tellInTurn(QStringLiteral("Invalid Video Track(s)"),
             ZEBUtils::messageNamingFiles(QStringLiteral("Video Tracks Will NOT Be Added"),
                                          model_->lastInvalidFiles()));
}

// The preview is closed and any movie scan is told to stop before the base closes the window.
void VCDWinCtlr::windowWillClose() {
  closePreviewDrawer();
  clearPreview();
  if (scanState_) scanState_->cancel.store(true);
  BaseLayoutWinCtlr::windowWillClose();
}

// ---- layout file ----

void VCDWinCtlr::loadLayout(const LayoutFileIO& file) {
  // The base reads the file first. The saved movie list then replaces the model's list, and the
  // counts are recomputed from it.
  BaseLayoutWinCtlr::loadLayout(file);
  (void)takeLayoutFileList([this](FS_List* list) { VLloadNewVideoList(list); });
  selectSavedDestination();
  VLupdateVideoTrackInfo();
}

void VCDWinCtlr::saveLayout(LayoutFileIO& file) {
  // The list map is stored into the state before the base writes the file, so it is part of what
  // is saved.
  layoutState().listMap = listMapOf(VLgetVideoListRef());
  BaseLayoutWinCtlr::saveLayout(file);
}

// ---- the burn ----

void VCDWinCtlr::setLayoutModelBusy(burn::LayoutModel model, bool busy) {
  if (model == burn::LayoutModel::Video) model_->setLayoutIsBusy(busy);
}

// For the video owner, a node not in the list gives kErrBadArgument. Success needs exactly one
// movie removed, and the counts are refreshed whatever the outcome.
EngineStatus VCDWinCtlr::removeLayoutNode(FS_Node* node, burn::LayoutModel owner) {
  if (owner == burn::LayoutModel::Video) {
    const int row = model_->rowOfNode(node);
    if (row < 0) return kErrBadArgument;
    const EngineStatus s = model_->removeMovies({row}) == 1 ? kNoErr : kErrBadArgument;
    VLupdateVideoTrackInfo();
    return s;
  }
  return BaseLayoutWinCtlr::removeLayoutNode(node, owner);
}

BaseLayoutWinCtlr::BurnCheck VCDWinCtlr::BSburnDisc() {
  // Playback and the preview end before any burn check, so no movie is playing or shown while the
  // burn is prepared.
  closePreviewDrawer();
  if (QTableView* table = movieTable()) table->clearSelection();
  clearPreview();
  if (BaseLayoutWinCtlr::BSburnDisc() == BurnCheck::kRefused) return BurnCheck::kRefused;
  FS_List* list = VLgetVideoListRef();
  if (list && SizeOfList(list) == 0)
    return refuse("No Video Tracks Selected", "Select Video Track");
  const burn::CheckedLayout layout{nullptr, nullptr, list};
  const std::uint32_t ref = burnSettings().dstDriveRef;
  if (isImageWriterRef(ref)) {
    BSToggleSmartSwitch();
    (void)startBurnPreparation(burn::CheckRoutine::VideoList, layout);
    return BurnCheck::kOk;
  }
  const std::optional<DiscFacts>& disc = discInfo();
  // A drive burn needs the disc's facts and a list; without either it is refused without an alert.
  if (!disc || !list) return BurnCheck::kRefused;
  // A Video CD is written at once: only a blank CD takes it.
  if (refuseUnsuitableCD(*disc, true) == BurnCheck::kRefused) return BurnCheck::kRefused;
  (void)startBurnPreparation(burn::CheckRoutine::VideoList, layout);
  return BurnCheck::kOk;
}

// Only the video route gets a scan. A scan still running is cancelled, and a fresh shared state
// goes with the request so the worker can report its progress and see cancels. The wait sheet
// appears only when the unscanned amount calls for one.
std::optional<burn::SizingRequest> VCDWinCtlr::sizingRequest(burn::SizingRoute route) {
  // The base fills the destination, the disc, the overburn margin and the movie list.
  std::optional<burn::SizingRequest> r = BaseLayoutWinCtlr::sizingRequest(route);
  if (!r || route != burn::SizingRoute::Video) return r;
  if (scanState_) scanState_->cancel.store(true);
  scanState_ = std::make_shared<burn::MovieScanState>();
  r->movieScan = scanState_;
  const burn::MovieTotals totals = burn::movieTotals(r->videoList);
  if (burn::movieScanNeedsWaitSheet(totals.unscanned)) showMovieScanSheet(totals.unscanned);
  return r;
}

// Without a burn preparation there is no sheet to show, and nothing is done.
void VCDWinCtlr::showMovieScanSheet(std::uint64_t unscanned) {
  burn::BurnPreparation* preparation = burnPreparation();
  if (!preparation) return;
  burn::WaitSheet& wait = preparation->waitSheet();
  // The bar counts kilobytes, so that a long list stays within its range.
  const auto toBar = [](std::uint64_t bytes) {
    // Bytes are shown as kilobytes clamped to the int range. For example, 3 GiB = 3221225472 bytes
    // gives 3145728.
    return static_cast<int>(std::min<std::uint64_t>(bytes / 1024, 0x7FFFFFFF));
  };
  wait.setTitleKey(QStringLiteral("Verifying Video Files"));
  wait.setText({});
  wait.setDeterminate(toBar(unscanned));
  wait.setValue(0);
  wait.setCancelVisible(true);
  // The sheet's cancel only sets the scan's flag; the worker is left to end the scan.
  preparation->setSizingCancel([state = scanState_] { state->cancel.store(true); });
  // The sheet is begun only when it is not already showing, since the preparation may be
  // displaying it already.
  if (sheets().currentSheet() != &wait) (void)sheets().beginSheet(&wait);
  scanTimer_.stop();
  (void)scanTimer_.start(std::chrono::milliseconds(200), [this, &wait, toBar] {
    if (sheets().currentSheet() != &wait || !scanState_) {
      scanTimer_.stop();
      return;
    }
    wait.setValue(toBar(scanState_->scannedBytes.load()));
    if (FS_Node* node = model_->nodeAtRow(scanState_->currentRow.load()))
      wait.setText(QString::fromUtf8(GetTitleNode(node)));
  });
}

// The progress timer stops first. Each scan's info then either goes into the record of a movie
// still in the list or, for a movie removed meanwhile, is released, so none is left held.
void VCDWinCtlr::sizingMeasured(const burn::SizingOutcome& outcome) {
  scanTimer_.stop();
  if (!outcome.movies) return;
  // The scans made on the worker go into the records here, on the main thread.
  for (burn::MovieScans::Scan& scan : outcome.movies->scans->items()) {
    if (model_->rowOfNode(scan.node) >= 0)
      model_->takeFullScan(scan.node, scan.info, scan.file);
    else
      MU_ReleaseInfo(&scan.info);
  }
}

// The job settings are applied in this order, and FirstRefusal gathers their statuses into the
// result. The title comes from the bar's field, or is empty without a bar. The QByteArray stays
// alive while its constData is in use. The menu is off when there is no bar.
void VCDWinCtlr::BSstartDiscBurn(int senderTag) {
  (void)startLayoutJob(senderTag, [this](BP_JobRef job) {
    FS_List* list = VLgetVideoListRef();
    FirstRefusal first;
    const QByteArray title = bar_ ? bar_->videoTitleField->text().toUtf8() : QByteArray();
    first(SetListTitle(list, title.constData()));
    first(BP_SetVideoList(job, list));
    first(applyCommonJobSettings());
    first(BP_SetSAO(job, optionsState().useSAO));
    first(BP_SetCreateMenu4VCD(job, bar_ && bar_->vcdMenuEnableSwitch->isChecked()));
    return first.status();
  });
}

}  // namespace quillion
