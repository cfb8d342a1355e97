// SPDX-License-Identifier: GPL-2.0-or-later
#include "framework_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

namespace quillion::mpeg {
namespace {

// The folder under each search root where framework libraries are looked for; frameworkFolders
// appends it to the executable's parent folder, to the home's .local and to /usr/local.
constexpr const char* kFrameworkSubfolder = "lib/quillion/frameworks";

// Accepts only a non-empty single path component: no slash, and neither "." nor "..". A name or
// suffix therefore cannot steer the joined path out of the folder searched. Null fails.
bool plainName(const char* text) {
  return text && *text && std::strchr(text, '/') == nullptr && std::strcmp(text, ".") != 0 &&
         std::strcmp(text, "..") != 0;
}

// The dynamic loader serialises opens and closes behind a lock of its own that
// ThreadSanitizer cannot see; sessions on several threads load and release frameworks at
// once, so they take this lock too and the order is visible.
std::mutex& loaderLock() {
  static std::mutex lock;
  return lock;
}

// Puts exactly one slash between the two parts, and none when the folder already ends in one. An
// empty folder yields the file name alone.
std::string joined(const std::string& folder, const std::string& file) {
  if (folder.empty()) return file;
  return folder.back() == '/' ? folder + file : folder + "/" + file;
}

}  // namespace

// Search order: each non-empty entry of the colon-separated override path, then the executable's
// ../lib/quillion/frameworks, then the home's and /usr/local's. For example, "a::b:" adds "a" and
// "b", and the empty entries are skipped.
std::vector<std::string> frameworkFolders(const SearchEnvironment& env) {
  std::vector<std::string> folders;
  std::size_t start = 0;
  while (start < env.overridePath.size()) {
    std::size_t colon = env.overridePath.find(':', start);
    if (colon == std::string::npos) colon = env.overridePath.size();
    if (colon > start) folders.push_back(env.overridePath.substr(start, colon - start));
    start = colon + 1;
  }
  if (!env.executableDir.empty())
    folders.push_back(joined(joined(env.executableDir, ".."), kFrameworkSubfolder));
  if (!env.home.empty()) folders.push_back(joined(joined(env.home, ".local"), kFrameworkSubfolder));
  folders.push_back(joined("/usr/local", kFrameworkSubfolder));
  return folders;
}

// A failed /proc/self/exe read leaves executableDir empty, and frameworkFolders then skips that
// root. Unset variables leave their fields empty in the same way.
SearchEnvironment processSearchEnvironment() {
  SearchEnvironment env;
  if (const char* path = std::getenv("QUILLION_FRAMEWORK_PATH")) env.overridePath = path;
  if (const char* home = std::getenv("HOME")) env.home = home;
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) env.executableDir = exe.parent_path().string();
  return env;
}

// Returns 1 with lib filled from the first folder whose file both exists and opens; otherwise
// returns 0 with lib reset. The file is name, ".suffix" when a suffix is given, then ".so": for
// example "enc" and "x" give "enc.x.so".
int loadFrameworkFrom(bundle_lib* lib, const char* name, const char* suffix,
                      const std::vector<std::string>& folders) {
  if (!lib) return 0;
  bundle_lib_reset(lib);
  if (!plainName(name) || (suffix && !plainName(suffix))) return 0;
  std::string file = name;
  if (suffix) file += std::string(".") + suffix;
  file += ".so";
  // `>=` keeps room for the terminator that the memcpy below copies with the name.
  if (file.size() >= sizeof lib->name) return 0;
  for (const std::string& folder : folders) {
    const std::string path = joined(folder, file);
    // A folder without the file is passed over before dlopen is tried. A file that exists but will
    // not open also moves the search to the next folder.
    if (::access(path.c_str(), F_OK) != 0) continue;
    void* handle = nullptr;
    {
      const std::lock_guard<std::mutex> guard(loaderLock());
      handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (!handle) continue;
    lib->bundle = handle;
    lib->loaded = 1;
    std::memcpy(lib->name, file.c_str(), file.size() + 1);
    return 1;
  }
  return 0;
}

}  // namespace quillion::mpeg

// Reset cannot fail here, so the answer is always 1.
int bundle_lib_init(bundle_lib* lib) {
  bundle_lib_reset(lib);
  return 1;
}

// Forgets any handle without closing it; bundle_lib_release is what closes one. A null lib is
// ignored.
void bundle_lib_reset(bundle_lib* lib) {
  if (!lib) return;
  lib->bundle = nullptr;
  lib->loaded = 0;
  lib->name[0] = '\0';
}

// Rebuilds the search folders from the environment on every call.
int bundle_lib_load(bundle_lib* lib, const char* name, const char* suffix) {
  using namespace quillion::mpeg;
  return loadFrameworkFrom(lib, name, suffix, frameworkFolders(processSearchEnvironment()));
}

// Null for a null lib, an unloaded one or a null name; otherwise whatever dlsym finds in that
// library.
void* bundle_lib_symbol(bundle_lib* lib, const char* function) {
  if (!lib || !lib->loaded || !lib->bundle || !function) return nullptr;
  return ::dlsym(lib->bundle, function);
}

// Closes under the same lock that guards opens. A null lib and an unloaded one both still answer
// 1, and name is left as it was.
int bundle_lib_release(bundle_lib* lib) {
  if (!lib) return 1;
  if (lib->loaded && lib->bundle) {
    const std::lock_guard<std::mutex> guard(quillion::mpeg::loaderLock());
    ::dlclose(lib->bundle);
  }
  lib->bundle = nullptr;
  lib->loaded = 0;
  return 1;
}

// Zero returns at once, without sleeping.
void sleep_ms(std::uint32_t milliseconds) {
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
