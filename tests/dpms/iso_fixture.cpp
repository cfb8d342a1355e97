// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/dpms/iso_fixture.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

namespace quillion::test {

// Each call through same or renamed passes the next seed (1, 2, 3, …) to patternBytes, so files of
// equal size are still given separate seeds; source and Joliet paths match unless renamed gives
// the Joliet path.
std::vector<FixtureEntry> richFixture() {
  std::vector<FixtureEntry> e;
  unsigned seed = 1;
  const auto same = [&](const std::string& path, std::size_t size) {
    e.push_back({path, path, patternBytes(size, seed++)});
  };
  const auto renamed = [&](const std::string& path, const std::string& joliet, std::size_t size) {
    e.push_back({path, joliet, patternBytes(size, seed++)});
  };
  same("empty.txt", 0);
  same("docs/guides/Readme.md", 300);
  same("docs/also empty", 0);
  // A source ending in '/' with empty bytes is a folder: writeFixture creates it as a directory,
  // and expectedListing lists it with size 0.
  e.push_back({"empty folder/", "empty folder/", ""});
  // The sizes sit at 2048-byte block edges: 2047, 2048 and 2049 around one block, and 4095, 4096
  // and 4097 around two.
  for (const std::size_t size : {1, 2047, 2048, 2049, 4095, 4096, 4097, 10000})
    same("sizes/size_" + std::to_string(size) + ".bin", size);
  // This gives file_000.dat to file_129.dat in one folder, sized 40 to 169 bytes; the longest
  // path, "many/file_129.dat", fits the 32-byte buffer.
  for (int i = 0; i < 130; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "many/file_%03d.dat", i);
    same(name, 40 + i);
  }
  // One 8.3 name for three titles; Joliet keeps them apart.
  same("clash/Report 2023.txt", 11);
  same("clash/Report_2023.txt", 12);
  same("clash/Report-2023.txt", 13);
  // One Joliet name for two titles each: ':' becomes '_', and case is folded.
  renamed("clash/a:b.txt", "clash/a_b.txt", 14);
  renamed("clash/a_b.txt", "clash/a_b1.txt", 15);
  renamed("clash/\xC3\x89t\xC3\xA9.txt", "clash/\xC3\x89t\xC3\xA9.txt", 16);  // Été
  renamed("clash/\xC3\xA9t\xC3\xA9.txt",
          "clash/\xC3\xA9t\xC3\xA9"
          "1.txt",
          17);                                                                    // été
  same("\xE5\x90\x8D\xE5\x89\x8D/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt", 18);  // 名前/日本語
  same("\xF0\x9F\x8E\xB5 music.mp3", 19);                                         // 🎵
  // The Joliet listing is expected to show this name with its stem cut from 70 to 60 characters.
  renamed(std::string(70, 'L') + ".txt", std::string(60, 'L') + ".txt", 20);
  renamed(std::string(66, 'x') + "A.txt", std::string(60, 'x') + ".txt", 21);
  renamed(std::string(66, 'x') + "B.txt", std::string(59, 'x') + "1.txt", 22);
  same("d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/deep.txt", 23);
  return e;
}

void writeFixture(const std::string& root, const std::vector<FixtureEntry>& entries) {
  for (const FixtureEntry& entry : entries) {
    const fs::path path = fs::path(root) / entry.source;
    // Folder entries stop here; for files, parent folders are created first so that deep paths
    // such as d1/…/d10/deep.txt can be written.
    if (entry.source.back() == '/') {
      fs::create_directories(path);
      continue;
    }
    fs::create_directories(path.parent_path());
    writeFile(path.string(), entry.bytes);
  }
}

namespace {

// Adds every ancestor folder of path with a trailing '/'. For example, "a/b/c.txt" adds "a/" and
// "a/b/". A path that itself ends in '/' also adds itself.
void addFolders(std::map<std::string, std::string>& tree, const std::string& path) {
  for (std::size_t at = path.find('/'); at != std::string::npos; at = path.find('/', at + 1))
    tree[path.substr(0, at + 1)] = "";
}

}  // namespace

