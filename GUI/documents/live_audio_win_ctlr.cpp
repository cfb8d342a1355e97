// SPDX-License-Identifier: GPL-2.0-or-later
#include "documents/live_audio_win_ctlr.h"

#include <sys/statvfs.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QTime>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

#include "burn/progress_model.h"
#include "framework/cfmt.h"
#include "framework/messages.h"
#include "framework/notification_center.h"
#include "framework/sheet_host.h"
#include "layout/audio_layout_ctlr.h"
#include "layout/burn_panels.h"
#include "layout/list_read.h"
#include "services/device_list_manager.h"
#include "services/layout_services.h"
#include "services/temp_folder_mgr.h"

namespace quillion {

namespace {

using namespace std::chrono_literals;

constexpr auto kStopCheckInterval = 1s;
// How often the duration and the meters are shown while recording.
constexpr auto kDisplayInterval = 100ms;
constexpr int kMinDecibels = -30;
constexpr int kMaxDecibels = 12;

std::uint64_t freeBytesAt(const QString& path) {
  struct statvfs s {};
  if (::statvfs(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &s) != 0) return 0;
  return static_cast<std::uint64_t>(s.f_bavail) * s.f_frsize;
}

}  // namespace

// ---- level meter ----

LevelMeter::LevelMeter(int columns, QWidget* parent) : QWidget(parent), columns_(columns) {}

void LevelMeter::setImages(const QPixmap& on, const QPixmap& off) {
  on_ = on;
  off_ = off;
  update();
}

void LevelMeter::setLitCells(int lit) {
  lit_ = std::clamp(lit, 0, columns_);
  update();
}

QSize LevelMeter::sizeHint() const {
  const QSize cell = off_.isNull() ? QSize(8, 12) : off_.size();
  return {cell.width() * std::max(columns_, 1), cell.height()};
}

void LevelMeter::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (columns_ < 1 || off_.isNull()) return;
  const int w = width() / columns_;
  for (int c = 0; c < columns_; ++c)
    p.drawPixmap(QRect(c * w, 0, w - 1, height()), c < lit_ ? on_ : off_);
}

QPixmap LiveAudioWinCtlr::liveAudioImage(const QString& name) {
  const bool meter = name.startsWith(QLatin1String("la_indicator"));
  const bool on = name.endsWith(QLatin1String("_on"));
  QPixmap pixmap(meter ? QSize(8, 12) : QSize(24, 24));
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  if (meter) {
    p.fillRect(pixmap.rect(), on ? QColor(0x30, 0xd0, 0x40) : QColor(0x30, 0x38, 0x30));
    return pixmap;
  }
  // Record is a red disc, stop a square; the pressed ("on") form is darker.
  const QColor colour = on ? QColor(0x90, 0x10, 0x10) : QColor(0xe0, 0x20, 0x20);
  p.setBrush(colour);
  p.setPen(Qt::NoPen);
  if (name.startsWith(QLatin1String("startRecord")))
    p.drawEllipse(QRectF(3, 3, 18, 18));
  else
    p.drawRect(QRectF(5, 5, 14, 14));
  return pixmap;
}

// ---- window ----

LiveAudioWinCtlr::LiveAudioWinCtlr(const LayoutKind& kind) : AudioWinCtlr(kind) {}

LiveAudioWinCtlr::~LiveAudioWinCtlr() {
  // The IO targets use this object: the devices stop, and the writer ends, before it goes.
  if (inputDevice_) inputDevice_->removeIOTarget();
  if (outputDevice_) outputDevice_->removeIOTarget();
  inputDevice_.reset();
  outputDevice_.reset();
  writer_.reset();
}

std::unique_ptr<QMainWindow> LiveAudioWinCtlr::makeWindow() {
  std::unique_ptr<QMainWindow> window = AudioWinCtlr::makeWindow();
  buildRecordingPanel(window.get());
  return window;
}

