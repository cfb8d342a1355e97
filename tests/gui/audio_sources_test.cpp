// SPDX-License-Identifier: GPL-2.0-or-later
// Where the audio window's tracks come from besides plain files. Tracks of an emulated audio
// CD chosen in the window's sheet are read into AIFF files on a worker, refused for a burn
// while they copy, titled from a scripted CDDB client, and burned to a second drive, where
// bchunk finds the samples the source disc holds. AAC files are converted into AIFF files
// that equal ffmpeg's decode, protected ones refused with their notice. The balancing wait
// sheet shows its progress and cancels; the mixed-mode and CD Extra windows hold their two
// panes in tabs.
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QThread>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/audio_hardware.h"
#include "command_gate.h"
#include "device_environment.h"
#include "documents/audio_win_ctlr.h"
#include "documents/cd_extra_win_ctlr.h"
#include "documents/layout_document.h"
#include "documents/layout_document_kinds.h"
#include "documents/mixed_mode_win_ctlr.h"
#include "emulated_drive.h"
#include "faults.h"
#include "framework/cfmt.h"
#include "framework/messages.h"
#include "framework/notification_center.h"
#include "framework/sheet_host.h"
#include "framework/worker_runner.h"
#include "layout/audio_layout_ctlr.h"
#include "layout/audio_track_copy.h"
#include "layout/track_preview.h"
#include "quillion/GDT.h"
#include "quillion/clock.h"
#include "quillion/status.h"
#include "services/cddb_client.h"
#include "services/error_manager.h"
#include "services/freedb_window_controller.h"
#include "services/notification_names.h"
#include "support/close_while_held.h"
#include "support/fake_freedb_server.h"
#include "support/pressed_cd.h"
#include "support/sound_files.h"
#include "support/wait_for.h"
#include "support/window_thread_guard.h"
#include "tests/support/alsa_test_home.h"
#include "window_burn_fixture.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace quillion::test {
namespace audio_sources_test {

constexpr std::size_t kBlockBytes = 2352;

// An AIFF file's samples as CD audio (little-endian), read by ffmpeg.
std::string aiffSamples(const fs::path& aiff, const fs::path& scratch) {
  return decodedSamples(aiff, scratch);
}

// A CDDB client that answers as the test says, on the main thread.
class ScriptedCddb final : public CddbClient {
 public:
  void getCDDBInfo(std::uint32_t ref, const void* view) override {
    asked.push_back(ref);
    view_ = view;
  }
  CddbDisc getCDDBDiscDict() const override { return disc; }
  void clearCDDBDictAndArray() override { ++cleared; }
  std::vector<CddbCandidate> getMultipleCddbAlbumArray() const override { return candidates; }
  void multipleAlbumSelect(int row) override { chosen.push_back(row); }

  // The lookup ends: a disc found, or several to choose from.
  void found() { post(VUK_CDDBInfoRetrievedNotification); }
  void several() { post(VUK_MultipleCDDBMatchesNotification); }
  void post(const char* name) { NotificationCenter::instance().post(QString::fromLatin1(name), view_); }

  CddbDisc disc;
  std::vector<CddbCandidate> candidates;
  std::vector<std::uint32_t> asked;
  std::vector<int> chosen;
  int cleared = 0;

 private:
  const void* view_ = nullptr;
};

class AudioSources : public WindowBurnTest<AudioWinCtlr> {
 protected:
  void SetUp() override {
    for (const char* tool : {"sox", "ffmpeg", "bchunk"})
      if (!toolAvailable(tool)) GTEST_SKIP() << tool << " is missing";
  }

  void makeWindow() {
    makeLayoutWindow("Audio CD", nullptr);
    layoutServices().cddb = &cddb_;
    tester_ = std::make_unique<QAbstractItemModelTester>(
        &window_->audioLayoutModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  }

  // A pressed audio CD in the reader `name` whose tracks hold `pcm` (CD audio each),
  // 150 blocks apart.
  void plugAudioCd(const std::string& name, const std::vector<std::string>& pcm) {
    emu::Medium m = env_.blankDisc(name, 0x08, 40'000);
    std::uint32_t start = 0;
    for (std::size_t t = 0; t < pcm.size(); ++t) {
      emu::Track track;
      track.number = static_cast<std::uint32_t>(t + 1);
      track.start = start;
      track.length = static_cast<std::uint32_t>((pcm[t].size() + kBlockBytes - 1) / kBlockBytes);
      track.kind = emu::SectorKind::Audio;
      track.closed = false;
      track.pregap = t == 0 ? 0 : 150;
      ASSERT_TRUE(m.addTrack(track));
      std::vector<emu::RawSector> sectors;
      for (std::uint32_t i = 0; i < track.length; ++i) {
        std::vector<std::uint8_t> block(kBlockBytes, 0);
        const std::size_t at = std::size_t{i} * kBlockBytes;
        std::memcpy(block.data(), pcm[t].data() + at, std::min(kBlockBytes, pcm[t].size() - at));
        sectors.push_back(emu::buildSector(emu::HostBlock::Audio2352,
                                           static_cast<std::int32_t>(start + i), block));
      }
      ASSERT_TRUE(m.recordSectors(static_cast<std::int32_t>(start), sectors));
      ASSERT_TRUE(m.closeTrack(2));
      start += track.length + 2 + 150;
    }
    ASSERT_TRUE(m.closeSession(false, 0x00));
    reader_ = env_.plug(name, "reader");
    reader_->load(std::move(m));
  }

  std::string pcmOf(const std::string& name, double seconds, int frequency) {
    const fs::path source = dir_.path() / "sources" / name;
    makeTone(source, seconds, frequency);
    return decodedSamples(source, dir_.path() / (name + ".raw"));
  }

  AudioLayoutCtlr& model() { return window_->audioLayoutModel(); }

  // The main thread's turns, one at a time, until `done`: what a worker hands over after the
  // turn that took the last result waits for the next turn.
  template <class Done>
  bool turnUntil(Done done) {
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      QCoreApplication::processEvents();
      std::this_thread::yield();
    }
    return true;
  }

  // Places for the copies' files under the test's folder, each a folder of its own; counted
  // by the thread that asks.
  struct Places {
    int onMain = 0;
    std::atomic<int> elsewhere{0};
    std::vector<std::size_t> driveCommands;  // the reader's log length at each place
    std::mutex mutex;
  };
  void placeCopiesIn(Places& places) {
    model().setTempFileProvider([this, &places, n = std::make_shared<std::atomic<int>>(0)](
                                    std::uint64_t, const QString& name) {
      const fs::path folder = dir_.path() / "places" / std::to_string(++*n);
      fs::create_directories(folder);
      if (QThread::currentThread() == QCoreApplication::instance()->thread())
        ++places.onMain;
      else
        ++places.elsewhere;
      {
        const std::scoped_lock lock(places.mutex);
        places.driveCommands.push_back(reader_ ? reader_->log().size() : 0);
      }
      return QString::fromStdString((folder / name.toStdString()).string());
    });
  }

  void closeAlert() {
    if (QDialog* sheet = window_->sheets().currentSheet()) window_->sheets().endSheet(sheet, 0);
  }

  // `rule` (by default one that only lets the command through) noting the thread each command
  // it matches comes on, for a drive given it with addFault().
  emu::FaultRule notingThreads(emu::FaultRule rule = {.action = emu::FaultAction::Hook}) {
    rule.hook = [asked = asked_] {
      const std::scoped_lock lock(asked->mutex);
      asked->threads.push_back(std::this_thread::get_id());
    };
    return rule;
  }
  // The commands noted so far, and those that came on the main thread.
  std::size_t commandsNoted() const {
    const std::scoped_lock lock(asked_->mutex);
    return asked_->threads.size();
  }
  std::size_t commandsNotedOnMain() const {
    const std::scoped_lock lock(asked_->mutex);
    return static_cast<std::size_t>(std::count(asked_->threads.begin(), asked_->threads.end(), main_));
  }

  void pressAlertButton(const QString& text) {
    QDialog* sheet = window_->sheets().currentSheet();
    ASSERT_NE(sheet, nullptr);
    for (QAbstractButton* b : sheet->findChildren<QAbstractButton*>()) {
      if (b->text() == text) {
        b->click();
        return;
      }
    }
    ADD_FAILURE() << "no button " << text.toStdString();
  }

  std::shared_ptr<emu::EmulatedDrive> reader_;

  ScriptedCddb cddb_;
  std::unique_ptr<QAbstractItemModelTester> tester_;

 private:
  struct ThreadsAsked {
    std::mutex mutex;
    std::vector<std::thread::id> threads;
  };
  std::shared_ptr<ThreadsAsked> asked_ = std::make_shared<ThreadsAsked>();
  const std::thread::id main_ = std::this_thread::get_id();
};

TEST_F(AudioSources, TracksOfAnAudioCdAreCopiedTitledFromCddbAndBurnedWithTheirSamples) {
  const std::vector<std::string> pcm = {pcmOf("one.wav", 2.0, 440), pcmOf("two.wav", 3.0, 660)};
  ASSERT_FALSE(pcm[0].empty());
  plugAudioCd("CDREADER", pcm);
  auto writer = plugBlank("CDWRITER", "cd-writer", 0x09, kCdBlocks);
  startDrives();
  makeWindow();
  const std::uint32_t reader = emu::DeviceEnvironment::refOf("CDREADER");
  // Listing the disc's tracks, copying them, reading their pauses and titling them from the
  // lookup ask the reader on workers alone.
  quillion::test::WindowThreadGuard guard(reader_);

  // The sheet lists the reader and its two tracks, all chosen.
  window_->audioLayoutBar()->addFromAudioCDButton->click();
  AudioCDTracksSheet* sheet = window_->audioCDTracksSheet();
  ASSERT_EQ(window_->sheets().currentSheet(), sheet->dialog.get());
  ASSERT_EQ(sheet->driveRefs, std::vector<std::uint32_t>{reader});
  ASSERT_EQ(sheet->trackList->count(), 2);
  EXPECT_EQ(sheet->trackList->selectedItems().size(), 2);
  EXPECT_EQ(audio_copy::cddaTrackNumber(sheet->trackList->item(1)->data(Qt::UserRole).toString()), 2);

  // The drive and the places of the copies are asked on a worker; the tracks land on a turn
  // of the main thread, and a file added meanwhile waits for them.
  Places places;
  placeCopiesIn(places);
  QStringList titlesAsLanded;
  QObject::connect(&model(), &QAbstractItemModel::rowsInserted, &model(), [&] {
    if (model().rowCount() != 2) return;
    for (int row = 0; row < 2; ++row)
      titlesAsLanded << model().index(row, AudioLayoutCtlr::kTitleColumn).data().toString();
  });
  sheet->addButton->click();
  const QString plain = QString::fromStdString((dir_.path() / "sources" / "one.wav").string());
  EXPECT_TRUE(model().addPaths({plain}, -1));
  EXPECT_EQ(model().rowCount(), 0) << "nothing lands before the main thread takes a turn";
  // Copies stay on the worker until the test lets the main thread run again.
  ASSERT_TRUE(turnUntil([&] { return model().rowCount() == 3; }));
  EXPECT_EQ(places.onMain, 0);
  EXPECT_EQ(places.elsewhere.load(), 2);
  EXPECT_EQ(QString::fromUtf8(GetFullPathNameNode(model().nodeAtRow(2))), plain)
      << "the file added meanwhile comes after the tracks";
  const AudioNodeInfo* first = AudioLayoutCtlr::infoOf(model().nodeAtRow(0));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->isCopying, 1);
  // One copy at a time from a drive: the first track is copied, the second waits.
  ASSERT_EQ(titlesAsLanded.size(), 2);
  EXPECT_TRUE(titlesAsLanded[0].contains(Msg::gui(QStringLiteral("Copying")))) << titlesAsLanded[0].toStdString();
  EXPECT_TRUE(titlesAsLanded[1].contains(Msg::gui(QStringLiteral("Waiting")))) << titlesAsLanded[1].toStdString();
  EXPECT_TRUE(titlesAsLanded[0].endsWith(AudioLayoutCtlr::cdTrackTitle(1)));
  EXPECT_TRUE(titlesAsLanded[1].endsWith(AudioLayoutCtlr::cdTrackTitle(2)));
  EXPECT_EQ(model().index(1, AudioLayoutCtlr::kLengthColumn).data().toString(), "0:00");
  EXPECT_FALSE(window_->audioSwappingFinished());
  // A track still being copied cannot be burned, whatever the copy switch says.
  window_->audioLayoutBar()->Audio_Option_SwapToHardDriveSwitch->setChecked(false);
  window_->ALtoggleSwapToHDMode();
  chooseDestination(emu::DeviceEnvironment::refOf("CDWRITER"));
  EXPECT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kRefused);
  EXPECT_TRUE(sheetText().contains(Msg::gui(QStringLiteral("Audio Layout Busy")))) << sheetText().toStdString();
  closeAlert();

