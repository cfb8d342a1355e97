// SPDX-License-Identifier: GPL-2.0-or-later
// A burn run that does not go to plan, through the flat API: files gone before the burn or
// while the layout is produced, or cut short, a preparation that fails, a destination that
// fills up, cancels at chosen points, and the thread creator's contract. Whatever happens,
// the record ends finished and never says success for a run that failed, and what reached
// the image is a prefix of the volume: no block lost, none twice.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/handle_table.h"
#include "disc_readers.h"
#include "layout_run_fixture.h"
#include "run_support.h"

namespace fs = std::filesystem;
using namespace quillion::test;

namespace {

const std::map<std::string, std::size_t>& kLayout = kTwoCacheLayout;

class BurnRun : public LayoutRunTest {
 protected:
  // The volume an undisturbed run makes of the layout.
  std::string reference() {
    const fs::path iso = dir_.path() / "reference.iso";
    ImageJob job(tree_.get(), kBP_ISOImageWriter, iso);
    EXPECT_EQ(job.burnAndWait(), kNoErr);
    EXPECT_EQ(job.shared->writers[0].errorCode, 0);
    return readText(iso);
  }

  static void expectPrefix(const std::string& written, const std::string& whole) {
    ASSERT_LE(written.size(), whole.size());
    EXPECT_EQ(written.size() % 2048, 0u);
    EXPECT_TRUE(whole.compare(0, written.size(), written) == 0)
        << "what reached the image is not the start of the volume";
  }
};

}  // namespace