void LiveAudioWinCtlr::buildRecordingPanel(QMainWindow* window) {
  panel_ = std::make_unique<RecordingPanel>();
  RecordingPanel& p = *panel_;
  p.m_scrollView = new QWidget(window);
  p.m_scrollView->setObjectName(QStringLiteral("liveAudioRecordingPanel"));
  auto* row = new QHBoxLayout(p.m_scrollView);
  p.m_inputDeviceMenu = new QComboBox(p.m_scrollView);
  p.m_inputDeviceMenu->setObjectName(QStringLiteral("m_inputDeviceMenu"));
  p.m_inputDeviceMenu->setPlaceholderText(Msg::gui(QStringLiteral("No Input Device")));
  p.m_noInputDeviceField = new QLabel(Msg::gui(QStringLiteral("No Input Device Found")), window);
  p.m_noInputDeviceField->setObjectName(QStringLiteral("m_noInputDeviceField"));
  p.m_noInputDeviceField->setWordWrap(true);
  p.m_noInputDeviceField->hide();
  p.m_startRecord = new QPushButton(p.m_scrollView);
  p.m_startRecord->setObjectName(QStringLiteral("m_startRecord"));
  p.m_startRecord->setIconSize(QSize(24, 24));
  p.m_speaker = new QCheckBox(Msg::gui(QStringLiteral("Monitor")), p.m_scrollView);
  p.m_volSlider = new QSlider(Qt::Horizontal, p.m_scrollView);
  p.m_volSlider->setRange(kMinDecibels, kMaxDecibels);
  p.m_volSlider->setValue(0);
  p.m_curDuration = new QLabel(QStringLiteral("0:00"), p.m_scrollView);
  p.m_curDuration->setObjectName(QStringLiteral("m_curDuration"));
  p.m_leftBar = new LevelMeter(kMeterColumns, p.m_scrollView);
  p.m_rightBar = new LevelMeter(kMeterColumns, p.m_scrollView);
  auto* meters = new QVBoxLayout;
  meters->addWidget(p.m_leftBar);
  meters->addWidget(p.m_rightBar);
  row->addWidget(p.m_inputDeviceMenu, 1);
  row->addWidget(p.m_startRecord);
  row->addWidget(p.m_speaker);
  row->addWidget(p.m_volSlider);
  row->addLayout(meters, 1);
  row->addWidget(p.m_curDuration);
  // Above the track table, with what is missing said under it.
  if (auto* layout = qobject_cast<QVBoxLayout*>(window->centralWidget()->layout())) {
    const int at = std::max(layout->indexOf(audioLayoutView()), 0);
    layout->insertWidget(at, p.m_scrollView);
    layout->insertWidget(at + 1, p.m_noInputDeviceField);
  }
}

void LiveAudioWinCtlr::windowDidLoad() {
  AudioWinCtlr::windowDidLoad();
  if (m_awoke) return;
  m_awoke = true;
  RecordingPanel& p = *panel_;
  connect(p.m_startRecord, &QPushButton::clicked, this, [this] { LA_doStartRecord(); });
  connect(p.m_inputDeviceMenu, &QComboBox::activated, this,
          [this](int index) { LA_chooseInputDevice(index); });
  connect(p.m_speaker, &QCheckBox::clicked, this, [this](bool on) { LA_doToggleSpeaker(on); });
  connect(p.m_volSlider, &QSlider::valueChanged, this, [this] { LA_doAdjustVolume(); });
  // The device list changes arrive on the main thread (the audio layer posts them there).
  NotificationCenter::instance().observe(
      this, QString::fromLatin1(MTCoreAudioHardwareDeviceListDidChangeNotification),
      NotificationCenter::AnySender, [this](const Notification&) { LA_AudioDeviceChanged(); });
  (void)initAudioDeviceAndGUI();
}

