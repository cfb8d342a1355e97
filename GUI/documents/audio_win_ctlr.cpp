// SPDX-License-Identifier: GPL-2.0-or-later
// The audio window's table, bar, CD-Text sheet and layout file. The burn road is in
// audio_win_burn.cpp.
#include "documents/audio_win_ctlr.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>
#include <cstdlib>
#include <limits>
#include <optional>

#include "framework/cfmt.h"
#include "framework/defaults.h"
#include "framework/messages.h"
#include "framework/notification_center.h"
#include "framework/open_panel.h"
#include "framework/sheet_host.h"
#include "layout/audio_cd_text.h"
#include "layout/audio_conversion_ctlr.h"
#include "layout/audio_layout_ctlr.h"
#include "layout/audio_track_copy.h"
#include "layout/cd_text_sheet.h"
#include "layout/layout_maps.h"
#include "layout/mp3_encoder_window_controller.h"
#include "services/device_list_manager.h"
#include "services/error_manager.h"
#include "services/notification_names.h"
#include "services/preference_keys.h"
#include "services/zeb_utils.h"

namespace quillion {

namespace {

// The pause cell: a pop-up of the seconds a track may wait.
class PauseDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // Offers every whole second from 0 to kMaxPause inclusive, each item carrying its number as
  // data, so setEditorData and setModelData can match by value rather than by text.
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&,
                        const QModelIndex&) const override {
    auto* box = new QComboBox(parent);
    for (int s = 0; s <= AudioLayoutCtlr::kMaxPause; ++s) box->addItem(QString::number(s), s);
    return box;
  }
  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    auto* box = static_cast<QComboBox*>(editor);
    // If the cell's value is not among the items, findData gives -1 and the box shows no current
    // item.
    box->setCurrentIndex(box->findData(index.data(Qt::EditRole).toInt()));
  }
  void setModelData(QWidget* editor, QAbstractItemModel* model,
                    const QModelIndex& index) const override {
    (void)model->setData(index, static_cast<QComboBox*>(editor)->currentData(), Qt::EditRole);
  }
};


}  // namespace

AudioWinCtlr::AudioWinCtlr(const LayoutKind& kind)
    : BaseLayoutWinCtlr(kind), model_(std::make_unique<AudioLayoutCtlr>()) {}

AudioWinCtlr::~AudioWinCtlr() {
  // A balancing still under way stops at its next track; copies and conversions are told to
  // stop and let go of.
  balanceCancel_->store(true);
  preview_->stop();
  model_->setWindowIsClosing(true);
  // The job reads the track list: it ends, and the table lets go, before the list goes.
  releaseLayoutViews();
}

FS_List* AudioWinCtlr::ALgetAudioListRef() const {
  return model_->listData();
}

void AudioWinCtlr::ALloadNewAudioList(FS_List* list) {
  model_->setListData(list);
}

// Null when the layout view is not a table view; every caller checks before using it.
QTableView* AudioWinCtlr::trackTable() const {
  return qobject_cast<QTableView*>(audioLayoutView());
}

std::unique_ptr<QMainWindow> AudioWinCtlr::makeWindow() {
  // The bar, CD-Text sheet and source sheets are built only when the layout view is a table.
  // Otherwise bar_ stays null, which is why the bar's users return early on it.
  std::unique_ptr<QMainWindow> window = BaseLayoutWinCtlr::makeWindow();
  if (QTableView* table = trackTable()) {
    setUpTrackTable(table, model_.get(), AudioLayoutCtlr::kTitleColumn,
                    AudioLayoutCtlr::kTrackColumn);
    // The model posts its notifications from the table, and wireAudioEditing observes them with
    // that same view as sender, so the two must stay the same object.
    model_->setNotificationSender(table);
    installAddingSource(*model_, *model_);
    // The delegate is parented to the table, so it goes when the table goes. Only the pause column
    // gets the pop-up editor.
    table->setItemDelegateForColumn(AudioLayoutCtlr::kPauseColumn, new PauseDelegate(table));
    table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked);
    buildAudioBar(window.get());
    cdTextSheet_ = std::make_unique<CdTextSheet>(window.get(), *model_);
    buildSourceSheets(window.get());
  }
  return window;
}

