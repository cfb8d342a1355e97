// SPDX-License-Identifier: GPL-2.0-or-later
// The disc copy window: copies between drives and image files, the copy through a temporary
// image, the refusals before any job, and the source speed test.
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QMessageBox>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <thread>

#include "copy_window_fixture.h"
#include "framework/cfmt.h"
#include "layout/burn_prompts.h"
#include "quillion/clock.h"
#include "services/disk_image_handler.h"
#include "services/error_manager.h"
#include "services/zeb_utils.h"
#include "support/closing_windows.h"
#include "support/scripted_save_panel.h"
#include "support/udif_image.h"
#include "support/wait_for.h"
#include "tests/support/immutable_file.h"
#include "tests/support/tmpfs_mount.h"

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

// Each kind of disc copied from a reader to a blank disc of its own: the source side shows
// the disc and its tracks, and the copy equals its source (a data CD or DVD holds its volume's
// bytes and files; a CD its sectors, table of contents, samples and CD-Text).
TEST_F(CopyWindow, DataAudioAndMixedModeDiscsAreCopiedDriveToDrive) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  QUILLION_REQUIRE_TOOL("isoinfo");
  QUILLION_REQUIRE_TOOL("cd-info");
  QUILLION_REQUIRE_TOOL("bchunk");
  const fs::path cdIso = makeVolume("cd");
  const fs::path dvdIso = makeVolume("dvd", 2'000'000);
  const std::vector<std::string> titles = {"Copy Sampler", "First Light", "Second Wind"};
  // Each source made once, each with a blank disc of its own to be copied to.
  std::map<std::string, std::shared_ptr<emu::EmulatedDrive>> drives = {
      {"DATACD", plugPressed("DATACD", "reader", cdIso, kCDROM)},
      {"DATADVD", plugPressed("DATADVD", "reader", dvdIso, kDVDROM)},
      {"AUDIOCD", plugPressedCd("AUDIOCD", kAudioCd, cdTextPacks(titles))},
      {"MIXEDCD", plugPressedCd("MIXEDCD", kMixedCd)},
      {"CDWRITER", plugBlank("CDWRITER", "cd-writer", kCDR, kCdBlocks)},
      {"DVDWRITER", plugBlank("DVDWRITER", "dvd-writer", kDVDR, kDvdBlocks)},
      {"AUDIOCOPY", plugBlank("AUDIOCOPY", "cd-writer", kCDR, kCdBlocks)},
      {"MIXEDCOPY", plugBlank("MIXEDCOPY", "cd-writer", kCDR, kCdBlocks)}};
  struct Case {
    const char* source;
    const char* destination;
    const char* discKind;
    std::vector<const char*> modes;  // of the track table's rows
    bool cd;
    const fs::path* volume;           // a data disc's volume
    std::vector<std::string> cdText;  // titles of the disc and its tracks
  };
  const Case cases[] = {
      {"DATACD", "CDWRITER", "Data Disc", {"Track Data"}, true, &cdIso, {}},
      {"DATADVD", "DVDWRITER", "DVD-ROM Disc", {"Track Data"}, false, &dvdIso, {}},
      {"AUDIOCD",
       "AUDIOCOPY",
       "Audio Disc",
       {"Track Mode CDDA", "Track Mode CDDA"},
       true,
       nullptr,
       titles},
      {"MIXEDCD",
       "MIXEDCOPY",
       "Mixed Mode Disc",
       {"Track Data", "Track Mode CDDA", "Track Mode CDDA"},
       true,
       nullptr,
       {}},
  };
  ASSERT_NO_FATAL_FAILURE(start());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    chooseSource(emu::DeviceEnvironment::refOf(c.source));
    CopySourcePanel& p = *window_->sourcePanel();
    EXPECT_TRUE(p.srcDiscSizeField->text().startsWith(Msg::gui(QString::fromLatin1(c.discKind))))
        << p.srcDiscSizeField->text().toStdString();
    const CDCopyTrackTable& table = window_->trackTable();
    ASSERT_EQ(table.rowCount(), static_cast<int>(c.modes.size()));
    EXPECT_EQ(table.index(0, CDCopyTrackTable::kSession).data().toString(), "1");
    for (int row = 0; row < table.rowCount(); ++row)
      EXPECT_EQ(table.index(row, CDCopyTrackTable::kMode).data().toString(),
                Msg::gui(QString::fromLatin1(c.modes[static_cast<std::size_t>(row)])));
    if (c.volume) {
      EXPECT_EQ(table.index(0, CDCopyTrackTable::kLength).data().toString(),
                QString::number(fs::file_size(*c.volume) / 2048));
    }

    chooseDestination(emu::DeviceEnvironment::refOf(c.destination));
    ASSERT_NO_FATAL_FAILURE(setToHDFirst(false));
    ASSERT_TRUE(burnToDrive()) << sheetText().toStdString();
    EXPECT_EQ(jobCode(), BP_MakeJobCode(kBP_KindDeviceCopy, kBP_RouteDriveToDrives));
    const std::string name = std::string(c.source) + "-copy";
    emu::EmulatedDrive& copy = *drives.at(c.destination);
    if (c.volume) expectCopyOf(*c.volume, copy, name);
    if (c.cd) {
      ASSERT_NO_FATAL_FAILURE(expectSameCd(*drives.at(c.source), copy, name, c.cdText));
    }
    dismissResult();
  }
}

// How a person sees the copy window with an audio CD as its source, left as a picture under
// screenshots/: one row per track, the session on its first row only, lengths as
// minutes:seconds:frames.
TEST_F(CopyWindow, AnAudioCdShowsItsTracksOneRowEach) {
  plugPressedCd("AUDIOCD", kAudioCd);
  ASSERT_NO_FATAL_FAILURE(start());
  chooseSource(emu::DeviceEnvironment::refOf("AUDIOCD"));
  CopySourcePanel& p = *window_->sourcePanel();
  EXPECT_TRUE(p.srcDiscSizeField->text().startsWith(Msg::gui(QStringLiteral("Audio Disc"))))
      << p.srcDiscSizeField->text().toStdString();
  CDCopyTrackTable& table = window_->trackTable();
  ASSERT_EQ(table.rowCount(), 2);
  const auto cell = [&table](int row, int column) { return table.index(row, column).data().toString(); };
  EXPECT_EQ(cell(0, CDCopyTrackTable::kSession), "1");
  EXPECT_EQ(cell(1, CDCopyTrackTable::kSession), "") << "the session on its first row only";
  EXPECT_EQ(cell(0, CDCopyTrackTable::kTrack), "1");
  EXPECT_EQ(cell(1, CDCopyTrackTable::kTrack), "2");
  for (int row = 0; row < 2; ++row)
    EXPECT_EQ(cell(row, CDCopyTrackTable::kMode), Msg::gui(QStringLiteral("Track Mode CDDA")));
  // The disc gives each track with its two run-out blocks: 402 blocks are 5 s 27 frames,
  // 352 are 4 s 52 frames.
  EXPECT_EQ(cell(0, CDCopyTrackTable::kLength), "00:05:27");
  EXPECT_EQ(cell(1, CDCopyTrackTable::kLength), "00:04:52");
  processEvents();
  QMainWindow* w = window_->window();
  EXPECT_TRUE(p.cdCopyLayoutView->isVisible());
  EXPECT_TRUE(w->rect().contains(QRect(p.cdCopyLayoutView->mapTo(w, QPoint(0, 0)),
                                       p.cdCopyLayoutView->size())));
  const QImage picture = w->grab().toImage();
  EXPECT_TRUE(picture.save(screenshotPath(QStringLiteral("copy-window-audio-cd.png")), "PNG"));
}

