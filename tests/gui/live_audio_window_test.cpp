// SPDX-License-Identifier: GPL-2.0-or-later
// The live audio window headless: recording from scripted devices of the fake backend (the
// AIFF read by soxi, its samples against the generated signal after gain, the track in the
// list, the duration and the meters, a picture under screenshots/), its stops when the device
// goes or the disc is full, the refused start, then real ALSA through its file and null
// plug-ins with the monitor on, and an ALSA capture that fails while recording; the recorded
// track burns to an emulated CD-R and bchunk gives back its samples.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QSlider>
#include <QTableView>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/application.h"
#include "app/audio_hardware.h"
#include "audiodevice/mt_core_audio_device.h"
#include "documents/layout_document.h"
#include "documents/live_audio_win_ctlr.h"
#include "framework/main_thread.h"
#include "framework/messages.h"
#include "layout/audio_layout_ctlr.h"
#include "support/closing_windows.h"
#include "support/sound_files.h"
#include "support/wait_for.h"
#include "tests/support/alsa_test_home.h"
#include "tests/support/fake_audio_backend.h"
#include "window_burn_fixture.h"

namespace fs = std::filesystem;

namespace quillion::test {
namespace {

using namespace std::chrono_literals;
using audio::DeviceId;

constexpr std::uint32_t kPeriod = audio::kPeriodFrames;

// A signal that repeats every period, so every block has the same peaks: left rises from
// -0.4, right falls from 0.3.
float rampSample(std::uint64_t frame, std::uint32_t channel) {
  const double x = static_cast<double>(frame % kPeriod) / kPeriod;
  return static_cast<float>(channel == 0 ? x * 0.8 - 0.4 : 0.3 - x * 0.5);
}

void ramp(std::uint64_t first, float* samples, std::uint32_t frames, std::uint32_t channels) {
  for (std::uint32_t f = 0; f < frames; ++f)
    for (std::uint32_t c = 0; c < channels; ++c)
      samples[f * channels + c] = rampSample(first + f, c);
}

// The AIFF's sound data as host samples.
std::vector<std::int16_t> aiffSamples(const fs::path& path) {
  const std::vector<std::uint8_t> file = readFile(path);
  std::vector<std::int16_t> s;
  for (std::size_t i = live::kAiffHeaderBytes; i + 1 < file.size(); i += 2)
    s.push_back(static_cast<std::int16_t>(file[i] << 8 | file[i + 1]));
  return s;
}

// A capture fixture that ALSA reads through a named pipe, which the test fills only once
// the recording has begun: ALSA's null device is not paced, so from a plain file a busy
// machine could let the monitor's IO, which starts first, read the whole fixture before the
// recording sees any of it. Until then the device waits in its first read.
class CaptureGate {
 public:
  explicit CaptureGate(fs::path path) : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0600) != 0) return;
    // Held open for writing from the start, so that ALSA's open for reading does not wait and
    // its reads wait for data instead of seeing the end.
    fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    // A larger pipe is only fewer turns between the two sides; what is read stays whole
    // periods either way, as whole periods are written.
    if (fd_ >= 0) (void)::fcntl(fd_, F_SETPIPE_SZ, 1 << 20);
  }
  ~CaptureGate() {
    if (writer_.joinable()) {
      // The device may have stopped reading before the fixture was through: take the rest
      // so that the writer can end.
      const int drain = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      char sink[65536];
      while (!done_.load() && drain >= 0) {
        if (::read(drain, sink, sizeof sink) <= 0) std::this_thread::sleep_for(1ms);
      }
      writer_.join();
      if (drain >= 0) ::close(drain);
    } else if (fd_ >= 0) {
      ::close(fd_);  // the device's reads see the end and give silence
    }
  }
  CaptureGate(const CaptureGate&) = delete;
  CaptureGate& operator=(const CaptureGate&) = delete;

  bool ready() const { return fd_ >= 0; }
  // Hands the fixture to the device, then closes the pipe: silence follows it.
  void open(std::string bytes) {
    writer_ = std::thread([this, bytes = std::move(bytes)] {
      for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t n = ::write(fd_, bytes.data() + at, bytes.size() - at);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      ::close(fd_);
      done_ = true;
    });
  }

 private:
  fs::path path_;
  int fd_ = -1;
  std::thread writer_;
  std::atomic<bool> done_{false};
};

class LiveAudioWindowTest : public WindowBurnTest<LiveAudioWinCtlr> {
 protected:
  void SetUp() override {
    backend_ = std::make_shared<FakeAudioBackend>(
        [](std::function<void()> fn) { postToMain(std::move(fn)); });
  }
  void TearDown() override {
    window_.reset();
    removeAudioHardware();
    WindowBurnTest::TearDown();
  }

  void makeWindow() {
    installAudioHardware(backend_);
    makeLayoutWindow("LiveAudio CD", nullptr);
    ASSERT_NE(window_->recordingPanel(), nullptr);
  }
  RecordingPanel& panel() { return *window_->recordingPanel(); }
  QStringList menuTitles() {
    QStringList titles;
    for (int i = 0; i < panel().m_inputDeviceMenu->count(); ++i)
      titles << panel().m_inputDeviceMenu->itemText(i);
    return titles;
  }
  void select(DeviceId id) {
    const int index = panel().m_inputDeviceMenu->findData(id);
    ASSERT_GE(index, 0);
    panel().m_inputDeviceMenu->setCurrentIndex(index);
  }
  void tick(std::chrono::milliseconds d) {
    processEvents();
    timers_.advance(d);
  }
  // A window recording the ramp from a mono device, "USB Audio", which stops delivering after
  // `cycles` periods; back once it has delivered them all.
  void recordFromMonoUsb(std::uint32_t cycles, DeviceId& id) {
    auto usb = FakeAudioBackend::device("usb", "USB Audio", 1, 0, ramp);
    usb.maxCycles = cycles;
    id = backend_->addDevice(usb);
    ASSERT_NO_FATAL_FAILURE(makeWindow());
    ASSERT_NO_FATAL_FAILURE(select(id));
    panel().m_startRecord->click();
    ASSERT_TRUE(backend_->waitForCycles(id, cycles));
  }
  // A new window over a new backend that holds only "USB Audio" (mono, stopping after
  // `cycles` periods), chosen in its menu.
  void freshWindowWithMonoUsb(std::uint32_t cycles, DeviceId& id) {
    window_.reset();
    removeAudioHardware();
    backend_ = std::make_shared<FakeAudioBackend>(
        [](std::function<void()> fn) { postToMain(std::move(fn)); });
    auto usb = FakeAudioBackend::device("usb", "USB Audio", 1, 0, ramp);
    usb.maxCycles = cycles;
    id = backend_->addDevice(usb);
    ASSERT_NO_FATAL_FAILURE(makeWindow());
    ASSERT_NO_FATAL_FAILURE(select(id));
  }
  // As recordFromMonoUsb(200), the window then held by `doc`, so that closing it goes through
  // the document.
  void recordHeldIn(Document& doc, DeviceId& id, LiveAudioWinCtlr*& window) {
    ASSERT_NO_FATAL_FAILURE(recordFromMonoUsb(200, id));
    window = window_.get();
    doc.addWindowController(std::move(window_));
  }
  // The alert attached now, its labels joined.
  QString alertText() { return sheetText(); }
  void closeAlert() {
    if (QDialog* sheet = window_->sheets().currentSheet()) window_->sheets().endSheet(sheet, 0);
  }