void AudioWinCtlr::buildAudioBar(QMainWindow* window) {
  bar_ = std::make_unique<AudioLayoutBar>();
  AudioLayoutBar& b = *bar_;
  b.box = new QWidget(window);
  b.box->setObjectName(QStringLiteral("audioLayoutBar"));
  auto* row = new QHBoxLayout(b.box);
  row->setContentsMargins(0, 0, 0, 0);
  b.addAudioTrackButton = new QPushButton(Msg::gui(QStringLiteral("Add")), b.box);
  b.removeAudioTrackButton = new QPushButton(Msg::gui(QStringLiteral("Remove")), b.box);
  b.cdTextButton = new QPushButton(Msg::gui(QStringLiteral("CD-Text")), b.box);
  b.addFromAudioCDButton = new QPushButton(Msg::gui(QStringLiteral("Add From Audio CD")), b.box);
  b.addFromAudioCDButton->setObjectName(QStringLiteral("addFromAudioCDButton"));
  // Stays off until a selection makes it valid: ALtableViewSelectionDidChange sets both this and
  // the convert button.
  b.removeAudioTrackButton->setEnabled(false);
  b.audioTitleField = new QLineEdit(b.box);
  b.audioTitleField->setObjectName(QStringLiteral("audioTitleField"));
  b.audioTitleField->setPlaceholderText(Msg::gui(QStringLiteral("My Audio CD")));
  // The disc's title has one place, its CD-Text: the field shows it, the CD-Text sheet edits
  // it (a double click on the field opens the sheet).
  b.audioTitleField->setReadOnly(true);
  b.audioTitleField->setToolTip(Msg::gui(QStringLiteral("Disc Title Set In CD-Text")));
  // eventFilter turns a double click here into the CD-Text sheet, since the field itself cannot be
  // edited.
  b.audioTitleField->installEventFilter(this);
  b.Audio_Option_VolumeBalanceSwitch =
      new QCheckBox(Msg::gui(QStringLiteral("Volume Balancing")), b.box);
  // Starts from the stored preference that ALtoggleVolumeBalance writes and the burn sizing reads
  // before it balances.
  b.Audio_Option_VolumeBalanceSwitch->setChecked(
      defaults().boolValue(QString::fromLatin1(VUKVolumeBalanceKey)));
  b.Audio_Option_SwapToHardDriveSwitch =
      new QCheckBox(Msg::gui(QStringLiteral("Copy To Hard Disk First")), b.box);
  b.convertButton = new QPushButton(Msg::gui(QStringLiteral("Convert Tracks")), b.box);
  b.convertButton->setObjectName(QStringLiteral("convertButton"));
  b.convertButton->setEnabled(false);
  b.numAudioTracksField = new QLabel(QStringLiteral("0"), b.box);
  b.totalTimeField = new QLabel(QStringLiteral("0:00"), b.box);
  row->addWidget(b.addAudioTrackButton);
  row->addWidget(b.removeAudioTrackButton);
  row->addWidget(b.addFromAudioCDButton);
  row->addWidget(b.cdTextButton);
  row->addWidget(b.convertButton);
  row->addWidget(b.audioTitleField, 1);
  row->addWidget(b.Audio_Option_VolumeBalanceSwitch);
  row->addWidget(b.Audio_Option_SwapToHardDriveSwitch);
  row->addWidget(new QLabel(Msg::gui(QStringLiteral("Tracks")) + QLatin1Char(':'), b.box));
  row->addWidget(b.numAudioTracksField);
  row->addWidget(new QLabel(Msg::gui(QStringLiteral("Total Time")) + QLatin1Char(':'), b.box));
  row->addWidget(b.totalTimeField);
  // Under the table, above the drive bar.
  if (auto* layout = qobject_cast<QVBoxLayout*>(window->centralWidget()->layout())) {
    // If the view is not in this layout, indexOf gives -1 and the bar goes first. If the central
    // layout is not a vertical box, the bar is not placed at all.
    const int at = layout->indexOf(audioLayoutView());
    layout->insertWidget(at + 1, b.box);
  }
}

