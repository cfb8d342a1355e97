// SPDX-License-Identifier: GPL-2.0-or-later
#include "disc_readers.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string_view>
#include <vector>

#include "run_support.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace quillion::test {

namespace {

// 7zz puts an HFS Plus volume's files under a folder named after the volume.
FileBytes withoutVolumeFolder(const FileBytes& files) {
  if (files.empty()) return files;
  const std::string first = files.begin()->first;
  const auto slash = first.find('/');
  if (slash == std::string::npos) return files;
  const std::string top = first.substr(0, slash + 1);
  for (const auto& [path, bytes] : files)
    if (!path.starts_with(top)) return files;
  FileBytes out;
  for (const auto& [path, bytes] : files) out[path.substr(top.size())] = bytes;
  return out;
}

FileBytes dataForksOnly(const FileBytes& files) {
  FileBytes out;
  for (const auto& [path, bytes] : files)
    if (path.find(":rsrc") == std::string::npos) out[path] = bytes;
  return out;
}

ReadBack extractWith7zz(const fs::path& volume, const fs::path& out) {
  ReadBack r;
  const ToolResult t = runTool({"7zz", "x", "-y", "-o" + out.string(), volume.string()});
  r.said = t.output;
  r.ok = t.exitCode == 0;
  if (r.ok && fs::exists(out)) r.files = dataForksOnly(filesBelow(out));
  return r;
}

}  // namespace

std::optional<std::uint32_t> isoFileStart(const fs::path& image, const std::string& path) {
  // "File data lba:  0 ,      110 ,        1 ,        3 , '/f/g.txt'": extent, start, blocks.
  const ToolResult t =
      runTool({"xorriso", "-indev", image.string(), "-find", path, "-exec", "report_lba", "--"});
  const std::string tag = "File data lba:";
  const std::size_t at = t.output.find(tag);
  if (t.exitCode != 0 || at == std::string::npos) return std::nullopt;
  const std::size_t comma = t.output.find(',', at);
  if (comma == std::string::npos) return std::nullopt;
  return static_cast<std::uint32_t>(std::stoul(t.output.substr(comma + 1)));
}

ReadBack readIso9660Side(const fs::path& image, const fs::path& scratch) {
  return readIso9660Session(image, scratch, 0);
}

ReadBack readIso9660Session(const fs::path& image, const fs::path& scratch,
                            std::uint32_t sessionStart) {
  ReadBack r;
  const fs::path out = scratch / "iso-side";
  std::vector<std::string> argv{"xorriso"};
  fs::path source = image;
  if (sessionStart != 0) {
    // The session alone, from its first block: xorriso finds no volume at block 16 of a disc
    // whose first session is audio, and reads the session's absolute addresses displaced.
    source = scratch / "session.iso";
    fs::create_directories(scratch);
    std::ifstream in(image, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(std::uint64_t{sessionStart} * 2048));
    std::ofstream cut(source, std::ios::binary | std::ios::trunc);
    cut << in.rdbuf();
    argv.insert(argv.end(), {"-displacement", "-" + std::to_string(sessionStart)});
  }
  argv.insert(argv.end(),
              {"-indev", source.string(), "-osirrox", "on", "-extract", "/", out.string()});
  const ToolResult t = runTool(argv);
  r.said = t.output;
  r.ok = t.exitCode == 0;
  if (r.ok && fs::exists(out)) r.files = filesBelow(out);
  return r;
}

