// SPDX-License-Identifier: GPL-2.0-or-later
// The encoding queue of an MP3 disc layout: every file of the layout that is no MP3 file has
// a source (the user's file) and an encoded file (a temporary MP3 made just before a burn).
// Its node points at one of the two. Which one is the queue's explicit side, so that going
// to the sources or to the encoded files twice is the same as once: a refused or failed burn
// can always send the layout back to its sources. An encoded file is used again only while
// its source and the recipe of the preferences are those it was made from and with.
//
// A node shows the size its MP3 is expected to have. That is reckoned from what its source
// gives the encoder (Mp3SourceMeasure), which the model measures on a worker and keeps here
// with the file as it stood: another recipe is arithmetic, and only a source written since is
// measured again. Until its first measure is in, a node shows a tenth of its source's size.
//
// The queue never looks at the file system itself: it is asked on the main thread, for every
// queued file, and a look at thousands of files there would hold the window. What it knows of
// the files (a source's stamp, an encoded file's size) is what the measuring worker last
// found and handed back in turn; whoever needs it current asks the worker for a look first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
  // What a source gave when it was measured, and the file as it stood then.
  struct Measured {
    SourceStamp source;
    Mp3SourceMeasure measure;
    bool stale = false;  // the source was written since
  };
  struct Entry {
    FS_Node* node = nullptr;  // the tree's; the queue never frees it
    std::string source;
    std::string encoded;
    // What the encoded file was made from and with. Without one, or when the source or the
    // recipe is another now, the file is encoded again.
    std::optional<Basis> made;
    std::optional<Measured> measured;
    // The size the encoded file's place was chosen for: the room its MP3 is to have.
    std::uint64_t reservedBytes = 0;
    // The source's size as the add read it: what a node shows until the first measure.
    std::uint64_t sourceBytes = 0;
    // The encoded file's size as the last look found it (0: none, or lost).
    std::uint64_t encodedBytes = 0;
    // Counts the encoded file's writes and moves: a look asked for before the last of them
    // found another file.
    std::uint64_t encodedTurn = 0;
  };
  // An encoded file whose place was chosen for less than its MP3 is now expected to take.
  struct ShortReservation {
    FS_Node* node = nullptr;
    std::uint64_t bytes = 0;  // what it is expected to take now
  };
  // A source to measure, and the file as it stood as the measure began and as it ended,
  // both found by the worker that measures it (stamper()).
  struct ToMeasure {
    FS_Node* node = nullptr;
    std::string source;
    SourceStamp stamp;
    SourceStamp after;
  };

  // Sizes of files on disk; tests give their own.
  using FileSize = std::function<std::uint64_t(const std::string& path)>;
  explicit Mp3EncodeQueue(FileSize fileSize = {});
  // How a node takes the size the queue gives it: beside its tree (setDataSize) unless the
  // layout gives a way through the tree, which keeps the folders above it summed.
  using SizeSetter = std::function<void(FS_Node* node, std::uint64_t bytes)>;
  void setSizeSetter(SizeSetter setter) { setSize_ = std::move(setter); }

  // The recipe the next encoding uses. A new one gives the nodes on the sources' side the
  // estimates of their MP3s made with it, from what their sources were measured to give, and
  // makes every file made otherwise pending. Answers whether it changed.
  bool setRecipe(const Mp3Recipe& recipe);
  const Mp3Recipe& recipe() const { return recipe_; }

  // A node that points at `source` (the queue must be on its sources' side) and gets
  // `encoded` as its MP3 file, placed where `reservedBytes` were free; its source waits to be
  // measured; until then it shows a tenth of its size as it stands (the add read it). False for
  // a node already queued.
  bool add(FS_Node* node, const std::string& encoded, std::uint64_t reservedBytes = 0);
  // The size a node of an unmeasured source of `sourceBytes` shows.
  static std::uint64_t unmeasuredEstimate(std::uint64_t sourceBytes) { return sourceBytes / 10; }

  // The first source not measured yet, or found written since it was measured; its stamps are
  // the worker's to fill.
  std::optional<ToMeasure> nextToMeasure() const;
  // The entries whose sources are measured as they stand, as far as the queue knows; kept as
  // they change, so that asking costs nothing however long the queue.
  std::size_t measuredCount() const { return measuredCount_; }
  // A source's stamp as it stands: a look at the file system, for a worker. It shares nothing
  // with the queue, which may go first.
  std::function<SourceStamp(const std::string& source)> stamper() const;
  // What `measured` found of the source: on the sources' side its node shows its MP3's size
  // at once, on the encoded side (a burn may be reading the tree) from the way back on. A
  // source written while it was measured is measured again. False when the node left the
  // queue, or points at another source, meanwhile.
  bool setMeasure(const ToMeasure& measured, const Mp3SourceMeasure& measure);
  // A file a look found changed: a measured source as it stood when measured and as the look
  // found it; the encoded file made of it, when the look found it at another size, and that
  // size.
  struct SourceLook {
    FS_Node* node = nullptr;
    std::string source;
    SourceStamp measured;
    SourceStamp now;
    std::string encoded;  // "" when its size is not news
    std::uint64_t encodedTurn = 0;  // the entry's as the look was asked for
    std::uint64_t encodedBytes = 0;
  };
  // A look at the files, to be run on a worker: it answers the measured sources found written
  // since their measure and the encoded files found at another size than the look before
  // found. It carries the queue's changes since the look before, and what the worker keeps of
  // the queue between looks, which the queue hands on and never reads: the main thread copies
  // no entry for a look. The looks run one after the other, each once. It shares nothing else
  // with the queue, which may go first.
  std::function<std::vector<SourceLook>()> nextLook();
  // The looks filled: a source found written since it was measured is measured again, unless
  // it left the queue or was measured anew meanwhile; an encoded file's size is kept. On the
  // encoded side the nodes whose file is no longer (or is now) the current MP3 show the size
  // that follows, as an edit of the tree.
  void noteChangedSources(const std::vector<SourceLook>& looks);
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
  // What toSources() makes of each queued node, for a copy of the tree that must name the
  // sources while the tree itself stays as it is: its source and its MP3's estimate.
  struct SourceSide {
    FS_Node* node = nullptr;
    std::string source;
    std::uint64_t bytes = 0;
  };
  std::vector<SourceSide> sourceSide() const;
  // Goes to the other side.
  void swap();

  // On the sources' side, the entries still to be encoded whose MP3 is now expected to take
  // more than their encoded file's place was chosen for (a measure or another recipe is in),
  // in queue order.
  std::vector<ShortReservation> shortReservations() const;
  // The node's MP3 goes to `encoded`, placed for `reservedBytes`; answers the file it was to
  // go to, "" when the node is not queued.
  std::string moveEncoded(FS_Node* node, const std::string& encoded, std::uint64_t reservedBytes);

  // Entries whose encoded file is not made, or was made from another source or with
  // another recipe than the current one, or was lost, as the last look found them, in queue
  // order. A source not measured, or found written since its measure, is pending too.
  std::vector<FS_Node*> pending() const;
  // The node's encoded file now holds the MP3 of its source as it was last measured, made
  // with `used`; it counts as made once a look has found the file written.
  void markEncoded(FS_Node* node, const Mp3Recipe& used);
  const std::vector<Entry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }
  // Forgets every entry; answers the encoded paths it held.
  std::vector<std::string> clear();

 private:
  static SourceStamp stampOf(const std::string& source, const FileSize& fileSize);
  static bool measuredAsItStands(const Entry& e);
  std::size_t measuredCount_ = 0;
  // The entry's estimate for the current recipe, from its last measure.
  std::uint64_t estimateOf(const Entry& e) const;
  // Whether the entry's encoded file holds its source's MP3 made with the current recipe, as
  // the last look found the files.
  bool isCurrent(const Entry& e) const;
  // The size the entry's node shows on the encoded side.
  std::uint64_t encodedSideBytes(const Entry& e) const;
  void setSize(FS_Node* node, std::uint64_t bytes) const;
  // What the files a look looks at became since the look before, in turn.
  struct WatchChange {
    enum class Kind { kAdded, kRemoved, kCleared, kMeasured, kEncodedFile };
    Kind kind = Kind::kAdded;
    FS_Node* node = nullptr;
    std::string path;  // the source added, or the encoded file made ("" when none is)
    std::optional<SourceStamp> measured;  // none: not to be looked at until measured again
    std::uint64_t encodedTurn = 0;
  };
  struct FileWatch;  // the worker's
  void noteEncodedFile(const Entry& e);
  std::vector<WatchChange> watchChanges_;
  std::shared_ptr<FileWatch> watch_;
  std::vector<Entry> entries_;
  Side side_ = Side::kSources;
  Mp3Recipe recipe_;
  FileSize fileSize_;
  SizeSetter setSize_;
};

// The title a queued file shows: its name with the extension replaced by "mp3".
std::string mp3TitleFor(const std::string& title);
// Whether a name or path ends in ".mp3" (case ignored); asked of every file of an add, it
// copies nothing but the extension.
bool hasMp3Extension(std::string_view name);

}  // namespace quillion
