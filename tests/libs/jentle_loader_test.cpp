// SPDX-License-Identifier: GPL-2.0-or-later
// Jentle's loader: the processor level from CPUID answers, the framework table filled from
// folders of stand-in frameworks (hardware first, then software; absent, broken and partial
// ones), the New convention, forwarding, the handle's own free function; and the exports of
// fresh copies of Jentle.so, with and without frameworks.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "cpu_level.h"
#include "encoder_table.h"
#include "tests/support/test_support.h"

namespace quillion::test {
namespace {

namespace fs = std::filesystem;
using namespace quillion::jentle;

// CPUID feature bits: MMX, CMOV and SSE are bits of the standard leaf-1 answer, and 3DNow!, its
// extensions and AMD's MMX extensions are bits of the extended leaf 0x80000001 answer.
constexpr std::uint32_t kMmx = 1u << 23, kCmov = 1u << 15, kSse = 1u << 25;
constexpr std::uint32_t k3dNow = 1u << 31, k3dNowExt = 1u << 30, kAmdMmxExt = 1u << 22;

// By the case names, each facts entry reads: highest standard leaf, a vendor flag that is true for
// AMD, leaf-1 bits, highest extended leaf, extended-leaf bits.
struct LevelCase {
  const char* name;
  CpuidFacts facts;
  int level;
};

TEST(JentleCpuLevel, FollowsTheFeatureBits) {
  // Levels run 0 (nothing), 1 (MMX), 2 (MMX and CMOV), 3 (3DNow!), 4 (SSE or an AMD extension). A
  // highest leaf of 0 hides every bit and gives 0. An extended highest leaf of 0x7FFFFFFF hides
  // the 3DNow! bit and leaves MMX's 1. The extension bits count only when the vendor flag is set.
  const LevelCase cases[] = {
      {"sse", {1, false, kMmx | kCmov | kSse, 0, 0}, 4},
      {"mmx and cmov", {1, false, kMmx | kCmov, 0, 0}, 2},
      {"mmx only", {1, false, kMmx, 0, 0}, 1},
      {"nothing", {1, false, 0, 0, 0}, 0},
      {"highest leaf 0", {0, false, kMmx | kCmov | kSse, 0x80000001u, k3dNow}, 0},
      {"3dnow on any vendor", {1, false, kMmx, 0x80000001u, k3dNow}, 3},
      {"3dnow without extended leaves", {1, false, kMmx, 0x7FFFFFFFu, k3dNow}, 1},
      {"amd 3dnow extensions", {1, true, kMmx, 0x80000001u, k3dNowExt}, 4},
      {"amd mmx extensions without sse", {1, true, kMmx | kCmov, 0x80000001u, kAmdMmxExt}, 4},
      {"extension bits of another vendor", {1, false, kMmx, 0x80000001u, k3dNowExt | kAmdMmxExt},
       1},
  };
  // The case name goes into the failure message, so a failing row can be found in the table.
  for (const LevelCase& c : cases) EXPECT_EQ(cpuLevelFrom(c.facts), c.level) << c.name;
#if defined(__x86_64__)
  // Here the real processor is asked, not a table row.
  EXPECT_EQ(cpuLevel(), 4) << "every x86-64 processor has SSE";
#endif
}

TEST(JentleCpuLevel, NamesTheSoftwareFrameworkWithThreeDigits) {
  // The level is zero-padded to three digits, so 4 names Jentle.004.so. A value that already has
  // three digits, such as 100, is left as it is.
  EXPECT_EQ(softwareSuffix(4), "004");
  EXPECT_EQ(softwareSuffix(0), "000");
  EXPECT_EQ(softwareSuffix(100), "100");
}

// Only the fifteen names leave Jentle.so and our software framework alike: the loader, the
// encoder and the byte streams they carry stay private.
TEST(JentleLibrary, ExportsOnlyTheFifteenVideoEncoderNames) {
  // Needs nm to list the dynamic exports of each library.
  QUILLION_REQUIRE_TOOL("nm");
  // The loader library and the software framework must both export exactly the same set of names.
  for (const char* library : {JENTLE_LIBRARY, JENTLE_SOFTWARE_LIBRARY}) {
    const auto r = exportedNames(library);
    ASSERT_EQ(r.exitCode, 0) << r.errors;
    std::vector<std::string> expected(std::begin(kEntryPointNames), std::end(kEntryPointNames));
    std::vector<std::string> names = r.names;
    // Both lists are sorted so that the order nm prints them in does not matter. A duplicate
    // export would still fail the comparison.
    std::sort(expected.begin(), expected.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, expected) << library;
  }
}

fs::path probe(const std::string& kind) {
  return fs::path(TEST_VIDEO_ENCODER_FOLDER) / ("test_video_encoder_" + kind + ".so");
}

// A folder holding the stand-ins under the names Jentle looks for.
struct Frameworks {
  TempDir dir;
  void put(const fs::path& from, const std::string& suffix) {
    fs::copy_file(from, dir.file("Jentle." + suffix + ".so"));
  }
  // The loader is given this single folder to search.
  std::vector<std::string> folders() const { return {dir.path().string()}; }
  // The copy loaded under that name, to read what the stand-in recorded.
  template <typename Fn>
  Fn probeFunction(const std::string& suffix, const char* name) const {
    const std::string path = dir.file("Jentle." + suffix + ".so").string();
    // RTLD_NOLOAD returns a handle only if the file is already loaded, so this reads the very copy
    // the loader opened; it returns null if the loader never loaded it. The dlclose only undoes
    // this call's reference, so the loader's own reference keeps the symbol valid.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    Fn fn = handle ? reinterpret_cast<Fn>(::dlsym(handle, name)) : nullptr;
    if (handle) ::dlclose(handle);
    return fn;
  }
};

// Services are plain function pointers and cannot capture state, so what they record lives in
// these function-local statics, which every test shares.
std::vector<std::string>& infoLines() {
  static std::vector<std::string> lines;
  return lines;
}
int& countedFrees() {
  static int n = 0;
  return n;
}
int& countedMallocs() {
  static int n = 0;
  return n;
}
// While false, the services lookup stops offering free, so a test can tell which free function a
// handle really kept.
bool& offerCountingFree() {
  static bool on = true;
  return on;
}

// Formats printf-style through formatted and keeps each message as one entry in infoLines.
__attribute__((format(printf, 1, 2))) void collectInfo(const char* format, ...) {
  va_list args;
  va_start(args, format);
  infoLines().push_back(formatted(format, args));
  va_end(args);
}
void* countingMalloc(std::size_t n) {
  ++countedMallocs();
  return std::malloc(n);
}
void countingFree(void* p) {
  ++countedFrees();
  std::free(p);
}
// Run before every test, so counts and messages from earlier tests never leak in.
void resetServices() {
  infoLines().clear();
  countedFrees() = 0;
  countedMallocs() = 0;
  offerCountingFree() = true;
}
// The lookup handed to the loader as its service source: it answers by exact name and returns null
// for any name it does not know.
void* services(const char* name) {
  if (std::strcmp(name, "inf_printf") == 0) return reinterpret_cast<void*>(collectInfo);
  if (std::strcmp(name, "malloc") == 0) return reinterpret_cast<void*>(countingMalloc);
  if (std::strcmp(name, "free") == 0 && offerCountingFree())
    return reinterpret_cast<void*>(countingFree);
  return nullptr;
}

// Each test starts from a zeroed table, an empty framework folder and zeroed settings.
class JentleTable : public ::testing::Test {
 protected:
  void SetUp() override { resetServices(); }
  EncoderTable table{};
  Frameworks fw;
  mpeg_v_settings settings{};
};

TEST_F(JentleTable, NothingFoundLeavesEveryNewNull) {
  // The folder is empty, so no slot is filled at level 4.
  fillEncoderTable(table, 4, fw.folders());
  EXPECT_EQ(table.count, 0);
  EXPECT_EQ(settingsSlot(table), nullptr);
  for (const video_encoder_lib& slot : table.slots) {
    EXPECT_EQ(slot.bundle, nullptr);
    EXPECT_EQ(slot.create, nullptr);
  }
  // With no slot, New returns null, prints no message and allocates nothing.
  EXPECT_EQ(newEncoder(table, services, &settings, 0, -1, 0, 0), nullptr);
  EXPECT_TRUE(infoLines().empty());
}

// With no hardware framework, software takes slot 0 and slot 1 stays empty.
TEST_F(JentleTable, SoftwareAloneTakesTheFirstSlot) {
  fw.put(probe("sw"), "004");
  fillEncoderTable(table, 4, fw.folders());
  ASSERT_EQ(table.count, 1);
  EXPECT_STREQ(table.slots[0].description, "Sevrin optimized Software Encoder");
  EXPECT_STREQ(table.slots[0].framework_name, "Jentle.004.so");
  EXPECT_EQ(table.slots[1].bundle, nullptr);
  for (const char* name : kEntryPointNames) EXPECT_NE(name, nullptr);
  EXPECT_NE(table.slots[0].putFrameV, nullptr);
  EXPECT_EQ(table.slots[0].checkNext(), 2400);
}

TEST_F(JentleTable, OnlyTheFrameworkOfTheLevelAsked) {
  // The file is named for level 2, so a level-4 fill finds nothing; refilling the same table at
  // level 2 does find it.
  fw.put(probe("sw"), "002");
  fillEncoderTable(table, 4, fw.folders());
  EXPECT_EQ(table.count, 0);
  fillEncoderTable(table, 2, fw.folders());
  EXPECT_EQ(table.count, 1);
}

// Hardware frameworks fill the slots before software, so the 100 framework sits at slot 0.
TEST_F(JentleTable, HardwareDeclinesAndSoftwareMakesTheInstance) {
  fw.put(probe("hw_decline"), "100");
  fw.put(probe("sw"), "004");
  fillEncoderTable(table, 4, fw.folders());
  ASSERT_EQ(table.count, 2);
  EXPECT_STREQ(table.slots[0].description, "Aspex Accelera Hardware Encoder");
  EXPECT_STREQ(table.slots[0].framework_name, "Jentle.100.so");
  EXPECT_STREQ(table.slots[1].framework_name, "Jentle.004.so");

  video_encoder_handle* handle = newEncoder(table, services, &settings, 7, -1, 8, 9);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->lib, &table.slots[1]);
  // Exactly one allocation goes through the services' malloc.
  EXPECT_EQ(countedMallocs(), 1);
  ASSERT_EQ(infoLines().size(), 1u);
  // The message takes the form "Using library: <description> (<framework_name>)".
  EXPECT_EQ(infoLines()[0], "Using library: Sevrin optimized Software Encoder (Jentle.004.so)");
  // Both were asked, with the arguments as given.
  for (const char* suffix : {"100", "004"}) {
    EXPECT_EQ(fw.probeFunction<int (*)()>(suffix, "probe_new_calls")(), 1) << suffix;
    EXPECT_EQ(fw.probeFunction<const void* (*)()>(suffix, "probe_new_settings")(), &settings);
    // probe_new_arg(i) returns the i-th integer argument New passed, so 7, -1, 8, 9 must come back
    // in that order.
    auto arg = fw.probeFunction<std::int32_t (*)(int)>(suffix, "probe_new_arg");
    EXPECT_EQ(arg(0), 7);
    EXPECT_EQ(arg(1), -1);
    EXPECT_EQ(arg(2), 8);
    EXPECT_EQ(arg(3), 9);
  }
  // The handle goes with the free function in force at New, whatever get_rc says later.
  offerCountingFree() = false;
  freeEncoder(handle);
  // Only the owning framework is told to free; the declining hardware one is not.
  EXPECT_EQ(fw.probeFunction<int (*)()>("004", "probe_freed")(), 1);
  EXPECT_EQ(fw.probeFunction<int (*)()>("100", "probe_freed")(), 0);
  EXPECT_EQ(countedFrees(), 1);
}

// Unlike a decline, a refusal ends New at once: software is never asked, no memory is taken and no
// message is printed.
TEST_F(JentleTable, HardwareRefusalStopsTheSearch) {
  fw.put(probe("hw_refuse"), "100");
  fw.put(probe("sw"), "004");
  fillEncoderTable(table, 4, fw.folders());
  ASSERT_EQ(table.count, 2);
  EXPECT_EQ(newEncoder(table, services, &settings, 0, -1, 0, 0), nullptr);
  EXPECT_EQ(fw.probeFunction<int (*)()>("100", "probe_new_calls")(), 1);
  EXPECT_EQ(fw.probeFunction<int (*)()>("004", "probe_new_calls")(), 0);
  EXPECT_TRUE(infoLines().empty());
  EXPECT_EQ(countedMallocs(), 0);
}

TEST_F(JentleTable, WithoutGetRcTheSystemAllocatorAndNoMessage) {
  fw.put(probe("hw_accept"), "100");
  fw.put(probe("sw"), "004");
  fillEncoderTable(table, 4, fw.folders());
  video_encoder_handle* handle = newEncoder(table, nullptr, &settings, 0, -1, 0, 0);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->lib, &table.slots[0]);
  EXPECT_EQ(handle->release, &std::free);
  EXPECT_TRUE(infoLines().empty());
  EXPECT_EQ(fw.probeFunction<int (*)()>("004", "probe_new_calls")(), 0);
  freeEncoder(handle);
  EXPECT_EQ(fw.probeFunction<int (*)()>("100", "probe_freed")(), 1);
  EXPECT_EQ(countedFrees(), 0);
}

