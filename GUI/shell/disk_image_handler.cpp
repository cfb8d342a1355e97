// SPDX-License-Identifier: GPL-2.0-or-later
#include "shell/disk_image_handler.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryFile>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace quillion {

namespace {

constexpr std::size_t kTrailerBytes = 512;
constexpr std::size_t kHeadBytes = 32;
constexpr char kEncryptedTrailer[] = "cdsaencr";
constexpr std::uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
// The UDIF trailer: "koly", then big-endian fields; the sector count at 0x1EC, the data
// checksum's type at 0x50 (0 when the image carries none).
constexpr std::size_t kKolySectorCount = 0x1EC;
constexpr std::size_t kKolyChecksumType = 0x50;

// Big-endian read of eight bytes. For example, 00 00 00 00 00 00 01 00 gives 256.
std::uint64_t be64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
  return v;
}

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

struct FileEnds {
  bool opened = false;
  std::vector<std::uint8_t> head;
  std::vector<std::uint8_t> tail;
  std::uint64_t size = 0;
};

// Reads at most the first kHeadBytes and the last kTrailerBytes. A file shorter than 512 bytes
// gives its whole content as the tail, which is then too short to be taken for UDIF. A failed seek
// leaves the tail empty.
FileEnds readEnds(const QString& path) {
  FileEnds ends;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return ends;
  ends.opened = true;
  ends.size = static_cast<std::uint64_t>(file.size());
  const QByteArray head = file.read(kHeadBytes);
  ends.head.assign(head.begin(), head.end());
  const qint64 tailBytes = std::min<qint64>(file.size(), kTrailerBytes);
  if (file.seek(file.size() - tailBytes)) {
    const QByteArray tail = file.read(tailBytes);
    ends.tail.assign(tail.begin(), tail.end());
  }
  return ends;
}

}  // namespace

DiskImageFacts inspectDiskImage(std::span<const std::uint8_t> head,
                                std::span<const std::uint8_t> tail) {
  DiskImageFacts facts;
  // The trailer string's length without its terminating zero; the tail's last that-many bytes are
  // compared with it.
  constexpr std::size_t trailer = sizeof kEncryptedTrailer - 1;
  if (tail.size() >= trailer)
    facts.encrypted = std::memcmp(tail.data() + tail.size() - trailer, kEncryptedTrailer,
                                  trailer) == 0;
  // UDIF needs a full 512-byte tail beginning with "koly"; the field offsets are read only then,
  // so they never run past the buffer.
  if (tail.size() == kTrailerBytes && std::memcmp(tail.data(), "koly", 4) == 0) {
    facts.udif = true;
    facts.udifSectors = be64(tail.data() + kKolySectorCount);
    facts.udifChecksummed = be32(tail.data() + kKolyChecksumType) != 0;
  }
  if (head.size() >= sizeof kSync && std::memcmp(head.data(), kSync, sizeof kSync) == 0) {
    facts.rawCdSectors = true;
    // The first sector of a disc carries the address 00:02:00 after its sync pattern.
    facts.scrambled =
        head.size() < sizeof kSync + 3 || head[12] != 0x00 || head[13] != 0x02 || head[14] != 0x00;
  }
  return facts;
}

