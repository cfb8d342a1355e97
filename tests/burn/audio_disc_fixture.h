// SPDX-License-Identifier: GPL-2.0-or-later
// Audio layouts of WAV files burned through the flat API to emulated CD recorders: the layout,
// its job and the fixture that reads the disc back, shared by the tests of whole discs and of
// sources that change while they are written.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "device_environment.h"
#include "quillion/AudioNodeInfo.h"
#include "quillion/BP.h"
#include "quillion/FS.h"
#include "quillion/clock.h"
#include "run_support.h"
#include "tests/support/test_support.h"

namespace quillion::test::audio_disc {

namespace fs = std::filesystem;
using quillion::emu::DeviceEnvironment;
using quillion::emu::EmulatedDrive;

inline constexpr std::size_t kCDDABytes = 2352;

struct SourceTrack {
  std::uint32_t blocks;
  std::int16_t pause;  // seconds; -1 not set
  std::string title;
  std::string performer;
};

inline void putLE(std::string& s, std::size_t at, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

// A 44.1 kHz, 16-bit stereo WAV file around `pcm`.
inline void writeWav(const fs::path& path, const std::string& pcm) {
  std::string header(44, '\0');
  std::memcpy(header.data(), "RIFF", 4);
  putLE(header, 4, static_cast<std::uint32_t>(36 + pcm.size()), 4);
  std::memcpy(header.data() + 8, "WAVEfmt ", 8);
  putLE(header, 16, 16, 4);
  putLE(header, 20, 1, 2);
  putLE(header, 22, 2, 2);
  putLE(header, 24, 44'100, 4);
  putLE(header, 28, 176'400, 4);
  putLE(header, 32, 4, 2);
  putLE(header, 34, 16, 2);
  std::memcpy(header.data() + 36, "data", 4);
  putLE(header, 40, static_cast<std::uint32_t>(pcm.size()), 4);
  writeFile(path, header + pcm);
}

// The audio layout: one WAV file per track, each node with its record and pause.
struct AudioLayout {
  AudioLayout(const fs::path& folder, const std::vector<SourceTrack>& tracks) : list(initList()) {
    for (std::size_t i = 0; i < tracks.size(); ++i) {
      const fs::path path = folder / ("track" + std::to_string(i + 1) + ".wav");
      pcm.push_back(patternBytes(tracks[i].blocks * kCDDABytes, static_cast<unsigned>(i + 7)));
      writeWav(path, pcm.back());
      append(path, tracks[i]);
    }
  }
  // A layout of audio files made otherwise, with the default pause and no texts.
  explicit AudioLayout(const std::vector<fs::path>& files) : list(initList()) {
    for (const fs::path& path : files) append(path, {0, -1, "", ""});
  }
  ~AudioLayout() { termList(list); }

  // Each track's length as an audio window records it when the file is added.
  void recordLengthsWhenAdded() {
    for (std::uint32_t i = 0; i < SizeOfList(list); ++i) {
      auto* info = static_cast<AudioNodeInfo*>(UsrData(NodeAtIndex(list, i)));
      info->trackRate = 44'100;
      info->frameCount = pcm[i].size() / 4;
      info->lengthSeconds = static_cast<std::uint32_t>(info->frameCount / info->trackRate);
    }
  }

  void append(const fs::path& path, const SourceTrack& track) {
    FS_Node* node = initNode(path.c_str(), path.filename().c_str(), nullptr, false);
    auto* info = static_cast<AudioNodeInfo*>(std::calloc(1, sizeof(AudioNodeInfo)));
    std::snprintf(info->cdText.cdTextTitle, 160, "%s", track.title.c_str());
    std::snprintf(info->cdText.cdTextPerformer, 160, "%s", track.performer.c_str());
    info->gain = 1.0f;
    SetUserData(node, info);
    SetPauseLength(node, track.pause);
    EXPECT_EQ(AppendItem(list, node), kNoErr);
  }
  AudioLayout(const AudioLayout&) = delete;
  AudioLayout& operator=(const AudioLayout&) = delete;

  FS_List* list;
  std::vector<std::string> pcm;
};

inline std::array<std::uint8_t, 800> discText(const std::string& title,
                                              const std::string& performer) {
  std::array<std::uint8_t, 800> block{};
  std::snprintf(reinterpret_cast<char*>(block.data()), 160, "%s", title.c_str());
  std::snprintf(reinterpret_cast<char*>(block.data()) + 160, 160, "%s", performer.c_str());
  return block;
}

// An audio job written at once to drive `ref`, with the layout's CD-Text and the disc's.
inline void setAudioJobWithText(DriveJob& job, FS_List* list,
                                const std::array<std::uint8_t, 800>& text, std::uint32_t ref) {
  job.keep(BP_SetAudioList(job.ref, list));
  job.keep(BP_SetSAO(job.ref, true));
  job.keep(BP_SetEncodeCDText(job.ref, true));
  job.keep(BP_SetCloseDisc(job.ref, true));
  job.keep(BP_SetDiscAudio_CDText(job.ref, text.data()));
  job.keep(BP_SetDstDevice(job.ref, ref));
}

struct CueEntry {
  std::uint8_t control, track, index, form;
  std::uint32_t frames;
  bool operator==(const CueEntry&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const CueEntry& e) {
  return os << std::hex << int{e.control} << '/' << int{e.track} << '/' << int{e.index} << '/'
            << int{e.form} << std::dec << " @" << e.frames;
}

// The cue sheets the drive received with SEND CUE SHEET, in order.
inline std::vector<std::vector<CueEntry>> sentCueSheets(const EmulatedDrive& drive) {
  std::vector<std::vector<CueEntry>> out;
  for (const auto& c : drive.log()) {
    if (c.cdb.empty() || c.cdb[0] != 0x5D || c.status != 0) continue;
    std::vector<CueEntry> sheet;
    for (std::size_t at = 0; at + 8 <= c.dataOut.size(); at += 8) {
      const std::uint8_t* e = &c.dataOut[at];
      sheet.push_back({e[0], e[1], e[2], e[3], (e[5] * 60u + e[6]) * 75u + e[7]});
    }
    out.push_back(sheet);
  }
  return out;
}

class AudioDisc : public ::testing::Test {
 protected:
  void SetUp() override { TestThreads::instance().reset(); }
  void TearDown() override { TestThreads::instance().reset(); }

  std::shared_ptr<EmulatedDrive> blankCDR(const std::string& name) {
    return env.plugBlankCDR(name);
  }

  fs::path mediumFolder(const std::string& name) const { return env.folder() / (name + ".medium"); }

  // The disc of `drive` as a bin/cue pair in `folder`.
  fs::path dump(EmulatedDrive& drive, const fs::path& folder) {
    const fs::path cue = DeviceEnvironment::dumpBinCue(drive, folder);
    EXPECT_FALSE(cue.empty());
    return cue;
  }

  // bchunk splits the disc of `cue` into its tracks: each is its source's samples, the pause
  // before the next track being silence at its end.
  static void expectTracksHoldTheirSources(const fs::path& cue, const AudioLayout& layout) {
    fs::path bin = cue;
    bin.replace_extension(".bin");
    const fs::path folder = cue.parent_path();
    const ToolResult split =
        runTool({"bchunk", "-w", bin.string(), cue.string(), "trk"}, ToolOptions{folder});
    ASSERT_EQ(split.exitCode, 0) << split.output;
    for (std::size_t i = 0; i < layout.pcm.size(); ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "trk%02zu.wav", i + 1);
      const std::string wav = readText(folder / name);
      ASSERT_GT(wav.size(), 44u) << name;
      const std::string samples = wav.substr(44);
      ASSERT_GE(samples.size(), layout.pcm[i].size()) << name;
      EXPECT_TRUE(samples.compare(0, layout.pcm[i].size(), layout.pcm[i]) == 0) << name;
      EXPECT_EQ(samples.find_first_not_of('\0', layout.pcm[i].size()), std::string::npos)
          << name << ": only silence after the source";
    }
  }

  // Writes `layout` at once onto the drive called "original" and closes its disc.
  void pressOriginal(const AudioLayout& layout) {
    DriveJob burn(kBP_KindAudio, kBP_RouteLayoutToDrives);
    burn.keep(BP_SetAudioList(burn.ref, layout.list));
    burn.keep(BP_SetSAO(burn.ref, true));
    burn.keep(BP_SetCloseDisc(burn.ref, true));
    burn.keep(BP_SetDstDevice(burn.ref, DeviceEnvironment::refOf("original")));
    ASSERT_EQ(burn.burn(), kNoErr) << burn.log.text();
  }

  DeviceEnvironment env;
  TempDir dir;
};

inline const std::vector<SourceTrack> kTracks = {
    {310, -1, "Opening", "First Band"},
    {420, -1, "Middle", "Second Band"},  // pause not set: two seconds
    {300, 3, "", "Third Band"},          // an empty title still has its place
};

}  // namespace quillion::test::audio_disc
