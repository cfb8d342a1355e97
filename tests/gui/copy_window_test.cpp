// SPDX-License-Identifier: GPL-2.0-or-later
// The disc copy window driven headless as a person would: a source chosen in its pop-up (a
// drive, or an image file through the open panel or a drop on the track table), a
// destination in the drive bar, Burn, the options sheet's button, the run to its result.
// The copies are read back from the emulated discs and compared byte for byte with the
// volume genisoimage wrote, and listed by isoinfo.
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
#include <filesystem>
#include <fstream>

#include "burn/thread_bridge.h"
#include "documents/cd_copy_win_ctlr.h"
#include "documents/layout_document_kinds.h"
#include "framework/messages.h"
#include "framework/open_panel.h"
#include "framework/save_panel.h"
#include "framework/sheet_host.h"
#include "layout/wait_sheet.h"
#include "quillion/MMC.h"
#include "window_burn_fixture.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace quillion::test {

namespace copy_window_test {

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

QString text(const fs::path& p) {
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

  // A CD-ROM of a fresh volume in the reader "CDREADER" and a blank CD-R in the recorder
  // "CDWRITER" (writer_), the window made; answers the volume.
  fs::path startCdToCdr(std::size_t bigFileBytes = 300'000) {
    const fs::path iso = makeVolume("cd", bigFileBytes);
    plugPressed("CDREADER", "reader", iso, kCDROM);
    writer_ = plugBlank("CDWRITER", "cd-writer", kCDR, kCdBlocks);
    start();
    return iso;
  }

  void start() {
    env_.start();
    for (const auto& d : connectedDevices()) (void)MMC_TestUnitReady(d.ref, nullptr);
    makeDeviceList();
    const LayoutKind* kind = findLayoutDocumentKind(QStringLiteral("CD Copy"));
    ASSERT_NE(kind, nullptr);
    window_ = std::make_unique<CDCopyWinCtlr>(*kind);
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

TEST_F(CopyWindow, ADataCdAndADvdAreCopiedDriveToDrive) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  QUILLION_REQUIRE_TOOL("isoinfo");
  const fs::path cdIso = makeVolume("cd");
  const fs::path dvdIso = makeVolume("dvd", 2'000'000);
  auto cdReader = plugPressed("CDREADER", "reader", cdIso, kCDROM);
  auto dvdReader = plugPressed("DVDREADER", "reader", dvdIso, kDVDROM);
  auto cdWriter = plugBlank("CDWRITER", "cd-writer", kCDR, kCdBlocks);
  auto dvdWriter = plugBlank("DVDWRITER", "dvd-writer", kDVDR, kDvdBlocks);
  ASSERT_NO_FATAL_FAILURE(start());

  // The source side shows the disc and its one data track.
  chooseSource(emu::DeviceEnvironment::refOf("CDREADER"));
  CopySourcePanel& p = *window_->sourcePanel();
  EXPECT_TRUE(p.srcDiscSizeField->text().startsWith(Msg::gui(QStringLiteral("Data Disc"))))
      << p.srcDiscSizeField->text().toStdString();
  ASSERT_EQ(window_->trackTable().rowCount(), 1);
  EXPECT_EQ(window_->trackTable().index(0, CDCopyTrackTable::kSession).data().toString(), "1");
  EXPECT_EQ(window_->trackTable().index(0, CDCopyTrackTable::kMode).data().toString(),
            Msg::gui(QStringLiteral("Track Data")));
  EXPECT_EQ(window_->trackTable().index(0, CDCopyTrackTable::kLength).data().toString(),
            QString::number(fs::file_size(cdIso) / 2048));

  chooseDestination(emu::DeviceEnvironment::refOf("CDWRITER"));
  ASSERT_NO_FATAL_FAILURE(setToHDFirst(false));
  ASSERT_TRUE(burnToDrive()) << sheetText().toStdString();
  BP_JobSettings job{};
  ASSERT_EQ(BP_GetJobSettings(window_->runningJob().BPRef, &job), kNoErr);
  EXPECT_EQ(job.jobCode, BP_MakeJobCode(kBP_KindDeviceCopy, kBP_RouteDriveToDrives));
  expectCopyOf(cdIso, *cdWriter, "cd-copy");
  dismissResult();

  chooseSource(emu::DeviceEnvironment::refOf("DVDREADER"));
  chooseDestination(emu::DeviceEnvironment::refOf("DVDWRITER"));
  ASSERT_NO_FATAL_FAILURE(setToHDFirst(false));
  ASSERT_TRUE(burnToDrive()) << sheetText().toStdString();
  expectCopyOf(dvdIso, *dvdWriter, "dvd-copy");
  dismissResult();
}

TEST_F(CopyWindow, ADiscCopiedToAnImageBurnsBackFromIt) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  QUILLION_REQUIRE_TOOL("isoinfo");
  const fs::path iso = startCdToCdr();
  ASSERT_TRUE(window_);
  emu::EmulatedDrive& writer = *writer_;
  chooseSource(emu::DeviceEnvironment::refOf("CDREADER"));
  const fs::path image = dir_.path() / "copy.wlt";
  ASSERT_TRUE(burnToImage(image)) << sheetText().toStdString();
  dismissResult();
  ASSERT_TRUE(fs::exists(image));

  // The image read back: one session, one data track of the volume's blocks.
  chooseSourceImage(image);
  EXPECT_EQ(window_->fileImageType(), kCopyImageNative);
  ASSERT_NE(window_->srcDiscInfo(), nullptr);
  EXPECT_EQ(window_->srcDiscInfo()->trackCount, 1);
  EXPECT_EQ(window_->sourcePanel()->interfaceIconView->text(), "cdimage");
  chooseDestination(emu::DeviceEnvironment::refOf("CDWRITER"));
  ASSERT_TRUE(burnToDrive()) << sheetText().toStdString();
  expectCopyOf(iso, writer, "from-image");
  dismissResult();

  // The image cannot be written over by its own copy.
  chooseSourceImage(image);
  chooseDestination(kBP_NativeImageWriter);
  window_->setImageWriterPath(kBP_NativeImageWriter, text(image));
  EXPECT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kRefused);
  EXPECT_TRUE(sheetText().contains(Msg::gui(QStringLiteral("File Name Conflict"))));
}

