// SPDX-License-Identifier: GPL-2.0-or-later
// Erasing rewritable discs through the flat API on emulated drives: blanking CD-RW and DVD-RW
// (quick and whole) with an immediate BLANK the drive then works on, writing over DVD+RW and
// BD-RE through the quick-erase job, the progress shown on the way, and the refusals. What the disc holds afterwards is read back from the
// emulated medium and by isoinfo, never taken from the engine's own report.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "device_environment.h"
#include "quillion/BP.h"
#include "quillion/DC.h"
#include "quillion/GDT.h"
#include "run_support.h"

using namespace quillion;
using namespace quillion::emu;
using quillion::test::CapturedLog;
using quillion::test::TestThreads;

namespace erase_test {

// Collects every (done, total) pair the erase reports through its progress callback. The mutex
// guards seen because the callback is handed to the erase controller, and the erase may call it
// from a thread made through TestThreads while the test body reads seen.
struct Progress {
  std::mutex mutex;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> seen;
  // user is the pointer the controller carries next to this callback; controller() passes
  // &progress_, so the cast lands on the fixture's own Progress.
  static void record(void* user, std::uint32_t done, std::uint32_t total) {
    auto* p = static_cast<Progress*>(user);
    std::lock_guard lock(p->mutex);
    p->seen.emplace_back(done, total);
  }
};

// Holds one emulated drive named "eraser" at a time. start plugs and loads it, and restart tears
// the bus down so each case of a table begins on a fresh drive with an empty log and no recorded
// progress.
class Erase : public ::testing::Test {
 protected:
  void SetUp() override { TestThreads::instance().reset(); }
  // Joining first lets any thread the erase created finish before its record is reset and the
  // environment goes away.
  void TearDown() override {
    EXPECT_TRUE(TestThreads::instance().join());
    TestThreads::instance().reset();
  }

  // The extra profiles are appended to both the readable and writable lists of the preset. For
  // example, the blanking table passes 0x14 so the "dvd-writer" drive takes a DVD-RW. The returned
  // ref is looked up by the fixed name "eraser", which is why only one drive is plugged at a time.
  std::uint32_t start(const std::string& preset, std::optional<Medium> medium,
                      std::vector<std::uint16_t> extraProfiles = {}) {
    auto config = *DriveConfig::preset(preset);
    config.name = config.product = "eraser";
    config.readable.insert(config.readable.end(), extraProfiles.begin(), extraProfiles.end());
    config.writable.insert(config.writable.end(), extraProfiles.begin(), extraProfiles.end());
    drive_ = EmulatedBus::instance().plug(config);
    // A nullopt medium leaves the drive without a disc.
    if (medium) drive_->load(std::move(*medium));
    env_.start();
    return DeviceEnvironment::refOf("eraser");
  }

