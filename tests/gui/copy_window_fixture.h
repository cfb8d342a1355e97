// SPDX-License-Identifier: GPL-2.0-or-later
// The copy windows driven headless as a person would: a source chosen in its pop-up (a
// drive, or an image file through the open panel or a drop on the track table), a
// destination, Burn, and the run to its result. Copies are read back from the emulated discs
// and compared byte for byte with the volume genisoimage wrote, and listed by isoinfo; copied
// CDs are compared with their sources sector for sector, their tables of contents read by
// cd-info, their audio tracks cut by bchunk and their lead-in CD-Text decoded by libcdio.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMimeData>
#include <QPushButton>
#include <QSlider>
#include <QTableView>
#include <QUrl>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "burn/thread_bridge.h"
#include "documents/cd_copy_win_ctlr.h"
#include "documents/layout_document_kinds.h"
#include "documents/multiple_cd_copy_win_ctlr.h"
#include "framework/messages.h"
#include "framework/open_panel.h"
#include "framework/save_panel.h"
#include "framework/sheet_host.h"
#include "layout/wait_sheet.h"
#include "lead_in_text.h"
#include "quillion/MMC.h"
#include "services/preference_keys.h"
#include "support/pressed_cd.h"
#include "support/window_thread_guard.h"
#include "window_burn_fixture.h"

namespace quillion::test {

namespace copy_windows {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint16_t kCDROM = 0x08;
constexpr std::uint16_t kCDR = 0x09;
constexpr std::uint16_t kDVDROM = 0x10;
constexpr std::uint16_t kDVDR = 0x11;
constexpr std::uint16_t kDVDPlusR = 0x1B;
constexpr std::uint32_t kCdBlocks = 359'846;
constexpr std::uint32_t kDvdBlocks = 2'295'104;

class ScriptedOpenPanel final : public OpenPanel {
 public:
  bool beginSheet(SheetHost&, const OpenPanelRequest& request,
                  std::function<void(int, const QStringList&)> didEnd) override {
    ++asked;
    types = request.types;
    // A panel shown again over its own answer is cancelled, as a person would, rather than
    // answered again for ever.
    const QStringList given = once ? std::exchange(answer, {}) : answer;
    didEnd(given.isEmpty() ? kCancel : kOK, given);
    return true;
  }
  QStringList answer;
  bool once = false;  // the answer is given the first time only
  QStringList types;
  int asked = 0;
};

class CancellingSavePanel final : public SavePanel {
 public:
  bool beginSheet(SheetHost&, const SavePanelRequest&,
                  std::function<void(int, const QString&)> didEnd) override {
    ++asked;
    didEnd(kCancel, QString());
    return true;
  }
  int asked = 0;
};

inline QString text(const fs::path& p) {
  return QString::fromStdString(p.string());
}

// A copy window whose job a test can drop from under its run, as a record lost leaves it.
template <class Base>
class JobLosingWindow final : public Base {
 public:
  using Base::Base;
  void loseJob() { this->deleteJob(); }
};

class CopyWindow : public WindowBurnTest<CDCopyWinCtlr> {
 protected:
  // A volume of a few files of distinct bytes, written by genisoimage.
  fs::path makeVolume(const std::string& name, std::size_t bigFileBytes = 300'000) {
    const fs::path tree = dir_.path() / (name + "-tree");
    fs::create_directories(tree / "DOCS");
    writeFile(tree / "README.TXT", patternBytes(5000, 3));
    writeFile(tree / "DOCS" / "BIG.BIN", patternBytes(bigFileBytes, 7));
    const fs::path iso = dir_.path() / (name + ".iso");
    const ToolResult made = runTool(
        {"genisoimage", "-quiet", "-J", "-r", "-V", "COPYME", "-o", iso.string(), tree.string()});
    EXPECT_EQ(made.exitCode, 0) << made.output;
    return iso;
  }

