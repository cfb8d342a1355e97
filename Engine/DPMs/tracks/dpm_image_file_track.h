// SPDX-License-Identifier: GPL-2.0-or-later
// DPM_ImageFileTrack: one track of an open native image file, as stored or cut to 2048 bytes
// of user data (from byte 8 of each stored Mode 2 block) or to the first 2332 bytes.
//
// Blocks the image no longer gives (it was cut short after it was opened, or a read failed)
// are handed out as zeros so that later blocks stay in place, and the image is recorded in
// MissingData(), so the job cannot end as a good copy. So is an image not proven unchanged
// between the track's first block and its last (DPM_ReadWatch: written over while it was
// read). The track reads the image opened when the copy was laid out, never its path again;
// one written over in place since that then holds less than the track takes is recorded as
// changed (DPM_PreparedFile).
#pragma once

#include <string>
#include <vector>

#include "DPMs/base/dpm_base.h"
#include "DPMs/base/prepared_file.h"
#include "DPMs/base/read_watch.h"
#include "image/wlt_format.h"

class CDImageFile;

class DPM_ImageFileTrack : public DPM_Base {
 public:
  // The image belongs to the caller and must outlive the producer.
  DPM_ImageFileTrack(CDImageFile* image, std::uint16_t track);

  std::uint32_t PrepareAll(std::uint16_t* blockSize, DPM_ProgressProc progress,
                           void* userData) override;
  // kErrBadArgument without image, buffer, maximum or result pointer; kErrSourceRead when the
  // track cannot be opened in the image.
  EngineStatus NextBlocks(void* buffer, std::uint32_t bufferBytes, std::uint32_t maxBlocks,
                          std::uint32_t* gotBlocks) override;
  // Both wait for a proof of the file still being read (ReadProofPending()).
  const std::vector<DPM_MissingData>& MissingData() const override;
  const std::vector<std::string>& ReadNotes() const override;
  bool ReadProofPending() const override;
  void GiveUpReadProofs() override;
  // The image when it no longer holds the whole track, as it did when it was opened, or when
  // it is no longer the image the copy was laid out for: of another size, or another table.
  void CheckFiles(DPM_FileCheck& check) const override;

  // Both switch their filter on, whatever the argument.
  void SetFilterTo2048(bool on);
  void SetFilterTo2332(bool on);

 private:
  // Up to `blocks` blocks from the image at `out`; how many it gave.
  std::uint32_t readFromImage(std::uint8_t* out, std::uint32_t blocks);

  CDImageFile* image_ = nullptr;
  std::uint16_t track_ = 0;
  std::uint32_t delivered_ = 0;
  std::uint32_t present_ = 0;  // blocks the image holds; the total may have been raised
  std::uint32_t storedBlockSize_ = 0;
  std::uint64_t dataOffset_ = 0;  // where the track's blocks begin in the image file
  bool opened_ = false;
  bool filter2048_ = false;
  bool filter2332_ = false;
  std::uint32_t readBlocks_ = 0;  // blocks the image gave
  DPM_PreparedFile prepared_;
  // Settled when first asked for once the track's last block is out (MissingData()), from the
  // thread that calls NextBlocks: mutable for that.
  mutable std::vector<DPM_MissingData> missing_;
  mutable DPM_ReadWatch watch_;  // from the track's first block to its last stored block taken
  mutable std::vector<std::string> readNotes_;
  mutable bool proofOwed_ = false;  // the track is out, its watch's verdict not yet recorded
  // When its last stored block was taken, the image was no longer the one the copy was laid out
  // for: written over in place since, of another size (a longer image, whose blocks past the
  // track's room no disc holds) or with another table for this track.
  bool otherSizeAtEnd_ = false;
  // Whether the image as it stands holds this track where and as it did when it was prepared.
  bool tableStands() const;
  WLTTRACK laidOut_{};      // this track's entry when it was prepared
  bool readEnded_ = false;  // the last stored block was taken
  // The watch's verdict, recorded once it is in.
  void settleProof() const;
};