TEST_F(CopyWindow, ADiscCopiedToAnImageBurnsBackFromIt) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  QUILLION_REQUIRE_TOOL("isoinfo");
  QUILLION_REQUIRE_TOOL("python3");
  const fs::path iso = startCdToCdr();
  ASSERT_TRUE(window_);
  emu::EmulatedDrive& writer = *writer_;
  chooseSource(emu::DeviceEnvironment::refOf("CDREADER"));
  const fs::path image = dir_.path() / "copy.wlt";
  ASSERT_TRUE(burnToImage(image)) << sheetText().toStdString();
  EXPECT_EQ(jobCode(), BP_MakeJobCode(kBP_KindDeviceCopy, kBP_RouteDriveToImage));
  dismissResult();
  ASSERT_TRUE(fs::exists(image));
  {
    // The image as the test-side reader of the native format reads it: one track holding
    // the volume's blocks.
    std::string said;
    const std::vector<std::uint8_t> user = nativeImageUserData(image, said);
    const std::vector<std::uint8_t> volume = readFile(iso);
    ASSERT_GE(user.size(), volume.size()) << said;
    EXPECT_TRUE(std::equal(volume.begin(), volume.end(), user.begin()))
        << "the image holds the disc's blocks";
  }

  // The image read back: one session, one data track of the volume's blocks.
  chooseSourceImage(image);
  EXPECT_EQ(window_->fileImageType(), kCopyImageNative);
  ASSERT_NE(window_->srcDiscInfo(), nullptr);
  EXPECT_EQ(window_->srcDiscInfo()->trackCount, 1);
  EXPECT_EQ(window_->sourcePanel()->interfaceIconView->text(), "cdimage");
  chooseDestination(emu::DeviceEnvironment::refOf("CDWRITER"));
  ASSERT_TRUE(burnToDrive()) << sheetText().toStdString();
  EXPECT_EQ(jobCode(), BP_MakeJobCode(kBP_KindDeviceCopy, kBP_RouteImageToDrives));
  expectCopyOf(iso, writer, "from-image");
  dismissResult();

  // The image cannot be written over by its own copy.
  chooseSourceImage(image);
  chooseDestination(kBP_NativeImageWriter);
  window_->setImageWriterPath(kBP_NativeImageWriter, text(image));
  EXPECT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kRefused);
  EXPECT_TRUE(sheetText().contains(Msg::gui(QStringLiteral("File Name Conflict"))));
}

TEST_F(CopyWindow, IsoBinCueAndUdifImagesAreCopySources) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  QUILLION_REQUIRE_TOOL("isoinfo");
  QUILLION_REQUIRE_TOOL("dmg2img");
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

  // A bin without its cue is no source, and is told so; the open panel offers every image
  // kind.
  fs::copy_file(iso, dir_.path() / "lonely.bin");
  openPanel_.answer = {text(dir_.path() / "lonely.bin")};
  window_->changeImage();
  EXPECT_TRUE(sheetText().contains(QStringLiteral("lonely.cue"))) << sheetText().toStdString();
  dismissSheet();
  EXPECT_EQ(window_->cdImageReaderPath(), text(dir_.path() / "pair.cue"));
  EXPECT_EQ(openPanel_.types, (QStringList{"wlt", "iso", "dmg", "qdi", "cdr", "bin", "cue", "img"}));

  // A UDIF image of the volume: burned from the raw copy dmg2img makes, which goes with the
  // result.
  {
    const std::vector<std::uint8_t> volume = readFile(iso);
    const QByteArray packed = udifImage(QByteArray(reinterpret_cast<const char*>(volume.data()),
                                                   static_cast<qsizetype>(volume.size())));
    const fs::path dmg = dir_.path() / "vol.dmg";
    writeFile(dmg, std::string_view(packed.constData(), static_cast<std::size_t>(packed.size())));
    writer->load(env_.blankDisc("third", kCDR, kCdBlocks));
    (void)MMC_TestUnitReady(emu::DeviceEnvironment::refOf("CDWRITER"), nullptr);
    devices_->refreshDiscStateNow(0, true);
    ASSERT_TRUE(dropOnTracks({dmg}));
    EXPECT_EQ(window_->cdImageReaderPath(), text(dmg));
    EXPECT_EQ(window_->fileImageType(), kCopyImageDisk);
    EXPECT_EQ(window_->dmgTotalBlocks(), volume.size() / 2048);
    ASSERT_NE(window_->dmgFileHandler(), nullptr);
    const QString rawCopy = window_->dmgFileHandler()->rawDiskPath();
    ASSERT_FALSE(rawCopy.isEmpty());
    ASSERT_TRUE(burnToDrive()) << sheetText().toStdString();
    expectCopyOf(iso, *writer, "from-dmg");
    dismissResult();
    EXPECT_FALSE(fs::exists(rawCopy.toStdString()));
  }
}

// A qdi image of raw sectors (the volume's blocks as Mode 1 sectors from the disc's first
// address on) is read as it stands, as its one data track, and burned like a bin/cue pair.
TEST_F(CopyWindow, AQdiImageOfRawSectorsIsACopySource) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  QUILLION_REQUIRE_TOOL("isoinfo");
  const fs::path iso = makeVolume("vol");
  auto writer = plugBlank("CDWRITER", "cd-writer", kCDR, kCdBlocks);
  ASSERT_NO_FATAL_FAILURE(start());
  const fs::path qdi = dir_.path() / "vol.qdi";
  writeFile(qdi, rawMode1Sectors(readText(iso)));
  ASSERT_TRUE(dropOnTracks({qdi})) << sheetText().toStdString();
  EXPECT_EQ(window_->burnSettings().srcDriveRef, kBP_NativeImageWriter);
  EXPECT_EQ(window_->cdImageReaderPath(), text(qdi));
  EXPECT_EQ(window_->fileImageType(), kCopyImageRawSectors);
  const GDT_DiscInfo* info = window_->srcDiscInfo();
  ASSERT_NE(info, nullptr);
  ASSERT_EQ(info->trackCount, 1);
  EXPECT_EQ(GDT_Tracks(info)[0].mode, kGDT_ModeData1);
  EXPECT_EQ(GDT_Tracks(info)[0].length, fs::file_size(iso) / 2048);
  chooseDestination(emu::DeviceEnvironment::refOf("CDWRITER"));
  ASSERT_TRUE(burnToDrive()) << sheetText().toStdString();
  EXPECT_EQ(jobCode(), BP_MakeJobCode(kBP_KindDeviceCopy, kBP_RouteImageToDrives));
  expectCopyOf(iso, *writer, "from-qdi");
  dismissResult();
}

TEST_F(CopyWindow, OneDriveCopiesThroughATemporaryImageAndWaitsForABlankDisc) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  QUILLION_REQUIRE_TOOL("isoinfo");
  const fs::path iso = makeVolume("dvd", 1'000'000);
  auto drive = plugPressed("ONLY", "dvd-writer", iso, kDVDROM);
  ASSERT_NO_FATAL_FAILURE(start());
  devices_->attachToEngine();
  const std::uint32_t ref = emu::DeviceEnvironment::refOf("ONLY");
  chooseSource(ref);
  chooseDestination(ref);
  // One drive always goes through the hard disk.
  EXPECT_TRUE(window_->sourcePanel()->srcToHDFirstButton->isChecked());
  EXPECT_FALSE(window_->sourcePanel()->srcToHDFirstButton->isEnabled());
  // The drive, source and destination at once, hears nothing from the window's thread: the
  // press lets go of its disc on a worker.
  WindowThreadGuard fromWindow;
  fromWindow.watch(drive);
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk) << sheetText().toStdString();
  ASSERT_NO_FATAL_FAILURE(finishRead());
  EXPECT_EQ(fromWindow.fromWindowThread(), 0) << fromWindow.opcodes();
  const QString temp = window_->singleDriveTempPath();
  ASSERT_TRUE(fs::exists(temp.toStdString()));
  EXPECT_TRUE(temp.contains(QStringLiteral("ZEBVUK_TEMPDIR_1456AHG")));
  // The source is now the image; the drive waits for a blank disc, and its disc goes out.
  EXPECT_EQ(window_->burnSettings().srcDriveRef, kBP_NativeImageWriter);
  EXPECT_EQ(window_->cdImageReaderPath(), temp);
  ASSERT_EQ(window_->sheets().currentSheet(), window_->waitSheet()->dialog.get());
  // Each look of the wait reads the drive on a worker.
  const auto look = [&] {
    timers_.advance(1s);
    return waitFor([&] { return !devices_->readingDiscs() && !devices_->ejecting(); });
  };
  ASSERT_TRUE(look());
  EXPECT_EQ(window_->waitSheet()->PSWaitTextField->text(), Msg::gui(QStringLiteral("Insert Blank Media")));
  drive->load(env_.blankDisc("blank", kDVDR, kDvdBlocks));
  EXPECT_EQ(fromWindow.fromWindowThread(), 0) << fromWindow.opcodes();
  (void)MMC_TestUnitReady(ref, nullptr);
  devices_->refreshDiscStateNow(0, true);
  fromWindow.reset();  // the test's own look at the new disc
  ASSERT_TRUE(look());
  ASSERT_EQ(window_->sheets().currentSheet(), window_->burnOptionSheet()->dialog.get())
      << sheetText().toStdString();
  window_->burnOptionSheet()->BSburnDiscButton->click();
  ASSERT_TRUE(runToResult()) << sheetText().toStdString();
  EXPECT_EQ(fromWindow.fromWindowThread(), 0) << fromWindow.opcodes();
  // The drive chosen before the copy is the source again.
  EXPECT_EQ(window_->burnSettings().srcDriveRef, ref);
  expectCopyOf(iso, *drive, "one-drive");
  dismissResult();
  devices_->detachFromEngine();
}

