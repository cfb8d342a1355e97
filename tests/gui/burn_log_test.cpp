// SPDX-License-Identifier: GPL-2.0-or-later
// The burn log's bytes: a whole block for an emulated drive and for the image writer, the
// end blocks of each result, the null file, and appending the temporary log to the user's.
#include "services/burn_log.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "device_environment.h"
#include "framework/messages.h"
#include "quillion/GU.h"
#include "services/device_list_manager.h"
#include "support/drives_listed.h"
#include "support/gui_test_env.h"

using namespace quillion;
using namespace quillion::emu;
using quillion::test::GuiTest;

namespace {

BurnLogFacts fixedFacts() {
  BurnLogFacts f;
  f.processorType = "Test CPU";
  f.numberOfProcessors = "2 CPU(s)";
  f.processorSpeed = "1999 Mhz";
  f.totalMemory = "4096 MB";
  f.memoryAvailable = "1024";
  f.systemVersion = "Débian 12";  // not ASCII: written as its UTF-8 bytes
  f.applicationVersion = "0.1";
  f.driveDatabaseVersion = "3";
  int calls = 0;
  f.now = [calls]() mutable {
    return ++calls == 1 ? QString("Thu Dec 10 12:00:00 2026") : QString("later");
  };
  return f;
}

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// The expected header, written out line by line; LF ends each line.
QByteArray header(const char* driveLines) {
  return QByteArray(
             "\n\n=============== BEGIN OF LOG ===============\n< System Info >\n"
             "Processor Type: Test CPU\nNumber of Processors: 2 CPU(s)\n"
             "Processor Speed: 1999 Mhz\nSystem Memory: 4096 MB\nMemory Available: 1024\n"
             "Operating System: D\xC3\xA9"
             "bian 12\nQuickTime Version: Unknown\nLanguage: English\n\n"
             "< Quillion Info >\nVersion Number: 0.1\nDrive Database Version: 3\n\n"
             "< Drive Information >\n") +
         driveLines + "\nStarted Burn Process: Thu Dec 10 12:00:00 2026\n";
}

class BurnLogTest : public GuiTest {
 protected:
  QString dir_ = quillion::test::makeTempDir("burnlog");
};

}  // namespace

TEST_F(BurnLogTest, AWholeBlockForADrive) {
  DeviceEnvironment env;
  auto config = *DriveConfig::preset("cd-writer");
  config.name = config.product = "LOGGED";
  EmulatedBus::instance().plug(config);
  env.start();
  DeviceListManager list(QString(), [](QObject*, std::function<void()> fn) { fn(); });
  ASSERT_TRUE(quillion::test::waitForDrivesListedQuietly(list));
  const std::uint32_t ref = DeviceEnvironment::refOf("LOGGED");
  const BurnLogFacts facts = fixedFacts();

  const QString path = dir_ + "/drive.log";
  std::FILE* file = GU_Log_Open(QFile::encodeName(path).constData());
  ASSERT_NE(file, nullptr);
  BurnLog::writeLogFileHeader(file, &list, ref, facts);
  BurnLog::writeToLogFile(file, "Writing track 1\r");
  BurnLog::writeLogFileEnd(file, kBurnFailed, "00:01:02", "Reserve Track Failed",
                           "((05h, 24h, 00h), x)", facts);
  GU_Log_Close(file);

  // The header and the end are the burn log's own lines; a message is written as given.
  const QByteArray expected =
      header(
          "Vendor: QUILLION\nModel: LOGGED\nFirmware Version: 1.00\nCache Size: 2 MB\n"
          "Buffer Underrun Protection(BUP): YES\nOverburn Support: YES\nInterface: atapi\n") +
      "Writing track 1\r"
      "Burn Result: Error(s) Occurred\nReserve Track Failed\nError Msg: ((05h, 24h, 00h), x)\n"
      "Time Elapsed: 00:01:02\nFinished Burn Process: later\n\n"
      "=============== END OF LOG ===============\n\n\n";
  EXPECT_EQ(readAll(path), expected);
}