  std::shared_ptr<FakeAudioBackend> backend_;
};

// 400 periods of the ramp at +6 dB from the first of two devices of one name; the picture is
// taken while recording, then the track is burned and read back.
TEST_F(LiveAudioWindowTest, RecordsTheInputIntoAnAiffTrackThatBurnsToAudioCD) {
  for (const char* tool : {"soxi", "bchunk"})
    if (!toolAvailable(tool)) GTEST_SKIP() << tool << " is missing";
  auto drive = plugBlank("writer", "cd-writer", 0x09, kCdBlocks);
  startDrives();
  auto usb = FakeAudioBackend::device("usb-a", "USB Audio", 2, 0, ramp);
  usb.maxCycles = 400;
  const DeviceId first = backend_->addDevice(usb);
  const DeviceId second = backend_->addDevice(FakeAudioBackend::device("usb-b", "USB Audio", 1, 0));
  const DeviceId speakers = backend_->addDevice(FakeAudioBackend::device("out", "Speakers", 0, 2));
  backend_->setDefaults(second, speakers);
  makeWindow();

  // Sorted by name, then identifier; the output-only device is not offered.
  EXPECT_EQ(menuTitles(), (QStringList{"USB Audio", "USB Audio #2"}));
  EXPECT_EQ(panel().m_inputDeviceMenu->currentData().toUInt(), second) << "the default input";
  EXPECT_TRUE(panel().m_startRecord->isEnabled());
  EXPECT_NE(window_->outputDevice(), nullptr);
  select(first);
  panel().m_volSlider->setValue(6);
  const double gain = std::pow(10.0, 6.0 / 20.0);

  panel().m_startRecord->click();
  ASSERT_TRUE(window_->isRecording());
  EXPECT_FALSE(panel().m_inputDeviceMenu->isEnabled());
  EXPECT_FALSE(window_->driveBar()->layoutBurnOptionsButton->isEnabled());
  const QString path = window_->currentTempFilePath();
  EXPECT_TRUE(QFileInfo(path).fileName().startsWith(QLatin1String("Track(")));
  EXPECT_TRUE(path.endsWith(QLatin1String(").aiff")));
  ASSERT_TRUE(backend_->waitForCycles(first, 400));
  tick(100ms);

  // Seen by a person while recording: the menu, 0:04 and the meters of the ramp's peaks.
  const int litLeft = live::litCells(live::toSample(0.4f * gain), LiveAudioWinCtlr::kMeterColumns);
  const int litRight = live::litCells(live::toSample(0.3f * gain), LiveAudioWinCtlr::kMeterColumns);
  EXPECT_EQ(panel().m_curDuration->text(), "0:04");
  EXPECT_EQ(panel().m_leftBar->litCells(), litLeft);
  EXPECT_EQ(panel().m_rightBar->litCells(), litRight);
  EXPECT_EQ(litLeft, 16);
  EXPECT_EQ(litRight, 12);
  const QPixmap picture = window_->window()->grab();
  EXPECT_TRUE(picture.save(screenshotPath(QStringLiteral("live-audio-recording.png")), "PNG"));
  EXPECT_EQ(panel().m_inputDeviceMenu->currentText(), "USB Audio");

  panel().m_startRecord->click();  // stop
  EXPECT_FALSE(window_->isRecording());
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr) << alertText().toStdString();
  EXPECT_EQ(panel().m_leftBar->litCells(), 0);
  EXPECT_TRUE(panel().m_inputDeviceMenu->isEnabled());
  EXPECT_TRUE(window_->driveBar()->layoutBurnOptionsButton->isEnabled());
  const fs::path aiff = path.toStdString();
  constexpr std::uint32_t kFrames = 400 * kPeriod;
  EXPECT_EQ(toolOutput({"soxi", "-s", aiff.string()}), std::to_string(kFrames) + "\n");
  const std::vector<std::int16_t> got = aiffSamples(aiff);
  ASSERT_EQ(got.size(), std::size_t{kFrames} * 2);
  std::size_t wrong = 0;
  for (std::uint32_t f = 0; f < kFrames; ++f)
    for (std::uint32_t c = 0; c < 2; ++c)
      wrong += got[2 * f + c] != live::toSample(static_cast<double>(rampSample(f, c)) * gain);
  EXPECT_EQ(wrong, 0u);

  // The track joined the list with its length.
  AudioLayoutCtlr& model = window_->audioLayoutModel();
  ASSERT_EQ(model.rowCount(), 1);
  EXPECT_EQ(AudioLayoutCtlr::infoOf(model.nodeAtRow(0))->lengthSeconds, 4u);
  EXPECT_EQ(window_->numTracks(), 1);

  // Burned as the audio window burns; bchunk gives the samples back, little-endian.
  ASSERT_TRUE(burnToDrive(emu::DeviceEnvironment::refOf("writer"))) << sheetText().toStdString();
  EXPECT_FALSE(panel().m_scrollView->isVisible()) << "the recording panel leaves while burning";
  const fs::path folder = dir_.path() / "dump";
  fs::create_directories(folder);
  const fs::path cue = folder / "disc.cue";
  bool dumped = false;
  ASSERT_TRUE(drive->withMedium([&](emu::Medium& m) { dumped = m.dumpBinCue(cue); }));
  ASSERT_TRUE(dumped);
  fs::path bin = cue;
  bin.replace_extension(".bin");
  const ToolResult split = runTool({"bchunk", "-w", bin.string(), cue.string(), "trk"},
                                   ToolOptions{folder});
  ASSERT_EQ(split.exitCode, 0) << split.output;
  const std::string track = readText(folder / "trk01.wav").substr(44);
  std::string want(got.size() * 2, '\0');
  for (std::size_t i = 0; i < got.size(); ++i) {
    const auto v = static_cast<std::uint16_t>(got[i]);
    want[2 * i] = static_cast<char>(v & 0xFF);
    want[2 * i + 1] = static_cast<char>(v >> 8);
  }
  ASSERT_GE(track.size(), want.size());
  EXPECT_EQ(track.compare(0, want.size(), want), 0);
  EXPECT_EQ(track.find_first_not_of('\0', want.size()), std::string::npos);
  window_->ASalertOk();
  EXPECT_TRUE(panel().m_scrollView->isVisible()) << "and comes back with the result's OK";
}

TEST_F(LiveAudioWindowTest, ADeviceRemovedWhileRecordingEndsItAndKeepsWhatWasRecorded) {
  DeviceId id = 0;
  ASSERT_NO_FATAL_FAILURE(recordFromMonoUsb(200, id));
  backend_->removeDevice(id);
  ASSERT_TRUE(waitFor([&] { return window_->forceQuit() != 0; }));
  EXPECT_EQ(window_->forceQuit(), LiveAudioWinCtlr::kDeviceDisappeared);
  EXPECT_TRUE(window_->isRecording()) << "the timer stops it";
  tick(1s);
  EXPECT_FALSE(window_->isRecording());
  EXPECT_TRUE(alertText().contains("Device Disappeared")) << alertText().toStdString();
  EXPECT_TRUE(alertText().contains("Audio Disconnected"));
  ASSERT_EQ(window_->audioLayoutModel().rowCount(), 1);
  // A mono device: both sides the same.
  const fs::path aiff = window_->audioLayoutModel().currentPath({0}).toStdString();
  const std::vector<std::int16_t> got = aiffSamples(aiff);
  ASSERT_EQ(got.size(), std::size_t{200} * kPeriod * 2);
  EXPECT_EQ(got[2 * 100], got[2 * 100 + 1]);
  EXPECT_EQ(got[2 * 100], live::toSample(rampSample(100, 0)));
  closeAlert();
  EXPECT_TRUE(menuTitles().isEmpty());
  EXPECT_FALSE(panel().m_inputDeviceMenu->isEnabled());
}

