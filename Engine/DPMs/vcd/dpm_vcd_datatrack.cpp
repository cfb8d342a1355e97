// SPDX-License-Identifier: GPL-2.0-or-later
#include "DPMs/vcd/dpm_vcd_datatrack.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>

#include "DPMs/iso9660/dpm_fs_iso9660.h"
#include "DPMs/vcd/dpm_vcd_avtrack.h"
#include "DPMs/vcd/vcd_bcd.h"
#include "DPMs/vcd/vcd_menu_still.h"
#include "DPMs/vcd/vcd_sector.h"
#include "common/byte_order.h"
#include "tree/fs_node.h"
#include "tree/fs_tree.h"

using namespace quillion::vcd;

namespace {

constexpr std::uint32_t kSystemAreaBlocks = 16;
constexpr std::uint32_t kInfoBlock = 150;
constexpr std::uint32_t kEntriesBlock = 151;
constexpr std::uint32_t kLotBlock = 152;
constexpr std::uint32_t kPsdBlock = 184;
constexpr std::uint32_t kPlainSearchBlock = 152;
constexpr std::uint32_t kVcdMenuExtra = 228;
constexpr std::uint32_t kSvcdMenuExtra = 278;
constexpr std::uint32_t kMoviePaddingBytes =
    (DPM_VCD_AVTrack::kFrontPadding + DPM_VCD_AVTrack::kRearPadding) * 2048;
// The primary volume descriptor's volume space size, both byte orders.
constexpr std::size_t kVolumeSpaceField = 80;
// Track numbers run to 99, the first being this track.
constexpr std::uint16_t kMaxMovies = 98;

constexpr std::uint8_t kStillFile = 1;
constexpr std::uint8_t kVcdStillChannel = 3, kSvcdStillChannel = 1;
constexpr std::uint8_t kVcdStillCoding = 0x3F, kSvcdStillCoding = 0x80;
constexpr std::uint8_t kVcdStillStream = 0xE2, kSvcdStillStream = 0xE1;

std::string stillPath(const std::string& folder) {
  std::string pattern = folder + "/quillion-still-XXXXXX";
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return {};
  ::close(fd);
  return pattern;
}

struct RemoveFile {
  std::string path;
  ~RemoveFile() {
    if (!path.empty()) std::remove(path.c_str());
  }
};

// The stills mark their video stream as the player's still stream: 00 00 01 E0 becomes
// 00 00 01 E2 (Video CD) or E1 (Super Video CD) within each sector's piece.
void markStillStream(std::span<std::uint8_t> piece, std::uint8_t stream) {
  for (std::size_t i = 0; i + 3 < piece.size(); ++i)
    if (piece[i] == 0 && piece[i + 1] == 0 && piece[i + 2] == 1 && piece[i + 3] == 0xE0)
      piece[i + 3] = stream;
}

FS_Node* addFolder(FS_Tree& tree, const char* name) {
  FS_Node* folder = FS_Node::MakeFolder(name, nullptr, false);
  folder->SetFolder(true);
  if (tree.Add(folder, nullptr) != kNoErr) {
    delete folder;
    return nullptr;
  }
  return folder;
}

bool addFile(FS_Tree& tree, FS_Node* folder, const std::string& name, std::uint32_t lba,
             std::uint64_t bytes, bool form2) {
  if (!folder) return false;
  FS_Node* file = FS_Node::MakeImportFile(name.c_str(), nullptr, lba, 0);
  file->dataActualSize = bytes;
  file->dataSize = (bytes + 2047) / 2048 * 2048;
  file->SetForm2File(form2);
  if (tree.Add(file, folder) != kNoErr) {
    delete file;
    return false;
  }
  return true;
}

}  // namespace

// Copies the movies and sets the block size at once, so NextBlocks can check a caller's buffer
// against it even before PrepareAll runs.
DPM_VCD_DataTrack::DPM_VCD_DataTrack(const char* volumeTitle, bool raw, std::uint16_t count,
                                     const MPEG_TrackInfo* tracks, std::uint32_t total,
                                     bool isVideoCD, bool withMenu)
    : title(volumeTitle ? volumeTitle : ""),
      rawSectors(raw),
      videoCD(isVideoCD),
      menu(withMenu),
      totalSectors(total) {
  blockSize = blockBytes(raw);
  if (tracks) movies.assign(tracks, tracks + count);
}

