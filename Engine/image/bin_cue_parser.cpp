// SPDX-License-Identifier: GPL-2.0-or-later
#include "image/bin_cue_parser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

bool readCueText(const fs::path& path, std::string& text) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec || size > quillion::cue::kMaxCueBytes) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text.resize(static_cast<std::size_t>(size));
  in.read(text.data(), static_cast<std::streamsize>(size));
  // A file that shrank since it was measured is read as far as it goes.
  text.resize(static_cast<std::size_t>(in.gcount()));
  return !in.bad();
}

// The FILE line's name taken from the cue's folder (an absolute name as it stands), else the
// cue's own name with "bin" for its last three characters (in the cue extension's letter case
// when that one is missing): the first that is a regular file, after symbolic links. Nothing
// else is followed, so a cue cannot make us read a device, a pipe or a folder.
std::optional<fs::path> findDataFile(const fs::path& cue, const std::string& fileName) {
  std::error_code ec;
  std::vector<fs::path> candidates;
  candidates.push_back(cue.parent_path() / fs::path(fileName));
  const std::string cueText = cue.string();
  if (cueText.size() >= 3) {
    const std::string stem = cueText.substr(0, cueText.size() - 3);
    candidates.emplace_back(stem + "bin");
    candidates.emplace_back(stem + "BIN");
  }
  for (const fs::path& p : candidates) {
    if (fs::is_regular_file(p, ec)) return p;
  }
  return std::nullopt;
}

// What stands at `path` when it is no regular file, as the log says it.
std::string kindOf(const fs::path& path) {
  std::error_code ec;
  const fs::file_status target = fs::status(path, ec);
  switch (target.type()) {
    case fs::file_type::not_found:
      return fs::is_symlink(fs::symlink_status(path, ec)) ? "a link to nothing" : "missing";
    case fs::file_type::directory:
      return "a folder";
    case fs::file_type::block:
    case fs::file_type::character:
      return "a device";
    case fs::file_type::fifo:
      return "a FIFO";
    case fs::file_type::socket:
      return "a socket";
    default:
      return ec ? ec.message() : "not a regular file";
  }
}

struct ReadableFile {
  std::uint64_t size = 0;
  std::vector<std::uint8_t> head;  // up to the bytes asked for
};

// The size and first `headBytes` of the regular file at `path`, both through the descriptor
// that opened it so that the file measured is the file chosen: nullopt for one we may not
// read or one that turned into something else since it was chosen (a pipe or a device, which
// is why the open never waits). `why` says what kept the file out.
std::optional<ReadableFile> readableFile(const fs::path& path, std::size_t headBytes,
                                         std::string& why) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    why = std::strerror(errno);
    return std::nullopt;
  }
  struct stat st {};
  std::optional<ReadableFile> file;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    file.emplace();
    file->size = static_cast<std::uint64_t>(st.st_size);
    file->head.resize(headBytes);
    const ssize_t got = headBytes ? ::pread(fd, file->head.data(), headBytes, 0) : 0;
    file->head.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  } else {
    why = "it is no longer a regular file";
  }
  ::close(fd);
  return file;
}

}  // namespace

BinCue_Parser::~BinCue_Parser() = default;

EngineStatus BinCue_Parser::init(const char* cuePath) {
  return parse(cuePath);
}

int BinCue_Parser::term() {
  info_.reset();
  dataFile_.clear();
  failure_.clear();
  return 1;
}

EngineStatus BinCue_Parser::getSessionInfo(std::uint8_t** result) {
  if (result == nullptr) return kErrBadArgument;
  *result = nullptr;
  if (!info_ || info_->tracks.empty()) return kErrCueParse;
  const std::vector<std::uint8_t> bytes = quillion::cue::encodeSession(*info_);
  auto* block = static_cast<std::uint8_t*>(std::malloc(bytes.size()));
  if (block == nullptr) return kErrOutOfMemory;
  std::memcpy(block, bytes.data(), bytes.size());
  *result = block;
  return kNoErr;
}

int BinCue_Parser::stringToLBA(const char* text, std::uint32_t* blocks) {
  if (text == nullptr) return -1;
  return quillion::cue::stringToLBA(text, blocks);
}

EngineStatus BinCue_Parser::failed(EngineStatus status, std::string why) {
  failure_ = std::move(why);
  return status;
}

EngineStatus BinCue_Parser::parse(const char* cuePath) {
  term();
  if (cuePath == nullptr || *cuePath == '\0') return kErrBadArgument;
  const fs::path cue(cuePath);
  std::string text;
  if (!readCueText(cue, text))
    return failed(kErrCueParse, "the cue " + cue.string() + " is " +
                                    (fs::exists(cue) ? kindOf(cue) + " or too large" : "missing"));
  quillion::cue::CueSheet sheet;
  std::string why;
  if (const EngineStatus s = quillion::cue::parseCueText(text, sheet, &why); s != kNoErr)
    return failed(s, "the cue " + cue.string() + ": " + why);
  const std::optional<fs::path> data = findDataFile(cue, sheet.fileName);
  if (!data) {
    const fs::path named = cue.parent_path() / fs::path(sheet.fileName);
    return failed(kErrCueData, "the data file " + named.string() + " named by the cue is " +
                                   kindOf(named) + ", not a regular file, and none lies beside it");
  }
  // The data file must also open: a file we may not read is as good as missing.
  const std::optional<ReadableFile> file = readableFile(*data, 0, why);
  if (!file)
    return failed(kErrCueData, "the data file " + data->string() + " cannot be read: " + why);
  if (file->size == 0) {
    return failed(kErrCueData, "the data file " + data->string() +
                                   " is empty (a file the system makes as it is read says so too)");
  }
  if (const EngineStatus s = layOut(sheet, *data, file->size, why); s != kNoErr)
    return failed(s, "the data file " + data->string() + " does not hold the tracks the cue " +
                         cue.string() + " gives: " + why);
  return kNoErr;
}

EngineStatus BinCue_Parser::parseRawSectors(const char* imagePath) {
  term();
  if (imagePath == nullptr || *imagePath == '\0') return kErrBadArgument;
  const fs::path image(imagePath);
  constexpr std::size_t kSectorHeaderBytes = 16;
  std::string why;
  const std::optional<ReadableFile> file = readableFile(image, kSectorHeaderBytes, why);
  if (!file) return failed(kErrCueData, "the image " + image.string() + " cannot be read: " + why);
  const std::optional<quillion::cue::CueSheet> sheet = quillion::cue::rawSectorSheet(file->head);
  if (!sheet) {
    return failed(kErrCueData, "the image " + image.string() +
                                   " does not start with a disc's first Mode 1 or Mode 2 sector");
  }
  if (const EngineStatus s = layOut(*sheet, image, file->size, why); s != kNoErr)
    return failed(s, "the image " + image.string() + " holds no whole sector");
  return kNoErr;
}

EngineStatus BinCue_Parser::layOut(const quillion::cue::CueSheet& sheet, const fs::path& data,
                                   std::uint64_t dataBytes, std::string& why) {
  quillion::cue::BinQ_Info info;
  if (const EngineStatus s = quillion::cue::layoutSession(sheet, dataBytes, info, &why);
      s != kNoErr)
    return s;
  info_ = std::move(info);
  dataFile_ = data.string();
  return kNoErr;
}

int BinCue_Parser::getfilePathWithIndex() {
  return 0;
}

int BinCue_Parser::praseFilePath() {
  return 0;
}
