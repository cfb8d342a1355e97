// SPDX-License-Identifier: GPL-2.0-or-later
// DPM_VCD_DataTrack: the first track of a Video CD (version 2.0) or Super Video CD (1.0). A
// Mode 2 track built whole in memory by PrepareAll: the ISO9660 bridge file system, whose
// files point at the control files, the menu stills and the movie tracks; INFO and ENTRIES;
// with a menu, two stills per movie and the LOT and PSD; on a Super Video CD the scan
// points and the track table. Every sector nothing else fills is an empty Form 2 sector.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DPMs/base/dpm_base.h"
#include "DPMs/vcd/vcd_control_files.h"

class DPM_VCD_DataTrack : public DPM_Base {
 public:
  // Blocks before the first still, per movie with a menu, and of a track without one.
  static constexpr std::uint32_t kFirstStillBlock = 225;
  static constexpr std::uint32_t kStillSlotBlocks = 150;
  static constexpr std::uint32_t kPlainTrackBlocks = 300;

  // The movies are copied; their I-frame tables stay their owner's and must live until
  // PrepareAll returns.
  DPM_VCD_DataTrack(const char* title, bool rawSectors, std::uint16_t count,
                    const MPEG_TrackInfo* tracks, std::uint32_t totalSectors, bool videoCD,
                    bool menu);
  ~DPM_VCD_DataTrack() override;

  // The track's blocks, known before the movies are placed.
  static std::uint32_t DataTrackSectors(std::uint16_t count, bool menu, bool videoCD);

  // 0 when there are no movies, the size pointer is null, memory runs out, or the disc cannot
  // be made as asked (Problem() says why: a still that could not be made or is too large,
  // too many scan points, a time of 100 minutes or more).
  std::uint32_t PrepareAll(std::uint16_t* blockSize, DPM_ProgressProc progress,
                           void* userData) override;
  // The image's blocks in order; past the image (a track-at-once track made longer), empty
  // Form 2 sectors. kErrBadArgument for a null buffer or count, or a buffer smaller than a
  // block.
  EngineStatus NextBlocks(void* buffer, std::uint32_t bufferBytes, std::uint32_t maxBlocks,
                          std::uint32_t* gotBlocks) override;

  const std::string& Problem() const { return problem; }
  // The PSD as written; empty without a menu.
  const std::vector<std::uint8_t>& Psd() const { return psd; }

 private:
  [[nodiscard]] bool build();
  [[nodiscard]] bool placeStills(std::vector<std::uint32_t>& stillSectors);
  [[nodiscard]] bool placeStill(const std::string& path, std::uint32_t firstBlock,
                                std::uint32_t& sectors);
  [[nodiscard]] bool placeFileSystem(const std::vector<std::uint32_t>& stillSectors);
  void putForm1(std::uint32_t block, const std::uint8_t* data, std::size_t bytes,
                std::uint8_t submode);
  // `bytes` of data as consecutive Form 1 sectors from `block`: submode 0x08, the last 0x89.
  void putForm1File(std::uint32_t block, const std::vector<std::uint8_t>& bytes);
  std::uint8_t* blockAt(std::uint32_t block);
  bool refuse(std::string why);

  std::string title;
  bool rawSectors;
  bool videoCD;
  bool menu;
  std::uint32_t totalSectors;
  std::vector<MPEG_TrackInfo> movies;
  std::vector<std::uint8_t> image;
  std::uint32_t imageBlocks = 0;
  std::vector<std::uint8_t> psd;
  std::uint32_t readPosition = 0;
  std::string problem;
};