// The source list holds the reader beside the recorder the destination list holds: each drive
// reads the same in both, and both lists count 1, 2, 3 from their first drive.
TEST_F(CopyWindow, ADriveReadsTheSameInTheSourceAndTheDestinationList) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  startCdToCdr();
  ASSERT_TRUE(window_);
  const auto titles = [](const QComboBox* popup) {
    std::map<std::uint32_t, QString> shown;
    for (int i = 0; i < popup->count(); ++i) shown[popup->itemData(i).toUInt()] = popup->itemText(i);
    return shown;
  };
  const auto sources = titles(window_->sourcePanel()->sourceDriveButton);
  const auto destinations = titles(window_->driveBar()->layoutDstDriveButton);
  const std::uint32_t reader = emu::DeviceEnvironment::refOf("CDREADER");
  const std::uint32_t writer = emu::DeviceEnvironment::refOf("CDWRITER");
  ASSERT_TRUE(sources.count(reader) && sources.count(writer));
  ASSERT_TRUE(destinations.count(writer));
  EXPECT_FALSE(destinations.count(reader));
  EXPECT_EQ(sources.at(writer), destinations.at(writer));
  EXPECT_TRUE(destinations.at(writer).startsWith(QStringLiteral("1. ")))
      << destinations.at(writer).toStdString();
  EXPECT_TRUE(sources.at(reader).startsWith(QStringLiteral("2. ")))
      << sources.at(reader).toStdString();
  EXPECT_EQ(window_->sourcePanel()->sourceDriveButton->itemText(0), sources.at(writer));
}

// While the image read to the hard disk stands in for the disc, the source side shows the disc
// being copied, the drive it was read from, and its sessions and tracks: never the temporary
// file. The drive itself comes back after the burn.
TEST_F(CopyWindow, TheSourceSideShowsTheDiscBeingCopiedThroughTheHardDisk) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  ASSERT_NO_FATAL_FAILURE(startCdToCdrThroughTheHardDisk());
  const std::uint32_t reader = emu::DeviceEnvironment::refOf("CDREADER");
  const CopySourcePanel& p = *window_->sourcePanel();
  const QString disc = p.srcDiscSizeField->text();
  const QString sessions = p.sessionTrackField->text();
  ASSERT_TRUE(disc.startsWith(Msg::gui(QStringLiteral("Data Disc")))) << disc.toStdString();
  ASSERT_EQ(sessions, cfmt(Msg::gui(QStringLiteral("Session/Track Format")), 1, 1));

  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk) << sheetText().toStdString();
  ASSERT_NO_FATAL_FAILURE(finishRead());
  ASSERT_EQ(window_->cdImageReaderPath(), window_->singleDriveTempPath());
  ASSERT_EQ(window_->sheets().currentSheet(), window_->burnOptionSheet()->dialog.get());
  EXPECT_EQ(p.srcDiscTypeField->text(),
            cfmt(Msg::gui(QStringLiteral("Source Read To Hard Disk")),
                 devices_->titleOfDrive(reader, true)));
  EXPECT_EQ(p.srcDiscSizeField->text(), disc);
  EXPECT_EQ(p.sessionTrackField->text(), sessions);
  EXPECT_EQ(p.cdCopyLayoutView->model()->rowCount(), 1);
  for (const QLabel* field : {p.srcDiscTypeField, p.srcDiscSizeField, p.sessionTrackField})
    EXPECT_FALSE(field->text().contains(QStringLiteral("ZEBVUK"))) << field->text().toStdString();

  window_->burnOptionSheet()->BSburnDiscButton->click();
  ASSERT_TRUE(runToResult()) << sheetText().toStdString();
  EXPECT_EQ(window_->burnSettings().srcDriveRef, reader);
  EXPECT_TRUE(p.srcDiscTypeField->text().startsWith(Msg::gui(QStringLiteral("Drive Status"))))
      << p.srcDiscTypeField->text().toStdString();
  dismissResult();
}

TEST_F(CopyWindow, CopyToHardDiskFirstAsksNothingAfterTheResultAndDeletesTheImageNotKept) {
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
  cancelRead();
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
  // The result offers the image; nothing asks where it goes unless the user wants it.
  QPushButton* saveImage = window_->alertSheet()->ASSaveImageButton;
  EXPECT_TRUE(saveImage->isVisibleTo(window_->alertSheet()->dialog.get()));
  EXPECT_EQ(savePanel_.asked, 0);
  dismissResult();
  EXPECT_EQ(savePanel_.asked, 0) << "no save panel after the result";
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr);
  // Not kept: it leaves the temporary folder with the result.
  EXPECT_FALSE(fs::exists(temp.toStdString()));
}

// The result of a copy through the hard disk offers its image: pressed, the button asks
// where it goes on the result sheet, the replace question included; Cancel there deletes it,
// a chosen file takes it. Only the press asks, and the result sheet stays up throughout.
TEST_F(CopyWindow, TheImageOfACopyThroughTheHardDiskIsKeptOnlyWhenTheUserAsks) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  startCdToCdr();
  ASSERT_TRUE(window_);
  ScriptedSavePanel panel;
  window_->setSavePanel(&panel);
  chooseSource(emu::DeviceEnvironment::refOf("CDREADER"));
  chooseDestination(emu::DeviceEnvironment::refOf("CDWRITER"));
  ASSERT_NO_FATAL_FAILURE(setToHDFirst(true));
  const QString kept = text(dir_.path() / "kept.wlt");
  ASSERT_TRUE(writeFileBytes(kept, "nineteen bytes here"));
  QDialog* result = window_->alertSheet()->dialog.get();
  QPushButton* saveImage = window_->alertSheet()->ASSaveImageButton;
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept" : "not kept");
    writer_->load(env_.blankDisc(keep ? "second" : "first", kCDR, kCdBlocks));
    (void)MMC_TestUnitReady(emu::DeviceEnvironment::refOf("CDWRITER"), nullptr);
    devices_->refreshDiscStateNow(0, true);
    ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk) << sheetText().toStdString();
    ASSERT_NO_FATAL_FAILURE(finishRead());
    const QString temp = window_->singleDriveTempPath();
    const QByteArray image = fileBytes(temp);
    ASSERT_FALSE(image.isEmpty());
    ASSERT_EQ(window_->sheets().currentSheet(), window_->burnOptionSheet()->dialog.get());
    window_->burnOptionSheet()->BSburnDiscButton->click();
    ASSERT_TRUE(runToResult()) << sheetText().toStdString();
    ASSERT_TRUE(saveImage->isVisibleTo(result));
    EXPECT_TRUE(panel.asked.empty());

    // The file named first is there: the replace question on the result sheet, Cancel, and
    // the panel again.
    panel.answers = {kept, keep ? kept : QString()};
    saveImage->click();
    ASSERT_TRUE(answerReplaceQuestion(window_->resultSheetHost(), false));
    if (keep) {
      ASSERT_TRUE(answerReplaceQuestion(window_->resultSheetHost(), true));
    }
    EXPECT_EQ(panel.asked.size(), 2u);
    EXPECT_EQ(window_->sheets().currentSheet(), result) << "the result stays up";
    EXPECT_FALSE(saveImage->isVisibleTo(result)) << "the image is gone from its temporary place";
    EXPECT_FALSE(fs::exists(temp.toStdString()));
    EXPECT_EQ(fileBytes(kept) == image, keep);
    dismissResult();
    EXPECT_EQ(panel.asked.size(), 2u);
    EXPECT_EQ(window_->sheets().currentSheet(), nullptr);
    panel.asked.clear();
  }
}

