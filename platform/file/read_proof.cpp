// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/file/read_proof.h"

#include <sys/statfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace quillion {
namespace {

constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ull;
constexpr std::uint64_t kPrime4 = 0x85EBCA77C2B2AE63ull;
constexpr std::uint64_t kPrime5 = 0x27D4EB2F165667C5ull;

std::uint64_t rotl(std::uint64_t v, int r) {
  return (v << r) | (v >> (64 - r));
}
std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}
std::uint32_t load32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}
std::uint64_t round(std::uint64_t acc, std::uint64_t input) {
  return rotl(acc + input * kPrime2, 31) * kPrime1;
}
std::uint64_t mergeRound(std::uint64_t acc, std::uint64_t lane) {
  return (acc ^ round(0, lane)) * kPrime1 + kPrime4;
}

constexpr std::int64_t kNsPerSecond = 1'000'000'000;

// Time steps of the file systems that keep their times coarser than the kernel's tick, by
// their statfs magic: what is not listed keeps nanoseconds. (ext2/3 with 128-byte inodes
// share ext4's magic and keep seconds: their stamps carry no nanoseconds, which
// timeResolutionNs takes as a sign of it.)
struct CoarseFileSystem {
  std::int64_t magic;
  std::int64_t stepNs;
};
constexpr std::array<CoarseFileSystem, 5> kCoarseFileSystems = {{
    {0x4d44, 2 * kNsPerSecond},  // FAT: two seconds
    {0x2011BAB0, 10'000'000},    // exFAT: ten milliseconds
    {0x4244, kNsPerSecond},      // HFS
    {0x482b, kNsPerSecond},      // HFS Plus
    {0x9660, kNsPerSecond},      // ISO9660
}};

std::atomic<std::int64_t> emulatedStep{0};

std::int64_t tickNs() {
  static const std::int64_t tick = [] {
    timespec res{};
    if (::clock_getres(CLOCK_REALTIME_COARSE, &res) != 0) return std::int64_t{10'000'000};
    return std::max<std::int64_t>(1, res.tv_sec * kNsPerSecond + res.tv_nsec);
  }();
  return tick;
}

std::int64_t stepOfMagic(std::int64_t magic) {
  for (const CoarseFileSystem& fs : kCoarseFileSystems)
    if (fs.magic == magic) return fs.stepNs;
  return 0;
}

// One statfs per device for the run: the step of a mounted file system does not change.
std::int64_t deviceStep(std::uint64_t device, const std::string& path) {
  static std::mutex lock;
  static std::map<std::uint64_t, std::int64_t> known;
  {
    const std::lock_guard guard(lock);
    if (const auto it = known.find(device); it != known.end()) return it->second;
  }
  struct statfs fs {};
  // Not known: taken as coarse as any listed, so that its bytes decide when it matters.
  if (::statfs(path.c_str(), &fs) != 0) return 2 * kNsPerSecond;
  const std::int64_t step = stepOfMagic(static_cast<std::int64_t>(fs.f_type));
  const std::lock_guard guard(lock);
  known.emplace(device, step);
  return step;
}

std::int64_t nanosOf(const CatalogDate& d) {
  return d.seconds * kNsPerSecond + static_cast<std::int64_t>(d.nanoseconds);
}

bool sameDate(const CatalogDate& a, const CatalogDate& b) {
  return a.seconds == b.seconds && a.nanoseconds == b.nanoseconds;
}

}  // namespace

void ByteDigest::add(const void* data, std::size_t bytes) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  total_ += bytes;
  if (pendingBytes_ + bytes < kStripe) {
    if (bytes > 0) std::memcpy(pending_ + pendingBytes_, p, bytes);
    pendingBytes_ += bytes;
    return;
  }
  if (pendingBytes_ > 0) {
    const std::size_t fill = kStripe - pendingBytes_;
    std::memcpy(pending_ + pendingBytes_, p, fill);
    for (int i = 0; i < 4; ++i) lanes_[i] = round(lanes_[i], load64(pending_ + 8 * i));
    p += fill;
    bytes -= fill;
    pendingBytes_ = 0;
  }
  std::uint64_t v1 = lanes_[0], v2 = lanes_[1], v3 = lanes_[2], v4 = lanes_[3];
  for (; bytes >= kStripe; p += kStripe, bytes -= kStripe) {
    v1 = round(v1, load64(p));
    v2 = round(v2, load64(p + 8));
    v3 = round(v3, load64(p + 16));
    v4 = round(v4, load64(p + 24));
  }
  lanes_[0] = v1, lanes_[1] = v2, lanes_[2] = v3, lanes_[3] = v4;
  if (bytes > 0) std::memcpy(pending_, p, bytes);
  pendingBytes_ = bytes;
}

