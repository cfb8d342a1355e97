// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/preference_controller.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QColorDialog>
#include <QComboBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

#include "framework/defaults.h"
#include "framework/messages.h"
#include "framework/notification_center.h"
#include "services/freedb_window_controller.h"
#include "services/notification_names.h"
#include "services/preference_keys.h"
#include "services/progress_views.h"
#include "services/temp_folder_mgr.h"
#include "services/zeb_utils.h"

namespace quillion {

namespace {

// One pop-up entry: the message key of its text and the integer tag kept as item data. The tag,
// not the index, is what is stored and what selectTag looks up.
struct Item {
  const char* text;
  int tag;
};

// The overburn fields' keys and upper bounds, in field order.
struct OverburnField {
  const char* key;
  int maximum;
};
// Indexed like overburnFields_ and the labels array; overburnFieldEdited clamps each field to its
// maximum.
constexpr OverburnField kOverburnFields[3] = {
    {VUKOverburnMinKey, 99}, {VUKOverburnSecKey, 59}, {VUKOverburnFrameKey, 74}};

// The "standard MP3 settings": quality tag 0, 128 kbit/s and stereo. They are shown while the
// standard box is checked and are stored when it is turned on.
constexpr int kMp3DefaultQuality = 0, kMp3DefaultBitrate = 128, kMp3DefaultChannel = kMp3StereoTag;

// Entries are added in list order, each with its text translated and its tag stored as item data.
QComboBox* popUp(QWidget* parent, std::initializer_list<Item> items) {
  auto* box = new QComboBox(parent);
  for (const Item& i : items) box->addItem(Msg::gui(QString::fromLatin1(i.text)), i.tag);
  return box;
}

// Button ids are the row numbers 0 and 1; the idClicked handlers store them as the setting.
QButtonGroup* twoRows(QWidget* parent, QLayout* into, const char* first, const char* second) {
  auto* group = new QButtonGroup(parent);
  for (int row = 0; row < 2; ++row) {
    auto* button = new QRadioButton(Msg::gui(QString::fromLatin1(row ? second : first)), parent);
    group->addButton(button, row);
    into->addWidget(button);
  }
  return group;
}

void enableGroup(QButtonGroup* group, bool on) {
  for (QAbstractButton* b : group->buttons()) b->setEnabled(on);
}

}  // namespace

PreferenceController::PreferenceController(Defaults& defaults, TempFolderMgr* tempFolders,
                                           QWidget* parent)
    : QWidget(parent, Qt::Window), defaults_(defaults), tempFolders_(tempFolders) {
  setWindowTitle(Msg::gui(QStringLiteral("Preferences")));
  tabs_ = new QTabWidget(this);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_);

