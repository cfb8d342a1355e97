// SPDX-License-Identifier: GPL-2.0-or-later
// DPM_VCD_AVTrack: one movie track of a Video CD or Super Video CD. 30 empty real-time
// sectors, then one pack of the movie per Form 2 sector, then empty sectors up to the
// track's end (at least 45). The last pack sector carries the end-of-record and end-of-file
// bits: the producer reads one pack ahead, so it knows the last pack when it writes it,
// however the caller cuts its requests.
//
// A movie whose packs end before the scan counted them all (cut short while the track is
// written) has the rest of its track's sectors empty, as its padding is, and is recorded in
// MissingData(): the job must not end as if the whole movie were on the disc. So is a movie
// not proven unchanged between its first pack and its last (DPM_ReadWatch: written over while
// it was read). Each pack written is handed to the watch as it stood in the file: a movie too
// large to be digested whole at the start is proven by walking it again at the end, the same
// packs at the same places and none after them. The stretches the walk skips (damage, zero
// fill) reach no sector, but they decide where the walk finds packs and where each ends: the
// walk, not their bytes, must come out the same. The track reads the movie opened when it was
// laid out, never its path again; one written over in place since, short of the packs its
// scan counted, is recorded as changed, not as data missing (DPM_PreparedFile). One written
// over in place by another movie since it was laid out, longer or of its size, holds other packs
// than the scan counted: the packs the track took, folded as the scan folded its own
// (MU_ScannedPacksDigest), tell it, and a movie whose file goes on past the end the track read
// is recorded as changed too. Its own bytes written again change nothing. What the disc's first
// track says of the movie (its entry, its scan points, its playing time) comes from the scan:
// a scan given without that digest is taken again by the track to learn it, and a movie written
// over before the job's first write is named then, before anything is written (CheckFiles).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DPMs/base/dpm_base.h"
#include "DPMs/base/prepared_file.h"
#include "DPMs/base/read_watch.h"
#include "DPMs/mpeg/pack_digest.h"
#include "DPMs/vcd/vcd_sector.h"
#include "quillion/MU.h"

class DPM_VCD_AVTrack : public DPM_Base {
 public:
  static constexpr std::uint32_t kFrontPadding = kMU_TrackFrontPadding;
  static constexpr std::uint32_t kRearPadding = kMU_TrackRearPadding;

  // Opens the movie; `info` (the movie's full scan) is copied when given, its I-frame table
  // pointer along (the table stays its owner's). Given the file that scan read, a movie
  // opened that has moved since (replaced, or written to, even at its size) is scanned again
  // here, through what was opened: its track, and what the disc says of it, are then made
  // from that scan (ScannedAgain()). A movie whose scan comes without the digest of its packs
  // (no `scannedFile`, or one with none) is scanned here as well, for that digest alone tells
  // its packs from another movie's of its size: the track keeps the digest when its scan says
  // of the movie what the scan given says, and tells the movie as changed when it does not.
  DPM_VCD_AVTrack(bool rawSectors, const char* path, std::uint16_t trackNumber,
                  const MU_MPEG_Info* info, const MU_ScannedFile* scannedFile = nullptr);
  ~DPM_VCD_AVTrack() override;

  // 0 when the movie could not be opened, the size pointer is null, a non-zero request
  // differs from the track's block size (2336 raw, 2332 cut), or the scan met a pack too long
  // for a sector (its counts then end there while the packs go on).
  std::uint32_t PrepareAll(std::uint16_t* blockSize, DPM_ProgressProc progress,
                           void* userData) override;
  // kErrBadArgument for a null buffer or count, or a buffer smaller than one block.
  EngineStatus NextBlocks(void* buffer, std::uint32_t bufferBytes, std::uint32_t maxBlocks,
                          std::uint32_t* gotBlocks) override;

  // A movie of another size than its scan found: its track's room was counted from the scan,
  // so it would lack packs or end in empty sectors. One of its size written to since its scan
  // began is scanned again: holding other packs, it is another movie than the one the disc's
  // first track describes (its entry, its scan points, its playing time).
  void CheckFiles(DPM_FileCheck& check) const override;
  // Both wait for a proof of the movie still being taken again (ReadProofPending()).
  const std::vector<DPM_MissingData>& MissingData() const override;
  const std::vector<std::string>& ReadNotes() const override;
  bool ReadProofPending() const override;
  void GiveUpReadProofs() override;

