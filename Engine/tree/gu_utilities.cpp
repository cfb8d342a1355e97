// SPDX-License-Identifier: GPL-2.0-or-later
// The burn-log primitives and the disc-copy arithmetic.
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file/replacement_file.h"
#include "quillion/GU.h"

std::FILE* GU_Log_Open(const char* path) {
  if (path == nullptr || *path == '\0') return nullptr;
  // Mode "a+" creates a missing file and adds every write at its end.
  return std::fopen(path, "a+");
}

std::size_t GU_Log_Write(std::FILE* file, const void* bytes, std::size_t length) {
  if (file == nullptr || bytes == nullptr || length == 0) return 0;
  // A count below `length` means the stream failed part-way.
  return std::fwrite(bytes, 1, length, file);
}

void GU_Log_Close(std::FILE* file) {
  if (file != nullptr) std::fclose(file);
}

EngineStatus GU_DumpDataToFile(const char* path, const void* bytes, std::size_t length) {
  return GU_DumpDataToFileTelling(path, bytes, length, nullptr);
}

EngineStatus GU_DumpDataToFileTelling(const char* path, const void* bytes, std::size_t length,
                                      std::vector<GU_UnkeptAttribute>* unkept) {
  if (unkept) unkept->clear();
  // Null bytes are accepted with length 0, which dumps an empty file.
  if (path == nullptr || *path == '\0' || (bytes == nullptr && length > 0)) return kErrBadArgument;
  // A dump that fails half-way leaves the file of that name as it was.
  quillion::ReplacementFile file;
  if (file.begin(path) != kNoErr) return kErrFileAccess;
  const auto* at = static_cast<const std::uint8_t*>(bytes);
  while (length > 0) {
    // Loops until every byte is written, retrying EINTR. A zero or failed write returns before
    // commit, so nothing replaces the file.
    const ssize_t n = ::write(file.fd(), at, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return kErrFileAccess;
    at += n;
    length -= static_cast<std::size_t>(n);
  }
  const EngineStatus committed = file.commit();
  // Attributes that were not kept are reported whatever the commit returned.
  if (unkept) {
    for (const quillion::UnkeptAttribute& a : file.unkeptAttributes())
      unkept->push_back({a.name, a.error});
  }
  return committed;
}

std::string GU_UnkeptAttributeText(const char* name, int systemError) {
  const std::string reason = std::string(" (") + std::strerror(systemError) + ")";
  if (name == nullptr || *name == '\0') return "the attributes of the file it replaced" + reason;
  const std::string_view named(name);
  const std::string_view group(quillion::kUnkeptGroupPrefix);
  // A name starting with the group prefix is reported as a group, with the prefix cut off. An
  // empty or null name stands for all attributes.
  if (named.starts_with(group))
    return "its group " + std::string(named.substr(group.size())) + reason;
  return "its attribute " + std::string(named) + reason;
}

namespace {

std::uint32_t maxWriteSpeed(std::uint32_t readRate, std::uint32_t cacheBlocks,
                            std::uint32_t totalBlocks, double blocksPerSecondAt1x) {
  // When the cache holds every block, no read speed limits the write, so the result is the maximum
  // value.
  if (cacheBlocks >= totalBlocks) return 0xFFFFFFFFu;
  // A reader that delivers nothing can feed no speed at all (and must not divide by zero).
  if (readRate == 0) return 0;
  // `t` counts the whole periods needed at `readRate` for the blocks the cache lacks. Example:
  // rate 300, cache 1000, total 10000 gives t = 9000/300 = 30.
  const std::uint32_t t = (totalBlocks - cacheBlocks) / readRate;
  // The uncached part takes less than one period, so the speed is unlimited.
  if (t == 0) return 0xFFFFFFFFu;
  const double speed =
      (static_cast<double>(readRate) * t + cacheBlocks) / (t * blocksPerSecondAt1x);
  // This test also rejects NaN. The clamp below keeps the cast to 32 bits within range.
  if (!(speed > 0)) return 0;
  if (speed >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(speed);
}

}  // namespace

std::uint32_t GU_CalculateMaxWriteCDSpeed(std::uint32_t readRate, std::uint32_t cacheBlocks,
                                          std::uint32_t totalBlocks) {
  return maxWriteSpeed(readRate, cacheBlocks, totalBlocks, 76.0);
}

std::uint32_t GU_CalculateMaxWriteDVDSpeed(std::uint32_t readRate, std::uint32_t cacheBlocks,
                                           std::uint32_t totalBlocks) {
  return maxWriteSpeed(readRate, cacheBlocks, totalBlocks, 602.0);
}

std::uint32_t GU_CalculateTotalCacheMgrBlocks(std::uint32_t cacheBytes, std::uint32_t blockBytes,
                                              std::uint32_t sectorBytes) {
  if (cacheBytes == 0 || blockBytes == 0 || sectorBytes == 0) return 0;
  // Counts sectors: those in whole blocks plus those in the remainder. For cache 10000, block 4096
  // and sector 2048: 2 × 2 + 1808/2048 = 4. Zero for any zero size.
  return (cacheBytes / blockBytes) * (blockBytes / sectorBytes) +
         (cacheBytes % blockBytes) / sectorBytes;
}
