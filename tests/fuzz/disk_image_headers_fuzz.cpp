// SPDX-License-Identifier: GPL-2.0-or-later
// An image file offered as a copy source, through the disk image handler as the copy window
// uses it: a UDIF trailer, a "qdi" of raw or 2048-byte sectors, a "cdr", an "img" or an ISO,
// of any length. Whatever the handler takes as a source describes a disc no larger than the
// largest one and no larger than its file can hold; whatever it refuses describes nothing and
// is never attached.
//
// Input: one byte choosing the file's extension, eight giving the length of a hole (read as
// zeros, taking no space) put before the file's last 512 bytes, then the file's bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <system_error>

#include "fuzz_support.h"
#include "services/disk_image_handler.h"

namespace {

namespace fs = std::filesystem;
using quillion::fuzz::check;

constexpr std::array<const char*, 6> kExtensions = {"dmg", "qdi", "QDI", "cdr", "img", "iso"};
// Far past the largest disc, and still a hole every file system here can make.
constexpr std::uint64_t kLargestHole = std::uint64_t{1} << 40;

// One folder for the run's image files, gone when the run ends.
class Folder {
 public:
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "disk-image-headers-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~Folder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Writes `front`, then a hole of `hole` bytes, then `back`; false when the file cannot be made.
bool writeImage(const fs::path& path, std::span<const std::uint8_t> front, std::uint64_t hole,
                std::span<const std::uint8_t> back) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const auto put = [fd](std::span<const std::uint8_t> bytes, off_t at) {
    return bytes.empty() ||
           ::pwrite(fd, bytes.data(), bytes.size(), at) == static_cast<ssize_t>(bytes.size());
  };
  const auto holeEnd = static_cast<off_t>(front.size() + hole);
  const bool ok = put(front, 0) && ::ftruncate(fd, holeEnd) == 0 && put(back, holeEnd);
  ::close(fd);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Folder folder;
  if (folder.path().empty()) return 0;
  quillion::fuzz::Input in(data, size);
  const char* extension = kExtensions[in.u8() % kExtensions.size()];
  const std::uint64_t hole = in.u64() % (kLargestHole + 1);
  const std::span<const std::uint8_t> bytes = in.rest();
  const std::size_t backBytes = std::min<std::size_t>(bytes.size(), 512);
  const fs::path path = folder.path() / (std::string("image.") + extension);
  if (!writeImage(path, bytes.first(bytes.size() - backBytes), hole, bytes.last(backBytes)))
    return 0;
  const std::uint64_t fileBytes = bytes.size() + hole;

  {
    quillion::VUK_DMGFileHandler handler(QString::fromStdString(path.string()));
    handler.setScratchFolder(QString::fromStdString(folder.path().string()));
    const bool qdi = handler.isQdiFile();
    check(qdi == (extension[0] == 'q' || extension[0] == 'Q'), "a qdi file is told by its name");
    const bool raw = qdi && !handler.isQdi2048File();
    const bool taken = handler.setupDMGInfo();
    const std::unique_ptr<GDT_DiscInfo, void (*)(void*)> info(handler.GetDMGImageInfo(),
                                                              std::free);
    if (taken) {
      check(!handler.isEncrypted(), "an encrypted image taken");
      check(handler.totalSectors() > 0, "a source with no sectors");
      check(handler.totalBlocks() <= quillion::kLargestDiscBlocks,
            "a source larger than the largest disc");
      check(handler.totalBlocks() == (handler.totalSectors() + 3) / 4,
            "the blocks are the sectors rounded up");
      check(info && info->usedBlocks == handler.totalBlocks() &&
                GDT_Tracks(info.get())[0].length == handler.totalBlocks(),
            "the disc described is the image's size");
      if (handler.isDVDCD_ISOFile()) {
        check(!raw, "raw sectors taken as 2048-byte blocks");
        check(handler.totalSectors() == (fileBytes + 511) / 512,
              "a master image is as large as its file, its part sector counted");
        check(handler.mountDMG(false) && handler.rawDiskPath() == handler.filePath(),
              "a master image is its own raw disk");
      }
      // A UDIF image is not converted here: dmg2img is not the code under test.
    } else {
      check(handler.totalBlocks() == 0 && !info, "a refused image describes a disc");
      check(!handler.prepareAndVerify(), "a refused image verified");
      check(!handler.mountDMG(false) && handler.rawDiskPath().isEmpty(),
            "a refused image attached");
    }
  }
  std::error_code ec;
  fs::remove(path, ec);
  return 0;
}
