// SPDX-License-Identifier: GPL-2.0-or-later
// An image written where a file already is, through the flat API: the file stays byte for
// byte until the job succeeded and is then replaced by the whole image, read back by outside
// readers; a job that fails or is stopped leaves it as it was and nothing of its own beside
// it. A layout whose image would be one of its own files is refused before anything is
// written, naming the file. An image without room for all of itself beside the file it
// replaces is refused before anything is read; what a killed job left beside it is removed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "disc_readers.h"
#include "layout_run_fixture.h"
#include "platform/file/free_space.h"
#include "platform/file/replacement_file.h"
#include "quillion/GU.h"
#include "run_support.h"
#include "tests/support/fuse_mount.h"
#include "tests/support/immutable_file.h"
#include "tests/support/state_home.h"
#include "tests/support/tmpfs_mount.h"

namespace fs = std::filesystem;
using namespace quillion::test;

namespace image_replace_test {

const std::string kOldImage = "an image the user made last week, which must survive a failed burn";

// Holds the job's reader until the writer first waits for blocks, and runs `action` on the
// writer then: its image has been begun beside its path, and nothing of it is written yet.
// The job waits on `clock`.
void actWhenTheWriterFirstWaits(ActingClock& clock, std::function<void()> action) {
  TestThreads& threads = TestThreads::instance();
  threads.hold(kBP_ReaderThread);
  clock.actAt(kBP_WriterThread, 1, [&threads, act = std::move(action)] {
    act();
    threads.release();
  });
}

class ImageReplace : public LayoutRunTest {
 protected:
  void SetUp() override {
    LayoutRunTest::SetUp();
    out_ = dir_.path() / "out";
    fs::create_directories(out_);
  }

  std::vector<std::string> namesInOut() const { return entryNamesIn(out_); }

  // A folder of its own below out_, with last week's image at disc.iso in it: that path.
  fs::path oldImageIn(const std::string& folder) {
    fs::create_directories(out_ / folder);
    const fs::path image = out_ / folder / "disc.iso";
    writeFile(image, kOldImage);
    return image;
  }

  // An ISO image of the layout burnt to `image` by a job that is to succeed; its log.
  std::string burnIso(const fs::path& image) {
    CapturedLog log;
    ImageJob job(tree_.get(), kBP_ISOImageWriter, image);
    job.shared->logFile = log.file();
    EXPECT_EQ(job.burnAndWait(), kNoErr);
    job.shared->logFile = nullptr;
    EXPECT_EQ(job.shared->writers[0].errorCode, 0) << log.text();
    return log.text();
  }

  // The data track of a native image as the test-side reader extracts it, or the ISO image
  // itself: what an ISO9660 reader is given.
  fs::path volumeOf(const fs::path& image, bool native) const {
    if (!native) return image;
    const char* sources = std::getenv("QUILLION_SOURCE_DIR");
    if (sources == nullptr) return {};
    const fs::path tracks = dir_.path() / "tracks";
    fs::remove_all(tracks);
    fs::create_directories(tracks);
    const fs::path reader = fs::path(sources) / "tests" / "writer" / "wlt_reader.py";
    if (runTool({"python3", reader.string(), image.string(), tracks.string()}).exitCode != 0)
      return {};
    return tracks / "track01.bin";
  }

  fs::path out_;
};

// The room the file system is said to have while one lives, and the folders it was asked of.
class SaidFreeSpace {
 public:
  explicit SaidFreeSpace(std::uint64_t bytes) {
    const std::lock_guard lock(mutex());
    bytes_() = bytes;
    asked_().clear();
    quillion::setFreeSpaceProbeForTesting(&answer);
  }
  ~SaidFreeSpace() { quillion::setFreeSpaceProbeForTesting(nullptr); }
  SaidFreeSpace(const SaidFreeSpace&) = delete;
  SaidFreeSpace& operator=(const SaidFreeSpace&) = delete;

  std::vector<std::string> asked() const {
    const std::lock_guard lock(mutex());
    return asked_();
  }

