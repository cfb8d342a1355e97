// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/test_support.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

// Helpers shared by the test suites: temporary folders removed with all they hold, a scope that
// takes the thread's permission-override capabilities away, running a tool with its output
// captured, finding tools on PATH, reading and writing whole files, and building byte patterns and
// raw CD sectors. runTool is the core that toolOutput and exportedNames both go through: it builds
// the child's environment, spawns it, reads its pipes to their ends and only then reaps it.
// readFile and readText share one block reader.
extern char** environ;

namespace quillion::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp; mkdtemp replaces the XXXXXX in place, so the
  // pattern becomes the made folder's path.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/quillion-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("cannot make a folder in " + pattern);
  path_ = pattern;
}

// Every error is ignored here, so the destructor never throws and leaves behind what it cannot
// remove.
TempDir::~TempDir() {
  std::error_code ignored;
  // A test may have taken permissions away; give them back so everything can go.
  ::chmod(path_.c_str(), 0700);
  // Each folder is made 0700 when it is visited, before the next increment descends into it, so
  // even a folder left with no permissions is entered; symlinked folders are not followed.
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored))
    if (!it->is_symlink(ignored) && it->is_directory(ignored)) ::chmod(it->path().c_str(), 0700);
  fs::remove_all(path_, ignored);
}

namespace {

// The capabilities that let a process past permission bits: read and search anything, write
// anything, and act as the owner of any file (replace another's file in a sticky folder).
// Changed for the calling thread alone (the raw call, not the C library's, which would change
// every thread of the process).
constexpr std::uint32_t kOverrideBits =
    (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);

// Version 3 takes two data words; pid 0 in the header means the calling thread, and data[0] holds
// the low 32 capabilities where these bits sit.
bool capabilities(__user_cap_data_struct (&data)[2]) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(SYS_capget, &header, data) == 0;
}

bool setCapabilities(__user_cap_data_struct (&data)[2]) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

PermissionsApply::PermissionsApply() {
  __user_cap_data_struct data[2]{};
  // Nothing to do when the thread has none of the bits in effect; dropped_ then stays false and
  // the destructor does nothing.
  if (!capabilities(data) || (data[0].effective & kOverrideBits) == 0) return;
  // Only the effective set is cleared: the bits stay permitted, which is what lets the destructor
  // raise them again.
  data[0].effective &= ~kOverrideBits;
  dropped_ = setCapabilities(data);
}

PermissionsApply::~PermissionsApply() {
  __user_cap_data_struct data[2]{};
  if (!dropped_ || !capabilities(data)) return;
  // Only bits still permitted come back, so a set that lost them meanwhile gets nothing new.
  data[0].effective |= kOverrideBits & data[0].permitted;
  (void)setCapabilities(data);
}

namespace {

// Closes what it holds when it goes.
struct Pipe {
  // fds[0] is the read end and fds[1] the write end; -1 marks an end that is closed or never
  // opened.
  int fds[2] = {-1, -1};
  Pipe() {
    // O_CLOEXEC keeps these ends out of the child except for the copies dup2 puts on its standard
    // streams.
    if (::pipe2(fds, O_CLOEXEC) != 0) fds[0] = fds[1] = -1;
  }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  bool ok() const { return fds[0] >= 0; }
  void closeRead() {
    if (fds[0] >= 0) ::close(fds[0]);
    fds[0] = -1;
  }
  void closeWrite() {
    if (fds[1] >= 0) ::close(fds[1]);
    fds[1] = -1;
  }
};

// Reads both pipes to their ends together, so neither can fill up and stall the tool.
void drain(Pipe& out, Pipe* err, std::string& output, std::string& errors) {
  // With no error pipe the second slot holds -1, which poll skips and the loop treats as finished.
  std::array<pollfd, 2> fds{pollfd{out.fds[0], POLLIN, 0},
                            pollfd{err ? err->fds[0] : -1, POLLIN, 0}};
  std::array<std::string*, 2> sinks{&output, &errors};
  char buffer[8192];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    // There is no timeout; any poll failure but EINTR stops draining and leaves what is unread.
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0)
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      else if (n == 0 || errno != EINTR)
        fds[i].fd = -1;
    }
  }
}

}  // namespace

ToolResult runTool(const std::vector<std::string>& argv, const ToolOptions& options) {
  ToolResult result;
  // An empty argv runs nothing and returns a default ToolResult.
  if (argv.empty()) return result;
  Pipe out;
  Pipe err;
  if (!out.ok() || (options.separateErrors && !err.ok())) return result;

  std::vector<std::string> environment;
  // An inherited entry is dropped when it begins with "NAME=" for a name in options.environment,
  // then the given values are added: PATH=/a inherited with {PATH, /b} given leaves only PATH=/b.
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const auto& [name, value] : options.environment)
      replaced = replaced || entry.compare(0, name.size() + 1, name + "=") == 0;
    if (!replaced) environment.push_back(entry);
  }
  for (const auto& [name, value] : options.environment) environment.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Stdin is /dev/null so a tool that reads input sees its end at once; without separateErrors
  // stderr joins stdout in output.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, options.separateErrors ? err.fds[1] : out.fds[1],
                                   STDERR_FILENO);
  if (!options.workingDirectory.empty())
    posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must close its write ends, or drain would never see end of file while it still held
  // a writer.
  out.closeWrite();
  err.closeWrite();
  if (spawned != 0) {
    // 127, the code a shell gives for a command it could not run.
    result.exitCode = 127;
    return result;
  }
  // Draining before waitpid keeps a child with much to print from stalling on a full pipe.
  drain(out, options.separateErrors ? &err : nullptr, result.output, result.errors);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal gives 128 plus its number, as shells report: SIGKILL (9) gives 137.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// options is a copy, so forcing separate errors leaves the caller's alone and keeps stderr out of