void AudioWinCtlr::wireAudioEditing() {
  // Without a bar there are no buttons and no table to wire, so nothing is connected or observed
  // either.
  if (!bar_) return;
  connect(bar_->addAudioTrackButton, &QPushButton::clicked, this, &AudioWinCtlr::ALaddAudioTrack);
  connect(bar_->removeAudioTrackButton, &QPushButton::clicked, this,
          &AudioWinCtlr::ALremoveAudioTrack);
  connect(bar_->cdTextButton, &QPushButton::clicked, this, &AudioWinCtlr::editCdText);
  connect(bar_->convertButton, &QPushButton::clicked, this, [this] { convert(); });
  connect(bar_->Audio_Option_VolumeBalanceSwitch, &QCheckBox::clicked, this,
          &AudioWinCtlr::ALtoggleVolumeBalance);
  if (QTableView* table = trackTable()) {
    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &AudioWinCtlr::ALtableViewSelectionDidChange);
    // A single click previews the clicked selection through singleAudioAction.
    connect(table, &QAbstractItemView::clicked, this, [this] { singleAudioAction(); });
    connect(table, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
      // The pause column's double click is left to the pop-up editor; every other column opens the
      // CD-Text sheet.
      if (index.column() != AudioLayoutCtlr::kPauseColumn) editCdText();
    });
  }
  const void* table = audioLayoutView();
  NotificationCenter& center = NotificationCenter::instance();
  center.observe(this, QString::fromLatin1(VUK_TracksAddedNotification), table,
                 [this](const Notification&) { ALrefreshAudio(); });
  center.observe(this, QString::fromLatin1(VUK_AudioTooManyTracksNotification), table,
                 [this](const Notification&) { ALtooManyAudioTracks(); });
  center.observe(this, QString::fromLatin1(VUK_InvalidAudioFileDroppedNotification), table,
                 [this](const Notification&) { ALinvalidAudioFiles(); });
  center.observe(this, QString::fromLatin1(VUK_AudioCDTracksNotListedNotification), table,
                 [this](const Notification&) { ALtracksNotListed(); });
}

void AudioWinCtlr::windowDidLoad() {
  // The encoder controller is made first, because the conversion controller keeps a reference to
  // it. Wiring comes before the base's load, and the counts are filled in last.
  mp3EncoderCtrl_ = std::make_unique<Mp3EncoderWindowController>(window(), sheets());
  conversion_ = std::make_unique<AudioConversionCtlr>(window(), sheets(), *mp3EncoderCtrl_);
  wireAudioEditing();
  wireAudioSources();
  BaseLayoutWinCtlr::windowDidLoad();
  ALrefreshAudio();
}

// ---- editing ----

std::vector<int> AudioWinCtlr::selectedRows() const {
  std::vector<int> rows;
  // Row numbers come in the selection model's order. The list is empty without a table.
  if (QTableView* table = trackTable())
    for (const QModelIndex& i : table->selectionModel()->selectedRows()) rows.push_back(i.row());
  return rows;
}

void AudioWinCtlr::convert(std::optional<AudioFileType> type) {
  const std::vector<int> rows = selectedRows();
  if (rows.empty() || !conversion_) return;
  ALStopAudioPlaying();
  QStringList sources;
  for (const int row : rows)
    if (FS_Node* node = model_->nodeAtRow(row))
      sources << QString::fromUtf8(GetFullPathNameNode(node));
  // A single track is deselected before its panel opens.
  if (sources.size() == 1)
    if (QTableView* table = trackTable()) table->clearSelection();
  conversion_->convertTracks(sources, type);
}

void AudioWinCtlr::ALaddAudioTrack() {
  OpenPanelRequest request;
  request.directory = QDir::homePath();
  const QString filter = model_->filter();
  // The panel is limited to the filter's file types unless the filter is "All", which allows any
  // file.
  if (filter != guiText("All")) request.types = ZEBUtils::audioFilterTypes(filter);
  (void)openPanel().beginSheet(sheets(), request, [this](int code, const QStringList& paths) {
    openAudioPanelDidEnd(code, paths);
  });
}

