// SPDX-License-Identifier: GPL-2.0-or-later
// Small utilities of the engine: the burn-log file primitives, byte swapping, the windowed
// file reader of the MPEG scanner and the speed and cache arithmetic of disc copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "quillion/status.h"

// ---- burn log ----
// Opened for appending (created when missing); null on failure.
std::FILE* GU_Log_Open(const char* path);
// Writes the bytes as given (the log's writers end lines with "\r"); 0 for a null file.
std::size_t GU_Log_Write(std::FILE* file, const void* bytes, std::size_t length);
void GU_Log_Close(std::FILE* file);  // null is ignored
// An attribute of the file a replacement took the place of (a user or trusted one, or its
// group) that the new file could not be given, and the system's reason (an errno); an empty
// name stands for all of them (they could not be listed).
struct GU_UnkeptAttribute {
  std::string name;
  int systemError = 0;
};
// How one attribute a new file could not keep is told, by the burn log and the windows alike:
// "its attribute user.tag (reason)", "its group staff (reason)" for the group of the file it
// replaced, or for an empty or null name "the attributes of the file it replaced (reason)";
// the reason the system's description of `systemError`.
std::string GU_UnkeptAttributeText(const char* name, int systemError);

// Writes the bytes to a new file, replacing one of that name. kErrBadArgument for a null
// path or null bytes with a length; kErrFileAccess when the file cannot be written whole.
[[nodiscard]] EngineStatus GU_DumpDataToFile(const char* path, const void* bytes,
                                             std::size_t length);
// As GU_DumpDataToFile; `unkept` (may be null) receives the user attributes of the file
// replaced that the new one could not keep (it is whole without them).
[[nodiscard]] EngineStatus GU_DumpDataToFileTelling(const char* path, const void* bytes,
                                                    std::size_t length,
                                                    std::vector<GU_UnkeptAttribute>* unkept);

// ---- files written in place of others ----
// A new file for `destination`, made beside it, in the same folder, under a name of its own,
// and open for reading and writing. It takes the destination's name only when committed
// whole: until then a file at the destination stays exactly as it was, and a replacement
// abandoned (or never committed) removes its own file and nothing else. A link at the
// destination is replaced as itself; a folder, device, pipe or socket there is refused. Null
// when the file cannot be made (an empty path, no plain file or link at the destination, a
// folder that takes no new file), errno then saying why.
struct GU_Replacement;
GU_Replacement* GU_BeginReplacement(const char* destination);
// The new file's descriptor (-1 for null) and its own name while it is written ("" for null).
int GU_ReplacementFD(const GU_Replacement* replacement);
const char* GU_ReplacementPath(const GU_Replacement* replacement);
// Flushes the new file, puts it in the destination's place and frees the handle. -1001 for
// null; kErrFileAccess when it could not be done, errno saying why: the new file is then
// removed and the destination left as it was.
[[nodiscard]] EngineStatus GU_CommitReplacement(GU_Replacement* replacement);
// As GU_CommitReplacement; `unkept` (may be null) receives the attributes of the file replaced
// that the new file could not keep. The new file stands without them: its bytes are whole.
[[nodiscard]] EngineStatus GU_CommitReplacementTelling(GU_Replacement* replacement,
                                                       std::vector<GU_UnkeptAttribute>* unkept);
// For a file renamed into the place of another by its writer: gives the file open at `fd` the
// owner (where permitted), permissions and user attributes of the plain file at `replaced`, as
// a replacement gives its new file; `unkept` (may be null) receives those it could not be given.
void GU_KeepReplacedAttributes(const char* replaced, int fd,
                               std::vector<GU_UnkeptAttribute>* unkept);
// The file a replacement of `destination` takes the place of: the destination, or the file a
// link there points to, through every link on the way, whether or not that file exists yet.
// False, errno saying why (ELOOP for a loop), when the links cannot be followed.
[[nodiscard]] bool GU_ReplacedFile(const char* destination, std::string* replaced);
// Removes the new file and frees the handle; null is ignored.
void GU_AbandonReplacement(GU_Replacement* replacement);
// Owns a replacement until it is committed (`GU_CommitReplacement(owner.release())`);
// abandons it otherwise.
struct GU_ReplacementAbandon {
  void operator()(GU_Replacement* replacement) const { GU_AbandonReplacement(replacement); }
};
using GU_ReplacementPtr = std::unique_ptr<GU_Replacement, GU_ReplacementAbandon>;

// ---- a source read whole ----
// A file read from its path, from its start to its end, by a reader of its own (an encoder,
// a copy): watched from before the read to after it, it is told written whole only when it is
// proven unchanged meanwhile, by its stamps, or by its bytes where those cannot tell (a date
// moved, a file system that keeps coarse times), as the burn's readers tell it.
struct GU_ReadWatch;
// Null for a null path; a file that cannot be looked at is not watched (Finish says whole).
GU_ReadWatch* GU_ReadWatch_Start(const char* path);
// The same for the file the reader holds open at `fd`, `path` naming it: the watch keeps a
// descriptor of its own on that open file and judges it, whatever stands at its path by now.
// Null for a null path.
GU_ReadWatch* GU_ReadWatch_StartOpen(int fd, const char* path);
// Bytes the reader took from the file, `bytes` from `offset` on. A reader that hands any hands
// every byte it reads, in the order it reads them: a file too large to be digested when its
// watch starts is then proven by those bytes read again, whatever its dates did. Null ignored.
void GU_ReadWatch_Read(GU_ReadWatch* watch, std::uint64_t offset, const void* data,
                       std::size_t bytes);