  // The CDDB lookup starts when the copies end, with the reader's reference.
  cddb_.disc = {QStringLiteral("Tones"), QStringLiteral("The Sines"),
                {QStringLiteral("Low"), QStringLiteral("High")}, QStringLiteral("misc"), 1,
                QString()};
  ASSERT_TRUE(waitFor([&] { return !model().copiesRunning() && !cddb_.asked.empty(); }));
  EXPECT_TRUE(window_->audioSwappingFinished());
  EXPECT_EQ(cddb_.asked, std::vector<std::uint32_t>{reader});
  // The tracks of one disc ask the drives once whether they come from a CD, not once each.
  int cdSourceAsks = 0;
  model().setCdSourceCheck([&cdSourceAsks](const std::string& path) {
    ++cdSourceAsks;
    return GDT_IsPathFromCDROM(path.c_str(), nullptr);
  });
  cddb_.found();
  EXPECT_EQ(cdSourceAsks, 1);
  EXPECT_EQ(cddb_.cleared, 1);
  EXPECT_TRUE(model().getArrayOfCDDBNodes().empty());
  EXPECT_EQ(model().index(0, AudioLayoutCtlr::kTitleColumn).data().toString(), "Low");
  EXPECT_EQ(model().index(1, AudioLayoutCtlr::kTitleColumn).data().toString(), "High");
  EXPECT_EQ(model().trackCdText(1).performer, "The Sines");
  EXPECT_EQ(model().getDiscTitle(), "The Sines - Tones");
  EXPECT_EQ(window_->audioLayoutBar()->audioTitleField->text(), "The Sines - Tones");
  EXPECT_EQ(guard.fromWindowThread(), 0) << guard.opcodes();

  // Each copy holds the track's samples, and its length is the track's.
  for (int row = 0; row < 2; ++row) {
    const AudioNodeInfo* info = AudioLayoutCtlr::infoOf(model().nodeAtRow(row));
    EXPECT_EQ(info->isCopying, 0);
    EXPECT_EQ(audio_copy::cddaTrackNumber(QString::fromUtf8(info->cdSourcePath)), row + 1);
    const fs::path copy = GetFullPathNameNode(model().nodeAtRow(row));
    EXPECT_EQ(copy.extension(), ".aiff");
    const std::string got = aiffSamples(copy, dir_.path() / ("copy" + std::to_string(row) + ".raw"));
    ASSERT_GE(got.size(), pcm[row].size());
    EXPECT_EQ(got.compare(0, pcm[row].size(), pcm[row]), 0) << "track " << row + 1;
    EXPECT_EQ(got.find_first_not_of('\0', pcm[row].size()), std::string::npos);
  }
  // Shorter than a CD track may be: the row says it is padded.
  EXPECT_EQ(model().index(1, AudioLayoutCtlr::kLengthColumn).data().toString(),
            cfmt(Msg::gui(QStringLiteral("Track Padded Length")), QStringLiteral("0:03"),
                 QStringLiteral("0:04")));

  // Burned to the second drive, the tracks are the source disc's.
  ASSERT_TRUE(burnToDrive(emu::DeviceEnvironment::refOf("CDWRITER"))) << sheetText().toStdString();
  const fs::path cue = dir_.path() / "dump" / "disc.cue";
  fs::create_directories(cue.parent_path());
  bool dumped = false;
  ASSERT_TRUE(writer->withMedium([&](emu::Medium& m) { dumped = m.dumpBinCue(cue); }));
  ASSERT_TRUE(dumped);
  fs::path bin = cue;
  bin.replace_extension(".bin");
  ASSERT_EQ(runTool({"bchunk", "-w", bin.string(), cue.string(), "trk"}, ToolOptions{cue.parent_path()})
                .exitCode,
            0);
  for (int t = 0; t < 2; ++t) {
    const std::string got = readText(cue.parent_path() / ("trk0" + std::to_string(t + 1) + ".wav")).substr(44);
    ASSERT_GE(got.size(), pcm[t].size());
    EXPECT_EQ(got.compare(0, pcm[t].size(), pcm[t]), 0) << "track " << t + 1;
  }
}

