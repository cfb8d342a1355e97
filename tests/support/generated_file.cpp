// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/generated_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace quillion::test {
namespace fs = std::filesystem;

namespace {

// The tool as found on PATH, with its size and change time: a new ffmpeg makes new files.
std::string toolIdentity(const std::string& name) {
  const fs::path tool = findTool(name);
  struct stat st {};
  if (tool.empty() || ::stat(tool.c_str(), &st) != 0) return {};
  return tool.string() + '\x1f' + std::to_string(st.st_size) + '\x1f' +
         std::to_string(st.st_mtim.tv_sec) + '.' + std::to_string(st.st_mtim.tv_nsec);
}

// FNV-1a over the bytes from `begin` to `end`, in either direction.
template <typename It>
std::uint64_t fnv1a(It begin, It end) {
  std::uint64_t h = 14695981039346656037ull;
  for (; begin != end; ++begin) {
    h ^= static_cast<unsigned char>(*begin);
    h *= 1099511628211ull;
  }
  return h;
}

std::uint64_t fnv1a(std::string_view text) {
  return fnv1a(text.begin(), text.end());
}

fs::path cacheFolder() {
  const char* build = std::getenv("QUILLION_BINARY_DIR");
  if (!build || !*build) return {};
  return fs::path(build) / "test-cache";
}

// Written under a name of this process's own, then renamed: processes that make the same
// file at once each finish a whole one, and a reader never sees half of one.
bool publish(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) fs::remove(from, ec);
  return !ec;
}

fs::path privateName(const fs::path& folder, const std::string& stem, const std::string& ext) {
  static std::atomic<unsigned> counter{0};
  return folder /
         (stem + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ext);
}