bool LiveAudioWinCtlr::initAudioDeviceAndGUI() {
  refreshInputDeviceMenu();
  if (std::unique_ptr<MTCoreAudioDevice> def = MTCoreAudioDevice::defaultOutputDevice()) {
    outputDevice_ = def->clone();
    outputDevice_->setDeviceDelegate(this);
    outputDevice_->setIOTarget(
        [this](MTCoreAudioDevice&, const audio::AudioTimeStamp&, const audio::AudioBufferList&,
               const audio::AudioTimeStamp&, audio::AudioBufferList& out,
               const audio::AudioTimeStamp&, void*) { return playbackIO(out); },
        nullptr);
  }
  onIndicator_ = liveAudioImage(QStringLiteral("la_indicator_on"));
  offIndicator_ = liveAudioImage(QStringLiteral("la_indicator_off"));
  m_stopRecordOffImg = liveAudioImage(QStringLiteral("stopRecord_off"));
  m_stopRecordOnImg = liveAudioImage(QStringLiteral("stopRecord_on"));
  m_startRecordOffImg = liveAudioImage(QStringLiteral("startRecord_off"));
  m_startRecordOnImg = liveAudioImage(QStringLiteral("startRecord_on"));
  panel_->m_leftBar->setImages(onIndicator_, offIndicator_);
  panel_->m_rightBar->setImages(onIndicator_, offIndicator_);
  updateLightswithLeftRight(0, 0);
  showRecordImages(false);
  panel_->m_speaker->setChecked(false);
  return true;
}

void LiveAudioWinCtlr::showRecordImages(bool recording) {
  // The button's icon shows the off image, and the on image while it is held down.
  QIcon icon;
  icon.addPixmap(recording ? m_stopRecordOffImg : m_startRecordOffImg, QIcon::Normal, QIcon::Off);
  icon.addPixmap(recording ? m_stopRecordOnImg : m_startRecordOnImg, QIcon::Active, QIcon::On);
  panel_->m_startRecord->setIcon(icon);
  panel_->m_startRecord->setToolTip(Msg::gui(recording ? QStringLiteral("Stop")
                                                       : QStringLiteral("Record")));
}

void LiveAudioWinCtlr::LA_chooseInputDevice(int index) {
  QComboBox* menu = panel_->m_inputDeviceMenu;
  if (index < 0 || index >= menu->count()) return;
  const std::unique_ptr<MTCoreAudioDevice> d =
      MTCoreAudioDevice::deviceWithID(menu->itemData(index).toUInt());
  if (const std::optional<std::string> uid = d ? d->deviceUID() : std::nullopt)
    chosenInputUID_ = *uid;
}

void LiveAudioWinCtlr::refreshInputDeviceMenu() {
  QComboBox* menu = panel_->m_inputDeviceMenu;
  const std::vector<std::unique_ptr<MTCoreAudioDevice>> devices = MTCoreAudioDevice::allDevices();
  const audio::DeviceId remembered = [&]() -> audio::DeviceId {
    // The device chosen by hand, when it is back.
    if (!chosenInputUID_.empty())
      for (const std::unique_ptr<MTCoreAudioDevice>& d : devices)
        if (d->deviceUID() == chosenInputUID_ &&
            d->channelsForDirection(audio::Direction::kInput) != 0)
          return d->deviceID();
    if (menu->count() > 0) return menu->currentData().toUInt();
    const auto def = MTCoreAudioDevice::defaultInputDevice();
    return def ? def->deviceID() : 0;
  }();
  const QSignalBlocker quiet(menu);
  menu->clear();
  bool recordingDeviceFound = false;
  QString previousName;
  int counter = 1;
  for (const std::unique_ptr<MTCoreAudioDevice>& d : devices) {
    const std::optional<std::string> uid = d->deviceUID(), name = d->deviceName();
    if (!uid || !name) continue;
    if (isRecording() && inputDevice_ && d->deviceID() == inputDevice_->deviceID())
      recordingDeviceFound = true;
    if (d->channelsForDirection(audio::Direction::kInput) == 0) continue;
    const QString title = QString::fromStdString(*name);
    // Devices of one name are told apart by a number from the second on.
    counter = title == previousName ? counter + 1 : 1;
    previousName = title;
    menu->addItem(counter > 1 ? cfmt(QStringLiteral("%@ #%d"), title, counter) : title,
                  d->deviceID());
    if (d->deviceID() == remembered) menu->setCurrentIndex(menu->count() - 1);
  }
  // A pop-up shows one of its items whenever it has any.
  if (menu->currentIndex() < 0 && menu->count() > 0) menu->setCurrentIndex(0);
  if (isRecording()) {
    if (!recordingDeviceFound) m_forceQuit = kDeviceDisappeared;
    return;
  }
  const bool any = menu->count() > 0;
  RecordingPanel& p = *panel_;
  for (QWidget* w : std::initializer_list<QWidget*>{p.m_inputDeviceMenu, p.m_speaker, p.m_leftBar,
                                                    p.m_rightBar, p.m_volSlider, p.m_startRecord})
    w->setEnabled(any);
  // Without a device the panel says so, and that one plugged in will be listed.
  p.m_noInputDeviceField->setVisible(!any);
}