DPM_VCD_DataTrack::~DPM_VCD_DataTrack() = default;

// Must agree with the size PrepareAll gives its image. For example, 3 movies with a menu on a
// Video CD give 3 × 300 + 228 = 1128 blocks, and on a Super Video CD 1178 (kSvcdMenuExtra being
// kVcdMenuExtra plus 50).
std::uint32_t DPM_VCD_DataTrack::DataTrackSectors(std::uint16_t count, bool withMenu,
                                                  bool isVideoCD) {
  if (!withMenu) return kPlainTrackBlocks;
  return std::uint32_t{count} * 300 + kVcdMenuExtra + (isVideoCD ? 0 : 50);
}

// Keeps the reason for Problem() and returns false, so each failing step can end with `return
// refuse(...)`.
bool DPM_VCD_DataTrack::refuse(std::string why) {
  problem = std::move(why);
  return false;
}

// Does no bounds check. Its callers keep `block` below imageBlocks: putForm1 tests this, and each
// still's sectors stay inside its 150-block place.
std::uint8_t* DPM_VCD_DataTrack::blockAt(std::uint32_t block) {
  return image.data() + std::size_t{block} * blockSize;
}

// Clears the last reason first, so a later call that succeeds reports none. Resets readPosition so
// the track is handed out from its first block again.
std::uint32_t DPM_VCD_DataTrack::PrepareAll(std::uint16_t* size, DPM_ProgressProc, void*) {
  problem.clear();
  if (!size || movies.empty()) return 0;
  const auto n = static_cast<std::uint16_t>(movies.size());
  imageBlocks = menu ? n * 300u + (videoCD ? kVcdMenuExtra : kSvcdMenuExtra) : kPlainTrackBlocks;
  *size = blockBytes(rawSectors);
  blockSize = *size;
  try {
    image.assign(std::size_t{imageBlocks} * blockSize, 0);
  } catch (const std::bad_alloc&) {
    refuse("No memory for the Video CD's first track");
    return 0;
  }
  // Every block is first an empty Form 2 sector. build() overwrites only the blocks it uses, and
  // the rest stay empty on the disc.
  for (std::uint32_t b = 0; b < imageBlocks; ++b)
    putSubheader({blockAt(b), blockSize}, {0, 0, kSubForm2Empty, 0});
  // A failed build leaves no half-made image. NextBlocks then hands out empty sectors in its
  // place.
  if (!build()) {
    image.clear();
    return 0;
  }
  totalBlocks = imageBlocks;
  readPosition = 0;
  return totalBlocks;
}