// Stopping a take leaves the finishing of its file (what the ring holds, the header, the flush
// to disk, all growing with the take's length) to a worker: the window is free at once, and the
// take joins the list whole once the worker is done.
TEST_F(LiveAudioWindowTest, StoppingATakeFinishesItsFileOnAWorkerAndTheTrackArrivesWhole) {
  DeviceId id = 0;
  ASSERT_NO_FATAL_FAILURE(recordFromMonoUsb(200, id));
  executor_.hold();
  panel().m_startRecord->click();  // stop
  EXPECT_FALSE(window_->isRecording());
  EXPECT_EQ(window_->takesFinishing(), 1) << "the file is finished off the window";
  EXPECT_EQ(window_->audioLayoutModel().rowCount(), 0) << "not before its file is whole";
  EXPECT_TRUE(panel().m_startRecord->isEnabled());
  executor_.release();
  EXPECT_EQ(window_->takesFinishing(), 0);
  ASSERT_EQ(window_->audioLayoutModel().rowCount(), 1);
  EXPECT_EQ(window_->numTracks(), 1);
  const fs::path aiff = window_->audioLayoutModel().currentPath({0}).toStdString();
  const std::vector<std::int16_t> got = aiffSamples(aiff);
  ASSERT_EQ(got.size(), std::size_t{200} * kPeriod * 2) << "every frame recorded is kept";
  EXPECT_EQ(got[2 * 150], live::toSample(rampSample(150, 0)));
}

// A take finished while an add asked before it still reads waits its turn as any add does:
// it joins the list after what that add brings, not before; that add cancelled, the take,
// which nothing else keeps, joins all the same.
class LiveAudioTakeInTurn : public LiveAudioWindowTest,
                            public ::testing::WithParamInterface<bool> {};

TEST_P(LiveAudioTakeInTurn, ATakeFinishedWhileAnAddReadsJoinsInItsTurn) {
  const bool cancelled = GetParam();
  if (!toolAvailable("sox")) GTEST_SKIP() << "sox is missing";
  const fs::path tone = dir_.path() / "tone.wav";
  makeTone(tone, 0.5);
  DeviceId id = 0;
  ASSERT_NO_FATAL_FAILURE(recordFromMonoUsb(200, id));
  AudioLayoutCtlr& list = window_->audioLayoutModel();
  adding_.hold();
  ASSERT_TRUE(list.addPaths({QString::fromStdString(tone.string())}, -1));
  panel().m_startRecord->click();  // stop
  QCoreApplication::processEvents();
  EXPECT_EQ(window_->takesFinishing(), 0) << "its file is whole";
  EXPECT_EQ(list.rowCount(), 0) << "the take waits for the add asked before it";
  if (cancelled) list.cancelAdding();
  adding_.release();
  QCoreApplication::processEvents();
  ASSERT_EQ(list.rowCount(), cancelled ? 1 : 2);
  if (!cancelled) {
    EXPECT_EQ(list.currentPath({0}).toStdString(), tone.string());
  }
  const QString take = list.currentPath({list.rowCount() - 1});
  EXPECT_TRUE(take.endsWith(QStringLiteral(".aiff"))) << take.toStdString();
  EXPECT_EQ(aiffSamples(take.toStdString()).size(), std::size_t{200} * kPeriod * 2);
}

INSTANTIATE_TEST_SUITE_P(AddCancelled, LiveAudioTakeInTurn, ::testing::Bool());

// Quit or a close just after Stop, while the take's file is still being finished:
// nothing records, so nothing asks about a recording. The quit or the close waits for the
// take, which joins the list whole, and goes on at its next look once it has.
enum class EndAsked { kQuit, kClose };
class LiveAudioTakeFinishing : public LiveAudioWindowTest,
                               public ::testing::WithParamInterface<EndAsked> {
 protected:
  void askToEnd(std::optional<bool>& ready) {
    const auto answer = [&ready](bool proceed) { ready = proceed; };
    switch (GetParam()) {
      case EndAsked::kQuit:
        return window_->prepareToQuit(QuitCause::kCommand, answer);
      case EndAsked::kClose:
        return window_->prepareToClose(answer);
    }
  }
};

TEST_P(LiveAudioTakeFinishing, WaitsForTheTakeWithoutAskingAndGoesOnOnceItIsInTheList) {
  DeviceId id = 0;
  ASSERT_NO_FATAL_FAILURE(recordFromMonoUsb(200, id));
  executor_.hold();
  panel().m_startRecord->click();  // stop
  ASSERT_EQ(window_->takesFinishing(), 1);

  std::optional<bool> ready;
  askToEnd(ready);
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr) << "no recording to ask about";
  timers_.advance(200ms);
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr);
  EXPECT_FALSE(ready.has_value()) << "the take is waited for";
  EXPECT_EQ(window_->audioLayoutModel().rowCount(), 0);

  executor_.release();
  EXPECT_EQ(window_->takesFinishing(), 0);
  timers_.advance(200ms);
  EXPECT_EQ(ready, std::optional<bool>(true)) << "goes on once the take is in";
  ASSERT_EQ(window_->audioLayoutModel().rowCount(), 1) << "the take is not lost";
  const fs::path aiff = window_->audioLayoutModel().currentPath({0}).toStdString();
  EXPECT_EQ(aiffSamples(aiff).size(), std::size_t{200} * kPeriod * 2) << "its file is whole";
}

INSTANTIATE_TEST_SUITE_P(Ends, LiveAudioTakeFinishing,
                         ::testing::Values(EndAsked::kQuit, EndAsked::kClose));

// A take started while a quit waits for the one before it to be finished records again: the
// quit asks about it as it asks about any recording, and Keep Recording gives the quit up.
// An alert told while a take is recorded waits for the recording; the take ends with no sheet
// of its own, and the alert shows once its file has joined the list, not at some later
// unrelated sheet's close.
TEST_F(LiveAudioWindowTest, AnAlertToldWhileATakeIsRecordedShowsOnceTheTakeHasEnded) {
  DeviceId id = 0;
  ASSERT_NO_FATAL_FAILURE(recordFromMonoUsb(200, id));
  window_->tellInTurn(QStringLiteral("Not Enough Space"), QStringLiteral("Not Enough Cache Space"));
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr);
  EXPECT_EQ(window_->alertsWaiting(), 1u) << "the recording keeps the window";
  executor_.hold();
  panel().m_startRecord->click();  // stop
  QCoreApplication::processEvents();
  EXPECT_EQ(window_->alertsWaiting(), 1u) << "the take is still being finished";
  executor_.release();
  QCoreApplication::processEvents();
  ASSERT_EQ(window_->audioLayoutModel().rowCount(), 1);
  auto* shown = qobject_cast<QMessageBox*>(window_->sheets().currentSheet());
  ASSERT_NE(shown, nullptr) << "the alert shows once the take has ended";
  EXPECT_EQ(shown->text(), Msg::gui(QStringLiteral("Not Enough Space")));
  EXPECT_EQ(window_->alertsWaiting(), 0u);
}