TEST_F(CopyWindow, IsoAndBinCueImagesAreCopySources) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  QUILLION_REQUIRE_TOOL("isoinfo");
  const fs::path iso = makeVolume("vol");
  auto writer = plugBlank("CDWRITER", "cd-writer", kCDR, kCdBlocks);
  ASSERT_NO_FATAL_FAILURE(start());

  // An ISO image goes through the disk image handler and is burned from the file itself.
  ASSERT_TRUE(dropOnTracks({iso}));
  EXPECT_EQ(window_->burnSettings().srcDriveRef, kBP_NativeImageWriter);
  EXPECT_EQ(window_->fileImageType(), kCopyImageDisk);
  EXPECT_EQ(window_->dmgTotalBlocks(), fs::file_size(iso) / 2048);
  ASSERT_NE(window_->dmgFileHandler(), nullptr);
  EXPECT_TRUE(window_->dmgFileHandler()->isDVDCD_ISOFile());
  chooseDestination(emu::DeviceEnvironment::refOf("CDWRITER"));
  ASSERT_TRUE(burnToDrive()) << sheetText().toStdString();
  expectCopyOf(iso, *writer, "from-iso");
  dismissResult();

  // A bin/cue pair chosen by its bin file is kept by its cue file.
  const fs::path bin = dir_.path() / "pair.bin";
  fs::copy_file(iso, bin);
  std::ofstream(dir_.path() / "pair.cue")
      << "FILE \"pair.bin\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n";
  writer->load(env_.blankDisc("second", kCDR, kCdBlocks));
  (void)MMC_TestUnitReady(emu::DeviceEnvironment::refOf("CDWRITER"), nullptr);
  devices_->refreshDiscStateNow(0, true);
  chooseSourceImage(bin);
  EXPECT_EQ(window_->cdImageReaderPath(), text(dir_.path() / "pair.cue"));
  EXPECT_EQ(window_->fileImageType(), kCopyImageBinCue);
  ASSERT_NE(window_->srcDiscInfo(), nullptr);
  ASSERT_TRUE(burnToDrive()) << sheetText().toStdString();
  expectCopyOf(iso, *writer, "from-bincue");
  dismissResult();

  // A bin without its cue is no source; the open panel offers every image kind.
  fs::copy_file(iso, dir_.path() / "lonely.bin");
  openPanel_.answer = {text(dir_.path() / "lonely.bin")};
  window_->changeImage();
  EXPECT_EQ(window_->cdImageReaderPath(), text(dir_.path() / "pair.cue"));
  EXPECT_EQ(openPanel_.types, (QStringList{"wlt", "iso", "dmg", "qdi", "cdr", "bin", "cue", "img"}));
}