// A read into the temporary image whose job record goes from under it ends its progress
// sheet, tells the user that the job is no more, and leaves both drives ready.
TEST_F(CopyWindow, AReadWhoseJobIsGoneEndsItsSheetAndSaysSo) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  ASSERT_NO_FATAL_FAILURE(startCdToCdrThroughTheHardDisk());
  const std::uint32_t reader = emu::DeviceEnvironment::refOf("CDREADER");
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk) << sheetText().toStdString();
  ASSERT_EQ(window_->sheets().currentSheet(), window_->imageProgressSheet());
  ASSERT_NO_FATAL_FAILURE(loseJob());
  timers_.advance(500ms);
  EXPECT_NE(window_->sheets().currentSheet(), window_->imageProgressSheet())
      << "the progress sheet of a read that is no more";
  EXPECT_TRUE(sheetText().contains(Msg::engineError(kErrNoJob))) << sheetText().toStdString();
  dismissSheet();
  EXPECT_EQ(devices_->statusOfDevice(reader), kDriveReady);
  EXPECT_EQ(devices_->statusOfDevice(emu::DeviceEnvironment::refOf("CDWRITER")), kDriveReady);
}

// A read whose job record is dropped is told to stop with it: its threads end at once rather
// than read the source to its end for nobody while the job's teardown waits for them. The
// source's reads park from the second on until the job is told to stop.
TEST_F(CopyWindow, AReadWhoseJobIsDroppedStopsItsThreads) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  std::atomic<BP_RuntimeSharedData*> job{nullptr};
  std::atomic<bool> testOver{false};
  const auto parkUntilStopped = [&] {
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      const BP_RuntimeSharedData* shared = job.load();
      if (testOver || (shared && shared->bStop) || std::chrono::steady_clock::now() > bound)
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  ASSERT_NO_FATAL_FAILURE(
      (void)startThroughHardDisk(makeVolume("cd"), [&](emu::EmulatedDrive& reader) {
        for (const std::uint8_t opcode : {std::uint8_t{0x28}, std::uint8_t{0xA8}, std::uint8_t{0xBE}})
          reader.addFault(emu::FaultRule{
              .opcode = opcode, .fromCall = 2, .action = emu::FaultAction::Hook, .hook = parkUntilStopped});
      }));
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk) << sheetText().toStdString();
  BP_RuntimeSharedData* shared = window_->runningJob().runTimeSharedData;
  ASSERT_NE(shared, nullptr);
  job = shared;
  // The teardown that frees the job waits meanwhile, so that its threads can be looked at.
  window_->jobReaper().hold();
  ASSERT_NO_FATAL_FAILURE(loseJob());
  const bool ended = waitFor([&] { return BP_RunFinished(shared); });
  testOver = true;
  window_->jobReaper().release();
  EXPECT_TRUE(ended) << "the threads of a job whose record went were not told to stop";
  window_->jobReaper().finish();
}

// An image saved to another file system whose temporary file cannot be removed after it (its
// folder marked immutable) is saved all the same: the result offers it no more.
TEST_F(CopyWindow, AnImageSavedWhoseTemporaryStaysIsOfferedNoMore) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  const TmpfsMount elsewhere(dir_.path() / "elsewhere", 4 << 20);
  if (!elsewhere.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here";
  ASSERT_NO_FATAL_FAILURE(startCdToCdrThroughTheHardDisk());
  ScriptedSavePanel panel;
  window_->setSavePanel(&panel);
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk) << sheetText().toStdString();
  ASSERT_NO_FATAL_FAILURE(finishRead());
  const QString temp = window_->singleDriveTempPath();
  const QByteArray image = fileBytes(temp);
  ASSERT_FALSE(image.isEmpty());
  window_->burnOptionSheet()->BSburnDiscButton->click();
  ASSERT_TRUE(runToResult()) << sheetText().toStdString();
  QDialog* result = window_->alertSheet()->dialog.get();
  QPushButton* saveImage = window_->alertSheet()->ASSaveImageButton;
  ASSERT_TRUE(saveImage->isVisibleTo(result));
  const QString chosen = text(elsewhere.path() / "kept.wlt");
  {
    ImmutableWhileHeld fixed(fs::path(temp.toStdString()).parent_path());
    if (!fixed.set()) GTEST_SKIP() << "the temporary folder cannot be marked immutable";
    panel.answers = {chosen};
    saveImage->click();
    EXPECT_TRUE(fs::exists(temp.toStdString())) << "the temporary was to stay";
  }
  EXPECT_EQ(fileBytes(chosen), image);
  EXPECT_EQ(window_->sheets().currentSheet(), result) << sheetText().toStdString();
  EXPECT_FALSE(saveImage->isVisibleTo(result)) << "an image saved is offered again";
  dismissResult();
}

// Closing the window while it reads its source to the hard disk asks first, naming the drive
// read: Keep Copying keeps the window and its read, Stop Copy and Close stops the read as its
// Cancel does and closes the window once the read has ended and its image is gone.
TEST_F(CopyWindow, ClosingTheWindowWhileItReadsToTheHardDiskAsksFirst) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  (void)startCdToCdr();
  ASSERT_TRUE(window_);
  const std::uint32_t reader = emu::DeviceEnvironment::refOf("CDREADER");
  const std::uint32_t writer = emu::DeviceEnvironment::refOf("CDWRITER");
  chooseSource(reader);
  chooseDestination(writer);
  ASSERT_NO_FATAL_FAILURE(setToHDFirst(true));
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  const QString temp = window_->singleDriveTempPath();
  CDCopyWinCtlr* window = window_.get();
  HoldingDocument doc;
  doc.addWindowController(std::move(window_));

  ASSERT_NO_FATAL_FAILURE(closeAndAnswer(*window, window->imageProgressSheet(),
                                         "Quit While Reading", "CDREADER", "Keep Copying"));
  EXPECT_FALSE(doc.isClosed()) << "the window stays";
  EXPECT_TRUE(window->isReadTimerRunning());
  EXPECT_EQ(window->sheets().currentSheet(), window->imageProgressSheet());

  ASSERT_NO_FATAL_FAILURE(closeAndAnswer(*window, window->imageProgressSheet(),
                                         "Quit While Reading", "CDREADER", "Stop Copy and Close"));
  EXPECT_FALSE(doc.isClosed()) << "the close waits for the read to end";
  // The read's poll sees the cancel, the engine's threads end, then the cancel's poll and the
  // close's follow.
  timers_.advance(200ms);
  JobThreads::joinAll(window->runningJob().runTimeSharedData);
  timers_.advance(500ms);
  timers_.advance(200ms);
  EXPECT_TRUE(doc.isClosed());
  EXPECT_FALSE(fs::exists(temp.toStdString())) << "no temporary image is left";
  EXPECT_EQ(window->runningJob().BPRef, 0u);
  EXPECT_EQ(devices_->statusOfDevice(reader), kDriveReady);
  EXPECT_EQ(devices_->statusOfDevice(writer), kDriveReady);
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

