// SPDX-License-Identifier: GPL-2.0-or-later
// Volume balancing: the gains for measured levels, levels measured from tones sox made at
// known volumes, a cancelled run, and an audio CD burned from its window with balancing on,
// whose quieter track bchunk finds louder on the disc by its gain.
#include <QCheckBox>
#include <QMimeData>
#include <QUrl>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "burn/volume_balance.h"
#include "documents/audio_win_ctlr.h"
#include "layout/audio_layout_ctlr.h"
#include "support/sound_files.h"
#include "window_burn_fixture.h"

namespace fs = std::filesystem;

namespace quillion::test {
namespace {

using burn::TrackLevel;

// The largest absolute 16-bit sample of little-endian stereo bytes.
int peakOf(const std::string& samples) {
  // Samples are read two bytes at a time, so left and right interleave into one peak; the at + 1
  // bound drops a trailing odd byte, and the int cast lets abs take -32768 as 32768.
  int peak = 0;
  for (std::size_t at = 0; at + 1 < samples.size(); at += 2) {
    std::int16_t s = 0;
    std::memcpy(&s, samples.data() + at, sizeof s);
    peak = std::max(peak, std::abs(static_cast<int>(s)));
  }
  return peak;
}

// Worked case: means 1000 and 500 average 750, giving 750/1000 = 0.75 and 750/500 = 1.5; with a
// 30000 peak, 1.5 would reach 45000, so the gain is capped at 32767/30000.
TEST(VolumeBalance, GainsBringEveryMeanToTheMeanOfAllWithoutClipping) {
  struct Case {
    const char* what;
    std::vector<TrackLevel> levels;
    std::vector<float> gains;
  };
  // The silent track still counts in the average: (1000 + 0 + 500) / 3 = 500 gives 0.5 and 1.0,
  // while its own gain stays 1.0.
  const Case cases[] = {
      {"two means", {{1000, 8000}, {500, 8000}}, {0.75f, 1.5f}},
      {"the louder peak would clip", {{1000, 8000}, {500, 30000}}, {0.75f, 32767.0f / 30000}},
      {"a full-scale peak keeps 1.0", {{1000, 8000}, {500, 32767}}, {0.75f, 1.0f}},
      {"a silent track stays as it is", {{1000, 8000}, {0, 0}, {500, 4000}}, {0.5f, 1.0f, 1.0f}},
      {"one track", {{700, 9000}}, {1.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<float> gains = burn::balancedGains(c.levels);
    ASSERT_EQ(gains.size(), c.gains.size());
    for (std::size_t i = 0; i < gains.size(); ++i) EXPECT_FLOAT_EQ(gains[i], c.gains[i]) << i;
  }
  // No levels give no gains.
  EXPECT_TRUE(burn::balancedGains({}).empty());
}

class VolumeBalanceFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!toolAvailable("sox")) GTEST_SKIP() << "sox is missing";
    // Amplitudes 0.5 and 0.25 of full scale should peak near 16384 and 8192, with means in a 2:1
    // ratio.
    makeTone(loud_, 2.0, 440, 0.5);
    makeTone(quiet_, 2.0, 440, 0.25);
    list_ = initList();
    for (const fs::path& p : {loud_, quiet_}) {
      FS_Node* node = initNode(p.c_str(), p.filename().c_str(), nullptr, false);
      // calloc zeroes the info, and the gain is then set to 1.0 so every test starts from an
      // unbalanced track.
      auto* info = static_cast<AudioNodeInfo*>(std::calloc(1, sizeof(AudioNodeInfo)));
      info->gain = 1.0f;
      SetUserData(node, info);
      ASSERT_EQ(AppendItem(list_, node), kNoErr);
    }
  }
  void TearDown() override { termList(list_); }

  float gain(std::uint32_t i) const {
    return static_cast<AudioNodeInfo*>(UsrData(NodeAtIndex(list_, i)))->gain;
  }