TEST_F(LiveAudioWindowTest, ATakeStartedWhileAQuitWaitsForTheLastIsAskedAbout) {
  DeviceId id = 0;
  ASSERT_NO_FATAL_FAILURE(recordFromMonoUsb(200, id));
  executor_.hold();
  panel().m_startRecord->click();  // stop
  std::optional<bool> ready;
  window_->prepareToQuit(QuitCause::kCommand, [&ready](bool proceed) { ready = proceed; });
  ASSERT_EQ(window_->sheets().currentSheet(), nullptr);
  panel().m_startRecord->click();  // a new take
  ASSERT_TRUE(window_->isRecording());
  timers_.advance(200ms);
  auto* asked = qobject_cast<QMessageBox*>(window_->sheets().currentSheet());
  ASSERT_NE(asked, nullptr) << "the new take is asked about";
  EXPECT_EQ(asked->text(), Msg::gui(QStringLiteral("Quit While Recording")));
  EXPECT_FALSE(ready.has_value());
  questionButton(asked, "Keep Recording")->click();
  EXPECT_EQ(ready, std::optional<bool>(false));
  EXPECT_TRUE(window_->isRecording());
  panel().m_startRecord->click();  // stop
  executor_.release();
  EXPECT_GE(window_->audioLayoutModel().rowCount(), 1) << "the first take is kept";
}

// The calls of a take's file that a full or failing disk refuses: the sound's writes after the
// header's room, the header, the flush or the close (the file closed all the same).
std::atomic<int> writesLeft{0};
ssize_t writeUntilFull(int fd, const void* bytes, std::size_t n) {
  if (writesLeft.fetch_sub(1) > 0) return ::write(fd, bytes, n);
  errno = ENOSPC;
  return -1;
}
ssize_t writeUntilBroken(int fd, const void* bytes, std::size_t n) {
  if (writesLeft.fetch_sub(1) > 0) return ::write(fd, bytes, n);
  errno = EIO;
  return -1;
}
ssize_t headerWithoutRoom(int, const void*, std::size_t, off_t) {
  errno = ENOSPC;
  return -1;
}
int flushRefused(int) {
  errno = EIO;
  return -1;
}
int closeRefused(int fd) {
  (void)::close(fd);
  errno = EDQUOT;
  return -1;
}

// A take whose file cannot be finished joins no list, and is not lost in silence: an alert
// names the step that failed with the system's reason and the file, which holds what was
// recorded and is moved where the quit's removal of the temporary folders leaves it (a file
// of the same name already there, another take's, stays as it was); the window records again.
// A disk full while the take records stops it with its own alert first, and the take's follows
// once that one is read; any other failure while it records stops it with the take's alert
// alone, which says what failed, not that the disc's room ran out.
TEST_F(LiveAudioWindowTest, ATakeWhoseFileCannotBeFinishedIsToldWithWhyAndWhereItIsKept) {
  enum class Ends { kStopped, kFullWhileRecording, kFailedWhileRecording };
  struct Case {
    const char* name;
    live::FileCalls calls;
    const char* stepKey;
    int error;
    Ends ends;
  };
  live::FileCalls sound, broken, header, flush, close;
  sound.write = writeUntilFull;
  broken.write = writeUntilBroken;
  header.pwrite = headerWithoutRoom;
  flush.fsync = flushRefused;
  close.close = closeRefused;
  const Case cases[] = {
      {"the header", header, "Live Audio Step Header", ENOSPC, Ends::kStopped},
      {"the flush", flush, "Live Audio Step Flush", EIO, Ends::kStopped},
      {"the close", close, "Live Audio Step Close", EDQUOT, Ends::kStopped},
      {"the sound", sound, "Live Audio Step Sound", ENOSPC, Ends::kFullWhileRecording},
      {"the sound on a failing disk", broken, "Live Audio Step Sound", EIO,
       Ends::kFailedWhileRecording},
  };
  std::set<std::string> keptTakes;  // every one a file of its own
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceId id = 0;
    ASSERT_NO_FATAL_FAILURE(freshWindowWithMonoUsb(200, id));
    window_->setTakeFileCalls(c.calls);
    writesLeft = 1;  // the header's room
    panel().m_startRecord->click();
    ASSERT_TRUE(window_->isRecording());
    ASSERT_TRUE(backend_->waitForCycles(id, 200));
    if (c.ends != Ends::kStopped) {
      // The writer's failure may come after the device's last cycle: the stop check sees it.
      ASSERT_TRUE(waitFor([&] {
        timers_.advance(100ms);
        return window_->forceQuit() != 0;
      }));
      tick(1s);
      ASSERT_FALSE(window_->isRecording());
      if (c.ends == Ends::kFullWhileRecording) {
        EXPECT_TRUE(alertText().contains(Msg::gui(QStringLiteral("Capacity Exceeded"))))
            << alertText().toStdString();
        closeAlert();
      }
    } else {
      panel().m_startRecord->click();  // stop
    }
    processEvents();
    EXPECT_EQ(window_->takesFinishing(), 0);
    EXPECT_EQ(window_->audioLayoutModel().rowCount(), 0) << "no track of a file not whole";

    const QString shown = alertText();
    EXPECT_TRUE(shown.contains(Msg::gui(QStringLiteral("Live Audio Take Not Finished Title"))))
        << shown.toStdString();
    EXPECT_FALSE(shown.contains(Msg::gui(QStringLiteral("Capacity Exceeded"))))
        << shown.toStdString();
    EXPECT_TRUE(shown.contains(Msg::gui(QString::fromLatin1(c.stepKey)))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QString::fromLocal8Bit(std::strerror(c.error))))
        << shown.toStdString();
    const qsizetype open = shown.lastIndexOf(QChar(0x201C));
    const qsizetype end = shown.lastIndexOf(QChar(0x201D));
    ASSERT_TRUE(open >= 0 && end > open) << shown.toStdString();
    const fs::path kept = shown.mid(open + 1, end - open - 1).toStdString();
    EXPECT_TRUE(fs::is_regular_file(kept)) << kept << ": the file holds what was recorded";
    if (c.ends == Ends::kStopped) {
      EXPECT_EQ(fs::file_size(kept), live::kAiffHeaderBytes + std::uintmax_t{200} * kPeriod * 4);
    }
    EXPECT_FALSE(shown.contains(Msg::gui(QStringLiteral("Live Audio Take Kept Until Quit"))))
        << shown.toStdString();
    std::error_code ec;
    const std::uintmax_t recorded = fs::file_size(kept, ec);
    temp_->removeAllTempFolders();  // what the quit does
    EXPECT_TRUE(fs::is_regular_file(kept)) << kept << ": the quit left it";
    EXPECT_EQ(fs::file_size(kept, ec), recorded) << "it holds what was recorded";
    keptTakes.insert(kept.string());
    closeAlert();
    EXPECT_EQ(window_->sheets().currentSheet(), nullptr);
    EXPECT_TRUE(panel().m_startRecord->isEnabled()) << "the window records again";
  }
  EXPECT_EQ(keptTakes.size(), std::size(cases));
}