bool DPM_VCD_DataTrack::build() {
  // Track numbers run to 99 and this data track is the first, which leaves 98 for movies.
  if (movies.size() > kMaxMovies) return refuse("A Video CD holds at most 98 movies");
  // The disc's last sector, counted with the pregap, must come before the first frame whose time
  // can no longer be written.
  if (std::uint64_t{totalSectors} + kVCD_PregapFrames >= kVCD_FirstUnwritableFrame)
    return refuse("The disc is 100 minutes or longer: its times cannot be written");
  // Written as `!(d < 6000.0)` so that a NaN duration is refused along with 6000 seconds (100
  // minutes) or more.
  for (const MPEG_TrackInfo& m : movies)
    if (!(m.duration < 6000.0))
      return refuse(std::string("The movie \"") + m.title + "\" plays 100 minutes or longer");

  // One entry per still, in the order placed: movie 0's yellow still, movie 0's red still, movie
  // 1's yellow still, and so on. placeFileSystem names the ITEM files in that same order.
  std::vector<std::uint32_t> stillSectors;
  if (menu && !placeStills(stillSectors)) return false;
  if (menu) {
    psd = buildPsd(static_cast<std::uint16_t>(movies.size()));
    // The PSD must fit in the Form 1 sectors from kPsdBlock up to kFirstStillBlock, which is 41
    // sectors.
    if (psd.size() > std::size_t{kFirstStillBlock - kPsdBlock} * kForm1Bytes)
      return refuse("The menu's lists do not fit before the first still");
    putForm1File(kLotBlock, buildLot());
    putForm1File(kPsdBlock, psd);
  }
  // Without a menu the PSD is empty, so INFO and ENTRIES are built with a PSD size of 0.
  const DiscFacts disc{videoCD, menu, static_cast<std::uint32_t>(psd.size()), movies};
  putForm1(kInfoBlock, buildInfo(disc).data(), kControlFileBytes, kSubDataEnd);
  putForm1(kEntriesBlock, buildEntries(disc).data(), kControlFileBytes, kSubDataEnd);
  if (!videoCD) {
    const auto search = buildSearch(movies);
    if (!search) return refuse("The movies have more scan points than SEARCH.DAT holds");
    // With a menu, SEARCH.DAT follows the last still: for 2 movies, 225 + 600 = 825. Without a
    // menu it takes block 152, where LOT would stand with one. placeFileSystem repeats this sum
    // and must stay equal to it.
    const std::uint32_t s =
        menu ? 300u * static_cast<std::uint32_t>(movies.size()) + kFirstStillBlock
             : kPlainSearchBlock;
    putForm1File(s, *search);
    putForm1(s + kSearchSectors, buildTracksSvd(movies).data(), kControlFileBytes, kSubDataEnd);
  }
  // Runs last because the file system needs the stills' sizes and the PSD's size.
  return placeFileSystem(stillSectors);
}

bool DPM_VCD_DataTrack::placeStills(std::vector<std::uint32_t>& stillSectors) {
  std::error_code error;
  const std::string folder = std::filesystem::temp_directory_path(error).string();
  if (error) return refuse("No folder for temporary files");
  for (std::uint16_t i = 0; i < movies.size(); ++i) {
    // k = 0 makes the yellow-highlighted still and k = 1 the red one. Movie i's still k starts at
    // 225 + 300·i + 150·k, so movie 2's red still starts at block 675.
    for (std::uint32_t k = 0; k < 2; ++k) {
      // Declared inside the loop, so the temporary file is removed when the iteration ends,
      // including each early return through refuse.
      const RemoveFile still{stillPath(folder)};
      if (still.path.empty()) return refuse("No temporary file for a menu still");
      const MenuPage page{title, movies, i, k == 0 ? Highlight::Yellow : Highlight::Red, videoCD};
      std::string why;
      if (!makeStill(page, still.path, why))
        return refuse("The menu still of movie " + std::to_string(i + 1) +
                      " could not be made: " + why);
      std::uint32_t sectors = 0;
      if (!placeStill(still.path, kFirstStillBlock + 300u * i + kStillSlotBlocks * k, sectors))
        return false;
      stillSectors.push_back(sectors);
    }
  }
  return true;
}

bool DPM_VCD_DataTrack::placeStill(const std::string& path, std::uint32_t firstBlock,
                                   std::uint32_t& sectors) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  // A file that could not be opened leaves failbit set without eofbit and is refused here. A read
  // that merely reached the end passes.
  if (!in.good() && !in.eof()) return refuse("A menu still could not be read back");
  if (bytes.empty()) return refuse("A menu still came out empty");
  // Rounds up to whole Form 2 sectors. A still one byte longer than a multiple of kForm2Bytes
  // takes one more sector.
  sectors = static_cast<std::uint32_t>((bytes.size() + kForm2Bytes - 1) / kForm2Bytes);
  if (sectors > kStillSlotBlocks)
    return refuse("A menu still takes " + std::to_string(sectors) +
                  " sectors, more than the 150 of its place");
  const Subheader header{kStillFile, videoCD ? kVcdStillChannel : kSvcdStillChannel, kSubVideo,
                         videoCD ? kVcdStillCoding : kSvcdStillCoding};
  for (std::uint32_t s = 0; s < sectors; ++s) {
    const std::span<std::uint8_t> block(blockAt(firstBlock + s), blockSize);
    putSubheader(block, header);
    const std::size_t from = std::size_t{s} * kForm2Bytes;
    // The last sector takes only the remaining bytes. The rest of its data area keeps the zero
    // fill PrepareAll gave the image.
    const std::size_t take = std::min(kForm2Bytes, bytes.size() - from);
    const std::span<std::uint8_t> data = dataArea(block, kForm2Bytes);
    std::memcpy(data.data(), bytes.data() + from, take);
    // Only the bytes copied are searched, so the zero fill after them is never rewritten.
    markStillStream(data.first(take), videoCD ? kVcdStillStream : kSvcdStillStream);
  }
  return true;
}