// An image with an audio or raw Mode 2 track, aimed at a DVD: the engine would refuse the job
// for that track whichever it is, and the window says so in the engine's words (its title, the
// drive named, why and what to do) before any job, not with the restriction that speaks of a
// DVD source. The DVD is untouched.
TEST_F(CopyWindow, AnAudioTrackForADvdIsRefusedInTheEnginesWords) {
  struct Case {
    const char* name;
    std::string bin;
    const char* tracks;  // the cue after its FILE line
  };
  const Case cases[] = {
      {"audio", std::string(600 * 2352, '\x11'), "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"},
      {"mode2", std::string(600 * 2352, '\x22'), "  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"},
      {"mixed", std::string(300 * 2048, '\x22') + std::string(300 * 2352, '\x33'),
       "  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 01 00:04:00\n"},
  };
  auto dvd = plugBlank("DVDWRITER", "dvd-writer", kDVDR, kDvdBlocks);
  ASSERT_NO_FATAL_FAILURE(start());
  const std::uint32_t ref = emu::DeviceEnvironment::refOf("DVDWRITER");
  chooseDestination(ref);
  const QString name = devices_->titleOfDrive(ref, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir_.path() / c.name;
    fs::create_directories(folder);
    writeFile(folder / "m.bin", c.bin);
    writeFile(folder / "m.cue", std::string("FILE \"m.bin\" BINARY\n") + c.tracks);
    ASSERT_TRUE(dropOnTracks({folder / "m.cue"}));
    EXPECT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kRefused);
    EXPECT_TRUE(sheetText().contains(Msg::engineError(kErrTrackNotOnMedium)))
        << sheetText().toStdString();
    EXPECT_TRUE(
        sheetText().contains(cfmt(Msg::gui(QStringLiteral("Track Only On CD Explanation")), name)))
        << sheetText().toStdString();
    EXPECT_FALSE(sheetText().contains(Msg::gui(QStringLiteral("DVDRW Copy Restriction Title"))))
        << sheetText().toStdString();
    EXPECT_EQ(window_->runningJob().BPRef, 0u);
    dismissSheet();
  }
  expectNothingWritten(*dvd);
}

// What the window showed of a bin/cue when it was chosen is what is written or refused. A bin
// cut while the burn options are open keeps its tracks in the table as they were chosen, and
// Burn Disc is refused before anything reaches the recorder: the result names the data file and
// both sizes, the blank disc is untouched. The same pair whole copies whole, and bchunk cuts
// each audio track of the copy as the bin holds it.
TEST_F(CopyWindow, ABinCutAfterItWasChosenIsRefusedNamingItsSizes) {
  QUILLION_REQUIRE_TOOL("bchunk");
  auto writer = plugBlank("CDWRITER", "cd-writer", kCDR, kCdBlocks);
  ASSERT_NO_FATAL_FAILURE(start());
  const std::uint32_t dst = emu::DeviceEnvironment::refOf("CDWRITER");
  chooseDestination(dst);
  // Four audio tracks of 300, 300, 300 and 520 sectors.
  constexpr std::size_t kTrackSectors[] = {300, 300, 300, 520};
  std::string audio;
  for (std::size_t k = 0; k < std::size(kTrackSectors); ++k)
    audio += patternBytes(kTrackSectors[k] * 2352, static_cast<unsigned>(k + 1));
  struct Case {
    const char* name;
    std::string cue;
    std::string bin;
    std::uintmax_t cutTo;
    std::uint32_t lastShown;  // the last track's blocks as the table shows them
    const char* said;         // the sizes, after the data file's path
  };
  const Case cases[] = {
      {"data", "FILE \"d.bin\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n",
       patternBytes(std::size_t{2871} * 2048, 4), 2'000'000, 2871,
       " holds 2000000 bytes, 977 blocks of 2048 bytes, not the 2871 blocks (5879808 bytes) it "
       "held when it was chosen as the source"},
      {"audio",
       "FILE \"d.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
       "    INDEX 01 00:04:00\n  TRACK 03 AUDIO\n    INDEX 01 00:08:00\n  TRACK 04 AUDIO\n"
       "    INDEX 01 00:12:00\n",
       audio, std::uintmax_t{1300} * 2352, 520,
       " holds 3057600 bytes, 400 blocks of 2352 bytes for track 4, not the 520 blocks (3339840 "
       "bytes) it held when it was chosen as the source"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir_.path() / c.name;
    fs::create_directories(folder);
    writeFile(folder / "d.bin", c.bin);
    writeFile(folder / "d.cue", c.cue);
    chooseSourceImage(folder / "d.cue");
    ASSERT_EQ(window_->fileImageType(), kCopyImageBinCue);
    ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk)
        << sheetText().toStdString();
    BurnOptionsSheet* options = window_->burnOptionSheet();
    ASSERT_EQ(window_->sheets().currentSheet(), options->dialog.get()) << sheetText().toStdString();
    fs::resize_file(folder / "d.bin", c.cutTo);
    const std::string left = readText(folder / "d.bin");
    // A refresh of the window while the sheet is open shows the source as it was chosen.
    window_->deviceStatusDidChange();
    const GDT_DiscInfo* shown = window_->srcDiscInfo();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(GDT_Tracks(shown)[shown->trackCount - 1].length, c.lastShown);
    writer->clearLog();
    options->BSburnDiscButton->click();
    EXPECT_FALSE(runToResult());
    ASSERT_EQ(window_->sheets().currentSheet(), window_->alertSheet()->dialog.get())
        << sheetText().toStdString();
    const ResultSheet& result = *window_->alertSheet();
    EXPECT_EQ(result.ASErrorTitleField->text(), Msg::engineError(kErrPrepareFailed));
    const QString message = result.ASErrorMsgField->text();
    EXPECT_TRUE(message.contains(QStringLiteral("The data file ") + text(folder / "d.bin") +
                                 QString::fromLatin1(c.said)))
        << message.toStdString();
    expectNothingWritten(*writer);
    dismissResult();
    EXPECT_TRUE(readText(folder / "d.bin") == left) << "the data file is as it was left";
    // The disc may have gone out with the result: a blank one again for the next try.
    writer->load(env_.blankDisc(std::string(c.name) + "-again", kCDR, kCdBlocks));
    (void)MMC_TestUnitReady(dst, nullptr);
    devices_->refreshDiscStateNow(0, true);
  }

  // The audio pair whole again, chosen again, copies whole.
  writeFile(dir_.path() / "audio" / "d.bin", audio);
  chooseSourceImage(dir_.path() / "audio" / "d.cue");
  ASSERT_TRUE(burnToDrive()) << sheetText().toStdString();
  const fs::path copy = emu::DeviceEnvironment::dumpBinCue(*writer, dir_.path() / "audio-copy");
  ASSERT_FALSE(copy.empty());
  const ToolResult cut =
      runTool({"bchunk", "-w", binOf(copy), copy.string(), (dir_.path() / "track").string()});
  ASSERT_EQ(cut.exitCode, 0) << cut.output;
  std::size_t at = 0;
  for (std::size_t k = 0; k < std::size(kTrackSectors); ++k) {
    char wav[32];
    std::snprintf(wav, sizeof wav, "track%02zu.wav", k + 1);
    const std::string got = readText(dir_.path() / wav);
    const std::size_t bytes = kTrackSectors[k] * 2352;
    ASSERT_GE(got.size(), 44 + bytes) << wav;
    EXPECT_TRUE(got.compare(44, bytes, audio, at, bytes) == 0) << wav << " holds the bin's track";
    at += bytes;
  }
  dismissResult();
}

// A plain image that ends inside a block needs that block, completed with zeros, and the 2
// run-out blocks after it, as the engine counts them: on a blank disc of exactly that room the
// copy is offered and made whole; one block less, and the window refuses it before any job.
TEST_F(CopyWindow, APlainImageWithAPartBlockIsMeasuredAsTheEngineWritesIt) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  QUILLION_REQUIRE_TOOL("isoinfo");
  const fs::path iso = makePartBlockVolume();
  const auto blocks = static_cast<std::uint32_t>((fs::file_size(iso) + 2047) / 2048);
  auto fits = plugBlank("FITS", "cd-writer", kCDR, blocks + 2);
  plugBlank("SHORT", "cd-writer", kCDR, blocks + 1);
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(dropOnTracks({iso}));
  EXPECT_EQ(window_->dmgTotalBlocks(), blocks);
  ASSERT_NE(window_->srcDiscInfo(), nullptr);
  EXPECT_EQ(window_->srcDiscInfo()->usedBlocks, blocks);

  chooseDestination(emu::DeviceEnvironment::refOf("SHORT"));
  ASSERT_EQ(devices_->DDI_getDiscInfo(emu::DeviceEnvironment::refOf("SHORT"))->freeBlocks,
            blocks + 1);
  EXPECT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kRefused);
  EXPECT_TRUE(sheetText().contains(Msg::gui(QStringLiteral("Not Enough Space"))))
      << sheetText().toStdString();
  EXPECT_EQ(window_->runningJob().BPRef, 0u);
  dismissSheet();

  chooseDestination(emu::DeviceEnvironment::refOf("FITS"));
  ASSERT_TRUE(burnToDrive()) << sheetText().toStdString();
  expectCopyOf(iso, *fits, "part");
}

