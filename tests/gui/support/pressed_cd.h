// SPDX-License-Identifier: GPL-2.0-or-later
// Pressed CDs for emulated readers: tracks of audio or data whose every block holds distinct
// bytes, an optional CD-Text lead-in in the raw form a drive keeps, closed in one session.
// Shared by the window tests that read such discs back (copies, disc information).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "device_environment.h"
#include "emulated/faults.h"
#include "quillion/MMC.h"

namespace quillion::test::pressed_cd {

// One track of a CD: what its sectors hold, its first block, its blocks, the blocks of
// index 0 before it and the unreadable run-out blocks after it.
struct PressedTrack {
  emu::SectorKind kind;
  std::uint32_t start;
  std::uint32_t length;
  std::uint32_t pregap;
  std::uint32_t runOut;
};

// An audio CD of two tracks written one at a time, the second after a gap longer than its
// pregap.
inline constexpr PressedTrack kAudioCd[] = {{emu::SectorKind::Audio, 0, 400, 0, 2},
                                            {emu::SectorKind::Audio, 700, 350, 150, 2}};
// A pressed mixed-mode CD: an XA data track, then two audio tracks each after a pregap of
// two seconds.
inline constexpr PressedTrack kMixedCd[] = {{emu::SectorKind::Mode2Form1, 0, 300, 0, 0},
                                            {emu::SectorKind::Audio, 450, 350, 150, 0},
                                            {emu::SectorKind::Audio, 950, 320, 150, 0}};

// The sector at `block` of track `track` (from 0): PCM or user data distinct in every block
// (2324 bytes of it in a Mode 2 form 2 sector).
inline emu::RawSector pressedSector(std::size_t track, const PressedTrack& t, std::uint32_t block) {
  const bool audio = t.kind == emu::SectorKind::Audio;
  const bool form2 = t.kind == emu::SectorKind::Mode2Form2;
  std::vector<std::uint8_t> b(audio ? 2352 : form2 ? 2324 : 2048);
  for (std::size_t k = 0; k < b.size(); ++k)
    b[k] = static_cast<std::uint8_t>(k * 3 + block * 11 + track * 57);
  const emu::HostBlock form = audio                                   ? emu::HostBlock::Audio2352
                              : form2                                 ? emu::HostBlock::Form2_2324
                              : t.kind == emu::SectorKind::Mode2Form1 ? emu::HostBlock::Form1_2048
                                                                      : emu::HostBlock::Mode1_2048;
  return emu::buildSector(form, static_cast<std::int32_t>(t.start + block), b);
}

// The CD-Text of a disc as it is pressed: the title packs of the disc (titles[0]) and its
// tracks, then the three size packs; each pack's CRC is the CRC-16 (polynomial 1021h,
// initial 0) of its first 16 bytes, inverted, high byte first.
inline std::vector<std::uint8_t> cdTextPacks(const std::vector<std::string>& titles) {
  std::vector<std::uint8_t> packs;
  const auto pack = [&packs](std::uint8_t type, std::uint8_t track, std::uint8_t position,
                             const std::uint8_t* text) {
    const std::size_t at = packs.size();
    packs.insert(packs.end(), {type, track, static_cast<std::uint8_t>(at / 18), position});
    packs.insert(packs.end(), text, text + 12);
    std::uint16_t crc = 0;
    for (std::size_t i = at; i < at + 16; ++i) {
      crc = static_cast<std::uint16_t>(crc ^ packs[i] << 8);
      for (int bit = 0; bit < 8; ++bit)
        crc = static_cast<std::uint16_t>(crc & 0x8000 ? crc << 1 ^ 0x1021 : crc << 1);
    }
    crc = static_cast<std::uint16_t>(~crc);
    packs.insert(packs.end(),
                 {static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc)});
  };
  // The strings one after another, each with its NUL; a pack names the track of its first
  // character and how many characters of that string earlier packs held.
  std::vector<std::uint8_t> text;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> owner;  // track, position of each byte
  for (std::size_t t = 0; t < titles.size(); ++t)
    for (std::size_t k = 0; k <= titles[t].size(); ++k) {
      text.push_back(k < titles[t].size() ? static_cast<std::uint8_t>(titles[t][k]) : 0);
      owner.emplace_back(static_cast<std::uint8_t>(t),
                         static_cast<std::uint8_t>(std::min<std::size_t>(k, 15)));
    }
  text.resize((text.size() + 11) / 12 * 12, 0);
  const std::size_t titlePacks = text.size() / 12;
  for (std::size_t p = 0; p < titlePacks; ++p) {
    const auto [track, position] = owner[std::min(p * 12, owner.size() - 1)];
    pack(0x80, track, position, &text[p * 12]);
  }
  // Size information: ISO 8859-1, tracks 1..n, no copyright; packs per type; the last
  // sequence number of block 0; its language, English.
  std::uint8_t size[36] = {0x00, 1, static_cast<std::uint8_t>(titles.size() - 1), 0x00};
  size[4] = static_cast<std::uint8_t>(titlePacks);
  size[4 + 15] = 3;
  size[20] = static_cast<std::uint8_t>(titlePacks + 2);
  size[28] = 0x09;
  for (std::uint8_t i = 0; i < 3; ++i) pack(0x8F, i, 0, &size[i * 12]);
  return packs;
}