void DPM_VCD_DataTrack::putForm1(std::uint32_t block, const std::uint8_t* data, std::size_t bytes,
                                 std::uint8_t submode) {
  // A block outside the image is dropped without a reason being set.
  if (block >= imageBlocks) return;
  const std::span<std::uint8_t> b(blockAt(block), blockSize);
  // Zeroes the whole block, including the empty-sector subheader PrepareAll wrote, so data shorter
  // than a sector ends in zeros.
  std::ranges::fill(b, std::uint8_t{0});
  putSubheader(b, {0, 0, submode, 0});
  std::memcpy(dataArea(b, kForm1Bytes).data(), data, std::min(bytes, kForm1Bytes));
}

void DPM_VCD_DataTrack::putForm1File(std::uint32_t block, const std::vector<std::uint8_t>& bytes) {
  // Writes at least one sector, so even empty data yields one sector marked as the file's end.
  const std::size_t sectors = std::max<std::size_t>(1, (bytes.size() + kForm1Bytes - 1) / kForm1Bytes);
  for (std::size_t s = 0; s < sectors; ++s) {
    const std::size_t from = s * kForm1Bytes;
    const std::size_t take = from < bytes.size() ? std::min(kForm1Bytes, bytes.size() - from) : 0;
    putForm1(block + static_cast<std::uint32_t>(s), bytes.data() + from, take,
             s + 1 == sectors ? kSubDataEnd : kSubData);
  }
}

