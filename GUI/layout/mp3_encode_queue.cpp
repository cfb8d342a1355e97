// SPDX-License-Identifier: GPL-2.0-or-later
#include "layout/mp3_encode_queue.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <unordered_map>
#include <utility>

namespace quillion {

std::string mp3TitleFor(const std::string& title) {
  const auto dot = title.rfind('.');
  return (dot == std::string::npos || dot == 0 ? title : title.substr(0, dot)) + ".mp3";
}

bool hasMp3Extension(std::string_view name) {
  if (name.size() < 4) return false;
  std::string ext(name.substr(name.size() - 4));
  std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".mp3";
}

// What the measuring worker keeps of the queue between looks: the files to look at and what
// the last look answered of them. Only the worker of the look under way touches it.
struct Mp3EncodeQueue::FileWatch {
  struct File {
    std::string source;
    std::optional<SourceStamp> measured;  // the source is looked at while there is one
    std::string encoded;  // "" while no MP3 is made
    std::uint64_t encodedTurn = 0;
    std::optional<std::uint64_t> encodedBytes;  // as the last look answered it
  };
  std::unordered_map<FS_Node*, File> files;

  void apply(const std::vector<WatchChange>& changes) {
    for (const WatchChange& c : changes) {
      if (c.kind == WatchChange::Kind::kCleared) {
        files.clear();
        continue;
      }
      if (c.kind == WatchChange::Kind::kAdded) {
        files[c.node] = File{c.path, {}, {}, 0, {}};
        continue;
      }
      const auto it = files.find(c.node);
      if (it == files.end()) continue;
      File& f = it->second;
      switch (c.kind) {
        case WatchChange::Kind::kRemoved:
          files.erase(it);
          break;
        case WatchChange::Kind::kMeasured:
          f.measured = c.measured;
          break;
        case WatchChange::Kind::kEncodedFile:
          f.encoded = c.path;
          f.encodedTurn = c.encodedTurn;
          f.encodedBytes.reset();
          break;
        case WatchChange::Kind::kAdded:
        case WatchChange::Kind::kCleared:
          break;
      }
    }
  }