TEST_F(JentleTable, MissingNamesStayNullWithoutFailingTheLoad) {
  // A framework that exports only some of the names is still loaded and counted; each missing
  // entry stays null.
  fw.put(probe("partial"), "004");
  fillEncoderTable(table, 4, fw.folders());
  ASSERT_EQ(table.count, 1);
  const video_encoder_lib& slot = table.slots[0];
  EXPECT_NE(slot.defaults, nullptr);
  EXPECT_NE(slot.create, nullptr);
  EXPECT_NE(slot.release, nullptr);
  EXPECT_EQ(slot.chkSettings, nullptr);
  EXPECT_EQ(slot.init, nullptr);
  EXPECT_EQ(slot.putFrame, nullptr);
  EXPECT_EQ(slot.putFrameV, nullptr);
}

TEST_F(JentleTable, AFrameworkThatCannotLoadLeavesItsSlotEmpty) {
  // The framework that fails to load takes no slot, so software moves up to slot 0 and the count
  // is 1.
  fw.put(BROKEN_FRAMEWORK, "100");
  fw.put(probe("sw"), "004");
  fillEncoderTable(table, 4, fw.folders());
  ASSERT_EQ(table.count, 1);
  EXPECT_STREQ(table.slots[0].framework_name, "Jentle.004.so");
}