namespace {

// A socket bound at `path` and let go, as a program that served there leaves it.
bool makeSocketAt(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = path.string();
  bool bound = name.size() < sizeof address.sun_path;
  if (bound) {
    std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
    bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ::close(fd);
  return bound;
}

std::vector<std::string> failedFiles(BP_JobRef job) {
  std::vector<std::string> paths;
  EXPECT_EQ(BP_GetFailedFiles(job, &paths), kNoErr);
  std::sort(paths.begin(), paths.end());
  return paths;
}

}  // namespace

// Files gone after the layout was made and before the burn: the job is refused before its
// first write, the log and the record name each file, no image is made, and the job is not
// spent: with the files back, it burns.
TEST_F(BurnRun, FilesGoneBeforeTheBurnRefuseTheJobNamingEachAndWritingNothing) {
  QUILLION_REQUIRE_TOOL("xorriso");
  const fs::path away = dir_.path() / "away";
  constexpr std::uint16_t kJoliet = 512, kHfs = 1;
  struct Case {
    const char* name;
    std::vector<std::string> gone;  // below the source folder; "" is the folder itself
    bool prepareFirst;
    std::vector<std::string> named;
    std::uint16_t format = kJoliet;
  };
  const std::vector<std::string> every = {"a.txt", "b/c.bin", "b/d.bin", "e.dat"};
  // An HFS volume reads its files as it is laid out and leaves out one it cannot read.
  const Case cases[] = {
      {"the whole folder, after preparation", {""}, true, every},
      {"the whole folder, the job prepared by BP_Burn", {""}, false, every},
      {"two of four files", {"a.txt", "b/d.bin"}, true, {"a.txt", "b/d.bin"}},
      {"a folder of two files", {"b"}, true, {"b/c.bin", "b/d.bin"}},
      {"two of four files, HFS", {"a.txt", "b/d.bin"}, true, {"a.txt", "b/d.bin"}, kHfs},
      {"two of four files, HFS, prepared by BP_Burn",
       {"a.txt", "e.dat"},
       false,
       {"a.txt", "e.dat"},
       kHfs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.format == kHfs && !toolAvailable("hmount")) continue;
    TestThreads::instance().reset();
    const fs::path iso = dir_.path() / "out.iso";
    fs::remove(iso);  // the previous round's
    CapturedLog log;
    ImageJob job(tree_.get(), kBP_ISOImageWriter, iso, nullptr, c.format);
    job.shared->logFile = log.file();
    if (c.prepareFirst) {
      ASSERT_EQ(BP_PrepareBurn(job.ref, nullptr, nullptr), kNoErr);
    }
    // Moved away rather than deleted, so that they come back unchanged, dates and all.
    fs::create_directories(away);
    for (const std::string& item : c.gone) {
      const fs::path from = item.empty() ? source_ : source_ / item;
      fs::rename(from, away / (item.empty() ? "source" : fs::path(item).filename()));
    }

    EXPECT_EQ(job.burnAndWait(), kErrFileAccess);
    EXPECT_TRUE(TestThreads::instance().calls().empty()) << "no thread: nothing is written";
    EXPECT_FALSE(fs::exists(iso)) << "no image";
    EXPECT_EQ(job.shared->writers[0].phase, kBP_PhaseSetUp);
    std::vector<std::string> named;
    for (const std::string& file : c.named) named.push_back((source_ / file).string());
    EXPECT_EQ(failedFiles(job.ref), named);
    const std::string text = log.text();
    for (const std::string& path : named)
      EXPECT_NE(text.find("\r?? File missing: " + path + "\r"), std::string::npos) << text;
    EXPECT_NE(text.find(std::to_string(named.size()) +
                        " file(s) of the layout missing: nothing was written"),
              std::string::npos)
        << text;

    for (const std::string& item : c.gone) {
      const fs::path to = item.empty() ? source_ : source_ / item;
      fs::rename(away / (item.empty() ? "source" : fs::path(item).filename()), to);
    }
    EXPECT_EQ(job.burnAndWait(), kNoErr) << "the files are back";
    job.shared->logFile = nullptr;
    EXPECT_EQ(job.shared->readErrorCode, 0);
    EXPECT_EQ(job.shared->writers[0].errorCode, 0);
    EXPECT_TRUE(failedFiles(job.ref).empty());
    const fs::path scratch = dir_.path() / "back";
    fs::remove_all(scratch);
    const ReadBack back =
        c.format == kHfs ? readHfsSide(iso, scratch) : readIso9660Side(iso, scratch);
    ASSERT_TRUE(back.ok) << back.said;
    EXPECT_EQ(treeDifferences(back.files, filesBelow(source_)), "");
  }
}

namespace {

std::size_t timesIn(const std::string& text, const std::string& line) {
  std::size_t times = 0;
  for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
    ++times;
  return times;
}

}  // namespace

// A job refused before its run, by BP_PrepareBurn or BP_ReadyToBurn, then started all the same
// with BP_Burn, which finds the same refusal: the caller gets the failure from both calls, the
// record names the files, and the log tells the refusal once, as a job refused by BP_Burn
// alone. A refusal that differs by the start (another file gone) is told as well, and the
// layout's line, however often the job is prepared, once.
TEST_F(BurnRun, ARefusalFoundAgainByTheStartIsLoggedOnce) {
  const fs::path away = dir_.path() / "away";
  fs::create_directories(away);
  const std::string layoutLine = "\r < Layout > : Data (1->1)";
  const fs::path ownFile = source_ / "b" / "d.bin";
  const std::string overOwnFile = "\r?? The image " + ownFile.string() + " is the layout's own file " +
                                  ownFile.string() + ": it is not written over\r";
  const auto missing = [this](const char* file) {
    return "\r?? File missing: " + (source_ / file).string() + "\r";
  };
  const std::string oneMissing = "\r?? 1 file(s) of the layout missing: nothing was written\r";
  struct Case {
    const char* name;
    bool imageOverOwnFile;
    bool readyFirst;  // BP_ReadyToBurn first, else BP_PrepareBurn
    const char* goneFirst;   // moved away before the first call
    const char* goneByBurn;  // moved away before BP_Burn, the first one back
    EngineStatus first;
    EngineStatus burn;
    std::vector<std::string> named;
    std::vector<std::string> once;  // lines the log holds exactly once
  };
  const Case cases[] = {
      {"the image over a file of the layout, refused by BP_PrepareBurn", true, false, nullptr,
       nullptr, kErrPrepareFailed, kErrPrepareFailed, {ownFile.string()},
       {layoutLine, overOwnFile}},
      {"the image over a file of the layout, refused by BP_ReadyToBurn", true, true, nullptr,
       nullptr, kErrPrepareFailed, kErrPrepareFailed, {ownFile.string()},
       {layoutLine, overOwnFile}},
      {"a file gone, refused by BP_ReadyToBurn", false, true, "a.txt", nullptr, kErrFileAccess,
       kErrFileAccess, {(source_ / "a.txt").string()},
       {layoutLine, missing("a.txt"), oneMissing}},
      {"another file gone by the start", false, true, "a.txt", "e.dat", kErrFileAccess,
       kErrFileAccess, {(source_ / "e.dat").string()},
       {layoutLine, missing("a.txt"), missing("e.dat")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestThreads::instance().reset();
    const fs::path image = c.imageOverOwnFile ? ownFile : dir_.path() / "out.iso";
    CapturedLog log;
    ImageJob job(tree_.get(), kBP_ISOImageWriter, image);
    job.shared->logFile = log.file();
    if (c.goneFirst) fs::rename(source_ / c.goneFirst, away / c.goneFirst);
    EXPECT_EQ(c.readyFirst ? BP_ReadyToBurn(job.ref) : BP_PrepareBurn(job.ref, nullptr, nullptr),
              c.first);
    if (c.goneByBurn) {
      fs::rename(away / c.goneFirst, source_ / c.goneFirst);
      fs::rename(source_ / c.goneByBurn, away / c.goneByBurn);
    }
    EXPECT_EQ(job.burnAndWait(), c.burn);
    job.shared->logFile = nullptr;
    for (const char* file : {c.goneFirst, c.goneByBurn}) {
      if (file && fs::exists(away / file)) fs::rename(away / file, source_ / file);
    }

    EXPECT_TRUE(TestThreads::instance().calls().empty()) << "no thread: nothing is written";
    EXPECT_FALSE(fs::exists(dir_.path() / "out.iso"));
    EXPECT_EQ(failedFiles(job.ref), c.named);
    std::string why;
    ASSERT_EQ(BP_GetRefusalReason(job.ref, &why), kNoErr);
    EXPECT_EQ(why.empty(), !c.imageOverOwnFile) << why;
    const std::string text = log.text();
    for (const std::string& line : c.once) EXPECT_EQ(timesIn(text, line), 1u) << line << text;
  }
}

// A stop asked for while a data track is laid out ends its file system's walks of the tree at
// their next pause, whichever file system it is: the preparation answers kErrCancelled, says
// in the log that it was stopped, refuses nothing and writes nothing, and the job is not
// prepared. With the stop taken back, the next preparation lays the track out.
TEST_F(BurnRun, AStopWhileADataTrackIsLaidOutEndsTheFileSystemsWalk) {
  const std::string stopped = "\r?? The preparation was stopped: nothing was written\r";
  struct Case {
    const char* name;
    std::uint16_t format;
  };
  const Case cases[] = {
      {"ISO9660 with Joliet", 512}, {"HFS", 1}, {"HFS Plus and ISO9660", 258}, {"UDF 1.02", 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedLog log;
    const fs::path out = dir_.path() / "out.wlt";
    ImageJob job(tree_.get(), kBP_NativeImageWriter, out, nullptr, c.format);
    ASSERT_EQ(job.setUp, kNoErr);
    job.shared->logFile = log.file();
    job.shared->bStop = true;
    EXPECT_EQ(BP_PrepareBurn(job.ref, nullptr, nullptr), kErrCancelled);
    const std::string text = log.text();
    EXPECT_EQ(timesIn(text, stopped), 1u) << text;
    EXPECT_EQ(text.find("cannot be made"), std::string::npos) << text;
    std::string why;
    ASSERT_EQ(BP_GetRefusalReason(job.ref, &why), kNoErr);
    EXPECT_EQ(why, "") << "a stop is no refusal";
    BP_JobSettings settings{};
    ASSERT_EQ(BP_GetJobSettings(job.ref, &settings), kNoErr);
    EXPECT_FALSE(settings.prepared);
    EXPECT_FALSE(fs::exists(out));

    job.shared->bStop = false;
    EXPECT_EQ(BP_PrepareBurn(job.ref, nullptr, nullptr), kNoErr) << log.text();
    job.shared->logFile = nullptr;
  }
}

// A stop asked for while a job is readied ends the look at its files, and their measuring
// again, at the next pause, before any file is judged: no file is named as failed, none is laid
// out again, the log says the preparation was stopped, and the answer is kErrCancelled, no
// refusal. With the stop taken back, the next readying finds the files as they are.
TEST_F(BurnRun, AStopWhileAJobIsReadiedEndsItsLookAtTheFilesWithoutAVerdict) {
  const fs::path away = dir_.path() / "away";
  fs::create_directories(away);
  const std::string stopped = "\r?? The preparation was stopped: nothing was written\r";
  struct Case {
    const char* name;
    const char* gone;   // moved away after the preparation
    const char* grown;  // written longer after the preparation
    EngineStatus afterwards;
    std::vector<std::string> named;
  };
  const Case cases[] = {
      {"a file gone", "a.txt", nullptr, kErrFileAccess, {(source_ / "a.txt").string()}},
      {"a file grown", nullptr, "e.dat", kNoErr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestThreads::instance().reset();
    CapturedLog log;
    ImageJob job(tree_.get(), kBP_ISOImageWriter, dir_.path() / "out.iso");
    job.shared->logFile = log.file();
    ASSERT_EQ(BP_PrepareBurn(job.ref, nullptr, nullptr), kNoErr);
    if (c.gone) fs::rename(source_ / c.gone, away / c.gone);
    if (c.grown) writeFiles(source_, {{c.grown, 200'000}});

    job.shared->bStop = true;
    EXPECT_EQ(BP_ReadyToBurn(job.ref), kErrCancelled);
    std::string text = log.text();
    EXPECT_EQ(timesIn(text, stopped), 1u) << text;
    EXPECT_EQ(text.find("File missing"), std::string::npos) << text;
    EXPECT_EQ(text.find("laid out with its size now"), std::string::npos) << text;
    EXPECT_TRUE(failedFiles(job.ref).empty());
    std::string why;
    ASSERT_EQ(BP_GetRefusalReason(job.ref, &why), kNoErr);
    EXPECT_EQ(why, "") << "a stop is no refusal";

    job.shared->bStop = false;
    EXPECT_EQ(BP_ReadyToBurn(job.ref), c.afterwards);
    EXPECT_EQ(failedFiles(job.ref), c.named);
    job.shared->logFile = nullptr;
    text = log.text();
    if (c.grown) {
      EXPECT_NE(text.find("laid out with its size now"), std::string::npos) << text;
    }
    EXPECT_TRUE(TestThreads::instance().calls().empty()) << "no thread: nothing is written";
    if (c.gone) fs::rename(away / c.gone, source_ / c.gone);
  }
}

// What stands in a file's place before the burn, when it is no plain file (a pipe, a socket,
// a device), is told as such, naming the file and what it now is, never as a file missing;
// a path that cannot be looked at (a link to itself) is told with the system's reason; and a
// folder that may not be entered is named once, with why, for all its files, also in a
// layout made from a relative path. Nothing is written either way.
TEST_F(BurnRun, AFileReplacedOrAFolderShutBeforeTheBurnIsToldAsItIs) {
  enum class Change { kPipe, kSocket, kDevice, kLinkLoop, kShutFolderRelative };
  struct Case {
    const char* name;
    Change change;
  };
  const Case cases[] = {
      {"a file replaced by a pipe", Change::kPipe},
      {"a file replaced by a socket", Change::kSocket},
      {"a file replaced by a device", Change::kDevice},
      {"a file replaced by a link to itself", Change::kLinkLoop},
      {"a folder shut, the layout made from a relative path", Change::kShutFolderRelative},
  };
  const fs::path file = source_ / "b" / "d.bin";
  const fs::path away = dir_.path() / "d.bin";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestThreads::instance().reset();
    const bool relative = c.change == Change::kShutFolderRelative;
    const fs::path root = relative ? fs::relative(source_) : source_;
    ASSERT_TRUE(root.is_relative() == relative) << root;
    const TreePtr tree = treeFromFolder(root);
    const fs::path iso = dir_.path() / "out.iso";
    CapturedLog log;
    ImageJob job(tree.get(), kBP_ISOImageWriter, iso);
    job.shared->logFile = log.file();
    ASSERT_EQ(BP_PrepareBurn(job.ref, nullptr, nullptr), kNoErr);
    std::string told;
    std::string reason;
    std::vector<std::string> named;
    bool made = true;
    if (relative) {
      fs::permissions(source_ / "b", fs::perms::owner_read | fs::perms::owner_write);
      const fs::path folder = root / "b";
      told = "\r?? Folder cannot be read: " + folder.string() +
             " (permission denied): 2 file(s) of the layout in it\r";
      reason = "its folder " + folder.string() + " cannot be read: permission denied";
      named = {(root / "b" / "c.bin").string(), (root / "b" / "d.bin").string()};
    } else {
      fs::rename(file, away);
      const char* kind = "a pipe";
      if (c.change == Change::kLinkLoop) {
        made = ::symlink(file.filename().c_str(), file.c_str()) == 0;
        reason = "too many levels of symbolic links";
        told = "\r?? File cannot be read: " + file.string() + " (" + reason + ")\r";
      } else if (c.change == Change::kPipe) {
        made = ::mkfifo(file.c_str(), 0600) == 0;
      } else if (c.change == Change::kSocket) {
        made = makeSocketAt(file);
        kind = "a socket";
      } else {
        made = ::mknod(file.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
        kind = "a device";
      }
      if (c.change != Change::kLinkLoop) {
        reason = std::string("it is no longer a plain file but ") + kind;
        told = "\r?? File replaced by something else: " + file.string() + " (" + reason + ")\r";
      }
      named = {file.string()};
    }
    if (made) {
      const PermissionsApply asAnyUser;
      EXPECT_EQ(job.burnAndWait(), kErrFileAccess);
    }
    if (relative) {
      fs::permissions(source_ / "b", fs::perms::owner_all);
    } else {
      fs::remove(file);
      fs::rename(away, file);
    }
    job.shared->logFile = nullptr;
    if (!made) {
      std::printf("[ SKIPPED  ] %s: this process cannot make it\n", c.name);
      continue;
    }
    EXPECT_TRUE(TestThreads::instance().calls().empty()) << "no thread: nothing is written";
    EXPECT_FALSE(fs::exists(iso)) << "no image";
    const std::string text = log.text();
    EXPECT_NE(text.find(told), std::string::npos) << text;
    EXPECT_EQ(text.find("File missing"), std::string::npos) << text;
    std::vector<BP_FailedFile> failed;
    ASSERT_EQ(BP_GetFailedFileReasons(job.ref, &failed), kNoErr);
    std::ranges::sort(failed, {}, &BP_FailedFile::path);
    ASSERT_EQ(failed.size(), named.size());
    for (std::size_t i = 0; i < failed.size(); ++i) {
      EXPECT_EQ(failed[i].path, named[i]);
      EXPECT_EQ(failed[i].reason, reason);
    }
  }
}

// A file that goes while the layout is written, before the reader reached it: its allotted
// blocks still go out, as zeros, so the files after it stay where the directories say, but
// the job fails, the log and the record name each such file, and the image is removed
// unless the job asked to keep it. Kept, the image reads back with those files as zeros.
TEST_F(BurnRun, FilesGoneWhileWrittenFailTheJobNamingEachAndTheImageGoesUnlessKept) {
  for (const char* tool : {"xorriso", "isoinfo"}) QUILLION_REQUIRE_TOOL(tool);
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept" : "not kept");
    TestThreads::instance().reset();
    // Whole again, and listed again, after the previous round took files away.
    fs::remove_all(source_);
    auto layout = kLayout;
    layout["f/g.txt"] = 5000;
    writeFiles(source_, layout);
    tree_ = treeFromFolder(source_);
    const fs::path iso = dir_.path() / "out.iso";
    const std::vector<std::string> gone = {(source_ / "e.dat").string(),
                                           (source_ / "f/g.txt").string()};

    ActingClock clock;
    CapturedLog log;
    ImageJob job(tree_.get(), kBP_ISOImageWriter, iso, &clock);
    job.shared->logFile = log.file();
    ASSERT_EQ(BP_SetKeepPartialImage(job.ref, keep), kNoErr);
    // The files after the first 8 MB have not been looked at when the cache first fills, and
    // go at that point.
    std::uint32_t readWhenGone = 0;
    BP_RuntimeSharedData* r = job.shared;
    actWhenTheCacheFirstFills(
        clock, *r, [&gone] {
          for (const std::string& path : gone) fs::remove(path);
        },
        &readWhenGone);
    ASSERT_EQ(job.burnAndWait(), kNoErr);
    job.shared->logFile = nullptr;
    ASSERT_TRUE(clock.acted()) << "the cache never filled: the case did not happen";

    EXPECT_TRUE(BP_RunFinished(r));
    EXPECT_EQ(r->readErrorCode, kErrFileAccess) << "the job must not end as successful";
    EXPECT_EQ(r->writers[0].errorCode, 0) << "every block was written";
    EXPECT_EQ(r->blocksRead, r->totalBlocks) << "every allotted block still went out";
    EXPECT_EQ(r->writers[0].sectorsWritten, r->totalBlocks);
    EXPECT_EQ(failedFiles(job.ref), gone);
    const std::string text = log.text();
    for (const std::string& path : gone)
      EXPECT_NE(text.find("File data missing, written as zeros: " + path + " (data fork, 0 of "),
                std::string::npos)
          << text;
    EXPECT_NE(text.find(incompleteImageLine(iso, kLayoutNotWritten, keep)), std::string::npos)
        << text;
    ASSERT_EQ(fs::exists(iso), keep);
    if (!keep) continue;
    EXPECT_EQ(fs::file_size(iso), std::uint64_t{r->totalBlocks} * 2048);
    // The files were taken before the reader came to them.
    const std::optional<std::uint32_t> first = isoFileStart(iso, "/e.dat");
    ASSERT_TRUE(first.has_value());
    EXPECT_LE(readWhenGone, *first);
    const ReadBack back = readIso9660Side(iso, dir_.path() / "kept");
    ASSERT_TRUE(back.ok) << back.said;
    FileBytes files = back.files;
    EXPECT_EQ(files.size(), layout.size());
    EXPECT_TRUE(files["e.dat"] == std::string(100'000, '\0'));
    EXPECT_TRUE(files["f/g.txt"] == std::string(5000, '\0'));
    for (const char* kept : {"a.txt", "b/c.bin", "b/d.bin"})
      EXPECT_TRUE(files[kept] == readText(source_ / kept)) << kept;
  }
}

// Files changed while the layout is written, before the reader came to them: one cut short
// goes out with zeros after what is left and one grown with its first bytes as laid out, and
// the job fails naming each; one whose bytes and size stayed but whose date moved is written
// whole and named nowhere. The image the job asked to keep reads back so.
TEST_F(BurnRun, FilesChangedWhileProducedEndTheJobWithAnErrorNamingEach) {
  for (const char* tool : {"xorriso", "isoinfo"}) QUILLION_REQUIRE_TOOL(tool);
  fs::remove_all(source_);
  auto layout = kLayout;
  layout["f/g.txt"] = 5000;
  layout["f/h.txt"] = 7000;
  writeFiles(source_, layout);
  tree_ = treeFromFolder(source_);
  const std::string grownBefore = readText(source_ / "f/g.txt");
  const fs::path iso = dir_.path() / "out.iso";
  ActingClock clock;
  CapturedLog log;
  ImageJob job(tree_.get(), kBP_ISOImageWriter, iso, &clock);
  job.shared->logFile = log.file();
  ASSERT_EQ(BP_SetKeepPartialImage(job.ref, true), kNoErr);
  std::uint32_t readWhenChanged = 0;
  const fs::path cut = source_ / "e.dat", grown = source_ / "f/g.txt",
                 touched = source_ / "f/h.txt";
  actWhenTheCacheFirstFills(
      clock, *job.shared,
      [&] {
        fs::resize_file(cut, 1000);
        writeFile(grown, grownBefore + "more");
        fs::last_write_time(touched, fs::last_write_time(touched) + std::chrono::seconds(2));
      },
      &readWhenChanged);
  ASSERT_EQ(job.burnAndWait(), kNoErr);
  job.shared->logFile = nullptr;
  ASSERT_TRUE(clock.acted()) << "the cache never filled: the case did not happen";
  const std::optional<std::uint32_t> first = isoFileStart(iso, "/e.dat");
  ASSERT_TRUE(first.has_value());
  EXPECT_LE(readWhenChanged, *first) << "the reader had not come to the files";

  const BP_RuntimeSharedData& r = *job.shared;
  EXPECT_TRUE(BP_RunFinished(&r));
  EXPECT_EQ(r.readErrorCode, kErrFileAccess) << "the job must not end as successful";
  EXPECT_EQ(r.blocksRead, r.totalBlocks) << "every allotted block still went out";
  EXPECT_EQ(r.writers[0].sectorsWritten, r.totalBlocks);
  EXPECT_EQ(failedFiles(job.ref), (std::vector<std::string>{cut.string(), grown.string()}));
  const std::string text = log.text();
  EXPECT_NE(text.find("written as zeros: " + cut.string()), std::string::npos) << text;
  EXPECT_NE(text.find("File changed since the layout was made, its first 5000 bytes written: " +
                      grown.string() + " (5000 bytes when measured, 5004 bytes now)"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find(touched.string()), std::string::npos) << text;

  const ReadBack back = readIso9660Side(iso, dir_.path() / "x");
  ASSERT_TRUE(back.ok) << back.said;
  FileBytes files = back.files;
  EXPECT_EQ(files.size(), layout.size());
  EXPECT_TRUE(files["e.dat"] == readText(cut) + std::string(100'000 - 1000, '\0'));
  EXPECT_TRUE(files["f/g.txt"] == grownBefore);
  for (const char* kept : {"a.txt", "b/c.bin", "b/d.bin", "f/h.txt"})
    EXPECT_TRUE(files[kept] == readText(source_ / kept)) << kept;
}

TEST_F(BurnRun, AFailedPreparationIsReturnedAndStartsNoThread) {
  struct Case {
    const char* name;
    std::uint16_t format;
    const char* path;
    EngineStatus status;
  };
  const Case cases[] = {
      {"no file system for the format", 255, "/tmp/never.iso", kErrPrepareFailed},
      {"no destination path", 512, "", kErrUnknownJobKind},
  };
  for (const Case& c : cases) {
    ImageJob job(tree_.get(), kBP_ISOImageWriter, c.path, nullptr, c.format);
    EXPECT_EQ(BP_Burn(job.ref), c.status) << c.name;
    EXPECT_TRUE(TestThreads::instance().calls().empty()) << c.name;
    EXPECT_FALSE(job.shared->bStop) << c.name;
    EXPECT_EQ(job.shared->writers[0].phase, kBP_PhaseSetUp) << c.name;
  }
  // A prepared job whose creator or destinations were changed afterwards.
  for (int change = 0; change < 3; ++change) {
    ImageJob job(tree_.get(), kBP_ISOImageWriter, dir_.path() / "late.iso");
    ASSERT_EQ(BP_PrepareBurn(job.ref, nullptr, nullptr), kNoErr);
    if (change == 0) {
      EXPECT_EQ(BP_SetThreadCreatorCallback(job.ref, nullptr), kNoErr);
    } else if (change == 1) {
      EXPECT_EQ(BP_SetDstDevice(job.ref, 0x4444), kNoErr) << "a drive, after preparation";
    } else {
      auto* two = static_cast<std::uint32_t*>(std::malloc(2 * sizeof(std::uint32_t)));
      two[0] = kBP_ISOImageWriter;
      two[1] = kBP_NativeImageWriter;
      EXPECT_EQ(BP_SetDstDriveList(job.ref, two, 2), kErrBadArgument);
    }
    EXPECT_EQ(BP_Burn(job.ref), kErrJobNotRunnable) << change;
    EXPECT_TRUE(TestThreads::instance().calls().empty()) << change;
  }
  // A job that prepares but has no blocks.
  BP_RuntimeSharedData* shared = nullptr;
  const BP_JobRef slides =
      BP_Create(BP_MakeJobCode(kBP_KindVCDSlide, kBP_RouteLayoutToImage), &shared, 1);
  FS_List* list = initList();
  EXPECT_EQ(BP_SetAudioList(slides, list), kNoErr);
  EXPECT_EQ(BP_SetDstImageFilePath(slides, "/tmp/never.iso", kBP_DstISOImage), kNoErr);
  EXPECT_EQ(BP_SetThreadCreatorCallback(slides, TestThreads::create), kNoErr);
  EXPECT_EQ(BP_SetDstDevice(slides, kBP_ISOImageWriter), kNoErr);
  EXPECT_EQ(BP_Burn(slides), kErrPrepareFailed);
  EXPECT_TRUE(TestThreads::instance().calls().empty());
  EXPECT_EQ(BP_Delete(slides), kNoErr);
  termList(list);
}

TEST_F(BurnRun, ACancelAtAnyPointEndsTheRunWithAPrefix) {
  const std::string whole = reference();
  enum class When { BeforeTheReader, CacheFullByStop, CacheFullByForceQuit, DeletedMidRun };
  struct Case {
    const char* name;
    When when;
  };
  const Case cases[] = {
      {"stopped before the reader starts", When::BeforeTheReader},
      {"stopped when the cache is first full", When::CacheFullByStop},
      {"its drive cancelled when the cache is first full", When::CacheFullByForceQuit},
      {"the job deleted while it runs", When::DeletedMidRun},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestThreads::instance().reset();
    const fs::path iso = dir_.path() / "cancelled.iso";
    fs::remove(iso);  // the previous round's: a partial image is kept only where none was
    ActingClock clock;
    auto job = std::make_unique<ImageJob>(tree_.get(), kBP_ISOImageWriter, iso, &clock);
    // What reached an image cancelled part way stays when the job asks to keep it.
    ASSERT_EQ(BP_SetKeepPartialImage(job->ref, true), kNoErr);
    BP_RuntimeSharedData* r = job->shared;
    const BP_JobRef ref = job->ref;
    // The writer is held until the reader first waits, so the cache is full by construction;
    // it is let go before the cancel, since deleting the job waits for every thread.
    TestThreads& threads = TestThreads::instance();
    const auto whenFull = [&clock, &threads](std::function<void()> cancel) {
      threads.hold(kBP_WriterThread);
      clock.actAt(kBP_ReaderThread, 1, [&threads, cancel] {
        threads.release();
        cancel();
      });
    };
    switch (c.when) {
      case When::BeforeTheReader:
        threads.beforeStart(kBP_ReaderThread, [r] { r->bStop = true; });
        break;
      case When::CacheFullByStop:
        whenFull([r] { r->bStop = true; });
        break;
      case When::CacheFullByForceQuit:
        whenFull([r] { r->writers[0].bForceQuit = true; });
        break;
      case When::DeletedMidRun:
        whenFull([ref] { EXPECT_EQ(BP_Delete(ref), kNoErr); });
        break;
    }
    ASSERT_EQ(job->burnAndWait(), kNoErr);
    expectPrefix(readText(iso), whole);
    if (c.when == When::DeletedMidRun) {
      BP_JobSettings s{};
      EXPECT_EQ(BP_GetJobSettings(ref, &s), kErrNoJob);
      job->ref = 0;  // already deleted
      job.reset();
      continue;
    }
    EXPECT_TRUE(BP_RunFinished(r));
    EXPECT_EQ(r->writers[0].errorCode, kErrCancelled) << "a cancelled run is no success";
    EXPECT_EQ(r->writers[0].phase, kBP_PhaseFailed);
    EXPECT_LT(r->writers[0].sectorsWritten, r->totalBlocks);
    EXPECT_LT(r->blocksRead, r->totalBlocks);
    EXPECT_EQ(r->readErrorCode, 0) << "the reader did not fail; it was stopped";
    // A drive cancelled as soon as its writer may start can end before it opened the image.
    if (c.when != When::CacheFullByForceQuit || fs::exists(iso)) {
      EXPECT_GE(fs::file_size(iso), std::uint64_t{r->writers[0].sectorsWritten} * 2048);
    }
    if (c.when == When::BeforeTheReader) {
      EXPECT_EQ(r->blocksRead, 0u);
    } else {
      EXPECT_TRUE(clock.acted()) << "the cache never filled: the case did not happen";
    }
  }
}

TEST_F(BurnRun, TheThreadCreatorIsAskedForOneReaderAndOneWriter) {
  ImageJob job(tree_.get(), kBP_ISOImageWriter, dir_.path() / "out.iso");
  ASSERT_EQ(job.burnAndWait(), kNoErr);
  const auto calls = TestThreads::instance().calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].flag, kBP_ReaderThread);
  EXPECT_EQ(calls[0].userData, job.ref);
  EXPECT_EQ(calls[0].shared, job.shared);
  EXPECT_EQ(calls[1].flag, kBP_WriterThread);
  EXPECT_EQ(calls[1].shared, job.shared);
  EXPECT_FALSE(quillion::isReservedHandle(calls[1].userData));
  ASSERT_TRUE(BP_RunFinished(job.shared));

  // The writer released its argument; the reader reads a job once. Calling the routines
  // again changes nothing.
  const std::uint32_t written = job.shared->writers[0].sectorsWritten;
  calls[1].routine(calls[1].userData);
  calls[0].routine(calls[0].userData);
  EXPECT_EQ(job.shared->writers[0].sectorsWritten, written);
  EXPECT_EQ(job.shared->writers[0].phase, kBP_PhaseDone);
  EXPECT_EQ(job.shared->blocksRead, job.shared->totalBlocks);

  // A started job takes no more settings, preparation or start.
  EXPECT_EQ(BP_Burn(job.ref), kErrJobNotRunnable);
  EXPECT_EQ(BP_PrepareBurn(job.ref, nullptr, nullptr), kErrJobNotRunnable);
  EXPECT_EQ(BP_SetSAO(job.ref, true), kErrJobNotRunnable);
  EXPECT_EQ(BP_SetDstDevice(job.ref, kBP_NativeImageWriter), kErrJobNotRunnable);
  EXPECT_EQ(TestThreads::instance().calls().size(), 2u);
}

TEST_F(BurnRun, AThreadTheCreatorCannotStartEndsAsAFailure) {
  {  // no reader: nothing runs
    TestThreads::instance().refuse(kBP_ReaderThread);
    ImageJob job(tree_.get(), kBP_ISOImageWriter, dir_.path() / "none.iso");
    EXPECT_EQ(job.burnAndWait(), kErrJobNotRunnable);
    EXPECT_EQ(TestThreads::instance().calls().size(), 1u) << "no writer is asked for";
    const BP_RuntimeSharedData& r = *job.shared;
    EXPECT_TRUE(BP_RunFinished(&r));
    EXPECT_EQ(r.readErrorCode, kErrJobNotRunnable);
    EXPECT_EQ(r.writers[0].errorCode, kErrJobNotRunnable);
    EXPECT_EQ(r.writers[0].phase, kBP_PhaseFailed);
  }
  TestThreads::instance().reset();
  {  // no writer: the reader ends when the last writer has ended
    TestThreads::instance().refuse(kBP_WriterThread);
    ImageJob job(tree_.get(), kBP_ISOImageWriter, dir_.path() / "none.iso");
    EXPECT_EQ(job.burnAndWait(), kNoErr);
    const BP_RuntimeSharedData& r = *job.shared;
    EXPECT_TRUE(BP_RunFinished(&r));
    EXPECT_EQ(r.writers[0].errorCode, kErrJobNotRunnable);
    EXPECT_EQ(r.writers[0].phase, kBP_PhaseFailed);
    EXPECT_EQ(r.writers[0].sectorsWritten, 0u);
    EXPECT_LT(r.blocksRead, r.totalBlocks);
  }
}

TEST_F(BurnRun, AnIsoImageWrittenSessionAtOnceHoldsUserDataOnly) {
  QUILLION_REQUIRE_TOOL("isoinfo");
  const fs::path iso = dir_.path() / "sao.iso";
  ImageJob job(tree_.get(), kBP_ISOImageWriter, iso);
  EXPECT_EQ(BP_SetSAO(job.ref, true), kNoErr);
  ASSERT_EQ(job.burnAndWait(), kNoErr);
  EXPECT_EQ(job.shared->writers[0].errorCode, 0);
  EXPECT_EQ(fs::file_size(iso), std::uint64_t{job.shared->totalBlocks} * 2048);
  const std::string volume = toolOutput({"isoinfo", "-d", "-i", iso.string()});
  EXPECT_NE(volume.find("Volume size is: " + std::to_string(job.shared->totalBlocks)),
            std::string::npos)
      << volume;
}

namespace {

// A copy of the bin/cue at `cue` to a native image at `image`, logged to `log`; prepared, and
// burned when `burn` is set, with `between` run in between. The status of the first call
// that failed.
EngineStatus copyCueToImage(const fs::path& cue, const fs::path& image, CapturedLog& log,
                            const std::function<void()>& between = nullptr) {
  BP_RuntimeSharedData* shared = nullptr;
  const BP_JobRef job =
      BP_Create(BP_MakeJobCode(kBP_KindDeviceCopy, kBP_RouteImageToDrives), &shared, 1);
  shared->logFile = log.file();
  EngineStatus status = BP_SetSrcImageFilePath(job, cue.c_str(), 7, 0);
  if (status == kNoErr) status = BP_SetSrcDevice(job, kBP_NativeImageWriter);
  if (status == kNoErr) status = BP_SetDstImageFilePath(job, image.c_str(), kBP_DstNativeImage);
  if (status == kNoErr) status = BP_SetThreadCreatorCallback(job, TestThreads::create);
  if (status == kNoErr) status = BP_SetDstDevice(job, kBP_NativeImageWriter);
  if (status == kNoErr) status = BP_PrepareBurn(job, nullptr, nullptr);
  if (status == kNoErr && between) between();
  if (status == kNoErr) status = BP_Burn(job);
  EXPECT_TRUE(TestThreads::instance().join());
  if (status == kNoErr && shared->readErrorCode != 0) status = static_cast<EngineStatus>(shared->readErrorCode.load());
  if (status == kNoErr) status = static_cast<EngineStatus>(shared->writers[0].errorCode);
  shared->logFile = nullptr;
  EXPECT_EQ(BP_Delete(job), kNoErr);
  return status;
}

}  // namespace

// A cue whose data file is no file to read (a device, a FIFO, a folder, a link to a device, a
// file the system makes as it is read) is refused, and the log names that file and says why.
TEST_F(BurnRun, ACueNamingNoReadableFileIsRefusedAndTheLogSaysWhy) {
  const fs::path fifo = dir_.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(dir_.path() / "folder");
  fs::create_symlink("/dev/zero", dir_.path() / "zero-link");
  struct Case {
    const char* named;  // the FILE line
    std::string file;   // the file the log names
    const char* why;
  };
  const Case cases[] = {
      {"/dev/zero", "/dev/zero", "is a device"},
      {"pipe", (dir_.path() / "pipe").string(), "is a FIFO"},
      {"folder", (dir_.path() / "folder").string(), "is a folder"},
      {"zero-link", (dir_.path() / "zero-link").string(), "is a device"},
      {"/proc/self/status", "/proc/self/status", "is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    TestThreads::instance().reset();
    const fs::path cue = dir_.path() / "disc.cue";
    writeFile(cue, std::string("FILE \"") + c.named +
                       "\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
    CapturedLog log;
    EXPECT_EQ(copyCueToImage(cue, dir_.path() / "copy.wlt", log), kErrPrepareFailed);
    EXPECT_TRUE(TestThreads::instance().calls().empty());
    const std::string text = log.text();
    EXPECT_NE(text.find("The cue sheet " + cue.string() + " cannot be copied (-1391): the data file "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(c.file + " "), std::string::npos) << text;
    EXPECT_NE(text.find(c.why), std::string::npos) << text;
  }
}

// A copy whose source image is cut short between its preparation and the burn is refused
// before anything is written: no thread, no image, and the log names the file with the bytes
// the copy reads of it and its size now.
TEST_F(BurnRun, ACopyOfAnImageCutShortBeforeTheBurnIsRefusedWritingNothing) {
  const fs::path bin = dir_.path() / "disc.bin";
  writeFile(bin, patternBytes(400 * 2352, 5));
  const fs::path cue = dir_.path() / "disc.cue";
  writeFile(cue, "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
  const fs::path image = dir_.path() / "copy.wlt";
  CapturedLog log;
  const EngineStatus status =
      copyCueToImage(cue, image, log, [&bin] { fs::resize_file(bin, 100 * 2352); });
  EXPECT_EQ(status, kErrFileAccess) << "a source cut short is no copy";
  EXPECT_TRUE(TestThreads::instance().calls().empty()) << "no thread: nothing is written";
  EXPECT_FALSE(fs::exists(image));
  const std::string text = log.text();
  EXPECT_NE(text.find("\r?? Source cut short since the job was prepared: " + bin.string() +
                      " (940800 bytes to read, 235200 bytes now)\r"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("1 source(s) cut short: nothing was written"), std::string::npos) << text;
}

// A copy whose source image is cut short while it is copied, at seven eighths of its length
// when the reader first finds the cache full (the writer held until then): the job fails
// naming the file cut short in its log and in BP_GetFailedFiles, and leaves no image behind.
// A native image, a bin/cue and a plain image of 2048-byte blocks, each longer than the cache.
TEST_F(BurnRun, ACopyOfASourceImageCutShortFailsNamingTheFile) {
  struct Source {
    fs::path given;  // what the job is told to copy
    fs::path data;   // the file the blocks come from, which is cut
    std::uint32_t blocks = 0;  // for a plain image
    std::uint64_t cutAt = 0;
    std::uint32_t blockBytes = 2048;  // of the source's blocks
  };
  struct Case {
    const char* name;
    std::uint32_t kind;
    std::function<Source()> make;
    bool exactCount;  // the log's count of bytes read is the cut's
  };
  const fs::path folder = dir_.path() / "sources";
  fs::create_directories(folder);
  const Case cases[] = {
      {"native image", 1,
       [&] {
         const fs::path tree = folder / "tree";
         writeFiles(tree, {{"big.bin", 10 * 1024 * 1024}});
         TreePtr big = treeFromFolder(tree);
         const fs::path wlt = folder / "source.wlt";
         ImageJob make(big.get(), kBP_NativeImageWriter, wlt);
         EXPECT_EQ(make.burnAndWait(), kNoErr);
         EXPECT_EQ(make.shared->writers[0].errorCode, 0);
         return Source{wlt, wlt, 0, fs::file_size(wlt) / 8 * 7};
       },
       false},
      {"bin/cue", 7,
       [&] {
         writeFile(folder / "disc.bin", patternBytes(5000 * 2352, 9));
         writeFile(folder / "disc.cue",
                   "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
         return Source{folder / "disc.cue", folder / "disc.bin", 0, 4375 * 2352, 2352};
       },
       true},
      {"plain image", 2,
       [&] {
         writeFile(folder / "plain.iso", patternBytes(5000 * 2048, 10));
         return Source{folder / "plain.iso", folder / "plain.iso", 5000, 4375 * 2048};
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestThreads::instance().reset();
    const Source source = c.make();
    const std::uintmax_t size = fs::file_size(source.data);
    TestThreads::instance().reset();
    const fs::path image = dir_.path() / "copy.wlt";
    ActingClock clock;
    quillion::ScopedClockOverride useClock(clock);
    CapturedLog log;
    BP_RuntimeSharedData* shared = nullptr;
    const BP_JobRef job =
        BP_Create(BP_MakeJobCode(kBP_KindDeviceCopy, kBP_RouteImageToDrives), &shared, 1);
    shared->logFile = log.file();
    EXPECT_EQ(BP_SetSrcImageFilePath(job, source.given.c_str(), c.kind, source.blocks), kNoErr);
    EXPECT_EQ(BP_SetSrcDevice(job, kBP_NativeImageWriter), kNoErr);
    EXPECT_EQ(BP_SetDstImageFilePath(job, image.c_str(), kBP_DstNativeImage), kNoErr);
    EXPECT_EQ(BP_SetThreadCreatorCallback(job, TestThreads::create), kNoErr);
    EXPECT_EQ(BP_SetDstDevice(job, kBP_NativeImageWriter), kNoErr);
    std::uint32_t readWhenCut = 0;
    actWhenTheCacheFirstFills(
        clock, *shared, [&source] { fs::resize_file(source.data, source.cutAt); }, &readWhenCut);
    ASSERT_EQ(BP_PrepareBurn(job, nullptr, nullptr), kNoErr) << log.text();
    ASSERT_EQ(BP_Burn(job), kNoErr);
    ASSERT_TRUE(TestThreads::instance().join());
    ASSERT_TRUE(clock.acted()) << "the cache never filled: the case did not happen";
    EXPECT_TRUE(BP_RunFinished(shared));
    EXPECT_EQ(shared->readErrorCode, kErrFileAccess) << "a copy of what is not there is none";
    EXPECT_EQ(shared->writers[0].errorCode, 0) << "every block was written";
    EXPECT_LT(std::uint64_t{readWhenCut} * source.blockBytes, source.cutAt)
        << "the reader had not come to the cut";
    EXPECT_EQ(failedFiles(job), std::vector<std::string>{source.data.string()});
    shared->logFile = nullptr;
    const std::string text = log.text();
    std::string line = "\r?? File data missing, written as zeros: " + source.data.string() +
                       " (data fork, ";
    if (c.exactCount)
      line += std::to_string(source.cutAt) + " of " + std::to_string(size) + " bytes read)\r";
    EXPECT_NE(text.find(line), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(image));
    EXPECT_NE(text.find(incompleteImageLine(image, kSourceNotRead, false)), std::string::npos)
        << text;
    EXPECT_EQ(BP_Delete(job), kNoErr);
  }
}