TEST_F(BurnLogTest, TheImageWritersAndTheEndOfEachResult) {
  EXPECT_EQ(BurnLog::vendorName(nullptr, kBP_NativeImageWriter), "Image Writer");
  EXPECT_EQ(BurnLog::vendorName(nullptr, kBP_ISOImageWriter), "ISO Writer");
  for (auto text :
       {BurnLog::modelName, BurnLog::firmwareVersion, BurnLog::cacheSize, BurnLog::deviceInterface,
        BurnLog::bufferUnderrunSupport, BurnLog::overburnSupport})
    EXPECT_EQ(text(nullptr, kBP_NativeImageWriter), "N/A");

  struct Case {
    int result;
    const char* title;
    const char* message;
    const char* end;
  };
  const Case cases[] = {
      {kBurnSuccessful, "", "", "Burn Result: Successful\nTime Elapsed: 5s\n\n"},
      {kBurnCancelled, "T", "M", "Burn Result: Cancelled\nTime Elapsed: 5s\n\n"},
      {kBurnFailed, "T", "", "Burn Result: Error(s) Occurred\nTime Elapsed: 5s\n\n"},
      {kBurnFailed, "T", "M",
       "Burn Result: Error(s) Occurred\nT\nError Msg: M\nTime Elapsed: 5s\n"},
  };
  for (const Case& c : cases) {
    const QString path = dir_ + QStringLiteral("/end%1%2.log").arg(c.result).arg(c.message);
    std::FILE* file = GU_Log_Open(QFile::encodeName(path).constData());
    ASSERT_NE(file, nullptr);
    BurnLogFacts facts = fixedFacts();
    facts.now = [] { return QString("now"); };
    BurnLog::writeLogFileEnd(file, c.result, "5s", c.title, c.message, facts);
    GU_Log_Close(file);
    EXPECT_EQ(readAll(path),
              QByteArray(c.end) +
                  "Finished Burn Process: now\n\n=============== END OF LOG ===============\n\n\n")
        << c.result << c.message;
  }

  // Without a file nothing is written, and nothing breaks.
  BurnLog::writeLogFileHeader(nullptr, nullptr, kBP_NativeImageWriter, fixedFacts());
  BurnLog::writeToLogFile(nullptr, "x");
  BurnLog::writeLogFileEnd(nullptr, kBurnSuccessful, "", "", "", fixedFacts());
  EXPECT_TRUE(QDir(dir_).entryList(QDir::Files).size() == 4);
}

// The engine's error lines get the status's title: with the drive's sense after a colon, and
// a status without sense (a stop) with its title alone, never an empty sense.
TEST_F(BurnLogTest, ErrorLinesGetTheirTitles) {
  struct Case {
    const char* engine;
    const char* logged;
  };
  const Case cases[] = {
      {"Error -1191 ((03h, 0ch, 00h), Medium Error, Write error)",
       "Error -1191 Drive Refused The Data: ((03h, 0ch, 00h), Medium Error, Write error)"},
      {"Error -1130", "Error -1130 The Burn Was Cancelled"},
      {"Error 12345 text", "Error 12345 text"},  // a status without a title
      {"=> Error -1130", "=> Error -1130"},      // not an error line
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BurnLog::withErrorTitles(QByteArray("x\n") + c.engine + "\ny"),
              QByteArray("x\n") + c.logged + "\ny")
        << c.engine;
  }
}