// Tracks taken from an audio CD with CD-Text carry the disc's texts, read in the character
// set the disc declares (ISO 8859-1 here): their titles name them in the table, the layout's
// empty disc record takes the disc's, and the texts stay once the copies are made.
TEST_F(AudioSources, TracksOfAnAudioCdTakeTheCdTextTheDiscCarries) {
  reader_ = pressed_cd::plugPressedCd(env_, "CDREADER", pressed_cd::kAudioCd,
                                      pressed_cd::cdTextPacks({"Cr\xE8me", "Caf\xE9", "Stra\xDF" "e"}));
  startDrives();
  makeWindow();
  // The drive is asked for its tracks, for the drive a track's path names and for the copies
  // on workers alone, however many tracks are added.
  reader_->addFault(notingThreads());
  window_->audioLayoutBar()->addFromAudioCDButton->click();
  AudioCDTracksSheet* sheet = window_->audioCDTracksSheet();
  ASSERT_EQ(window_->sheets().currentSheet(), sheet->dialog.get());
  Places places;
  placeCopiesIn(places);
  sheet->addButton->click();
  ASSERT_TRUE(turnUntil([&] { return model().rowCount() == 2; }));
  // The drive told its tracks and its texts once for the add, before the first place.
  {
    const std::scoped_lock lock(places.mutex);
    ASSERT_EQ(places.driveCommands.size(), 2u);
    EXPECT_GT(places.driveCommands[0], 0u);
    EXPECT_EQ(places.driveCommands[1], places.driveCommands[0]);
  }
  EXPECT_EQ(places.onMain, 0);
  const auto check = [&](const char* when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(model().trackCdText(0).title, QStringLiteral("Caf\u00e9"));
    EXPECT_EQ(model().trackCdText(1).title, QStringLiteral("Stra\u00dfe"));
    EXPECT_EQ(QString::fromUtf8(model().discCdText().cdTextTitle), QStringLiteral("Cr\u00e8me"));
    EXPECT_EQ(model().getDiscTitle(), QStringLiteral("Cr\u00e8me")) << "no performer to name";
  };
  check("while the tracks are copied");
  ASSERT_TRUE(waitFor([&] { return !model().copiesRunning(); }, 60s));
  check("once they are copied");
  EXPECT_GT(commandsNoted(), 0u);
  EXPECT_EQ(commandsNotedOnMain(), 0u);
  EXPECT_EQ(model().index(0, AudioLayoutCtlr::kTitleColumn).data().toString(), QStringLiteral("Caf\u00e9"));
  EXPECT_EQ(model().index(1, AudioLayoutCtlr::kTitleColumn).data().toString(), QStringLiteral("Stra\u00dfe"));
  EXPECT_EQ(AudioLayoutCtlr::infoOf(model().nodeAtRow(1))->isCopying, 0);
}

// The window closed while its own worker waits for a drive that does not answer: the drives
// asked for the "Add from audio CD" sheet, the tracks of an add listed before their copies are
// placed, a track being copied. It goes at once, the command still held; once the drive
// answers, the worker ends on its own, with no place made for a copy and no copy's file left.
TEST_F(AudioSources, TheWindowGoesWithoutWaitingForItsWorkersDrive) {
  enum class Held { kSheet, kPlan, kCopy };
  struct Case {
    const char* what;
    Held held;
    std::uint8_t opcode;  // the command the drive does not answer
  };
  const Case cases[] = {{"the sheet's drives asked", Held::kSheet, 0x43},
                        {"an add's tracks listed", Held::kPlan, 0x43},
                        {"a track copied", Held::kCopy, 0xBE}};
  reader_ = pressed_cd::plugPressedCd(env_, "CDREADER", pressed_cd::kAudioCd);
  startDrives();
  const fs::path placed = dir_.path() / "places";
  const auto filesPlaced = [&placed] {
    std::size_t files = 0;
    if (fs::exists(placed))
      for (const auto& entry : fs::recursive_directory_iterator(placed))
        files += entry.is_regular_file() ? 1 : 0;
    return files;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    makeWindow();
    window_->setBurnExecutor(nullptr);  // the window's own workers
    Places places;
    placeCopiesIn(places);
    CommandGate gate;
    gate.arm(false);
    gate.hold(*reader_, c.opcode);
    gate.arm(c.held == Held::kSheet);
    AudioCDTracksSheet* sheet = window_->audioCDTracksSheet();
    window_->audioLayoutBar()->addFromAudioCDButton->click();
    if (c.held != Held::kSheet) {
      ASSERT_TRUE(waitFor([&] { return sheet->trackList->count() == 2; }));
      gate.arm(true);
      sheet->addButton->click();
    }
    ASSERT_TRUE(waitFor([&] { return gate.reached(); }, 20s));

    EXPECT_TRUE(closedWhileHeld(gate, [this] {
      tester_.reset();
      window_.reset();
    })) << "the window waited for the drive";
    gate.open();
    ASSERT_TRUE(WorkerRunner::waitForWorkLetGo(20s));
    EXPECT_EQ(filesPlaced(), 0u);
  }
}

// The texts only title the tracks: a drive that fails to read them (an unreadable lead-in)
// leaves the tracks their own names, and the add and the copies go on as without CD-Text.
TEST_F(AudioSources, ACdTextReadThatFailsLeavesTheTracksUntitledAndAddsThem) {
  reader_ = pressed_cd::plugPressedCd(env_, "CDREADER", pressed_cd::kAudioCd,
                                      pressed_cd::cdTextPacks({"Disc", "One", "Two"}));
  startDrives();
  makeWindow();
  auto failed = std::make_shared<std::atomic<int>>(0);
  reader_->addFault({.opcode = 0x43,
                     .field = emu::CdbField{2, 0x0F, 5},  // the CD-Text
                     .action = emu::FaultAction::CheckCondition,
                     .key = 0x03,
                     .asc = 0x11,
                     .ascq = 0x06,
                     .hook = [failed] { ++*failed; }});
  window_->audioLayoutBar()->addFromAudioCDButton->click();
  AudioCDTracksSheet* sheet = window_->audioCDTracksSheet();
  ASSERT_EQ(window_->sheets().currentSheet(), sheet->dialog.get());
  Places places;
  placeCopiesIn(places);
  sheet->addButton->click();
  ASSERT_TRUE(turnUntil([&] { return model().rowCount() == 2; }));
  ASSERT_TRUE(waitFor([&] { return !model().copiesRunning(); }, 60s));
  EXPECT_GT(failed->load(), 0) << "the drive was asked for the texts and failed";
  ASSERT_EQ(model().rowCount(), 2) << "both copies made";
  for (int row = 0; row < 2; ++row) {
    EXPECT_EQ(model().trackCdText(row).title, QString()) << row;
    EXPECT_EQ(AudioLayoutCtlr::infoOf(model().nodeAtRow(row))->isCopying, 0) << row;
  }
  EXPECT_EQ(QString::fromUtf8(model().discCdText().cdTextTitle), QString());
}

// A lookup the server breaks off ends with a sheet on the window that asked, naming the
// server and the cause.
TEST_F(AudioSources, ACddbLookupThatFailsSaysSoOnTheWindowThatAsked) {
  plugAudioCd("CDREADER", {pcmOf("one.wav", 1.0, 440)});
  startDrives();
  makeWindow();
  FakeFreedbServer server("201 ready\r\n", {{"cddb hello", "200 ok\r\n"}, {"cddb query", "\x04"}});
  SystemClock realClock;
  FreeDBWindowController cddb(QStringLiteral("127.0.0.1"), server.port(), {}, 20s, realClock, 0ms);
  layoutServices().cddb = &cddb;
  window_->audioLayoutBar()->addFromAudioCDButton->click();
  window_->audioCDTracksSheet()->addButton->click();
  ASSERT_TRUE(turnUntil([&] { return model().rowCount() == 1; }));
  ASSERT_TRUE(waitFor([&] { return !model().copiesRunning() && !cddb.failureReason().isEmpty(); }, 120s));
  ASSERT_TRUE(waitFor([&] { return window_->sheets().currentSheet() != nullptr; }));
  const QString text = sheetText();
  EXPECT_TRUE(text.contains(Msg::gui(QStringLiteral("CDDB Lookup Failed")))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("127.0.0.1:%1").arg(server.port()))) << text.toStdString();
  EXPECT_TRUE(text.contains(Msg::gui(QStringLiteral("CDDB Server Hung Up")))) << text.toStdString();
  EXPECT_TRUE(model().getArrayOfCDDBNodes().empty()) << "the lookup ended";
  closeAlert();
  layoutServices().cddb = &cddb_;
}