  std::vector<SourceLook> look(const FileSize& fileSize);
};

Mp3EncodeQueue::Mp3EncodeQueue(FileSize fileSize)
    : watch_(std::make_shared<FileWatch>()), fileSize_(std::move(fileSize)) {}

void Mp3EncodeQueue::setSize(FS_Node* node, std::uint64_t bytes) const {
  if (setSize_)
    setSize_(node, bytes);
  else
    setDataSize(node, bytes);
}

bool Mp3EncodeQueue::setRecipe(const Mp3Recipe& recipe) {
  if (recipe == recipe_) return false;
  recipe_ = recipe;
  // The encoded side shows the files a burn writes; it is reckoned again on the way back.
  if (side_ == Side::kSources)
    for (const Entry& e : entries_) setSize(e.node, estimateOf(e));
  return true;
}

namespace {

std::uint64_t sizeOfFile(const std::string& path, const Mp3EncodeQueue::FileSize& fileSize) {
  if (fileSize) return fileSize(path);
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

}  // namespace

Mp3EncodeQueue::SourceStamp Mp3EncodeQueue::stampOf(const std::string& source,
                                                    const FileSize& fileSize) {
  SourceStamp stamp;
  std::error_code ec;
  const auto written = std::filesystem::last_write_time(source, ec);
  if (!ec) {
    stamp.bytes = sizeOfFile(source, fileSize);
    stamp.writtenNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(written.time_since_epoch()).count();
  }
  return stamp;
}

std::uint64_t Mp3EncodeQueue::estimateOf(const Entry& e) const {
  if (!e.measured) return unmeasuredEstimate(e.sourceBytes);
  return expectedMp3Bytes(e.measured->measure, recipe_);
}

bool Mp3EncodeQueue::isCurrent(const Entry& e) const {
  // A source found written since its measure is made again, and so is a file the temporary
  // folders lost.
  return e.made && e.measured && !e.measured->stale && e.made->source == e.measured->source &&
         e.made->recipe == recipe_ && e.encodedBytes != 0;
}

std::uint64_t Mp3EncodeQueue::encodedSideBytes(const Entry& e) const {
  // A file not encoded yet, or made from another source or with another recipe, is reckoned
  // by its estimate until it is encoded.
  return isCurrent(e) ? e.encodedBytes : estimateOf(e);
}

bool Mp3EncodeQueue::add(FS_Node* node, const std::string& encoded,
                         std::uint64_t reservedBytes) {
  if (node == nullptr || contains(node)) return false;
  const char* path = GetFullPathNameNode(node);
  Entry& e = entries_.emplace_back();
  e.node = node;
  e.source = path != nullptr ? path : "";
  e.encoded = encoded;
  e.reservedBytes = reservedBytes;
  e.sourceBytes = dataActualSizeNode(node);
  watchChanges_.push_back({WatchChange::Kind::kAdded, node, e.source, {}, 0});
  // A node joining while the layout points at its encoded files goes there too.
  if (side_ == Side::kEncoded) {
    (void)SetFullPathNameNode(node, encoded.c_str());
  }
  return true;
}

std::optional<Mp3EncodeQueue::ToMeasure> Mp3EncodeQueue::nextToMeasure() const {
  for (const Entry& e : entries_)
    if (!e.measured || e.measured->stale) return ToMeasure{e.node, e.source, {}, {}};
  return std::nullopt;
}

bool Mp3EncodeQueue::measuredAsItStands(const Entry& e) {
  return e.measured && !e.measured->stale;
}

std::function<Mp3EncodeQueue::SourceStamp(const std::string&)> Mp3EncodeQueue::stamper() const {
  return [fileSize = fileSize_](const std::string& source) { return stampOf(source, fileSize); };
}

bool Mp3EncodeQueue::setMeasure(const ToMeasure& measured, const Mp3SourceMeasure& measure) {
  const auto it = std::ranges::find(entries_, measured.node, &Entry::node);
  if (it == entries_.end() || it->source != measured.source) return false;
  // A source written again while it was measured is measured once more.
  const bool before = measuredAsItStands(*it);
  it->measured = Measured{measured.stamp, measure, measured.after != measured.stamp};
  if (before && !measuredAsItStands(*it)) --measuredCount_;
  if (!before && measuredAsItStands(*it)) ++measuredCount_;
  watchChanges_.push_back({WatchChange::Kind::kMeasured, it->node, {},
                           it->measured->stale ? std::nullopt : std::optional(measured.stamp), 0});
  // On the encoded side a burn may be reading the tree: the size follows at the way back.
  if (side_ == Side::kSources) setSize(it->node, estimateOf(*it));
  return true;
}

std::vector<Mp3EncodeQueue::SourceLook> Mp3EncodeQueue::FileWatch::look(
    const FileSize& fileSize) {
  std::vector<SourceLook> found;
  for (auto& [node, f] : files) {
    SourceLook out;
    bool changed = false;
    if (f.measured) {
      out.measured = *f.measured;
      out.now = stampOf(f.source, fileSize);
      // Answered once: the queue measures it again, or tells of a measure made since.
      if (out.now != out.measured) {
        changed = true;
        f.measured.reset();
      }
    }
    if (!f.encoded.empty()) {
      const std::uint64_t bytes = sizeOfFile(f.encoded, fileSize);
      if (f.encodedBytes != bytes) {
        changed = true;
        f.encodedBytes = bytes;
        out.encoded = f.encoded;
        out.encodedTurn = f.encodedTurn;
        out.encodedBytes = bytes;
      }
    }
    if (!changed) continue;
    out.node = node;
    out.source = f.source;
    found.push_back(std::move(out));
  }
  return found;
}

std::function<std::vector<Mp3EncodeQueue::SourceLook>()> Mp3EncodeQueue::nextLook() {
  return [watch = watch_, changes = std::exchange(watchChanges_, {}), fileSize = fileSize_] {
    watch->apply(changes);
    return watch->look(fileSize);
  };
}

void Mp3EncodeQueue::noteEncodedFile(const Entry& e) {
  watchChanges_.push_back({WatchChange::Kind::kEncodedFile, e.node,
                           e.made ? e.encoded : std::string(), {}, e.encodedTurn});
}

void Mp3EncodeQueue::noteChangedSources(const std::vector<SourceLook>& looks) {
  // The queue is gone through once, not once for each look.
  std::unordered_map<FS_Node*, const SourceLook*> byNode;
  byNode.reserve(looks.size());
  for (const SourceLook& look : looks) byNode.emplace(look.node, &look);
  for (Entry& e : entries_) {
    const auto it = byNode.find(e.node);
    if (it == byNode.end() || e.source != it->second->source) continue;
    const SourceLook& look = *it->second;
    const std::uint64_t shown = encodedSideBytes(e);
    if (e.measured && !e.measured->stale && e.measured->source == look.measured &&
        look.now != look.measured) {
      e.measured->stale = true;
      --measuredCount_;
    }
    if (!look.encoded.empty() && e.encoded == look.encoded && e.encodedTurn == look.encodedTurn)
      e.encodedBytes = look.encodedBytes;
    // The sources' side shows estimates, which a look does not change.
    if (side_ == Side::kEncoded && encodedSideBytes(e) != shown)
      setSize(e.node, encodedSideBytes(e));
  }
}

std::string Mp3EncodeQueue::remove(FS_Node* node) {
  const auto it = std::ranges::find(entries_, node, &Entry::node);
  if (it == entries_.end()) return {};
  std::string encoded = it->encoded;
  watchChanges_.push_back({WatchChange::Kind::kRemoved, node, {}, {}, 0});
  if (measuredAsItStands(*it)) --measuredCount_;
  entries_.erase(it);
  return encoded;
}

bool Mp3EncodeQueue::contains(FS_Node* node) const {
  return find(node) != nullptr;
}

const Mp3EncodeQueue::Entry* Mp3EncodeQueue::find(FS_Node* node) const {
  const auto it = std::ranges::find(entries_, node, &Entry::node);
  return it == entries_.end() ? nullptr : &*it;
}

void Mp3EncodeQueue::toEncoded() {
  if (side_ == Side::kEncoded) return;
  side_ = Side::kEncoded;
  for (const Entry& e : entries_) {
    const std::uint64_t size = encodedSideBytes(e);
    (void)SetFullPathNameNode(e.node, e.encoded.c_str());
    setSize(e.node, size);
  }
}

void Mp3EncodeQueue::toSources() {
  if (side_ == Side::kSources) return;
  side_ = Side::kSources;
  for (const SourceSide& s : sourceSide()) {
    (void)SetFullPathNameNode(s.node, s.source.c_str());
    setSize(s.node, s.bytes);
  }
}

std::vector<Mp3EncodeQueue::SourceSide> Mp3EncodeQueue::sourceSide() const {
  std::vector<SourceSide> out;
  out.reserve(entries_.size());
  for (const Entry& e : entries_) out.push_back({e.node, e.source, estimateOf(e)});
  return out;
}

void Mp3EncodeQueue::swap() {
  if (side_ == Side::kSources)
    toEncoded();
  else
    toSources();
}

std::vector<Mp3EncodeQueue::ShortReservation> Mp3EncodeQueue::shortReservations() const {
  std::vector<ShortReservation> out;
  // On the encoded side a burn may be writing or reading the files.
  if (side_ != Side::kSources) return out;
  for (const Entry& e : entries_) {
    if (isCurrent(e)) continue;
    const std::uint64_t bytes = estimateOf(e);
    if (bytes > e.reservedBytes) out.push_back({e.node, bytes});
  }
  return out;
}

std::string Mp3EncodeQueue::moveEncoded(FS_Node* node, const std::string& encoded,
                                        std::uint64_t reservedBytes) {
  const auto it = std::ranges::find(entries_, node, &Entry::node);
  if (it == entries_.end()) return {};
  std::string before = std::exchange(it->encoded, encoded);
  it->reservedBytes = reservedBytes;
  it->made.reset();  // the new place holds no MP3 yet
  it->encodedBytes = 0;
  ++it->encodedTurn;
  noteEncodedFile(*it);
  if (side_ == Side::kEncoded) (void)SetFullPathNameNode(node, encoded.c_str());
  return before;
}

std::vector<FS_Node*> Mp3EncodeQueue::pending() const {
  std::vector<FS_Node*> out;
  for (const Entry& e : entries_)
    if (!isCurrent(e)) out.push_back(e.node);
  return out;
}

void Mp3EncodeQueue::markEncoded(FS_Node* node, const Mp3Recipe& used) {
  const auto it = std::ranges::find(entries_, node, &Entry::node);
  if (it == entries_.end()) return;
  // The burn encodes only sources measured as they stand (it waits for a look and the
  // measures it asks for): the stamp of the last measure is the source's.
  it->made = Basis{it->measured ? it->measured->source : SourceStamp{}, used};
  // The file's size is the next look's to find.
  it->encodedBytes = 0;
  ++it->encodedTurn;
  noteEncodedFile(*it);
}

std::vector<std::string> Mp3EncodeQueue::clear() {
  std::vector<std::string> paths;
  for (const Entry& e : entries_) paths.push_back(e.encoded);
  entries_.clear();
  measuredCount_ = 0;
  watchChanges_.push_back({WatchChange::Kind::kCleared, nullptr, {}, {}, 0});
  side_ = Side::kSources;
  return paths;
}

}  // namespace quillion
