// SPDX-License-Identifier: GPL-2.0-or-later
// The disc copy window: copies between drives and image files, the copy through a temporary
// image, the refusals before any job, and the source speed test.
#include "copy_window_fixture.h"
#include "quillion/clock.h"

namespace quillion::test {

namespace copy_windows {

// A clock on which every look at the time finds a second more gone: a read that looks
// twice took a second, so the speed test measures a slow reader.
class SlowReaderClock final : public Clock {
 public:
  MonoTime now() const override { return MonoTime(Duration(ticks_ += kSecond)); }
  WallTime wallNow() const override { return WallTime(std::chrono::seconds(1'700'000'000)); }
  bool sleepFor(Duration d, const std::atomic<bool>*) override {
    ticks_ += d.count();
    return true;
  }
  void wakeAll() override {}

 private:
  static constexpr Duration::rep kSecond = 1'000'000'000;
  mutable std::atomic<Duration::rep> ticks_{0};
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

TEST_F(CopyWindow, ItsLayoutFileNamesTheDrivesOrTheImages) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  const fs::path iso = startCdToCdr();
  ASSERT_TRUE(window_);
  const std::uint32_t reader = emu::DeviceEnvironment::refOf("CDREADER");
  const std::uint32_t writer = emu::DeviceEnvironment::refOf("CDWRITER");
  chooseSource(reader);
  chooseDestination(writer);
  LayoutFileIO drives;
  window_->saveLayout(drives);
  EXPECT_EQ(drives.SrcModel(), QStringLiteral("CDREADER"));
  EXPECT_EQ(drives.SrcCDImagePath(), QString());
  EXPECT_EQ(drives.DstModel(), QStringLiteral("CDWRITER"));
  ASSERT_NO_FATAL_FAILURE(reopenWith(drives));
  EXPECT_EQ(window_->burnSettings().srcDriveRef, reader);
  EXPECT_EQ(window_->burnSettings().dstDriveRef, writer);
  ASSERT_NE(window_->srcDiscInfo(), nullptr);

  // An image read into an image: both paths, and the source taken as if chosen again.
  const fs::path out = dir_.path() / "out.wlt";
  chooseSourceImage(iso);
  chooseDestination(kBP_NativeImageWriter);
  window_->setImageWriterPath(kBP_NativeImageWriter, text(out));
  LayoutFileIO images;
  window_->saveLayout(images);
  EXPECT_TRUE(images.SrcModel().isEmpty());
  EXPECT_EQ(images.SrcCDImagePath(), text(iso));
  EXPECT_EQ(images.DstCDImagePath(), text(out));
  ASSERT_NO_FATAL_FAILURE(reopenWith(images));
  EXPECT_EQ(window_->burnSettings().srcDriveRef, kBP_NativeImageWriter);
  EXPECT_EQ(window_->cdImageReaderPath(), text(iso));
  EXPECT_EQ(window_->fileImageType(), kCopyImageDisk);
  EXPECT_EQ(window_->burnSettings().dstDriveRef, kBP_NativeImageWriter);
  EXPECT_EQ(window_->cdImageWriterPath(), text(out));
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

TEST_F(CopyWindow, ASlowSourceIsOfferedTheSpeedItCanFeed) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  QUILLION_REQUIRE_TOOL("isoinfo");
  defaults_.set(QString::fromLatin1(VUKTestSrcSpeedKey), true);
  defaults_.set(QString::fromLatin1(VUKTestSrcPromptKey), 0);
  defaults_.set(QString::fromLatin1(VUKCacheSizeKey), 1);
  const fs::path iso = startCdToCdr(3'000'000);
  ASSERT_TRUE(window_);
  chooseSource(emu::DeviceEnvironment::refOf("CDREADER"));
  chooseDestination(emu::DeviceEnvironment::refOf("CDWRITER"));
  ASSERT_NO_FATAL_FAILURE(setToHDFirst(false));
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  BurnOptionsSheet* options = window_->burnOptionSheet();
  ASSERT_EQ(window_->sheets().currentSheet(), options->dialog.get());
  options->BSspeedSlider->setValue(options->BSspeedSlider->maximum());
  const std::uint32_t chosen = window_->burnSettings().burningSpeed;
  const std::uint32_t lowest = window_->speedModel().lowest();
  ASSERT_GT(chosen, lowest);
  {
    SlowReaderClock slow;
    ScopedClockOverride measured(slow);
    options->BSburnDiscButton->click();
  }
  // A reader of about a CD speed's worth feeds no more than the lowest speed.
  EXPECT_GT(window_->extractSpeed(), 0);
  EXPECT_LT(window_->extractSpeedInX(), chosen);
  SpeedTestSheets& s = *window_->speedTestSheets();
  ASSERT_EQ(window_->sheets().currentSheet(), s.SDSResultsPanel.get());
  EXPECT_EQ(window_->getRecommendedSpeed(), static_cast<int>(lowest));
  EXPECT_TRUE(s.SDSUpdateSpeedButton->text().contains(QString::number(lowest)));
  EXPECT_TRUE(s.SDSKeepSpeedButton->text().contains(QString::number(chosen)));
  // Nothing burns while the question is open.
  timers_.advance(1s);
  EXPECT_EQ(window_->runningJob().BPRef, 0u);
  s.SDSUpdateSpeedButton->click();
  EXPECT_EQ(window_->burnSettings().burningSpeed, lowest);
  timers_.advance(1s);
  ASSERT_TRUE(runToResult()) << sheetText().toStdString();
  expectCopyOf(iso, *writer_, "slow-source");
  dismissResult();
}

TEST_F(CopyWindow, ImagesThisSystemCannotReadAreRefusedAndTheSourceKept) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  const fs::path iso = startCdToCdr();
  ASSERT_TRUE(window_);
  ASSERT_TRUE(dropOnTracks({iso}));
  ASSERT_EQ(window_->cdImageReaderPath(), text(iso));
  struct Case {
    const char* name;
    std::string head;
    std::string tail;
  };
  const std::string sync = std::string(1, '\0') + std::string(10, '\xFF') + std::string(1, '\0');
  const Case cases[] = {
      {"raw.qdi", sync + std::string("\x00\x02\x00\x01", 4), ""},
      {"locked.dmg", "x", "cdsaencr"},
  };
  for (const Case& c : cases) {
    const fs::path path = dir_.path() / c.name;
    writeFile(path, c.head + std::string(4096, 'z') + c.tail);
    EXPECT_FALSE(dropOnTracks({path})) << c.name;
    EXPECT_TRUE(sheetText().contains(Msg::gui(QStringLiteral("Format Not Supported")))) << c.name;
    dismissSheet();
    EXPECT_EQ(window_->cdImageReaderPath(), text(iso)) << c.name << ": the source stays";
    EXPECT_EQ(window_->fileImageType(), kCopyImageDisk) << c.name;
  }
  // A file of no image kind is not taken by the table at all.
  writeFile(dir_.path() / "notes.txt", "text");
  EXPECT_FALSE(dropOnTracks({dir_.path() / "notes.txt"}));
}

TEST_F(CopyWindow, CancellingTheWaitForABlankDiscPutsTheDriveBack) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  const fs::path iso = makeVolume("dvd", 500'000);
  plugPressed("ONLY", "dvd-writer", iso, kDVDROM);
  ASSERT_NO_FATAL_FAILURE(start());
  const std::uint32_t ref = emu::DeviceEnvironment::refOf("ONLY");
  chooseSource(ref);
  chooseDestination(ref);
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk) << sheetText().toStdString();
  ASSERT_NO_FATAL_FAILURE(finishRead());
  const QString temp = window_->singleDriveTempPath();
  ASSERT_TRUE(fs::exists(temp.toStdString()));
  ASSERT_EQ(window_->sheets().currentSheet(), window_->waitSheet()->dialog.get());
  EXPECT_EQ(devices_->statusOfDevice(ref), kDriveBusy);
  window_->waitSheet()->PSWaitCancelButton->click();
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr);
  EXPECT_FALSE(window_->startedCopyThroughImage());
  EXPECT_FALSE(fs::exists(temp.toStdString()));
  EXPECT_EQ(window_->burnSettings().srcDriveRef, ref);
  EXPECT_TRUE(window_->cdImageReaderPath().isEmpty());
  EXPECT_EQ(devices_->statusOfDevice(ref), kDriveReady);
  EXPECT_TRUE(window_->driveBar()->layoutDstDriveButton->isEnabled());
}

TEST_F(CopyWindow, AReadErrorIntoTheTemporaryImageIsShownAndTheDriveChosenAgain) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  const fs::path iso = makeVolume("cd", 1'000'000);
  auto reader = plugPressed("CDREADER", "reader", iso, kCDROM);
  // Every way of reading a block fails part of the way in.
  for (const std::uint8_t opcode : {std::uint8_t{0x28}, std::uint8_t{0xA8}, std::uint8_t{0xBE}})
    reader->addFault(emu::FaultRule{.opcode = opcode,
                                    .fromCall = 3,
                                    .action = emu::FaultAction::CheckCondition,
                                    .key = 0x03,
                                    .asc = 0x11,
                                    .ascq = 0x00});
  plugBlank("CDWRITER", "cd-writer", kCDR, kCdBlocks);
  ASSERT_NO_FATAL_FAILURE(start());
  const std::uint32_t src = emu::DeviceEnvironment::refOf("CDREADER");
  chooseSource(src);
  chooseDestination(emu::DeviceEnvironment::refOf("CDWRITER"));
  ASSERT_NO_FATAL_FAILURE(setToHDFirst(true));
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  const QString temp = window_->singleDriveTempPath();
  ASSERT_NO_FATAL_FAILURE(finishRead());
  EXPECT_NE(window_->sheets().currentSheet(), window_->burnOptionSheet()->dialog.get());
  EXPECT_FALSE(sheetText().isEmpty()) << "the engine's error is shown";
  dismissSheet();
  EXPECT_FALSE(fs::exists(temp.toStdString()));
  EXPECT_EQ(window_->burnSettings().srcDriveRef, src);
  EXPECT_FALSE(window_->startedCopyThroughImage());
  EXPECT_EQ(window_->runningJob().BPRef, 0u);
  EXPECT_EQ(devices_->statusOfDevice(src), kDriveReady);
  EXPECT_EQ(devices_->statusOfDevice(emu::DeviceEnvironment::refOf("CDWRITER")), kDriveReady);
}

}  // namespace copy_windows

}  // namespace quillion::test