TEST_F(AudioSources, ACopyThatFailsTakesItsTrackOutAndSaysSo) {
  plugAudioCd("CDREADER", {pcmOf("one.wav", 1.0, 440)});
  startDrives();
  makeWindow();
  const std::uint32_t reader = emu::DeviceEnvironment::refOf("CDREADER");
  char node[64] = {};
  ASSERT_EQ(GDT_GetBSDPath(reader, node, sizeof node, false), kNoErr);
  // Track 5 is not on the disc: it is refused as the add lands, and track 1 is still added.
  const QString one = audio_copy::cddaPath(QString::fromLatin1(node), 1);
  const QString five = audio_copy::cddaPath(QString::fromLatin1(node), 5);
  EXPECT_TRUE(model().addPaths({five, one}, -1));
  ASSERT_TRUE(turnUntil([&] { return !model().isAdding(); }));
  EXPECT_EQ(model().lastInvalidFiles(), QStringList{five});
  EXPECT_TRUE(sheetText().contains(Msg::gui(QStringLiteral("Invalid Audio Track(s)"))));
  EXPECT_TRUE(sheetText().contains(Msg::gui(QStringLiteral("Audio Tracks Will NOT Be Added"))))
      << sheetText().toStdString();
  closeAlert();
  ASSERT_EQ(model().rowCount(), 1);
  ASSERT_TRUE(waitFor([&] { return !model().copiesRunning(); }));
  ASSERT_EQ(model().rowCount(), 1) << "the first copy succeeded";

  // The copy cannot be written: it fails, its placeholder goes and the user is told; nothing
  // is left copying to block a burn.
  const QString lost = QString::fromStdString((dir_.path() / "gone" / "copy.aiff").string());
  model().setTempFileProvider([lost](std::uint64_t, const QString&) { return lost; });
  EXPECT_TRUE(model().addPaths({one}, -1));
  EXPECT_TRUE(turnUntil([&] { return model().rowCount() == 2; }));
  ASSERT_TRUE(waitFor([&] { return !model().copiesRunning(); }));
  EXPECT_EQ(model().rowCount(), 1);
  EXPECT_FALSE(model().anyTrackCopying());
  EXPECT_EQ(model().lastInvalidFiles(), QStringList{one});
  // A track of the disc, not a file that is not sound.
  EXPECT_TRUE(sheetText().contains(Msg::gui(QStringLiteral("CD Tracks Not Added"))))
      << sheetText().toStdString();
  EXPECT_FALSE(sheetText().contains(Msg::gui(QStringLiteral("Invalid Audio Track(s)"))));
}

// A drive that fails to list its disc's tracks does not say the tracks asked for are missing
// from it: they are not added, and the user is told what the drive said, not that the files
// are invalid. The drive is asked on a worker only.
TEST_F(AudioSources, ADriveThatFailsToListItsTracksIsToldInItsWordsNotAsInvalidFiles) {
  plugAudioCd("CDREADER", {pcmOf("one.wav", 1.0, 440), pcmOf("two.wav", 1.0, 660)});
  startDrives();
  makeWindow();
  const std::uint32_t reader = emu::DeviceEnvironment::refOf("CDREADER");
  char node[64] = {};
  ASSERT_EQ(GDT_GetBSDPath(reader, node, sizeof node, false), kNoErr);
  const QString one = audio_copy::cddaPath(QString::fromLatin1(node), 1);
  const QString two = audio_copy::cddaPath(QString::fromLatin1(node), 2);
  // Every READ DISC INFORMATION and READ TOC meets an unrecovered read error; every command
  // is noted by its thread.
  const MMC_SenseData sense{0x03, 0x11, 0x00};
  for (const std::uint8_t opcode : {std::uint8_t{0x51}, std::uint8_t{0x43}})
    reader_->addFault(notingThreads({.opcode = opcode,
                                     .action = emu::FaultAction::CheckCondition,
                                     .key = sense.key,
                                     .asc = sense.code,
                                     .ascq = sense.qualifier}));
  reader_->addFault(notingThreads());
  EXPECT_TRUE(model().addPaths({one, two}, -1));
  ASSERT_TRUE(turnUntil([&] { return !model().isAdding(); }));
  EXPECT_EQ(model().rowCount(), 0);
  EXPECT_TRUE(model().lastInvalidFiles().isEmpty()) << model().lastInvalidFiles().join(u' ').toStdString();
  ASSERT_TRUE(model().lastTracksNotListed().has_value());
  EXPECT_EQ(model().lastTracksNotListed()->drive, reader);
  EXPECT_EQ(model().lastTracksNotListed()->status, kErrCheckCondition);
  QString title, said;
  ErrorManager::returnErrorStrings(kErrCheckCondition, sense, &title, &said);
  ASSERT_FALSE(said.isEmpty());
  ASSERT_TRUE(turnUntil([&] { return sheetText().contains(said); })) << sheetText().toStdString();
  const QString shown = sheetText();
  EXPECT_TRUE(shown.contains(title)) << shown.toStdString();
  EXPECT_TRUE(shown.contains(cfmt(Msg::gui(QStringLiteral("Audio CD Tracks Not Listed")),
                                  devices_->titleOfDrive(reader, true))))
      << shown.toStdString();
  EXPECT_FALSE(shown.contains(Msg::gui(QStringLiteral("Audio Tracks Will NOT Be Added"))))
      << shown.toStdString();
  EXPECT_FALSE(shown.contains(Msg::gui(QStringLiteral("Invalid Audio Track(s)"))))
      << shown.toStdString();
  closeAlert();
  EXPECT_GT(commandsNoted(), 0u);
  EXPECT_EQ(commandsNotedOnMain(), 0u);

  // The drive lists its tracks again: the same add takes them, and nothing is told of a failure.
  reader_->clearFaults();
  EXPECT_TRUE(model().addPaths({one}, -1));
  ASSERT_TRUE(turnUntil([&] { return !model().isAdding(); }));
  EXPECT_EQ(model().rowCount(), 1);
  EXPECT_FALSE(model().lastTracksNotListed().has_value());
  ASSERT_TRUE(waitFor([&] { return !model().copiesRunning(); }));
  EXPECT_EQ(model().rowCount(), 1);
}

// A track whose sectors the reader cannot read: the alert names the track, the drive as the
// drive lists name it, and what the drive said of the read, not the track's "cdda://" path.
TEST_F(AudioSources, ATrackTheDriveCannotReadIsToldByDriveTrackAndReadError) {
  // Longer than the run-out a reader may not read at a track's end.
  plugAudioCd("CDREADER", {pcmOf("one.wav", 4.0, 440)});
  startDrives();
  makeWindow();
  const std::uint32_t reader = emu::DeviceEnvironment::refOf("CDREADER");
  char node[64] = {};
  ASSERT_EQ(GDT_GetBSDPath(reader, node, sizeof node, false), kNoErr);
  const QString one = audio_copy::cddaPath(QString::fromLatin1(node), 1);
  // Every READ CD meets an unrecovered read error.
  reader_->addFault({.opcode = 0xBE, .key = 0x03, .asc = 0x11});
  EXPECT_TRUE(model().addPaths({one}, -1));
  ASSERT_TRUE(turnUntil([&] { return !model().isAdding(); }));
  ASSERT_TRUE(waitFor([&] { return !model().copiesRunning(); }));
  EXPECT_EQ(model().rowCount(), 0);
  ASSERT_EQ(model().lastInvalidFiles(), QStringList{one});
  MMC_SenseData sense{};
  sense.key = 0x03;
  sense.code = 0x11;
  QString title, said;
  ErrorManager::returnErrorStrings(kErrSourceRead, sense, &title, &said);
  ASSERT_FALSE(said.isEmpty());
  // Within the sentence the codes keep one pair of brackets, not the two of a line of its own.
  ASSERT_TRUE(said.startsWith("((")) << said.toStdString();
  const QString inSentence = said.mid(1, said.size() - 2);
  const QString told = cfmt(Msg::gui(QStringLiteral("CD Track Not Read")), 1,
                            devices_->titleOfDrive(reader, true),
                            title + QLatin1Char(' ') + inSentence);
  EXPECT_EQ(model().invalidReason(one), told);
  ASSERT_TRUE(turnUntil([&] { return sheetText().contains(told); })) << sheetText().toStdString();
  EXPECT_FALSE(sheetText().contains(one)) << "the path names neither drive nor track";
  EXPECT_FALSE(sheetText().contains(QStringLiteral("(("))) << sheetText().toStdString();
  // Headed as tracks not copied, not as files that are not sound.
  EXPECT_TRUE(sheetText().contains(Msg::gui(QStringLiteral("CD Tracks Not Added"))))
      << sheetText().toStdString();
  EXPECT_TRUE(sheetText().contains(Msg::gui(QStringLiteral("CD Tracks Will NOT Be Added"))));
  EXPECT_FALSE(sheetText().contains(Msg::gui(QStringLiteral("Invalid Audio Track(s)"))));
  EXPECT_FALSE(sheetText().contains(Msg::gui(QStringLiteral("Audio Tracks Will NOT Be Added"))));
  closeAlert();
}

