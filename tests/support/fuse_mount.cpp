// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/fuse_mount.h"

#include <sys/statfs.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace quillion::test {
namespace {

constexpr long kFuseMagic = 0x65735546;

bool isFuse(const std::filesystem::path& path) {
  struct statfs fs {};
  return ::statfs(path.c_str(), &fs) == 0 && fs.f_type == kFuseMagic;
}

// The process of the daemon serving `mountPoint`: the one whose command line names bindfs and
// it. 0 when none does.
pid_t daemonOf(const std::filesystem::path& mountPoint) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::vector<std::string> args;
    for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
    if (args.empty() || std::filesystem::path(args.front()).filename() != "bindfs") continue;
    if (std::find(args.begin(), args.end(), mountPoint.string()) != args.end())
      return static_cast<pid_t>(std::stol(name));
  }
  return 0;
}

}  // namespace

FuseMount::FuseMount(Cache cache)
    : backing_(dir_.path() / "backing"), mountPoint_(dir_.path() / "mounted") {
  std::error_code ec;
  std::filesystem::create_directories(backing_, ec);
  std::filesystem::create_directories(mountPoint_, ec);
  if (!std::filesystem::exists("/dev/fuse", ec)) {
    whyNot_ = "no /dev/fuse";
    return;
  }
  if (!toolAvailable("bindfs")) {
    whyNot_ = "bindfs is not installed";
    return;
  }
  // bindfs returns once the mount is in place.
  std::vector<std::string> argv = {"bindfs", backing_.string(), mountPoint_.string()};
  if (cache == Cache::keptOverOpens) argv.insert(argv.begin() + 1, {"-o", "kernel_cache"});
  const ToolResult r = runTool(argv);
  if (r.exitCode != 0 || !isFuse(mountPoint_)) {
    whyNot_ = "bindfs could not mount: " + r.output;
    if (isFuse(mountPoint_)) (void)runTool({"fusermount3", "-u", mountPoint_.string()});
    return;
  }
  mounted_ = true;
  daemon_ = daemonOf(mountPoint_);
}

FuseMount::~FuseMount() {
  if (!mounted_) return;
  // A descriptor still open in it makes the plain unmount busy: then it is let go lazily,
  // gone for every new look at once.
  if (runTool({"fusermount3", "-u", mountPoint_.string()}).exitCode != 0 && isFuse(mountPoint_))
    (void)runTool({"umount", "-l", mountPoint_.string()});
}

std::filesystem::path FuseMount::behind(const std::filesystem::path& seen) const {
  return backing_ / seen.lexically_relative(mountPoint_);
}

}  // namespace quillion::test

namespace quillion::test {

std::optional<std::uint64_t> FuseMount::bytesServed() const {
  if (daemon_ == 0) return std::nullopt;
  std::ifstream in("/proc/" + std::to_string(daemon_) + "/io");
  for (std::string key; in >> key;) {
    std::uint64_t value = 0;
    if (!(in >> value)) break;
    if (key == "wchar:") return value;
  }
  return std::nullopt;
}

}  // namespace quillion::test
