// SPDX-License-Identifier: GPL-2.0-or-later
// The copy windows driven headless as a person would: a source chosen in its pop-up (a
// drive, or an image file through the open panel or a drop on the track table), a
// destination, Burn, and the run to its result. Copies are read back from the emulated discs
// and compared byte for byte with the volume genisoimage wrote, and listed by isoinfo.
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
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "burn/thread_bridge.h"
#include "documents/cd_copy_win_ctlr.h"
#include "documents/layout_document_kinds.h"
#include "documents/multiple_cd_copy_win_ctlr.h"
#include "framework/messages.h"
#include "framework/open_panel.h"
#include "framework/save_panel.h"
#include "framework/sheet_host.h"
#include "layout/wait_sheet.h"
#include "quillion/MMC.h"
#include "window_burn_fixture.h"

namespace quillion::test {

namespace copy_windows {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint16_t kCDROM = 0x08;
constexpr std::uint16_t kCDR = 0x09;
constexpr std::uint16_t kDVDROM = 0x10;
constexpr std::uint16_t kDVDR = 0x11;
constexpr std::uint32_t kCdBlocks = 359'846;
constexpr std::uint32_t kDvdBlocks = 2'295'104;

class ScriptedOpenPanel final : public OpenPanel {
 public:
  bool beginSheet(SheetHost&, const OpenPanelRequest& request,
                  std::function<void(int, const QStringList&)> didEnd) override {
    ++asked;
    types = request.types;
    didEnd(answer.isEmpty() ? kCancel : kOK, answer);
    return true;
  }
  QStringList answer;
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

class CopyWindow : public WindowBurnTest<CDCopyWinCtlr> {
 protected:
  // A volume of a few files of distinct bytes, written by genisoimage.
  fs::path makeVolume(const std::string& name, std::size_t bigFileBytes = 300'000) {
    const fs::path tree = dir_.path() / (name + "-tree");
    fs::create_directories(tree / "DOCS");
    writeFile(tree / "README.TXT", patternBytes(5000, 3));
    writeFile(tree / "DOCS" / "BIG.BIN", patternBytes(bigFileBytes, 7));
    const fs::path iso = dir_.path() / (name + ".iso");
    const ToolResult made = runTool({"genisoimage", "-quiet", "-J", "-r", "-V", "COPYME", "-o",
                                     iso.string(), tree.string()});
    EXPECT_EQ(made.exitCode, 0) << made.output;
    return iso;
  }