// A CD-ROM of `tracks` in a drive of `preset` (a reader unless told) named `name`, its lead-in
// holding `cdText` (18-byte packs) when given, in the raw form a drive keeps: every 3 bytes
// spread over 4 of 6 bits.
inline std::shared_ptr<emu::EmulatedDrive> plugPressedCd(
    emu::DeviceEnvironment& env, const std::string& name, std::span<const PressedTrack> tracks,
    const std::vector<std::uint8_t>& cdText = {}, const std::string& preset = "reader") {
  emu::Medium m = env.blankDisc(name, 0x08, 20'000);
  bool xa = false;
  for (std::size_t t = 0; t < tracks.size(); ++t) {
    const PressedTrack& p = tracks[t];
    EXPECT_TRUE(m.addTrack(emu::Track{.number = static_cast<std::uint32_t>(t + 1),
                                      .start = p.start,
                                      .length = p.length,
                                      .kind = p.kind,
                                      .closed = false,
                                      .pregap = p.pregap}));
    std::vector<emu::RawSector> sectors;
    for (std::uint32_t i = 0; i < p.length; ++i) sectors.push_back(pressedSector(t, p, i));
    EXPECT_TRUE(m.recordSectors(static_cast<std::int32_t>(p.start), sectors));
    EXPECT_TRUE(m.closeTrack(p.runOut));
    xa = xa || p.kind == emu::SectorKind::Mode2Form1 || p.kind == emu::SectorKind::Mode2Form2;
  }
  std::vector<std::uint8_t> raw;
  for (std::size_t i = 0; i + 3 <= cdText.size(); i += 3) {
    const std::uint32_t v = std::uint32_t{cdText[i]} << 16 | cdText[i + 1] << 8 | cdText[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6)
      raw.push_back(static_cast<std::uint8_t>(v >> shift & 0x3F));
  }
  if (!raw.empty()) {
    EXPECT_TRUE(m.recordLeadIn(raw));
  }
  EXPECT_TRUE(m.closeSession(false, xa ? 0x20 : 0x00));
  // "pure-reader": a reader offered only as a block device, without a command path.
  std::shared_ptr<emu::EmulatedDrive> drive;
  if (preset == "pure-reader") {
    auto config = emu::DriveConfig::preset("reader");
    config->name = name;
    config->product = name;
    config->pureReader = true;
    drive = emu::EmulatedBus::instance().plug(*config);
  } else {
    drive = env.plug(name, preset);
  }
  drive->load(std::move(m));
  return drive;
}

// A fault that fails the drive's reads of its disc's CD-Text (READ TOC format 5) with `sense`.
inline emu::FaultRule cdTextReadFails(const MMC_SenseData& sense) {
  return emu::FaultRule{.opcode = 0x43,
                        .field = emu::CdbField{2, 0x0F, 5},
                        .action = emu::FaultAction::CheckCondition,
                        .key = sense.key,
                        .asc = sense.code,
                        .ascq = sense.qualifier};
}

}  // namespace quillion::test::pressed_cd