// A DVD of two sessions cannot be copied whole: refused before any job, to another drive, to
// an image file and in its own drive.
TEST_F(CopyWindow, ATwoSessionDvdIsRefusedOnEveryRoute) {
  emu::Medium twice = env_.blankDisc("TWICE", kDVDPlusR, kDvdBlocks);
  const std::vector<std::uint8_t> blocks(16 * emu::kBlockBytes, 0x5A);
  for (const bool last : {false, true}) {
    ASSERT_TRUE(twice.write(twice.nextWritable(), 16, blocks.data()));
    ASSERT_TRUE(twice.closeSession(!last, 0x00));
  }
  ASSERT_EQ(twice.sessions().size(), 2u);
  env_.plug("TWICE", "dvd-writer")->load(std::move(twice));
  plugBlank("DVDWRITER", "dvd-writer", kDVDR, kDvdBlocks);
  ASSERT_NO_FATAL_FAILURE(start());
  const std::uint32_t source = emu::DeviceEnvironment::refOf("TWICE");
  const std::uint32_t routes[] = {emu::DeviceEnvironment::refOf("DVDWRITER"), kBP_NativeImageWriter,
                                  source};
  for (const std::uint32_t destination : routes) {
    SCOPED_TRACE(destination);
    chooseSource(source);
    ASSERT_NE(window_->srcDiscInfo(), nullptr);
    EXPECT_EQ(window_->srcDiscInfo()->sessions, 2);
    chooseDestination(destination);
    if (destination == kBP_NativeImageWriter)
      window_->setImageWriterPath(kBP_NativeImageWriter, text(dir_.path() / "twice.wlt"));
    EXPECT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kRefused);
    EXPECT_TRUE(sheetText().contains(Msg::gui(QStringLiteral("DVDRW Copy Restriction Title"))))
        << sheetText().toStdString();
    EXPECT_EQ(window_->runningJob().BPRef, 0u);
    EXPECT_FALSE(window_->startedCopyThroughImage());
    dismissSheet();
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "twice.wlt"));
}

// A source just larger than the blank disc: within the overburn margin the copy asks first,
// one block past it the copy is refused.
TEST_F(CopyWindow, TheOverburnQuestionComesUpToTheMarginAndNoFurther) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  defaults_.set(QString::fromLatin1(VUKOverburnKey), true);
  const fs::path iso = makeVolume("cd");
  plugPressed("CDREADER", "reader", iso, kCDROM);
  plugBlank("SMALL", "cd-writer", kCDR, 100);
  ASSERT_NO_FATAL_FAILURE(start());
  const std::uint32_t small = emu::DeviceEnvironment::refOf("SMALL");
  chooseSource(emu::DeviceEnvironment::refOf("CDREADER"));
  chooseDestination(small);
  ASSERT_NO_FATAL_FAILURE(setToHDFirst(false));
  const GDT_DiscInfo* blank = devices_->DDI_getDiscInfo(small);
  ASSERT_NE(blank, nullptr);
  ASSERT_NE(window_->srcDiscInfo(), nullptr);
  const std::uint32_t free = blank->freeBlocks;
  // The source's blocks and the run-out the recorder writes after them.
  const std::uint32_t used = window_->srcDiscInfo()->usedBlocks + 2;
  ASSERT_GT(used, free + 1);
  const auto setMargin = [this](std::uint32_t blocks) {
    defaults_.set(QString::fromLatin1(VUKOverburnMinKey), static_cast<int>(blocks / 4500));
    defaults_.set(QString::fromLatin1(VUKOverburnSecKey), static_cast<int>(blocks / 75 % 60));
    defaults_.set(QString::fromLatin1(VUKOverburnFrameKey), static_cast<int>(blocks % 75));
  };
  const auto overburnQuestion = [this] {
    return qobject_cast<burn::OverburnPrompt*>(window_->sheets().currentSheet());
  };

  setMargin(used - free - 1);
  EXPECT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kRefused);
  EXPECT_TRUE(sheetText().contains(Msg::gui(QStringLiteral("Not Enough Space"))))
      << sheetText().toStdString();
  EXPECT_EQ(window_->runningJob().BPRef, 0u);
  dismissSheet();

  // Exactly at the margin: asked; declined, the drive is free again and nothing started.
  setMargin(used - free);
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  burn::OverburnPrompt* question = overburnQuestion();
  ASSERT_NE(question, nullptr) << sheetText().toStdString();
  question->cancelButton()->click();
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr);
  EXPECT_FALSE(window_->burnSettings().continueOverburn);
  EXPECT_EQ(devices_->statusOfDevice(small), kDriveReady);
  EXPECT_TRUE(window_->driveBar()->layoutDstDriveButton->isEnabled());
  EXPECT_EQ(window_->runningJob().BPRef, 0u);

  // Accepted: the options follow.
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  question = overburnQuestion();
  ASSERT_NE(question, nullptr);
  question->okButton()->click();
  BurnOptionsSheet& options = *window_->burnOptionSheet();
  ASSERT_EQ(window_->sheets().currentSheet(), options.dialog.get());
  EXPECT_TRUE(window_->burnSettings().continueOverburn);
  EXPECT_EQ(devices_->statusOfDevice(small), kDriveBurning);

  EXPECT_TRUE(options.BSsaoSwitch->isChecked()) << "overburning is written at once";
  EXPECT_TRUE(window_->useSAO());
  options.BScancelBurnOptionsButton->click();
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr);
  EXPECT_EQ(devices_->statusOfDevice(small), kDriveReady);
}