  // A volume of more than 300 blocks (no drive pads it) whose image ends with 100 bytes of a
  // part block.
  fs::path makePartBlockVolume() {
    const fs::path iso = makeVolume("part", 700'000);
    std::ofstream(iso, std::ios::binary | std::ios::app) << patternBytes(100, 9);
    EXPECT_GT(fs::file_size(iso), 300u * 2048);
    return iso;
  }

  std::shared_ptr<emu::EmulatedDrive> plugPressed(const std::string& name,
                                                  const std::string& preset, const fs::path& iso,
                                                  std::uint16_t profile) {
    auto medium = emu::Medium::fromIso(iso, env_.folder() / (name + ".medium"), profile);
    EXPECT_TRUE(medium);
    auto drive = env_.plug(name, preset);
    drive->load(std::move(*medium));
    return drive;
  }

  std::shared_ptr<emu::EmulatedDrive> plugBlank(const std::string& name, const std::string& preset,
                                                std::uint16_t profile, std::uint32_t capacity) {
    auto drive = env_.plug(name, preset);
    drive->load(env_.blankDisc(name, profile, capacity));
    return drive;
  }

  using PressedTrack = pressed_cd::PressedTrack;
  static constexpr const auto& kAudioCd = pressed_cd::kAudioCd;
  static constexpr const auto& kMixedCd = pressed_cd::kMixedCd;

  static std::vector<std::uint8_t> cdTextPacks(const std::vector<std::string>& titles) {
    return pressed_cd::cdTextPacks(titles);
  }
  // What a result's note "Source CD-Text Not Copied" begins with, before the drive's words.
  static QString cdTextNotCopiedLead() {
    const QString note = Msg::gui(QStringLiteral("Source CD-Text Not Copied"));
    return note.left(note.indexOf(QStringLiteral("%@")));
  }
  static emu::FaultRule cdTextReadFails(const MMC_SenseData& sense) {
    return pressed_cd::cdTextReadFails(sense);
  }
  std::shared_ptr<emu::EmulatedDrive> plugPressedCd(const std::string& name,
                                                    std::span<const PressedTrack> tracks,
                                                    const std::vector<std::uint8_t>& cdText = {}) {
    return pressed_cd::plugPressedCd(env_, name, tracks, cdText);
  }

  static std::string binOf(fs::path cue) { return cue.replace_extension(".bin").string(); }

  // The table of contents cd-info reads from a dumped cue: its track and lead-out lines.
  static std::string tocOf(const fs::path& cue) {
    const std::string info = toolOutput(
        {"cd-info", "--no-header", "--no-device-info", "--no-cddb", "--cue-file", cue.string()});
    std::string lines;
    static const std::regex kEntry(R"(^ *\d+: \d\d:\d\d:\d\d .*$)", std::regex::multiline);
    for (auto it = std::sregex_iterator(info.begin(), info.end(), kEntry);
         it != std::sregex_iterator(); ++it)
      lines += it->str() + '\n';
    return lines;
  }

  // The disc in `copy` equals the one in `source` sector for sector (every recorded block at
  // its address, run-outs silent) and index for index, cd-info reads the same table of contents
  // from both, bchunk cuts the source's samples from each audio track of the copy, and the lead-in
  // of the copy holds the source's CD-Text packs, which libcdio reads as `titles`, or none when the
  // source has none.
  void expectSameCd(emu::EmulatedDrive& source, emu::EmulatedDrive& copy, const std::string& name,
                    const std::vector<std::string>& titles) {
    const fs::path from =
        emu::DeviceEnvironment::dumpBinCue(source, dir_.path() / (name + "-source"));
    const fs::path to = emu::DeviceEnvironment::dumpBinCue(copy, dir_.path() / name);
    ASSERT_FALSE(from.empty());
    ASSERT_FALSE(to.empty());
    const std::vector<std::uint8_t> a = readFile(binOf(from)), b = readFile(binOf(to));
    ASSERT_GE(b.size(), a.size()) << name;
    const auto differs = std::mismatch(a.begin(), a.end(), b.begin()).first;
    EXPECT_TRUE(differs == a.end())
        << name << ": sector " << (differs - a.begin()) / 2352 << " differs from the source's";
    EXPECT_TRUE(std::all_of(b.begin() + static_cast<std::ptrdiff_t>(a.size()), b.end(),
                            [](std::uint8_t x) { return x == 0; }))
        << name << ": only run-out after the source's blocks";

    // The same tracks and indexes, as the dumps' cue sheets give them.
    EXPECT_EQ(readText(to), readText(from)) << name;
    const std::string toc = tocOf(from);
    EXPECT_NE(toc.find("leadout"), std::string::npos) << toc;
    EXPECT_EQ(tocOf(to), toc) << name;

    std::vector<emu::Track> tracks;
    ASSERT_TRUE(source.withMedium([&tracks](emu::Medium& m) { tracks = m.tracks(); }));
    if (std::any_of(tracks.begin(), tracks.end(), [](const emu::Track& t) { return t.audio(); })) {
      const ToolResult cut =
          runTool({"bchunk", "-w", binOf(to), to.string(), (to.parent_path() / "track").string()});
      ASSERT_EQ(cut.exitCode, 0) << cut.output;
      for (const emu::Track& t : tracks) {
        if (!t.audio()) continue;
        char wav[32];
        std::snprintf(wav, sizeof wav, "track%02u.wav", t.number);
        const std::vector<std::uint8_t> got = readFile(to.parent_path() / wav);
        const auto want = a.begin() + static_cast<std::ptrdiff_t>(std::size_t{t.start} * 2352);
        ASSERT_GE(got.size(), 44 + std::size_t{t.length} * 2352) << name << " " << wav;
        EXPECT_TRUE(std::equal(want,
                               want + static_cast<std::ptrdiff_t>(std::size_t{t.length} * 2352),
                               got.begin() + 44))
            << name << ": " << wav << " holds the source's samples";
      }
    }

    const auto packs = [](emu::EmulatedDrive& drive) {
      fs::path folder;
      (void)drive.withMedium([&folder](emu::Medium& m) { folder = m.folder(); });
      return firstPackCycle(readFile(folder / "leadin-cdtext.raw"));
    };
    const std::vector<std::uint8_t> sourcePacks = packs(source), copyPacks = packs(copy);
    EXPECT_EQ(copyPacks, sourcePacks) << name;
    EXPECT_EQ(sourcePacks.empty(), titles.empty()) << name;
    for (std::size_t t = 0; t < titles.size(); ++t)
      EXPECT_EQ(decodedCdText(copyPacks, CdTextKind::kTitle, static_cast<int>(t)), titles[t])
          << name << ": title " << t;
  }

  // A CD-ROM of a fresh volume in the reader "CDREADER" and a blank CD-R in the recorder
  // "CDWRITER" (writer_), the window made; answers the volume.
  fs::path startCdToCdr(std::size_t bigFileBytes = 300'000) {
    const fs::path iso = makeVolume("cd", bigFileBytes);
    plugPressed("CDREADER", "reader", iso, kCDROM);
    writer_ = plugBlank("CDWRITER", "cd-writer", kCDR, kCdBlocks);
    start();
    return iso;
  }

  // A copy (startCdToCdr) from "CDREADER" to "CDWRITER" that goes through the hard disk.
  void startCdToCdrThroughTheHardDisk() {
    startCdToCdr();
    ASSERT_TRUE(window_);
    chooseSource(emu::DeviceEnvironment::refOf("CDREADER"));
    chooseDestination(emu::DeviceEnvironment::refOf("CDWRITER"));
    ASSERT_NO_FATAL_FAILURE(setToHDFirst(true));
  }

  // The window of a "CD Copy" or a "MultipleCDCopy CD" document.
  void start(const char* typeName = "CD Copy") {
    env_.start();
    for (const auto& d : connectedDevices()) (void)MMC_TestUnitReady(d.ref, nullptr);
    makeDeviceList();
    const LayoutKind* kind = findLayoutDocumentKind(QString::fromLatin1(typeName));
    ASSERT_NE(kind, nullptr);
    if (QString::fromLatin1(kind->controllerClass) == QLatin1String("MultipleCDCopyWinCtlr"))
      window_ = std::make_unique<JobLosingWindow<MultipleCDCopyWinCtlr>>(*kind);
    else
      window_ = std::make_unique<JobLosingWindow<CDCopyWinCtlr>>(*kind);
    window_->setBurnExecutor(&executor_);
    window_->setOpenPanel(&openPanel_);
    window_->setSavePanel(&savePanel_);
    window_->window()->show();
  }

  // A new window of the same kind that loads `file`, as opening its document would.
  void reopenWith(const LayoutFileIO& file) {
    const LayoutKind& kind = window_->kind();
    window_.reset();
    if (QString::fromLatin1(kind.controllerClass) == QLatin1String("MultipleCDCopyWinCtlr"))
      window_ = std::make_unique<MultipleCDCopyWinCtlr>(kind);
    else
      window_ = std::make_unique<CDCopyWinCtlr>(kind);
    window_->setLayoutFile(file);
    window_->setBurnExecutor(&executor_);
    window_->setOpenPanel(&openPanel_);
    window_->setSavePanel(&savePanel_);
    window_->window()->show();
  }

  void chooseSource(std::uint32_t ref) {
    QComboBox* popup = window_->sourcePanel()->sourceDriveButton;
    const int index = popup->findData(ref);
    ASSERT_GE(index, 0);
    popup->setCurrentIndex(index);
    ASSERT_EQ(window_->burnSettings().srcDriveRef, ref);
  }

  // The image reader as the source, with `image` chosen in its open panel.
  void chooseSourceImage(const fs::path& image) {
    openPanel_.answer = {text(image)};
    if (window_->burnSettings().srcDriveRef == kBP_NativeImageWriter)
      window_->changeImage();  // the reader is chosen already: its Change Image button
    else
      chooseSource(kBP_NativeImageWriter);
    openPanel_.answer.clear();
  }

  // A copy of a CD-ROM of `payload` bytes (startCdToCdr) from "CDREADER" to "CDWRITER", not
  // through the hard disk, its source's speed to be tested (the cache too small for the disc
  // to skip the test): the burn options sheet up at the highest speed. `iso` gets the volume.
  void openSpeedTestedCopy(std::size_t payload, fs::path& iso) {
    defaults_.set(QString::fromLatin1(VUKTestSrcSpeedKey), true);
    defaults_.set(QString::fromLatin1(VUKCacheSizeKey), 1);
    iso = startCdToCdr(payload);
    ASSERT_TRUE(window_);
    chooseSource(emu::DeviceEnvironment::refOf("CDREADER"));
    chooseDestination(emu::DeviceEnvironment::refOf("CDWRITER"));
    ASSERT_NO_FATAL_FAILURE(setToHDFirst(false));
    ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
    BurnOptionsSheet* options = window_->burnOptionSheet();
    ASSERT_EQ(window_->sheets().currentSheet(), options->dialog.get());
    options->BSspeedSlider->setValue(options->BSspeedSlider->maximum());
  }

  // The copy-to-hard-disk-first switch clicked into `on`.
  void setToHDFirst(bool on) {
    QCheckBox* box = window_->sourcePanel()->srcToHDFirstButton;
    ASSERT_TRUE(box->isEnabled());
    if (box->isChecked() != on) box->click();
    ASSERT_EQ(box->isChecked(), on);
  }

  // A drop of `paths` on the track table, as the desktop makes it.
  bool dropOnTracks(const std::vector<fs::path>& paths) {
    QMimeData data;
    QList<QUrl> urls;
    for (const fs::path& p : paths) urls << QUrl::fromLocalFile(text(p));
    data.setUrls(urls);
    return window_->trackTable().dropMimeData(&data, Qt::CopyAction, -1, -1, QModelIndex());
  }

  // Burn to a recorder: Burn, the options sheet's burn-disc button, the run to its result.
  bool burnToDrive() {
    if (window_->BSburnDisc() != BaseLayoutWinCtlr::BurnCheck::kOk) return false;
    BurnOptionsSheet* options = window_->burnOptionSheet();
    if (window_->sheets().currentSheet() != options->dialog.get()) return false;
    options->BSburnDiscButton->click();
    return runToResult();
  }

  // Burn to the image writer's file: no options sheet, the run starts at once.
  bool burnToImage(const fs::path& image) {
    chooseDestination(kBP_NativeImageWriter);
    window_->setImageWriterPath(kBP_NativeImageWriter, text(image));
    if (window_->BSburnDisc() != BaseLayoutWinCtlr::BurnCheck::kOk) return false;
    return runToResult();
  }

  bool runToResult() {
    if (window_->sheets().currentSheet() != window_->progressSheet()->dialog.get()) return false;
    JobThreads::joinAll(window_->runningJob().runTimeSharedData);
    timers_.advance(200ms);
    if (window_->sheets().currentSheet() != window_->alertSheet()->dialog.get()) return false;
    return window_->runningJob().lastResult == kResultCompleted;
  }

  // The user data of the one track of a native image, as the test-side reader of the format
  // extracts it (raw Mode 1 sectors cut to their 2048 bytes); `said` gets what the reader
  // printed. Empty when it refuses the image or finds another track.
  std::vector<std::uint8_t> nativeImageUserData(const fs::path& image, std::string& said) {
    const char* sourceDir = std::getenv("QUILLION_SOURCE_DIR");
    if (sourceDir == nullptr) return {};
    const fs::path out = dir_.path() / "image-read";
    fs::remove_all(out);
    fs::create_directories(out);
    const ToolResult read =
        runTool({"python3", (fs::path(sourceDir) / "tests/writer/wlt_reader.py").string(),
                 image.string(), out.string()});
    said = read.output;
    std::smatch blockSize;
    if (read.exitCode != 0 || said.find("\"number\": 2,") != std::string::npos ||
        !std::regex_search(said, blockSize, std::regex("\"blockSize\": (\\d+)")))
      return {};
    const std::vector<std::uint8_t> track = readFile(out / "track01.bin");
    if (blockSize[1] == "2048") return track;
    if (blockSize[1] != "2352") return {};
    // Raw Mode 1 sectors: the user data follows the 16 bytes of sync and header.
    std::vector<std::uint8_t> user;
    for (std::size_t at = 0; at + 2352 <= track.size(); at += 2352)
      user.insert(user.end(), track.begin() + static_cast<std::ptrdiff_t>(at + 16),
                  track.begin() + static_cast<std::ptrdiff_t>(at + 16 + 2048));
    return user;
  }

  // The code of the job the last burn ran (its result still showing); 0 without one.
  BP_JobCode jobCode() const {
    BP_JobSettings job{};
    if (BP_GetJobSettings(window_->runningJob().BPRef, &job) != kNoErr) return 0;
    return job.jobCode;
  }

  // A CD-ROM of `iso` in the reader "CDREADER" as the source and a blank CD-R in the recorder
  // "CDWRITER" (writer_) as the destination, the copy going through the hard disk first; `prepare`
  // sees the reader before the window starts. Answers the reader.
  std::shared_ptr<emu::EmulatedDrive> startThroughHardDisk(
      const fs::path& iso, const std::function<void(emu::EmulatedDrive&)>& prepare = {}) {
    auto reader = plugPressed("CDREADER", "reader", iso, kCDROM);
    if (prepare) prepare(*reader);
    writer_ = plugBlank("CDWRITER", "cd-writer", kCDR, kCdBlocks);
    start();
    chooseSource(emu::DeviceEnvironment::refOf("CDREADER"));
    chooseDestination(emu::DeviceEnvironment::refOf("CDWRITER"));
    setToHDFirst(true);
    return reader;
  }

  // A reader "SLOWREADER" that holds its discs coming up until told, plugged.
  static std::shared_ptr<emu::EmulatedDrive> plugSlowReader() {
    auto config = *emu::DriveConfig::preset("reader");
    config.name = config.product = "SLOWREADER";
    config.spinUpHeld = true;
    return emu::EmulatedBus::instance().plug(config);
  }

  // A CD-ROM of `iso` put into `reader` (plugSlowReader), the chosen source `src`: while it
  // comes up, the source line says so as the event loop turns, Burn says the disc is not
  // ready yet naming the drive, and no job is made; once it is up, the line shows the disc.
  // No drive `fromWindow` watches hears from the window's thread meanwhile.
  void expectSourceWaitedFor(emu::EmulatedDrive& reader, std::uint32_t src, const fs::path& iso,
                             const WindowThreadGuard& fromWindow) {
    auto medium = emu::Medium::fromIso(iso, env_.folder() / "slow.medium", kCDROM);
    ASSERT_TRUE(medium);
    reader.load(std::move(*medium));
    emu::DeviceEnvironment::pump();
    const QLabel* line = window_->sourcePanel()->srcDiscSizeField;
    // Each turn of waitFor's is a turn of the event loop, while the disc is not ready.
    ASSERT_TRUE(waitFor([&] {
      return line->text() == Msg::gui(QStringLiteral("Becoming Ready")) &&
             devices_->DDI_isBecomingReady(src);
    })) << line->text().toStdString();
    EXPECT_TRUE(devices_->readingDiscs()) << "the drive is still waited for";
    EXPECT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kRefused);
    EXPECT_TRUE(sheetText().contains(Msg::gui(QStringLiteral("Disc Becoming Ready"))))
        << sheetText().toStdString();
    EXPECT_TRUE(sheetText().contains("SLOWREADER")) << sheetText().toStdString();
    dismissSheet();
    EXPECT_EQ(window_->runningJob().BPRef, 0u);
    EXPECT_EQ(fromWindow.fromWindowThread(), 0) << fromWindow.opcodes();

    reader.finishSpinUp();
    ASSERT_TRUE(waitFor([&] { return !devices_->readingDiscs() && window_->srcDiscInfo(); }))
        << line->text().toStdString();
    EXPECT_TRUE(line->text().startsWith(Msg::gui(QStringLiteral("Data Disc"))))
        << line->text().toStdString();
  }