TEST_F(CopyWindow, OneDriveCopiesThroughATemporaryImageAndWaitsForABlankDisc) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  QUILLION_REQUIRE_TOOL("isoinfo");
  const fs::path iso = makeVolume("dvd", 1'000'000);
  auto drive = plugPressed("ONLY", "dvd-writer", iso, kDVDROM);
  ASSERT_NO_FATAL_FAILURE(start());
  const std::uint32_t ref = emu::DeviceEnvironment::refOf("ONLY");
  chooseSource(ref);
  chooseDestination(ref);
  // One drive always goes through the hard disk.
  EXPECT_TRUE(window_->sourcePanel()->srcToHDFirstButton->isChecked());
  EXPECT_FALSE(window_->sourcePanel()->srcToHDFirstButton->isEnabled());
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk) << sheetText().toStdString();
  ASSERT_NO_FATAL_FAILURE(finishRead());
  const QString temp = window_->singleDriveTempPath();
  ASSERT_TRUE(fs::exists(temp.toStdString()));
  EXPECT_TRUE(temp.contains(QStringLiteral("ZEBVUK_TEMPDIR_1456AHG")));
  // The source is now the image; the drive waits for a blank disc, and its disc goes out.
  EXPECT_EQ(window_->burnSettings().srcDriveRef, kBP_NativeImageWriter);
  EXPECT_EQ(window_->cdImageReaderPath(), temp);
  ASSERT_EQ(window_->sheets().currentSheet(), window_->waitSheet()->dialog.get());
  timers_.advance(1s);
  EXPECT_EQ(window_->waitSheet()->PSWaitTextField->text(), Msg::gui(QStringLiteral("Insert Blank Media")));
  drive->load(env_.blankDisc("blank", kDVDR, kDvdBlocks));
  (void)MMC_TestUnitReady(ref, nullptr);
  devices_->refreshDiscStateNow(0, true);
  timers_.advance(1s);
  ASSERT_EQ(window_->sheets().currentSheet(), window_->burnOptionSheet()->dialog.get())
      << sheetText().toStdString();
  window_->burnOptionSheet()->BSburnDiscButton->click();
  ASSERT_TRUE(runToResult()) << sheetText().toStdString();
  // The drive chosen before the copy is the source again.
  EXPECT_EQ(window_->burnSettings().srcDriveRef, ref);
  expectCopyOf(iso, *drive, "one-drive");
  dismissResult();
}

TEST_F(CopyWindow, CopyToHardDiskFirstOffersToKeepTheImageAndCancelDeletesIt) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  QUILLION_REQUIRE_TOOL("isoinfo");
  const fs::path iso = startCdToCdr();
  ASSERT_TRUE(window_);
  emu::EmulatedDrive& writer = *writer_;
  const std::uint32_t reader = emu::DeviceEnvironment::refOf("CDREADER");
  chooseSource(reader);
  chooseDestination(emu::DeviceEnvironment::refOf("CDWRITER"));
  ASSERT_NO_FATAL_FAILURE(setToHDFirst(false));
  EXPECT_FALSE(devices_->getCopyToHDFlag(reader)) << "kept per drive";
  ASSERT_NO_FATAL_FAILURE(setToHDFirst(true));
  EXPECT_TRUE(devices_->getCopyToHDFlag(reader));

  // Cancelled during the read: no temporary image is left and both drives are ready.
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  const QString cancelled = window_->singleDriveTempPath();
  window_->imageProgressSheet()->cancelButton()->click();
  timers_.advance(200ms);
  JobThreads::joinAll(window_->runningJob().runTimeSharedData);
  timers_.advance(500ms);
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr) << sheetText().toStdString();
  EXPECT_FALSE(fs::exists(cancelled.toStdString()));
  EXPECT_EQ(devices_->statusOfDevice(reader), kDriveReady);
  EXPECT_EQ(devices_->statusOfDevice(emu::DeviceEnvironment::refOf("CDWRITER")), kDriveReady);
  EXPECT_EQ(window_->burnSettings().srcDriveRef, reader);

  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  ASSERT_NO_FATAL_FAILURE(finishRead());
  const QString temp = window_->singleDriveTempPath();
  ASSERT_EQ(window_->sheets().currentSheet(), window_->burnOptionSheet()->dialog.get());
  window_->burnOptionSheet()->BSburnDiscButton->click();
  ASSERT_TRUE(runToResult()) << sheetText().toStdString();
  expectCopyOf(iso, writer, "hd-first");
  EXPECT_TRUE(fs::exists(temp.toStdString()));
  dismissResult();
  // Asked where the image goes; Cancel deletes it from the temporary folder.
  EXPECT_EQ(savePanel_.asked, 1);
  EXPECT_FALSE(fs::exists(temp.toStdString()));
}

