// SPDX-License-Identifier: GPL-2.0-or-later
// Where the audio window's tracks come from besides plain files: tracks of an audio CD in a
// drive, copied to the hard disk first; AAC files converted first; the CDDB titles of the
// tracks that came from a CD.
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>
#include <QVariantMap>
#include <algorithm>
#include <chrono>

#include "documents/audio_win_ctlr.h"
#include "framework/cfmt.h"
#include "framework/defaults.h"
#include "framework/messages.h"
#include "framework/notification_center.h"
#include "framework/sheet_host.h"
#include "layout/audio_layout_ctlr.h"
#include "layout/audio_track_copy.h"
#include "layout/burn_panels.h"
#include "services/cddb_client.h"
#include "services/device_list_manager.h"
#include "services/error_manager.h"
#include "services/layout_services.h"
#include "services/notification_names.h"
#include "services/preference_keys.h"
#include "services/temp_folder_mgr.h"

namespace quillion {

namespace {

// While AAC files convert, the wait sheet's text is refreshed at this interval with the file the
// model is converting.
constexpr auto kAACUpdateInterval = std::chrono::seconds(1);

// Adds a button whose caption is the GUI message under `key`; the role places it in the box. The
// button is returned so the caller can connect its click.
QPushButton* button(QDialogButtonBox* box, const char* key, QDialogButtonBox::ButtonRole role) {
  return box->addButton(Msg::gui(QString::fromLatin1(key)), role);
}

}  // namespace

// Builds the CD tracks sheet, the CDDB candidates sheet and the AAC wait sheet, each once per
// window. The dialogs get the window as parent but are held by the unique_ptrs. Later handlers
// check cdTracks_, cddbSheet_ or aacSheet_ for null before use, so these members stay empty until
// this has run.
void AudioWinCtlr::buildSourceSheets(QMainWindow* window) {
  cdTracks_ = std::make_unique<AudioCDTracksSheet>();
  AudioCDTracksSheet& t = *cdTracks_;
  t.dialog = std::make_unique<QDialog>(window);
  t.dialog->setObjectName(QStringLiteral("audioCDTracksSheet"));
  auto* column = new QVBoxLayout(t.dialog.get());
  column->addWidget(
      new QLabel(Msg::gui(QStringLiteral("Add Tracks From Audio CD")), t.dialog.get()));
  t.driveButton = new QComboBox(t.dialog.get());
  t.trackList = new QListWidget(t.dialog.get());
  t.trackList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  t.note = new QLabel(t.dialog.get());
  t.note->setWordWrap(true);
  // Hidden until a drive is being read or has failed; showReadingAudioCD and showAudioCDTracks
  // switch it.
  t.note->hide();
  auto* buttons = new QDialogButtonBox(t.dialog.get());
  t.addButton = button(buttons, "Add", QDialogButtonBox::AcceptRole);
  t.cancelButton = button(buttons, "Cancel", QDialogButtonBox::RejectRole);
  column->addWidget(t.driveButton);
  column->addWidget(t.trackList, 1);
  column->addWidget(t.note);
  column->addWidget(buttons);
  // Both buttons end the sheet through the sheet host rather than closing the dialog themselves,
  // so audioCDTracksSheetDidEnd runs with the code.
  connect(t.addButton, &QPushButton::clicked, this,
          [this] { sheets().endSheet(cdTracks_->dialog.get(), QDialog::Accepted); });
  connect(t.cancelButton, &QPushButton::clicked, this,
          [this] { sheets().endSheet(cdTracks_->dialog.get(), QDialog::Rejected); });
  // Reacts only to the user's choice: every rebuild of the pop-up in this file runs under a
  // QSignalBlocker, including its setCurrentIndex calls.
  connect(t.driveButton, &QComboBox::currentIndexChanged, this, [this] { fillAudioCDTracks(); });

  cddbSheet_ = std::make_unique<CDDBMatchSheet>();
  CDDBMatchSheet& c = *cddbSheet_;
  c.CDDBMultipleMatchPanel = std::make_unique<QDialog>(window);
  c.CDDBMultipleMatchPanel->setObjectName(QStringLiteral("CDDBMultipleMatchPanel"));
  auto* rows = new QVBoxLayout(c.CDDBMultipleMatchPanel.get());
  c.CDDBMultipleMatchTableView = new QTableView(c.CDDBMultipleMatchPanel.get());
  // The table view owns its model. ALMultipleCDDBMatchesFound static_casts it back to
  // QStandardItemModel, which holds only because of this line.
  c.CDDBMultipleMatchTableView->setModel(new QStandardItemModel(c.CDDBMultipleMatchTableView));
  c.CDDBMultipleMatchTableView->setSelectionBehavior(QAbstractItemView::SelectRows);
  c.CDDBMultipleMatchTableView->setSelectionMode(QAbstractItemView::SingleSelection);
  c.CDDBMultipleMatchTableView->horizontalHeader()->setStretchLastSection(true);
  auto* matchButtons = new QDialogButtonBox(c.CDDBMultipleMatchPanel.get());
  c.CDDBOKButton = button(matchButtons, "OK", QDialogButtonBox::AcceptRole);
  c.CDDBCancelButton = button(matchButtons, "Cancel", QDialogButtonBox::RejectRole);
  rows->addWidget(c.CDDBMultipleMatchTableView, 1);
  rows->addWidget(matchButtons);
  connect(c.CDDBOKButton, &QPushButton::clicked, this, &AudioWinCtlr::ALMultipleMatchesOK);
  connect(c.CDDBCancelButton, &QPushButton::clicked, this, &AudioWinCtlr::ALMultipleMatchesCancel);

  aacSheet_ = std::make_unique<burn::WaitSheet>(window);
}

// Gives the model its hooks: temp files, the CDDB client, drive names and the CDDB preference. The
// last three are looked up at each call. The copy-to-disk preference is read once, here, as its
// starting state; the notifications are then routed to this window's handlers.
void AudioWinCtlr::wireAudioSources() {
  // Without a temp folder service, no provider is set on the model.
  if (TempFolderMgr* temp = layoutServices().tempFolders) {
    model_->setTempFileProvider([temp](std::uint64_t bytes, const QString& name) {
      return temp->getTempFilePathBySize(bytes, name);
    });
  }
  model_->setCddbClient([] { return layoutServices().cddb; });
  model_->setDriveNamer([this](std::uint32_t ref) {
    const DeviceListManager* list = devices();
    return list ? list->titleOfDrive(ref, true) : QString();
  });
  model_->setUseCddb([this] { return defaults().boolValue(QString::fromLatin1(VUKUseCDDBKey)); });
  model_->setCopyToHDOn(defaults().boolValue(QString::fromLatin1(VUKAudioSwapToHDKey)));
  model_->observeCddb();
  // The switch starts from the model's state, which the preference set just above.
  if (bar_) {
    bar_->Audio_Option_SwapToHardDriveSwitch->setChecked(model_->copyToHDOn());
    connect(bar_->Audio_Option_SwapToHardDriveSwitch, &QCheckBox::clicked, this,
            &AudioWinCtlr::ALtoggleSwapToHDMode);
    connect(bar_->addFromAudioCDButton, &QPushButton::clicked, this,
            &AudioWinCtlr::ALaddAudioCDTracks);
  }
  // Each observation is filtered by this sender, so only notifications posted for this window's
  // table reach the handlers.
  const void* table = audioLayoutView();
  NotificationCenter& center = NotificationCenter::instance();
  // `on` captures the center by reference and is used only within this function. Its handlers take
  // no part of the notification.
  const auto on = [&](const char* name, void (AudioWinCtlr::*handler)()) {
    center.observe(this, QString::fromLatin1(name), table,
                   [this, handler](const Notification&) { (this->*handler)(); });
  };
  on(VUK_AudioSwappingStartingNotification, &AudioWinCtlr::audioSwapStarted);
  on(VUK_AudioSwappingFinishedNotification, &AudioWinCtlr::audioSwapFinished);
  on(VUK_AudioDiscTitleChangedNotification, &AudioWinCtlr::ALDiscTitleChanged);
  on(VUK_MultipleCDDBMatchesNotification, &AudioWinCtlr::ALMultipleCDDBMatchesFound);
  on(VUK_NoCDDBMatchesFoundsNotification, &AudioWinCtlr::ALNoCDDBMatchesFound);
  // The failure handler needs the notification's userInfo (server and reason), so it is observed
  // directly, not through `on`.
  center.observe(this, QString::fromLatin1(VUK_CDDBLookupFailedNotification), table,
                 [this](const Notification& n) { ALCDDBLookupFailed(n.userInfo); });
  on(VUK_ConvertingAACToAIFFNotification, &AudioWinCtlr::ALConvertAACToAIFF);
  on(VUK_FinishedConvertingAACToAIFFNotification, &AudioWinCtlr::ALFinishedConvertingAACToAIFF);
}

// ---- tracks of an audio CD ----

void AudioWinCtlr::ALaddAudioCDTracks() {
  // No second sheet opens over an attached one.
  if (!cdTracks_ || sheets().hasAttachedSheet()) return;
  AudioCDTracksSheet& t = *cdTracks_;
  // Clears what a previous opening left, including a user's choice.
  t.driveRefs.clear();
  t.asked.clear();
  t.beingAsked.clear();
  t.chosen = false;
  {
    // Without the blocker, clearing would move the index and start fillAudioCDTracks on a stale
    // list.
    const QSignalBlocker quiet(t.driveButton);
    t.driveButton->clear();
  }
  // The drives by their numbers and under their names, as every other list of drives shows
  // them. Which of them hold an audio CD only the drives can tell, and a drive spinning its
  // disc up takes seconds to: each is asked on a worker of its own while the sheet shows, and
  // offered as soon as it has answered.
  if (const DeviceListManager* list = devices()) {
    for (const int i : list->drivesOfList(DriveList::kAllDrives))
      t.asked.push_back({list->getDeviceRefByIndex(i), list->titleOfDriveByIndex(i, true), nullptr});
    // These drives are only listed as waiting; no worker asks them.
    t.beingAsked = list->titlesOfDrivesBeingAsked(true);
  }
  // With no drive at all, an alert shows instead of the sheet.
  if (t.asked.empty()) {
    (void)sheets().alert(QStringLiteral("No Audio CD"), QStringLiteral("Insert Audio CD"));
    return;
  }
  showReadingAudioCD();
  // If the sheet cannot begin, no drive is asked.
  if (!sheets().beginSheet(t.dialog.get(), [this](int code) { audioCDTracksSheetDidEnd(code); }))
    return;
  // Every answer carries this number; any answer of an earlier opening or question no longer
  // matches and is dropped.
  const std::uint64_t asking = ++t.asking;
  listAudioCDDrives();
  std::vector<std::uint32_t> refs;
  for (const AudioCDTracksSheet::AskedDrive& drive : t.asked) refs.push_back(drive.ref);
  for (const std::uint32_t ref : refs) {
    auto answer = std::make_shared<audio_copy::DiscTracks>();
    // Each drive gets its own job and answer buffer. The completion holds the window through a
    // QPointer, so an answer arriving after the window is gone is dropped.
    driveExecutor().run([ref, answer] { *answer = audio_copy::audioTracksOfDisc(ref); },
                        [window = QPointer<AudioWinCtlr>(this), asking, ref, answer] {
                          if (AudioWinCtlr* const still = window.data())
                            still->audioCDDriveRead(asking, ref, answer);
                        });
  }
}

void AudioWinCtlr::audioCDDriveRead(std::uint64_t asking, std::uint32_t ref,
                                    std::shared_ptr<const audio_copy::DiscTracks> answer) {
  AudioCDTracksSheet& t = *cdTracks_;
  // An answer counts only for the latest question and while this sheet is the current one. Once
  // the user has chosen a drive, the opening answers still out are dropped, and those drives stay
  // listed as being read.
  if (asking != t.asking || sheets().currentSheet() != t.dialog.get()) return;
  for (AudioCDTracksSheet::AskedDrive& drive : t.asked)
    if (drive.ref == ref && !drive.answer) drive.answer = std::move(answer);
  listAudioCDDrives();
}

void AudioWinCtlr::listAudioCDDrives() {
  AudioCDTracksSheet& t = *cdTracks_;
  using Asked = AudioCDTracksSheet::AskedDrive;
  // The drives with audio first, then those that could not be read: such a drive may hold the
  // CD wanted, and telling the user there is none would send them looking for a disc that is
  // in. Then those still being read, and those the device list still asks about.
  std::vector<const Asked*> offered, reading;
  // A drive whose answer has no tracks and did not fail is left out of the pop-up altogether.
  for (const Asked& drive : t.asked)
    if (drive.answer && !drive.answer->tracks.empty()) offered.push_back(&drive);
  for (const Asked& drive : t.asked)
    if (drive.answer && drive.answer->failed()) offered.push_back(&drive);
  for (const Asked& drive : t.asked)
    if (!drive.answer) reading.push_back(&drive);
  // Every drive has answered and none holds audio or failed: the sheet closes and the alert shows.
  // Drives the device list still asks about do not keep it open.
  if (offered.empty() && reading.empty()) {
    sheets().endSheet(t.dialog.get(), QDialog::Rejected);
    (void)sheets().alert(QStringLiteral("No Audio CD"), QStringLiteral("Insert Audio CD"));
    return;
  }
  // A ref is kept only when the user chose it. A chosen drive was offered, and its answer stays
  // set, so it is offered again and the find below locates it.
  const int current = t.driveButton->currentIndex();
  const std::uint32_t chosenRef =
      t.chosen && current >= 0 && current < static_cast<int>(t.driveRefs.size())
          ? t.driveRefs[static_cast<std::size_t>(current)]
          : 0;
  // The blocker lasts to the end of the function, so the rebuild and the index set below do not
  // ask the drive again.
  const QSignalBlocker quiet(t.driveButton);
  t.driveButton->clear();
  t.driveRefs.clear();
  for (const Asked* drive : offered) {
    t.driveButton->addItem(drive->title);
    t.driveRefs.push_back(drive->ref);
  }
  // Shown, not to be chosen: what they hold is not known yet.
  const auto addWaiting = [&t](const QString& title) {
    t.driveButton->addItem(title);
    t.driveRefs.push_back(0);
    // Disabling works only while the combo box keeps a QStandardItemModel; with another model the
    // item stays enabled.
    if (auto* items = qobject_cast<QStandardItemModel*>(t.driveButton->model()))
      items->item(t.driveButton->count() - 1)->setEnabled(false);
  };
  for (const Asked* drive : reading)
    addWaiting(cfmt(Msg::gui(QStringLiteral("Drive Reading Item")), drive->title));
  for (const QString& title : t.beingAsked) addWaiting(title);
  // The user's drive stays selected, and its track list, from the user's own question, is left as
  // it is.
  if (chosenRef != 0) {
    const auto at = std::find(t.driveRefs.begin(), t.driveRefs.end(), chosenRef);
    t.driveButton->setCurrentIndex(static_cast<int>(at - t.driveRefs.begin()));
    return;
  }
  // Not chosen by the user: the first drive with audio, as soon as one has answered so; a
  // failure only once no drive is left that may have audio.
  const bool firstHasAudio = !offered.empty() && !offered.front()->answer->tracks.empty();
  if (firstHasAudio || (!offered.empty() && reading.empty())) {
    t.driveButton->setCurrentIndex(0);
    showAudioCDTracks(*offered.front()->answer);
  } else {
    t.driveButton->setCurrentIndex(-1);
  }
}

// Asks the drive again even when its opening answer is in, marks the choice as the user's, and the
// new number drops every answer still out.
void AudioWinCtlr::fillAudioCDTracks() {
  AudioCDTracksSheet& t = *cdTracks_;
  const int item = t.driveButton->currentIndex();
  // Waiting items (ref 0) and an empty pop-up ask nothing.
  if (item < 0 || item >= static_cast<int>(t.driveRefs.size()) ||
      t.driveRefs[static_cast<std::size_t>(item)] == 0)
    return;
  t.chosen = true;
  showReadingAudioCD();
  const std::uint32_t ref = t.driveRefs[static_cast<std::size_t>(item)];
  const std::uint64_t asking = ++t.asking;
  auto answer = std::make_shared<audio_copy::DiscTracks>();
  driveExecutor().run([ref, answer] { *answer = audio_copy::audioTracksOfDisc(ref); },
                      [window = QPointer<AudioWinCtlr>(this), asking, ref, answer] {
                        if (AudioWinCtlr* const still = window.data())
                          still->audioCDTracksRead(asking, ref, *answer);
                      });
}

// Also dropped when the pop-up now points at another drive than the one asked.
void AudioWinCtlr::audioCDTracksRead(std::uint64_t asking, std::uint32_t ref,
                                     const audio_copy::DiscTracks& answer) {
  AudioCDTracksSheet& t = *cdTracks_;
  if (asking != t.asking || sheets().currentSheet() != t.dialog.get()) return;
  const int item = t.driveButton->currentIndex();
  if (item < 0 || item >= static_cast<int>(t.driveRefs.size()) ||
      t.driveRefs[static_cast<std::size_t>(item)] != ref)
    return;
  showAudioCDTracks(answer);
}

// Add stays off until a list of tracks is shown.
void AudioWinCtlr::showReadingAudioCD() {
  AudioCDTracksSheet& t = *cdTracks_;
  t.trackList->clear();
  t.note->setText(guiText("Reading Audio CD Tracks"));
  t.note->show();
  t.addButton->setEnabled(false);
}

// Rebuilds the list from one drive's answer. On failure, the note gives the error title with the
// drive's sense text appended, and Add stays off.
void AudioWinCtlr::showAudioCDTracks(const audio_copy::DiscTracks& answer) {
  AudioCDTracksSheet& t = *cdTracks_;
  t.trackList->clear();
  if (answer.status != kNoErr) {
    // The drive did not tell: an empty list would claim a disc without audio. What the drive
    // said of its failure, when it said anything, is the user's best clue to it.
    QString title, sense;
    ErrorManager::returnErrorStrings(answer.status, answer.sense, &title, &sense);
    if (!sense.isEmpty()) title += QLatin1Char(' ') + sense;
    t.note->setText(cfmt(Msg::gui(QStringLiteral("File Cannot Be Read Mark")), title));
    t.note->show();
    t.addButton->setEnabled(false);
    return;
  }
  t.note->hide();
  for (const audio_copy::CdAudioTrack& track : answer.tracks) {
    // Each row shows the track's title and its length; blocks / 75 uses the 75 blocks per second
    // of CD audio, so 13500 blocks give 180.
    auto* row = new QListWidgetItem(
        QStringLiteral("%1  %2").arg(AudioLayoutCtlr::cdTrackTitle(track.number),
                                     AudioLayoutCtlr::frameToTime(track.blocks / 75)),
        t.trackList);
    // The track's path rides in UserRole; audioCDTracksSheetDidEnd reads it back for the selected
    // rows.
    row->setData(Qt::UserRole, track.path);
  }
  // All tracks start selected, so Add alone takes the whole disc.
  t.trackList->selectAll();
  t.addButton->setEnabled(true);
}

void AudioWinCtlr::audioCDTracksSheetDidEnd(int returnCode) {
  // An answer still on its way finds the sheet gone.
  ++cdTracks_->asking;
  // A cancel still refreshes the bar and table.
  if (returnCode != QDialog::Accepted) {
    ALrefreshAudio();
    return;
  }
  // The selected rows' paths go in list order, and -1 has the model add them after the last track.
  QStringList paths;
  for (int i = 0; i < cdTracks_->trackList->count(); ++i)
    if (QListWidgetItem* row = cdTracks_->trackList->item(i); row->isSelected())
      paths << row->data(Qt::UserRole).toString();
  (void)model_->addPaths(paths, -1);
  ALrefreshAudio();
}

// Both the model and the preference change, so a later window starts with the same setting.
void AudioWinCtlr::ALtoggleSwapToHDMode() {
  const bool on = bar_->Audio_Option_SwapToHardDriveSwitch->isChecked();
  model_->setCopyToHDOn(on);
  defaults().set(QString::fromLatin1(VUKAudioSwapToHDKey), on);
}

// The flag makes deviceStatusDidChange keep the burn options off until audioSwapFinished.
void AudioWinCtlr::audioSwapStarted() {
  audioSwappingFinished_ = false;
  // Tracks still being copied are not converted.
  if (bar_) bar_->convertButton->setEnabled(false);
  deviceStatusDidChange();
}

// The selection is cleared before the refresh, so the convert button and the bar start from no
// selection.
void AudioWinCtlr::audioSwapFinished() {
  audioSwappingFinished_ = true;
  if (QTableView* table = trackTable()) table->clearSelection();
  deviceStatusDidChange();
  ALrefreshAudio();
}

// The base sets the buttons first; the copy override has to come after it or it would be undone.
void AudioWinCtlr::deviceStatusDidChange() {
  BaseLayoutWinCtlr::deviceStatusDidChange();
  if (!audioSwappingFinished_ && driveBar()) driveBar()->layoutBurnOptionsButton->setEnabled(false);
}

// ---- CDDB ----

void AudioWinCtlr::ALDiscTitleChanged() {
  // The disc's CD-Text took the title: the field shows it.
  showDiscTitle();
}

// Fills the sheet with the client's candidates and preselects the first row. The buttons are off
// while the sheet begins and back on after it.
void AudioWinCtlr::ALMultipleCDDBMatchesFound() {
  CddbClient* client = layoutServices().cddb;
  if (!client || !cddbSheet_) return;
  CDDBMatchSheet& c = *cddbSheet_;
  auto* rows = static_cast<QStandardItemModel*>(c.CDDBMultipleMatchTableView->model());
  rows->clear();
  rows->setHorizontalHeaderLabels({guiText("Artist"), guiText("Album")});
  for (const CddbCandidate& candidate : client->getMultipleCddbAlbumArray())
    rows->appendRow({new QStandardItem(candidate.artist), new QStandardItem(candidate.title)});
  c.CDDBOKButton->setEnabled(false);
  c.CDDBCancelButton->setEnabled(false);
  if (rows->rowCount() > 0) c.CDDBMultipleMatchTableView->selectRow(0);
  (void)sheets().beginSheet(c.CDDBMultipleMatchPanel.get());
  c.CDDBOKButton->setEnabled(true);
  c.CDDBCancelButton->setEnabled(true);
}

// The row index is handed to the client only with a selection; with none, the sheet closes and
// nothing is sent.
void AudioWinCtlr::ALMultipleMatchesOK() {
  CDDBMatchSheet& c = *cddbSheet_;
  sheets().endSheet(c.CDDBMultipleMatchPanel.get(), 1);
  const QModelIndexList selected = c.CDDBMultipleMatchTableView->selectionModel()->selectedRows();
  if (CddbClient* client = layoutServices().cddb; client && !selected.isEmpty())
    client->multipleAlbumSelect(selected.front().row());
}

// A cancel posts the query's end for this window's table, as a finished lookup would.
void AudioWinCtlr::ALMultipleMatchesCancel() {
  sheets().endSheet(cddbSheet_->CDDBMultipleMatchPanel.get(), 0);
  NotificationCenter::instance().post(QString::fromLatin1(VUK_CDDBQueryFinishedNotification),
                                      audioLayoutView());
}

void AudioWinCtlr::ALNoCDDBMatchesFound() {
  (void)sheets().alert(QStringLiteral("No CDDB Matches"), QStringLiteral("No CDDB Matches Found"));
}

// The server and the cause come from the notification's userInfo; a missing key reads as an empty
// string.
void AudioWinCtlr::ALCDDBLookupFailed(const QVariantMap& info) {
  (void)sheets().alert(QStringLiteral("CDDB Lookup Failed"),
                       cfmt(Msg::gui(QStringLiteral("CDDB Lookup Failed Message")),
                            info.value(QString::fromLatin1(kCddbServerKey)).toString(),
                            info.value(QString::fromLatin1(kCddbReasonKey)).toString()));
}

// ---- AAC conversion ----

void AudioWinCtlr::ALConvertAACToAIFF() {
  // A sheet already showing is not started again. It shows a busy, indeterminate state with no
  // Cancel.
  if (!aacSheet_ || sheets().currentSheet() == aacSheet_.get()) return;
  aacSheet_->setTitleKey(QStringLiteral("Converting AAC Files"));
  aacSheet_->setText({});
  aacSheet_->setBusy();
  aacSheet_->setCancelVisible(false);
  // The timer starts only when the sheet began; each tick shows the file the model is converting.
  if (!sheets().beginSheet(aacSheet_.get())) return;
  (void)aacUpdateTimer_.start(kAACUpdateInterval,
                              [this] { aacSheet_->setText(model_->currentAACConvertFile()); });
}

// Acts only while the wait sheet is current. After closing it, the sheet is reset to an empty text
// at 0 of 100 for its next use, and the table is refreshed for the converted tracks.
void AudioWinCtlr::ALFinishedConvertingAACToAIFF() {
  if (!aacSheet_ || sheets().currentSheet() != aacSheet_.get()) return;
  sheets().endSheet(aacSheet_.get(), 1);
  aacUpdateTimer_.stop();
  aacSheet_->setText({});
  aacSheet_->setDeterminate(100);
  aacSheet_->setValue(0);
  ALrefreshAudio();
}

}  // namespace quillion
