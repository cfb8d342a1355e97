// SPDX-License-Identifier: GPL-2.0-or-later
// A disk image the user chose as the source of a disc copy: what kind of image it is, how
// large, and whether this system can read its blocks straight from the file.
//
// Plain master images (ISO, "img", "cdr", a "qdi" of 2048-byte sectors, a raw "dmg") are
// burned from the file itself. A UDIF disk image (the "koly" trailer) keeps its blocks in
// compressed chunks: dmg2img writes them out as a raw image in the scratch folder, and that
// it succeeds is the image's verification; the raw image goes when the image is unmounted
// or the handler ends. An encrypted image needs a pass phrase this system never hands to a
// tool: it is refused. A "qdi" image of raw 2352-byte sectors is not a 2048-byte image
// (isQdi2048File()): the copy reads its sectors as they stand, as it reads a bin file, unless
// they are scrambled. Every refusal leaves no file behind.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <span>

#include "quillion/GDT.h"

namespace quillion {

// The kinds of image file a copy can start from, told apart by their first and last bytes.
enum class DiskImageKind : std::uint8_t {
  kMaster,  // the disc's blocks as they are (ISO, "img", "cdr", raw "dmg", 2048-byte "qdi")
  kRawCd,   // 2352-byte sectors with their sync patterns
  kUdif,    // a UDIF disk image: its blocks in chunks, counted by its "koly" trailer
};

// How a kind of image is sized and used: one row per kind, so that a kind this system comes
// to read is a row changed, not a branch added.
struct DiskImageKindRow {
  DiskImageKind kind;
  bool burnable;        // this system can burn its blocks
  bool burnedFromFile;  // its file is its raw disk; otherwise a raw copy is made
  // Sized by its file: the bytes of one stored sector and the 512-byte sectors of the disc
  // it holds. Both 0 for a kind whose trailer gives its size.
  std::uint32_t storedSectorBytes;
  std::uint32_t discSectorsPerStored;
};

const DiskImageKindRow& diskImageKindRow(DiskImageKind kind);

// A UDIF trailer's fields that say where the image's parts lie in its file and how large a
// disc it holds (big-endian in the file).
struct UdifTrailer {
  std::uint32_t headerBytes = 0;
  std::uint64_t dataForkOffset = 0, dataForkLength = 0;
  std::uint64_t resourceForkOffset = 0, resourceForkLength = 0;
  std::uint64_t plistOffset = 0, plistLength = 0;  // the chunk table as a property list
  std::uint64_t sectors = 0;                       // of 512 bytes
  bool checksummed = false;
};

// What the first and last bytes of an image file say.
struct DiskImageFacts {
  DiskImageKind kind = DiskImageKind::kMaster;
  bool encrypted = false;     // the trailer of an encrypted disk image, "cdsaencr"
  bool rawCdSectors = false;  // starts with the CD sync pattern: 2352-byte sectors
  bool scrambled = false;     // raw sectors whose first address is not 00:02:00
  UdifTrailer udif;           // read when the kind is kUdif, else zero
  // What a disc holds where a disc holds it (a file system's descriptor, a partition map),
  // found at its place in the head; null when nothing is. A master image without one is some
  // other file with a disc image's extension.
  const char* discContent = nullptr;
};

// The head bytes inspectDiskImage() needs to find every kind of disc content: past the first
// volume descriptor of an ISO 9660 or UDF volume, at block 16 of 2048 bytes.
inline constexpr std::size_t kDiskImageHeadBytes = 34'816;

// `head`: the file's first kDiskImageHeadBytes (fewer for a shorter file); `tail`: its last
// 512 bytes (fewer for a shorter file).
DiskImageFacts inspectDiskImage(std::span<const std::uint8_t> head,
                                std::span<const std::uint8_t> tail);

// Why a file is no image a copy can start from, found when its size and format are read
// (setupDMGInfo) or its blocks made readable (prepareAndVerify).
enum class ImageProblem : std::uint8_t {
  kNone,
  kUnreadable,         // the file cannot be opened: the system's reason is kept
  kEmpty,              // 0 bytes
  kSmallerThanABlock,  // less than one 2048-byte block of a disc
  kNoDiscContent,      // no trailer of a disk image, and nothing a disc holds where it holds it
  kRawSectors,         // raw 2352-byte CD sectors under a plain image's extension
  kLargerThanAnyDisc,  // more blocks than the largest disc
  kUdifSizesWrong,     // a UDIF trailer whose sizes its file cannot hold
  kUnpackToolMissing,  // a UDIF image, and dmg2img could not be started
  kUnpackFailed,       // dmg2img could not write its sectors out
  kEncrypted,
};

// The "GUIMsgs" key of the message that tells a problem, its %@ the file's name (the system's
// reason a second %@ for kUnreadable); null for kNone.
const char* imageProblemMessageKey(ImageProblem problem);

// The largest disc a copy can be written to, in 2048-byte blocks: a four-layer BD-R of
// 128,001,769,472 bytes. No image holds more.
inline constexpr std::uint32_t kLargestDiscBlocks = 62'500'864;

// The disc an image of `fileBytes` bytes holds, in 512-byte sectors (a part sector at the end
// of a file that holds its sectors counted, as a copy completes it), when every size the image
// gives is believable: at least one whole sector, no larger than the largest disc, and every
// part its trailer names inside the file, all reckoned without wrapping. nullopt otherwise.
std::optional<std::uint64_t> diskImageSectors(const DiskImageFacts& facts, std::uint64_t fileBytes);

class VUK_DMGFileHandler {
 public:
  // The path kept; a "qdi" file of scrambled raw sectors counts as unusable (isEncrypted()),
  // any other file as encrypted when its trailer says so.
  explicit VUK_DMGFileHandler(const QString& path);
  ~VUK_DMGFileHandler();
  VUK_DMGFileHandler(const VUK_DMGFileHandler&) = delete;
  VUK_DMGFileHandler& operator=(const VUK_DMGFileHandler&) = delete;