void LiveAudioWinCtlr::LA_doAdjustVolume() {
  const double gain = std::pow(10.0, panel_->m_volSlider->value() / 20.0);
  adjustLeft_ = gain;
  adjustRight_ = gain;
}

void LiveAudioWinCtlr::LA_doToggleSpeaker(bool on) {
  panel_->m_speaker->setChecked(on);
  if (!isRecording() || m_curRecordedSamples.load() == 0) return;
  if (on)
    startOutputDevice();
  else
    stopOutputDevice();
}

void LiveAudioWinCtlr::startOutputDevice() {
  if (!outputDevice_ || outputDevice_->isStarted()) return;
  // The monitor's IO does not run: this thread may take what an earlier one left behind.
  float stale[live::kBlockFrames * 2];
  while (monitorRing_.pop(stale, std::size(stale)) > 0) {
  }
  if (outputDevice_->deviceStart() != audio::kAudioNoError) {
    // Monitoring is a convenience: a device that does not start leaves the recording alone.
    panel_->m_speaker->setChecked(false);
    return;
  }
  monitoring_.store(true, std::memory_order_release);
}

void LiveAudioWinCtlr::stopOutputDevice() {
  monitoring_.store(false, std::memory_order_release);
  if (outputDevice_) outputDevice_->deviceStop();
}

void LiveAudioWinCtlr::refuseStart() {
  inputDevice_.reset();
  showRecordImages(false);
}