  // General.
  auto* general = new QWidget(tabs_);
  auto* g = new QVBoxLayout(general);
  // The box gets its stored state before the action is connected, so loading a value does not
  // write it back.
  const auto check = [&](const char* text, const char* key, auto action) {
    auto* box = new QCheckBox(Msg::gui(QString::fromLatin1(text)), general);
    box->setChecked(defaults_.boolValue(key));
    connect(box, &QCheckBox::toggled, this, action);
    g->addWidget(box);
    return box;
  };
  check("Skip the splash window", VUKSkipSplashBoolKey, [this](bool on) { setSkipSplash(on); });
  check("No descriptions in the start window", VUKNoPopUpDrawerKey,
        [this](bool on) { setNoPopUpDrawer(on); });
  testSrc_ = check("Test the source drive's speed", VUKTestSrcSpeedKey,
                   [this](bool on) { setTestSrc(on); });
  srcOption_ = twoRows(general, g, "Always", "Ask each time");
  verify_ = check("Verify data after recording", VUKVerifyDataKey,
                  [this](bool on) { setVerifyData(on); });
  // Row 0 (stored 0, the default) is the quick verification, which reads back every block
  // written; row 1 the detailed one, which compares every file with its source.
  verifyType_ = twoRows(general, g, "Read every block", "Compare every byte");
  check("Folder icon for the disc", VUKFolderReplaceCDKey,
        [this](bool on) { setFolderReplaceCD(on); });
  useCddb_ = check("Look audio CDs up on the internet", VUKUseCDDBKey,
                   [this](bool on) { useCDDBChecking(on); });
  useCddb_->setEnabled(false);  // until the application allows it
  // Where the lookups go: the freedb server and its port.
  auto* server = new QFormLayout;
  cddbServer_ = new QLineEdit(general);
  cddbServer_->setObjectName(QStringLiteral("cddbServerField"));
  cddbPort_ = new QLineEdit(general);
  cddbPort_->setObjectName(QStringLiteral("cddbPortField"));
  // The validator only limits typing; setCddbPort checks the range again.
  cddbPort_->setValidator(new QIntValidator(1, 65535, cddbPort_));
  server->addRow(Msg::gui(QStringLiteral("CDDB server")), cddbServer_);
  server->addRow(Msg::gui(QStringLiteral("CDDB port")), cddbPort_);
  g->addLayout(server);
  // Filled before editingFinished is connected, so showing the stored values writes nothing.
  showCddbServer();
  connect(cddbServer_, &QLineEdit::editingFinished, this,
          [this] { setCddbServer(cddbServer_->text()); });
  connect(cddbPort_, &QLineEdit::editingFinished, this, [this] { setCddbPort(cddbPort_->text()); });
  // Each entry's tag, such as 1024 for "1 MB cache", is the value stored under VUKCacheSizeKey.
  cacheSize_ = popUp(
      general,
      {{"1 MB cache", 1024}, {"2 MB cache", 2048}, {"4 MB cache", 4096}, {"8 MB cache", 8192}});
  dataFormat_ = popUp(general, {{"HFS Plus", 2},
                                {"ISO9660", 256},
                                {"ISO9660 with Joliet", 512},
                                {"Joliet + HFS Plus hybrid", 514},
                                {"UDF 1.02", 16},
                                {"UDF 1.50", 32}});
  g->addWidget(cacheSize_);
  g->addWidget(dataFormat_);
  // Any non-zero stored value selects row 1.
  srcOption_->button(defaults_.intValue(VUKTestSrcPromptKey) ? 1 : 0)->setChecked(true);
  verifyType_->button(defaults_.intValue(VUKVerifyDataTypeKey) ? 1 : 0)->setChecked(true);
  // Each radio group is usable only while its check box is on, here and in setTestSrc and
  // setVerifyData.
  enableGroup(srcOption_, testSrc_->isChecked());
  enableGroup(verifyType_, verify_->isChecked());
  // When the stored value matches no tag, the box keeps its first entry and nothing is written.
  selectTag(cacheSize_, defaults_.intValue(VUKCacheSizeKey));
  selectTag(dataFormat_, defaults_.intValue(VUKDataCDFormatKey));
  connect(srcOption_, &QButtonGroup::idClicked, this, [this](int row) { setSrcOption(row); });
  connect(verifyType_, &QButtonGroup::idClicked, this,
          [this](int row) { setVerifyTypeOption(row); });
  // activated fires only on a user's choice, not on the setCurrentIndex calls in selectTag.
  connect(cacheSize_, &QComboBox::activated, this, [this](int i) { setCacheSize(i); });
  connect(dataFormat_, &QComboBox::activated, this, [this](int i) { setDataFormatDefault(i); });
  tabs_->addTab(general, Msg::gui(QStringLiteral("General")));

  // Overburn.
  auto* overburn = new QWidget(tabs_);
  auto* o = new QFormLayout(overburn);
  auto* overburnSwitch = new QCheckBox(Msg::gui(QStringLiteral("Allow overburning")), overburn);
  overburnSwitch->setChecked(defaults_.boolValue(VUKOverburnKey));
  o->addRow(overburnSwitch);
  const char* labels[3] = {"Minutes", "Seconds", "Frames"};
  for (int i = 0; i < 3; ++i) {
    overburnFields_[i] =
        new QLineEdit(QString::number(defaults_.intValue(kOverburnFields[i].key)), overburn);
    // The validator admits up to 9999 in every field; the per-field maximum is applied only when
    // editing ends.
    overburnFields_[i]->setValidator(new QIntValidator(0, 9999, overburnFields_[i]));
    overburnFields_[i]->setEnabled(overburnSwitch->isChecked());
    connect(overburnFields_[i], &QLineEdit::editingFinished, this,
            [this, field = overburnFields_[i]] { overburnFieldEdited(field); });
    o->addRow(Msg::gui(QString::fromLatin1(labels[i])), overburnFields_[i]);
  }
  connect(overburnSwitch, &QCheckBox::toggled, this, [this](bool on) { setOverburn(on); });
  tabs_->addTab(overburn, Msg::gui(QStringLiteral("Overburn")));