// A take whose file cannot be finished while a quit or a close waits for it is told all the
// same: its alert is the only word of where the recording was kept, and the quit or the close
// goes on once it has been read, not over it. An alert that had to wait behind an unrelated
// sheet shows once the end has put that sheet away, and is read before the end goes on.
TEST_P(LiveAudioTakeFinishing, ATakeNotFinishedMeanwhileIsToldAndTheEndGoesOnOnceItIsRead) {
  for (const bool behindAnotherSheet : {false, true}) {
    SCOPED_TRACE(behindAnotherSheet ? "behind another sheet" : "alone");
    DeviceId id = 0;
    ASSERT_NO_FATAL_FAILURE(freshWindowWithMonoUsb(200, id));
    live::FileCalls calls;
    calls.fsync = flushRefused;
    window_->setTakeFileCalls(calls);
    panel().m_startRecord->click();
    ASSERT_TRUE(window_->isRecording());
    ASSERT_TRUE(backend_->waitForCycles(id, 200));
    executor_.hold();
    panel().m_startRecord->click();  // stop
    ASSERT_EQ(window_->takesFinishing(), 1);
    if (behindAnotherSheet) {
      ASSERT_TRUE(window_->sheets().alert(QStringLiteral("Not Enough Space"),
                                          QStringLiteral("Not Enough Cache Space")));
    }

    std::optional<bool> ready;
    askToEnd(ready);
    executor_.release();
    ASSERT_EQ(window_->takesFinishing(), 0);
    timers_.advance(200ms);
    processEvents();
    if (behindAnotherSheet) {
      // An alert that tells is read before the end goes on, as a word held back is.
      EXPECT_TRUE(alertText().contains(Msg::gui(QStringLiteral("Not Enough Space"))))
          << alertText().toStdString();
      EXPECT_FALSE(ready.has_value()) << "the end waits for the other sheet to be read";
      closeAlert();
      processEvents();
    }
    const QString shown = alertText();
    EXPECT_TRUE(shown.contains(Msg::gui(QStringLiteral("Live Audio Take Not Finished Title"))))
        << shown.toStdString();
    EXPECT_TRUE(shown.contains(Msg::gui(QStringLiteral("Live Audio Step Flush"))))
        << shown.toStdString();
    EXPECT_FALSE(ready.has_value()) << "the end waits for the alert to be read";

    closeAlert();
    processEvents();
    EXPECT_EQ(ready, std::optional<bool>(true)) << "and goes on once it has been";
    EXPECT_EQ(window_->sheets().currentSheet(), nullptr);
  }
}

// Why a recording ended by itself, held back while another sheet was up, is told as soon as that
// sheet is read, and is not lost to a quit: the quit waits for that sheet, then for the word,
// to be read, and goes on. A sheet still up keeps a close away. A signal, which cannot wait for
// a reader, takes both as read, and its quit goes on with no sheet in its way.
TEST_P(LiveAudioTakeFinishing, WhyARecordingEndedHeldMeanwhileIsToldAndTheEndGoesOnOnceItIsRead) {
  enum class Then { kSheetRead, kQuitOverIt, kSignalOverIt };
  for (const Then then : {Then::kSheetRead, Then::kQuitOverIt, Then::kSignalOverIt}) {
    const bool sheetStillUp = then != Then::kSheetRead;
    if (sheetStillUp && GetParam() == EndAsked::kClose) continue;
    SCOPED_TRACE(then == Then::kSheetRead    ? "the other sheet read"
                 : then == Then::kQuitOverIt ? "the other sheet still up"
                                             : "a signal over the other sheet");
    DeviceId id = 0;
    ASSERT_NO_FATAL_FAILURE(freshWindowWithMonoUsb(200, id));
    panel().m_startRecord->click();
    ASSERT_TRUE(window_->isRecording());
    ASSERT_TRUE(backend_->waitForCycles(id, 20));
    ASSERT_TRUE(window_->sheets().alert(QStringLiteral("Not Enough Space"),
                                        QStringLiteral("Not Enough Cache Space")));
    backend_->removeDevice(id);
    ASSERT_TRUE(waitFor([&] { return window_->forceQuit() != 0; }));
    timers_.advance(1s);
    processEvents();
    ASSERT_FALSE(window_->isRecording());
    ASSERT_EQ(window_->takesFinishing(), 0);
    if (!sheetStillUp) {
      // The other sheet read, the word shows at once: no end needs to come for it.
      closeAlert();
      processEvents();
      EXPECT_TRUE(alertText().contains(Msg::gui(QStringLiteral("Device Disappeared"))))
          << alertText().toStdString();
      closeAlert();
      processEvents();
      std::optional<bool> ready;
      askToEnd(ready);
      processEvents();
      EXPECT_EQ(ready, std::optional<bool>(true)) << "nothing is left to read";
      EXPECT_EQ(window_->sheets().currentSheet(), nullptr) << "told once";
      continue;
    }
    processEvents();

    std::optional<bool> ready;
    if (then == Then::kSignalOverIt) {
      window_->prepareToQuit(QuitCause::kSignal, [&ready](bool proceed) { ready = proceed; });
      processEvents();
      EXPECT_EQ(ready, std::optional<bool>(true));
      EXPECT_EQ(window_->sheets().currentSheet(), nullptr) << "no word is left in the way";
      continue;
    }
    askToEnd(ready);
    processEvents();
    EXPECT_TRUE(alertText().contains(Msg::gui(QStringLiteral("Not Enough Space"))))
        << "the sheet on show is read first: " << alertText().toStdString();
    EXPECT_FALSE(ready.has_value()) << "the end waits for it to be read";
    closeAlert();
    processEvents();
    const QString shown = alertText();
    EXPECT_TRUE(shown.contains(Msg::gui(QStringLiteral("Device Disappeared"))))
        << shown.toStdString();
    EXPECT_FALSE(ready.has_value()) << "the end waits for the alert to be read";

    closeAlert();
    processEvents();
    EXPECT_EQ(ready, std::optional<bool>(true)) << "and goes on once it has been";
    EXPECT_EQ(window_->sheets().currentSheet(), nullptr) << "told once";
  }
}

// Closing the window while it records asks first, naming the input: Keep Recording keeps the
// window and the recording; Stop Recording and Close stops it, what was recorded joins the
// layout before the document is asked to close, and the window closes.
TEST_F(LiveAudioWindowTest, ClosingTheWindowWhileItRecordsAsksFirst) {
  DeviceId id = 0;
  HoldingDocument doc;
  LiveAudioWinCtlr* window = nullptr;
  ASSERT_NO_FATAL_FAILURE(recordHeldIn(doc, id, window));

  ASSERT_NO_FATAL_FAILURE(closeAndAnswer(*window, window->window(), "Quit While Recording",
                                         "USB Audio", "Keep Recording"));
  EXPECT_FALSE(doc.isClosed()) << "the window stays";
  EXPECT_TRUE(window->isRecording());

  ASSERT_NO_FATAL_FAILURE(closeAndAnswer(*window, window->window(), "Quit While Recording",
                                         "USB Audio", "Stop Recording and Close"));
  EXPECT_FALSE(window->isRecording());
  EXPECT_EQ(window->audioLayoutModel().rowCount(), 1) << "what was recorded is in the layout";
  EXPECT_FALSE(doc.isClosed()) << "the close goes on at its next look";
  timers_.advance(200ms);
  EXPECT_TRUE(doc.isClosed());
}