// Held while one key's entry is looked up and, when missing, made: the shards of a suite start
// together, and without it each would make the same entry at the same time. Whoever comes
// second waits for the first maker and takes its entry. The system drops the lock when its
// holder ends in any way. Each process holds at most one at a time, so none waits in a cycle.
class KeyLock {
 public:
  KeyLock(const fs::path& folder, const std::string& stem) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    fd_ = ::open((folder / (stem + ".lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    while (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~KeyLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  KeyLock(const KeyLock&) = delete;
  KeyLock& operator=(const KeyLock&) = delete;

 private:
  int fd_ = -1;
};

std::string stemOf(const std::string& key) {
  char stem[17];
  std::snprintf(stem, sizeof stem, "%016llx", static_cast<unsigned long long>(fnv1a(key)));
  return stem;
}

// A file's contents as key text: its extension (by which a tool may pick the format), its
// size and two independent hashes of its bytes.
std::string contentsOf(const fs::path& file) {
  const std::string bytes = readText(file);
  char digest[48];
  std::snprintf(digest, sizeof digest, "%016llx%016llx",
                static_cast<unsigned long long>(fnv1a(bytes)),
                static_cast<unsigned long long>(fnv1a(bytes.rbegin(), bytes.rend())));
  return "<file " + file.extension().string() + ' ' + std::to_string(bytes.size()) + ' ' +
         digest + '>';
}

// A '/' that begins an argument's text or follows anything but a letter, digit or '.' of a
// word (30000/1001 is a rate): the argument names a path of its own.
bool namesAPath(const std::string& arg) {
  for (std::size_t at = arg.find('/'); at != std::string::npos; at = arg.find('/', at + 1)) {
    if (at == 0) return true;
    const unsigned char before = static_cast<unsigned char>(arg[at - 1]);
    if (!std::isalnum(before)) return true;
  }
  return false;
}

// Copies `from` to a private name in the cache folder and renames it to `to`.
bool keep(const fs::path& from, const fs::path& folder, const std::string& stem,
          const fs::path& to) {
  const fs::path part = privateName(folder, stem, to.extension().string());
  std::error_code ec;
  fs::copy_file(from, part, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    fs::remove(part, ec);
    return false;
  }
  return publish(part, to);
}

void keepKey(const fs::path& folder, const std::string& stem, const std::string& key) {
  const fs::path keyPart = privateName(folder, stem, ".key");
  writeFile(keyPart, key);
  publish(keyPart, folder / (stem + ".key"));
}

}  // namespace

bool generatorIsCacheable(const std::vector<std::string>& argv) {
  if (argv.size() < 2) return false;
  bool synthetic = false;
  for (std::size_t i = 1; i + 1 < argv.size(); ++i) {
    const std::string& a = argv[i];
    if (a.empty()) continue;
    if (a == "-i") {
      if (i < 3 || argv[i - 2] != "-f" || argv[i - 1] != "lavfi") return false;
      synthetic = true;
    } else if (a.front() == '/') {
      // A second output, or a file read some other way: not ours to key by text.
      return false;
    }
  }
  // A name with a '%' is a pattern of several files (ffmpeg's segment and image muxers).
  return synthetic && fs::path(argv.back()).is_absolute() &&
         argv.back().find('%') == std::string::npos;
}

ToolResult runGenerator(const std::vector<std::string>& argv) {
  const fs::path folder = cacheFolder();
  if (folder.empty() || !generatorIsCacheable(argv)) return runTool(argv);
  const std::string identity = toolIdentity(argv.front());
  if (identity.empty()) return runTool(argv);

  const fs::path output = argv.back();
  const std::string ext = output.extension().string();
  std::string key = identity;
  for (std::size_t i = 1; i + 1 < argv.size(); ++i) key += '\x1f' + argv[i];
  key += '\x1f' + ext;
  const std::string stem = stemOf(key);
  const fs::path data = folder / (std::string(stem) + ext);
  const fs::path keyFile = folder / (std::string(stem) + ".key");

  const KeyLock lock(folder, stem);
  std::error_code ec;
  if (fs::exists(data, ec) && readText(keyFile) == key) {
    fs::copy_file(data, output, fs::copy_options::overwrite_existing, ec);
    if (!ec) return ToolResult{0, {}, {}};
  }

  fs::create_directories(folder, ec);
  // The tool writes to a private name with the same extension (ffmpeg picks its format by
  // it), and the test gets a copy, so no test can change what another reads.
  const fs::path made = privateName(folder, stem, ext);
  std::vector<std::string> run = argv;
  run.back() = made.string();
  ToolResult result = runTool(run);
  if (result.exitCode != 0) {
    fs::remove(made, ec);
    return result;
  }
  fs::copy_file(made, output, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    fs::remove(made, ec);
    return ToolResult{1, "could not copy the generated file: " + ec.message(), {}};
  }
  // The data first: a key without its data is never taken, data without its key is made again.
  if (publish(made, data)) keepKey(folder, stem, key);
  return result;
}

std::string derivedKey(const std::vector<std::string>& argv,
                       const std::vector<std::string>& outputs) {
  if (argv.empty()) return {};
  std::string key = toolIdentity(argv.front());
  if (key.empty()) return {};
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    const auto output = std::find(outputs.begin(), outputs.end(), a);
    if (output != outputs.end()) {
      // Where a test wants a file does not change what is in it; its extension may.
      key += "\x1f<output " + std::to_string(output - outputs.begin()) + ' ' +
             fs::path(a).extension().string() + '>';
      continue;
    }
    std::error_code ec;
    if (!a.empty() && a.front() == '/') {
      if (!fs::is_regular_file(a, ec)) return {};
      key += "\x1f" + contentsOf(a);
      continue;
    }
    if (namesAPath(a)) return {};
    key += "\x1f" + a;
  }
  for (const std::string& out : outputs)
    if (!fs::path(out).is_absolute() || out.find('%') != std::string::npos ||
        std::count(argv.begin(), argv.end(), out) != 1)
      return {};
  return key;
}

ToolResult runDerived(const std::vector<std::string>& argv, std::vector<std::string> outputs) {
  if (outputs.empty() && !argv.empty()) outputs.push_back(argv.back());
  const fs::path folder = cacheFolder();
  const std::string key = folder.empty() ? std::string() : derivedKey(argv, outputs);
  if (key.empty()) return runTool(argv);
  const std::string stem = stemOf(key);
  const auto kept = [&](std::size_t n) {
    return folder / (stem + '.' + std::to_string(n) + fs::path(outputs[n]).extension().string());
  };

  const KeyLock lock(folder, stem);
  std::error_code ec;
  if (readText(folder / (stem + ".key")) == key) {
    bool whole = true;
    for (std::size_t n = 0; whole && n < outputs.size(); ++n) {
      fs::copy_file(kept(n), outputs[n], fs::copy_options::overwrite_existing, ec);
      whole = !ec;
    }
    if (whole) return ToolResult{0, {}, {}};
  }

  ToolResult result = runTool(argv);
  if (result.exitCode != 0) return result;
  fs::create_directories(folder, ec);
  // Every output first: a key is only written over outputs that are all there.
  bool whole = true;
  for (std::size_t n = 0; whole && n < outputs.size(); ++n)
    whole = keep(outputs[n], folder, stem, kept(n));
  if (whole) keepKey(folder, stem, key);
  return result;
}

std::string derivedOutput(const std::vector<std::string>& argv) {
  const fs::path folder = cacheFolder();
  const std::string command = folder.empty() ? std::string() : derivedKey(argv, {});
  if (command.empty()) return toolOutput(argv);
  const std::string key = "standard output\x1f" + command;
  const std::string stem = stemOf(key);
  const fs::path kept = folder / (stem + ".out");
  const KeyLock lock(folder, stem);
  if (readText(folder / (stem + ".key")) == key) {
    std::error_code ec;
    if (fs::exists(kept, ec)) return readText(kept);
  }
  const ToolResult result = runTool(argv, {.separateErrors = true});
  if (result.exitCode != 0) return result.output;
  std::error_code ec;
  fs::create_directories(folder, ec);
  const fs::path part = privateName(folder, stem, ".out");
  writeFile(part, result.output);
  if (publish(part, kept)) keepKey(folder, stem, key);
  return result.output;
}

}  // namespace quillion::test