// Ancestor folders go in before the entry itself. When two entries share a Joliet path, the later
// entry's bytes replace the earlier ones.
std::map<std::string, std::string> expectedJolietTree(const std::vector<FixtureEntry>& entries) {
  std::map<std::string, std::string> tree;
  for (const FixtureEntry& entry : entries) {
    addFolders(tree, entry.joliet);
    tree[entry.joliet] = entry.bytes;
  }
  return tree;
}

Listing expectedListing(const std::vector<FixtureEntry>& entries) {
  Listing listing;
  for (const auto& [path, bytes] : expectedJolietTree(entries))
    listing[path] = path.back() == '/' ? 0 : bytes.size();
  return listing;
}

Listing xorrisoListing(const std::string& image, const std::vector<std::string>& load) {
  std::vector<std::string> argv = {"xorriso", "-indev", image};
  argv.insert(argv.end(), load.begin(), load.end());
  argv.insert(argv.end(), {"-find", "/", "-exec", "lsdl", "--"});
  const std::string out = runReader(argv);
  Listing listing;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.size() < 12 || (line[0] != 'd' && line[0] != '-') || line[1] == '-') continue;
    const auto open = line.find('\''), close = line.rfind('\'');
    if (open == std::string::npos || close <= open) continue;
    std::string path = line.substr(open + 2, close - open - 2);  // without the leading '/'
    std::istringstream fields(line.substr(0, open));
    std::string f;
    std::vector<std::string> parts;
    while (fields >> f) parts.push_back(f);
    if (path.empty() || parts.size() < 5) continue;
    if (line[0] == 'd') path += '/';
    // parts[4] is the fifth blank-separated field before the quoted path, and is read as the
    // file's size.
    listing[path] = line[0] == 'd' ? 0 : std::stoull(parts[4]);
  }
  return listing;
}

namespace {

// The first `count` fields of `line` separated by blanks, and what follows the last of them
// after one blank. False when the line has fewer fields.
bool splitFields(const std::string& line, std::size_t count, std::vector<std::string>& fields,
                 std::string& rest) {
  // For example, "a  b c" with count 2 gives fields "a" and "b", and rest "c". Exactly one blank
  // is dropped before rest, so any further blanks stay in it. When the last field ends the line,
  // rest is empty.
  fields.clear();
  std::size_t at = 0;
  while (fields.size() < count) {
    at = line.find_first_not_of(' ', at);
    if (at == std::string::npos) return false;
    const std::size_t end = std::min(line.find(' ', at), line.size());
    fields.push_back(line.substr(at, end - at));
    at = end;
  }
  rest = at < line.size() ? line.substr(at + 1) : std::string();
  return true;
}

// Trims only spaces, not tabs; text made only of spaces gives an empty string.
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

bool allDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

// "drwx------  4 0  0  2048 Dec 10 14:05 name"
Listing bsdtarListing(const std::string& image) {
  const std::string out = runReader({"bsdtar", "-tvf", image});
  Listing listing;
  std::istringstream lines(out);
  std::string line, name;
  std::vector<std::string> f;
  while (std::getline(lines, line)) {
    // The eight fields are mode, links, uid, gid, size, month, day and time; the name is all that
    // follows. Lines whose fifth field is not a number are skipped.
    if (!splitFields(line, 8, f, name) || !allDigits(f[4]) || name.empty() || name == ".") continue;
    const bool folder = f[0][0] == 'd';
    listing[name + (folder ? "/" : "")] = folder ? 0 : std::stoull(f[4]);
  }
  return listing;
}

// "----------   0    0    0     8192 Dec 10 2026 [     48 00]  NAME.EXT;1 "
std::map<std::string, std::vector<IsoinfoEntry>> isoinfoListing(
    const std::string& image, const std::vector<std::string>& options) {
  std::vector<std::string> argv = {"isoinfo"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), {"-l", "-i", image});
  const std::string out = runReader(argv);
  const std::string header = "Directory listing of ";
  std::map<std::string, std::vector<IsoinfoEntry>> dirs;
  std::string current, line, after;
  std::istringstream lines(out);
  std::vector<std::string> f, g;
  while (std::getline(lines, line)) {
    // A header starts a new directory. dirs[current] creates its entry now, so a directory with no
    // entries other than "." and ".." still shows in the result.
    if (line.rfind(header, 0) == 0) {
      current = line.substr(header.size());
      dirs[current];
      continue;
    }
    const auto bracket = line.find('[');
    // The part before '[' must have eight fields, with the size fifth. For the example above, the
    // bracket part gives "48" as the extent and "00]" as the flags. The rest, trimmed, is
    // "NAME.EXT;1".
    if (bracket == std::string::npos || !splitFields(line.substr(0, bracket), 8, f, after) ||
        !allDigits(f[4]) || !splitFields(line.substr(bracket + 1), 2, g, after))
      continue;
    const std::string name = trimmed(after);
    if (name == "." || name == "..") continue;
    std::string flags = g[1];
    if (!flags.empty() && flags.back() == ']') flags.pop_back();
    // Flags are parsed as hexadecimal once the ']' is removed; entries read before any header land
    // under the empty key.
    dirs[current].push_back({name, std::stoull(f[4]), static_cast<std::uint32_t>(std::stoul(g[0])),
                             static_cast<unsigned>(std::stoul(flags, nullptr, 16))});
  }
  return dirs;
}