  QString filePath() const { return filePath_; }
  // Why the last setupDMGInfo() or prepareAndVerify() answered NO; kNone after a YES.
  ImageProblem problem() const { return problem_; }
  // The system's reason for kUnreadable.
  QString readError() const { return readError_; }
  bool isEncrypted() const { return encrypted_; }
  bool isCompressed() const { return compressed_; }
  bool hasChecksum() const { return hasChecksum_; }
  bool isDVDCD_ISOFile() const { return bDVDCDISO_; }
  bool isScrambled() const { return scrambled_; }
  bool isQdiFile() const;
  // NO only for a "qdi" image of raw 2352-byte sectors; a file that cannot be read is YES.
  bool isQdi2048File();
  bool checkDMGEncryption() const;
  // No pass phrase opens an image here: always NO, and nothing is kept.
  bool setPassword(const QString& passPhrase);
  // Larger than 10 MB: the caller shows a wait sheet while it verifies.
  bool needTimeToVerify() const;
  // Reads the image's size and format; YES when its blocks can be burned from here.
  bool setupDMGInfo();
  bool prepareAndVerify();
  // A master image needs no attaching: its file is its raw disk. A UDIF image's raw copy is
  // made again when an unmount removed it. Anything else is refused.
  bool mountDMG(bool mount);
  bool unmountDMG();
  // Where raw copies of UDIF images are written: the system's temporary folder unless set.
  void setScratchFolder(const QString& folder) { scratchFolder_ = folder; }

  // 2048-byte blocks: (512-byte sectors + 3) / 4.
  std::uint32_t totalBlocks() const;
  std::uint64_t totalSectors() const { return totalSectors_; }
  QString rawDiskPath() const;

  // A malloc'd description of one closed session with one Mode 1 track of the image's size;
  // the caller frees it. Null without a size.
  GDT_DiscInfo* GetDMGImageInfo() const;

  static constexpr std::uint64_t kVerifyWaitBytes = 0xA00000;

 private:
  QString filePath_;
  QString rawDiskPath_;
  bool encrypted_ = false;
  bool hasChecksum_ = false;
  bool compressed_ = false;
  bool scrambled_ = false;
  bool bDVDCDISO_ = false;
  bool udif_ = false;
  std::uint64_t totalSectors_ = 0;
  QString scratchFolder_;
  QString converted_;  // the raw copy of a UDIF image, "" when there is none
  ImageProblem problem_ = ImageProblem::kNone;
  QString readError_;

  bool failed(ImageProblem problem) {
    problem_ = problem;
    return false;
  }

  bool convertUdif();
  void removeConverted();
};

}  // namespace quillion