  std::shared_ptr<emu::EmulatedDrive> plugPressed(const std::string& name, const std::string& preset,
                                                  const fs::path& iso, std::uint16_t profile) {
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

  // An audio CD of two tracks (kAudioLengths blocks) in a reader named `name`: distinct
  // samples in every block, answered by audioSamples().
  static constexpr std::uint32_t kAudioStarts[] = {0, 700};
  static constexpr std::uint32_t kAudioLengths[] = {400, 350};
  static std::vector<std::uint8_t> audioBlock(std::size_t track, std::uint32_t block) {
    std::vector<std::uint8_t> b(2352);
    for (std::size_t k = 0; k < b.size(); ++k)
      b[k] = static_cast<std::uint8_t>(k * 3 + block * 11 + track * 57);
    return b;
  }
  static std::vector<std::uint8_t> audioSamples(std::size_t track) {
    std::vector<std::uint8_t> all;
    for (std::uint32_t i = 0; i < kAudioLengths[track]; ++i) {
      const std::vector<std::uint8_t> b = audioBlock(track, i);
      all.insert(all.end(), b.begin(), b.end());
    }
    return all;
  }
  std::shared_ptr<emu::EmulatedDrive> plugAudioCd(const std::string& name) {
    emu::Medium m = env_.blankDisc(name, kCDROM, 20'000);
    for (std::size_t t = 0; t < 2; ++t) {
      emu::Track track;
      track.number = static_cast<std::uint32_t>(t + 1);
      track.start = kAudioStarts[t];
      track.length = kAudioLengths[t];
      track.kind = emu::SectorKind::Audio;
      track.closed = false;
      track.pregap = t == 0 ? 0 : 150;
      m.addTrack(track);
      std::vector<emu::RawSector> sectors;
      for (std::uint32_t i = 0; i < kAudioLengths[t]; ++i)
        sectors.push_back(emu::buildSector(emu::HostBlock::Audio2352,
                                           static_cast<std::int32_t>(kAudioStarts[t] + i),
                                           audioBlock(t, i)));
      EXPECT_TRUE(m.recordSectors(static_cast<std::int32_t>(kAudioStarts[t]), sectors));
      m.closeTrack(2);
    }
    m.closeSession(false, 0x00);
    auto drive = env_.plug(name, "reader");
    drive->load(std::move(m));
    return drive;
  }

  // The audio tracks of `drive`'s disc as bchunk cuts them from its bin/cue dump equal the
  // source's samples, and cd-info finds them where the source has them.
  void expectAudioCopy(emu::EmulatedDrive& drive, const std::string& name) {
    const fs::path folder = dir_.path() / name;
    const fs::path cue = emu::DeviceEnvironment::dumpBinCue(drive, folder);
    ASSERT_FALSE(cue.empty()) << name;
    const ToolResult cut = runTool({"bchunk", "-w", (folder / "disc.bin").string(), cue.string(),
                                    (folder / "track").string()});
    ASSERT_EQ(cut.exitCode, 0) << cut.output;
    // cd-info reads the same table of contents as the source's: two audio tracks where the
    // source has them.
    const std::string toc = toolOutput(
        {"cd-info", "--no-header", "--no-device-info", "--no-cddb", "--cue-file", cue.string()});
    for (std::size_t t = 0; t < 2; ++t) {
      char line[32];
      std::snprintf(line, sizeof line, "%3zu: ", t + 1);
      const std::size_t at = toc.find(line);
      ASSERT_NE(at, std::string::npos) << toc;
      char lsn[16];
      std::snprintf(lsn, sizeof lsn, "%06u audio", static_cast<unsigned>(kAudioStarts[t]));
      EXPECT_NE(toc.substr(at, toc.find('\n', at) - at).find(lsn), std::string::npos)
          << name << ": track " << t + 1 << "\n" << toc;
    }
    for (std::size_t t = 0; t < 2; ++t) {
      const std::vector<std::uint8_t> wav =
          readFile(folder / ("track0" + std::to_string(t + 1) + ".wav"));
      const std::vector<std::uint8_t> want = audioSamples(t);
      ASSERT_GE(wav.size(), 44 + want.size()) << name << " track " << t + 1;
      EXPECT_TRUE(std::equal(want.begin(), want.end(), wav.begin() + 44))
          << name << ": track " << t + 1 << " holds the source's samples";
    }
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

  // The window of a "CD Copy" or a "MultipleCDCopy CD" document.
  void start(const char* typeName = "CD Copy") {
    env_.start();
    for (const auto& d : connectedDevices()) (void)MMC_TestUnitReady(d.ref, nullptr);
    makeDeviceList();
    const LayoutKind* kind = findLayoutDocumentKind(QString::fromLatin1(typeName));
    ASSERT_NE(kind, nullptr);
    if (QString::fromLatin1(kind->controllerClass) == QLatin1String("MultipleCDCopyWinCtlr"))
      window_ = std::make_unique<MultipleCDCopyWinCtlr>(*kind);
    else
      window_ = std::make_unique<CDCopyWinCtlr>(*kind);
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

  // The read into the temporary image, run to its end.
  void finishRead() {
    ASSERT_EQ(window_->sheets().currentSheet(), window_->imageProgressSheet());
    JobThreads::joinAll(window_->runningJob().runTimeSharedData);
    timers_.advance(200ms);
  }

  void dismissResult() {
    ASSERT_EQ(window_->sheets().currentSheet(), window_->alertSheet()->dialog.get());
    window_->alertSheet()->ASOkButton->click();
  }

  // The copy on `drive` (still in it: the result's OK ejects it) holds the source volume's bytes, and isoinfo lists the same files.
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