// Every copy through a file checks its room to the byte before any job: an image file needs
// 2352 bytes a used block and 10 MB more on its own volume; a temporary image (one drive, or
// to the hard disk first) its 2352-byte blocks and the native header, and the temporary
// folder keeps 512 KB to spare beside it. Exactly that much free is accepted, one byte less
// is refused as a full hard drive.
TEST_F(CopyWindow, EachCopyThroughAFileNeedsItsRoomToTheByte) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  const fs::path iso = makeVolume("cd");
  plugPressed("CDREADER", "reader", iso, kCDROM);
  plugPressed("ONLY", "cd-writer", iso, kCDROM);
  plugBlank("CDWRITER", "cd-writer", kCDR, kCdBlocks);
  // Shared with the services, which outlive this body.
  const auto tempFree = std::make_shared<std::uint64_t>(std::uint64_t{1} << 30);
  temp_ = makeTestTempFolders(defaults_, volume_, [tempFree] { return *tempFree; });
  ASSERT_NO_FATAL_FAILURE(start());
  const auto imageFree = std::make_shared<std::uint64_t>(std::uint64_t{1} << 30);
  const auto askedAt = std::make_shared<QStringList>();
  layoutServices().freeBytesAt = [imageFree, askedAt](const QString& path) {
    *askedAt << path;
    return *imageFree;
  };

  const fs::path image = dir_.path() / "copy.wlt";
  struct Case {
    const char* route;
    const char* source;
    const char* destination;  // nullptr: an image file
    std::uint64_t* free;      // the volume the route needs room on
    std::uint64_t extra;      // bytes beyond the raw blocks
    // The command itself answers the refusal; copying to disk first refuses later, from the
    // continuation that runs once the destination is accepted.
    bool refusedByCommand;
  };
  const Case cases[] = {
      {"one drive", "ONLY", "ONLY", tempFree.get(), 93'774 + 524'288, true},
      {"hard disk first", "CDREADER", "CDWRITER", tempFree.get(), 93'774 + 524'288, false},
      {"image file", "CDREADER", nullptr, imageFree.get(), 10'485'760, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    const std::uint32_t source = emu::DeviceEnvironment::refOf(c.source);
    chooseSource(source);
    if (c.destination) {
      chooseDestination(emu::DeviceEnvironment::refOf(c.destination));
      if (source != emu::DeviceEnvironment::refOf(c.destination)) {
        ASSERT_NO_FATAL_FAILURE(setToHDFirst(true));
      }
    } else {
      chooseDestination(kBP_NativeImageWriter);
      window_->setImageWriterPath(kBP_NativeImageWriter, text(image));
    }
    ASSERT_NE(window_->srcDiscInfo(), nullptr);
    const std::uint64_t needed = std::uint64_t{window_->srcDiscInfo()->usedBlocks} * 2352 + c.extra;

    *c.free = needed - 1;
    const BaseLayoutWinCtlr::BurnCheck refused = window_->BSburnDisc();
    if (c.refusedByCommand) {
      EXPECT_EQ(refused, BaseLayoutWinCtlr::BurnCheck::kRefused);
    }
    EXPECT_TRUE(sheetText().contains(Msg::gui(QStringLiteral("Not Enough Space"))))
        << sheetText().toStdString();
    EXPECT_TRUE(sheetText().contains(Msg::gui(QStringLiteral("Not Enough Space In Hard Drive"))))
        << sheetText().toStdString();
    EXPECT_EQ(window_->runningJob().BPRef, 0u);
    EXPECT_FALSE(window_->startedCopyThroughImage());
    if (c.destination) {
      EXPECT_TRUE(window_->singleDriveTempPath().isEmpty()) << "no temporary image";
    }
    EXPECT_FALSE(fs::exists(image));
    EXPECT_EQ(devices_->statusOfDevice(source), kDriveReady);
    dismissSheet();

    *c.free = needed;
    ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk)
        << sheetText().toStdString();
    EXPECT_NE(window_->runningJob().BPRef, 0u);
    if (!c.destination) {
      // The image file's own volume is asked, and the copy runs into it.
      EXPECT_EQ(askedAt->last(), text(image));
      ASSERT_TRUE(runToResult()) << sheetText().toStdString();
      EXPECT_TRUE(fs::exists(image));
      dismissResult();
      continue;
    }
    // The read into the temporary image starts; cancelled, it leaves nothing behind.
    ASSERT_EQ(window_->sheets().currentSheet(), window_->imageProgressSheet())
        << sheetText().toStdString();
    const QString temp = window_->singleDriveTempPath();
    // The job makes the temporary image on its own thread once it has started.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!fs::exists(temp.toStdString()) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(fs::exists(temp.toStdString()));
    cancelRead();
    EXPECT_EQ(window_->sheets().currentSheet(), nullptr) << sheetText().toStdString();
    EXPECT_FALSE(fs::exists(temp.toStdString()));
    EXPECT_EQ(devices_->statusOfDevice(source), kDriveReady);
    *c.free = std::uint64_t{1} << 30;
  }
  EXPECT_EQ(askedAt->size(), 2) << "only the image file's volume is asked, once a try";
}

// A copy into an image file: the Documents folder the window proposes is made when a fresh
// account has none; a file already at the image's path stays until the user answers Replace;
// another missing folder is said as missing, never as a full disk.
TEST_F(CopyWindow, TheImageFileIsWrittenIntoAFolderThatIsThereAndOverAFileOnlyAfterReplace) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  startCdToCdr();
  ASSERT_TRUE(window_);
  const std::uint32_t reader = emu::DeviceEnvironment::refOf("CDREADER");
  chooseSource(reader);
  const QString documents = ZEBUtils::getUserDocumentDirectoryPath();
  ASSERT_TRUE(documents.startsWith(tempRoot())) << documents.toStdString();
  ASSERT_TRUE(QDir(documents).removeRecursively());

  // The proposed file in the Documents folder, which is not there yet.
  chooseDestination(kBP_NativeImageWriter);
  const QString proposed = window_->cdImageWriterPath();
  ASSERT_TRUE(proposed.startsWith(documents)) << proposed.toStdString();
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk) << sheetText().toStdString();
  ASSERT_TRUE(runToResult()) << sheetText().toStdString();
  EXPECT_TRUE(fs::exists(proposed.toStdString()));
  dismissResult();

  // A file there: Cancel keeps it and starts nothing; Replace writes the copy over it.
  const QString precious = text(dir_.path() / "precious.wlt");
  const QByteArray kept("nineteen bytes here");
  ASSERT_TRUE(writeFileBytes(precious, kept));
  window_->setImageWriterPath(kBP_NativeImageWriter, precious);
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  ASSERT_TRUE(answerReplaceQuestion(window_->sheets(), false)) << sheetText().toStdString();
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr) << sheetText().toStdString();
  EXPECT_EQ(window_->runningJob().BPRef, 0u);
  EXPECT_EQ(devices_->statusOfDevice(reader), kDriveReady);
  EXPECT_EQ(fileBytes(precious), kept);
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  ASSERT_TRUE(answerReplaceQuestion(window_->sheets(), true));
  ASSERT_TRUE(runToResult()) << sheetText().toStdString();
  dismissResult();
  EXPECT_GT(fs::file_size(precious.toStdString()), 300'000u);

  // A folder of the user's that is gone: said by its name.
  const fs::path gone = dir_.path() / "gone";
  window_->setImageWriterPath(kBP_NativeImageWriter, text(gone / "copy.wlt"));
  EXPECT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kRefused);
  EXPECT_TRUE(sheetText().contains(Msg::gui(QStringLiteral("Image Folder Missing"))))
      << sheetText().toStdString();
  EXPECT_TRUE(sheetText().contains(text(gone))) << sheetText().toStdString();
  EXPECT_FALSE(sheetText().contains(Msg::gui(QStringLiteral("Not Enough Space In Hard Drive"))));
  EXPECT_FALSE(fs::exists(gone)) << "only the Documents folder is made";
  EXPECT_EQ(window_->runningJob().BPRef, 0u);
  EXPECT_EQ(devices_->statusOfDevice(reader), kDriveReady);
  dismissSheet();
}