// What a watch found of its file once its read was over.
enum class GU_ReadProof {
  kWhole,    // proven unchanged, or not watched
  kChanged,  // it changed while it was read
  // Its stamps could not tell, and its file system would not let it be read again to prove
  // it by its bytes (a FUSE or network mount): not known to have changed, but not whole.
  kNotReadAgain,
  // Its stamps could not tell, and its read cannot be repeated to prove it (more stretches
  // read than are kept track of): not known to have changed, but not whole.
  kNotRepeatable,
  // It could not be looked at when its read began or after it (its mount gone, a folder on
  // its path closed): not known to have changed, but not whole.
  kNotLookedAt,
};
// Ends and frees the watch, saying what it found; kWhole for null.
[[nodiscard]] GU_ReadProof GU_ReadWatch_Finish(GU_ReadWatch* watch);
struct GU_ReadWatchEnd {
  void operator()(GU_ReadWatch* watch) const { (void)GU_ReadWatch_Finish(watch); }
};
using GU_ReadWatchPtr = std::unique_ptr<GU_ReadWatch, GU_ReadWatchEnd>;

// Whether two paths name one file: the same path once folders and a link at the end are
// resolved, or another name of the same file (device and inode). False for a null path.
bool GU_SameFile(const char* a, const char* b);

// ---- byte order ----
constexpr std::uint16_t GU_Swap2Bytes(std::uint16_t v) {
  return static_cast<std::uint16_t>(v << 8 | v >> 8);
}
constexpr std::uint32_t GU_Swap4Bytes(std::uint32_t v) {
  return (v << 24) | ((v << 8) & 0x00FF0000u) | ((v >> 8) & 0x0000FF00u) | (v >> 24);
}
constexpr std::uint64_t GU_Swap8Bytes(std::uint64_t v) {
  return std::uint64_t{GU_Swap4Bytes(static_cast<std::uint32_t>(v))} << 32 |
         GU_Swap4Bytes(static_cast<std::uint32_t>(v >> 32));
}

// ---- windowed reader ----
// Reads a file through a window that moves forwards (direction 1) or backwards
// (direction 0) as bytes outside it are asked for. Offsets and sizes are 64-bit.
struct GU_SFB;

inline constexpr std::uint8_t kGU_SFBForward = 1;
inline constexpr std::uint8_t kGU_SFBBackward = 0;

// Null for a null or empty path, a zero window, a file that cannot be opened or one of
// 15 bytes or fewer.
GU_SFB* GU_SFB_Init(const char* path, std::uint32_t windowSize);
// A reader of its own on the file `reader` has open, the same open file whatever stands at its
// path now, with the same window, its size as the file holds it now; null as GU_SFB_Init.
GU_SFB* GU_SFB_InitSame(const GU_SFB* reader);
// The open file the reader reads; -1 for null. The reader's own: not to be closed.
int GU_SFB_Descriptor(const GU_SFB* reader);
// 255 for a null reader or an offset at or past the end of the file.
std::uint8_t GU_SFB_GetByte(GU_SFB* reader, std::uint64_t offset);
std::uint16_t GU_SFB_Get2Bytes(GU_SFB* reader, std::uint64_t offset);  // big-endian
// Bytes copied; fewer than asked at the end of the file; 0 for a null reader.
std::uint32_t GU_SFB_GetData(GU_SFB* reader, void* dest, std::uint64_t offset,
                             std::uint32_t length);
std::uint64_t GU_SFB_FileSize(GU_SFB* reader);
std::uint8_t GU_SFB_GetDirection(GU_SFB* reader);  // 1 for a null reader
std::uint8_t GU_SFB_SetDirection(GU_SFB* reader, std::uint8_t direction);
[[nodiscard]] int GU_SFB_Term(GU_SFB* reader);  // 0; -1 for null

// ---- disc-copy arithmetic ----
// The highest write speed (in x) a reader of `readRate` blocks per second can feed through
// a cache of `cacheBlocks`; 0xFFFFFFFF when the cache holds the whole copy, 0 when the
// reader delivers nothing.
std::uint32_t GU_CalculateMaxWriteCDSpeed(std::uint32_t readRate, std::uint32_t cacheBlocks,
                                          std::uint32_t totalBlocks);
std::uint32_t GU_CalculateMaxWriteDVDSpeed(std::uint32_t readRate, std::uint32_t cacheBlocks,
                                           std::uint32_t totalBlocks);
// Sectors that a cache of `cacheBytes` holds when cut into blocks of whole sectors.
std::uint32_t GU_CalculateTotalCacheMgrBlocks(std::uint32_t cacheBytes, std::uint32_t blockBytes,
                                              std::uint32_t sectorBytes);