// A recording that ends by itself while the close's question waits (its device gone, here) takes
// the question and the close with it, and the window then says why the recording ended, as it
// does when nothing asks: not a recording stopped without a word and a close that came to
// nothing.
TEST_F(LiveAudioWindowTest, ARecordingThatEndsWhileTheCloseAsksSaysWhyItEnded) {
  DeviceId id = 0;
  HoldingDocument doc;
  LiveAudioWinCtlr* window = nullptr;
  ASSERT_NO_FATAL_FAILURE(recordHeldIn(doc, id, window));
  window->window()->close();
  ASSERT_NE(shownQuestion(window->window()), nullptr);

  backend_->removeDevice(id);
  ASSERT_TRUE(waitFor([&] { return window->forceQuit() != 0; }));
  timers_.advance(1s);
  timers_.advance(200ms);
  EXPECT_FALSE(window->isRecording());
  EXPECT_EQ(shownQuestions(window->window()), 1) << "the question went with the recording";
  EXPECT_FALSE(doc.isClosed()) << "nobody said to close without the recording's end seen";
  auto* told = qobject_cast<QMessageBox*>(window->sheets().currentSheet());
  ASSERT_NE(told, nullptr) << "the window says why the recording ended";
  EXPECT_EQ(told->text(), Msg::gui(QStringLiteral("Device Disappeared")));
  EXPECT_EQ(told->informativeText(), Msg::gui(QStringLiteral("Audio Disconnected")));
  EXPECT_EQ(window->audioLayoutModel().rowCount(), 1) << "what was recorded is in the layout";
  told->done(0);
  // Told once.
  window->window()->close();
  EXPECT_TRUE(doc.isClosed());
}

// Stop Recording and Close in the application closes the window as the button says, through the
// close every window takes: the recording stops, what was recorded joins the layout, and the
// question about the changes it made follows. Cancel there keeps the window, which then says
// that its recording was stopped, naming the input, once; Don't Save at the next close closes it.
TEST_F(LiveAudioWindowTest, StopRecordingAndCloseGoesOnToTheSaveQuestionAndTellsAStopItCancels) {
  auto usb = FakeAudioBackend::device("usb", "USB Audio", 1, 0, ramp);
  usb.maxCycles = 200;
  const DeviceId id = backend_->addDevice(usb);
  installAudioHardware(backend_);
  makeDeviceList();
  Application app(makeTempDir(QStringLiteral("live-close-settings")) +
                  QStringLiteral("/quillion.conf"));
  auto* doc = static_cast<LayoutDocument*>(
      app.documents().openUntitledDocumentOfType(QStringLiteral("LiveAudio CD")));
  ASSERT_NE(doc, nullptr);
  auto* window = static_cast<LiveAudioWinCtlr*>(doc->layoutController());
  RecordingPanel& recording = *window->recordingPanel();
  recording.m_inputDeviceMenu->setCurrentIndex(recording.m_inputDeviceMenu->findData(id));
  recording.m_startRecord->click();
  ASSERT_TRUE(window->isRecording());
  ASSERT_TRUE(backend_->waitForCycles(id, 200));

  ASSERT_NO_FATAL_FAILURE(closeAndAnswer(*window, window->window(), "Quit While Recording",
                                         "USB Audio", "Stop Recording and Close"));
  EXPECT_FALSE(window->isRecording());
  // The take's file is finished on a worker; the close waits for it to join the layout.
  EXPECT_TRUE(waitFor([&] { return window->takesFinishing() == 0; }));
  EXPECT_EQ(window->audioLayoutModel().rowCount(), 1) << "what was recorded is in the layout";
  timers_.advance(200ms);
  auto* save = qobject_cast<QMessageBox*>(window->sheets().currentSheet());
  ASSERT_NE(save, nullptr) << "the close goes on to the question about the recorded track";
  ASSERT_NE(questionButton(save, "Don't Save"), nullptr) << save->text().toStdString();
  questionButton(save, "Cancel")->click();
  EXPECT_FALSE(doc->isClosed());
  auto* told = qobject_cast<QMessageBox*>(window->sheets().currentSheet());
  ASSERT_NE(told, nullptr) << "the window says what became of its recording";
  EXPECT_EQ(told->text(), Msg::gui(QStringLiteral("Recording Stopped")));
  EXPECT_TRUE(told->informativeText().contains(QStringLiteral("USB Audio")))
      << told->informativeText().toStdString();
  told->done(0);

  // Told once: the next close asks only about the changes.
  window->window()->close();
  auto* again = qobject_cast<QMessageBox*>(window->sheets().currentSheet());
  ASSERT_NE(again, nullptr);
  ASSERT_NE(questionButton(again, "Don't Save"), nullptr) << again->text().toStdString();
  questionButton(again, "Don't Save")->click();
  EXPECT_TRUE(doc->isClosed());
}

// A machine without a sound card: the panel says that no input device was found instead of a
// silent, empty menu. Devices plugged in later are listed as they come and leave as they
// go, and the one a person chose is chosen again when it comes back.
TEST_F(LiveAudioWindowTest, WithoutAnInputDeviceThePanelSaysSoAndFollowsDevicesAsTheyComeAndGo) {
  backend_->addDevice(FakeAudioBackend::device("speakers", "Speakers", 0, 2));
  makeWindow();
  processEvents();
  auto* missing = window_->window()->findChild<QLabel*>(QStringLiteral("m_noInputDeviceField"));
  ASSERT_NE(missing, nullptr) << "the panel has a word for a missing device";
  EXPECT_TRUE(menuTitles().isEmpty());
  EXPECT_TRUE(missing->isVisible());
  EXPECT_EQ(missing->text(), Msg::gui(QStringLiteral("No Input Device Found")));
  EXPECT_FALSE(panel().m_startRecord->isEnabled());
  EXPECT_EQ(panel().m_inputDeviceMenu->currentIndex(), -1);
  EXPECT_EQ(panel().m_inputDeviceMenu->placeholderText(),
            Msg::gui(QStringLiteral("No Input Device")));

  const DeviceId usb = backend_->addDevice(FakeAudioBackend::device("usb", "USB Audio", 2, 0));
  ASSERT_TRUE(waitFor([&] { return menuTitles() == QStringList{"USB Audio"}; }))
      << menuTitles().join(", ").toStdString();
  EXPECT_FALSE(missing->isVisible());
  EXPECT_TRUE(panel().m_startRecord->isEnabled());
  EXPECT_EQ(panel().m_inputDeviceMenu->currentData().toUInt(), usb);

  // The person chooses a second device; it goes, and the first stands in; it comes back
  // under its own name, and is chosen again.
  backend_->addDevice(FakeAudioBackend::device("line", "Line In", 2, 0));
  ASSERT_TRUE(waitFor([&] { return menuTitles().size() == 2; }));
  const int line = panel().m_inputDeviceMenu->findText(QStringLiteral("Line In"));
  ASSERT_GE(line, 0);
  panel().m_inputDeviceMenu->setCurrentIndex(line);
  emit panel().m_inputDeviceMenu->activated(line);
  backend_->removeDevice(backend_->deviceForUID("line"));
  ASSERT_TRUE(waitFor([&] { return menuTitles() == QStringList{"USB Audio"}; }));
  EXPECT_EQ(panel().m_inputDeviceMenu->currentText(), QStringLiteral("USB Audio"));
  backend_->addDevice(FakeAudioBackend::device("line", "Line In", 2, 0));
  ASSERT_TRUE(waitFor([&] { return menuTitles().size() == 2; }));
  EXPECT_EQ(panel().m_inputDeviceMenu->currentText(), QStringLiteral("Line In"));

  // Every input gone: the word comes back and nothing can be started.
  backend_->removeDevice(backend_->deviceForUID("line"));
  backend_->removeDevice(usb);
  ASSERT_TRUE(waitFor([&] { return menuTitles().isEmpty(); }));
  EXPECT_TRUE(missing->isVisible());
  EXPECT_FALSE(panel().m_startRecord->isEnabled());
}