TEST_F(AudioSources, AacFilesAreConvertedToAiffAndProtectedOnesRefused) {
  startDrives();
  makeWindow();
  const fs::path wav = dir_.path() / "src.wav";
  makeTone(wav, 2.0, 523);
  const fs::path m4a = dir_.path() / "song.m4a";
  ASSERT_EQ(runTool({"ffmpeg", "-loglevel", "error", "-y", "-i", wav.string(), "-c:a", "aac",
                     "-b:a", "192k", m4a.string()})
                .exitCode,
            0);
  const fs::path m4p = dir_.path() / "locked.m4p";
  fs::copy_file(m4a, m4p);
  const fs::path plain = dir_.path() / "plain.wav";
  makeTone(plain, 1.0, 330);
  // The AIFF file's place: asked for where the file is converted, never on the main thread,
  // which a slow disk would hold.
  int placedOnMain = 0;
  std::atomic<int> placed{0};
  // Each place is watched for a reader's look at the file written there.
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  model().setTempFileProvider([&, n = std::make_shared<std::atomic<int>>(0)](
                                  std::uint64_t, const QString& name) {
    const fs::path folder = dir_.path() / "places" / std::to_string(++*n);
    fs::create_directories(folder);
    (void)::inotify_add_watch(watch, folder.c_str(), IN_CLOSE_NOWRITE);
    if (QThread::currentThread() == QCoreApplication::instance()->thread())
      ++placedOnMain;
    else
      ++placed;
    return QString::fromStdString((folder / name.toStdString()).string());
  });

  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(plain.string())),
                QUrl::fromLocalFile(QString::fromStdString(m4a.string()))});
  ASSERT_TRUE(model().dropMimeData(&data, Qt::CopyAction, -1, 0, {}));
  // The conversion sheet shows while the file converts; the plain file is in at once.
  EXPECT_EQ(window_->sheets().currentSheet(), window_->conversionSheet());
  EXPECT_EQ(model().rowCount(), 1);
  // The AIFF written is probed by the worker that wrote it, while this thread takes no turn:
  // the track lands with what the probe found, and no reader opens it on the main thread.
  bool probed = false;
  for (int turns = 0; !probed && turns < 600; ++turns) {
    pollfd ready{watch, POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) continue;
    alignas(inotify_event) char events[4096];
    const ssize_t got = ::read(watch, events, sizeof events);
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if (event->len > 0 && std::strcmp(event->name, "song.aiff") == 0) probed = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  ::close(watch);
  EXPECT_TRUE(probed) << "the converted file was not read before the main thread took a turn";
  EXPECT_EQ(model().rowCount(), 1) << "the track lands on a turn of the main thread";
  ASSERT_TRUE(waitFor([&] { return model().rowCount() == 2; }));
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr) << "the sheet closes at the end";
  const fs::path converted = GetFullPathNameNode(model().nodeAtRow(1));
  EXPECT_EQ(converted.extension(), ".aiff");
  EXPECT_EQ(converted.stem(), "song");
  EXPECT_EQ(placedOnMain, 0);
  EXPECT_EQ(placed, 1);
  // The AIFF holds what ffmpeg decodes from the AAC file, up to the decoders' rounding.
  const std::string want = decodedSamples(m4a, dir_.path() / "want.raw");
  const std::string got = aiffSamples(converted, dir_.path() / "got.raw");
  ASSERT_FALSE(want.empty());
  ASSERT_EQ(got.size() / 4, want.size() / 4);
  double signal = 0, noise = 0;
  for (std::size_t i = 0; i + 1 < want.size(); i += 2) {
    const auto w = static_cast<std::int16_t>(std::uint8_t(want[i]) | std::uint8_t(want[i + 1]) << 8);
    const auto g = static_cast<std::int16_t>(std::uint8_t(got[i]) | std::uint8_t(got[i + 1]) << 8);
    signal += double(w) * w;
    noise += double(w - g) * (w - g);
  }
  EXPECT_GT(10 * std::log10(signal / std::max(noise, 1.0)), 60.0);
  // Shorter than a CD track may be: the row says it is padded.
  EXPECT_EQ(model().index(1, AudioLayoutCtlr::kLengthColumn).data().toString(),
            cfmt(Msg::gui(QStringLiteral("Track Padded Length")), QStringLiteral("0:02"),
                 QStringLiteral("0:04")));

  // A protected file is not added; its notice can be turned off.
  defaults_.set(QString::fromLatin1(VUKM4PTracksKey), true);
  EXPECT_TRUE(model().addPaths({QString::fromStdString(m4p.string())}, -1));
  EXPECT_EQ(model().rowCount(), 2);
  EXPECT_TRUE(sheetText().contains(Msg::gui(QStringLiteral("M4P No Longer Supported"))));
  pressAlertButton(Msg::gui(QStringLiteral("Don't Show Again")));
  EXPECT_FALSE(defaults_.boolValue(QString::fromLatin1(VUKM4PTracksKey)));
  EXPECT_TRUE(model().addPaths({QString::fromStdString(m4p.string())}, -1));
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr);

  // A conversion whose file no reader opens (written into the null device) is refused as an
  // unreadable file, and the file given for it goes.
  const fs::path sink = dir_.path() / "sink" / "song.aiff";
  fs::create_directories(sink.parent_path());
  fs::create_symlink("/dev/null", sink);
  model().setTempFileProvider(
      [sink](std::uint64_t, const QString&) { return QString::fromStdString(sink.string()); });
  EXPECT_TRUE(model().addPaths({QString::fromStdString(m4a.string())}, -1));
  ASSERT_TRUE(waitFor([&] { return !model().lastInvalidFiles().isEmpty(); }));
  EXPECT_EQ(model().lastInvalidFiles(), QStringList{QString::fromStdString(m4a.string())});
  EXPECT_EQ(model().rowCount(), 2);
  EXPECT_FALSE(fs::exists(fs::symlink_status(sink))) << "the failed conversion's file is left";
  ASSERT_TRUE(waitFor([&] { return sheetText().contains(Msg::gui(QStringLiteral("Invalid Audio Track(s)"))); }))
      << sheetText().toStdString();
}

// The freedb example disc, pressed: three audio tracks starting at 0:02, 3:02 and 6:02 and
// the lead-out at 9:02, so that its identifier is 18021c03. The tracks are silence but for
// their first block (the medium keeps only what was recorded).
TEST_F(AudioSources, AnAudioCdIsTitledFromAFreedbServerEndToEnd) {
  constexpr std::uint32_t kStarts[] = {0, 13'500, 27'000};
  constexpr std::uint32_t kLeadOut = 40'500;
  constexpr std::uint32_t kRunOut = 2;
  emu::Medium m = env_.blankDisc("CDDBCD", 0x08, 45'000);
  for (std::size_t t = 0; t < 3; ++t) {
    emu::Track track;
    track.number = static_cast<std::uint32_t>(t + 1);
    track.start = kStarts[t];
    track.pregap = t == 0 ? 0 : 150;
    const std::uint32_t end = t + 1 < 3 ? kStarts[t + 1] - 150 : kLeadOut;
    track.length = end - kRunOut - kStarts[t];
    track.kind = emu::SectorKind::Audio;
    track.closed = false;
    ASSERT_TRUE(m.addTrack(track));
    std::vector<std::uint8_t> pcm(kBlockBytes, static_cast<std::uint8_t>(0x11 * (t + 1)));
    for (const std::uint32_t at : {track.start, track.start + track.length - 1}) {
      const std::vector<emu::RawSector> one = {
          emu::buildSector(emu::HostBlock::Audio2352, static_cast<std::int32_t>(at), pcm)};
      ASSERT_TRUE(m.recordSectors(static_cast<std::int32_t>(at), one));
    }
    ASSERT_TRUE(m.closeTrack(kRunOut));
  }
  ASSERT_TRUE(m.closeSession(false, 0x00));
  reader_ = env_.plug("CDDBCD", "reader");
  reader_->load(std::move(m));
  startDrives();
  makeWindow();

  // The server knows the disc; its record escapes a line feed and spreads a title over two
  // lines.
  FakeFreedbServer server(
      "201 test CDDBP server ready\r\n",
      {{"cddb hello", "200 Hello and welcome\r\n"},
       {"cddb query", "200 classical 18021c03 The Sines / Tones\r\n"},
       {"cddb read classical 18021c03",
        "210 classical 18021c03 CD database entry follows\r\n# xmcd\r\n# Revision: 7\r\n"
        "DTITLE=The Sines / Tones\r\nTTITLE0=Low\r\nTTITLE1=Mid\\nTone\r\nTTITLE2=Hi\r\n"
        "TTITLE2=gh\r\nEXTD=Three tones\r\n.\r\n"}});
  // The socket waits on the real clock: the drives' virtual one would run out at once.
  SystemClock realClock;
  FreeDBWindowController cddb(QStringLiteral("127.0.0.1"), server.port(), {}, 5s, realClock, 0ms);
  layoutServices().cddb = &cddb;
  QStringList seen;
  QObject owner;
  NotificationCenter::instance().observe(
      &owner, QString::fromLatin1(VUK_CDDBInfoRetrievedNotification), window_->audioLayoutView(),
      [&](const Notification& n) { seen << n.name; });

  // Track 2 of the disc is added from the sheet.
  window_->audioLayoutBar()->addFromAudioCDButton->click();
  AudioCDTracksSheet* sheet = window_->audioCDTracksSheet();
  ASSERT_EQ(window_->sheets().currentSheet(), sheet->dialog.get());
  ASSERT_EQ(sheet->trackList->count(), 3);
  sheet->trackList->clearSelection();
  sheet->trackList->item(1)->setSelected(true);
  sheet->addButton->click();
  ASSERT_TRUE(turnUntil([&] { return model().rowCount() == 1; }));
  ASSERT_TRUE(waitFor([&] { return !seen.isEmpty() && !cddb.busy(); }, 120s));

  const std::vector<std::string> lines = server.received();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "proto") << "the protocol level asked for first";
  EXPECT_EQ(lines[2], "cddb query 18021c03 3 150 13650 27150 542")
      << "the query the drive's table of contents gives";
  EXPECT_EQ(lines[3], "cddb read classical 18021c03");
  // The titles land in the layout: the track's name and CD-Text, the disc's CD-Text.
  EXPECT_EQ(model().index(0, AudioLayoutCtlr::kTitleColumn).data().toString(), "Mid\nTone");
  EXPECT_EQ(model().trackCdText(0).title, "Mid\nTone");
  EXPECT_EQ(model().trackCdText(0).performer, "The Sines");
  EXPECT_EQ(QString::fromUtf8(model().discCdText().cdTextTitle), "Tones");
  EXPECT_EQ(QString::fromUtf8(model().discCdText().cdTextPerformer), "The Sines");
  EXPECT_EQ(model().getDiscTitle(), "The Sines - Tones");
  EXPECT_TRUE(cddb.getCDDBDiscDict().trackTitles.isEmpty()) << "the layout cleared the result";
  layoutServices().cddb = &cddb_;
}