  // MP3.
  auto* mp3 = new QWidget(tabs_);
  auto* m = new QFormLayout(mp3);
  mp3Quality_ = popUp(mp3, {{"Best quality", 0}, {"Good quality", 2}, {"Fast", 5}, {"Fastest", 9}});
  mp3Bitrate_ = popUp(mp3, {{"96 kbit/s", 96},
                            {"128 kbit/s", 128},
                            {"160 kbit/s", 160},
                            {"192 kbit/s", 192},
                            {"256 kbit/s", 256},
                            {"320 kbit/s", 320}});
  mp3Channel_ = popUp(
      mp3,
      {{"Mono", kMp3MonoTag}, {"Stereo", kMp3StereoTag}, {"Joint stereo", kMp3JointStereoTag}});
  auto* mp3Default = new QCheckBox(Msg::gui(QStringLiteral("Use the standard MP3 settings")), mp3);
  m->addRow(mp3Default);
  m->addRow(Msg::gui(QStringLiteral("Quality")), mp3Quality_);
  m->addRow(Msg::gui(QStringLiteral("Bit rate")), mp3Bitrate_);
  m->addRow(Msg::gui(QStringLiteral("Channels")), mp3Channel_);
  const bool standard = defaults_.boolValue(VUKMP3DefaultKey);
  mp3Default->setChecked(standard);
  // In standard mode the boxes show the defaults, not the stored values, and are disabled.
  selectTag(mp3Quality_, standard ? kMp3DefaultQuality : defaults_.intValue(VUKMP3QualityKey));
  selectTag(mp3Bitrate_, standard ? kMp3DefaultBitrate : defaults_.intValue(VUKMP3BitRateKey));
  selectTag(mp3Channel_, standard ? kMp3DefaultChannel : defaults_.intValue(VUKMP3ChannelKey));
  for (QComboBox* box : {mp3Quality_, mp3Bitrate_, mp3Channel_}) box->setEnabled(!standard);
  connect(mp3Default, &QCheckBox::toggled, this, [this](bool on) { setMp3EncDefault(on); });
  connect(mp3Quality_, &QComboBox::activated, this,
          [this](int i) { setMp3Choice(mp3Quality_, VUKMP3QualityKey, i); });
  connect(mp3Bitrate_, &QComboBox::activated, this,
          [this](int i) { setMp3Choice(mp3Bitrate_, VUKMP3BitRateKey, i); });
  connect(mp3Channel_, &QComboBox::activated, this,
          [this](int i) { setMp3Choice(mp3Channel_, VUKMP3ChannelKey, i); });
  tabs_->addTab(mp3, Msg::gui(QStringLiteral("MP3")));