void LiveAudioWinCtlr::LA_doStartRecord() {
  if (isRecording()) {
    LA_doStopRecord();
    return;
  }
  showRecordImages(true);
  QComboBox* menu = panel_->m_inputDeviceMenu;
  if (menu->count() == 0 || menu->currentIndex() < 0) return refuseStart();
  const std::int64_t discFrames = discFramesForLayout();
  sayDiscRoom(discFrames);
  // As a burn counts the disc: the layout's blocks, then the take's own two run-out blocks and,
  // after a first track, the pause it is given.
  const std::int64_t takeOwn =
      2 + (numTracks() > 0 ? std::int64_t{AudioLayoutCtlr::kDefaultPause} * live::kCDFramesPerSecond
                           : 0);
  const live::DiscRoom room =
      live::discRoom(static_cast<std::int64_t>(layoutBlocks()) + takeOwn, discFrames);
  if (room.refused) {
    displayErrorSheet(kCapacityExceeded);
    return refuseStart();
  }
  m_maxSecondsForCurrent = room.maxSeconds;
  const audio::DeviceId id = menu->currentData().toUInt();
  if (id == 0) return refuseStart();
  inputDevice_ = MTCoreAudioDevice::deviceWithID(id);
  if (!inputDevice_) return refuseStart();

  m_forceQuit = 0;
  untoldStop_ = 0;
  m_curRecordedSamples = 0;
  m_curSeconds = 0;
  last_write = 0;
  meterUpdates_ = 0;
  meterUpdatesShown_ = 0;
  secondsShown_ = 0;
  updateDurationString(0);
  updateLightswithLeftRight(0, 0);

  TempFolderMgr* temp = layoutServices().tempFolders;
  const QString name =
      QStringLiteral("Track(%1).aiff").arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")));
  m_curTempFilePath = temp ? temp->getTempFilePathBySize(
                                 static_cast<std::uint64_t>(room.restFrames) * live::kCDBlockBytes,
                                 name)
                           : QString();
  if (m_curTempFilePath.isEmpty()) {
    // The timer stops the recording at its first tick and says so.
    roomWords_ = guiText("Live Audio No Room On Disk");
    m_forceQuit = kCapacityExceeded;
  } else {
    writer_ = live::RecordingWriter::open(QFile::encodeName(m_curTempFilePath).toStdString(),
                                          takeFileCalls_);
    if (!writer_) {
      // Nothing could be recorded into it: the start is refused rather than a track of
      // nothing added later.
      (void)sheets().alert(QStringLiteral("Live Audio File Error Title"),
                           QStringLiteral("Live Audio File Error"));
      m_curTempFilePath.clear();
      return refuseStart();
    }
    if (panel_->m_speaker->isChecked()) startOutputDevice();
    // The disk of the take's file may hold less than the disc: then it is the limit told.
    if (const std::uint32_t onDisk = live::freeSpaceSeconds(freeBytesAt(m_curTempFilePath));
        onDisk < m_maxSecondsForCurrent.load()) {
      m_maxSecondsForCurrent = onDisk;
      roomWords_ = cfmt(guiText("Live Audio Room On Disk"),
                        QString::fromStdString(secondsToTimeString(onDisk)),
                        QDir::toNativeSeparators(QFileInfo(m_curTempFilePath).absolutePath()));
    }
    inputDevice_->setDeviceDelegate(this);
    inputDevice_->setIOTarget(
        [this](MTCoreAudioDevice&, const audio::AudioTimeStamp&, const audio::AudioBufferList& in,
               const audio::AudioTimeStamp&, audio::AudioBufferList&, const audio::AudioTimeStamp&,
               void*) { return recordIO(in); },
        nullptr);
    if (inputDevice_->deviceStart() != audio::kAudioNoError) m_forceQuit = kDeviceDisappeared;
    menu->setEnabled(false);
  }
  if (driveBar()) driveBar()->layoutBurnOptionsButton->setEnabled(false);
  m_stopTimer.start(kStopCheckInterval, [this] { checkToStopRecording(); });
  displayTimer_.start(kDisplayInterval, [this] { showProgress(); });
}

audio::OSStatus LiveAudioWinCtlr::recordIO(const audio::AudioBufferList& input) {
  if (m_curSeconds.load(std::memory_order_relaxed) >=
      m_maxSecondsForCurrent.load(std::memory_order_relaxed)) {
    m_forceQuit.store(kCapacityExceeded, std::memory_order_relaxed);
    return 0;
  }
  if (input.mNumberBuffers == 0) return 0;
  ++last_write;
  live::processRecordBlock(input.mBuffers[0], adjustLeft_.load(std::memory_order_relaxed),
                           adjustRight_.load(std::memory_order_relaxed), buf_.data(), block_);
  if (block_.frames == 0) return 0;
  // Only while the monitor plays: a ring nobody empties would hold stale blocks.
  if (monitoring_.load(std::memory_order_acquire))
    (void)monitorRing_.push(buf_.data(), std::size_t{block_.frames} * 2);
  // A block the writer has no room for is not counted: the file and the duration agree.
  if (writer_->push(block_)) {
    const std::uint32_t frames =
        m_curRecordedSamples.fetch_add(block_.frames, std::memory_order_relaxed) + block_.frames;
    m_curSeconds.store(frames / live::kFramesPerSecond, std::memory_order_relaxed);
  }
  if (writer_->failed()) m_forceQuit.store(writerStopCode(*writer_), std::memory_order_relaxed);
  if (last_write % 3 == 0) {
    peakLeft_.store(block_.peakLeft, std::memory_order_relaxed);
    peakRight_.store(block_.peakRight, std::memory_order_relaxed);
    meterUpdates_.fetch_add(1, std::memory_order_release);
  }
  return 0;
}