// The sheet of an add from an audio CD offers each drive as soon as it has answered: one still
// reading its disc (a reader bringing it up answers only seconds on) holds back no other, and
// shows as being read until then, not to be chosen.
TEST_F(AudioSources, TheAudioCdSheetOffersEachDriveAsSoonAsItHasAnswered) {
  (void)pressed_cd::plugPressedCd(env_, "READER A", pressed_cd::kAudioCd);
  (void)pressed_cd::plugPressedCd(env_, "READER B", pressed_cd::kAudioCd);
  startDrives();
  makeWindow();
  AudioCDTracksSheet* sheet = window_->audioCDTracksSheet();
  executor_.hold();
  window_->audioLayoutBar()->addFromAudioCDButton->click();
  ASSERT_EQ(window_->sheets().currentSheet(), sheet->dialog.get());
  executor_.stepFirst();
  ASSERT_EQ(sheet->driveButton->count(), 2);
  ASSERT_EQ(sheet->driveRefs.size(), 2u);
  const std::uint32_t answered = sheet->driveRefs[0];
  ASSERT_NE(answered, 0u);
  EXPECT_EQ(sheet->driveButton->currentIndex(), 0);
  EXPECT_EQ(sheet->trackList->count(), 2) << "the tracks of the drive that answered";
  EXPECT_TRUE(sheet->addButton->isEnabled());
  const std::uint32_t other = answered == emu::DeviceEnvironment::refOf("READER A")
                                  ? emu::DeviceEnvironment::refOf("READER B")
                                  : emu::DeviceEnvironment::refOf("READER A");
  EXPECT_EQ(sheet->driveRefs[1], 0u) << "not to be chosen yet";
  EXPECT_EQ(sheet->driveButton->itemText(1),
            cfmt(Msg::gui(QStringLiteral("Drive Reading Item")), devices_->titleOfDrive(other, true)));
  const auto* items = qobject_cast<QStandardItemModel*>(sheet->driveButton->model());
  ASSERT_NE(items, nullptr);
  EXPECT_FALSE(items->item(1)->isEnabled());

  executor_.release();
  EXPECT_EQ(sheet->driveRefs, (std::vector<std::uint32_t>{answered, other}));
  EXPECT_EQ(sheet->driveButton->itemText(1), devices_->titleOfDrive(other, true));
  EXPECT_TRUE(items->item(1)->isEnabled());
  EXPECT_EQ(sheet->driveButton->currentIndex(), 0) << "the drive shown stays";
  sheet->cancelButton->click();
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr);
}

// The sheet of an add from an audio CD shows at once, its list empty and saying the disc is
// read, while the drives are asked on a worker: a drive spinning its disc up takes seconds. What
// lands is the answer of the drive chosen last, a drive that cannot tell says so, and an answer
// finding the sheet closed, or its window gone, is dropped.
TEST_F(AudioSources, TheAudioCdSheetAsksItsDrivesOnAWorkerAndShowsTheDriveChosenLast) {
  const auto audio = pressed_cd::plugPressedCd(env_, "READER A", pressed_cd::kAudioCd);
  const auto mixed = pressed_cd::plugPressedCd(env_, "READER B", pressed_cd::kMixedCd);
  startDrives();
  makeWindow();
  struct Drive {
    std::shared_ptr<emu::EmulatedDrive> drive;
    std::uint32_t ref;
    std::vector<int> numbers;  // of its audio tracks
    QStringList paths;
  };
  std::vector<Drive> drives = {{audio, emu::DeviceEnvironment::refOf("READER A"), {1, 2}, {}},
                               {mixed, emu::DeviceEnvironment::refOf("READER B"), {2, 3}, {}}};
  for (Drive& d : drives) {
    const audio_copy::DiscTracks disc = audio_copy::audioTracksOfDisc(d.ref);
    ASSERT_EQ(disc.status, kNoErr);
    std::vector<int> numbers;
    for (const audio_copy::CdAudioTrack& t : disc.tracks) {
      numbers.push_back(t.number);
      d.paths << t.path;
    }
    ASSERT_EQ(numbers, d.numbers);
  }
  ASSERT_NE(drives[0].paths, drives[1].paths);
  // From here the drives note the threads they are asked on.
  for (Drive& d : drives) d.drive->addFault(notingThreads());
  AudioCDTracksSheet* sheet = window_->audioCDTracksSheet();
  const auto listed = [&] {
    QStringList paths;
    for (int i = 0; i < sheet->trackList->count(); ++i)
      paths << sheet->trackList->item(i)->data(Qt::UserRole).toString();
    return paths;
  };
  const auto expectReading = [&](const char* when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(window_->sheets().currentSheet(), sheet->dialog.get());
    EXPECT_EQ(sheet->trackList->count(), 0);
    EXPECT_FALSE(sheet->note->isHidden());
    EXPECT_EQ(sheet->note->text(), Msg::gui(QStringLiteral("Reading Audio CD Tracks")));
    EXPECT_FALSE(sheet->addButton->isEnabled());
  };
  const auto driveShown = [&]() -> const Drive& {
    const std::uint32_t ref = sheet->driveRefs.at(static_cast<std::size_t>(sheet->driveButton->currentIndex()));
    return ref == drives[0].ref ? drives[0] : drives[1];
  };

  executor_.hold();
  window_->audioLayoutBar()->addFromAudioCDButton->click();
  expectReading("as the sheet opens");
  EXPECT_EQ(commandsNoted(), 0u) << "no drive is asked before the worker runs";
  executor_.step();
  ASSERT_EQ(sheet->driveButton->count(), 2);
  EXPECT_EQ(listed(), driveShown().paths);
  EXPECT_TRUE(sheet->note->isHidden());
  EXPECT_TRUE(sheet->addButton->isEnabled());
  EXPECT_GT(commandsNoted(), 0u);
  EXPECT_EQ(commandsNotedOnMain(), 0u);

  // The other drive is chosen, and the first again before the other's answer lands: that
  // answer is dropped, and the list is the first drive's alone.
  const int first = sheet->driveButton->currentIndex();
  sheet->driveButton->setCurrentIndex(1 - first);
  expectReading("while the other drive is asked");
  executor_.stepWork();
  sheet->driveButton->setCurrentIndex(first);
  expectReading("while the first drive is asked again");
  QStringList landed;
  const QMetaObject::Connection noting_landed =
      QObject::connect(sheet->trackList->model(), &QAbstractItemModel::dataChanged,
                       [&](const QModelIndex& at) { landed << at.data(Qt::UserRole).toString(); });
  executor_.step();
  QObject::disconnect(noting_landed);
  landed.removeAll(QString());
  EXPECT_EQ(landed, driveShown().paths) << "the other drive's answer never shows";
  EXPECT_EQ(listed(), driveShown().paths);
  EXPECT_EQ(commandsNotedOnMain(), 0u);

  // A drive that cannot read its disc: the sheet says so, with nothing to add.
  Drive& failing = sheet->driveRefs.at(static_cast<std::size_t>(1 - first)) == drives[0].ref ? drives[0] : drives[1];
  failing.drive->clearFaults();
  failing.drive->addFault(notingThreads({.action = emu::FaultAction::CheckCondition, .key = 0x03, .asc = 0x11}));
  sheet->driveButton->setCurrentIndex(1 - first);
  executor_.step();
  EXPECT_EQ(sheet->trackList->count(), 0);
  EXPECT_FALSE(sheet->note->isHidden());
  EXPECT_TRUE(sheet->note->text().startsWith(
      cfmt(Msg::gui(QStringLiteral("File Cannot Be Read Mark")), QString(kMark)).section(kMark, 0, 0)))
      << sheet->note->text().toStdString();
  EXPECT_TRUE(sheet->note->text().contains(QStringLiteral("11h")))
      << "what the drive said of its failure: " << sheet->note->text().toStdString();
  EXPECT_NE(sheet->note->text(), Msg::gui(QStringLiteral("Reading Audio CD Tracks")));
  EXPECT_FALSE(sheet->addButton->isEnabled());
  failing.drive->clearFaults();
  failing.drive->addFault(notingThreads());

  // The sheet closed while a drive is asked: its answer finds nothing to fill.
  sheet->driveButton->setCurrentIndex(first);
  sheet->cancelButton->click();
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr);
  executor_.step();
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr);
  EXPECT_EQ(sheet->trackList->count(), 0);
  EXPECT_EQ(model().rowCount(), 0);
  EXPECT_EQ(commandsNotedOnMain(), 0u);

  // The window gone while the drives are asked: the answer lands nowhere.
  window_->audioLayoutBar()->addFromAudioCDButton->click();
  expectReading("opened again");
  tester_.reset();
  window_.reset();
  executor_.step();
  EXPECT_EQ(commandsNotedOnMain(), 0u);
}