  // Temporary folders.
  auto* temp = new QWidget(tabs_);
  auto* t = new QVBoxLayout(temp);
  useAllVolumes_ = new QCheckBox(Msg::gui(QStringLiteral("Use every volume with room")), temp);
  useAllVolumes_->setChecked(defaults_.boolValue(VUKUseAllAvailableVolumesKey));
  volumes_ = new QTableWidget(0, 2, temp);
  volumes_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  volumes_->horizontalHeader()->hide();
  volumes_->verticalHeader()->hide();
  t->addWidget(useAllVolumes_);
  t->addWidget(volumes_);
  // With no TempFolderMgr, volumeIds_ stays empty and the table has no rows. A stored list of
  // unselected volumes is applied before the volume list is read.
  if (tempFolders_) {
    const QStringList unselected = defaults_.stringList(VUKArrayOfUnselectedDrivesKey);
    if (!unselected.isEmpty()) tempFolders_->updateVolumesWithUnselectedArray(unselected);
    volumeIds_ = tempFolders_->availableVolumes();
  }
  loadVolumes();
  connect(useAllVolumes_, &QCheckBox::toggled, this,
          [this](bool on) { setUseAllAvailableVolumes(on); });
  // Only the check box column counts. loadVolumes blocks the table's signals, so rebuilding the
  // rows does not come back here.
  connect(volumes_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
    if (item->column() == 0) setVolumeUsed(item->row(), item->checkState() == Qt::Checked);
  });
  tabs_->addTab(temp, Msg::gui(QStringLiteral("Temporary Files")));

  // Progress bar colours.
  auto* progress = new QWidget(tabs_);
  progress->setObjectName(QStringLiteral("ProgressBar"));
  auto* pr = new QVBoxLayout(progress);
  sample_ = new BurnCustomProgress(defaults_, progress);
  pr->addWidget(sample_);
  for (const char* key : {VUKBorderColor, VUKFillColor, VUKTextColor}) {
    // The key string itself is translated to give the button its label.
    auto* button = new QPushButton(Msg::gui(QString::fromLatin1(key)), progress);
    connect(button, &QPushButton::clicked, this, [this, key] {
      // The dialog opens on the current colour; cancelling it gives an invalid colour, and nothing
      // is stored.
      const QColor chosen = QColorDialog::getColor(preferenceColor(defaults_, key), this);
      if (chosen.isValid()) setColor(key, chosen);
    });
    pr->addWidget(button);
  }
  auto* apply = new QPushButton(Msg::gui(QStringLiteral("Apply")), progress);
  auto* standardColors = new QPushButton(Msg::gui(QStringLiteral("Use Default Colors")), progress);
  connect(apply, &QPushButton::clicked, this, [this] { applyColors(); });
  connect(standardColors, &QPushButton::clicked, this, [this] { useDefaultColors(); });
  pr->addWidget(apply);
  pr->addWidget(standardColors);
  tabs_->addTab(progress, Msg::gui(QStringLiteral("Progress")));
  // The sample turns while its tab shows.
  progressTab_ = progress;
  // progressTab_ lets showAnimationIfNeeded recognise the progress tab whenever the current tab
  // changes.
  connect(tabs_, &QTabWidget::currentChanged, this, [this](int) { showAnimationIfNeeded(); });
}

void PreferenceController::showAnimationIfNeeded() {
  if (tabs_->currentWidget() != progressTab_ || !isVisible()) {
    animation_.stop();
    return;
  }
  (void)animation_.start(std::chrono::milliseconds(100), [this] {
    sample_->setPercentage(sample_->percentage() >= 100 ? 0 : sample_->percentage() + 1);
  });
}

// findData returns -1 for an unknown tag, and then the selection is left unchanged.
void PreferenceController::selectTag(QComboBox* box, int tag) {
  const int index = box->findData(tag);
  if (index >= 0) box->setCurrentIndex(index);
}

void PreferenceController::setSkipSplash(bool on) {
  (void)defaults_.set(VUKSkipSplashBoolKey, on);
}

void PreferenceController::setNoPopUpDrawer(bool on) {
  (void)defaults_.set(VUKNoPopUpDrawerKey, on);
}

void PreferenceController::setTestSrc(bool on) {
  (void)defaults_.set(VUKTestSrcSpeedKey, on);
  enableGroup(srcOption_, on);
}

void PreferenceController::setSrcOption(int row) {
  (void)defaults_.set(VUKTestSrcPromptKey, row != 0 ? 1 : 0);
}

void PreferenceController::setVerifyData(bool on) {
  (void)defaults_.set(VUKVerifyDataKey, on);
  enableGroup(verifyType_, on);
}

void PreferenceController::setVerifyTypeOption(int row) {
  (void)defaults_.set(VUKVerifyDataTypeKey, row != 0 ? 1 : 0);
}

// The stored value is the entry's tag; for example, index 2 stores 4096.
void PreferenceController::setCacheSize(int index) {
  (void)defaults_.set(VUKCacheSizeKey, cacheSize_->itemData(index).toInt());
}

void PreferenceController::setDataFormatDefault(int index) {
  (void)defaults_.set(VUKDataCDFormatKey, dataFormat_->itemData(index).toInt());
}