  // A read into the temporary image `temp` that came to nothing leaves nothing behind: no
  // image, no job, the reader chosen again and both drives ready.
  void expectReadUndone(const QString& temp) {
    const std::uint32_t src = emu::DeviceEnvironment::refOf("CDREADER");
    EXPECT_FALSE(temp.isEmpty() || fs::exists(temp.toStdString()));
    EXPECT_EQ(window_->burnSettings().srcDriveRef, src);
    EXPECT_FALSE(window_->startedCopyThroughImage());
    EXPECT_EQ(window_->runningJob().BPRef, 0u);
    EXPECT_EQ(devices_->statusOfDevice(src), kDriveReady);
    EXPECT_EQ(devices_->statusOfDevice(emu::DeviceEnvironment::refOf("CDWRITER")), kDriveReady);
  }

  // Nothing reached `drive`'s disc: no track reserved, no block written, and the disc, still in
  // the drive, holds no track.
  static void expectNothingWritten(emu::EmulatedDrive& drive) {
    for (const auto& c : drive.log())
      EXPECT_TRUE(c.cdb.empty() || (c.cdb[0] != 0x2A && c.cdb[0] != 0x53))
          << "nothing reserved or written";
    EXPECT_TRUE(drive.withMedium([](emu::Medium& m) { EXPECT_TRUE(m.tracks().empty()); }));
  }