// The engine names a drive by its reference, a number no window shows; the burn log names it
// as the windows do, the columns of a block kept, and leaves every other byte alone.
TEST_F(BurnLogTest, DrivesAreNamedAsTheWindowsNameThem) {
  const BurnLog::DriveNames names = {{7, "2. QUILLION WRITER (USB)"},
                                     {kBP_ISOImageWriter, "ISO Image Writer"}};
  struct Case {
    const char* engine;
    const char* logged;
  };
  const Case cases[] = {
      {"=> Write thread start @ now\n   Drive Ref : 7\n   Burn Type : TAO",
       "=> Write thread start @ now\n   Drive     : 2. QUILLION WRITER (USB)\n   Burn Type : TAO"},
      {"?? The disc in QUILLION WRITER (Drive Ref: 7) is a BD-R",
       "?? The disc in QUILLION WRITER (Drive: 2. QUILLION WRITER (USB)) is a BD-R"},
      {"Drive Ref: 4294967294 and Drive Ref: 7",
       "Drive: ISO Image Writer and Drive: 2. QUILLION WRITER (USB)"},
      {"Drive Ref: 8", "Drive Ref: 8"},  // a drive the windows did not list
      {"Drive Ref: 77", "Drive Ref: 77"},
      {"Drive Ref: x", "Drive Ref: x"},
      // A file name that is no UTF-8 keeps its bytes.
      {"/m\xE9"
       "dia/a.bin Drive Ref: 7",
       "/m\xE9"
       "dia/a.bin Drive: 2. QUILLION WRITER (USB)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(BurnLog::withDriveNames(c.engine, names), QByteArray(c.logged)) << c.engine;
  EXPECT_EQ(BurnLog::withDriveNames("Drive Ref: 7", {}), QByteArray("Drive Ref: 7"));
}

// The names are taken from the device list: each drive under its number, and the image
// writers under their titles.
TEST_F(BurnLogTest, TheNamesAreTheDeviceListsTitles) {
  DeviceEnvironment env;
  for (const char* name : {"FIRST", "SECOND"}) {
    auto config = *DriveConfig::preset("cd-writer");
    config.name = config.product = name;
    EmulatedBus::instance().plug(config);
  }
  env.start();
  DeviceListManager list(QString(), [](QObject*, std::function<void()> fn) { fn(); });
  ASSERT_TRUE(quillion::test::waitForDrivesListedQuietly(list));
  const BurnLog::DriveNames names = BurnLog::driveNamesOf(&list);
  for (const char* name : {"FIRST", "SECOND"}) {
    const std::uint32_t ref = DeviceEnvironment::refOf(name);
    ASSERT_TRUE(names.count(ref)) << name;
    EXPECT_EQ(names.at(ref), list.titleOfDrive(ref, true));
    EXPECT_TRUE(names.at(ref).contains(QString::fromLatin1(name)));
  }
  EXPECT_EQ(names.at(kBP_NativeImageWriter), Msg::gui(QStringLiteral("CD Image Writer")));
  EXPECT_TRUE(BurnLog::driveNamesOf(nullptr).empty());
}

TEST_F(BurnLogTest, TheTemporaryLogIsAppendedThenRemoved) {
  qputenv("XDG_STATE_HOME", (dir_ + "/state").toUtf8());
  const QString logPath = BurnLog::burnLogPath();
  EXPECT_EQ(logPath, dir_ + "/state/quillion/vuklog.txt");
  const QString first = dir_ + "/t1.log", second = dir_ + "/t2.log";
  // The engine ends its lines with CR; the burn log has LF line ends, one per line.
  for (const auto& [path, text] : {std::pair{first, QByteArray("one\n\r?? engine line\r")},
                                   std::pair{second, QByteArray("two\r\nthree\r\r")}}) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  }
  EXPECT_TRUE(BurnLog::appendLogFile(first));
  EXPECT_TRUE(BurnLog::appendLogFile(second));
  const QByteArray lines = "one\n\n?? engine line\ntwo\nthree\n\n";
  EXPECT_EQ(readAll(logPath), lines);
  EXPECT_FALSE(readAll(logPath).contains('\r'));
  EXPECT_FALSE(QFileInfo::exists(first));
  EXPECT_FALSE(QFileInfo::exists(second));
  EXPECT_FALSE(BurnLog::appendLogFile(dir_ + "/missing.log"));
  EXPECT_EQ(readAll(logPath), lines);
  qunsetenv("XDG_STATE_HOME");
}