void AudioWinCtlr::openAudioPanelDidEnd(int returnCode, const QStringList& paths) {
  // The paths are added with index -1. The bar is refreshed whatever the panel returned.
  if (returnCode == OpenPanel::kOK && !paths.isEmpty()) (void)model_->addPaths(paths, -1);
  ALrefreshAudio();
}

void AudioWinCtlr::ALremoveAudioTrack() {
  // While the audio layout is marked busy, removal does nothing, not even stopping the preview.
  if (layoutModelIsBusy(burn::LayoutModel::Audio)) return;
  ALStopAudioPlaying();
  std::vector<int> rows = selectedRows();
  if (rows.empty()) return;
  // Cleared before removal, so the selection-change handler sees no rows and greys out the
  // buttons.
  if (QTableView* table = trackTable()) table->clearSelection();
  (void)model_->removeTracks(std::move(rows));
  ALrefreshAudio();
}

void AudioWinCtlr::ALrefreshAudio() {
  // Counted from the list each time, so that adding, removing and pauses always agree.
  numTracks_ = model_->trackCount();
  // The disc's seconds are clamped to the int32 range before they reach the bar and the base
  // controller.
  totalTimeInSeconds_ = static_cast<std::int32_t>(
      std::min<std::int64_t>(model_->discSeconds(), std::numeric_limits<std::int32_t>::max()));
  setTotalTimeInSeconds(totalTimeInSeconds_);
  if (!bar_) return;
  // A negative count shows as 0.
  bar_->numAudioTracksField->setText(QString::number(std::max(numTracks_, 0)));
  bar_->totalTimeField->setText(AudioLayoutCtlr::frameToTime(totalTimeInSeconds_));
}

std::uint64_t AudioWinCtlr::layoutBlocks() const {
  const int type = currentLayoutType();
  // Only audio and live-audio layouts are sized by the model's own block count; any other type
  // falls back to the base controller.
  if (type != kLayoutAudio && type != kLayoutLiveAudio) return BaseLayoutWinCtlr::layoutBlocks();
  return model_->burnBlocks(true);
}

void AudioWinCtlr::ALtableViewSelectionDidChange() {
  if (!bar_) return;
  const std::vector<int> rows = selectedRows();
  // Another selection ends the preview of the track selected before.
  if (rows.size() > 1 || model_->currentPath(rows) != preview_->path()) ALStopAudioPlaying();
  // Removal needs at least one row and no selected track still being copied. Conversion needs a
  // selection and audioSwappingFinished_.
  bool removable = !rows.empty();
  for (const int row : rows)
    if (const AudioNodeInfo* info = AudioLayoutCtlr::infoOf(model_->nodeAtRow(row));
        info && info->isCopying)
      removable = false;
  bar_->removeAudioTrackButton->setEnabled(removable);
  bar_->convertButton->setEnabled(!rows.empty() && audioSwappingFinished_);
}

void AudioWinCtlr::ALtooManyAudioTracks() {
  tellListFull(QStringLiteral("Too Many Tracks"), model_->lastLeftOut());
}

void AudioWinCtlr::ALinvalidAudioFiles() {
  // The alert names the files and why, so that the user knows which to convert, drop or
  // make readable.
  QStringList named;
  // Stays true only while every file so far is a cdda path with a reason. One ordinary file makes
  // the whole alert the invalid-files one, and so does an empty list.
  bool tracksNotCopied = true;
  for (const QString& path : model_->lastInvalidFiles()) {
    const QString why = model_->invalidReason(path);
    // A CD's track is told by its drive and number, which its "cdda://" path only hints at.
    const bool notCopied = !why.isEmpty() && audio_copy::isCddaPath(path);
    tracksNotCopied = tracksNotCopied && notCopied;
    if (notCopied)
      named << why;
    else
      named << (why.isEmpty() ? path : path + QStringLiteral(" (") + why + QLatin1Char(')'));
  }
  // Tracks whose copy from their disc failed are sound all the same: they are not called
  // invalid, nor files.
  if (tracksNotCopied && !named.isEmpty()) {
    tellInTurn(QStringLiteral("CD Tracks Not Added"),
               ZEBUtils::messageNamingFiles(QStringLiteral("CD Tracks Will NOT Be Added"), named));
    return;
  }
  tellInTurn(QStringLiteral("Invalid Audio Track(s)"),
             ZEBUtils::messageNamingFiles(QStringLiteral("Audio Tracks Will NOT Be Added"), named));
}