 private:
  static std::optional<std::uint64_t> answer(const std::string& folder) {
    const std::lock_guard lock(mutex());
    asked_().push_back(folder);
    return bytes_();
  }
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::uint64_t& bytes_() {
    static std::uint64_t b = 0;
    return b;
  }
  static std::vector<std::string>& asked_() {
    static std::vector<std::string> a;
    return a;
  }
};

std::vector<std::string> failedFiles(BP_JobRef job) {
  std::vector<std::string> paths;
  EXPECT_EQ(BP_GetFailedFiles(job, &paths), kNoErr);
  return paths;
}

// For both image writers: a file at the image's path is replaced by the whole image when the
// job succeeds, and left byte for byte, with nothing beside it, when the job is stopped or
// fails (a layout file gone while the run reads it). A job that asked to keep its partial
// image keeps it beside the file, which stays as it was.
TEST_F(ImageReplace, AFileAtTheImagesPathIsReplacedOnlyByAWholeImage) {
  QUILLION_REQUIRE_TOOL("xorriso");
  enum class Fault { kNone, kStopped, kFileGone, kKeptAfterStop };
  struct Case {
    const char* name;
    std::uint32_t writer;
    Fault fault;
  };
  const Case cases[] = {
      {"ISO image, whole", kBP_ISOImageWriter, Fault::kNone},
      {"native image, whole", kBP_NativeImageWriter, Fault::kNone},
      {"ISO image, stopped half-way", kBP_ISOImageWriter, Fault::kStopped},
      {"native image, stopped half-way", kBP_NativeImageWriter, Fault::kStopped},
      {"ISO image, a layout file gone half-way", kBP_ISOImageWriter, Fault::kFileGone},
      {"native image, a layout file gone half-way", kBP_NativeImageWriter, Fault::kFileGone},
      {"ISO image, stopped, the partial image kept", kBP_ISOImageWriter, Fault::kKeptAfterStop},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestThreads::instance().reset();
    fs::remove_all(source_);
    writeFiles(source_, kTwoCacheLayout);
    tree_ = treeFromFolder(source_);
    fs::remove_all(out_);
    fs::create_directories(out_);
    const bool native = c.writer == kBP_NativeImageWriter;
    const fs::path image = out_ / (native ? "disc.wlt" : "disc.iso");
    writeFile(image, kOldImage);

    ActingClock clock;
    CapturedLog log;
    ImageJob job(tree_.get(), c.writer, image, &clock);
    job.shared->logFile = log.file();
    if (c.fault == Fault::kKeptAfterStop) {
      ASSERT_EQ(BP_SetKeepPartialImage(job.ref, true), kNoErr);
    }
    BP_RuntimeSharedData* r = job.shared;
    std::string duringTheRun;
    // Half-way: the first 8 MB are read, the writer has not taken them yet.
    std::uint32_t readThen = 0;
    actWhenTheCacheFirstFills(
        clock, *r,
        [&] {
          duringTheRun = readText(image);
          if (c.fault == Fault::kStopped || c.fault == Fault::kKeptAfterStop) r->bStop = true;
          if (c.fault == Fault::kFileGone) fs::remove(source_ / "e.dat");
        },
        &readThen);
    ASSERT_EQ(job.burnAndWait(), kNoErr);
    job.shared->logFile = nullptr;
    ASSERT_TRUE(clock.acted()) << "the cache never filled: the case did not happen";
    EXPECT_EQ(duringTheRun, kOldImage) << "the file is untouched while the image is written";
    const std::string text = log.text();

    if (c.fault == Fault::kNone) {
      EXPECT_EQ(r->writers[0].errorCode, 0) << text;
      EXPECT_EQ(r->readErrorCode, 0);
      EXPECT_EQ(namesInOut(), std::vector<std::string>{image.filename().string()});
      const fs::path volume = volumeOf(image, native);
      ASSERT_FALSE(volume.empty()) << "the native image reads back";
      const ReadBack back = readIso9660Side(volume, dir_.path() / "back");
      ASSERT_TRUE(back.ok) << back.said;
      EXPECT_EQ(treeDifferences(back.files, filesBelow(source_)), "");
      continue;
    }
    EXPECT_TRUE(r->writers[0].errorCode != 0 || r->readErrorCode != 0)
        << "a disturbed run is no success";
    EXPECT_EQ(readText(image), kOldImage) << "the file is as it was";
    EXPECT_NE(text.find("the file already at " + image.string() + " is as it was"),
              std::string::npos)
        << text;
    if (c.fault != Fault::kKeptAfterStop) {
      EXPECT_EQ(namesInOut(), std::vector<std::string>{image.filename().string()})
          << "nothing of the image is left beside the file";
      continue;
    }
    // Kept as asked, beside the file: a prefix of the volume the run made.
    const std::vector<std::string> names = namesInOut();
    ASSERT_EQ(names.size(), 2u);
    const fs::path kept = out_ / (names[0] == image.filename().string() ? names[1] : names[0]);
    EXPECT_NE(text.find("kept as asked, as " + kept.string()), std::string::npos) << text;
    EXPECT_EQ(fs::file_size(kept) % 2048, 0u);
    EXPECT_GE(fs::file_size(kept), std::uint64_t{r->writers[0].sectorsWritten} * 2048);
  }
}

// An image needs room for all of itself in its folder beside the file at its path, which
// stays until the image is whole. One byte short of the size the image comes to, the job is
// refused before anything is read: no thread starts, the log and the refusal give both
// figures and why, and the file keeps its bytes with nothing beside it. With exactly that
// room the same job burns.
TEST_F(ImageReplace, AnImageWithoutRoomBesideTheFileItReplacesIsRefusedBeforeAnyRead) {
  QUILLION_REQUIRE_TOOL("xorriso");
  for (const std::uint32_t writer : {kBP_ISOImageWriter, kBP_NativeImageWriter}) {
    const bool native = writer == kBP_NativeImageWriter;
    SCOPED_TRACE(native ? "native image" : "ISO image");
    fs::remove_all(out_);
    fs::create_directories(out_);
    const fs::path image = out_ / (native ? "disc.wlt" : "disc.iso");
    // The size the image comes to, where the room is plenty.
    {
      TestThreads::instance().reset();
      ImageJob job(tree_.get(), writer, image);
      ASSERT_EQ(job.burnAndWait(), kNoErr);
      ASSERT_EQ(job.shared->writers[0].errorCode, 0);
    }
    const std::uint64_t size = fs::file_size(image);
    for (const std::uint64_t shortBy : {std::uint64_t{1}, std::uint64_t{0}}) {
      SCOPED_TRACE(shortBy);
      TestThreads::instance().reset();
      writeFile(image, kOldImage);
      CapturedLog log;
      ImageJob job(tree_.get(), writer, image);
      job.shared->logFile = log.file();
      const SaidFreeSpace said(size - shortBy);
      const EngineStatus status = job.burnAndWait();
      job.shared->logFile = nullptr;
      EXPECT_FALSE(said.asked().empty());
      for (const std::string& folder : said.asked()) EXPECT_EQ(folder, out_.string());
      if (shortBy == 0) {
        EXPECT_EQ(status, kNoErr);
        EXPECT_EQ(job.shared->writers[0].errorCode, 0) << log.text();
        EXPECT_EQ(fs::file_size(image), size);
        EXPECT_EQ(namesInOut(), std::vector<std::string>{image.filename().string()});
        continue;
      }
      EXPECT_EQ(status, kErrNoRoom);
      EXPECT_TRUE(TestThreads::instance().calls().empty()) << "nothing is read or written";
      const std::string why = "Not enough space for the image " + image.string() + ": it needs " +
                              std::to_string(size) + " bytes, and its folder has " +
                              std::to_string(size - 1) +
                              " free beside the file already there, which stays until the new "
                              "image is whole; nothing is written";
      EXPECT_NE(log.text().find("\r?? " + why + "\r"), std::string::npos) << log.text();
      std::string refusal;
      ASSERT_EQ(BP_GetRefusalReason(job.ref, &refusal), kNoErr);
      EXPECT_EQ(refusal, why);
      EXPECT_TRUE(readText(image) == kOldImage) << "the file is as it was";
      EXPECT_EQ(namesInOut(), std::vector<std::string>{image.filename().string()});
    }
  }
}

// The partial image a killed job left beside the image's path (as large as what it had
// written, held by nothing, and carrying the mark a job gives its file) goes when the next job
// to that path starts, named in its log with its size; the image is then made as ever. A
// file of the user's under a name of the same shape, without the mark, stays.
TEST_F(ImageReplace, WhatAKilledJobLeftIsRemovedByTheNextJobAndNamed) {
  QUILLION_REQUIRE_TOOL("xorriso");
  const fs::path image = out_ / "disc.iso";
  writeFile(image, kOldImage);
  const fs::path left = out_ / "disc.iso.partial-k1ll3d";
  writeFile(left, std::string(5000, 'p'));
  const std::string mark = left.filename().string();  // a mark names the file it marks
  if (::setxattr(left.c_str(), quillion::kPartialFileXattr, mark.data(), mark.size(), 0) != 0)
    GTEST_SKIP() << "the file system keeps no user attributes";
  const fs::path users = out_ / "disc.iso.partial-mynote";
  writeFile(users, "the user's own");
  const std::string text = burnIso(image);
  EXPECT_NE(text.find("\r?? Removed " + left.string() +
                      " (5000 bytes), the unfinished image of an earlier job that ended "
                      "before it could remove it\r"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find(users.string()), std::string::npos) << text;
  EXPECT_EQ(namesInOut(), (std::vector<std::string>{"disc.iso", "disc.iso.partial-mynote"}));
  EXPECT_EQ(readText(users), "the user's own");
  const ReadBack back = readIso9660Side(image, dir_.path() / "back");
  ASSERT_TRUE(back.ok) << back.said;
  EXPECT_EQ(treeDifferences(back.files, filesBelow(source_)), "");
}

// On a file system that keeps no attributes (a ramfs here, as a FAT or exFAT stick), the
// partial image of a killed job is told by the record of partial files kept with the
// application's state: the next job to that path removes it and names it with its size. A
// file of the user's under a name of the same shape, which nothing can tell from a leftover
// there, stays and is named.
TEST_F(ImageReplace, WhatAKilledJobLeftWhereNoAttributesAreKeptIsRemovedByTheNextJobAndNamed) {
  QUILLION_REQUIRE_TOOL("xorriso");
  const StateHome state(dir_.path() / "state");
  TmpfsMount stick(out_ / "stick", 64 << 20, "ramfs");
  if (!stick.mounted()) GTEST_SKIP() << "no ramfs mount can be made here: " << stick.why();
  const fs::path image = stick.path() / "disc.iso";
  writeFile(image, kOldImage);
  if (::setxattr(image.c_str(), "user.tag", "blue", 4, 0) == 0)
    GTEST_SKIP() << "this kernel's ramfs keeps user attributes";
  std::string left;
  {
    // A job killed before its image took its name: its file closed, and with it its lock.
    quillion::ReplacementFile killed;
    ASSERT_EQ(killed.begin(image.string()), kNoErr);
    const std::string bytes(5000, 'p');
    ASSERT_EQ(::write(killed.fd(), bytes.data(), bytes.size()), 5000);
    left = killed.path();
    quillion::stopCommitsForTesting(quillion::CommitStopForTesting::kBeforeRename);
    (void)killed.commit();
    quillion::stopCommitsForTesting(quillion::CommitStopForTesting::kNone);
  }
  ASSERT_TRUE(fs::exists(left));
  const fs::path users = stick.path() / "disc.iso.partial-mynote";
  writeFile(users, "the user's own");
  std::string text;
  {
    // A ramfs states no room at all.
    const SaidFreeSpace said(std::uint64_t{1} << 30);
    text = burnIso(image);
  }
  EXPECT_NE(text.find("\r?? Removed " + left +
                      " (5000 bytes), the unfinished image of an earlier job that ended "
                      "before it could remove it\r"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\r?? Left " + users.string() +
                      " (14 bytes) as it is: it is named as the unfinished image of an earlier "
                      "job, but nothing shows that a job made it\r"),
            std::string::npos)
      << text;
  EXPECT_EQ(entryNamesIn(stick.path()),
            (std::vector<std::string>{"disc.iso", "disc.iso.partial-mynote"}));
  EXPECT_EQ(readText(users), "the user's own");
  const ReadBack back = readIso9660Side(image, dir_.path() / "back");
  ASSERT_TRUE(back.ok) << back.said;
  EXPECT_EQ(treeDifferences(back.files, filesBelow(source_)), "");
}

// An image that takes the place of a file whose user attribute its file system would not give
// the image still stands, whole, with the attributes it could take; the log names each one
// lost and why.
TEST_F(ImageReplace, AnAttributeTheImageCouldNotKeepIsNamedInTheLog) {
  const fs::path image = out_ / "disc.iso";
  writeFile(image, kOldImage);
  if (::setxattr(image.c_str(), "user.tag", "blue", 4, 0) != 0)
    GTEST_SKIP() << "the file system keeps no user attributes";
  ASSERT_EQ(::setxattr(image.c_str(), "user.comment", "last week's", 11, 0), 0);
  std::string text;
  {
    const quillion::AttributesRefusedForTesting refused({"user.comment"}, EDQUOT);
    text = burnIso(image);
  }
  EXPECT_NE(text.find("\r?? The image " + image.string() +
                      " could not keep its attribute user.comment (" + std::strerror(EDQUOT) +
                      ")\r"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("user.tag"), std::string::npos) << "kept, so not named: " << text;
  EXPECT_NE(readText(image), kOldImage) << "the image took the file's place";
  char value[8] = {};
  EXPECT_EQ(::getxattr(image.c_str(), "user.tag", value, sizeof value), 4);
  EXPECT_LT(::getxattr(image.c_str(), "user.comment", nullptr, 0), 0);
  EXPECT_EQ(namesInOut(), std::vector<std::string>{"disc.iso"});
}

// A trusted attribute of the file an image replaces goes with the image where the file system
// takes it, and is named in the log where it does not, as a user attribute is; a group the
// image could not be given is named as its group.
TEST_F(ImageReplace, ATrustedAttributeOrGroupTheImageCouldNotKeepIsNamedInTheLog) {
  EXPECT_EQ(GU_UnkeptAttributeText("group:staff", EPERM),
            std::string("its group staff (") + std::strerror(EPERM) + ")");
  const fs::path image = out_ / "disc.iso";
  writeFile(image, kOldImage);
  if (::setxattr(image.c_str(), "trusted.origin", "scanner", 7, 0) != 0)
    GTEST_SKIP() << "no trusted attribute can be set here (not root, or a file system without)";
  std::string text;
  {
    const quillion::AttributesRefusedForTesting refused({"trusted.origin"}, ENOTSUP);
    text = burnIso(image);
  }
  EXPECT_NE(text.find("\r?? The image " + image.string() +
                      " could not keep its attribute trusted.origin (" + std::strerror(ENOTSUP) +
                      ")\r"),
            std::string::npos)
      << text;
  EXPECT_NE(readText(image), kOldImage) << "the image took the file's place";
  EXPECT_EQ(namesInOut(), std::vector<std::string>{"disc.iso"});
}

// A layout whose image would be written over one of its files, by whatever name, is refused
// by the preparation and by BP_Burn before anything is opened for writing: the log and the
// record name the file, no thread starts, and the file keeps its bytes. With another image
// path the same job burns.
TEST_F(ImageReplace, AnImageOverAFileOfTheLayoutIsRefusedNamingIt) {
  QUILLION_REQUIRE_TOOL("xorriso");
  const fs::path file = source_ / "b" / "d.bin";
  const std::string bytes = readText(file);
  ASSERT_EQ(::symlink(file.c_str(), (out_ / "link.iso").c_str()), 0);
  ASSERT_EQ(::link(file.c_str(), (out_ / "hard.wlt").c_str()), 0);
  struct Case {
    const char* name;
    fs::path image;
    std::uint32_t writer;
  };
  const Case cases[] = {
      {"the file itself, ISO image", file, kBP_ISOImageWriter},
      {"the file itself, native image", file, kBP_NativeImageWriter},
      {"through a path that climbs back", source_ / "b" / ".." / "b" / "d.bin", kBP_ISOImageWriter},
      {"a link to the file", out_ / "link.iso", kBP_ISOImageWriter},
      {"another name of the file", out_ / "hard.wlt", kBP_NativeImageWriter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestThreads::instance().reset();
    CapturedLog log;
    ImageJob job(tree_.get(), c.writer, c.image);
    job.shared->logFile = log.file();
    EXPECT_EQ(BP_PrepareBurn(job.ref, nullptr, nullptr), kErrPrepareFailed);
    EXPECT_EQ(failedFiles(job.ref), std::vector<std::string>{file.string()});
    EXPECT_EQ(job.burnAndWait(), kErrPrepareFailed);
    job.shared->logFile = nullptr;
    EXPECT_TRUE(TestThreads::instance().calls().empty()) << "no thread: nothing is written";
    EXPECT_EQ(failedFiles(job.ref), std::vector<std::string>{file.string()});
    EXPECT_NE(log.text().find("\r?? The image " + c.image.string() + " is the layout's own file " +
                              file.string() + ": it is not written over\r"),
              std::string::npos)
        << log.text();
    EXPECT_EQ(readText(file), bytes);
    EXPECT_TRUE(fs::is_symlink(out_ / "link.iso"));
    EXPECT_EQ(readText(out_ / "hard.wlt"), bytes);
  }
  EXPECT_EQ(entryNamesIn(source_ / "b"), (std::vector<std::string>{"c.bin", "d.bin"}))
      << "nothing was made beside the file";

  // Another image path: the same layout burns, and the refusal is named no more.
  TestThreads::instance().reset();
  const fs::path image = out_ / "fine.iso";
  ImageJob job(tree_.get(), kBP_ISOImageWriter, image);
  EXPECT_EQ(job.burnAndWait(), kNoErr);
  EXPECT_TRUE(failedFiles(job.ref).empty());
  const ReadBack back = readIso9660Side(image, dir_.path() / "back");
  ASSERT_TRUE(back.ok) << back.said;
  EXPECT_EQ(treeDifferences(back.files, filesBelow(source_)), "");
}

}  // namespace image_replace_test

namespace image_replace_test {

// An image that cannot be made where it is to go is refused by BP_Burn before any source is
// read (a sizing of the job is not refused): the log and the refusal name the image and the
// system's reason, no thread starts, and whatever stood at its path is left there. Among them a
// file that the run could write whole but never put in place: another user's, in a sticky folder.
TEST_F(ImageReplace, AnImageThatCannotBeMadeIsRefusedNamingItAndWhy) {
  QUILLION_REQUIRE_TOOL("xorriso");
  const fs::path folderFile = out_ / "a-file";
  writeFile(folderFile, "a file where a folder should be");
  fs::create_directories(out_ / "taken.iso");
  ASSERT_EQ(::mkfifo((out_ / "pipe.iso").c_str(), 0600), 0);
  const bool device = ::mknod((out_ / "dev.iso").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
  const fs::path shut = out_ / "shut";
  fs::create_directories(shut);
  const fs::path pointed = dir_.path() / "pointed.iso";
  ASSERT_EQ(::symlink(pointed.c_str(), (shut / "link.iso").c_str()), 0);
  fs::permissions(shut, fs::perms::owner_read | fs::perms::owner_exec);
  // Another user's file in a sticky folder of a third: only they may replace it.
  const fs::path sticky = out_ / "sticky";
  fs::create_directories(sticky);
  writeFile(sticky / "theirs.iso", kOldImage);
  const bool owners = ::chown((sticky / "theirs.iso").c_str(), 65533, 65533) == 0 &&
                      ::chmod(sticky.c_str(), 01777) == 0 &&
                      ::chown(sticky.c_str(), 65534, 65534) == 0;
  // A link stays and the file it points to is replaced, so what is looked at is that file.
  ASSERT_EQ(::symlink("pipe.iso", (out_ / "to-pipe.iso").c_str()), 0);
  ASSERT_EQ(::symlink("loop-b.iso", (out_ / "loop-a.iso").c_str()), 0);
  ASSERT_EQ(::symlink("loop-a.iso", (out_ / "loop-b.iso").c_str()), 0);
  // A file its owner made read-only, and one no one may replace.
  writeFile(out_ / "read-only.iso", kOldImage);
  ASSERT_EQ(::chmod((out_ / "read-only.iso").c_str(), 0444), 0);
  writeFile(out_ / "fixed.iso", kOldImage);
  ImmutableWhileHeld fixed(out_ / "fixed.iso");
  const bool immutable = fixed.set();
  struct Case {
    const char* name;
    fs::path image;
    std::string reason;
    bool possible;
  };
  const Case cases[] = {
      {"a folder that is missing", out_ / "gone" / "disc.iso",
       "its folder " + (out_ / "gone").string() + " cannot be used: " + std::strerror(ENOENT),
       true},
      {"a folder that is a file", folderFile / "disc.iso",
       "its folder " + folderFile.string() + " is a file, not a folder", true},
      {"a folder at the path", out_ / "taken.iso", "it is a folder", true},
      {"a pipe at the path", out_ / "pipe.iso", "it is a pipe", true},
      {"a device at the path", out_ / "dev.iso", "it is a device", device},
      {"a link to a pipe", out_ / "to-pipe.iso", "it is a pipe", true},
      {"links that lead round in a loop", out_ / "loop-a.iso",
       std::string("the links at its path cannot be followed: ") + std::strerror(ELOOP), true},
      {"a folder that takes no new file", shut / "disc.iso",
       "its folder " + shut.string() + " takes no new file: " + std::strerror(EACCES), true},
      {"another user's file in a sticky folder", sticky / "theirs.iso",
       "the file there belongs to another user, and its folder " + sticky.string() +
           " lets only the file's owner or the folder's replace it",
       owners},
      {"a file its owner made read-only", out_ / "read-only.iso",
       "the file there is read-only: its owner took away the right to write it", true},
      {"a file marked immutable", out_ / "fixed.iso",
       "the file there is marked immutable or append-only, so that nothing may take its place",
       immutable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.possible) {
      std::printf("[ SKIPPED  ] %s: this process cannot make it\n", c.name);
      continue;
    }
    for (const std::uint32_t writer : {kBP_ISOImageWriter, kBP_NativeImageWriter}) {
      TestThreads::instance().reset();
      CapturedLog log;
      ImageJob job(tree_.get(), writer, c.image);
      job.shared->logFile = log.file();
      const std::string said = "The image " + c.image.string() + " cannot be made: " + c.reason;
      {
        const PermissionsApply asAnyUser;
        // Sizing the job writes nothing: it is not refused for where its image would go.
        EXPECT_EQ(BP_PrepareBurn(job.ref, nullptr, nullptr), kNoErr);
        EXPECT_EQ(job.burnAndWait(), kErrDestinationOpen);
        std::string refusal;
        EXPECT_EQ(BP_GetRefusalReason(job.ref, &refusal), kNoErr);
        EXPECT_EQ(refusal, said);
      }
      job.shared->logFile = nullptr;
      EXPECT_TRUE(TestThreads::instance().calls().empty()) << "no thread: nothing is read";
      EXPECT_NE(log.text().find("\r?? " + said + "\r"), std::string::npos) << log.text();
    }
  }
  EXPECT_EQ(readText(sticky / "theirs.iso"), kOldImage);
  EXPECT_EQ(entryNamesIn(sticky), std::vector<std::string>{"theirs.iso"});
  std::vector<std::string> there{"a-file",   "fixed.iso", "loop-a.iso", "loop-b.iso", "pipe.iso",
                                 "read-only.iso", "shut", "sticky", "taken.iso", "to-pipe.iso"};
  if (device) there.insert(there.begin() + 1, "dev.iso");
  EXPECT_EQ(readText(out_ / "read-only.iso"), kOldImage);
  EXPECT_EQ(readText(out_ / "fixed.iso"), kOldImage);
  EXPECT_EQ(entryNamesIn(out_), there) << "nothing was made beside them";

  // A link in a folder that takes no new file, to a file in one that does: the file it points
  // to is replaced beside itself, and the link stays.
  writeFile(pointed, kOldImage);
  {
    TestThreads::instance().reset();
    ImageJob job(tree_.get(), kBP_ISOImageWriter, shut / "link.iso");
    const PermissionsApply asAnyUser;
    EXPECT_EQ(job.burnAndWait(), kNoErr);
  }
  EXPECT_TRUE(fs::is_symlink(shut / "link.iso"));
  const ReadBack linked = readIso9660Side(pointed, dir_.path() / "back-linked");
  ASSERT_TRUE(linked.ok) << linked.said;
  EXPECT_EQ(treeDifferences(linked.files, filesBelow(source_)), "");

  // The same places made fit, the same layout burns.
  fs::permissions(shut, fs::perms::owner_all);
  ::chmod(sticky.c_str(), 0755);
  for (const fs::path& image : {shut / "disc.iso", sticky / "theirs.iso"}) {
    SCOPED_TRACE(image.string());
    TestThreads::instance().reset();
    ImageJob job(tree_.get(), kBP_ISOImageWriter, image);
    EXPECT_EQ(job.burnAndWait(), kNoErr);
    const ReadBack back = readIso9660Side(image, dir_.path() / ("back-" + image.stem().string()));
    ASSERT_TRUE(back.ok) << back.said;
    EXPECT_EQ(treeDifferences(back.files, filesBelow(source_)), "");
  }
}

}  // namespace image_replace_test

namespace image_replace_test {

// A file that came to be another user's in a sticky folder while its replacement was written
// refuses the whole image its name at the end: the log says the image was written whole, that
// is why it was removed, and the file is as it was.
TEST_F(ImageReplace, AnImageRefusedItsNameAtTheEndSaysWhy) {
  const fs::path image = oldImageIn("shared");
  const fs::path folder = image.parent_path();
  ActingClock clock;
  CapturedLog log;
  ImageJob job(tree_.get(), kBP_ISOImageWriter, image, &clock);
  job.shared->logFile = log.file();
  bool madeTheirs = false;
  actWhenTheWriterFirstWaits(clock, [&] {
    madeTheirs = ::chmod(folder.c_str(), 01777) == 0 &&
                 ::chown(image.c_str(), 65533, 65533) == 0 &&
                 ::chown(folder.c_str(), 65534, 65534) == 0;
  });
  {
    const PermissionsApply asAnyUser;
    ASSERT_EQ(job.burnAndWait(), kNoErr);
  }
  job.shared->logFile = nullptr;
  ASSERT_TRUE(clock.acted()) << "the cache never filled: the case did not happen";
  if (!madeTheirs) GTEST_SKIP() << "this process cannot give files to other users";
  const std::string text = log.text();
  EXPECT_NE(job.shared->writers[0].errorCode, 0) << "no success";
  EXPECT_NE(text.find("\r?? The image " + image.string() +
                      " was written whole but could not take its name (the file there belongs "
                      "to another user, and its folder " +
                      folder.string() +
                      " lets only the file's owner or the folder's replace it) and was removed; "
                      "the file already at " +
                      image.string() + " is as it was\r"),
            std::string::npos)
      << text;
  EXPECT_EQ(readText(image), kOldImage);
  EXPECT_EQ(entryNamesIn(folder), std::vector<std::string>{"disc.iso"});
}

}  // namespace image_replace_test

namespace image_replace_test {

// An image written whole whose rename is refused at the end tells the reason that stood in the
// way then, and where what was written is: a folder made unwritable during the write keeps
// the whole image under its own name beside the file, named in the log, and the next job
// removes it as a leftover; an old file made immutable refuses the rename alone, and the image
// is removed. The old file is as it was in both.
TEST_F(ImageReplace, AnImageWrittenWholeButRefusedItsNameSaysWhyAndWhereItIs) {
  QUILLION_REQUIRE_TOOL("xorriso");
  enum class Change { kFolderShut, kFileImmutable };
  for (const Change change : {Change::kFolderShut, Change::kFileImmutable}) {
    const bool shut = change == Change::kFolderShut;
    SCOPED_TRACE(shut ? "the folder made unwritable" : "the old file made immutable");
    TestThreads::instance().reset();
    const fs::path image = oldImageIn(shut ? "shut" : "fixed");
    const fs::path folder = image.parent_path();
    ImmutableWhileHeld fixed(image);
    ActingClock clock;
    CapturedLog log;
    ImageJob job(tree_.get(), kBP_ISOImageWriter, image, &clock);
    job.shared->logFile = log.file();
    bool changed = false;
    actWhenTheWriterFirstWaits(
        clock, [&] { changed = shut ? ::chmod(folder.c_str(), 0555) == 0 : fixed.set(); });
    {
      const PermissionsApply asAnyUser;
      ASSERT_EQ(job.burnAndWait(), kNoErr);
    }
    job.shared->logFile = nullptr;
    ASSERT_TRUE(clock.acted()) << "the cache never filled: the case did not happen";
    ::chmod(folder.c_str(), 0755);
    // Last in the table: the folder's case has run.
    if (!changed) GTEST_SKIP() << "the file system marks no file immutable";
    const std::string text = log.text();
    EXPECT_NE(job.shared->writers[0].errorCode, 0) << "no success";
    EXPECT_EQ(readText(image), kOldImage);
    const std::string head = "\r?? The image " + image.string() +
                             " was written whole but could not take its name (";
    const std::string unchanged = "; the file already at " + image.string() + " is as it was\r";
    if (!shut) {
      EXPECT_NE(text.find(head +
                          "the file there is marked immutable or append-only, so that nothing "
                          "may take its place) and was removed" +
                          unchanged),
                std::string::npos)
          << text;
      EXPECT_EQ(entryNamesIn(folder), std::vector<std::string>{"disc.iso"});
      continue;
    }
    std::vector<std::string> names = entryNamesIn(folder);
    ASSERT_EQ(names.size(), 2u) << "the image is left beside the file: " << text;
    const fs::path left = folder / names[1];
    EXPECT_EQ(names[1].rfind("disc.iso.partial-", 0), 0u) << names[1];
    EXPECT_NE(text.find(head + "its folder " + folder.string() +
                        " takes no new file: " + std::strerror(EACCES) +
                        "): what was written is left at " + left.string() + unchanged),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("and was removed"), std::string::npos) << text;
    const ReadBack whole = readIso9660Side(left, dir_.path() / "back-left");
    ASSERT_TRUE(whole.ok) << whole.said;
    EXPECT_EQ(treeDifferences(whole.files, filesBelow(source_)), "");

    // The next job to the same image takes it for the leftover it is.
    TestThreads::instance().reset();
    const std::string next = burnIso(image);
    EXPECT_NE(next.find("\r?? Removed " + left.string() + " ("), std::string::npos) << next;
    EXPECT_EQ(entryNamesIn(folder), std::vector<std::string>{"disc.iso"});
  }
}

}  // namespace image_replace_test

namespace image_replace_test {

// A job stopped after its image's folder was made unwritable cannot remove what it wrote: the
// log says where it is left instead of calling it removed, the file at the path is as it was,
// and the next job removes it as a leftover.
TEST_F(ImageReplace, AStoppedImageTheFolderKeepsSaysWhereItIsLeft) {
  QUILLION_REQUIRE_TOOL("xorriso");
  const fs::path image = oldImageIn("shut");
  const fs::path folder = image.parent_path();
  ActingClock clock;
  CapturedLog log;
  ImageJob job(tree_.get(), kBP_ISOImageWriter, image, &clock);
  job.shared->logFile = log.file();
  BP_RuntimeSharedData* r = job.shared;
  actWhenTheWriterFirstWaits(clock, [&] {
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    r->bStop = true;
  });
  {
    const PermissionsApply asAnyUser;
    ASSERT_EQ(job.burnAndWait(), kNoErr);
  }
  job.shared->logFile = nullptr;
  ::chmod(folder.c_str(), 0755);
  ASSERT_TRUE(clock.acted()) << "the writer never waited: the case did not happen";
  const std::string text = log.text();
  EXPECT_EQ(readText(image), kOldImage);
  const std::vector<std::string> names = entryNamesIn(folder);
  ASSERT_EQ(names.size(), 2u) << text;
  const fs::path left = folder / names[1];
  EXPECT_NE(text.find("\r?? The image " + image.string() +
                      " is incomplete (its writing did not finish): what was written is left at " +
                      left.string() + "; the file already at " + image.string() + " is as it was\r"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("and was removed"), std::string::npos) << text;
  TestThreads::instance().reset();
  const std::string next = burnIso(image);
  EXPECT_NE(next.find("\r?? Removed " + left.string() + " ("), std::string::npos) << next;
  EXPECT_EQ(entryNamesIn(folder), std::vector<std::string>{"disc.iso"});
}

}  // namespace image_replace_test

namespace image_replace_test {

// A Stop that comes once every block of the image is written, while files of a share read for
// it are still being proven unchanged: no image takes the path's name, since those files are
// not proven, but the log names the Stop as the reason and says the image was written whole,
// never that it is incomplete or that files could not be written. The file already at the
// path is as it was, and what the job wrote is removed, or kept beside it as asked.
TEST_F(ImageReplace, AnImageStoppedWhileItsLastFilesAreProvenNamesTheStop) {
  const FuseMount mount;
  QUILLION_REQUIRE_FUSE_MOUNT(mount);
  const struct {
    const char* name;
    std::uint32_t writer;
    bool keep;
  } cases[] = {
      {"ISO image, removed", kBP_ISOImageWriter, false},
      {"native image, kept as asked", kBP_NativeImageWriter, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestThreads::instance().reset();
    const fs::path share = mount.mountPoint() / ("share-" + std::to_string(&c - cases));
    writeFiles(share, {{"a.txt", 3000}, {"b/c.bin", 700'000}, {"d.dat", 90'000}});
    tree_ = treeFromFolder(share);
    const std::string folder = "stopped-" + std::to_string(&c - cases);
    const fs::path image = oldImageIn(folder);
    CapturedLog log;
    ImageJob job(tree_.get(), c.writer, image);
    // Let go of before the job goes, as a slow share answers in the end.
    const ProofsHeld held;
    BP_RuntimeSharedData* r = job.shared;
    r->logFile = log.file();
    ASSERT_EQ(BP_SetKeepPartialImage(job.ref, c.keep), kNoErr);
    ASSERT_EQ(BP_Burn(job.ref), kNoErr);
    // Every block in the image, the run waiting for the held proofs alone.
    const auto waitsForProofsAlone = [&] {
      return r->totalBlocks > 0 && r->writers[0].sectorsWritten >= r->totalBlocks &&
             r->bProvingLastFiles && held.waiting() > 0;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!waitsForProofsAlone() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(waitsForProofsAlone()) << "the run never waited for its proofs alone";
    r->bStop = true;
    ASSERT_TRUE(TestThreads::instance().join());
    r->logFile = nullptr;
    const std::string text = log.text();
    EXPECT_EQ(r->writers[0].errorCode, 0) << "every block was written: " << text;
    EXPECT_EQ(r->readErrorCode, kErrCancelled) << "files not proven: no success";
    EXPECT_EQ(readText(image), kOldImage) << "the file is as it was";
    const std::string unchanged = "; the file already at " + image.string() + " is as it was";
    const std::string stopped =
        "\r?? The image " + image.string() +
        ", written whole, was stopped before the files read for it were proven unchanged";
    const std::vector<std::string> names = entryNamesIn(out_ / folder);
    if (c.keep) {
      ASSERT_EQ(names.size(), 2u) << text;
      const fs::path kept = out_ / folder / (names[0] == "disc.iso" ? names[1] : names[0]);
      EXPECT_NE(text.find(stopped + ": kept as asked, as " + kept.string() + unchanged + "\r"),
                std::string::npos)
          << text;
    } else {
      EXPECT_EQ(names, std::vector<std::string>{"disc.iso"}) << "nothing of the job is left";
      EXPECT_NE(text.find(stopped + " and was removed" + unchanged + "\r"), std::string::npos)
          << text;
    }
    EXPECT_EQ(text.find("is incomplete"), std::string::npos) << text;
  }
}

}  // namespace image_replace_test