// the returned text.
std::string toolOutput(const std::vector<std::string>& argv, ToolOptions options) {
  options.separateErrors = true;
  return runTool(argv, options).output;
}

fs::path findTool(const std::string& name) {
  // A name with a slash, or no name, is not searched and gives an empty path.
  if (name.empty() || name.find('/') != std::string::npos) return {};
  const char* path = std::getenv("PATH");
  // Empty PATH entries are skipped: "/a::/b" tries /a, then /b.
  const std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = dirs.find(':', start);
    const std::string dir =
        dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty()) {
      const fs::path candidate = fs::path(dir) / name;
      std::error_code ec;
      if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (end == std::string::npos) return {};
    start = end + 1;
  }
}

bool toolAvailable(const std::string& name) {
  return !findTool(name).empty();
}

ExportedNames exportedNames(const fs::path& library) {
  const ToolResult r =
      runTool({"nm", "-D", "--defined-only", library.string()}, {.separateErrors = true});
  ExportedNames out{r.exitCode, r.errors, {}};
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string address, type, name;
    fields >> address >> type >> name;
    // Each nm line reads as address, type and name; lines without a third field and names
    // beginning with an underscore are left out.
    if (!name.empty() && name.front() != '_') out.names.push_back(name);
  }
  return out;
}

namespace {

// The whole file in blocks: a byte at a time through stream iterators cost the suites seconds
// in sanitized builds, where nothing of it is inlined. Empty when it cannot be read.
template <typename Bytes>
Bytes readWhole(const fs::path& path) {
  Bytes out;
  std::ifstream in(path, std::ios::binary);
  if (!in) return out;
  // A regular file is read in one block of its size (and one more byte, which tells its end);
  // anything else in growing blocks.
  std::error_code ec;
  // A file that is not regular or whose size cannot be read starts from 64 KiB blocks, doubling up
  // to 16 MiB.
  const std::uintmax_t size = fs::is_regular_file(path, ec) ? fs::file_size(path, ec) : 0;
  std::size_t have = 0;
  // A regular file of 1000 bytes gets one block of 1001: sgetn returns 1000, short of the block,
  // so one read ends the loop; a block of exactly its size would need another read to find the
  // end.
  for (std::size_t block = ec || size == 0 ? std::size_t{1} << 16 : static_cast<std::size_t>(size) + 1;;
       block = std::min<std::size_t>(block * 2, std::size_t{1} << 24)) {
    out.resize(have + block);
    const std::streamsize got =
        in.rdbuf()->sgetn(reinterpret_cast<char*>(out.data()) + have, static_cast<std::streamsize>(block));
    have += got > 0 ? static_cast<std::size_t>(got) : 0;
    if (got < static_cast<std::streamsize>(block)) break;
  }
  out.resize(have);
  return out;
}

}  // namespace

std::vector<std::uint8_t> readFile(const fs::path& path) {
  return readWhole<std::vector<std::uint8_t>>(path);
}

std::string readText(const fs::path& path) {
  return readWhole<std::string>(path);
}

void writeFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> entryNamesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // Sorted because directory_iterator gives no order; a folder that cannot be opened throws.
  std::sort(names.begin(), names.end());
  return names;
}

void writeFile(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The first vsnprintf only measures; it works on a copy because a va_list can be walked once.
std::string formatted(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length <= 0) return {};
  // One more byte holds the terminator vsnprintf writes, trimmed off after; a length of zero or an
  // error gives an empty string.
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

std::string hexOf(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const unsigned char c : bytes) {
    // High nibble first, in lowercase: the byte 0xA5 gives "a5".
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

std::string patternBytes(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 8)) & 0xFF);
  return bytes;
}

// Each 2048-byte block becomes a 2352-byte mode 1 sector: 12 sync bytes, a 3-byte BCD address, the
// mode byte 1, the data, then 288 bytes left zero. Empty input gives an empty string.
std::string rawMode1Sectors(std::string_view blocks) {
  const auto bcd = [](unsigned v) { return static_cast<char>((v / 10) << 4 | (v % 10)); };
  std::string raw;
  for (std::size_t at = 0, block = 0; at < blocks.size(); at += 2048, ++block) {
    // Addresses start 150 frames in: block 0 is 00:02:00, and block 4350 (4500 frames) is
    // 01:00:00; bcd(12) gives 0x12.
    const std::size_t frames = block + 150;
    raw += '\0';
    raw += std::string(10, '\xFF');
    raw += '\0';
    raw += bcd(static_cast<unsigned>(frames / 4500));
    raw += bcd(static_cast<unsigned>(frames / 75 % 60));
    raw += bcd(static_cast<unsigned>(frames % 75));
    raw += '\x01';
    std::string data(blocks.substr(at, 2048));
    // A last block shorter than 2048 bytes is padded with zeros.
    data.resize(2048, '\0');
    raw += data + std::string(288, '\0');
  }
  return raw;
}

}  // namespace quillion::test