VUK_DMGFileHandler::VUK_DMGFileHandler(const QString& path) : filePath_(path) {
  if (isQdiFile()) {
    // The ternary evaluates isQdi2048File() first, and that call sets scrambled_, so scrambled_ is
    // read only after it has been filled in. An unopenable file or one without raw sectors is
    // treated as 2048-byte and not encrypted.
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
  // Resets the kind flags so that a second call describes the file anew.
  if (filePath_.isEmpty() || encrypted_) return false;
  hasChecksum_ = false;
  compressed_ = false;
  bDVDCDISO_ = false;
  const FileEnds ends = readEnds(filePath_);
  if (!ends.opened) return false;
  const DiskImageFacts facts = inspectDiskImage(ends.head, ends.tail);
  udif_ = facts.udif;
  if (facts.udif) {
    totalSectors_ = facts.udifSectors;
    hasChecksum_ = facts.udifChecksummed;
    return true;
  }
  // Raw CD sectors are neither UDIF nor a plain master image, so no sector count is set up for
  // them.
  if (facts.rawCdSectors) return false;
  // A master image: its bytes are the disc's 2048-byte blocks.
  totalSectors_ = ends.size / 512;
  bDVDCDISO_ = true;
  return true;
}

bool VUK_DMGFileHandler::prepareAndVerify() {
  // A zero-sector image is refused. A plain image needs no copy; a UDIF image is converted now.
  if (!setupDMGInfo() || totalSectors_ == 0) return false;
  if (bDVDCDISO_) return true;
  return udif_ && convertUdif();
}

bool VUK_DMGFileHandler::convertUdif() {
  // Any earlier copy is deleted before a new one is made.
  removeConverted();
  const QString folder = scratchFolder_.isEmpty() ? QDir::tempPath() : scratchFolder_;
  QTemporaryFile reserve(QDir(folder).filePath(QStringLiteral("disk-image-XXXXXX.img")));
  // QTemporaryFile only reserves a unique name here. The file is kept and closed so the external
  // tool can write to it.
  reserve.setAutoRemove(false);
  if (!reserve.open()) return false;
  const QString out = reserve.fileName();
  reserve.close();
  QProcess tool;
  // Nothing for the tool to read: no pass phrase can ever be asked for or given.
  tool.setStandardInputFile(QProcess::nullDevice());
  tool.setStandardOutputFile(QProcess::nullDevice());
  tool.setStandardErrorFile(QProcess::nullDevice());
  tool.start(QStringLiteral("dmg2img"), {QStringLiteral("-s"), QStringLiteral("-i"), filePath_,
                                         QStringLiteral("-o"), out});
  // waitForFinished(-1) waits with no time limit; a tool that could not start, crashed or exited
  // non-zero counts as failure.
  const bool ran = tool.waitForStarted() && tool.waitForFinished(-1) &&
                   tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
  // The copy must hold every sector the trailer promised.
  if (!ran || static_cast<std::uint64_t>(QFileInfo(out).size()) != totalSectors_ * 512) {
    QFile::remove(out);
    return false;
  }
  converted_ = out;
  // Set only when the raw data is a converted copy rather than the file itself.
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
  // Converts again if the copy was never made or has been deleted since.
  if ((converted_.isEmpty() || !QFileInfo::exists(converted_)) && !convertUdif()) return false;
  rawDiskPath_ = converted_;
  return true;
}

// Answers whether anything was mounted. The converted copy is deleted, which is why the destructor
// calls this.
bool VUK_DMGFileHandler::unmountDMG() {
  const bool mounted = !rawDiskPath_.isEmpty() || !converted_.isEmpty();
  rawDiskPath_.clear();
  removeConverted();
  return mounted;
}

std::uint32_t VUK_DMGFileHandler::totalBlocks() const {
  // Rounds up to whole 2048-byte blocks, e.g. 5 sectors give 2 blocks, and clamps to 32 bits.
  const std::uint64_t blocks = (totalSectors_ + 3) / 4;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(blocks, 0xFFFFFFFFu));
}

QString VUK_DMGFileHandler::rawDiskPath() const {
  if (bDVDCDISO_) return filePath_;
  // Before mounting, a converted copy still gives a path.
  return rawDiskPath_.isEmpty() ? converted_ : rawDiskPath_;
}

GDT_DiscInfo* VUK_DMGFileHandler::GetDMGImageInfo() const {
  const std::uint32_t used = totalBlocks();
  if (used == 0) return nullptr;
  // Allocated with calloc as one header plus one track, so every field not set below is zero. The
  // caller owns it and must release it with free().
  auto* info = static_cast<GDT_DiscInfo*>(std::calloc(1, sizeof(GDT_DiscInfo) + sizeof(GDT_OneTrack)));
  if (!info) return nullptr;
  info->freeBlocks = 0;
  info->usedBlocks = used;
  // Describes a closed, non-erasable image holding one session with one data track that spans
  // every used block.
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