// Through the exports of a fresh copy of Jentle.so, whose table is filled at its first call
// from the folders of the environment at that moment.
class JentleExports : public ::testing::Test {
 protected:
  void SetUp() override { resetServices(); }
  // Clears the framework path and puts HOME back as it was before load.
  void TearDown() override {
    ::unsetenv("QUILLION_FRAMEWORK_PATH");
    if (home_) ::setenv("HOME", home_->c_str(), 1);
  }
  // Points both HOME and QUILLION_FRAMEWORK_PATH at the folder. Loading a fresh copy from a new
  // path makes the dynamic loader create a new instance whose table is still unfilled. RTLD_LOCAL
  // keeps its symbols out of the global namespace.
  void load(const Frameworks& frameworks) {
    const char* home = std::getenv("HOME");
    if (home) home_ = std::string(home);
    ::setenv("HOME", frameworks.dir.path().c_str(), 1);
    ::setenv("QUILLION_FRAMEWORK_PATH", frameworks.dir.path().c_str(), 1);
    const fs::path copy = libraryDir.file("Jentle.so");
    fs::copy_file(JENTLE_LIBRARY, copy);
    library = ::dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
  }
  template <typename Fn>
  Fn fn(const char* name) {
    // decltype of the declared export gives the pointer type, so each call is checked against the
    // real signature.
    return reinterpret_cast<Fn>(::dlsym(library, name));
  }
  TempDir libraryDir;
  void* library = nullptr;
  std::optional<std::string> home_;
  mpeg_v_settings settings{};
};