void AudioWinCtlr::ALtracksNotListed() {
  const std::optional<AudioLayoutCtlr::TracksNotListed>& failed = model_->lastTracksNotListed();
  if (!failed) return;
  // The drive's own words, as for any command that failed: its tracks are not called invalid,
  // the drive could not say what its disc holds.
  QString title, said;
  ErrorManager::returnErrorStrings(failed->status, failed->sense, &title, &said);
  const DeviceListManager* list = devices();
  // Falls back to the drive's number when there is no device list or it has no title for the
  // drive.
  QString drive = list ? list->titleOfDrive(failed->drive, true) : QString();
  if (drive.isEmpty()) drive = QString::number(failed->drive);
  QString message = cfmt(guiText("Audio CD Tracks Not Listed"), drive);
  if (!said.isEmpty()) message += QStringLiteral("\n\n") + said;
  tellInTurn(title, message);
}

void AudioWinCtlr::editCdText() {
  const std::vector<int> rows = selectedRows();
  // Exactly one selected row opens that track's texts. None or several selected open the disc's
  // texts (-1).
  editCdTextAt(rows.size() == 1 ? rows.front() : -1);
}

void AudioWinCtlr::editCdTextAt(int row) {
  if (!cdTextSheet_) return;
  (void)cdTextSheet_->open(sheets(), row, [this](int) {
    // On close the selection is cleared and the title field is redrawn, since the sheet may have
    // changed the disc's title.
    if (QTableView* table = trackTable()) table->clearSelection();
    showDiscTitle();
  });
}

void AudioWinCtlr::ALtoggleVolumeBalance() {
  // Only the preference changes here; the gains are measured and stored when a burn is sized, and
  // only for two or more tracks.
  defaults().set(QString::fromLatin1(VUKVolumeBalanceKey),
                 bar_->Audio_Option_VolumeBalanceSwitch->isChecked());
}

void AudioWinCtlr::windowWillClose() {
  // The model is also marked as closing in the destructor, so this holds however the window goes.
  model_->setWindowIsClosing(true);
  ALStopAudioPlaying();
  BaseLayoutWinCtlr::windowWillClose();
}

void AudioWinCtlr::ALStopAudioPlaying() {
  preview_->stop();
}

void AudioWinCtlr::singleAudioAction() {
  const std::vector<int> rows = selectedRows();
  // Nothing plays when the selection gives no path.
  const QString path = model_->currentPath(rows);
  if (path.isEmpty()) return;
  // A track still being copied has no whole file to play.
  if (const AudioNodeInfo* info = AudioLayoutCtlr::infoOf(model_->nodeAtRow(rows.front()));
      info && info->isCopying)
    return;
  (void)preview_->play(path);
}

bool AudioWinCtlr::eventFilter(QObject* watched, QEvent* event) {
  if (bar_ && watched == bar_->audioTitleField && event->type() == QEvent::MouseButtonDblClick) {
    // The field shows the disc's texts: the sheet opens at them, whatever track is selected.
    if (!sheets().hasAttachedSheet()) editCdTextAt(-1);
    // The double click is consumed even when a sheet is already attached, so the field never acts
    // on it itself.
    return true;
  }
  return BaseLayoutWinCtlr::eventFilter(watched, event);
}

void AudioWinCtlr::showDiscTitle() {
  if (!bar_) return;
  const CdTextFields disc = cdTextFieldsOf(model_->discCdText());
  QString text;
  // Performer "A" with no title shows "A - " and the untitled text; with no performer the title
  // stands alone, and an empty title leaves the placeholder visible.
  if (!disc.performer.isEmpty()) {
    const QString title = disc.title.isEmpty() ? guiText("Untitled String") : disc.title;
    text = cfmt(QStringLiteral("%@ - %@"), disc.performer, title);
  } else {
    text = disc.title;
  }
  bar_->audioTitleField->setText(text);
  // The shown text also becomes the layout's title, which saveLayout writes and loadLayout reads
  // back as the kept title.
  layoutState().title = text;
}

