// SPDX-License-Identifier: GPL-2.0-or-later
// The shell's services: size texts, open-panel filters, system texts, error texts, the mount
// table, temporary folders shared by several instances, and the drive database file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QAbstractButton>
#include <QFileInfo>
#include <QMainWindow>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <cstring>
#include <string>
#include <vector>

#include "framework/cfmt.h"
#include "framework/defaults.h"
#include "framework/messages.h"
#include "framework/sheet_host.h"
#include "quillion/status.h"
#include "services/drive_database.h"
#include "services/error_manager.h"
#include "services/mount_table.h"
#include "services/preference_keys.h"
#include "services/temp_folder_mgr.h"
#include "services/zeb_utils.h"
#include "support/gui_test_env.h"

using namespace quillion;
using quillion::test::GuiTest;

namespace {

// Adds nothing to GuiTest; it only gathers these service tests under one fixture name, so each
// test gets GuiTest's setup.
class ShellServices : public GuiTest {};

// The translated unit text for sizes under 1 KB; SizeTexts expects it to begin with a space, so
// 1023 bytes reads "1023 Byte(s)" with the number joined directly to it.
QString bytesText() {
  return Msg::gui(QStringLiteral("Byte(s)"));
}

}  // namespace

// Sizes below 1024 bytes use the byte text, below 1 MB whole KB, and from 1 MB up one decimal in
// MB or GB.
TEST_F(ShellServices, SizeTexts) {
  struct Case {
    std::uint64_t bytes;
    QString text;
  };
  // Binary units: 1 GB is 1073741824 bytes and 1 MB is 1048576 bytes.
  const std::uint64_t GB = 1ull << 30, MB = 1ull << 20;
  // KB values are cut, not rounded: MB - 1 is 1023.999 KB and shows "1023 KB". The tenth of MB and
  // GB values turns over between 949 and 950 MB past the whole gigabyte (GB + 949 MB shows 1.9, GB
  // + 950 MB shows 2.0), and between 49 and 50 KB past the whole megabyte, so the boundary is not
  // half of 1024.
  const Case cases[] = {
      {0, "0" + bytesText()},
      {1023, "1023" + bytesText()},
      {1024, "1 KB"},
      {MB - 1, "1023 KB"},
      {MB, "1.0 MB"},
      {GB, "1.0 GB"},
      {1'610'612'736, "1.5 GB"},
      {GB + 949 * MB, "1.9 GB"},
      {GB + 950 * MB, "2.0 GB"},
      {4 * GB + 717 * MB, "4.7 GB"},
      {MB + 49 * 1024, "1.0 MB"},
      {MB + 50 * 1024, "1.1 MB"},
  };
  // Streaming the byte count names the failing case in the test's output.
  for (const Case& c : cases) EXPECT_EQ(ZEBUtils::bytesToString(c.bytes), c.text) << c.bytes;
  EXPECT_EQ(bytesText(), QStringLiteral(" Byte(s)"))
      << "the table's text follows the number directly";
}

// Extension matching ignores case, as the .WAV, .M2V and .FLAC cases show. Under "All" the audio
// and video tests each use their own list. Under a named filter the table fixes which files each
// test passes, including a.aif passing the video test under "AIFF".
TEST_F(ShellServices, AudioVideoAndImageFilters) {
  const QString all = Msg::gui(QStringLiteral("All"));
  struct Case {
    const char* path;
    QString filter;
    bool audio;
    bool video;
  };
  // m4p is refused by both tests, even under a filter named "m4p". A file without an extension
  // never passes.
  const Case cases[] = {
      {"/m/a.WAV", all, true, false},    {"/m/a.aiff", all, true, false},
      {"/m/a.m4a", all, true, false},    {"/m/a.m4p", all, false, false},
      {"/m/a.m4p", "m4p", false, false}, {"/m/a.mpeg", all, false, true},
      {"/m/a.M2V", all, false, true},    {"/m/a.aif", "AIFF", true, true},
      {"/m/a.aiff", "AIFF", true, true}, {"/m/a.mp3", "AIFF", false, false},
      {"/m/a.mp", "mp", true, true},     {"/m/a.mp3", "mp", false, false},
      {"/m/noext", all, false, false},   {"/m/noext", "noe", false, false},
      {"/m/a.FLAC", all, true, false},   {"/m/a.flac", "AIFF", false, false},
  };
  for (const Case& c : cases) {
    // Names the path and filter of any failing case, since EXPECT_EQ alone would not say which row
    // failed.
    SCOPED_TRACE(std::string(c.path) + " / " + c.filter.toStdString());
    EXPECT_EQ(ZEBUtils::filterTest(c.path, c.filter), c.audio);
    EXPECT_EQ(ZEBUtils::filterVideoTest(c.path, c.filter), c.video);
  }
  // "All" expands to a list holding AIFF, m4a and flac, and no spelling of m4p in any case.
  const QStringList allAudio = ZEBUtils::audioFilterTypes(all);
  EXPECT_TRUE(allAudio.contains("AIFF") && allAudio.contains("m4a") && allAudio.contains("flac"));
  EXPECT_FALSE(allAudio.contains("m4p", Qt::CaseInsensitive));
  // A known filter name expands to its spellings in this order; an unknown name such as "mp" comes
  // back as a list of itself alone.
  EXPECT_EQ(ZEBUtils::audioFilterTypes("AIFF"), (QStringList{"AIFF", "AIF", "aiff", "aif"}));
  EXPECT_EQ(ZEBUtils::audioFilterTypes("mp"), (QStringList{"mp"}));
  // The video list under "All" has exactly 8 entries.
  EXPECT_EQ(ZEBUtils::videoFilterTypes(all).size(), 8);
  // Image extensions are matched without regard to case, as the upper-case WLT shows.
  for (const char* image : {"x.WLT", "x.iso", "x.qdi", "x.cue", "x.img"})
    EXPECT_TRUE(ZEBUtils::imageFilterTest(image)) << image;
  EXPECT_FALSE(ZEBUtils::imageFilterTest("x.wav"));
  // Only some audio needs converting: an upper-case M4A does, mp3 does not, and an empty path does
  // not.
  EXPECT_TRUE(ZEBUtils::audioNeedsConvert("x.M4A"));
  EXPECT_FALSE(ZEBUtils::audioNeedsConvert("x.mp3"));
  EXPECT_FALSE(ZEBUtils::audioNeedsConvert(QString()));
}

// The parsers take the proc files' text as arguments, so fixed samples test them on any machine.
TEST_F(ShellServices, SystemTextsFromProcFiles) {
  const QByteArray cpuinfo =
      "processor\t: 0\nmodel name\t: Test CPU @ 2.0GHz\ncpu MHz\t\t: 1999.998\n";
  EXPECT_EQ(ZEBUtils::cpuModelFromCpuinfo(cpuinfo), "Test CPU @ 2.0GHz");
  // The MHz figure is cut at the decimal point, so 1999.998 gives "1999 Mhz", spelt that way.
  EXPECT_EQ(ZEBUtils::cpuMhzFromCpuinfo(cpuinfo), "1999 Mhz");
  // Text without a model name line yields "Unknown" rather than an empty string.
  EXPECT_EQ(ZEBUtils::cpuModelFromCpuinfo("processor : 0\n"), "Unknown");
  const QByteArray meminfo = "MemTotal:       16303524 kB\nMemAvailable:    8000000 kB\n";
  EXPECT_EQ(ZEBUtils::meminfoKiB(meminfo, "MemTotal"), 16303524);
  // A key absent from meminfo yields -1, which keeps it apart from a real value of 0 kB.
  EXPECT_EQ(ZEBUtils::meminfoKiB(meminfo, "SwapTotal"), -1);
  const QByteArray osRelease =
      "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n";
  EXPECT_EQ(ZEBUtils::osReleaseValue(osRelease, "PRETTY_NAME"), "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(ZEBUtils::osReleaseValue(osRelease, "ID"), "debian");
  // A key absent from os-release yields an empty string. Quotes around a value are removed, while
  // unquoted values come back as they are.
  EXPECT_EQ(ZEBUtils::osReleaseValue(osRelease, "VERSION"), "");
  // On this machine: the number of processors the system reports.
  EXPECT_EQ(ZEBUtils::numberOfProcessors(),
            QStringLiteral("%1 CPU(s)").arg(::sysconf(_SC_NPROCESSORS_ONLN)));
  // The live total memory is only checked for its unit, because its value depends on the machine.
  EXPECT_TRUE(ZEBUtils::totalMemory().endsWith(" MB"));
}

TEST_F(ShellServices, SmallRulesAndRefusals) {
  // Minutes, seconds and frames become a sector count at 75 frames per second: 2 × 4500 + 3 × 75 +
  // 4 = 9229.
  EXPECT_EQ(ZEBUtils::MSFToSectors(2, 3, 4), 2u * 4500 + 3 * 75 + 4);
  // Launching by creator code fails for an empty path and for a document that does not exist.
  EXPECT_FALSE(ZEBUtils::LaunchApplicationByCreator("ARTD", QString()));
  EXPECT_FALSE(ZEBUtils::LaunchApplicationByCreator("ARTD", "/no/such/label.export"))
      << "nothing opens a document that is not there";
  // These references are refused whichever value the second argument has, and mounting refuses
  // them too.
  EXPECT_FALSE(ZEBUtils::unmountDiskWithRef(0xFFFFFFFFu, true));
  EXPECT_FALSE(ZEBUtils::unmountDiskWithRef(0xFFFFFFFEu, false));
  EXPECT_FALSE(ZEBUtils::mountDiskWithRef(0xFFFFFFFEu));
  // A drive node name is "sr" plus digits, given bare or under /dev.
  for (const char* name : {"sr0", "/dev/sr12"})
    EXPECT_TRUE(ZEBUtils::isDriveNodeName(name)) << name;
  // Each rejected name is also refused by unmountDisk: a missing number, another device, a
  // relative climb, a trailing component and the empty string.
  for (const char* name : {"sr", "/dev/sda1", "disk", "../sr0", "/dev/sr0/x", ""}) {
    EXPECT_FALSE(ZEBUtils::isDriveNodeName(name)) << name;
    EXPECT_FALSE(ZEBUtils::unmountDisk(name)) << name;
  }
  // Measured on a real temporary folder, so the value is only bounded, not fixed.
  const QString tmp = quillion::test::makeTempDir("free");
  EXPECT_GT(ZEBUtils::freeBytesAtPath(tmp), 0u);
  // A path with two missing levels has no existing folder to measure, so it yields 0.
  EXPECT_EQ(ZEBUtils::freeBytesAtPath(tmp + "/not/there"), 0u) << "no parent folder either";
  // A file not made yet is measured on its folder's volume (others write to it meanwhile).
  const std::uint64_t folderFree = ZEBUtils::freeBytesAtPath(tmp);
  // The new file is measured on its folder's volume. The two readings are compared with a 256 MB
  // tolerance, because other processes can change the free space between the two calls.
  const std::uint64_t fileFree = ZEBUtils::freeBytesAtPath(tmp + "/new-file");
  EXPECT_GT(fileFree, 0u);
  EXPECT_LT(fileFree > folderFree ? fileFree - folderFree : folderFree - fileFree, 256u << 20);
}

// The files a burn could not write, as an error sheet names them: a line that says what
// they are, then the paths, at most ten, then how many more the log names.
TEST_F(ShellServices, FailedFilesAreNamedTenAtMost) {
  // No failed files means no text at all, not even the introducing line.
  EXPECT_TRUE(ErrorManager::failedFilesText({}).isEmpty());
  const QString intro = Msg::gui(QStringLiteral("Files Not Written"));
  EXPECT_NE(intro, QStringLiteral("Files Not Written")) << "the text has an entry";
  // Paths arrive as UTF-8 std::strings and come out decoded, spaces kept, one path per line after
  // the introducing line.
  EXPECT_EQ(ErrorManager::failedFilesText({"/a/b.txt", "/c d/\xC3\xA9.bin"}),
            intro + QStringLiteral("\n/a/b.txt\n/c d/\u00E9.bin"));
  // Thirteen paths give 12 lines: the introduction, the first ten paths (/f/0 to /f/9), then a
  // count of the 13 - 10 = 3 left out.
  std::vector<std::string> many;
  for (int i = 0; i < 13; ++i) many.push_back("/f/" + std::to_string(i));
  const QStringList lines = ErrorManager::failedFilesText(many).split(QLatin1Char('\n'));
  ASSERT_EQ(lines.size(), 12);
  EXPECT_EQ(lines[1], QStringLiteral("/f/0"));
  EXPECT_EQ(lines[10], QStringLiteral("/f/9"));
  // The last line is the translated "More Files Not Written" text formatted with 3. The next check
  // makes sure the translation really shows the number.
  EXPECT_EQ(lines[11], cfmt(Msg::gui(QStringLiteral("More Files Not Written")), 3));
  EXPECT_TRUE(lines[11].contains(QStringLiteral("3"))) << lines[11].toStdString();
}

TEST_F(ShellServices, ErrorTexts) {
  // Sense key 05h with code 24h are the values the message text below is expected to spell out.
  MMC_SenseData sense{};
  sense.key = 0x05;
  sense.code = 0x24;
  QString title, message;
  // 65536 - 1134 = 64402 is -1134 seen as an unsigned 16-bit value. The test expects it to get the
  // same title as -1134 itself.
  ErrorManager::returnErrorStrings(65536 - 1134, sense, &title, &message);
  EXPECT_EQ(title, Msg::engineError(-1134));
  EXPECT_NE(title, "-1134") << "the reserve-track failure has a title";
  // Sense is written as key, code and a third field in hex with an "h" suffix; the third field is
  // zero here.
  EXPECT_TRUE(message.startsWith("((05h, 24h, 00h)")) << message.toStdString();

  // A status without a title of its own is titled with its plain number.
  ErrorManager::returnErrorStrings(-4242, sense, &title, &message);
  EXPECT_EQ(title, "-4242");

  // A failure without sense data (a cancelled recording) has its title alone; any sense a
  // drive gave, a key alone included, is spelt out.
  ErrorManager::returnErrorStrings(-1130, MMC_SenseData{}, &title, &message);
  EXPECT_EQ(title, Msg::engineError(-1130));
  EXPECT_TRUE(message.isEmpty()) << message.toStdString();
  // Only the key is set here, and that alone is enough for a sense text: the code and the third
  // field print as 00h.
  MMC_SenseData notReady{};
  notReady.key = 0x02;
  ErrorManager::returnErrorStrings(-1130, notReady, &title, &message);
  EXPECT_TRUE(message.startsWith("((02h, 00h, 00h)")) << message.toStdString();

  // With either out-pointer null, the test expects the other string to be left exactly as it was,
  // not filled in.
  QString untouched = "keep";
  ErrorManager::returnErrorStrings(-1134, sense, &untouched, nullptr);
  EXPECT_EQ(untouched, "keep");
  ErrorManager::returnErrorStrings(-1134, sense, nullptr, &untouched);
  EXPECT_EQ(untouched, "keep");

  // Every status the engine defines has a title of its own.
  QFile header(qEnvironmentVariable("QUILLION_SOURCE_DIR") + "/Engine/include/quillion/status.h");
  // The header is read from the source tree named by QUILLION_SOURCE_DIR, so the test fails if
  // that variable is not set.
  ASSERT_TRUE(header.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(header.readAll());
  // Every "= -N," assignment in the header counts as one engine status.
  QRegularExpression value(QStringLiteral("= (-[0-9]+),"));
  int checked = 0;
  // checked grows once per match, which includes statuses whose expectation fails.
  for (auto it = value.globalMatch(text); it.hasNext(); ++checked) {
    const int status = it.next().captured(1).toInt();
    EXPECT_NE(Msg::engineError(status), QString::number(status)) << status;
  }
  // More than 40 matches are required, so a header whose layout no longer fits the pattern cannot
  // pass with zero checks.
  EXPECT_GT(checked, 40);
}

// An engine failure shown on a window is a failure's alert: its title, its sense, one OK.
TEST_F(ShellServices, AnEngineFailureShowsACriticalAlert) {
  QMainWindow window;
  window.show();
  SheetHost host(&window);
  MMC_SenseData notReady{};
  notReady.key = 0x02;
  // displayError opens its alert as the host's current sheet, which is why the box is found
  // through currentSheet().
  ErrorManager::displayError(-1130, host, notReady);
  auto* box = qobject_cast<QMessageBox*>(host.currentSheet());
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->icon(), QMessageBox::Critical);
  EXPECT_EQ(box->text(), Msg::engineError(-1130));
  // The sense text goes into the informative text below the title.
  EXPECT_TRUE(box->informativeText().startsWith("((02h, 00h, 00h)"));
  // A failure's alert offers a single button; clicking it ends the sheet.
  ASSERT_EQ(box->buttons().size(), 1);
  box->buttons().first()->click();
  EXPECT_FALSE(host.hasAttachedSheet());
}

TEST_F(ShellServices, MountTableLines) {
  // Of these eight mountinfo lines, three are dropped: the line without fields, the line with a
  // relative mount point, and the line that ends right after its "-" separator. That leaves five
  // entries, in input order.
  const QByteArray text =
      "22 1 0:21 / /proc rw,nosuid shared:12 - proc proc rw\n"
      "25 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "30 25 8:2 / /media/My\\040Disk rw,relatime - vfat /dev/sdb1 rw,fmask=0022\n"
      "31 25 11:0 / /media/cdrom ro,relatime - iso9660 /dev/sr0 ro\n"
      "32 25 8:3 / /srv rw - ext4 /dev/sda3 ro\n"
      "broken line\n"
      "33 25 8:4 / relative rw - ext4 /dev/sda4 rw\n"
      "34 25 8:5 / /x rw -\n";
  const auto mounts = parseMountInfo(text);
  ASSERT_EQ(mounts.size(), 5u);
  EXPECT_EQ(mounts[0].fsType, "proc");
  EXPECT_TRUE(isPseudoFileSystem(mounts[0].fsType));
  // The octal escape \040 in the mount point is decoded to a space.
  EXPECT_EQ(mounts[2].mountPoint, "/media/My Disk");
  EXPECT_FALSE(mounts[2].readOnly);
  EXPECT_TRUE(mounts[3].readOnly);
  // /srv is mounted rw, but its super-block options say ro, and either one makes the entry
  // read-only.
  EXPECT_TRUE(mounts[4].readOnly) << "a read-only super block";
  EXPECT_FALSE(isPseudoFileSystem("ext4"));
}

namespace {

// A machine of a few volumes, each a folder under one temporary root, with free space the
// test sets.
struct FakeVolumes {
  // Each FakeVolumes gets its own temporary root, so tests never share folders.
  QString root = quillion::test::makeTempDir("volumes");
  // Maps each mount point to its space; the first field is the free space, as the full volume's
  // {0, 100 MB} shows.
  std::map<QString, VolumeSpace> space;  // mount point -> space
  // Exact folder paths that the writable check refuses; subfolders of them still count as
  // writable.
  std::set<QString> readOnlyFolders;

  // Creates the folder under the root and returns its absolute path for use as a mount point.
  QString mountPoint(const QString& name) {
    const QString path = root + '/' + name;
    QDir().mkpath(path);
    return path;
  }
  // The callbacks capture this, so the FakeVolumes must outlive every Environment and manager
  // built from it.
  TempFolderMgr::Environment environment(const QByteArray& mountInfo, const QString& cacheHome) {
    TempFolderMgr::Environment env;
    env.mountInfo = mountInfo;
    env.cacheHome = cacheHome;
    // The longest mount point that equals the path or is a prefix of it followed by '/' wins. So
    // /r/home/x matches /r/home, but /r/home2/x does not, and a path under no mount point has no
    // space.
    env.space = [this](const QString& path) -> std::optional<VolumeSpace> {
      const QString* best = nullptr;
      for (const auto& [mp, s] : space)
        if ((path == mp || path.startsWith(mp + '/')) && (!best || mp.size() > best->size()))
          best = &mp;
      if (!best) return std::nullopt;
      return space.at(*best);
    };
    env.writable = [this](const QString& path) { return !readOnlyFolders.count(path); };
    return env;
  }
};

// The id serves as mount id, minor number and device suffix, and the parent is always 1. Super
// options are always rw, so a read-only mount must come from the options argument. For example,
// mountLine(3, "/r/cd", "iso9660", "ro") gives "3 1 8:3 / /r/cd ro - iso9660 /dev/x3 rw".
QByteArray mountLine(int id, const QString& mountPoint, const char* type = "ext4",
                     const char* options = "rw") {
  return QStringLiteral("%1 1 8:%1 / %2 %3 - %4 /dev/x%1 rw\n")
      .arg(id)
      .arg(mountPoint, QLatin1String(options), QLatin1String(type))
      .toUtf8();
}

constexpr std::uint64_t kMB = 1u << 20;

// A machine of one volume, which holds the home folder and has room for anything a test makes.
struct HomeVolume {
  // The members rely on declaration order: home needs fake to exist, and table needs home.
  FakeVolumes fake;
  QString home = fake.mountPoint("home");
  QByteArray table = mountLine(1, home);
  // 100 MB free of 100 MB, more than any request these tests make.
  HomeVolume() { fake.space = {{home, {100 * kMB, 100 * kMB}}}; }
  // The cache home lies inside home, so volume 1's base folder is home/.cache/quillion/<name>.
  TempFolderMgr::Environment environment() { return fake.environment(table, home + "/.cache"); }
};

}  // namespace

TEST_F(ShellServices, TemporaryVolumesAndTheFreeSpaceRule) {
  FakeVolumes fake;
  const QString home = fake.mountPoint("home");
  const QString big = fake.mountPoint("big");
  const QString cdrom = fake.mountPoint("cdrom");
  const QString proc = fake.mountPoint("proc");
  const QString full = fake.mountPoint("full");
  const QString locked = fake.mountPoint("locked");
  fake.space = {{home, {10 * kMB, 100 * kMB}}, {big, {50 * kMB, 100 * kMB}},
                {cdrom, {1 * kMB, 1 * kMB}},   {proc, {kMB, kMB}},
                {full, {0, 100 * kMB}},        {locked, {kMB, kMB}}};
  fake.readOnlyFolders.insert(locked);
  // big is listed before home in the table, yet home becomes volume 1.
  const QByteArray table = mountLine(1, big) + mountLine(2, home) +
                           mountLine(3, cdrom, "iso9660", "ro") + mountLine(4, proc, "proc") +
                           mountLine(5, full) + mountLine(6, locked);
  Defaults defaults(quillion::test::makeTempDir("tfm-settings") + "/q.conf");
  TempFolderMgr mgr("ZEBVUK_TEMPDIR_1456AHG", defaults, fake.environment(table, home + "/.cache"));

  // cdrom is read-only, proc is a pseudo file system, full has no free space and locked cannot be
  // written, so only home and big remain.
  ASSERT_EQ(mgr.availableVolumes(), (std::vector<int>{1, 2}))
      << "read-only, pseudo, full and locked left out";
  EXPECT_EQ(mgr.volumeName(1), home) << "the home volume comes first";
  EXPECT_EQ(mgr.volumeName(2), big);
  // Only the home volume puts its folder under the cache home; other volumes put it directly at
  // their mount point.
  EXPECT_EQ(mgr.generateTempFolderPath(1), home + "/.cache/quillion/ZEBVUK_TEMPDIR_1456AHG");
  EXPECT_EQ(mgr.generateTempFolderPath(2), big + "/ZEBVUK_TEMPDIR_1456AHG");
  // Ids outside the list give an empty name and 0 bytes free, not an error.
  EXPECT_EQ(mgr.volumeName(0), "");
  EXPECT_EQ(mgr.freeSpaceInBytes(7), 0u);

  // 9.6 MB plus the 512 KB spare is more than the home volume's 10 MB: the next volume.
  const QString path = mgr.getTempFilePathBySize(9 * kMB + 600 * 1024);
  // 9 MB + 600 KB is about 9.59 MB, plus 512 KB is about 10.09 MB, more than home's 10 MB. The
  // file lands on big and is created empty.
  ASSERT_FALSE(path.isEmpty());
  EXPECT_TRUE(path.startsWith(big + "/ZEBVUK_TEMPDIR_1456AHG/")) << path.toStdString();
  EXPECT_TRUE(QFileInfo(path).isFile());
  EXPECT_EQ(QFileInfo(path).size(), 0);
  // 9 MB + 512 KB = 9.5 MB fits in home's 10 MB, so home is chosen again.
  const QString small = mgr.getTempFilePathBySize(9 * kMB);
  EXPECT_TRUE(small.startsWith(home + "/.cache/quillion/")) << small.toStdString();
  // 60 MB plus the spare exceeds big's 50 MB, so an empty string comes back.
  EXPECT_TRUE(mgr.getTempFilePathBySize(60 * kMB).isEmpty()) << "no volume has room";

  // A desired name lands three levels below the base: own folder, random folder, name.
  const QString named = mgr.getTempFilePathBySize(kMB, "track 1.aiff");
  // Two slashes in the path relative to the base folder mean three levels: own folder, random
  // folder, file.
  const QString rel = QDir(mgr.generateTempFolderPath(1)).relativeFilePath(named);
  EXPECT_EQ(rel.count('/'), 2) << rel.toStdString();
  EXPECT_TRUE(named.endsWith("/track 1.aiff"));
  // A desired name that climbs out of its folder is refused with an empty path.
  EXPECT_TRUE(mgr.getTempFilePathBySize(kMB, "../escape").isEmpty());
  EXPECT_TRUE(mgr.isTemporaryPath(named));
  EXPECT_FALSE(mgr.isTemporaryPath(home + "/.cache/other"));

  // This process's folder is private.
  struct stat st {};
  // The folder holding the file is this process's folder, whose permissions must leave out group
  // and others.
  ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(small).absolutePath()).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Unselecting volume 1 sends the next request to big, even though home has room.
  mgr.markVolumeWithVID(1, false);
  EXPECT_TRUE(mgr.getTempFilePathBySize(kMB).startsWith(big)) << "an unselected volume is skipped";
  EXPECT_EQ(mgr.unselectedVolumesByName(), QStringList{home});
  // The list names every volume. The test expects volume 1 to stay selected and volume 2 to become
  // unselected.
  mgr.updateVolumesWithUnselectedArray({home, big});
  EXPECT_TRUE(mgr.isVolumeSelected(1)) << "naming every volume leaves the first one selected";
  EXPECT_FALSE(mgr.isVolumeSelected(2));
}

TEST_F(ShellServices, AVolumeWhoseFolderCannotBeMadeIsPassedOver) {
  FakeVolumes fake;
  const QString home = fake.mountPoint("home");
  const QString big = fake.mountPoint("big");
  fake.space = {{home, {100 * kMB, 100 * kMB}}, {big, {100 * kMB, 100 * kMB}}};
  // A file stands where the home volume's base folder must go: no folder is made under it,
  // whoever asks (another user's base folder shut to us does the same).
  QDir().mkpath(home + "/.cache");
  {
    // The scope closes the blocker file before the manager is built.
    QFile blocker(home + "/.cache/quillion");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  }
  Defaults defaults(quillion::test::makeTempDir("tfm-settings") + "/q.conf");
  TempFolderMgr mgr("ZEBVUK_TEMPDIR_1456AHG", defaults,
                    fake.environment(mountLine(1, home) + mountLine(2, big), home + "/.cache"));
  // Home is still offered as volume 1; the failure shows only when a folder is made.
  ASSERT_EQ(mgr.volumeName(1), home);

  // Both paths fall through to big: the plain request and the one with a desired name.
  for (const QString& name : {QString(), QStringLiteral("track 1.wav")}) {
    const QString path = mgr.getTempFilePathBySize(kMB, name);
    EXPECT_TRUE(path.startsWith(big + "/ZEBVUK_TEMPDIR_1456AHG/"))
        << "named \"" << name.toStdString() << "\": " << path.toStdString();
    EXPECT_TRUE(QFileInfo(path).isFile()) << path.toStdString();
  }
}

TEST_F(ShellServices, InstancesSharingTheTemporaryFolderLoseNothing) {
  HomeVolume volume;
  const QString& home = volume.home;
  Defaults defaults(quillion::test::makeTempDir("tfm-settings2") + "/q.conf");
  const QString base = home + "/.cache/quillion/ZEBVUK_TEMPDIR_1456AHG";

  // Another running process's folder (the test's parent has a start time like ours), and one
  // of a process that has ended.
  QDir().mkpath(base);
  // Reads the parent's start time from /proc/<ppid>/stat. Splitting starts after the last ')' plus
  // two characters, because the command name can hold spaces; index 19 from the state field is the
  // start-time field.
  const QString startOfParent = [] {
    QFile f(QStringLiteral("/proc/%1/stat").arg(::getppid()));
    if (!f.open(QIODevice::ReadOnly)) return QString();
    const QByteArray s = f.readAll();
    return QString::fromLatin1(s.mid(s.lastIndexOf(')') + 2).split(' ').value(19));
  }();
  ASSERT_FALSE(startOfParent.isEmpty());
  // Instance folders are named pid.starttime.random, so this one belongs to a live process.
  const QString alive = base + QStringLiteral("/%1.%2.AbC123").arg(::getppid()).arg(startOfParent);
  QProcess finished;
  finished.start("true", {});
  ASSERT_TRUE(finished.waitForFinished());
  // A finished process may report 0 as its id, in which case 999999 is used. The folder's start
  // time of 12345 also marks it as ended.
  const qint64 deadPid = finished.processId() ? finished.processId() : 999999;
  const QString dead = base + QStringLiteral("/%1.12345.XyZ789").arg(deadPid);
  // The parent's live pid with start time 1 no longer matches the running process, so the folder
  // counts as ended.
  const QString reused =
      base + QStringLiteral("/%1.1.QqQ000").arg(::getppid());  // pid reused since
  const QString foreign = base + "/not-an-instance";
  for (const QString& d : {alive, dead, reused, foreign}) {
    ASSERT_TRUE(QDir().mkpath(d));
    ASSERT_TRUE(QFile(d + "/data").open(QIODevice::WriteOnly));
  }

  // Held by unique_ptr so reset() can destroy it mid-test, as a quit would. Its constructor
  // performs the cleanup checked next.
  auto first =
      std::make_unique<TempFolderMgr>("ZEBVUK_TEMPDIR_1456AHG", defaults, volume.environment());
  EXPECT_TRUE(QFileInfo::exists(alive + "/data")) << "a running instance keeps its files";
  EXPECT_FALSE(QFileInfo::exists(dead)) << "an ended process's folder is removed";
  EXPECT_FALSE(QFileInfo::exists(reused)) << "the pid now names another process";
  EXPECT_TRUE(QFileInfo::exists(foreign + "/data")) << "not made by an instance: left alone";

  const QString mine = first->getTempFilePathBySize(kMB);
  ASSERT_FALSE(mine.isEmpty());
  // A second manager on the same base folder must create its own folder and leave the first one's
  // alone.
  TempFolderMgr second("ZEBVUK_TEMPDIR_1456AHG", defaults, volume.environment());
  const QString theirs = second.getTempFilePathBySize(kMB);
  EXPECT_TRUE(QFileInfo::exists(mine)) << "a second instance's start removes nothing of the first";
  EXPECT_NE(QFileInfo(mine).absolutePath(), QFileInfo(theirs).absolutePath());
  // Destroying the first manager removes only its own folder.
  first.reset();
  EXPECT_FALSE(QFileInfo::exists(QFileInfo(mine).absolutePath()))
      << "the first removed its own folder";
  EXPECT_TRUE(QFileInfo::exists(theirs)) << "and nothing of the second";
  EXPECT_TRUE(QFileInfo::exists(alive + "/data"));
}

// A file kept past the quit leaves this process's folder for the volume's base folder, which
// neither this instance's quit nor a later instance's start cleans; a file of the same name
// already there is never replaced, and a file outside this process's folder is not moved.
TEST_F(ShellServices, AFileKeptPastTheQuitOutlivesItAndReplacesNothing) {
  HomeVolume volume;
  Defaults defaults(quillion::test::makeTempDir("tfm-settings-keep") + "/q.conf");
  auto mgr =
      std::make_unique<TempFolderMgr>("ZEBVUK_TEMPDIR_1456AHG", defaults, volume.environment());
  // The base folder of volume 1, where kept files land.
  const QString base = mgr->generateTempFolderPath(1);
  const auto fileWith = [&](const QByteArray& bytes) {
    // Each call gets a fresh random folder, so the name "take.aiff" can repeat without clashing.
    const QString path = mgr->getTempFilePathBySize(kMB, "take.aiff");
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    return path;
  };
  const auto bytesOf = [](const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
  };

  // The first kept file takes the bare name; the second finds it taken and becomes "take 2.aiff".
  const QString first = mgr->keepPastQuit(fileWith("first"));
  const QString second = mgr->keepPastQuit(fileWith("second"));
  EXPECT_EQ(first, base + "/take.aiff");
  EXPECT_EQ(second, base + "/take 2.aiff") << "the name taken already gets a number";
  EXPECT_FALSE(mgr->isTemporaryPath(first)) << "no window deletes it as a file of its own";

  const QString outside = volume.home + "/mine.aiff";
  ASSERT_TRUE(QFile(outside).open(QIODevice::WriteOnly));
  // A path outside this process's folder gives an empty result and leaves the file where it is.
  EXPECT_EQ(mgr->keepPastQuit(outside), "") << "only a file of this process's folder";
  EXPECT_TRUE(QFileInfo::exists(outside));

  mgr.reset();  // the quit
  TempFolderMgr next("ZEBVUK_TEMPDIR_1456AHG", defaults, volume.environment());
  EXPECT_EQ(bytesOf(first), "first") << "replaced by nothing, removed by no quit or start";
  EXPECT_EQ(bytesOf(second), "second");
  // Even removing all temporary folders leaves files already kept in the base folder.
  next.removeAllTempFolders();
  EXPECT_EQ(bytesOf(first), "first");
}

TEST_F(ShellServices, TheUnselectedListIsReadFromTheSettings) {
  FakeVolumes fake;
  const QString home = fake.mountPoint("home");
  const QString big = fake.mountPoint("big");
  fake.space = {{home, {100 * kMB, 100 * kMB}}, {big, {100 * kMB, 100 * kMB}}};
  Defaults defaults(quillion::test::makeTempDir("tfm-settings3") + "/q.conf");
  // The setting is written before the manager is built, because the manager reads it at
  // construction.
  ASSERT_TRUE(defaults.set(VUKArrayOfUnselectedDrivesKey, QStringList{home}));
  TempFolderMgr mgr("T", defaults,
                    fake.environment(mountLine(1, home) + mountLine(2, big), home + "/.cache"));
  EXPECT_FALSE(mgr.isVolumeSelected(1));
  EXPECT_TRUE(mgr.isVolumeSelected(2));
}

// ---------------------------------------------------------------------------------------------
// The drive database file, written here byte by byte from the layout (not by the product's
// encoder), so that reader and encoder are each checked against the layout itself.
namespace {

// Values placed at fixed offsets in one 129-byte record by writeBdb.
struct RecordSpec {
  const char* vendor;
  const char* model;
  std::uint32_t cdrMask;
  std::uint32_t dvdrMask;
  std::uint8_t burnProof;
  std::uint16_t overburn;
};

// Builds a 140-byte header followed by 129-byte records. The format is a little-endian 16-bit
// value at offset 4, and the version a little-endian 32-bit value at offset 6. Vendor and model
// are copied without their terminators into zero-filled space, and masks are written low byte
// first. Only the low byte of overburn is stored.
QByteArray writeBdb(std::uint32_t version, const std::vector<RecordSpec>& records,
                    std::uint16_t format = 0x1000) {
  QByteArray out(140, '\0');
  const unsigned char magic[4] = {0x88, 0x88, 0xB7, 0xBD};
  std::memcpy(out.data(), magic, 4);
  out[4] = static_cast<char>(format & 0xFF);
  out[5] = static_cast<char>(format >> 8);
  for (int i = 0; i < 4; ++i) out[6 + i] = static_cast<char>(version >> (8 * i));
  for (std::size_t r = 0; r < records.size(); ++r) {
    QByteArray rec(129, '\0');
    // Byte 0 of each record is 1 when another record follows and 0 on the last one. An empty list
    // gives the header alone.
    rec[0] = r + 1 < records.size() ? 1 : 0;
    std::memcpy(rec.data() + 33, records[r].vendor, std::strlen(records[r].vendor));
    std::memcpy(rec.data() + 42, records[r].model, std::strlen(records[r].model));
    for (int i = 0; i < 11; ++i) rec[80 + i] = 1;
    for (int i = 0; i < 4; ++i) {
      rec[91 + i] = static_cast<char>(records[r].cdrMask >> (8 * i));
      // The CD-R mask is written at two places, offsets 91 and 95.
      rec[95 + i] = static_cast<char>(records[r].cdrMask >> (8 * i));
      rec[109 + i] = static_cast<char>(records[r].dvdrMask >> (8 * i));
    }
    rec[100] = static_cast<char>(records[r].burnProof);
    rec[121] = static_cast<char>(records[r].overburn);
    rec[125] = 1;
    out += rec;
  }
  return out;
}

}  // namespace

TEST_F(ShellServices, DriveDatabaseFilesAreReadWholeOrNotAtAll) {
  const QByteArray file =
      writeBdb(7, {{"PLEXTOR", "PX-716A", 0x1554, 0x3E, 1, 1}, {"", "BLANK VENDOR", 0x7, 0, 0, 0}});
  const auto db = parseDriveDatabase(file);
  ASSERT_TRUE(db);
  EXPECT_EQ(db->version, 7u);
  ASSERT_EQ(db->records.size(), 2u);
  EXPECT_EQ(db->records[0].vendor, "PLEXTOR");
  EXPECT_EQ(db->records[0].model, "PX-716A");
  EXPECT_EQ(db->records[0].cap.dwCDRSpeedFlag, 0x1554u);
  EXPECT_EQ(db->records[0].cap.dwDVDRSpeedFlag, 0x3Eu);
  EXPECT_EQ(db->records[0].cap.bBurnProof, 1);
  EXPECT_EQ(db->records[0].cap.wOverburn, 1);
  EXPECT_EQ(db->records[0].cap.bSAO, 1);
  // A byte-for-byte match, so the encoder must also reproduce the fixed bytes at offsets 80 to 90
  // and 125.
  EXPECT_EQ(encodeDriveDatabase(*db), file) << "the encoder writes the same layout";

  // Reading stops after the record marked last, whatever follows.
  EXPECT_EQ(parseDriveDatabase(file + QByteArray(129, '\x01'))->records.size(), 2u);

  struct Bad {
    const char* name;
    QByteArray bytes;
  };
  QByteArray badMagic = file;
  badMagic[3] = 0;
  // 140 + 129 + 50 = 319 bytes ends inside the second record, which spans bytes 269 to 397. 100
  // bytes ends inside the header itself.
  const Bad bad[] = {{"format 0FFFh", writeBdb(9, {{"A", "B", 1, 0, 0, 0}}, 0x0FFF)},
                     {"cut inside a record", file.left(140 + 129 + 50)},
                     {"header only, cut", file.left(100)},
                     {"wrong magic", badMagic}};
  // A rejected file yields an empty result, not a partial database.
  for (const Bad& b : bad) EXPECT_FALSE(parseDriveDatabase(b.bytes)) << b.name;

  EXPECT_EQ(driveDatabaseVersion(file), 7u);
  EXPECT_EQ(driveDatabaseVersion(QByteArray()), 0u);
  // The version of a file cut inside its version field: the missing bytes count as 0.
  EXPECT_EQ(driveDatabaseVersion(file.left(7)), 7u);
  // Six bytes end just before the version field at offset 6, so nothing of it is read.
  EXPECT_EQ(driveDatabaseVersion(file.left(6)), 0u);
}

TEST_F(ShellServices, OnlyAWholeNewerDatabaseReplacesTheInstalledOne) {
  const QByteArray installed = writeBdb(7, {{"A", "B", 1, 0, 0, 0}});
  struct Case {
    const char* name;
    QByteArray download;
    bool update;
  };
  // Only a download that parses whole and carries a strictly higher version replaces the installed
  // file; equal, older, wrong-format, cut, empty and non-database downloads do not.
  const Case cases[] = {
      {"7 over 7", writeBdb(7, {{"A", "B", 1, 0, 0, 0}}), false},
      {"8 over 7", writeBdb(8, {{"A", "B", 1, 0, 0, 0}}), true},
      {"6 over 7", writeBdb(6, {{"A", "B", 1, 0, 0, 0}}), false},
      {"format 0FFFh", writeBdb(8, {{"A", "B", 1, 0, 0, 0}}, 0x0FFF), false},
      {"truncated", writeBdb(8, {{"A", "B", 1, 0, 0, 0}}).left(200), false},
      {"empty", QByteArray(), false},
      {"an error page", QByteArray("<html>404</html>"), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(shouldUpdateDriveDatabase(installed, c.download), c.update) << c.name;
  // Version 1 against an empty installed file, which reads as 0, is an update.
  EXPECT_TRUE(shouldUpdateDriveDatabase(QByteArray(), writeBdb(1, {{"A", "B", 1, 0, 0, 0}})))
      << "no installed file reads as version 0";
}

TEST_F(ShellServices, RecordsMatchByModelAndVendor) {
  DriveRecord record;
  record.vendor = "PLEXTOR";
  record.model = "PX-716A";
  // Vendor and model must match exactly, including case.
  EXPECT_TRUE(recordMatches(record, "PLEXTOR", "PX-716A"));
  EXPECT_FALSE(recordMatches(record, "PLEXTOR", "PX-716"));
  EXPECT_FALSE(recordMatches(record, "plextor", "PX-716A"));
  EXPECT_FALSE(recordMatches(record, " PLEX", "PX-716A"))
      << "a blank vendor matches only an empty one";
  record.vendor.clear();
  // With a blank record vendor, a vendor of one space matches, while "X" and a null vendor do not.
  EXPECT_TRUE(recordMatches(record, " ", "PX-716A"));
  EXPECT_FALSE(recordMatches(record, "X", "PX-716A"));
  EXPECT_FALSE(recordMatches(record, nullptr, "PX-716A"));
}