audio::OSStatus LiveAudioWinCtlr::playbackIO(audio::AudioBufferList& output) {
  if (output.mNumberBuffers == 0) return 0;
  audio::AudioBuffer& b = output.mBuffers[0];
  const std::uint32_t channels = b.mNumberChannels;
  if (channels == 0) return 0;
  auto* out = static_cast<float*>(b.mData);
  const std::uint32_t frames = std::min(b.mDataByteSize / channels / 4, live::kBlockFrames);
  const std::uint32_t positions = std::max<std::uint32_t>(2, channels);
  float frame[2];
  // What was not recorded yet leaves the output as it is.
  for (std::uint32_t f = 0; f < frames && monitorRing_.pop(frame, 2) == 2; ++f) {
    float taken = 0;
    for (std::uint32_t pos = 0; pos < positions; ++pos) {
      if (pos < 2) taken = frame[pos];
      if (pos < channels) out[f * channels + pos] = taken;
    }
  }
  return 0;
}

void LiveAudioWinCtlr::showProgress() {
  const std::uint32_t frames = m_curRecordedSamples.load();
  if (frames / live::kFramesPerSecond != secondsShown_) updateDurationString(frames);
  const std::uint64_t updates = meterUpdates_.load(std::memory_order_acquire);
  if (updates != meterUpdatesShown_) {
    meterUpdatesShown_ = updates;
    updateLightswithLeftRight(peakLeft_.load(), peakRight_.load());
  }
}

int LiveAudioWinCtlr::writerStopCode(const live::RecordingWriter& writer) {
  // Read once failed() has said so: the failure was written before.
  return live::outOfRoom(writer.failure()) ? kCapacityExceeded : kWriteFailed;
}

void LiveAudioWinCtlr::checkToStopRecording() {
  // The writer may fail after the input's last cycle, when no cycle is left to see it.
  if (writer_ && writer_->failed()) m_forceQuit.store(writerStopCode(*writer_));
  if (m_forceQuit.load() != 0) LA_doStopRecord();
}

void LiveAudioWinCtlr::LA_doStopRecord() {
  m_stopTimer.stop();
  displayTimer_.stop();
  if (inputDevice_) inputDevice_->removeIOTarget();  // waits for its last cycle
  stopOutputDevice();
  if (inputDevice_) inputDevice_->setDeviceDelegate(nullptr);
  inputDevice_.reset();
  // The last second's duration is shown before the counters start over.
  updateDurationString(m_curRecordedSamples.load());
  updateLightswithLeftRight(0, 0);
  m_curRecordedSamples = 0;
  // A disk that filled before the limit foreseen is what stopped the take.
  if (writer_ && writer_->failed() && live::outOfRoom(writer_->failure()))
    roomWords_ = cfmt(guiText("Live Audio Disk Full"),
                      QDir::toNativeSeparators(QFileInfo(m_curTempFilePath).absolutePath()));
  if (const int code = m_forceQuit.load(); code != 0 && !displayErrorSheet(code))
    untoldStop_ = code;
  if (writer_) finishTake(std::move(writer_), m_curTempFilePath, m_curSeconds.load() != 0);
  m_curTempFilePath.clear();
  showRecordImages(false);
  panel_->m_startRecord->setEnabled(true);
  panel_->m_inputDeviceMenu->setEnabled(panel_->m_inputDeviceMenu->count() > 0);
  if (driveBar()) driveBar()->layoutBurnOptionsButton->setEnabled(true);
}

