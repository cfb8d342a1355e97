// SPDX-License-Identifier: GPL-2.0-or-later
// The movie scanner: checks that a file is an MPEG-1 or MPEG-2 program stream, reads its
// picture size, frame rate and aspect code, estimates its duration, counts its packs by kind,
// lists the packs that hold I pictures and hands out the packs one by one. A movie file is
// untrusted input: every walk is bounded by the file and by the pack it is in.
#pragma once

#include <cstddef>
#include <cstdint>

struct MU_Handle;

// "xGPM" in memory order: the record holds a parsed stream.
inline constexpr std::uint32_t kMU_InfoTag = 0x4D504778;
// Packs this long or longer do not fit a Video CD sector.
inline constexpr std::uint32_t kMU_MaxPackBytes = 2324;

// Frames per second by the 4-bit frame-rate code of a sequence header.
extern const double gu_Frame_Rates[16];

// The I-frame table: a u32 entry count followed by entries packed without gaps, each a u32
// pack index (packs counted before this one) and a double time in seconds, in host byte
// order. Made by MU_FullParse for MPEG-2 streams with malloc; MU_ReleaseInfo frees it.
struct MU_IFrameEntry {
  std::uint32_t packIndex;
  double seconds;
};
inline constexpr std::size_t kMU_IFrameEntryBytes = 12;

struct MU_MPEG_Info {
  std::uint32_t tag;      // kMU_InfoTag when valid, else 0
  std::uint16_t version;  // 1 MPEG-1, 2 MPEG-2
  std::uint8_t aspectCode;
  double frameRate;
  std::uint16_t width;
  std::uint16_t height;
  std::uint64_t fileSize;
  double duration;  // whole seconds from the last pack's clock reference
  std::uint32_t audioPacks;
  std::uint32_t videoPacks;
  std::uint32_t stopped;  // 1 when the full scan met a pack longer than kMU_MaxPackBytes
  std::uint32_t unknownPacks;
  std::uint8_t* iFrameTable;  // owned by whoever owns the record
};

// Called by MU_FullParse on the caller's thread; setting *cancel to non-zero ends the scan.
using MU_ProgressProc = void (*)(MU_Handle* handle, std::uint64_t fileSize, std::uint64_t position,
                                 void* context, char* cancel);

// Null when the file cannot be opened (15 bytes or fewer included) or memory runs out.
MU_Handle* MU_Init(const char* path);
// A handle of its own on the file `handle` has open, the same open file whatever stands at its
// path now, read from its start as it holds it now; null as MU_Init.
MU_Handle* MU_InitSame(const MU_Handle* handle);
// The open file the handle reads; -1 for null. The handle's own: not to be closed.
int MU_Descriptor(const MU_Handle* handle);
void MU_Term(MU_Handle* handle);  // null is ignored

// Both zero the record first; they do not free a table it held (see MU_ReleaseInfo).
[[nodiscard]] bool MU_QuickParse(MU_Handle* handle, MU_MPEG_Info* info);
// True when the quick parse succeeded and the scan ran, also when it was cancelled (counts
// then stay 0).
[[nodiscard]] bool MU_FullParse(MU_Handle* handle, MU_MPEG_Info* info, MU_ProgressProc progress,
                                void* context);
// Copies the next pack of at most kMU_MaxPackBytes at or after `position` into `buffer`
// (*length on entry: its size, at least kMU_MaxPackBytes); longer packs are skipped. Returns
// the pack's file offset with *length and *hasAudio set, or -1 when none is left, when the
// file no longer holds the pack whole (cut short since it was opened), or an argument is bad.
// The caller continues at the result plus *length.
std::int64_t MU_GetNextPack(MU_Handle* handle, std::int64_t position, void* buffer,
                            unsigned* length, char* hasAudio);
// The digest of the packs the handle's last full scan counted, each as MU_GetNextPack copies it
// with its place in the file: a track whose packs fold to another digest holds another movie
// than the one scanned. False when no full scan of the handle ran to its end over packs it
// could copy whole (cancelled, stopped at a pack too long, the file cut short meanwhile).
[[nodiscard]] bool MU_ScannedPacksDigest(const MU_Handle* handle, std::uint64_t* digest);

// The I-frame table's entries; 0 and false without a table or past its end.
std::uint32_t MU_IFrameCount(const MU_MPEG_Info* info);
[[nodiscard]] bool MU_IFrameAt(const MU_MPEG_Info* info, std::uint32_t index,
                               MU_IFrameEntry* entry);
// Frees the record's I-frame table and zeroes the record; null is ignored.
void MU_ReleaseInfo(MU_MPEG_Info* info);

// The movie file a full scan read, as it stood when the scan began; all zero when not known.
// A file moved since (another renamed over its path, or itself written to, whatever its size)
// may hold other packs and other I pictures than its scan describes.
struct MU_ScannedFile {
  std::uint64_t device;
  std::uint64_t inode;
  std::uint64_t bytes;
  std::int64_t modifiedNs;
  std::int64_t changedNs;
  // What the scan read of it, when packsDigested is 1: MU_ScannedPacksDigest.
  std::uint64_t packsDigest;
  std::uint8_t packsDigested;
};
// The file the handle reads, as it stands now; all zero when it cannot be looked at.
MU_ScannedFile MU_FileNow(const MU_Handle* handle);
// The file at `path` now (a link at its end followed); all zero when none can be looked at.
MU_ScannedFile MU_FileAt(const char* path);
// Whether `now` is the file `scanned` describes and has not moved since (its stamps; the
// digest of its packs is not looked at). A scan that knows no
// file stands as it is; a file that cannot be looked at now is not that file.
bool MU_FileUnmoved(const MU_ScannedFile& scanned, const MU_ScannedFile& now);

// A movie's track on a Video CD or Super Video CD: one pack a sector, with empty sectors
// before and after the packs. A CD track lasts at least four seconds, 300 sectors: a movie
// whose track would be shorter cannot be written.
inline constexpr std::uint32_t kMU_TrackFrontPadding = 30;
inline constexpr std::uint32_t kMU_TrackRearPadding = 45;
inline constexpr std::uint32_t kMU_ShortestTrackSectors = 300;

// The sectors of the track a movie's full scan makes.
constexpr std::uint64_t MU_TrackSectors(const MU_MPEG_Info& info) {
  return std::uint64_t{kMU_TrackFrontPadding} + kMU_TrackRearPadding + info.audioPacks +
         info.videoPacks + info.unknownPacks;
}

// The user data of a movie node in a Video CD track list: the icon the layout shows for it
// (owned by the layout model), the movie's scan result and the file its full scan read. A
// record whose file keeps no digest of the packs read has its movie scanned once more when its
// track is made, for that digest alone tells the movie's packs from another's of its size.
struct VideoNodeInfo {
  void* icon;
  MU_MPEG_Info info;
  MU_ScannedFile scannedFile;
};