TEST_F(LiveAudioWindowTest, TheDiscRoomLimitsTheRecordingOrRefusesIt) {
  const DeviceId id = backend_->addDevice(FakeAudioBackend::device("usb", "USB Audio", 2, 0, ramp));
  makeWindow();
  select(id);
  // A short track whose length the model is told is nearly a full disc, counted as a burn
  // counts it: 4,659 s and its two run-out blocks (its pause, the disc's first, lies before the
  // disc's room), then the take's own 2-second pause and run-out, leave 1,421 CD frames, 18
  // seconds.
  const fs::path tone = dir_.path() / "tone.wav";
  makeTone(tone, 1.0, 440);
  AudioLayoutCtlr& model = window_->audioLayoutModel();
  ASSERT_TRUE(model.addPaths({QString::fromStdString(tone.string())}, -1));
  AudioLayoutCtlr::infoOf(model.nodeAtRow(0))->lengthSeconds = 4'659;
  window_->ALrefreshAudio();
  ASSERT_EQ(window_->totalTimeInSeconds(), 4'661);
  panel().m_startRecord->click();
  ASSERT_TRUE(window_->isRecording());
  EXPECT_EQ(window_->maxSecondsForCurrent(), 18u);
  ASSERT_TRUE(waitFor([&] { return window_->forceQuit() != 0; }, 20s));
  EXPECT_EQ(window_->forceQuit(), LiveAudioWinCtlr::kCapacityExceeded);
  tick(1s);
  EXPECT_FALSE(window_->isRecording());
  EXPECT_TRUE(alertText().contains("Capacity Exceeded")) << alertText().toStdString();
  // No blank CD in a chosen drive: the layout is given a CD's usual room, and told so.
  EXPECT_TRUE(alertText().contains(
      cfmt(Msg::gui(QStringLiteral("Live Audio Room Of A CD")), QStringLiteral("78:00"))))
      << alertText().toStdString();
  closeAlert();
  ASSERT_EQ(model.rowCount(), 2);
  EXPECT_EQ(AudioLayoutCtlr::infoOf(model.nodeAtRow(1))->lengthSeconds, 18u);

  // Two tracks of 4,667 seconds with their pauses leave 969 frames, 12 seconds: the second
  // track's pause and the take's count, with three run-outs. (The device is held so the start
  // runs no cycle.)
  const std::uint64_t cycles = backend_->cyclesRun(id);
  backend_->allowCycles(id, cycles);
  AudioLayoutCtlr::infoOf(model.nodeAtRow(0))->lengthSeconds = 4'667 - 18 - 2 - 2;
  window_->ALrefreshAudio();
  ASSERT_EQ(window_->totalTimeInSeconds(), 4'667);
  panel().m_startRecord->click();
  ASSERT_TRUE(window_->isRecording());
  EXPECT_EQ(window_->maxSecondsForCurrent(), 12u);
  panel().m_startRecord->click();
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr);
  ASSERT_EQ(model.rowCount(), 2);

  // 4,671 seconds leave 669 frames: the start is refused at once and nothing runs.
  AudioLayoutCtlr::infoOf(model.nodeAtRow(0))->lengthSeconds = 4'671 - 18 - 2 - 2;
  window_->ALrefreshAudio();
  ASSERT_EQ(window_->totalTimeInSeconds(), 4'671);
  panel().m_startRecord->click();
  EXPECT_FALSE(window_->isRecording());
  EXPECT_TRUE(alertText().contains("Capacity Exceeded"));
  EXPECT_FALSE(backend_->isRunning(id));
  EXPECT_EQ(backend_->cyclesRun(id), cycles);
  closeAlert();
  // A second of recording or less leaves no track: one cycle, then stop.
  AudioLayoutCtlr::infoOf(model.nodeAtRow(0))->lengthSeconds = 10;
  window_->ALrefreshAudio();
  backend_->allowCycles(id, cycles + 1);
  panel().m_startRecord->click();
  ASSERT_TRUE(backend_->waitForCycles(id, cycles + 1));
  panel().m_startRecord->click();
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr);
  EXPECT_EQ(model.rowCount(), 2);
}

// A blank CD of 90 minutes in the chosen drive: a recording may fill the room the drive bar
// shows, not the 78 minutes of a CD whose size nobody knows, and the stop at that room says how
// much the layout may hold and that the disc in that drive sets it.
TEST_F(LiveAudioWindowTest, TheBlankCdInTheChosenDriveSetsTheRoomAndTheStopSaysSo) {
  constexpr std::uint32_t kNinetyMinutes = 404'850;  // 89:58, as such a disc answers
  (void)plugBlank("writer", "cd-writer", 0x09, kNinetyMinutes);
  startDrives();
  const DeviceId id = backend_->addDevice(FakeAudioBackend::device("usb", "USB Audio", 2, 0, ramp));
  makeWindow();
  const std::uint32_t ref = emu::DeviceEnvironment::refOf("writer");
  chooseDestination(ref);
  select(id);
  ASSERT_EQ(devices_->DDI_getDiscTypeEnum(ref), kDiscCDBlank);
  const std::uint64_t freeBlocks = devices_->DDI_getFreeSpace(ref) / 2048;
  ASSERT_GT(freeBlocks, std::uint64_t{live::kDiscFrames} + 75 * 60) << "more than 78 minutes";
  // A track whose length the model is told leaves 18 seconds of the disc's room.
  const fs::path tone = dir_.path() / "tone.wav";
  makeTone(tone, 1.0, 440);
  AudioLayoutCtlr& model = window_->audioLayoutModel();
  ASSERT_TRUE(model.addPaths({QString::fromStdString(tone.string())}, -1));
  ASSERT_TRUE(waitFor([&] { return model.rowCount() == 1; }));
  const auto discSeconds = static_cast<std::uint32_t>(freeBlocks / 75);
  AudioLayoutCtlr::infoOf(model.nodeAtRow(0))->lengthSeconds = discSeconds - 18 - 2;
  window_->ALrefreshAudio();
  ASSERT_EQ(window_->totalTimeInSeconds(), discSeconds - 18);
  panel().m_startRecord->click();
  ASSERT_TRUE(window_->isRecording()) << alertText().toStdString();
  // The track's sound and run-out (its pause lies before the disc's room), the take's pause and
  // run-out: as a burn counts them.
  EXPECT_EQ(window_->maxSecondsForCurrent(),
            static_cast<std::uint32_t>(
                (freeBlocks - (std::uint64_t{discSeconds - 20} * 75 + 2 + 150 + 2)) / 75));
  ASSERT_TRUE(waitFor([&] { return window_->forceQuit() != 0; }, 20s));
  EXPECT_EQ(window_->forceQuit(), LiveAudioWinCtlr::kCapacityExceeded);
  tick(1s);
  EXPECT_FALSE(window_->isRecording());
  const QString said = cfmt(Msg::gui(QStringLiteral("Live Audio Room Of Disc")),
                            QString::fromStdString(secondsToTimeString(
                                static_cast<std::int64_t>(freeBlocks / 75))),
                            devices_->titleOfDrive(ref, true));
  EXPECT_TRUE(alertText().contains(said)) << alertText().toStdString();
  closeAlert();
}

// Real ALSA without a card: the default PCM is the file plug-in over null, its capture a raw
// float fixture, its playback kept in a file. The fixture reaches the device once the
// recording has begun (CaptureGate); from the recording's first period on, every period the
// monitor plays is the one recorded in the period before. Both are compared with the fixture
// from where the recording began.
TEST_F(LiveAudioWindowTest, AlsaFileAndNullPluginsRecordTheFixtureAndPlayTheMonitor) {
  if (!toolAvailable("soxi")) GTEST_SKIP() << "soxi is missing";
  constexpr std::uint32_t kFixturePeriods = 400;
  constexpr std::uint32_t kFixtureFrames = kFixturePeriods * kPeriod;
  std::vector<float> fixture(std::size_t{kFixtureFrames} * 2);
  for (std::uint32_t f = 0; f < kFixtureFrames; ++f) {
    fixture[2 * f] = 0.5f * std::sin(f * 0.01f) + 0.3f;
    fixture[2 * f + 1] = -0.25f * std::cos(f * 0.003f) - 0.5f;
  }
  std::string raw(fixture.size() * 4, '\0');
  std::memcpy(raw.data(), fixture.data(), raw.size());
  CaptureGate capture(dir_.path() / "in.raw");
  ASSERT_TRUE(capture.ready());
  const fs::path played = dir_.path() / "monitor.raw";
  AlsaTestHome home({{"default", "Test Audio", played, dir_.path() / "in.raw"}});
  installAudioHardware(makeSystemAudioBackend());
  makeLayoutWindow("LiveAudio CD", nullptr);
  EXPECT_EQ(menuTitles(), QStringList{"Test Audio"});
  panel().m_speaker->click();

  panel().m_startRecord->click();
  ASSERT_TRUE(window_->isRecording());
  capture.open(raw);
  // Well past the fixture: the monitor plays a period one cycle after it is recorded, and
  // what the plug-in still buffered when the device stopped (a buffer of four periods at the
  // most) may not reach its file; only silence follows the fixture there.
  ASSERT_TRUE(
      waitFor([&] { return window_->recordedFrames() >= kFixtureFrames + 8 * kPeriod; }, 30s));
  const QString path = window_->currentTempFilePath();
  panel().m_startRecord->click();
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr) << alertText().toStdString();
  removeAudioHardware();

  // Where the recording began: the fixture's period whose first frame it holds.
  const std::vector<std::int16_t> got = aiffSamples(path.toStdString());
  const auto sampleOf = [&](std::size_t i) { return live::toSample(fixture[i]); };
  std::uint32_t begin = 0;
  while (begin < kFixturePeriods && !(got.size() >= 2 && got[0] == sampleOf(begin * kPeriod * 2) &&
                                      got[1] == sampleOf(begin * kPeriod * 2 + 1)))
    ++begin;
  ASSERT_LT(begin, kFixturePeriods / 2) << "the recording holds most of the fixture";
  const std::size_t recorded = fixture.size() - std::size_t{begin} * kPeriod * 2;
  ASSERT_GE(got.size(), recorded);
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < recorded; ++i) wrong += got[i] != sampleOf(begin * kPeriod * 2 + i);
  EXPECT_EQ(wrong, 0u);

  // The monitor: silence through the recording's first period, then the recorded periods.
  const std::string out = readText(played);
  const std::size_t periodBytes = std::size_t{kPeriod} * 8;
  const std::size_t from = (std::size_t{begin} + 1) * periodBytes;
  ASSERT_GE(out.size(), from + (raw.size() - begin * periodBytes));
  EXPECT_EQ(out.find_first_not_of('\0'), from);
  std::size_t firstWrong = std::string::npos;
  for (std::size_t i = begin * periodBytes; i < raw.size() && firstWrong == std::string::npos; ++i)
    if (out[from - begin * periodBytes + i] != raw[i]) firstWrong = i;
  EXPECT_EQ(firstWrong, std::string::npos)
      << "the monitor differs from period " << firstWrong / periodBytes << " of the fixture on; "
      << "the recording began at period " << begin << "; " << out.size() << " bytes played, "
      << (firstWrong == std::string::npos
              ? std::string()
              : "zero there: " + std::to_string(out.compare(from - begin * periodBytes + firstWrong,
                                                              periodBytes,
                                                              std::string(periodBytes, '\0')) == 0));
}