// Turning the standard mode off only enables the boxes, which keep showing the defaults. Turning
// it on also resets the boxes and stores the default values, so the stored values match what is
// shown.
void PreferenceController::setMp3EncDefault(bool on) {
  (void)defaults_.set(VUKMP3DefaultKey, on);
  for (QComboBox* box : {mp3Quality_, mp3Bitrate_, mp3Channel_}) box->setEnabled(!on);
  if (!on) return;
  selectTag(mp3Quality_, kMp3DefaultQuality);
  selectTag(mp3Bitrate_, kMp3DefaultBitrate);
  selectTag(mp3Channel_, kMp3DefaultChannel);
  (void)defaults_.set(VUKMP3QualityKey, kMp3DefaultQuality);
  (void)defaults_.set(VUKMP3BitRateKey, kMp3DefaultBitrate);
  (void)defaults_.set(VUKMP3ChannelKey, kMp3DefaultChannel);
}

void PreferenceController::setMp3Choice(QComboBox* box, const char* key, int index) {
  // Setting the index matters when this is called directly rather than from the pop-up's own
  // signal.
  box->setCurrentIndex(index);
  (void)defaults_.set(key, box->itemData(index).toInt());
}

void PreferenceController::useCDDBChecking(bool on) {
  (void)defaults_.set(VUKUseCDDBKey, on);
}

void PreferenceController::showCddbServer() {
  // Shows the effective server, so after a key is removed the fields show whatever cddbServer then
  // returns.
  const CddbServer server = cddbServer(defaults_);
  cddbServer_->setText(server.host);
  cddbPort_->setText(QString::number(server.port));
}

void PreferenceController::setCddbServer(const QString& host) {
  // Leading and trailing spaces are dropped; a name that is empty after trimming removes the key.
  const QString name = host.trimmed();
  if (name.isEmpty())
    (void)defaults_.remove(VUKCDDBServerKey);
  else
    (void)defaults_.set(VUKCDDBServerKey, name);
  showCddbServer();
}

void PreferenceController::setCddbPort(const QString& port) {
  bool ok = false;
  // Text that is not a number fails toInt. For example, " 8880 " stores 8880, while "0" or "abc"
  // removes the key.
  const int number = port.trimmed().toInt(&ok);
  if (ok && number >= 1 && number <= 65535)
    (void)defaults_.set(VUKCDDBPortKey, number);
  else
    (void)defaults_.remove(VUKCDDBPortKey);
  showCddbServer();
}

void PreferenceController::allowCDDBSwitch() {
  useCddb_->setEnabled(true);
}

void PreferenceController::setFolderReplaceCD(bool on) {
  (void)defaults_.set(VUKFolderReplaceCDKey, on);
}

void PreferenceController::setOverburn(bool on) {
  (void)defaults_.set(VUKOverburnKey, on);
  // The fields can be edited only while overburning is allowed.
  for (QLineEdit* field : overburnFields_) field->setEnabled(on);
}

void PreferenceController::overburnFieldEdited(QLineEdit* field) {
  for (int i = 0; i < 3; ++i) {
    if (overburnFields_[i] != field) continue;
    // A minutes entry of "120" is clamped to 99, shown as "99" and stored as 99. Text that does
    // not parse becomes 0 through toInt.
    const int value = std::clamp(field->text().toInt(), 0, kOverburnFields[i].maximum);
    if (field->text() != QString::number(value)) field->setText(QString::number(value));
    (void)defaults_.set(kOverburnFields[i].key, value);
  }
}

// Stores the colour and redraws only the sample; other bars learn of the change when applyColors
// posts its notification.
void PreferenceController::setColor(const char* key, const QColor& color) {
  (void)setPreferenceColor(defaults_, key, color);
  sample_->BPcolorDidChange();
}

void PreferenceController::applyColors() {
  // Posted with no object; the listeners read the colours from the settings.
  NotificationCenter::instance().post(QString::fromLatin1(VUK_ColorDidChangeNotification), nullptr);
}