  // A small ISO 9660 volume of one file, as a disc of `profile`.
  std::optional<Medium> isoDisc(std::uint16_t profile) {
    // genisoimage builds a one-file volume. A failed run yields nullopt, which the callers turn
    // into an assertion failure rather than a test on an empty disc.
    const auto tree = temp_.path() / "tree";
    std::filesystem::create_directories(tree);
    std::ofstream(tree / "A.TXT") << std::string(300'000, 'a');
    const auto iso = temp_.path() / "disc.iso";
    if (test::runTool({"genisoimage", "-quiet", "-V", "ERASE", "-o", iso.string(), tree.string()})
            .exitCode != 0)
      return std::nullopt;
    // isoBlocks_ is the image length in 2048-byte blocks, truncated. It is the span that
    // dumpedStart later compares before and after an erase.
    isoBlocks_ = static_cast<std::uint32_t>(std::filesystem::file_size(iso) / 2048);
    // discs_ grows on every call, so each case of a table gets its own medium file instead of
    // reusing the last one.
    return Medium::fromIso(iso, env_.folder() / ("iso" + std::to_string(++discs_) + ".medium"),
                           profile);
  }

  // Only commands with that first CDB byte are kept; empty CDBs are skipped so that indexing
  // cdb[0] stays in range.
  std::vector<LoggedCommand> commands(std::uint8_t opcode) const {
    std::vector<LoggedCommand> out;
    for (const auto& c : drive_->log())
      if (!c.cdb.empty() && c.cdb[0] == opcode) out.push_back(c);
    return out;
  }

  // With no medium, withMedium fails, the EXPECT reports it, and Complete comes back unchanged.
  DiscStatus discStatus() const {
    DiscStatus s = DiscStatus::Complete;
    EXPECT_TRUE(drive_->withMedium([&](Medium& m) { s = m.status(); }));
    return s;
  }

  // The medium's first `blocks` blocks of user data, as dumped for outside readers.
  std::vector<std::uint8_t> dumpedStart(std::uint32_t blocks) {
    const auto iso = temp_.path() / "dump.iso";
    bool dumped = false;
    EXPECT_TRUE(drive_->withMedium([&](Medium& m) { dumped = m.dumpIso(iso); }));
    EXPECT_TRUE(dumped);
    auto bytes = test::readFile(iso);
    bytes.resize(std::size_t{blocks} * 2048);
    return bytes;
  }

  // A fresh bus for the next case of a table.
  void restart() {
    EXPECT_TRUE(TestThreads::instance().join());
    TestThreads::instance().reset();
    env_.stop();
    drive_.reset();
    EmulatedBus::instance().reset();
    progress_.seen.clear();
  }

  // Bundles the test thread creator, the progress recorder and &progress_ as its user pointer; the
  // last field is left null.
  GDT_EraseController controller() {
    return GDT_EraseController{&TestThreads::create, &Progress::record, &progress_, nullptr};
  }

  test::TempDir temp_;
  DeviceEnvironment env_;
  std::shared_ptr<EmulatedDrive> drive_;
  std::uint32_t isoBlocks_ = 0;
  int discs_ = 0;
  Progress progress_;
};

// An empty vector also counts as all zero.
bool allZero(const std::vector<std::uint8_t>& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace erase_test

using namespace erase_test;

// The drive's answer to REQUEST SENSE now: its sense key, code, qualifier and, when it gives
// one (SKSV), the progress of its long operation in 65,536ths.
struct DriveSense {
  std::uint8_t key, asc, ascq;
  std::optional<std::uint32_t> progress;
};

// Sends REQUEST SENSE (opcode 03h) with an allocation length of 18 in CDB byte 4. The rest of the
// 12-byte CDB stays zero.
DriveSense requestSense(std::uint32_t ref) {
  std::array<std::uint8_t, 12> cdb{0x03, 0, 0, 0, 18};
  std::array<std::uint8_t, 18> reply{};
  MMC_SenseData sense{};
  EXPECT_EQ(DC_ExecuteMMCCmd_Sync(ref, cdb.data(), 12, reply.data(), reply.size(), kDC_DataIn, 0,
                                  &sense),
            kNoErr);
  // Fixed-format sense: the key is the low nibble of byte 2, with ASC and ASCQ in bytes 12 and 13.
  DriveSense out{static_cast<std::uint8_t>(reply[2] & 0x0F), reply[12], reply[13], std::nullopt};
  // When the SKSV bit (0x80 of byte 15) is set, bytes 16–17 are a big-endian fraction of 65,536.
  // For example, 0x80 0x00 gives 32,768, which is half done.
  if (reply[15] & 0x80) out.progress = static_cast<std::uint32_t>(reply[16] << 8 | reply[17]);
  return out;
}

// The blank byte is CDB byte 1 of BLANK (A1h): bit 0x10 is IMMED and the low bits are the blanking
// type. So 0x11 is an immediate minimal blank and 0x10 is an immediate blank of the whole disc.
TEST_F(Erase, RewritableCDsAndDVDsGetAnImmediateBlankTheDriveThenWorksOn) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  struct Case {
    const char* what;
    std::uint16_t profile;
    std::uint8_t blankByte;
    std::chrono::seconds lasts;  // as the emulated drive is configured
  };
  const Case cases[] = {
      {"CD-RW, quick", 0x0A, 0x11, std::chrono::seconds(60)},
      {"CD-RW, whole disc", 0x0A, 0x10, std::chrono::seconds(600)},
      {"DVD-RW, quick", 0x14, 0x11, std::chrono::seconds(60)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    restart();
    auto disc = isoDisc(c.profile);
    ASSERT_TRUE(disc);
    const std::uint32_t ref = start("dvd-writer", std::move(disc), {0x14});
    ASSERT_NE(ref, 0u);
    ASSERT_NE(discStatus(), DiscStatus::Blank);
    const auto before = env_.clock().elapsed();

    const GDT_EraseController ctl = controller();
    // The nines are not a valid answer, so the key check below proves GDT_Erase wrote the sense.
    MMC_SenseData sense{9, 9, 9};
    ASSERT_EQ(GDT_Erase(ref, c.blankByte, &ctl, &sense), kNoErr);
    EXPECT_EQ(sense.key, 0);
    // The call came back once the drive took the command, long before the blank is done.
    EXPECT_LT(env_.clock().elapsed() - before, c.lasts / 4);
    const auto blanks = commands(0xA1);
    ASSERT_EQ(blanks.size(), 1u);
    EXPECT_EQ(blanks[0].cdb[1], c.blankByte);
    EXPECT_TRUE(commands(0x2A).empty());

    // Meanwhile the drive says it is busy with a long operation and how far it has come.
    env_.clock().advance(c.lasts / 2);
    EXPECT_EQ(MMC_TestUnitReady(ref, &sense), kErrCheckCondition);
    // Key 02h with ASC/ASCQ 04h/07h is "not ready, operation in progress".
    EXPECT_EQ((std::array{sense.key, sense.code, sense.qualifier}),
              (std::array<std::uint8_t, 3>{0x02, 0x04, 0x07}));
    const DriveSense halfway = requestSense(ref);
    EXPECT_EQ((std::array{halfway.key, halfway.asc, halfway.ascq}),
              (std::array<std::uint8_t, 3>{0x02, 0x04, 0x07}));
    ASSERT_TRUE(halfway.progress.has_value());
    // Half the configured time has passed, so progress should sit near 32,768 of 65,536, within
    // 2,000.
    EXPECT_NEAR(static_cast<double>(*halfway.progress), 32'768.0, 2'000.0);
    GDT_DiscInfo* info = nullptr;
    EXPECT_NE(GDT_GetDiscInfo(ref, &info, &sense), kNoErr) << "no disc information while blanking";
    // Freeing a null pointer does nothing, so this holds whether or not the failing call filled
    // info.
    std::free(info);
    info = nullptr;

    // Once its time is up the drive is ready with a blank disc.
    env_.clock().advance(c.lasts);
    EXPECT_EQ(MMC_TestUnitReady(ref, &sense), kNoErr);
    EXPECT_FALSE(requestSense(ref).progress.has_value());
    EXPECT_EQ(discStatus(), DiscStatus::Blank);
    ASSERT_EQ(GDT_GetDiscInfo(ref, &info, &sense), kNoErr);
    EXPECT_EQ(info->discState, kGDT_DiscBlank);
    EXPECT_EQ(info->trackCount, 0);
    std::free(info);
  }
}

// The loop covers profile 1Ah (DVD+RW) and 43h (BD-RE) on a BD writer. Neither takes BLANK, so the
// quick erase runs as one writer thread that overwrites the start of the disc.
TEST_F(Erase, AQuickEraseOfADvdPlusRwWritesZerosOverItsStartThroughAJob) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  QUILLION_REQUIRE_TOOL("isoinfo");
  for (const std::uint16_t profile : {std::uint16_t{0x1A}, std::uint16_t{0x43}}) {
    SCOPED_TRACE(profile);
    restart();
    auto disc = isoDisc(profile);
    ASSERT_TRUE(disc);
    const std::uint32_t ref = start("bd-writer", std::move(disc));
    const auto iso = temp_.path() / "before.iso";
    test::writeFile(iso, dumpedStart(isoBlocks_));
    // isoinfo must read the volume before the erase, so the failing read afterwards shows the
    // erase removed it.
    ASSERT_EQ(test::runTool({"isoinfo", "-d", "-i", iso.string()}).exitCode, 0);

    const GDT_EraseController ctl = controller();
    MMC_SenseData sense{};
    ASSERT_EQ(GDT_Erase(ref, 0x11, &ctl, &sense), kNoErr);
    ASSERT_EQ(TestThreads::instance().calls().size(), 1u);
    EXPECT_EQ(TestThreads::instance().calls()[0].flag, kBP_WriterThread);

    EXPECT_TRUE(commands(0xA1).empty()) << "these media are not blanked";
    std::uint32_t written = 0;
    for (const auto& w : commands(0x2A)) {
      // WRITE(10) carries its LBA in big-endian bytes 2–5 and its block count in bytes 7–8. Each
      // write must start where the last one ended.
      const std::uint32_t lba =
          static_cast<std::uint32_t>(w.cdb[2] << 24 | w.cdb[3] << 16 | w.cdb[4] << 8 | w.cdb[5]);
      EXPECT_EQ(lba, written);
      written += static_cast<std::uint32_t>(w.cdb[7] << 8 | w.cdb[8]);
    }
    EXPECT_EQ(written, 10'000u);
    // Exactly one SYNCHRONIZE CACHE (35h) follows the writes.
    EXPECT_EQ(commands(0x35).size(), 1u);
    ASSERT_FALSE(progress_.seen.empty());
    EXPECT_EQ(progress_.seen.back(), (std::pair<std::uint32_t, std::uint32_t>{10'000, 10'000}));

    const auto after = dumpedStart(isoBlocks_);
    EXPECT_TRUE(allZero(after));
    test::writeFile(iso, after);
    EXPECT_NE(test::runTool({"isoinfo", "-d", "-i", iso.string()}).exitCode, 0)
        << "no volume is left to read";
  }
}

// A whole erase (0x10) of a blank 3,000-block DVD+RW must first format it. It then writes every
// block, and progress ends at 3,000 of 3,000.
TEST_F(Erase, AWholeEraseOfAnUnformattedDvdPlusRwFormatsItAndWritesItAllOver) {
  const std::uint32_t capacity = 3'000;
  const std::uint32_t ref = start("dvd-writer", env_.blankDisc("plus", 0x1A, capacity));
  const GDT_EraseController ctl = controller();
  MMC_SenseData sense{};
  ASSERT_EQ(GDT_Erase(ref, 0x10, &ctl, &sense), kNoErr);
  const auto formats = commands(0x04);
  ASSERT_EQ(formats.size(), 1u);
  ASSERT_GE(formats[0].dataOut.size(), 12u);
  // The format type is the upper six bits of descriptor byte 8, hence the shift by two.
  EXPECT_EQ(formats[0].dataOut[8] >> 2, 0x26) << "the basic format of a DVD+RW";
  std::uint32_t written = 0;
  for (const auto& w : commands(0x2A))
    written += static_cast<std::uint32_t>(w.cdb[7] << 8 | w.cdb[8]);
  EXPECT_EQ(written, capacity);
  ASSERT_FALSE(progress_.seen.empty());
  EXPECT_EQ(progress_.seen.back(), (std::pair<std::uint32_t, std::uint32_t>{capacity, capacity}));
  bool formatted = false;
  ASSERT_TRUE(drive_->withMedium([&](Medium& m) { formatted = m.formatted(); }));
  EXPECT_TRUE(formatted);
  EXPECT_TRUE(allZero(dumpedStart(capacity)));
}

TEST_F(Erase, RefusalsCarryTheDrivesStatusAndSense) {
  // Profile 09h is a CD-R, which takes no blanking type at all.
  const std::uint32_t ref = start("dvd-writer", env_.blankDisc("cdr", 0x09, 359'847));
  const GDT_EraseController ctl = controller();
  MMC_SenseData sense{};
  // A CD-R cannot be blanked: the drive says so and its answer is the result.
  EXPECT_EQ(GDT_Erase(ref, 0x11, &ctl, &sense), kErrCheckCondition);
  EXPECT_EQ(sense.key, 0x05);
  EXPECT_EQ(sense.code, 0x30);
  EXPECT_EQ(sense.qualifier, 0x05);

  // These refs are rejected as bad arguments before any drive is addressed.
  for (std::uint32_t reserved : {0u, 0xFFFFFFFFu, 0xFFFFFFFEu})
    EXPECT_EQ(GDT_Erase(reserved, 0x11, &ctl, &sense), kErrBadArgument) << reserved;

  // No disc: the wait for the drive ends with the drive's "no medium".
  (void)drive_->unload();
  sense = {};
  EXPECT_EQ(GDT_Erase(ref, 0x11, &ctl, &sense), kErrCheckCondition);
  EXPECT_EQ(sense.key, 0x02);
  EXPECT_EQ(sense.code, 0x3A);
  // None of the refusals above created a thread.
  EXPECT_TRUE(TestThreads::instance().calls().empty());
}

TEST_F(Erase, BlankingTypesTheDriveDoesNotOfferAreRefused) {
  const std::uint32_t ref = start("cd-writer", env_.blankDisc("rw", 0x0A, 359'847));
  MMC_SenseData sense{};
  // 0x13 is IMMED with blanking type 3. The CD writer answers 05h/24h, an invalid field in the
  // CDB. A null controller is accepted here because a blank needs no thread.
  EXPECT_EQ(GDT_Erase(ref, 0x13, nullptr, &sense), kErrCheckCondition);  // "unclose the session"
  EXPECT_EQ(sense.key, 0x05);
  EXPECT_EQ(sense.code, 0x24);
}

// An overwrite-only medium needs a writer thread. A null controller, or one without a creator, is
// refused before any FORMAT UNIT or WRITE is sent.
TEST_F(Erase, AnOverwrittenMediumNeedsAThreadCreator) {
  const std::uint32_t ref = start("dvd-writer", env_.blankDisc("plus", 0x1A, 3'000));
  MMC_SenseData sense{};
  EXPECT_EQ(GDT_Erase(ref, 0x11, nullptr, &sense), kErrBadArgument);
  GDT_EraseController noCreator = controller();
  noCreator.threadCreator = nullptr;
  EXPECT_EQ(GDT_Erase(ref, 0x11, &noCreator, &sense), kErrBadArgument);
  EXPECT_TRUE(commands(0x2A).empty());
  EXPECT_TRUE(commands(0x04).empty());
}

// The same erase reached as a job: BP_SetDVDPlusRWEraseType asks for 5,000 blocks, prepare reports
// two more, and the drive receives exactly 5,000 in WRITE(10) commands.
TEST_F(Erase, TheQuickEraseJobRunsThroughTheJobApi) {
  const std::uint32_t capacity = 20'000;
  const std::uint32_t ref = start("bd-writer", env_.blankDisc("plus", 0x1A, capacity));
  BP_RuntimeSharedData* shared = nullptr;
  const BP_JobRef job = BP_Create(static_cast<BP_JobCode>(kBP_KindQuickErase), &shared, 1);
  ASSERT_NE(job, 0u);
  ASSERT_EQ(BP_SetDstDevice(job, ref), kNoErr);
  ASSERT_EQ(BP_SetDVDPlusRWEraseType(job, false, 5'000), kNoErr);
  ASSERT_EQ(BP_SetThreadCreatorCallback(job, &TestThreads::create), kNoErr);
  std::uint32_t blocks = 0;
  ASSERT_EQ(BP_PrepareBurn(job, &blocks, nullptr), kNoErr);
  EXPECT_EQ(blocks, 5'002u) << "the erase track and its run-out";
  ASSERT_EQ(BP_Burn(job), kNoErr);
  ASSERT_TRUE(TestThreads::instance().join());
  const BP_WriterRTInfo& w = shared->writers[0];
  EXPECT_TRUE(w.bWriteThreadDone);
  EXPECT_EQ(w.errorCode, kNoErr);
  EXPECT_EQ(w.phase, kBP_PhaseDone);
  EXPECT_EQ(w.sectorsWritten, 5'000u);
  EXPECT_EQ(shared->totalBlocks, 5'000u);
  // After a finished run, both the stop flag and the read-done flag are set in the shared data.
  EXPECT_TRUE(shared->bStop);
  EXPECT_TRUE(shared->bReadDone);
  std::uint32_t written = 0;
  for (const auto& c : commands(0x2A))
    written += static_cast<std::uint32_t>(c.cdb[7] << 8 | c.cdb[8]);
  EXPECT_EQ(written, 5'000u);
  EXPECT_EQ(BP_Delete(job), kNoErr);
}

TEST_F(Erase, AQuickEraseJobStoppedBeforeItBeganWritesNothing) {
  const std::uint32_t ref = start("dvd-writer", env_.blankDisc("plus", 0x1A, 20'000));
  BP_RuntimeSharedData* shared = nullptr;
  const BP_JobRef job = BP_Create(static_cast<BP_JobCode>(kBP_KindQuickErase), &shared, 1);
  ASSERT_EQ(BP_SetDstDevice(job, ref), kNoErr);
  ASSERT_EQ(BP_SetDVDPlusRWEraseType(job, false, 5'000), kNoErr);
  ASSERT_EQ(BP_SetThreadCreatorCallback(job, &TestThreads::create), kNoErr);
  CapturedLog log;
  shared->logFile = log.file();
  // Holding the writer thread lets bStop be set before it runs a single step. Once released, it
  // must end as cancelled with error -1130 and send no WRITE.
  TestThreads::instance().hold(kBP_WriterThread);
  ASSERT_EQ(BP_Burn(job), kNoErr);
  shared->bStop = true;
  TestThreads::instance().release();
  ASSERT_TRUE(TestThreads::instance().join());
  shared->logFile = nullptr;
  EXPECT_EQ(shared->writers[0].errorCode, kErrCancelled);
  EXPECT_EQ(shared->writers[0].phase, kBP_PhaseFailed);
  EXPECT_TRUE(commands(0x2A).empty());
  // A stop is of the user's making: its line carries no drive's sense, not even "none".
  const std::string text = log.text();
  EXPECT_NE(text.find("\rError -1130\r"), std::string::npos) << text;
  EXPECT_EQ(text.find("No Sense code"), std::string::npos) << text;
  EXPECT_EQ(BP_Delete(job), kNoErr);
}

// An image destination has no drive to erase: both prepare and burn fail, and no thread is made.
TEST_F(Erase, AQuickEraseJobRefusesImageDestinations) {
  BP_RuntimeSharedData* shared = nullptr;
  const BP_JobRef job = BP_Create(static_cast<BP_JobCode>(kBP_KindQuickErase), &shared, 1);
  ASSERT_EQ(BP_SetDstDevice(job, kBP_ISOImageWriter), kNoErr);
  ASSERT_EQ(BP_SetThreadCreatorCallback(job, &TestThreads::create), kNoErr);
  std::uint32_t blocks = 0;
  EXPECT_EQ(BP_PrepareBurn(job, &blocks, nullptr), kErrPrepareFailed);
  EXPECT_EQ(BP_Burn(job), kErrPrepareFailed);
  EXPECT_TRUE(TestThreads::instance().calls().empty());
  EXPECT_EQ(BP_Delete(job), kNoErr);
}