std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> reportedExtents(
    const std::string& report) {
  std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> reported;
  const std::string label = "File data lba:";
  std::istringstream lines(report);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(label, 0) != 0) continue;
    std::vector<std::string> parts;
    std::istringstream fields(line.substr(label.size()));
    // Only the first four comma-separated fields are kept. The third, the block count, is summed
    // over every line for the same path. The start block is taken only from the line whose first
    // field is "0".
    for (std::string part; parts.size() < 4 && std::getline(fields, part, ',');)
      parts.push_back(trimmed(part));
    const auto open = line.find("'/"), close = line.rfind('\'');
    if (parts.size() < 4 || open == std::string::npos || close <= open) continue;
    auto& entry = reported[line.substr(open + 2, close - open - 2)];
    if (parts[0] == "0") entry.first = static_cast<std::uint32_t>(std::stoul(parts[1]));
    entry.second += static_cast<std::uint32_t>(std::stoul(parts[2]));
  }
  return reported;
}

// For example, "A.TXT;1" becomes "A.TXT", and "README.;1" becomes "README".
std::string withoutVersion(std::string name) {
  if (const auto semi = name.find(';'); semi != std::string::npos) name.erase(semi);
  if (name.ends_with('.')) name.pop_back();
  return name;
}

bool isLevel1Identifier(const std::string& name, bool folder) {
  const auto dChar = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '~';
  };
  const auto span = [&](const std::string& part, std::size_t min, std::size_t max) {
    return part.size() >= min && part.size() <= max && std::all_of(part.begin(), part.end(), dChar);
  };
  if (folder) return span(name, 1, 8);
  const auto dot = name.find('.');
  const auto version = name.rfind(";1");
  // The dot found is the first one, so "A.B.C;1" fails because its extension "B.C" holds a '.'.
  // "A.;1" passes, with an empty extension.
  if (dot == std::string::npos || version == std::string::npos || version + 2 != name.size())
    return false;
  return span(name.substr(0, dot), 1, 8) && span(name.substr(dot + 1, version - dot - 1), 0, 3);
}

std::multiset<std::string> contentsWithDepth(const std::map<std::string, std::string>& tree) {
  std::multiset<std::string> out;
  for (const auto& [path, bytes] : tree) {
    if (path.back() == '/') continue;
    // Depth is the count of '/' in the path. For example, "a/b.txt" yields "1:" followed by its
    // bytes; the multiset keeps duplicate contents.
    const auto depth = std::count(path.begin(), path.end(), '/');
    out.insert(std::to_string(depth) + ":" + bytes);
  }
  return out;
}

}  // namespace quillion::test
