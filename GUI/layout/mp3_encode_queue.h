// SPDX-License-Identifier: GPL-2.0-or-later
// The encoding queue of an MP3 disc layout: every file of the layout that is no MP3 file has
// a source (the user's file) and an encoded file (a temporary MP3 made just before a burn).
// Its node points at one of the two. Which one is the queue's explicit side, so that going
// to the sources or to the encoded files twice is the same as once: a refused or failed burn
// can always send the layout back to its sources. An encoded file is used again only while
// its source and the recipe of the preferences are those it was made from and with.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "layout/mp3_encode_job.h"
#include "quillion/FS.h"

namespace quillion {

class Mp3EncodeQueue {
 public:
  enum class Side { kSources, kEncoded };
  // A source file as it stood: its size and when it was last written.
  struct SourceStamp {
    std::uint64_t bytes = 0;
    std::int64_t writtenNs = 0;
    friend bool operator==(const SourceStamp&, const SourceStamp&) = default;
  };
  // A source as it stood and a recipe: what an MP3 is made from and with.
  struct Basis {
    SourceStamp source;
    Mp3Recipe recipe;
    friend bool operator==(const Basis&, const Basis&) = default;
  };
  struct Entry {
    FS_Node* node = nullptr;  // the tree's; the queue never frees it
    std::string source;
    std::string encoded;
    // What the encoded file was made from and with. Without one, or when the source or the
    // recipe is another now, the file is encoded again.
    std::optional<Basis> made;
    // The size its MP3 is expected to have, and what that was reckoned from and with.
    std::uint64_t estimate = 0;
    std::optional<Basis> estimatedFor;
  };

  // Sizes of files on disk; tests give their own.
  using FileSize = std::function<std::uint64_t(const std::string& path)>;
  // How large a source's MP3 is expected to be with a recipe; without one a node keeps the
  // size it shows.
  using Estimate = std::function<std::uint64_t(const std::string& source, const Mp3Recipe&)>;
  explicit Mp3EncodeQueue(FileSize fileSize = {}, Estimate estimate = {});
  void setEstimate(Estimate estimate) { estimate_ = std::move(estimate); }

  // The recipe the next encoding uses. A new one gives the nodes on the sources' side the
  // estimates of their MP3s made with it, and makes every file made otherwise pending.
  // Answers whether it changed.
  bool setRecipe(const Mp3Recipe& recipe);
  const Mp3Recipe& recipe() const { return recipe_; }

  // A node that points at `source` (the queue must be on its sources' side) and gets
  // `encoded` as its MP3 file, with the estimate the caller reckoned for the current recipe
  // when it has one. False for a node already queued.
  bool add(FS_Node* node, const std::string& encoded,
           std::optional<std::uint64_t> estimate = std::nullopt);
  // Takes the node out (it is about to be freed or leaves the layout); answers the path of
  // its encoded file, "" when it was not queued.
  std::string remove(FS_Node* node);
  bool contains(FS_Node* node) const;
  const Entry* find(FS_Node* node) const;

  Side side() const { return side_; }
  // Points every node at its encoded file (idempotent). The size becomes the encoded file's
  // when it holds its source's MP3 made with the current recipe, else the estimate.
  void toEncoded();
  // Points every node at its source (idempotent); the size becomes the estimate of its MP3.
  void toSources();
  // Goes to the other side.
  void swap();

  // Entries whose encoded file is not made, or was made from another source or with
  // another recipe than the current one, in queue order.
  std::vector<FS_Node*> pending() const;
  // The node's encoded file now holds the MP3 of its source as it stands, made with `used`.
  void markEncoded(FS_Node* node, const Mp3Recipe& used);
  const std::vector<Entry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }
  // Forgets every entry; answers the encoded paths it held.
  std::vector<std::string> clear();

  // The expected size of the MP3 of `source` with the current recipe.
  std::uint64_t estimateFor(const std::string& source) const {
    return estimate_ ? estimate_(source, recipe_) : 0;
  }

 private:
  std::uint64_t sizeOf(const std::string& path) const;
  // The basis the entry's source and the current recipe give now.
  Basis basisOf(const Entry& e) const;
  // The entry's estimate for the current recipe, reckoned again when its basis changed.
  std::uint64_t estimateOf(Entry& e) const;
  // Whether the entry's encoded file holds its source's MP3 made with the current recipe.
  bool isCurrent(const Entry& e) const;
  std::vector<Entry> entries_;
  Side side_ = Side::kSources;
  Mp3Recipe recipe_;
  FileSize fileSize_;
  Estimate estimate_;
};

// The title a queued file shows: its name with the extension replaced by "mp3".
std::string mp3TitleFor(const std::string& title);
// Whether a name or path ends in ".mp3" (case ignored).
bool hasMp3Extension(const std::string& name);

}  // namespace quillion