// Which drives the sheet offers once they have answered. A drive that could not read its disc
// may hold the CD wanted: it is listed after the drives with audio, and chosen, with the reason,
// when no drive has audio. Only drives that hold no disc, or no audio, leave the user told to
// insert one: an empty writer has no device node at all, a reader whose tray is open says so
// to every command, a writer whose disc goes as it is asked says so to that one command.
TEST_F(AudioSources, TheAudioCdSheetListsTheDrivesThatFailedAfterThoseWithAudio) {
  constexpr pressed_cd::PressedTrack kDataCd[] = {{emu::SectorKind::Mode1, 0, 300, 0, 0}};
  env_.plug("WRITER E", "cd-writer");
  const auto writer = pressed_cd::plugPressedCd(env_, "WRITER W", pressed_cd::kAudioCd, {}, "cd-writer");
  const auto reader = pressed_cd::plugPressedCd(env_, "READER A", pressed_cd::kAudioCd);
  (void)pressed_cd::plugPressedCd(env_, "READER D", kDataCd);
  startDrives();
  makeWindow();
  const std::uint32_t writerRef = emu::DeviceEnvironment::refOf("WRITER W");
  const std::uint32_t readerRef = emu::DeviceEnvironment::refOf("READER A");
  const std::uint32_t emptyRef = emu::DeviceEnvironment::refOf("WRITER E");
  const std::uint32_t dataRef = emu::DeviceEnvironment::refOf("READER D");
  const emu::FaultRule readError{.key = 0x03, .asc = 0x11};
  const emu::FaultRule hardwareError{.key = 0x04, .asc = 0x44};
  const emu::FaultRule noMedium{.key = 0x02, .asc = 0x3A};
  const emu::FaultRule goneAsDiscIsRead{.opcode = 0x51, .key = 0x02, .asc = 0x3A};
  struct Case {
    const char* name;
    std::optional<emu::FaultRule> writerFault, readerFault;
    bool writerFailed, readerFailed;
    std::vector<std::uint32_t> listed;  // empty: the alert instead of the sheet
    bool withTracks;                    // the first listed shows its tracks
  };
  const std::vector<Case> cases = {
      {"every drive with a disc fails", hardwareError, readError, true, true,
       {writerRef, readerRef}, false},
      {"one fails, one holds audio", readError, std::nullopt, true, false,
       {readerRef, writerRef}, true},
      {"no drive holds a disc", goneAsDiscIsRead, noMedium, false, false, {}, false},
  };
  AudioCDTracksSheet* sheet = window_->audioCDTracksSheet();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writer->clearFaults();
    reader->clearFaults();
    if (c.writerFault) writer->addFault(*c.writerFault);
    if (c.readerFault) reader->addFault(*c.readerFault);
    // The answers themselves: a failure is told from a drive without a disc.
    for (const auto& [ref, failed] : {std::pair{writerRef, c.writerFailed}, std::pair{readerRef, c.readerFailed},
                                      std::pair{emptyRef, false}, std::pair{dataRef, false}}) {
      const audio_copy::DiscTracks answer = audio_copy::audioTracksOfDisc(ref);
      EXPECT_EQ(answer.failed(), failed) << "drive " << ref << ", status " << answer.status;
    }

    window_->audioLayoutBar()->addFromAudioCDButton->click();
    if (c.listed.empty()) {
      EXPECT_NE(window_->sheets().currentSheet(), sheet->dialog.get());
      EXPECT_TRUE(sheetText().contains(Msg::gui(QStringLiteral("Insert Audio CD"))))
          << sheetText().toStdString();
      window_->sheets().endSheet(window_->sheets().currentSheet(), 0);
      continue;
    }
    ASSERT_EQ(window_->sheets().currentSheet(), sheet->dialog.get());
    EXPECT_EQ(sheet->driveRefs, c.listed);
    ASSERT_EQ(sheet->driveButton->count(), static_cast<int>(c.listed.size()));
    for (int i = 0; i < sheet->driveButton->count(); ++i) {
      EXPECT_EQ(sheet->driveButton->itemText(i),
                devices_->titleOfDrive(sheet->driveRefs[static_cast<std::size_t>(i)], true));
    }
    EXPECT_EQ(sheet->driveButton->currentIndex(), 0);
    if (c.withTracks) {
      EXPECT_EQ(sheet->trackList->count(), 2);
      EXPECT_TRUE(sheet->note->isHidden());
      EXPECT_TRUE(sheet->addButton->isEnabled());
    } else {
      EXPECT_EQ(sheet->trackList->count(), 0);
      EXPECT_FALSE(sheet->note->isHidden());
      EXPECT_TRUE(sheet->note->text().startsWith(
          cfmt(Msg::gui(QStringLiteral("File Cannot Be Read Mark")), QString(kMark)).section(kMark, 0, 0)))
          << sheet->note->text().toStdString();
      EXPECT_FALSE(sheet->addButton->isEnabled());
    }
    sheet->cancelButton->click();
    EXPECT_EQ(window_->sheets().currentSheet(), nullptr);
  }
  EXPECT_EQ(model().rowCount(), 0);
}

// A reader whose table of contents cannot be read: the sheet says what the drive said of the
// read, as for a drive with a command path, rather than that the system cannot answer.
TEST_F(AudioSources, TheAudioCdSheetKeepsTheSenseOfAReaderWhoseTableOfContentsFails) {
  const auto reader = pressed_cd::plugPressedCd(env_, "READER P", pressed_cd::kAudioCd, {}, "pure-reader");
  startDrives();
  makeWindow();
  const std::uint32_t ref = emu::DeviceEnvironment::refOf("READER P");
  ASSERT_TRUE(GDT_IsPureReader(ref));
  ASSERT_EQ(audio_copy::audioTracksOfDisc(ref).tracks.size(), 2u) << "read while nothing fails";
  reader->addFault({.opcode = 0x43, .key = 0x03, .asc = 0x11});
  const audio_copy::DiscTracks answer = audio_copy::audioTracksOfDisc(ref);
  EXPECT_TRUE(answer.failed());
  EXPECT_EQ(answer.status, kErrCheckCondition);
  EXPECT_EQ(answer.sense.key, 0x03);
  EXPECT_EQ(answer.sense.code, 0x11);

  window_->audioLayoutBar()->addFromAudioCDButton->click();
  AudioCDTracksSheet* sheet = window_->audioCDTracksSheet();
  ASSERT_TRUE(turnUntil([&] {
    return sheet->note->text() != Msg::gui(QStringLiteral("Reading Audio CD Tracks"));
  }));
  QString title, said;
  ErrorManager::returnErrorStrings(kErrCheckCondition, answer.sense, &title, &said);
  EXPECT_EQ(sheet->note->text(), cfmt(Msg::gui(QStringLiteral("File Cannot Be Read Mark")),
                                      title + QLatin1Char(' ') + said));
  EXPECT_FALSE(sheet->note->text().contains(Msg::engineError(kErrPlatformCannotServe)))
      << sheet->note->text().toStdString();
  EXPECT_FALSE(sheet->addButton->isEnabled());
  sheet->cancelButton->click();
}

