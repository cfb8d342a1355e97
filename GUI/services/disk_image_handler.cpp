// SPDX-License-Identifier: GPL-2.0-or-later
#include "services/disk_image_handler.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryFile>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "quillion_mpeg/byte_order.h"

namespace quillion {

namespace {

constexpr std::size_t kTrailerBytes = 512;
constexpr std::uint64_t kDiscBlockBytes = 2048;
constexpr std::uint64_t kSectorBytes = 512;
constexpr char kEncryptedTrailer[] = "cdsaencr";
constexpr std::uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr std::uint64_t kLargestDiscSectors = std::uint64_t{kLargestDiscBlocks} * 4;
static_assert(kLargestDiscSectors <= ~std::uint64_t{0} / kSectorBytes,
              "the bytes of the largest disc are reckoned without wrapping");

// The UDIF trailer ("koly"), big-endian: where the data fork, the resource fork and the
// chunk table's property list lie in the file, the data checksum's type (0 when the image
// carries none) and the disc's sector count.
constexpr std::size_t kKolyHeaderBytes = 0x08, kKolyDataForkOffset = 0x18,
                      kKolyDataForkLength = 0x20, kKolyResourceForkOffset = 0x28,
                      kKolyResourceForkLength = 0x30, kKolyChecksumType = 0x50,
                      kKolyPlistOffset = 0xD8, kKolyPlistLength = 0xE0, kKolySectorCount = 0x1EC;

// What a disc holds at a known place from its start, so that a plain image is told from any
// other file: the volume descriptors of ISO 9660 (ECMA-119 8.1), High Sierra and UDF's volume
// recognition sequence (ECMA-167 2/9.1) at block 16; HFS and HFS Plus volume headers at byte
// 1024; an Apple partition map entry, a GUID partition table header and a PC boot sector's
// signature in the first sectors; an ext file system's superblock magic.
struct DiscContent {
  std::size_t offset;
  std::string_view bytes;
  const char* what;
};

constexpr DiscContent kDiscContents[] = {
    {32'769, "CD001", "ISO 9660"},
    {32'769, "BEA01", "UDF"},
    {32'777, "CDROM", "High Sierra"},
    {1024, std::string_view("H+\0\x04", 4), "HFS Plus"},
    {1024, std::string_view("HX\0\x05", 4), "HFSX"},
    {1024, "BD", "HFS"},
    {512, std::string_view("PM\0\0", 4), "Apple partition map"},
    {512, "EFI PART", "GUID partition table"},
    {510, "\x55\xAA", "PC boot sector"},
    {1080, "\x53\xEF", "ext file system"},
};

const char* discContentOf(std::span<const std::uint8_t> head) {
  for (const DiscContent& c : kDiscContents) {
    if (head.size() < c.offset + c.bytes.size()) continue;
    if (std::memcmp(head.data() + c.offset, c.bytes.data(), c.bytes.size()) == 0) return c.what;
  }
  return nullptr;
}

struct ProblemText {
  ImageProblem problem;
  const char* messageKey;
};

constexpr ProblemText kProblemTexts[] = {
    {ImageProblem::kUnreadable, "Image Unreadable Message"},
    {ImageProblem::kEmpty, "Image Empty Message"},
    {ImageProblem::kSmallerThanABlock, "Image Smaller Than A Block Message"},
    {ImageProblem::kNoDiscContent, "Image Holds No Disc Message"},
    {ImageProblem::kRawSectors, "Image Of Raw Sectors Message"},
    {ImageProblem::kLargerThanAnyDisc, "Image Larger Than Any Disc Message"},
    {ImageProblem::kUdifSizesWrong, "Disk Image Sizes Wrong Message"},
    {ImageProblem::kUnpackToolMissing, "Disk Image Unpacker Missing Message"},
    {ImageProblem::kUnpackFailed, "Disk Image Not Unpacked Message"},
    {ImageProblem::kEncrypted, "Encrypted Image Not Supported"},
};

constexpr DiskImageKindRow kKinds[] = {
    {DiskImageKind::kMaster, true, true, 512, 1},
    // Not burned from here yet: its sectors are not the disc's 2048-byte blocks.
    {DiskImageKind::kRawCd, false, true, 2352, 4},
    {DiskImageKind::kUdif, true, false, 0, 0},
};

UdifTrailer decodeTrailer(std::span<const std::uint8_t> t) {
  UdifTrailer u;
  u.headerBytes = be::get32(t, kKolyHeaderBytes);
  u.dataForkOffset = be::get64(t, kKolyDataForkOffset);
  u.dataForkLength = be::get64(t, kKolyDataForkLength);
  u.resourceForkOffset = be::get64(t, kKolyResourceForkOffset);
  u.resourceForkLength = be::get64(t, kKolyResourceForkLength);
  u.plistOffset = be::get64(t, kKolyPlistOffset);
  u.plistLength = be::get64(t, kKolyPlistLength);
  u.sectors = be::get64(t, kKolySectorCount);
  u.checksummed = be::get32(t, kKolyChecksumType) != 0;
  return u;
}

// [offset, offset + length) lies in the first `bytes` bytes, without wrapping.
bool within(std::uint64_t offset, std::uint64_t length, std::uint64_t bytes) {
  return offset <= bytes && length <= bytes - offset;
}

// The trailer is the last 512 bytes and everything it names lies before it; the chunk table
// that places the sectors is somewhere.
bool trailerFitsFile(const UdifTrailer& u, std::uint64_t fileBytes) {
  if (u.headerBytes != kTrailerBytes || fileBytes < kTrailerBytes) return false;
  const std::uint64_t before = fileBytes - kTrailerBytes;
  return within(u.dataForkOffset, u.dataForkLength, before) &&
         within(u.resourceForkOffset, u.resourceForkLength, before) &&
         within(u.plistOffset, u.plistLength, before) &&
         (u.plistLength != 0 || u.resourceForkLength != 0);
}

struct FileEnds {
  bool opened = false;
  QString error;  // why it did not open
  std::vector<std::uint8_t> head;
  std::vector<std::uint8_t> tail;
  std::uint64_t size = 0;
};

FileEnds readEnds(const QString& path) {
  FileEnds ends;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    ends.error = file.errorString();
    return ends;
  }
  ends.opened = true;
  ends.size = static_cast<std::uint64_t>(file.size());
  const QByteArray head = file.read(kDiskImageHeadBytes);
  ends.head.assign(head.begin(), head.end());
  const qint64 tailBytes = std::min<qint64>(file.size(), kTrailerBytes);
  if (file.seek(file.size() - tailBytes)) {
    const QByteArray tail = file.read(tailBytes);
    ends.tail.assign(tail.begin(), tail.end());
  }
  return ends;
}

}  // namespace

const char* imageProblemMessageKey(ImageProblem problem) {
  for (const ProblemText& t : kProblemTexts)
    if (t.problem == problem) return t.messageKey;
  return nullptr;
}

const DiskImageKindRow& diskImageKindRow(DiskImageKind kind) {
  for (const DiskImageKindRow& row : kKinds)
    if (row.kind == kind) return row;
  return kKinds[0];
}

DiskImageFacts inspectDiskImage(std::span<const std::uint8_t> head,
                                std::span<const std::uint8_t> tail) {
  DiskImageFacts facts;
  constexpr std::size_t trailer = sizeof kEncryptedTrailer - 1;
  if (tail.size() >= trailer)
    facts.encrypted =
        std::memcmp(tail.data() + tail.size() - trailer, kEncryptedTrailer, trailer) == 0;
  if (head.size() >= sizeof kSync && std::memcmp(head.data(), kSync, sizeof kSync) == 0) {
    facts.rawCdSectors = true;
    facts.kind = DiskImageKind::kRawCd;
    // The first sector of a disc carries the address 00:02:00 after its sync pattern.
    facts.scrambled =
        head.size() < sizeof kSync + 3 || head[12] != 0x00 || head[13] != 0x02 || head[14] != 0x00;
  }
  if (tail.size() == kTrailerBytes && std::memcmp(tail.data(), "koly", 4) == 0) {
    facts.kind = DiskImageKind::kUdif;
    facts.udif = decodeTrailer(tail);
  }
  facts.discContent = discContentOf(head);
  return facts;
}

std::optional<std::uint64_t> diskImageSectors(const DiskImageFacts& facts,
                                              std::uint64_t fileBytes) {
  const DiskImageKindRow& row = diskImageKindRow(facts.kind);
  std::uint64_t sectors = 0;
  if (row.storedSectorBytes != 0) {
    // A part sector at the end is the image's too: a copy completes it with zeros, so it
    // counts, once the file holds one whole sector. The largest disc bounds the product below.
    const std::uint64_t whole = fileBytes / row.storedSectorBytes;
    if (whole == 0) return std::nullopt;
    const std::uint64_t stored = whole + (fileBytes % row.storedSectorBytes != 0 ? 1 : 0);
    if (stored > kLargestDiscSectors / row.discSectorsPerStored) return std::nullopt;
    sectors = stored * row.discSectorsPerStored;
  } else {
    if (!trailerFitsFile(facts.udif, fileBytes)) return std::nullopt;
    sectors = facts.udif.sectors;
  }
  if (sectors == 0 || sectors > kLargestDiscSectors) return std::nullopt;
  return sectors;
}

VUK_DMGFileHandler::VUK_DMGFileHandler(const QString& path) : filePath_(path) {
  if (isQdiFile()) {
    encrypted_ = isQdi2048File() ? false : scrambled_;
  } else {
    encrypted_ = checkDMGEncryption();
  }
}

VUK_DMGFileHandler::~VUK_DMGFileHandler() {
  (void)unmountDMG();
}

bool VUK_DMGFileHandler::isQdiFile() const {
  return QFileInfo(filePath_).suffix().toLower() == QLatin1String("qdi");
}

bool VUK_DMGFileHandler::isQdi2048File() {
  const FileEnds ends = readEnds(filePath_);
  if (!ends.opened) return true;
  const DiskImageFacts facts = inspectDiskImage(ends.head, ends.tail);
  if (!facts.rawCdSectors) return true;
  scrambled_ = facts.scrambled;
  return false;
}

bool VUK_DMGFileHandler::checkDMGEncryption() const {
  const FileEnds ends = readEnds(filePath_);
  return ends.opened && inspectDiskImage(ends.head, ends.tail).encrypted;
}

bool VUK_DMGFileHandler::setPassword(const QString&) {
  return false;
}

bool VUK_DMGFileHandler::needTimeToVerify() const {
  if (filePath_.isEmpty()) return false;
  return static_cast<std::uint64_t>(QFileInfo(filePath_).size()) > kVerifyWaitBytes;
}

bool VUK_DMGFileHandler::setupDMGInfo() {
  hasChecksum_ = false;
  compressed_ = false;
  bDVDCDISO_ = false;
  udif_ = false;
  totalSectors_ = 0;
  problem_ = ImageProblem::kNone;
  readError_.clear();
  if (filePath_.isEmpty()) return failed(ImageProblem::kUnreadable);
  if (encrypted_) return failed(ImageProblem::kEncrypted);
  const FileEnds ends = readEnds(filePath_);
  if (!ends.opened) {
    readError_ = ends.error;
    return failed(ImageProblem::kUnreadable);
  }
  if (ends.size == 0) return failed(ImageProblem::kEmpty);
  const DiskImageFacts facts = inspectDiskImage(ends.head, ends.tail);
  const DiskImageKindRow& row = diskImageKindRow(facts.kind);
  if (!row.burnable) return failed(ImageProblem::kRawSectors);
  const bool master = facts.kind == DiskImageKind::kMaster;
  if (master && ends.size < kDiscBlockBytes) return failed(ImageProblem::kSmallerThanABlock);
  // Any file can be given a disc image's extension; one that holds nothing a disc holds where
  // a disc holds it would be burned as a disc of noise.
  if (master && !facts.discContent) return failed(ImageProblem::kNoDiscContent);
  // An image whose sizes cannot be believed is no source: it would describe a disc its file
  // does not hold.
  const std::optional<std::uint64_t> sectors = diskImageSectors(facts, ends.size);
  if (!sectors)
    return failed(master ? ImageProblem::kLargerThanAnyDisc : ImageProblem::kUdifSizesWrong);
  totalSectors_ = *sectors;
  udif_ = facts.kind == DiskImageKind::kUdif;
  hasChecksum_ = facts.udif.checksummed;
  bDVDCDISO_ = row.burnedFromFile;
  return true;
}

bool VUK_DMGFileHandler::prepareAndVerify() {
  if (!setupDMGInfo()) return false;
  if (bDVDCDISO_) return true;
  return udif_ ? convertUdif() : failed(ImageProblem::kNoDiscContent);
}

bool VUK_DMGFileHandler::convertUdif() {
  removeConverted();
  const QString folder = scratchFolder_.isEmpty() ? QDir::tempPath() : scratchFolder_;
  QTemporaryFile reserve(QDir(folder).filePath(QStringLiteral("disk-image-XXXXXX.img")));
  reserve.setAutoRemove(false);
  if (!reserve.open()) return failed(ImageProblem::kUnpackFailed);
  const QString out = reserve.fileName();
  reserve.close();
  QProcess tool;
  // Nothing for the tool to read: no pass phrase can ever be asked for or given.
  tool.setStandardInputFile(QProcess::nullDevice());
  tool.setStandardOutputFile(QProcess::nullDevice());
  tool.setStandardErrorFile(QProcess::nullDevice());
  tool.start(QStringLiteral("dmg2img"), {QStringLiteral("-s"), QStringLiteral("-i"), filePath_,
                                         QStringLiteral("-o"), out});
  const bool started = tool.waitForStarted();
  const bool ran = started && tool.waitForFinished(-1) &&
                   tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
  // The copy must hold every sector the trailer promised (no more than the largest disc's).
  if (!ran || static_cast<std::uint64_t>(QFileInfo(out).size()) != totalSectors_ * kSectorBytes) {
    QFile::remove(out);
    return failed(started ? ImageProblem::kUnpackFailed : ImageProblem::kUnpackToolMissing);
  }
  converted_ = out;
  compressed_ = true;
  return true;
}

void VUK_DMGFileHandler::removeConverted() {
  if (converted_.isEmpty()) return;
  QFile::remove(converted_);
  converted_.clear();
}

bool VUK_DMGFileHandler::mountDMG(bool) {
  if (filePath_.isEmpty() || encrypted_) return false;
  if (bDVDCDISO_) {
    rawDiskPath_ = filePath_;
    return true;
  }
  if (!udif_) return false;
  if ((converted_.isEmpty() || !QFileInfo::exists(converted_)) && !convertUdif()) return false;
  rawDiskPath_ = converted_;
  return true;
}

bool VUK_DMGFileHandler::unmountDMG() {
  const bool mounted = !rawDiskPath_.isEmpty() || !converted_.isEmpty();
  rawDiskPath_.clear();
  removeConverted();
  return mounted;
}

std::uint32_t VUK_DMGFileHandler::totalBlocks() const {
  // At most the largest disc's blocks: diskImageSectors() gave the sectors.
  return static_cast<std::uint32_t>((totalSectors_ + 3) / 4);
}

QString VUK_DMGFileHandler::rawDiskPath() const {
  if (bDVDCDISO_) return filePath_;
  return rawDiskPath_.isEmpty() ? converted_ : rawDiskPath_;
}

GDT_DiscInfo* VUK_DMGFileHandler::GetDMGImageInfo() const {
  const std::uint32_t used = totalBlocks();
  if (used == 0) return nullptr;
  auto* info = static_cast<GDT_DiscInfo*>(std::calloc(1, sizeof(GDT_DiscInfo) + sizeof(GDT_OneTrack)));
  if (!info) return nullptr;
  info->freeBlocks = 0;
  info->usedBlocks = used;
  info->discState = kGDT_DiscClosed;
  info->erasable = 0;
  info->mediumClass = kGDT_MediumPlainImage;
  info->largestSession = used;
  info->largestTrack = used;
  info->sessions = 1;
  info->trackCount = 1;
  GDT_OneTrack& track = GDT_Tracks(info)[0];
  track.session = 1;
  track.track = 1;
  track.mode = kGDT_ModeData1;
  track.start = 0;
  track.length = used;
  return info;
}

}  // namespace quillion