// With nothing loaded, every status export returns 2 and every pointer export returns null.
TEST_F(JentleExports, WithoutFrameworksEveryExportFailsQuietly) {
  Frameworks none;
  load(none);
  EXPECT_EQ(fn<decltype(&mpegOutVideoDefaults)>("mpegOutVideoDefaults")(&settings, 0, 1),
            nullptr);
  EXPECT_EQ(fn<decltype(&mpegOutVideoChkSettings)>("mpegOutVideoChkSettings")(services,
                                                                              &settings, 0, 0),
            2);
  EXPECT_EQ(fn<decltype(&mpegOutVideoCheckSettings)>("mpegOutVideoCheckSettings")(&settings), 2);
  EXPECT_EQ(fn<decltype(&mpegOutVideoCheckFirst)>("mpegOutVideoCheckFirst")(services, &settings),
            2);
  EXPECT_EQ(fn<decltype(&mpegOutVideoCheckNext)>("mpegOutVideoCheckNext")(), 2);
  EXPECT_EQ(fn<decltype(&mpegOutVideoGetLastErrString)>("mpegOutVideoGetLastErrString")(),
            nullptr);
  EXPECT_EQ(fn<decltype(&mpegOutVideoPerformance)>("mpegOutVideoPerformance")(&settings, 1, 1,
                                                                              0),
            2);
  EXPECT_EQ(fn<decltype(&mpegOutVideoNew)>("mpegOutVideoNew")(services, &settings, 0, -1, 0, 0),
            nullptr);
  EXPECT_EQ(fn<decltype(&mpegOutVideoInit)>("mpegOutVideoInit")(nullptr, nullptr, 0), 2);
  EXPECT_EQ(fn<decltype(&mpegOutVideoDone)>("mpegOutVideoDone")(nullptr, 0), 2);
  EXPECT_EQ(fn<decltype(&mpegOutVideoPutFrame)>("mpegOutVideoPutFrame")(nullptr, nullptr, 4, 1,
                                                                        1, 0x41524742u, 0),
            2);
  EXPECT_EQ(fn<decltype(&mpegOutVideoPut)>("mpegOutVideoPut")(nullptr, nullptr, 0), 2);
  double rate = -1;
  EXPECT_EQ(fn<decltype(&mpegOutVideoGetMaxBitrate)>("mpegOutVideoGetMaxBitrate")(nullptr, &rate),
            2);
  // Failing GetMaxBitrate leaves the output untouched.
  EXPECT_EQ(rate, -1);
  EXPECT_EQ(fn<decltype(&mpegOutVideoPutFrameV)>("mpegOutVideoPutFrameV")(nullptr, nullptr,
                                                                          nullptr, 1, 1, 0, 0),
            2);
  // Free with null must return without any effect.
  fn<decltype(&mpegOutVideoFree)>("mpegOutVideoFree")(nullptr);
  EXPECT_TRUE(infoLines().empty());
  EXPECT_EQ(countedMallocs(), 0);
}