  // The read into the temporary image, run to its end.
  void finishRead() {
    ASSERT_EQ(window_->sheets().currentSheet(), window_->imageProgressSheet());
    JobThreads::joinAll(window_->runningJob().runTimeSharedData);
    timers_.advance(200ms);
  }

  // The read into the temporary image cancelled from its sheet, waited for to its end.
  void cancelRead() {
    window_->imageProgressSheet()->cancelButton()->click();
    timers_.advance(200ms);
    JobThreads::joinAll(window_->runningJob().runTimeSharedData);
    timers_.advance(500ms);
  }

  void dismissResult() {
    ASSERT_EQ(window_->sheets().currentSheet(), window_->alertSheet()->dialog.get());
    window_->alertSheet()->ASOkButton->click();
    // The written disc goes out on a worker.
    ASSERT_TRUE(waitFor([this] { return !devices_->ejecting(); }));
  }

  // The copy on `drive` (still in it: the result's OK ejects it) holds the source volume's bytes,
  // and isoinfo lists the same files.
  void expectCopyOf(const fs::path& sourceIso, emu::EmulatedDrive& drive, const std::string& name) {
    const fs::path copy = dumpDisc(drive, name);
    const std::vector<std::uint8_t> want = readFile(sourceIso);
    std::vector<std::uint8_t> got = readFile(copy);
    ASSERT_GE(got.size(), want.size());
    got.resize(want.size());
    EXPECT_TRUE(got == want) << name << ": the copy differs from the source volume";
    const std::string listing = toolOutput({"isoinfo", "-J", "-f", "-i", copy.string()});
    EXPECT_NE(listing.find("/DOCS/BIG.BIN"), std::string::npos) << listing;
    EXPECT_NE(listing.find("/README.TXT"), std::string::npos) << listing;
  }

  // The job record of the window dropped from under its run.
  void loseJob() {
    if (auto* multiple = dynamic_cast<JobLosingWindow<MultipleCDCopyWinCtlr>*>(window_.get()))
      return multiple->loseJob();
    auto* single = dynamic_cast<JobLosingWindow<CDCopyWinCtlr>*>(window_.get());
    ASSERT_NE(single, nullptr);
    single->loseJob();
  }

  QString sheetText() const {
    QDialog* sheet = window_->sheets().currentSheet();
    if (!sheet) return {};
    QStringList texts;
    for (const QLabel* label : sheet->findChildren<QLabel*>()) texts << label->text();
    return texts.join(QLatin1Char('\n'));
  }

  void dismissSheet() {
    if (QDialog* sheet = window_->sheets().currentSheet()) window_->sheets().endSheet(sheet, 0);
  }

  std::shared_ptr<emu::EmulatedDrive> writer_;
  ScriptedOpenPanel openPanel_;
  CancellingSavePanel savePanel_;
};

}  // namespace copy_windows

}  // namespace quillion::test
