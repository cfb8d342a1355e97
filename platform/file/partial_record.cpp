// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/file/partial_record.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillion {
namespace {

constexpr char kRecordName[] = "partial-files";
constexpr char kNewName[] = "partial-files.new";
constexpr char kLockName[] = "partial-files.lock";
// A record past this is no record of ours: it is read as empty.
constexpr std::size_t kMostRecordBytes = std::size_t{16} << 20;

// The application's state folder: a relative value of the variable is to be ignored.
std::string stateFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return std::string(state) + "/quillion";
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return {};
  return std::string(home) + "/.local/state/quillion";
}

// Makes the folder and those above it that are missing, private to the user as the state
// folder is.
bool makeFolders(const std::string& folder) {
  for (std::size_t at = 1; at <= folder.size(); ++at) {
    if (at != folder.size() && folder[at] != '/') continue;
    const std::string part = folder.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// One writer at a time: threads of this process by the mutex, other processes by the lock
// file, which stays.
class RecordLock {
 public:
  explicit RecordLock(const std::string& folder) : guard_(mutex()) {
    fd_ = ::open((folder + "/" + kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
  ~RecordLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  RecordLock(const RecordLock&) = delete;
  RecordLock& operator=(const RecordLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  std::lock_guard<std::mutex> guard_;
  int fd_ = -1;
};

// A line: the device, the inode and the path's length in decimal, then the path, which may
// hold any byte but NUL, a newline included.
std::string encode(const std::vector<PartialFileEntry>& entries) {
  std::string text;
  for (const PartialFileEntry& e : entries) {
    text += std::to_string(e.device) + ' ' + std::to_string(e.inode) + ' ' +
            std::to_string(e.path.size()) + ' ' + e.path + '\n';
  }
  return text;
}

std::optional<std::uint64_t> number(std::string_view text, std::size_t& at) {
  const std::size_t start = at;
  std::uint64_t value = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    const auto digit = static_cast<std::uint64_t>(text[at] - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
    ++at;
  }
  if (at == start || at >= text.size() || text[at] != ' ') return std::nullopt;
  ++at;
  return value;
}

// The entries up to the first line that is not one: what follows a damaged line is not
// trusted to be ours.
std::vector<PartialFileEntry> decode(std::string_view text) {
  std::vector<PartialFileEntry> entries;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::optional<std::uint64_t> device = number(text, at);
    const std::optional<std::uint64_t> inode = device ? number(text, at) : std::nullopt;
    const std::optional<std::uint64_t> length = inode ? number(text, at) : std::nullopt;
    if (!length || *length > text.size() - at || at + *length >= text.size() ||
        text[at + *length] != '\n')
      break;
    PartialFileEntry e{*device, *inode, std::string(text.substr(at, *length))};
    at += *length + 1;
    if (e.path.empty() || e.path.front() != '/') break;
    entries.push_back(std::move(e));
  }
  return entries;
}

std::vector<PartialFileEntry> readRecord(const std::string& folder) {
  const int fd = ::open((folder + "/" + kRecordName).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > kMostRecordBytes) {
      text.clear();
      break;
    }
  }
  ::close(fd);
  return decode(text);
}

// Whole beside the record, flushed, then in its place: a writer killed meanwhile leaves the
// record as it was.
bool writeRecord(const std::string& folder, const std::vector<PartialFileEntry>& entries) {
  const std::string record = folder + "/" + kRecordName;
  if (entries.empty()) return ::unlink(record.c_str()) == 0 || errno == ENOENT;
  const std::string fresh = folder + "/" + kNewName;
  const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::string text = encode(entries);
  std::size_t done = 0;
  bool whole = true;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      whole = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  whole = whole && ::fsync(fd) == 0;
  ::close(fd);
  if (!whole || ::rename(fresh.c_str(), record.c_str()) != 0) {
    (void)::unlink(fresh.c_str());
    return false;
  }
  return true;
}

}  // namespace

std::string partialFileRecordPath() {
  const std::string folder = stateFolder();
  return folder.empty() ? std::string() : folder + "/" + kRecordName;
}

bool recordPartialFile(const PartialFileEntry& entry) {
  const std::string folder = stateFolder();
  if (folder.empty() || !makeFolders(folder)) return false;
  const RecordLock lock(folder);
  if (!lock.held()) return false;
  std::vector<PartialFileEntry> entries = readRecord(folder);
  if (std::find(entries.begin(), entries.end(), entry) != entries.end()) return true;
  entries.push_back(entry);
  return writeRecord(folder, entries);
}

void forgetPartialFiles(const std::vector<PartialFileEntry>& gone) {
  if (gone.empty()) return;
  const std::string folder = stateFolder();
  if (folder.empty()) return;
  struct stat st {};
  if (::stat((folder + "/" + kRecordName).c_str(), &st) != 0) return;
  const RecordLock lock(folder);
  if (!lock.held()) return;
  std::vector<PartialFileEntry> entries = readRecord(folder);
  const auto erased = std::erase_if(entries, [&gone](const PartialFileEntry& e) {
    return std::find(gone.begin(), gone.end(), e) != gone.end();
  });
  if (erased != 0) (void)writeRecord(folder, entries);
}

std::vector<PartialFileEntry> recordedPartialFilesIn(const std::string& folder) {
  const std::string state = stateFolder();
  if (state.empty()) return {};
  struct stat st {};
  if (::stat((state + "/" + kRecordName).c_str(), &st) != 0) return {};
  std::vector<PartialFileEntry> entries;
  {
    const RecordLock lock(state);
    if (!lock.held()) return {};
    entries = readRecord(state);
  }
  const std::string prefix = folder == "/" ? folder : folder + "/";
  std::erase_if(entries, [&prefix](const PartialFileEntry& e) {
    return e.path.size() <= prefix.size() || e.path.compare(0, prefix.size(), prefix) != 0 ||
           e.path.find('/', prefix.size()) != std::string::npos;
  });
  return entries;
}

}  // namespace quillion