void PreferenceController::useDefaultColors() {
  (void)setPreferenceColor(defaults_, VUKBorderColor, Qt::red);
  (void)setPreferenceColor(defaults_, VUKFillColor, Qt::blue);
  (void)setPreferenceColor(defaults_, VUKTextColor, Qt::black);
  // The defaults take effect at once, without the Apply button.
  applyColors();
}

// Rebuilds every row from volumeIds_. While "use every volume" is on, the check items lack
// ItemIsEnabled and show as ticked but greyed. tempFolders_ is dereferenced only for rows, and
// rows exist only when volumeIds_ was filled from it.
void PreferenceController::loadVolumes() {
  const QSignalBlocker quiet(volumes_);
  const bool all = useAllVolumes_->isChecked();
  volumes_->setRowCount(static_cast<int>(volumeIds_.size()));
  for (int row = 0; row < static_cast<int>(volumeIds_.size()); ++row) {
    const int vid = volumeIds_[static_cast<std::size_t>(row)];
    auto* use = new QTableWidgetItem;
    // The table owns the items; setItem replaces and deletes the previous row's items.
    use->setFlags(all ? Qt::ItemIsUserCheckable : Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    use->setCheckState(all || tempFolders_->isVolumeSelected(vid) ? Qt::Checked : Qt::Unchecked);
    auto* name =
        new QTableWidgetItem(tempFolders_->volumeName(vid) +
                             QStringLiteral(" (%1 %2)")
                                 .arg(ZEBUtils::bytesToString(tempFolders_->freeSpaceInBytes(vid)),
                                      Msg::gui(QStringLiteral("Free"))));
    name->setFlags(all ? Qt::NoItemFlags : Qt::ItemIsEnabled);
    volumes_->setItem(row, 0, use);
    volumes_->setItem(row, 1, name);
  }
}

bool PreferenceController::volumeUsed(int row) const {
  const QTableWidgetItem* item = volumes_->item(row, 0);
  // A row that does not exist counts as unused.
  return item && item->checkState() == Qt::Checked;
}

void PreferenceController::setVolumeUsed(int row, bool used) {
  // Rows outside the list, or a missing TempFolderMgr, are ignored; a valid row also means
  // volumeIds_ is not empty, which front() below relies on.
  if (!tempFolders_ || row < 0 || row >= static_cast<int>(volumeIds_.size())) return;
  tempFolders_->markVolumeWithVID(volumeIds_[static_cast<std::size_t>(row)], used);
  const bool anySelected = std::any_of(volumeIds_.begin(), volumeIds_.end(), [this](int vid) {
    return tempFolders_->isVolumeSelected(vid);
  });
  // If unticking left no volume selected, the first volume in the list is ticked again, even when
  // another row was the one unticked.
  if (!anySelected) tempFolders_->markVolumeWithVID(volumeIds_.front(), true);
  // An empty list is not written, so that an earlier one is not lost by accident; ticking
  // every volume again leaves nothing unselected, and then the list goes too.
  const QStringList unselected = tempFolders_->unselectedVolumesByName();
  if (!unselected.isEmpty())
    (void)defaults_.set(VUKArrayOfUnselectedDrivesKey, unselected);
  else
    (void)defaults_.remove(VUKArrayOfUnselectedDrivesKey);
  // The table is rebuilt so that a re-ticked first volume shows.
  loadVolumes();
}

void PreferenceController::setUseAllAvailableVolumes(bool on) {
  {
    // Blocking the box's signals lets a direct call set the box without toggled calling this
    // method again.
    const QSignalBlocker quiet(useAllVolumes_);
    useAllVolumes_->setChecked(on);
  }
  (void)defaults_.set(VUKUseAllAvailableVolumesKey, on);
  // Turning the option on selects every volume and drops the stored list. Turning it off keeps the
  // current selection.
  if (on && tempFolders_) {
    tempFolders_->markAllVolumes(true);
    (void)defaults_.remove(VUKArrayOfUnselectedDrivesKey);
  }
  loadVolumes();
}

void PreferenceController::closeEvent(QCloseEvent* event) {
  // A value still being typed is stored too.
  for (QLineEdit* field : overburnFields_) overburnFieldEdited(field);
  animation_.stop();
  QWidget::closeEvent(event);
}

}  // namespace quillion