  bool Opened() const { return handle != nullptr; }
  // The scan the track is made from: the one given, or the track's own (ScannedAgain()).
  const MU_MPEG_Info& Info() const { return info; }
  // The movie opened had moved since the scan given, and was scanned again.
  bool ScannedAgain() const { return scannedAgain; }

 private:
  struct Pack {
    std::int64_t start = -1;  // -1: none
    unsigned length = 0;
    char audio = 0;
    std::array<std::uint8_t, quillion::vcd::kForm2Bytes> bytes{};
  };
  // The pack after `position` into `ahead`.
  void fetch(std::int64_t position);
  void padding(std::span<std::uint8_t> block) const;
  void packSector(std::span<std::uint8_t> block, bool lastSlot);
  // No pack follows: the walk is over, and the movie is recorded when packs it counted did
  // not come, or when it changed while it was read (settleProof()).
  void endPacks();
  // The watch's verdict once it is in, and what the packs that came say with it, recorded.
  void settleProof() const;
  // Packs still follow where the track has no room left: the movie grew while it was read.
  void grewWhileRead();
  // The movie as it stands now, walked again from its start through `again`, a handle of its
  // own, as the track walked it: its first `packs` packs handed to `take`; ends elsewhere when
  // fewer came or another follows them (a pack the track had no room for is missing from the
  // disc), not read when the movie could not be opened again (no handle) or once `stop` is set.
  static DPM_ReadWatch::Replayed walkAgain(MU_Handle* again, const DPM_ReadWatch::Take& take,
                                           std::uint32_t packs, const std::atomic<bool>& stop);

  // The movie opened, scanned from its start through a handle of its own, into `fresh` (to be
  // released), with the digest of its packs when the scan could take one; false when it could
  // not be scanned.
  bool scanOpened(MU_MPEG_Info& fresh, std::optional<std::uint64_t>& packs) const;
  // Scans the movie opened again, from its start, into `info`; keeps the scan given when the
  // movie opened can no longer be scanned (the file check then tells why).
  void scanAgain();
  // The scan given kept no digest of its packs: the track's own scan takes one, where it says
  // of the movie all the scan given says; else the movie is another (otherThanScanned).
  void digestPacks();
  // The movie opened moved since the scan the track is laid out from began, and scanned again
  // it holds other packs than that scan read. False when it did not move, when no digest of the
  // scan's packs is known, or when a stop ended the look (`check` then says so).
  bool heldOtherPacksSince(DPM_FileCheck& check) const;
  // Whether the movie opened holds a pack after the last one the track took, now that its read
  // has ended: its file grew past the end the track's reader was opened with.
  bool goesOnPastRead() const;
  // The track holds other packs than its scan counted, or the movie went on past them: it was
  // written over since it was laid out.
  bool packsNotThoseScanned() const;

  bool rawSectors;
  std::uint16_t trackNumber;
  std::string path;
  MU_Handle* handle = nullptr;
  MU_MPEG_Info info{};
  bool scannedAgain = false;  // `info` and its I-frame table are the track's own
  // The scan given, which kept no digest of the packs it read, says other things of the movie
  // than the movie opened holds: its track would sit under a first track describing another.
  bool otherThanScanned = false;
  // The movie opened as it stood when the track was made: before its own scan, or as the scan
  // given found it when it had not moved since.
  MU_ScannedFile laidOut{};
  // The packs `info`'s scan counted, folded (MU_ScannedPacksDigest); none when not known.
  std::optional<std::uint64_t> scannedPacks;
  quillion::mpeg::PackDigest packsTaken;  // the packs handed out, folded the same way
  bool wentOn = false;                    // a pack followed the last one taken when the read ended
  std::uint32_t index = 0;
  std::uint32_t packEnd = 0;       // the first block after the room for packs
  std::int64_t readPosition = -1;  // -1 once the last pack is out
  Pack ahead;
  std::uint32_t packsOut = 0;
  std::uint64_t bytesOut = 0;  // of the movie file, up to the end of the last pack out
  // Settled when first asked for once the last pack is out (MissingData()), from the thread
  // that calls NextBlocks: mutable for that.
  mutable std::vector<DPM_MissingData> missing;
  // From the first pack fetched for the track's blocks to the last. On a file system not this
  // machine's own, its walk again is taken on a thread of its own, beside the blocks after the
  // last pack and the tracks after this one, so that no drive waits for it.
  mutable DPM_ReadWatch watch;
  DPM_PreparedFile prepared;  // the movie as the track was laid out for it
  mutable std::vector<std::string> readNotes;
  mutable bool proofOwed = false;  // the packs are out, the watch's verdict not yet recorded
};