std::uint64_t ByteDigest::value() const {
  std::uint64_t h = 0;
  if (total_ >= kStripe) {
    h = rotl(lanes_[0], 1) + rotl(lanes_[1], 7) + rotl(lanes_[2], 12) + rotl(lanes_[3], 18);
    for (const std::uint64_t lane : lanes_) h = mergeRound(h, lane);
  } else {
    h = kPrime5;  // the seed, 0, plus the fifth prime
  }
  h += total_;
  const std::uint8_t* p = pending_;
  std::size_t left = pendingBytes_;
  for (; left >= 8; p += 8, left -= 8) h = rotl(h ^ round(0, load64(p)), 27) * kPrime1 + kPrime4;
  if (left >= 4) {
    h = rotl(h ^ (std::uint64_t{load32(p)} * kPrime1), 23) * kPrime2 + kPrime3;
    p += 4;
    left -= 4;
  }
  for (; left > 0; ++p, --left) h = rotl(h ^ (*p * kPrime5), 11) * kPrime1;
  h ^= h >> 33;
  h *= kPrime2;
  h ^= h >> 29;
  h *= kPrime3;
  h ^= h >> 32;
  return h;
}

CatalogDate readStartTime() {
  timespec now{};
  (void)::clock_gettime(CLOCK_REALTIME, &now);
  return CatalogDate{now.tv_sec, static_cast<std::uint32_t>(now.tv_nsec)};
}

std::int64_t timeResolutionNs(const CatalogInfo& state, const std::string& path) {
  if (const std::int64_t emulated = emulatedStep.load(std::memory_order_relaxed); emulated > 0)
    return emulated;
  std::int64_t step = deviceStep(state.device, path);
  // A file system that keeps seconds under a magic it shares with finer ones: both times
  // whole seconds happens to a file of a fine one once in 10^18.
  if (state.contentModDate.nanoseconds == 0 && state.attributeModDate.nanoseconds == 0)
    step = std::max(step, kNsPerSecond);
  return std::max(step, tickNs());
}

bool stampsCanProve(const CatalogInfo& atStart, CatalogDate began, std::int64_t resolutionNs) {
  // A change stamped later than the read began (a clock set back, a file system of another
  // machine) proves nothing either.
  return nanosOf(atStart.attributeModDate) + resolutionNs < nanosOf(began) &&
         nanosOf(atStart.contentModDate) + resolutionNs < nanosOf(began);
}

ReadVerdict judgeRead(const CatalogInfo& atStart, const CatalogInfo& atEnd, bool stampsProve) {
  if (atStart.dataLogicalSize != atEnd.dataLogicalSize) return ReadVerdict::changed;
  const bool still = sameDate(atStart.contentModDate, atEnd.contentModDate) &&
                     sameDate(atStart.attributeModDate, atEnd.attributeModDate);
  return still && stampsProve ? ReadVerdict::unchanged : ReadVerdict::compareBytes;
}

EngineStatus digestFile(int fd, std::uint64_t bytes, std::uint64_t& digest) {
  constexpr std::size_t kPiece = 1 << 20;
  const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kPiece);
  ByteDigest d;
  std::uint64_t at = 0;
  while (at < bytes) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, bytes - at));
    const ssize_t n = ::pread(fd, buffer.get(), want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return kErrFileAccess;
    d.add(buffer.get(), static_cast<std::size_t>(n));
    at += static_cast<std::uint64_t>(n);
  }
  digest = d.value();
  return kNoErr;
}

void emulateCoarseTimesForTesting(std::int64_t ns) {
  emulatedStep.store(std::max<std::int64_t>(ns, 0), std::memory_order_relaxed);
}

std::int64_t emulatedTimeStepNs() {
  return emulatedStep.load(std::memory_order_relaxed);
}

}  // namespace quillion
