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

Mp3EncodeQueue::Mp3EncodeQueue(FileSize fileSize) : fileSize_(std::move(fileSize)) {}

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

std::uint64_t Mp3EncodeQueue::sizeOf(const std::string& path) const {
  return sizeOfFile(path, fileSize_);
}

Mp3EncodeQueue::SourceStamp Mp3EncodeQueue::stampOf(const std::string& source) const {
  return stampOf(source, fileSize_);
}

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

Mp3EncodeQueue::Basis Mp3EncodeQueue::basisOf(const Entry& e) const {
  return {stampOf(e.source), recipe_};
}

std::uint64_t Mp3EncodeQueue::estimateOf(const Entry& e) const {
  if (!e.measured) return unmeasuredEstimate(sizeOf(e.source));
  return expectedMp3Bytes(e.measured->measure, recipe_);
}

bool Mp3EncodeQueue::isCurrent(const Entry& e) const {
  // A file the temporary folders lost is made again too.
  return e.made && *e.made == basisOf(e) && sizeOf(e.encoded) != 0;
}

bool Mp3EncodeQueue::add(FS_Node* node, const std::string& encoded,
                         std::uint64_t reservedBytes) {
  if (node == nullptr || contains(node)) return false;
  const char* path = GetFullPathNameNode(node);
  entries_.push_back({node, path != nullptr ? path : "", encoded, {}, {}, reservedBytes});
  // A node joining while the layout points at its encoded files goes there too.
  if (side_ == Side::kEncoded) {
    (void)SetFullPathNameNode(node, encoded.c_str());
  }
  return true;
}

std::optional<Mp3EncodeQueue::ToMeasure> Mp3EncodeQueue::nextToMeasure() const {
  for (const Entry& e : entries_)
    if (!e.measured || e.measured->stale) return ToMeasure{e.node, e.source, stampOf(e.source)};
  return std::nullopt;
}

bool Mp3EncodeQueue::setMeasure(const ToMeasure& measured, const Mp3SourceMeasure& measure) {
  const auto it = std::ranges::find(entries_, measured.node, &Entry::node);
  if (it == entries_.end() || it->source != measured.source) return false;
  // A source written again while it was measured is measured once more.
  it->measured = Measured{measured.stamp, measure, stampOf(it->source) != measured.stamp};
  // On the encoded side a burn may be reading the tree: the size follows at the way back.
  if (side_ == Side::kSources) setSize(it->node, estimateOf(*it));
  return true;
}

std::vector<Mp3EncodeQueue::SourceLook> Mp3EncodeQueue::measuredSources() const {
  std::vector<SourceLook> looks;
  for (const Entry& e : entries_)
    if (e.measured && !e.measured->stale)
      looks.push_back({e.node, e.source, e.measured->source, {}});
  return looks;
}

std::function<void(std::vector<Mp3EncodeQueue::SourceLook>&)> Mp3EncodeQueue::sourceLooker()
    const {
  return [fileSize = fileSize_](std::vector<SourceLook>& looks) {
    for (SourceLook& look : looks) look.now = stampOf(look.source, fileSize);
  };
}

void Mp3EncodeQueue::noteChangedSources(const std::vector<SourceLook>& looks) {
  // Few sources change between looks: the queue is gone through once, not once for each.
  std::unordered_map<FS_Node*, const SourceLook*> changed;
  for (const SourceLook& look : looks)
    if (look.now != look.measured) changed.emplace(look.node, &look);
  if (changed.empty()) return;
  for (Entry& e : entries_) {
    const auto it = changed.find(e.node);
    if (it == changed.end() || !e.measured || e.source != it->second->source ||
        e.measured->source != it->second->measured)
      continue;
    e.measured->stale = true;
  }
}

std::string Mp3EncodeQueue::remove(FS_Node* node) {
  const auto it = std::ranges::find(entries_, node, &Entry::node);
  if (it == entries_.end()) return {};
  std::string encoded = it->encoded;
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
    // A file not encoded yet, or made from another source or with another recipe, is
    // reckoned by its estimate until it is encoded.
    const std::uint64_t size = isCurrent(e) ? sizeOf(e.encoded) : estimateOf(e);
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
  Basis basis = basisOf(*it);
  basis.recipe = used;
  it->made = basis;
}

std::vector<std::string> Mp3EncodeQueue::clear() {
  std::vector<std::string> paths;
  for (const Entry& e : entries_) paths.push_back(e.encoded);
  entries_.clear();
  side_ = Side::kSources;
  return paths;
}

}  // namespace quillion
