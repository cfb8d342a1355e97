// SPDX-License-Identifier: GPL-2.0-or-later
// The encoding queue of an MP3 disc layout: every file of the layout that is no MP3 file has
// a source (the user's file) and an encoded file (a temporary MP3 made just before a burn).
// Its node points at one of the two. Which one is the queue's explicit side, so that going
// to the sources or to the encoded files twice is the same as once: a refused or failed burn
// can always send the layout back to its sources.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "quillion/FS.h"

namespace quillion {

class Mp3EncodeQueue {
 public:
  enum class Side { kSources, kEncoded };
  struct Entry {
    FS_Node* node = nullptr;  // the tree's; the queue never frees it
    std::string source;
    std::string encoded;
    bool isEncoded = false;  // the encoded file holds the encoder's output
  };

  // Sizes of files on disk; tests give their own.
  using FileSize = std::function<std::uint64_t(const std::string& path)>;
  // How large a source's MP3 is expected to be; without one a node keeps the size it shows.
  using Estimate = std::function<std::uint64_t(const std::string& source)>;
  explicit Mp3EncodeQueue(FileSize fileSize = {}, Estimate estimate = {});
  void setEstimate(Estimate estimate) { estimate_ = std::move(estimate); }

  // A node that points at `source` (the queue must be on its sources' side) and gets
  // `encoded` as its MP3 file. False for a node already queued.
  bool add(FS_Node* node, const std::string& encoded);
  // Takes the node out (it is about to be freed or leaves the layout); answers the path of
  // its encoded file, "" when it was not queued.
  std::string remove(FS_Node* node);
  bool contains(FS_Node* node) const;
  const Entry* find(FS_Node* node) const;

  Side side() const { return side_; }
  // Points every node at its encoded file (idempotent). The size becomes the encoded file's
  // when it has one, else the estimate stays.
  void toEncoded();
  // Points every node at its source (idempotent); the size becomes the estimate of its MP3.
  void toSources();
  // Goes to the other side.
  void swap();

  // Entries whose encoded file is not made yet, in queue order.
  std::vector<FS_Node*> pending() const;
  // Marks the node's encoded file as made.
  void markEncoded(FS_Node* node);
  const std::vector<Entry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }
  // Forgets every entry; answers the encoded paths it held.
  std::vector<std::string> clear();

  std::uint64_t estimateFor(const std::string& source) const {
    return estimate_ ? estimate_(source) : 0;
  }

 private:
  std::uint64_t sizeOf(const std::string& path) const;
  std::vector<Entry> entries_;
  Side side_ = Side::kSources;
  FileSize fileSize_;
  Estimate estimate_;
};

// The title a queued file shows: its name with the extension replaced by "mp3".
std::string mp3TitleFor(const std::string& title);
// Whether a name or path ends in ".mp3" (case ignored).
bool hasMp3Extension(const std::string& name);

}  // namespace quillion