void LiveAudioWinCtlr::finishTake(std::unique_ptr<live::RecordingWriter> writer, const QString& path,
                                  bool heard) {
  // What the ring still holds, the header, the flush to disk and the look at the sound the
  // track is made of take the longer the longer the take: done on a worker, the track joining
  // the list once its file is whole, after the adds asked for before then.
  std::shared_ptr<live::RecordingWriter> finishing(std::move(writer));
  auto written = std::make_shared<bool>(false);
  const std::shared_ptr<ListRead> read = audioLayoutModel().readToAdd({path});
  ++takesFinishing_;
  burnExecutor().run(
      [finishing, written, read, heard] {
        *written = finishing->finish() != 0;
        if (heard && *written) read->run();
      },
      [this, finishing, read, heard, written, path] {
        --takesFinishing_;
        // The file holds what was recorded: it is moved where the quit does not clean.
        if (heard && !*written) {
          TempFolderMgr* temp = layoutServices().tempFolders;
          const QString kept = temp ? temp->keepPastQuit(path) : QString();
          tellTakeNotFinished(finishing->failure(), kept.isEmpty() ? path : kept, !kept.isEmpty());
        }
        if (heard && *written) {
          (void)audioLayoutModel().takeReadInTurn(read, -1);
          ALrefreshAudio();
        }
        // A quit or a close waiting for the take goes on at its own next look.
        lookForAlertsInTurn();
      });
}

void LiveAudioWinCtlr::tellTakeNotFinished(const live::WriteFailure& failure,
                                            const QString& path, bool keptPastQuit) {
  static constexpr std::pair<live::WriteStep, const char*> kStepKeys[] = {
      {live::WriteStep::kSound, "Live Audio Step Sound"},
      {live::WriteStep::kHeader, "Live Audio Step Header"},
      {live::WriteStep::kFlush, "Live Audio Step Flush"},
      {live::WriteStep::kClose, "Live Audio Step Close"},
  };
  const char* stepKey = kStepKeys[0].second;
  for (const auto& [step, key] : kStepKeys)
    if (step == failure.step) stepKey = key;
  untoldTakes_ << cfmt(guiText("Live Audio Take Not Finished"), guiText(stepKey),
                       QString::fromLocal8Bit(std::strerror(failure.error)),
                       QDir::toNativeSeparators(path)) +
                      (keptPastQuit ? QString()
                                    : QStringLiteral("\n\n") +
                                          guiText("Live Audio Take Kept Until Quit"));
  tellUntoldWords();
}

void LiveAudioWinCtlr::tellUntoldWords() {
  // Each alert's end shows the next; one that cannot show waits for the sheet that is up. Why
  // the recording ended comes before what became of its take.
  const auto read = [this](int) {
    wordUp_ = false;
    tellUntoldWords();
    // A quit or a close that waited for these words goes on once the last of them is read.
    if (!wordUp_) runEndRead();
  };
  if (untoldStop_ != 0) {
    if (displayErrorSheet(untoldStop_, read)) {
      untoldStop_ = 0;
      wordUp_ = true;
    }
    return;
  }
  if (untoldTakes_.isEmpty()) return;
  if (sheets().alert(QStringLiteral("Live Audio Take Not Finished Title"), untoldTakes_.front(),
                     {QStringLiteral("OK")}, read)) {
    untoldTakes_.removeFirst();
    wordUp_ = true;
  }
}

void LiveAudioWinCtlr::tellWordsHeldBack() {
  if (!wordUp_) tellUntoldWords();
}

bool LiveAudioWinCtlr::displayErrorSheet(int code, std::function<void(int)> didEnd) {
  // A take the stop leaves unfinished is told once this alert has been read.
  if (!didEnd) didEnd = [this](int) { tellUntoldWords(); };
  if (code == kCapacityExceeded)
    return sheets().alert(QStringLiteral("Capacity Exceeded"),
                          roomWords_.isEmpty() ? QStringLiteral("Total Size Exceeds the Disc Capacity")
                                               : roomWords_,
                          {QStringLiteral("OK")}, std::move(didEnd));
  if (code == kDeviceDisappeared)
    return sheets().alert(QStringLiteral("Device Disappeared"), QStringLiteral("Audio Disconnected"),
                          {QStringLiteral("OK")}, std::move(didEnd));
  // kWriteFailed: the take's own alert, once its file has been given up, says what failed.
  return true;
}