// A cue sheet the reader refuses, chosen through Change Image… or dropped, is said to be
// refused, by the reader's title, with the reader's words for what is wrong and where, and
// with what a copied cue sheet must be; the image chosen before stays the source after Change
// Image…, and a damaged native image is told the same way.
TEST_F(CopyWindow, AnImageTheReaderRefusesIsSaidToBeRefused) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  const fs::path iso = makeVolume("vol");
  plugBlank("CDWRITER", "cd-writer", kCDR, kCdBlocks);
  ASSERT_NO_FATAL_FAILURE(start());
  fs::copy_file(iso, dir_.path() / "pair.bin");
  std::ofstream(dir_.path() / "pair.cue")
      << "FILE \"pair.bin\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n";
  chooseSourceImage(dir_.path() / "pair.cue");
  ASSERT_NE(window_->srcDiscInfo(), nullptr);

  fs::copy_file(iso, dir_.path() / "two.bin");
  fs::copy_file(iso, dir_.path() / "more.bin");
  std::ofstream(dir_.path() / "two.cue")
      << "FILE \"two.bin\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"
      << "FILE \"more.bin\" BINARY\n  TRACK 02 MODE1/2048\n    INDEX 01 00:00:00\n";
  writeFile(dir_.path() / "damaged.wlt", std::string(4096, 'w'));
  struct Case {
    const char* file;
    EngineStatus status;
    const char* messageKey;
    const char* why;  // the reader's words, when it gives any
  };
  const Case cases[] = {
      {"two.cue", kErrCueParse, "Cue Sheet Not Copied Message",
       "line 4 names a second data file, \"more.bin\", where one data file must hold every "
       "track"},
      {"damaged.wlt", kErrImageOpen, "Image Not Readable Message", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    QString title;
    QString ignored;
    ErrorManager::returnErrorStrings(c.status, MMC_SenseData{}, &title, &ignored);
    const QString why = QString::fromLatin1(c.why);
    const QString message = cfmt(
        Msg::gui(QString::fromLatin1(c.messageKey)), QString::fromLatin1(c.file),
        why.isEmpty()
            ? why
            : QStringLiteral("the cue ") + text(dir_.path() / c.file) + QStringLiteral(": ") + why);
    chooseSourceImage(dir_.path() / c.file);
    EXPECT_TRUE(sheetText().contains(title)) << sheetText().toStdString();
    EXPECT_TRUE(sheetText().contains(message)) << sheetText().toStdString();
    dismissSheet();
    EXPECT_EQ(window_->cdImageReaderPath(), text(dir_.path() / "pair.cue")) << "the source stays";
    ASSERT_NE(window_->srcDiscInfo(), nullptr);
    // Dropped on the table, it is told the same way.
    EXPECT_FALSE(dropOnTracks({dir_.path() / c.file}));
    EXPECT_TRUE(sheetText().contains(message)) << sheetText().toStdString();
    dismissSheet();
    chooseSourceImage(dir_.path() / "pair.cue");
  }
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
  // The recommended switch turned on again puts session-at-once back on: a copy is whole
  // only when written at once.
  options->BSsmartSwitch->setChecked(false);
  ASSERT_TRUE(options->BSsaoSwitch->isEnabled());
  options->BSsaoSwitch->setChecked(false);
  EXPECT_FALSE(window_->useSAO());
  options->BSsmartSwitch->setChecked(true);
  EXPECT_TRUE(options->BSsaoSwitch->isChecked());
  EXPECT_TRUE(window_->useSAO());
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

// An alert told once the speed test has read the source, before the timer starts the burn,
// waits: the copy goes on to its result, and the alert shows once that has been read, never in
// the gap between the copy's sheets.
TEST_F(CopyWindow, AnAlertToldBetweenTheSpeedTestAndTheBurnWaitsForTheCopy) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  QUILLION_REQUIRE_TOOL("isoinfo");
  fs::path iso;
  ASSERT_NO_FATAL_FAILURE(openSpeedTestedCopy(3'000'000, iso));
  window_->burnOptionSheet()->BSburnDiscButton->click();
  ASSERT_TRUE(window_->isSpeedTestTimerRunning());
  window_->tellInTurn(QStringLiteral("Not Enough Space"), QStringLiteral("Not Enough Cache Space"));
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr) << "the copy keeps the window";
  EXPECT_EQ(window_->alertsWaiting(), 1u);
  timers_.advance(1s);
  EXPECT_FALSE(window_->isSpeedTestTimerRunning());
  ASSERT_TRUE(runToResult()) << sheetText().toStdString();
  EXPECT_EQ(window_->alertsWaiting(), 1u) << "the result comes first";
  expectCopyOf(iso, *writer_, "alert-after");
  dismissResult();
  QCoreApplication::processEvents();
  auto* shown = qobject_cast<QMessageBox*>(window_->sheets().currentSheet());
  ASSERT_NE(shown, nullptr) << "the alert shows once the copy has ended";
  EXPECT_EQ(shown->text(), Msg::gui(QStringLiteral("Not Enough Space")));
  EXPECT_EQ(window_->alertsWaiting(), 0u);
}

TEST_F(CopyWindow, ASlowSourceIsOfferedTheSpeedItCanFeed) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  QUILLION_REQUIRE_TOOL("isoinfo");
  defaults_.set(QString::fromLatin1(VUKTestSrcPromptKey), 0);
  fs::path iso;
  ASSERT_NO_FATAL_FAILURE(openSpeedTestedCopy(3'000'000, iso));
  BurnOptionsSheet* options = window_->burnOptionSheet();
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
    const char* message;
  };
  const std::string sync = std::string(1, '\0') + std::string(10, '\xFF') + std::string(1, '\0');
  // Each refusal says which kind of image it is: raw sectors scrambled (the first sector is
  // not at a disc's first address), an encrypted image, raw sectors of a mode no copy writes.
  const Case cases[] = {
      {"scrambled.qdi", sync + std::string("\x12\x34\x56\x01", 4), "",
       "Scrambled Image Not Supported"},
      {"locked.dmg", "x", "cdsaencr", "Encrypted Image Not Supported"},
      {"mode0.qdi", sync + std::string("\x00\x02\x00\x00", 4), "", "Image Format Not Supported"},
  };
  for (const Case& c : cases) {
    const fs::path path = dir_.path() / c.name;
    writeFile(path, c.head + std::string(4096, 'z') + c.tail);
    EXPECT_FALSE(dropOnTracks({path})) << c.name;
    EXPECT_TRUE(sheetText().contains(Msg::gui(QStringLiteral("Format Not Supported")))) << c.name;
    EXPECT_TRUE(sheetText().contains(
        cfmt(Msg::gui(QString::fromLatin1(c.message)), QString::fromLatin1(c.name))))
        << c.name << ": " << sheetText().toStdString();
    dismissSheet();
    EXPECT_EQ(window_->cdImageReaderPath(), text(iso)) << c.name << ": the source stays";
    EXPECT_EQ(window_->fileImageType(), kCopyImageDisk) << c.name;
  }
  // A compressed image whose chunks do not unpack: taken for checking, then refused with
  // the same message, and no longer the source.
  QByteArray damaged = udifImage(QByteArray(2048 * 8, 'a'));
  damaged.replace(0, 8, QByteArray(8, '\0'));
  const fs::path broken = dir_.path() / "broken.dmg";
  writeFile(broken, std::string_view(damaged.constData(), static_cast<std::size_t>(damaged.size())));
  EXPECT_TRUE(dropOnTracks({broken}));
  EXPECT_TRUE(sheetText().contains(Msg::gui(QStringLiteral("Format Not Supported"))))
      << sheetText().toStdString();
  dismissSheet();
  EXPECT_TRUE(window_->cdImageReaderPath().isEmpty());
  EXPECT_EQ(window_->srcDiscInfo(), nullptr);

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
  ASSERT_NO_FATAL_FAILURE(startThroughHardDisk(iso, [](emu::EmulatedDrive& reader) {
    // Every way of reading a block fails part of the way in.
    for (const std::uint8_t opcode : {std::uint8_t{0x28}, std::uint8_t{0xA8}, std::uint8_t{0xBE}})
      reader.addFault(emu::FaultRule{.opcode = opcode,
                                     .fromCall = 3,
                                     .action = emu::FaultAction::CheckCondition,
                                     .key = 0x03,
                                     .asc = 0x11,
                                     .ascq = 0x00});
  }));
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  const QString temp = window_->singleDriveTempPath();
  ASSERT_NO_FATAL_FAILURE(finishRead());
  EXPECT_NE(window_->sheets().currentSheet(), window_->burnOptionSheet()->dialog.get());
  EXPECT_FALSE(sheetText().isEmpty()) << "the engine's error is shown";
  dismissSheet();
  expectReadUndone(temp);
}

// A read into the temporary image whose preparation fails says why, naming the drive and the
// track it could not describe, not the bare status; nothing is left of the read and the drive
// is chosen again.
TEST_F(CopyWindow, AReadIntoTheTemporaryImageThatCannotBePreparedSaysWhy) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  std::shared_ptr<emu::EmulatedDrive> reader;
  ASSERT_NO_FATAL_FAILURE(reader = startThroughHardDisk(makeVolume("cd")));
  // Once the read's job is made, the reader describes no track any more.
  bool armed = false;
  reader->addFault(emu::FaultRule{.opcode = 0x51,  // READ DISC INFORMATION
                                  .action = emu::FaultAction::Hook,
                                  .hook = [&] {
                                    if (armed || window_->runningJob().BPRef == 0) return;
                                    armed = true;
                                    reader->addFault(
                                        emu::FaultRule{.opcode = 0x52,  // READ TRACK INFORMATION
                                                       .action = emu::FaultAction::CheckCondition,
                                                       .key = 0x05,
                                                       .asc = 0x24,
                                                       .ascq = 0x00});
                                  }});
  // The copy's checks pass; the read it starts is refused as it is prepared.
  (void)window_->BSburnDisc();
  ASSERT_TRUE(armed);
  EXPECT_TRUE(sheetText().contains(Msg::engineError(kErrPrepareFailed)))
      << sheetText().toStdString();
  const std::uint32_t src = emu::DeviceEnvironment::refOf("CDREADER");
  EXPECT_TRUE(sheetText().contains(QStringLiteral("Track 1 of the disc in QUILLION CDREADER "
                                                  "(Drive Ref: ") +
                                   QString::number(src) + QStringLiteral(") cannot be read")))
      << sheetText().toStdString();
  const QString temp = window_->singleDriveTempPath();
  dismissSheet();
  expectReadUndone(temp);
}

}  // namespace copy_windows

}  // namespace quillion::test