// Real ALSA: a capture PCM that stops working while recording (its file plug-in keeps what it
// captures on /dev/full, whose writes fail as an unplugged card's reads do) ends the recording
// with "Device Disappeared" and leaves the window ready for the next.
TEST_F(LiveAudioWindowTest, AnAlsaDeviceThatFailsWhileRecordingEndsItWithItsSheet) {
  AlsaTestHome home({{"default", "USB Audio", dir_.path() / "played.raw", std::nullopt}});
  const fs::path rc = home.path() / ".asoundrc";
  std::string text = readText(rc);
  const std::string keep = "file \"/dev/null\"";
  ASSERT_NE(text.find(keep), std::string::npos);
  text.replace(text.find(keep), keep.size(), "file \"/dev/full\"");
  writeFile(rc, text);
  installAudioHardware(makeSystemAudioBackend());
  makeLayoutWindow("LiveAudio CD", nullptr);
  EXPECT_EQ(menuTitles(), QStringList{"USB Audio"});

  panel().m_startRecord->click();
  ASSERT_TRUE(window_->isRecording());
  ASSERT_TRUE(waitFor([&] { return window_->forceQuit() != 0; }, 30s));
  EXPECT_EQ(window_->forceQuit(), LiveAudioWinCtlr::kDeviceDisappeared);
  tick(1s);
  EXPECT_FALSE(window_->isRecording());
  EXPECT_TRUE(alertText().contains("Device Disappeared")) << alertText().toStdString();
  EXPECT_TRUE(alertText().contains("Audio Disconnected"));
  // The plug-in fails within its first buffer of periods: less than a second, which makes
  // no track.
  EXPECT_EQ(window_->audioLayoutModel().rowCount(), 0);
  EXPECT_TRUE(panel().m_startRecord->isEnabled()) << "a new recording can start";
  closeAlert();
  removeAudioHardware();
}

}  // namespace
}  // namespace quillion::test