void AudioWinCtlr::loadPlayList(const Playlist& playlist) {
  const PlaylistOutcome outcome = model_->setPlayList(playlist);
  ALrefreshAudio();
  // The user is told only when at least one playlist entry was left out.
  if (outcome.leftOut() == 0) return;
  tellInTurn(QStringLiteral("Playlist Entries Left Out"),
             playlistLeftOutMessage(outcome, static_cast<int>(playlist.size())));
}

QString playlistLeftOutMessage(const PlaylistOutcome& outcome, int entries) {
  constexpr int kNamed = 5;
  // The summary comes first, then one paragraph for each reason with a count, then the
  // past-the-limit count and the advice, with blank lines between them.
  QStringList paragraphs{cfmt(Msg::gui(QStringLiteral("Playlist Left Out Message")),
                              outcome.leftOut(), entries)};
  const auto reason = [&](const char* key, const QStringList& names) {
    if (names.isEmpty()) return;
    QString text = cfmt(Msg::gui(QString::fromLatin1(key)), static_cast<int>(names.size()));
    // At most five names per reason: eight missing files list five paths followed by an "and more"
    // line for 3.
    for (int i = 0; i < names.size() && i < kNamed; ++i)
      text += QStringLiteral("\n    ") + ZEBUtils::tildePath(names[i]);
    if (names.size() > kNamed)
      text += QStringLiteral("\n    ") +
              cfmt(Msg::gui(QStringLiteral("Playlist And More")), static_cast<int>(names.size()) - kNamed);
    paragraphs << text;
  };
  reason("Playlist No Place", outcome.noPlace);
  reason("Playlist Missing", outcome.missing);
  reason("Playlist Unreadable", outcome.unreadable);
  if (outcome.pastTheLimit > 0)
    paragraphs << cfmt(Msg::gui(QStringLiteral("Playlist Past The Limit")), outcome.pastTheLimit);
  paragraphs << Msg::gui(QStringLiteral("Playlist Left Out Advice"));
  return paragraphs.join(QStringLiteral("\n\n"));
}

// ---- layout file ----

void AudioWinCtlr::loadLayout(const LayoutFileIO& file) {
  // The base reads the file first. The list, CD-Text and title follow from its state, then the bar
  // and destination are set, and the notification tells observers of the table that tracks
  // arrived.
  BaseLayoutWinCtlr::loadLayout(file);
  (void)takeLayoutFileList([this](FS_List* list) { ALloadNewAudioList(list); });
  if (layoutState().cdText) model_->setCdText(*layoutState().cdText);
  // A layout that kept a title of its own beside an empty disc CD-Text gives it to the CD-Text,
  // where the disc's title now lives.
  const QString kept = layoutState().title;
  CdTextFields disc = cdTextFieldsOf(model_->discCdText());
  // The kept title moves only into a disc CD-Text with neither title nor performer, and never when
  // it is just the placeholder text.
  if (disc.title.isEmpty() && disc.performer.isEmpty() && !kept.isEmpty() &&
      kept != guiText("My Audio CD")) {
    disc.title = kept;
    model_->setDiscCdText(disc);
  }
  showDiscTitle();
  selectSavedDestination();
  ALrefreshAudio();
  NotificationCenter::instance().post(QString::fromLatin1(VUK_TracksAddedNotification),
                                      audioLayoutView());
}

void AudioWinCtlr::saveLayout(LayoutFileIO& file) {
  LayoutState& s = layoutState();
  // The list map and CD-Text go into the state before the base writes the file from it.
  s.listMap = listMapOf(ALgetAudioListRef());
  s.cdText = model_->cdTextForLayout();
  BaseLayoutWinCtlr::saveLayout(file);
}

}  // namespace quillion