TEST_F(JentleExports, SettingsGoToTheFirstSlotAndInstanceCallsToTheirOwner) {
  Frameworks both;
  both.put(probe("hw_decline"), "100");
  // The software framework is named for the real processor's level, because that is the name the
  // fresh copy will look for.
  both.put(probe("sw"), softwareSuffix(cpuLevel()));
  load(both);
  EXPECT_STREQ(fn<decltype(&mpegOutVideoDefaults)>("mpegOutVideoDefaults")(&settings, 2, 1),
               "probe 1 preset 2 pal 1 settings");
  EXPECT_EQ(fn<decltype(&mpegOutVideoChkSettings)>("mpegOutVideoChkSettings")(services,
                                                                              &settings, 2, 3),
            1123);
  EXPECT_EQ(fn<decltype(&mpegOutVideoCheckSettings)>("mpegOutVideoCheckSettings")(&settings),
            1200);
  EXPECT_EQ(fn<decltype(&mpegOutVideoCheckFirst)>("mpegOutVideoCheckFirst")(services, &settings),
            1300);
  EXPECT_EQ(fn<decltype(&mpegOutVideoCheckNext)>("mpegOutVideoCheckNext")(), 1400);
  EXPECT_STREQ(fn<decltype(&mpegOutVideoGetLastErrString)>("mpegOutVideoGetLastErrString")(),
               "probe 1");
  EXPECT_EQ(fn<decltype(&mpegOutVideoPerformance)>("mpegOutVideoPerformance")(&settings, 3, 4,
                                                                              0),
            1534);

  // New still picks software, because hardware declines; every instance call after this goes to
  // the handle's owner.
  video_encoder_handle* handle =
      fn<decltype(&mpegOutVideoNew)>("mpegOutVideoNew")(services, &settings, 0, -1, 0, 0);
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(infoLines().size(), 1u);
  EXPECT_EQ(infoLines()[0], "Using library: Sevrin optimized Software Encoder (Jentle." +
                                softwareSuffix(cpuLevel()) + ".so)");
  bufstream* output = reinterpret_cast<bufstream*>(&settings);  // never touched by the stand-in
  EXPECT_EQ(fn<decltype(&mpegOutVideoInit)>("mpegOutVideoInit")(handle, output, 5), 2015);
  const std::uint32_t pixels[4] = {};
  EXPECT_EQ(fn<decltype(&mpegOutVideoPutFrame)>("mpegOutVideoPutFrame")(handle, pixels, 8, 2, 2,
                                                                        0x41524742u, 1),
            2031);
  EXPECT_EQ(fn<decltype(&mpegOutVideoPut)>("mpegOutVideoPut")(handle, pixels, 13), 2043);
  double rate = 0;
  EXPECT_EQ(fn<decltype(&mpegOutVideoGetMaxBitrate)>("mpegOutVideoGetMaxBitrate")(handle, &rate),
            2050);
  EXPECT_EQ(rate, 2e6);
  const void* planes[1] = {pixels};
  const std::int32_t lines[1] = {8};
  EXPECT_EQ(fn<decltype(&mpegOutVideoPutFrameV)>("mpegOutVideoPutFrameV")(handle, planes, lines,
                                                                          2, 2, 0x41524742u, 2),
            2062);
  EXPECT_EQ(fn<decltype(&mpegOutVideoDone)>("mpegOutVideoDone")(handle, 1), 2021);
  // The handle frees through the countingFree it took at New, so one free is counted even though
  // the services no longer offer it.
  offerCountingFree() = false;
  fn<decltype(&mpegOutVideoFree)>("mpegOutVideoFree")(handle);
  EXPECT_EQ(countedFrees(), 1);
}