std::int64_t LiveAudioWinCtlr::discFramesForLayout() {
  // The drive list's record of the disc, as the drive bar shows it: no drive is asked here.
  discDrive_ = 0;
  const std::uint32_t ref = burnSettings().dstDriveRef;
  const DeviceListManager* list = devices();
  if (!list || !isRealDriveRef(ref) || list->DDI_getDiscTypeEnum(ref) != kDiscCDBlank)
    return live::kDiscFrames;
  const std::uint64_t blocks = list->DDI_getFreeSpace(ref) / 2048;
  if (blocks == 0) return live::kDiscFrames;
  discDrive_ = ref;
  return static_cast<std::int64_t>(std::min<std::uint64_t>(blocks, INT32_MAX));
}

void LiveAudioWinCtlr::sayDiscRoom(std::int64_t totalFrames) {
  const QString room = QString::fromStdString(
      secondsToTimeString(totalFrames / static_cast<std::int64_t>(live::kCDFramesPerSecond)));
  const DeviceListManager* list = devices();
  roomWords_ = discDrive_ != 0 && list
                   ? cfmt(guiText("Live Audio Room Of Disc"), room,
                          list->titleOfDrive(discDrive_, true))
                   : cfmt(guiText("Live Audio Room Of A CD"), room);
}

void LiveAudioWinCtlr::updateDurationString(std::uint32_t frames) {
  secondsShown_ = frames / live::kFramesPerSecond;
  panel_->m_curDuration->setText(QString::fromStdString(secondsToTimeString(secondsShown_)));
}

void LiveAudioWinCtlr::updateLightswithLeftRight(std::int16_t left, std::int16_t right) {
  // Both meters light as many cells as the left one has columns.
  const int n = panel_->m_leftBar->numberOfColumns();
  panel_->m_leftBar->setLitCells(live::litCells(left, n));
  panel_->m_rightBar->setLitCells(live::litCells(right, n));
}

void LiveAudioWinCtlr::audioDeviceDidDie(MTCoreAudioDevice& device) {
  if (isRecording() && inputDevice_ && device.deviceID() == inputDevice_->deviceID())
    m_forceQuit = kDeviceDisappeared;
}

void LiveAudioWinCtlr::BSstartDiscBurn(int senderTag) {
  panel_->m_scrollView->hide();
  AudioWinCtlr::BSstartDiscBurn(senderTag);
  // A burn stopped before it started (its CD-Text refused, its job not made) keeps the view.
  if (!windowIsSmall()) panel_->m_scrollView->show();
}

void LiveAudioWinCtlr::ASalertOk() {
  const bool wasSmall = windowIsSmall();
  AudioWinCtlr::ASalertOk();
  if (wasSmall) panel_->m_scrollView->show();
}

bool LiveAudioWinCtlr::runUnderWay() const {
  // A take whose file is still being finished is part of the recording: a quit or a close
  // waits, looking again at its next poll, for it to join the list.
  return AudioWinCtlr::runUnderWay() || isRecording() || takesFinishing_ > 0;
}

bool LiveAudioWinCtlr::runEndsByItself() const {
  return takesFinishing_ > 0 && !isRecording() && !AudioWinCtlr::runUnderWay();
}

void LiveAudioWinCtlr::endSheetsForQuit() {
  // The take's alert is the only word of where its recording was kept, and a stop's held back
  // the only word of why it ended: shown in the place of the sheets put away.
  AudioWinCtlr::endSheetsForQuit();
  tellUntoldWords();
}

void LiveAudioWinCtlr::cancelRun() {
  if (isRecording()) LA_doStopRecord();
  AudioWinCtlr::cancelRun();
}

BaseLayoutWinCtlr::RunKind LiveAudioWinCtlr::runKind() const {
  return isRecording() || takesFinishing_ > 0 ? RunKind::kRecording : AudioWinCtlr::runKind();
}

QString LiveAudioWinCtlr::runDriveName() {
  return isRecording() ? panel_->m_inputDeviceMenu->currentText() : AudioWinCtlr::runDriveName();
}

void LiveAudioWinCtlr::quitOrCloseGivenUp() {
  tellUntoldWords();
  AudioWinCtlr::quitOrCloseGivenUp();
}

void LiveAudioWinCtlr::windowWillClose() {
  if (isRecording()) LA_doStopRecord();
  AudioWinCtlr::windowWillClose();
}

}  // namespace quillion
