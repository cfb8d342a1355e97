// SPDX-License-Identifier: GPL-2.0-or-later
#include "layout/mp3_encode_queue.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace quillion {

std::string mp3TitleFor(const std::string& title) {
  const auto dot = title.rfind('.');
  return (dot == std::string::npos || dot == 0 ? title : title.substr(0, dot)) + ".mp3";
}

bool hasMp3Extension(const std::string& name) {
  if (name.size() < 4) return false;
  std::string ext = name.substr(name.size() - 4);
  std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".mp3";
}

Mp3EncodeQueue::Mp3EncodeQueue(FileSize fileSize, Estimate estimate)
    : fileSize_(std::move(fileSize)), estimate_(std::move(estimate)) {}

std::uint64_t Mp3EncodeQueue::sizeOf(const std::string& path) const {
  if (fileSize_) return fileSize_(path);
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

bool Mp3EncodeQueue::add(FS_Node* node, const std::string& encoded) {
  if (node == nullptr || contains(node)) return false;
  const char* path = GetFullPathNameNode(node);
  entries_.push_back({node, path != nullptr ? path : "", encoded, false});
  // A node joining while the layout points at its encoded files goes there too.
  if (side_ == Side::kEncoded) {
    (void)SetFullPathNameNode(node, encoded.c_str());
  }
  return true;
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
    const std::uint64_t estimate = dataActualSizeNode(e.node);
    (void)SetFullPathNameNode(e.node, e.encoded.c_str());
    // A temporary file not written yet keeps the estimate.
    const std::uint64_t actual = sizeOf(e.encoded);
    setDataSize(e.node, actual != 0 ? actual : estimate);
  }
}

void Mp3EncodeQueue::toSources() {
  if (side_ == Side::kSources) return;
  side_ = Side::kSources;
  for (const Entry& e : entries_) {
    const std::uint64_t before = dataActualSizeNode(e.node);
    (void)SetFullPathNameNode(e.node, e.source.c_str());
    setDataSize(e.node, estimate_ ? estimate_(e.source) : before);
  }
}

void Mp3EncodeQueue::swap() {
  if (side_ == Side::kSources)
    toEncoded();
  else
    toSources();
}

std::vector<FS_Node*> Mp3EncodeQueue::pending() const {
  std::vector<FS_Node*> out;
  for (const Entry& e : entries_)
    if (!e.isEncoded) out.push_back(e.node);
  return out;
}

void Mp3EncodeQueue::markEncoded(FS_Node* node) {
  const auto it = std::ranges::find(entries_, node, &Entry::node);
  if (it != entries_.end()) it->isEncoded = true;
}

std::vector<std::string> Mp3EncodeQueue::clear() {
  std::vector<std::string> paths;
  for (const Entry& e : entries_) paths.push_back(e.encoded);
  entries_.clear();
  side_ = Side::kSources;
  return paths;
}

}  // namespace quillion