TEST_F(CopyWindow, UnsuitableSourcesAndMediaAreRefusedBeforeAnyJob) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  const fs::path iso = makeVolume("cd");
  const fs::path dvdIso = makeVolume("dvd");
  plugPressed("CDREADER", "reader", iso, kCDROM);
  plugPressed("DVDREADER", "reader", dvdIso, kDVDROM);
  plugBlank("EMPTY", "cd-writer", kCDR, kCdBlocks);
  plugBlank("SMALL", "cd-writer", kCDR, 100);
  plugPressed("CLOSED", "cd-writer", iso, kCDROM);
  ASSERT_NO_FATAL_FAILURE(start());
  struct Case {
    const char* source;
    const char* destination;
    const char* title;
  };
  const Case cases[] = {
      {"EMPTY", "SMALL", "Valid Source Not Selected"},
      {"DVDREADER", "EMPTY", "Source/Destination Different"},
      {"CDREADER", "CLOSED", "Media Is Closed"},
      {"CDREADER", "SMALL", "Not Enough Space"},
  };
  for (const Case& c : cases) {
    chooseSource(emu::DeviceEnvironment::refOf(c.source));
    chooseDestination(emu::DeviceEnvironment::refOf(c.destination));
    EXPECT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kRefused) << c.title;
    EXPECT_TRUE(sheetText().contains(Msg::gui(QString::fromLatin1(c.title))))
        << c.title << ": " << sheetText().toStdString();
    EXPECT_EQ(window_->runningJob().BPRef, 0u) << c.title;
    dismissSheet();
    if (window_->driveBar()) (void)MMC_TestUnitReady(window_->burnSettings().dstDriveRef, nullptr);
  }
  // An image source without a file offers no burn.
  chooseSource(kBP_NativeImageWriter);
  EXPECT_EQ(window_->sourcePanel()->srcDiscSizeField->text(), Msg::gui(QStringLiteral("Choose Image")));
  EXPECT_FALSE(window_->driveBar()->layoutBurnOptionsButton->isEnabled());
}

TEST_F(CopyWindow, TheSpeedTestReadsTheSourceBeforeADriveToDriveCopy) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  QUILLION_REQUIRE_TOOL("isoinfo");
  defaults_.set(QString::fromLatin1(VUKTestSrcSpeedKey), true);
  // A cache too small for the disc: the test cannot be skipped.
  defaults_.set(QString::fromLatin1(VUKCacheSizeKey), 1);
  const fs::path iso = startCdToCdr(3'000'000);
  ASSERT_TRUE(window_);
  emu::EmulatedDrive& writer = *writer_;
  chooseSource(emu::DeviceEnvironment::refOf("CDREADER"));
  chooseDestination(emu::DeviceEnvironment::refOf("CDWRITER"));
  ASSERT_NO_FATAL_FAILURE(setToHDFirst(false));
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  BurnOptionsSheet* options = window_->burnOptionSheet();
  ASSERT_EQ(window_->sheets().currentSheet(), options->dialog.get());
  // Not at the lowest speed, so there is something to test.
  ASSERT_GT(options->BSspeedSlider->maximum(), 0);
  options->BSspeedSlider->setValue(options->BSspeedSlider->maximum());
  options->BSburnDiscButton->click();
  // The test ran (on the test's executor) and the timer starts the burn at its next tick.
  EXPECT_TRUE(window_->isSpeedTestTimerRunning());
  EXPECT_EQ(window_->runningJob().BPRef, 0u);
  EXPECT_TRUE(window_->readyToBurn());
  timers_.advance(1s);
  EXPECT_FALSE(window_->isSpeedTestTimerRunning());
  ASSERT_TRUE(runToResult()) << sheetText().toStdString();
  expectCopyOf(iso, writer, "after-test");
  dismissResult();
}

}  // namespace copy_window_test

}  // namespace quillion::test