TEST_F(AudioSources, SeveralCddbMatchesAreOfferedAndNoneIsReported) {
  startDrives();
  makeWindow();
  cddb_.candidates = {{"Artist A", "Album A", "0a0b0c02", "rock"},
                      {"Artist B", "Album B", "0a0b0c03", "misc"}};
  // The client names the table the lookup came from.
  cddb_.getCDDBInfo(0, window_->audioLayoutView());
  cddb_.several();
  CDDBMatchSheet* sheet = window_->cddbMatchSheet();
  ASSERT_EQ(window_->sheets().currentSheet(), sheet->CDDBMultipleMatchPanel.get());
  QAbstractItemModel* rows = sheet->CDDBMultipleMatchTableView->model();
  ASSERT_EQ(rows->rowCount(), 2);
  EXPECT_EQ(rows->index(1, 0).data().toString(), "Artist B");
  EXPECT_EQ(rows->index(1, 1).data().toString(), "Album B");
  sheet->CDDBMultipleMatchTableView->selectRow(1);
  sheet->CDDBOKButton->click();
  EXPECT_EQ(cddb_.chosen, std::vector<int>{1});
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr);

  cddb_.post(VUK_NoCDDBMatchesFoundsNotification);
  EXPECT_TRUE(sheetText().contains(Msg::gui(QStringLiteral("No CDDB Matches Found"))));
}

TEST_F(AudioSources, TheBalancingSheetShowsItsProgressAndItsCancelChangesNoGain) {
  auto writer = plugBlank("CDWRITER", "cd-writer", 0x09, kCdBlocks);
  startDrives();
  defaults_.set(QString::fromLatin1(VUKVolumeBalanceKey), true);
  makeWindow();
  const fs::path loud = dir_.path() / "loud.wav", quiet = dir_.path() / "quiet.wav";
  makeTone(loud, 2.0, 440, 0.5);
  makeTone(quiet, 2.0, 440, 0.25);
  ASSERT_TRUE(model().addPaths({QString::fromStdString(loud.string()),
                                QString::fromStdString(quiet.string())},
                               -1));
  chooseDestination(emu::DeviceEnvironment::refOf("CDWRITER"));
  executor_.hold();
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  executor_.step();  // the file check; the sizing pass waits
  burn::WaitSheet& wait = window_->burnPreparation()->waitSheet();
  ASSERT_EQ(window_->sheets().currentSheet(), &wait);
  EXPECT_EQ(wait.titleField()->text(), Msg::gui(QStringLiteral("Volume Balancing")));
  EXPECT_TRUE(wait.cancelButton()->isVisibleTo(&wait));
  EXPECT_EQ(wait.progressBar()->maximum(), 100);
  EXPECT_EQ(wait.progressBar()->value(), 0);
  wait.cancelButton()->click();
  executor_.release();
  // Cancelled: no gain changed, and the burn options still follow.
  EXPECT_FLOAT_EQ(AudioLayoutCtlr::infoOf(model().nodeAtRow(1))->gain, 1.0f);
  EXPECT_EQ(window_->sheets().currentSheet(), window_->burnOptionSheet()->dialog.get());
  EXPECT_EQ(window_->balancingProgress(), 0);
  window_->burnOptionSheet()->BScancelBurnOptionsButton->click();

  // Not cancelled, the progress reaches the end and the gains are set.
  executor_.hold();
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk) << sheetText().toStdString();
  executor_.step();
  ASSERT_EQ(window_->sheets().currentSheet(), &wait);
  EXPECT_EQ(wait.progressBar()->value(), 0) << "a new run starts from 0";
  executor_.release();  // balancing and sizing
  // The whole the progress is measured against counts the pauses too: two 2-second tracks
  // read are half of their 8 seconds with pauses.
  EXPECT_EQ(window_->balancingProgress(), 50);
  EXPECT_NEAR(AudioLayoutCtlr::infoOf(model().nodeAtRow(1))->gain, 1.5, 0.02);
  EXPECT_EQ(window_->sheets().currentSheet(), window_->burnOptionSheet()->dialog.get());
  (void)writer;
}

TEST_F(AudioSources, ASingleClickPlaysTheSelectedTrackThroughAlsa) {
  startDrives();
  makeWindow();
  const fs::path first = dir_.path() / "first.wav", second = dir_.path() / "second.flac";
  makeTone(first, 1.0, 440);
  makeTone(second, 1.5, 880);
  ASSERT_TRUE(model().addPaths({QString::fromStdString(first.string()),
                                QString::fromStdString(second.string())},
                               -1));
  // No sound card: ALSA's file plug-in over its null device, as the default device, keeps
  // what the audio device layer plays (32-bit float frames).
  const fs::path played = dir_.path() / "played.raw";
  test::AlsaTestHome home({{"default", "Test Output", played, std::nullopt}});
  installAudioHardware(makeSystemAudioBackend());

  window_->trackTable()->selectRow(1);
  window_->singleAudioAction();
  EXPECT_EQ(window_->trackPreview().path(), QString::fromStdString(second.string()));
  window_->trackPreview().waitForEnd();
  EXPECT_FALSE(window_->trackPreview().isPlaying());
  removeAudioHardware();
  const std::string cd = decodedSamples(second, dir_.path() / "second.raw");
  ASSERT_FALSE(cd.empty());
  std::string want(cd.size() * 2, '\0');
  for (std::size_t i = 0; i + 1 < cd.size(); i += 2) {
    const auto sample = static_cast<std::int16_t>(static_cast<std::uint8_t>(cd[i]) |
                                                  static_cast<std::uint8_t>(cd[i + 1]) << 8);
    const float f = static_cast<float>(sample) / 32768.0f;
    std::memcpy(want.data() + i * 2, &f, 4);
  }
  const std::string got = readText(played);
  // The device may pad its last period with silence.
  ASSERT_GE(got.size(), want.size());
  EXPECT_EQ(got.compare(0, want.size(), want), 0);
  EXPECT_EQ(got.find_first_not_of('\0', want.size()), std::string::npos);

  // Selecting two tracks plays nothing; without an output device nothing plays either.
  window_->trackTable()->selectAll();
  window_->singleAudioAction();
  EXPECT_TRUE(window_->trackPreview().path().isEmpty());
  window_->trackTable()->selectRow(0);
  window_->singleAudioAction();
  window_->trackPreview().waitForEnd();
  EXPECT_FALSE(window_->trackPreview().isPlaying());
  EXPECT_EQ(readText(played).size(), got.size());
}

class PaneTabs : public WindowBurnTest<MixedModeWinCtlr> {};

TEST_F(PaneTabs, MixedModeShowsDataThenAudioAndCdExtraAudioThenData) {
  startDrives();
  struct Case {
    const char* type;
    const char* tabView;
    const char* firstPane;
  };
  const Case cases[] = {{"Mixed CD", "mixedModeTabView", MixedModeWinCtlr::kDataPane},
                        {"CD Extra", "cdExtraTabView", MixedModeWinCtlr::kAudioPane}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // The document makes the window controller of its kind.
    const LayoutKind* kind = findLayoutDocumentKind(QString::fromLatin1(c.type));
    ASSERT_NE(kind, nullptr);
    makeDeviceList();
    const bool extra = QLatin1String(c.type) == QLatin1String("CD Extra");
    std::unique_ptr<LayoutDocument> doc;
    if (extra)
      doc = std::make_unique<CDExtraDoc>(*kind);
    else
      doc = std::make_unique<MixedModeDoc>(*kind);
    doc->makeWindowControllers();
    BaseLayoutWinCtlr* made = doc->layoutController();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(qobject_cast<CDExtraWinCtlr*>(made) != nullptr, extra);
    auto* window = qobject_cast<MixedModeWinCtlr*>(made);
    ASSERT_NE(window, nullptr);
    window->window()->show();
    QTabWidget* tabs = window->layoutTabView();
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->objectName(), c.tabView);
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->widget(0)->objectName(), c.firstPane);
    EXPECT_EQ(window->selectedTabIdentifier(), "1");
    // Each pane holds its view and its bar.
    QWidget* dataPane = tabs->widget(tabs->widget(0)->objectName() == MixedModeWinCtlr::kDataPane ? 0 : 1);
    QWidget* audioPane = tabs->widget(dataPane == tabs->widget(0) ? 1 : 0);
    EXPECT_TRUE(dataPane->isAncestorOf(window->dataLayoutView()));
    EXPECT_TRUE(audioPane->isAncestorOf(window->audioLayoutView()));
    EXPECT_TRUE(audioPane->isAncestorOf(window->audioLayoutBar()->box));
    EXPECT_EQ(QString::number(tabs->indexOf(dataPane) + 1), window->dataPaneIdentifier());
    EXPECT_TRUE(window->selectTab(window->audioPaneIdentifier()));
    EXPECT_EQ(tabs->currentWidget(), audioPane);
    EXPECT_FALSE(window->selectTab(QStringLiteral("3")));
    doc.reset();
  }
}

}  // namespace audio_sources_test
}  // namespace quillion::test