ReadBack readHfsSide(const fs::path& image, const fs::path& scratch) {
  ReadBack r;
  // hfsutils keeps the mounted volume in $HOME/.hcwd: a home of its own per call.
  const fs::path home = scratch / "hfs-home";
  fs::create_directories(home);
  ToolOptions options;
  options.environment = {{"HOME", home.string()}};
  options.separateErrors = true;
  const ToolResult mounted = runTool({"hmount", image.string()}, options);
  r.said = mounted.output + mounted.errors;
  if (mounted.exitCode != 0) return r;
  const ToolResult listed = runTool({"hls", "-R", "-F", "-1"}, options);
  r.said += listed.output + listed.errors;
  r.ok = listed.exitCode == 0;
  // Sections: the root's names first, then ":Folder:Sub:" and the names inside it;
  // folders end in ':' (-F).
  std::vector<std::string> files;
  std::string folder;  // the section's folder as "A/B/"
  std::istringstream lines(listed.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    if (line.front() == ':' && line.back() == ':') {
      folder = line.substr(1);
      std::replace(folder.begin(), folder.end(), ':', '/');
      continue;
    }
    if (line.back() == ':' || line.back() == '*') {
      if (line.back() == ':') continue;
      line.pop_back();
    }
    files.push_back(folder + line);
  }
  // One hcopy per folder with all its files as sources: hcopy names each copy after its HFS
  // name ('/' written as '-', a space as '_'). A file whose copy is not found under that
  // name, or whose name another file's copy would take, is copied alone to a path of its
  // own, and a failure names the file.
  const fs::path out = scratch / "hfs-side";
  std::map<std::string, std::vector<std::string>> byFolder;  // "A/B/" -> names
  for (const std::string& path : files) {
    const auto slash = path.rfind('/');
    const std::string parent = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    byFolder[parent].push_back(path.substr(parent.size()));
  }
  // hcopy expands *, ? and [] in HFS paths; a backslash takes the next character as it is.
  const auto macPathOf = [](const std::string& path) {
    std::string mac = ":";
    for (const char ch : path) {
      if (ch == '/') {
        mac += ':';
        continue;
      }
      if (std::string_view("*?[]{}\\").find(ch) != std::string_view::npos) mac += '\\';
      mac += ch;
    }
    return mac;
  };
  const auto hostNameOf = [](std::string name) {
    std::replace(name.begin(), name.end(), '/', '-');
    std::replace(name.begin(), name.end(), ' ', '_');
    return name;
  };
  const fs::path alone = scratch / "hfs-one-by-one";
  int aloneCount = 0;
  const auto copyAlone = [&](const std::string& path) {
    const fs::path target = alone / std::to_string(aloneCount++);
    fs::create_directories(alone);
    const ToolResult copied = runTool({"hcopy", "-r", macPathOf(path), target.string()}, options);
    if (copied.exitCode != 0) {
      r.ok = false;
      r.said += "hcopy " + macPathOf(path) + ": " + copied.output + copied.errors;
      return;
    }
    const std::vector<std::uint8_t> bytes = readFile(target);
    r.files[path] = std::string(bytes.begin(), bytes.end());
  };
  int folderCount = 0;
  for (const auto& [parent, names] : byFolder) {
    const fs::path target = out / ("folder-" + std::to_string(folderCount++));
    fs::create_directories(target);
    std::map<std::string, int> takers;
    for (const std::string& name : names) ++takers[hostNameOf(name)];
    std::vector<std::string> argv{"hcopy", "-r"};
    for (const std::string& name : names)
      if (takers[hostNameOf(name)] == 1) argv.push_back(macPathOf(parent + name));
    ToolResult copied;
    copied.exitCode = 0;
    if (argv.size() > 2) {
      argv.push_back(target.string() + "/");
      copied = runTool(argv, options);
    }
    bool anyMissing = false;
    for (const std::string& name : names) {
      const bool shared = takers[hostNameOf(name)] != 1;
      const fs::path host = target / hostNameOf(name);
      if (shared || !fs::is_regular_file(host)) {
        anyMissing = anyMissing || !shared;
        copyAlone(parent + name);
        continue;
      }
      const std::vector<std::uint8_t> bytes = readFile(host);
      r.files[parent + name] = std::string(bytes.begin(), bytes.end());
    }
    // Every file was there, yet hcopy reported a failure: that is one too.
    if (copied.exitCode != 0 && !anyMissing) {
      r.ok = false;
      r.said += "hcopy of " + (parent.empty() ? std::string(":") : parent) + ": " +
                copied.output + copied.errors;
    }
  }
  (void)runTool({"humount"}, options);
  return r;
}

ReadBack readHfsPlusSide(const fs::path& image, const fs::path& scratch) {
  ReadBack r;
  const std::vector<std::uint8_t> bytes = readFile(image);
  // The volume header: "H+", version 4, 1,024 bytes into the volume.
  std::size_t start = bytes.size();
  for (std::size_t at = 0; at + 1024 + 4 <= bytes.size() && at < (1u << 20); at += 512) {
    const std::uint8_t* h = bytes.data() + at + 1024;
    if (h[0] == 'H' && h[1] == '+' && h[2] == 0 && h[3] == 4) {
      start = at;
      break;
    }
  }
  if (start == bytes.size()) {
    r.said = "no HFS Plus volume header in the first megabyte";
    return r;
  }
  fs::create_directories(scratch);
  const fs::path volume = scratch / "volume.hfsplus";
  writeFile(volume, std::string_view(reinterpret_cast<const char*>(bytes.data()) + start,
                                     bytes.size() - start));
  r = extractWith7zz(volume, scratch / "hfsplus-side");
  r.files = withoutVolumeFolder(r.files);
  return r;
}

ReadBack readUdfSide(const fs::path& image, const fs::path& scratch) {
  return extractWith7zz(image, scratch / "udf-side");
}

std::string treeDifferences(const FileBytes& got, const FileBytes& wanted) {
  std::string out;
  for (const auto& [path, bytes] : wanted) {
    const auto it = got.find(path);
    if (it == got.end())
      out += "missing " + path + "\n";
    else if (it->second != bytes)
      out += "bytes of " + path + " (" + std::to_string(it->second.size()) + " of " +
             std::to_string(bytes.size()) + ")\n";
  }
  for (const auto& [path, bytes] : got)
    if (!wanted.contains(path)) out += "extra " + path + "\n";
  return out;
}

std::vector<std::uint32_t> tocAddresses(const fs::path& cue) {
  const std::string info = toolOutput(
      {"cd-info", "--no-header", "--no-device-info", "--no-cddb", "--cue-file", cue.string()});
  static const std::regex kEntry(R"(^ *\d+: \d\d:\d\d:\d\d  (\d+) )", std::regex::multiline);
  std::vector<std::uint32_t> addresses;
  for (auto it = std::sregex_iterator(info.begin(), info.end(), kEntry);
       it != std::sregex_iterator(); ++it)
    addresses.push_back(static_cast<std::uint32_t>(std::stoul((*it)[1].str())));
  return addresses;
}

}  // namespace quillion::test