bool DPM_VCD_DataTrack::placeFileSystem(const std::vector<std::uint32_t>& stillSectors) {
  FS_Tree tree(nullptr);
  (void)tree.SetTreeTitle(title.c_str());
  const bool svcd = !videoCD;
  const std::string ext = svcd ? ".SVD" : ".VCD";
  // The EXT or CDI folder holds no files, but it is still created. `ok` gathers the success of
  // every add, and one failure refuses the layout.
  bool ok = addFolder(tree, svcd ? "EXT" : "CDI") != nullptr;
  FS_Node* control = addFolder(tree, svcd ? "SVCD" : "VCD");
  ok = ok && addFile(tree, control, "INFO" + ext, kInfoBlock, kControlFileBytes, false);
  ok = ok && addFile(tree, control, "ENTRIES" + ext, kEntriesBlock, kControlFileBytes, false);
  // LOT and PSD are listed only when build() wrote them, that is, with a menu.
  if (menu && !psd.empty()) {
    ok = ok && addFile(tree, control, "LOT" + ext, kLotBlock, kLotSectors * kControlFileBytes,
                       false);
    ok = ok && addFile(tree, control, "PSD" + ext, kPsdBlock, psd.size(), false);
  }
  if (svcd) {
    const std::uint32_t s =
        menu ? 300u * static_cast<std::uint32_t>(movies.size()) + kFirstStillBlock
             : kPlainSearchBlock;
    ok = ok && addFile(tree, control, "SEARCH.DAT", s, kSearchSectors * kControlFileBytes, false);
    ok = ok && addFile(tree, control, "TRACKS.SVD", s + kSearchSectors, kControlFileBytes, false);
  }
  if (menu) {
    FS_Node* segments = addFolder(tree, "SEGMENT");
    // Still s starts at 225 + 150·s. Since s = 2·i + k in placeStills, this is the same block that
    // placeStills used for movie i's still k.
    for (std::size_t s = 0; s < stillSectors.size(); ++s) {
      char name[32];
      std::snprintf(name, sizeof name, svcd ? "ITEM%04u.MPG" : "ITEM%04u.DAT",
                    static_cast<unsigned>(s + 1));
      ok = ok && addFile(tree, segments, name,
                         kFirstStillBlock + kStillSlotBlocks * static_cast<std::uint32_t>(s),
                         std::uint64_t{stillSectors[s]} * 2048, true);
    }
  }
  FS_Node* av = addFolder(tree, svcd ? "MPEG2" : "MPEGAV");
  for (std::size_t i = 0; i < movies.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, svcd ? "AVSEQ%02u.MPG" : "AVSEQ%02u.DAT",
                  static_cast<unsigned>(i + 1));
    const std::uint64_t bytes = std::uint64_t{movies[i].blocks} * 2048;
    // Each movie's file begins after its track's front padding. Its size is the track's bytes less
    // both paddings, or 0 when the track is no longer than them.
    ok = ok && addFile(tree, av, name, movies[i].startLBA + DPM_VCD_AVTrack::kFrontPadding,
                       bytes > kMoviePaddingBytes ? bytes - kMoviePaddingBytes : 0, true);
  }
  if (!ok) return refuse("The Video CD's file system could not be laid out");

  DPM_FS_ISO9660 iso(&tree, DPM_FS_ISO9660::kISO9660, 0, false, true, true);
  iso.SetVideoCDMode(true);
  std::uint16_t isoBlockSize = 0;
  if (iso.PrepareAll(&isoBlockSize, nullptr, nullptr) == 0 || !iso.HeaderBuffer())
    return refuse("The Video CD's file system could not be made: " + iso.LayoutProblem());
  // The ISO9660 header is laid at block 16. It must end before INFO at block 150, so it may take
  // at most 134 blocks.
  const std::uint32_t headerBlocks = iso.GetISO9660HeaderSize() / 2048;
  if (kSystemAreaBlocks + headerBlocks > kInfoBlock)
    return refuse("The Video CD's file system does not fit before INFO");
  std::vector<std::uint8_t> sector(kForm1Bytes);
  for (std::uint32_t h = 0; h < headerBlocks; ++h) {
    std::memcpy(sector.data(), iso.HeaderBuffer() + std::size_t{h} * 2048, 2048);
    // The first header block, written at sector 16, has its volume space size set to the whole
    // disc, not to what the file system counted. The value is written in both byte orders.
    if (h == 0) quillion::both::put32(std::span<std::uint8_t>(sector), kVolumeSpaceField, totalSectors);
    putForm1(kSystemAreaBlocks + h, sector.data(), sector.size(),
             h == 0 ? kSubDataEndOfRecord : kSubDataEnd);
  }
  return true;
}

EngineStatus DPM_VCD_DataTrack::NextBlocks(void* buffer, std::uint32_t bufferBytes,
                                           std::uint32_t maxBlocks, std::uint32_t* gotBlocks) {
  // The count is zeroed before any check, so every refusal still reports no blocks.
  if (gotBlocks) *gotBlocks = 0;
  if (!buffer || !gotBlocks || blockSize == 0 || bufferBytes < blockSize) return kErrBadArgument;
  // The std::min keeps `left` from wrapping when readPosition has run past totalBlocks.
  const std::uint32_t left = totalBlocks - std::min(readPosition, totalBlocks);
  // Takes the smallest of the three limits. With maxBlocks 10, 4 blocks left and room for 3, the
  // call returns 3 blocks.
  const std::uint32_t count = std::min({maxBlocks, left, bufferBytes / blockSize});
  auto* out = static_cast<std::uint8_t*>(buffer);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t at = readPosition + i;
    const std::span<std::uint8_t> block(out + std::size_t{i} * blockSize, blockSize);
    // Blocks at or beyond imageBlocks, and every block once the image was cleared, come out as
    // empty Form 2 sectors.
    if (at < imageBlocks && !image.empty()) {
      std::memcpy(block.data(), blockAt(at), blockSize);
    } else {
      std::ranges::fill(block, std::uint8_t{0});
      putSubheader(block, {0, 0, kSubForm2Empty, 0});
    }
  }
  readPosition += count;
  *gotBlocks = count;
  return kNoErr;
}