// With a partial framework, exports whose entry is missing fail with 2 or null. Defaults and New,
// which the framework does have, still work, answering as "probe 3".
TEST_F(JentleExports, MissingEntryPointsFailQuietly) {
  Frameworks partial;
  partial.put(probe("partial"), softwareSuffix(cpuLevel()));
  load(partial);
  EXPECT_STREQ(fn<decltype(&mpegOutVideoDefaults)>("mpegOutVideoDefaults")(&settings, 0, 0),
               "probe 3 preset 0 pal 0 settings");
  EXPECT_EQ(fn<decltype(&mpegOutVideoChkSettings)>("mpegOutVideoChkSettings")(services,
                                                                              &settings, 0, 0),
            2);
  EXPECT_EQ(fn<decltype(&mpegOutVideoGetLastErrString)>("mpegOutVideoGetLastErrString")(),
            nullptr);
  video_encoder_handle* handle =
      fn<decltype(&mpegOutVideoNew)>("mpegOutVideoNew")(services, &settings, 0, -1, 0, 0);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(fn<decltype(&mpegOutVideoInit)>("mpegOutVideoInit")(handle, nullptr, 0), 2);
  EXPECT_EQ(fn<decltype(&mpegOutVideoDone)>("mpegOutVideoDone")(handle, 0), 2);
  fn<decltype(&mpegOutVideoFree)>("mpegOutVideoFree")(handle);
  // Free still runs through the services' free the handle took at New.
  EXPECT_EQ(countedFrees(), 1);
}

}  // namespace
}  // namespace quillion::test