  TempDir dir_;
  fs::path loud_ = dir_.path() / "loud.wav";
  fs::path quiet_ = dir_.path() / "quiet.flac";
  FS_List* list_ = nullptr;
};

TEST_F(VolumeBalanceFiles, LevelsFollowTheVolumeTheTonesWereMadeAt) {
  std::uint64_t bytes = 0;
  const TrackLevel loud = burn::measureTrackLevel(loud_.string(), [&](std::uint64_t b) {
    bytes += b;
  });
  const TrackLevel quiet = burn::measureTrackLevel(quiet_.string());
  // Only the loud tone's reads are counted: 2 s of 44.1 kHz 16-bit stereo is 2 × 176,400 = 352,800
  // bytes.
  EXPECT_EQ(bytes, 2u * 176'400u) << "every byte read once";
  EXPECT_NEAR(loud.peak, 16'384, 200);
  EXPECT_NEAR(quiet.peak, 8'192, 100);
  EXPECT_NEAR(static_cast<double>(loud.mean) / quiet.mean, 2.0, 0.02);

  std::vector<double> seen;
  std::atomic<bool> cancel{false};
  // 4 × 176,400 is the byte count of both 2-second tones together.
  ASSERT_TRUE(burn::balanceVolumes(list_, cancel, 4 * 176'400, [&](double p) { seen.push_back(p); }));
  // The 2:1 means put the average at 1.5 × quiet = 0.75 × loud, so the file gains match the
  // table's "two means" case.
  EXPECT_NEAR(gain(0), 0.75, 0.01);
  EXPECT_NEAR(gain(1), 1.5, 0.02);
  ASSERT_FALSE(seen.empty());
  EXPECT_DOUBLE_EQ(seen.back(), 100.0);
  // Progress must never step back and must end at exactly 100.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

TEST_F(VolumeBalanceFiles, ACancelledRunChangesNoGain) {
  std::atomic<bool> cancel{true};
  // The flag is set before the call, so the run reports failure, and both gains must keep their
  // starting 1.0.
  EXPECT_FALSE(burn::balanceVolumes(list_, cancel, 0));
  EXPECT_FLOAT_EQ(gain(0), 1.0f);
  EXPECT_FLOAT_EQ(gain(1), 1.0f);
}

class BalancedBurn : public WindowBurnTest<AudioWinCtlr> {};

TEST_F(BalancedBurn, TheQuieterTrackIsWrittenLouderByItsGain) {
  for (const char* tool : {"sox", "ffmpeg", "bchunk"})
    if (!toolAvailable(tool)) GTEST_SKIP() << tool << " is missing";
  auto drive = plugBlank("writer", "cd-writer", 0x09, kCdBlocks);
  startDrives();
  // The preference starts off, so only the click below can turn it on.
  defaults_.set(QString::fromLatin1(VUKVolumeBalanceKey), false);
  makeLayoutWindow("Audio CD", nullptr);
  // The switch in the bar turns the preference on.
  QCheckBox* balance = window_->audioLayoutBar()->Audio_Option_VolumeBalanceSwitch;
  ASSERT_FALSE(balance->isChecked());
  balance->click();
  EXPECT_TRUE(defaults_.boolValue(QString::fromLatin1(VUKVolumeBalanceKey)));

  const fs::path loud = dir_.path() / "loud.wav", quiet = dir_.path() / "quiet.wav";
  makeTone(loud, 4.0, 440, 0.5);
  makeTone(quiet, 4.0, 440, 0.25);
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(loud.string())),
                QUrl::fromLocalFile(QString::fromStdString(quiet.string()))});
  ASSERT_TRUE(window_->audioLayoutModel().dropMimeData(&data, Qt::CopyAction, -1, 0, {}));
  ASSERT_TRUE(burnToDrive(emu::DeviceEnvironment::refOf("writer"))) << sheetText().toStdString();
  const AudioNodeInfo* second = AudioLayoutCtlr::infoOf(window_->audioLayoutModel().nodeAtRow(1));
  // The second row is the quiet tone, which needs twice the loud one's mean, scaled to 1.5 against
  // the average.
  EXPECT_NEAR(second->gain, 1.5, 0.02);

  const fs::path cue = dir_.path() / "dump" / "disc.cue";
  fs::create_directories(cue.parent_path());
  bool dumped = false;
  // The disc is dumped as bin/cue, and bchunk -w splits it into trk01.wav and trk02.wav in the
  // cue's folder.
  ASSERT_TRUE(drive->withMedium([&](emu::Medium& m) { dumped = m.dumpBinCue(cue); }));
  ASSERT_TRUE(dumped);
  fs::path bin = cue;
  bin.replace_extension(".bin");
  ASSERT_EQ(runTool({"bchunk", "-w", bin.string(), cue.string(), "trk"},
                    ToolOptions{cue.parent_path()})
                .exitCode,
            0);
  const int sourcePeak = peakOf(decodedSamples(quiet, dir_.path() / "quiet.raw"));
  // substr(44) skips the 44-byte WAV header bchunk writes before the samples.
  const int writtenPeak = peakOf(readText(cue.parent_path() / "trk02.wav").substr(44));
  // The written peak over the decoded source peak must equal the stored gain, showing the gain
  // reached the disc.
  EXPECT_NEAR(static_cast<double>(writtenPeak) / sourcePeak, second->gain, 0.01);
  const int loudPeak = peakOf(readText(cue.parent_path() / "trk01.wav").substr(44));
  // 16384 × 0.75 and 8192 × 1.5 both come to 12288, so the two peaks should match within 3%.
  EXPECT_NEAR(static_cast<double>(loudPeak) / writtenPeak, 1.0, 0.03)
      << "the two tracks come out at one level";
}

}  // namespace
}  // namespace quillion::test
