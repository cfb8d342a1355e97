// SPDX-License-Identifier: GPL-2.0-or-later
#include "framework/messages.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "framework/xdg_paths.h"
#include "quillion/status.h"
#include "support/builtin_messages.h"
#include "support/gui_test_env.h"

using namespace quillion;
using quillion::test::GuiTest;

namespace {

// Parsing splits each line at its first unescaped '=', accepts CRLF endings, skips '#' comments
// and blank lines, turns \n, \t, \= and \# into their characters and keeps surrounding spaces.
TEST(StringTable, ParsesEntriesEscapesAndBadLines) {
  std::vector<int> bad;
  const StringTable t = StringTable::parse(
      QStringLiteral("# comment\r\n"
                     "OK=Okay\r\n"
                     "\n"
                     "Sum\\=Total=a=b\n"  // escaped '=' in the key, plain '=' in the text
                     "Two Lines=one\\ntwo\\t!\n"
                     "\\#Hash=not a comment\n"
                     " KB= KB \n"  // spaces belong to key and text
                     "no separator here\n"
                     "Empty=\n"),
      &bad);
  EXPECT_EQ(t.lookup(QStringLiteral("OK")), QStringLiteral("Okay"));
  EXPECT_EQ(t.lookup(QStringLiteral("Sum=Total")), QStringLiteral("a=b"));
  EXPECT_EQ(t.lookup(QStringLiteral("Two Lines")), QStringLiteral("one\ntwo\t!"));
  EXPECT_EQ(t.lookup(QStringLiteral("#Hash")), QStringLiteral("not a comment"));
  EXPECT_EQ(t.lookup(QStringLiteral(" KB")), QStringLiteral(" KB "));
  // find returns an optional, so an entry with empty text is present and holds an empty string,
  // unlike an absent key.
  EXPECT_EQ(t.find(QStringLiteral("Empty")), QString());
  // The six entries include Empty; comment, blank and malformed lines add none.
  EXPECT_EQ(t.size(), 6);
  EXPECT_EQ(bad, std::vector<int>{8});
  // lookup on an unknown key gives back the key itself.
  EXPECT_EQ(t.lookup(QStringLiteral("Missing Key")), QStringLiteral("Missing Key"));
}

class MessagesTest : public GuiTest {
 protected:
  // Clearing the installed tables keeps one test's tables from reaching the next, which then loads
  // afresh.
  void TearDown() override {
    Msg::install(nullptr);
    GuiTest::TearDown();
  }
  // Writes <userDataDir>/<table>.txt, creating the directory first; a failed open stops only this
  // helper, not the calling test.
  void writeOverride(const char* table, const QByteArray& text) {
    QDir().mkpath(userDataDir());
    QFile f(userDataDir() + QLatin1Char('/') + QLatin1String(table) + QStringLiteral(".txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  }
};

TEST_F(MessagesTest, BuiltInTablesAnswerByKeyAndByNumber) {
  test::ScopedBuiltInMessages builtIn;
  EXPECT_EQ(Msg::gui(QStringLiteral("OK")), QStringLiteral("OK"));
  EXPECT_EQ(Msg::gui(QStringLiteral("Data CD Title")), QStringLiteral("Data Disc"));
  EXPECT_EQ(Msg::gui(QStringLiteral("No Such Key In Any Table")),
            QStringLiteral("No Such Key In Any Table"));

  // 65536 - 1134 is 64402, which read as a signed 16-bit value is -1134.
  EXPECT_EQ(Msg::engineError(kErrReserveTrack), QStringLiteral("Reserve Track Failed"));
  // A status carried in a wider unsigned field names the same entry.
  EXPECT_EQ(Msg::engineError(65536 - 1134), QStringLiteral("Reserve Track Failed"));
  // With no entry, engineError falls back to the decimal number.
  EXPECT_EQ(Msg::engineError(-4242), QStringLiteral("-4242"))
      << "no entry: the number is the title";
}

TEST_F(MessagesTest, EngineErrorTableKeysAreStatusNumbers) {
  // This table is read straight from the Qt resource, without user overrides, and its keys are
  // decimal status numbers.
  const StringTable t =
      StringTable::fromFile(QStringLiteral(":/quillion/strings/EngineErrorMsgs.txt"));
  EXPECT_GT(t.size(), 40);
  for (EngineStatus s : {kErrBadArgument, kErrNoDrive, kErrCheckCondition, kErrTreeDuplicateTitle,
                         kErrImageMagic, kErrCueData, kErrPlatformCannotServe})
    EXPECT_TRUE(t.find(QString::number(s)).has_value()) << s;
}

// A text that names a command ending in an ellipsis ends its own sentence without a fourth
// dot ("Change Image…." reads as a typing slip).
TEST_F(MessagesTest, NoTextEndsAnEllipsisWithAFullStop) {
  QFile table(QStringLiteral(":/quillion/strings/GUIMsgs.txt"));
  ASSERT_TRUE(table.open(QIODevice::ReadOnly));
  // Matches either the single ellipsis character or three dots, followed by one more full stop.
  const QRegularExpression fourDots(QStringLiteral("(…|\\.\\.\\.)\\."));
  int lines = 0;
  // Every raw line is checked, comments included; the count also takes the empty piece after a
  // final newline.
  for (const QString& line : QString::fromUtf8(table.readAll()).split(QLatin1Char('\n'))) {
    ++lines;
    EXPECT_FALSE(fourDots.match(line).hasMatch()) << line.toStdString();
  }
  EXPECT_GT(lines, 100);
}

TEST_F(MessagesTest, UserFilesOverrideSingleEntries) {
  writeOverride("GUIMsgs", "OK=Okay\nNew Key=New Text\n");
  writeOverride("EngineErrorMsgs", "-1134=Track Could Not Be Reserved\n");
  // Nothing installed: the first use loads from $XDG_DATA_HOME/quillion.
  Msg::install(nullptr);
  EXPECT_EQ(Msg::gui(QStringLiteral("OK")), QStringLiteral("Okay"));
  EXPECT_EQ(Msg::gui(QStringLiteral("New Key")), QStringLiteral("New Text"));
  EXPECT_EQ(Msg::gui(QStringLiteral("Cancel")), QStringLiteral("Cancel")) << "other entries stay";
  EXPECT_EQ(Msg::engineError(-1134), QStringLiteral("Track Could Not Be Reserved"));
  // -1171 is absent from the user file, so the built-in entry still answers: overrides merge entry
  // by entry.
  EXPECT_EQ(Msg::engineError(-1171), QStringLiteral("Drive Not Found"));
}

}  // namespace

namespace {

// Every status the engine can answer, read from the header the engine itself compiles with,
// so a code added there without a title here fails at once.
std::vector<int> engineStatusCodes() {
  // If QUILLION_SOURCE_DIR is unset the path is relative and the open fails, giving an empty list
  // that the caller's size check reports.
  QFile header(QString::fromLocal8Bit(qgetenv("QUILLION_SOURCE_DIR")) +
               QStringLiteral("/Engine/include/quillion/status.h"));
  if (!header.open(QIODevice::ReadOnly)) return {};
  std::vector<int> codes;
  // Only negative codes written as "kName = -N," are taken; zero, positive values and an entry
  // without a trailing comma are skipped.
  const QRegularExpression entry(QStringLiteral(R"(^\s*k\w+\s*=\s*(-\d+)\s*,)"));
  for (const QByteArray& line : header.readAll().split('\n')) {
    const auto match = entry.match(QString::fromUtf8(line));
    if (match.hasMatch()) codes.push_back(match.captured(1).toInt());
  }
  return codes;
}

}  // namespace

TEST_F(MessagesTest, EveryEngineStatusHasATitle) {
  test::ScopedBuiltInMessages builtIn;
  const std::vector<int> codes = engineStatusCodes();
  ASSERT_GT(codes.size(), 40u) << "status.h was not found or not parsed";
  for (int code : codes) {
    // A status without a title would come back as its own number.
    EXPECT_NE(Msg::engineError(code), QString::number(code)) << "no title for " << code;
  }
}

TEST_F(MessagesTest, ShippedDataFilesAreTakenFromTheUserBeforeTheMachine) {
  const QString machine = test::makeTempDir("machine-data");
  const QByteArray savedDirs = qgetenv("XDG_DATA_DIRS");
  // Limiting the machine search path to the temporary directory keeps copies installed elsewhere
  // from being found.
  qputenv("XDG_DATA_DIRS", machine.toUtf8());
  const QString name = QStringLiteral("vcd_bkg.jpg");
  // An empty string means no copy was found in any searched directory.
  EXPECT_TRUE(installedDataFile(name).isEmpty()) << "no copy anywhere";

  ASSERT_TRUE(QDir().mkpath(machine + QStringLiteral("/quillion")));
  QFile shipped(machine + QStringLiteral("/quillion/") + name);
  ASSERT_TRUE(shipped.open(QIODevice::WriteOnly));
  shipped.close();
  // Machine copies are looked up under <dir>/quillion/.
  EXPECT_EQ(installedDataFile(name), shipped.fileName());

  ASSERT_TRUE(QDir().mkpath(userDataDir()));
  QFile own(userDataDir() + QLatin1Char('/') + name);
  ASSERT_TRUE(own.open(QIODevice::WriteOnly));
  own.close();
  // Once a user copy exists it wins over the machine copy.
  EXPECT_EQ(installedDataFile(name), own.fileName());
  qputenv("XDG_DATA_DIRS", savedDirs);
}
