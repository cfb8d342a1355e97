// SPDX-License-Identifier: GPL-2.0-or-later
// A program that makes a data image loads no FFmpeg library, however the engine's sources
// were batched when it was built; the same program loads them once it opens an audio file.
// The process's own map of loaded files is the witness.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "DPMs/audio/mp3_reader.h"
#include "DPMs/iso9660/dpm_fs_iso9660.h"
#include "platform/file/catalog_info.h"
#include "tests/support/test_support.h"
#include "tree/fs_node.h"
#include "tree/fs_tree.h"

namespace {

using quillion::FileRef;
using quillion::FolderEntry;
using quillion::LinkMode;
using quillion::listFolder;
using quillion::test::TempDir;
using quillion::test::writeFile;

// The FFmpeg libraries mapped into this process, each once, by name.
std::vector<std::string> mediaLibrariesLoaded() {
  std::ifstream maps("/proc/self/maps");
  std::vector<std::string> found;
  for (std::string line; std::getline(maps, line);) {
    for (const char* name :
         {"libavformat", "libavcodec", "libavutil", "libswresample", "libswscale"}) {
      if (line.find(std::string("/") + name + ".so") != std::string::npos) {
        found.push_back(name);
      }
    }
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

// A 44.1 kHz stereo WAV file of `frames` silent frames.
std::string silentWav(std::uint32_t frames) {
  const std::uint32_t data = frames * 4;
  std::string wav = "RIFF";
  const auto le32 = [&wav](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) wav.push_back(static_cast<char>(v >> (8 * i)));
  };
  le32(36 + data);
  wav += "WAVEfmt ";
  le32(16);
  wav += std::string("\x01\x00\x02\x00", 4);
  le32(44100);
  le32(44100 * 4);
  wav += std::string("\x04\x00\x10\x00", 4);
  wav += "data";
  le32(data);
  wav.append(data, '\0');
  return wav;
}

// `frames` silent MPEG-1 Layer III frames (128 kbit/s, 44.1 kHz, joint stereo), nothing else.
std::string silentMp3(std::uint32_t frames) {
  std::string frame(417, '\0');
  frame[0] = '\xFF';
  frame[1] = '\xFB';
  frame[2] = '\x90';
  frame[3] = '\x40';
  std::string mp3;
  for (std::uint32_t i = 0; i < frames; ++i) mp3 += frame;
  return mp3;
}

TEST(Startup, DataImageLoadsNoMediaLibrariesUntilAudioIsOpened) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("disc"));
  writeFile(dir.file("disc/readme.txt"), std::string("a data disc\n"));
  writeFile(dir.file("disc/data.bin"), std::string(5000, 'x'));
  FileRef folder;
  ASSERT_EQ(FileRef::make(dir.file("disc").string(), LinkMode::follow, folder), kNoErr);
  std::vector<FolderEntry> entries;
  ASSERT_EQ(listFolder(folder, entries), kNoErr);
  FS_Tree tree(nullptr);
  (void)tree.SetTreeTitle("DATA");
  for (const FolderEntry& e : entries) {
    FS_Node* node = FS_Node::MakeForFSRef(&e.ref, e.name.c_str(), nullptr, &e.info);
    ASSERT_EQ(tree.Add(node, tree.Root()), kNoErr);
  }
  DPM_FS_ISO9660 producer(&tree, DPM_FS_ISO9660::kJoliet, 0, false, true, false);
  std::uint16_t blockSize = 0;
  const std::uint32_t blocks = producer.PrepareAll(&blockSize, nullptr, nullptr);
  ASSERT_GT(blocks, 0u);
  std::vector<char> buffer(std::size_t{blocks} * blockSize);
  std::uint32_t got = 0;
  ASSERT_EQ(
      producer.NextBlocks(buffer.data(), static_cast<std::uint32_t>(buffer.size()), blocks, &got),
      kNoErr);
  EXPECT_EQ(got, blocks);
  EXPECT_EQ(mediaLibrariesLoaded(), std::vector<std::string>{});

  // A plain MP3 is read without the demuxing library and what it brings.
  writeFile(dir.file("tone.mp3"), silentMp3(50));
  MP3Reader* mp3 = initAudio(dir.file("tone.mp3").c_str());
  EXPECT_TRUE(isValidAudioFile(mp3));
  EXPECT_EQ(GetMP3FrameCount(mp3), 50u * 1152u);
  std::vector<std::uint8_t> block(16 * 2352);
  std::int32_t bytes = 0;
  EXPECT_EQ(GetNextCDDABlock(mp3, 16, block.data(), &bytes, false), kNoErr);
  EXPECT_EQ(bytes, 16 * 2352);
  termAudio(mp3);
  EXPECT_EQ(mediaLibrariesLoaded(),
            (std::vector<std::string>{"libavcodec", "libavutil", "libswresample"}));

  // Opening other audio loads them: the check above can see them when they are there.
  writeFile(dir.file("tone.wav"), silentWav(44100));
  MP3Reader* reader = initAudio(dir.file("tone.wav").c_str());
  EXPECT_TRUE(isValidAudioFile(reader));
  EXPECT_EQ(GetMP3FrameCount(reader), 44100u);
  termAudio(reader);
  const std::vector<std::string> loaded = mediaLibrariesLoaded();
  for (const char* name : {"libavformat", "libavcodec", "libavutil", "libswresample"}) {
    EXPECT_NE(std::find(loaded.begin(), loaded.end(), name), loaded.end()) << name;
  }
}

}  // namespace
