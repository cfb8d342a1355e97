// SPDX-License-Identifier: GPL-2.0-or-later
// What an add brings in from disk, read apart from the layout: each path chosen or dropped
// becomes one detached node with everything below it, its folders walked, its files' catalog
// information and readability looked at and the filter asked. Nothing of it touches the
// layout's tree or the interface, so a worker reads it while the window goes on; the layout's
// model then takes the finished nodes in at once.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "quillion/FS.h"

namespace quillion {

// What a drop or an add did besides adding nodes, for the window to show: items that took a
// numbered title because their name was taken under the same folder, and items that could
// not be added at all.
struct DropReport {
  struct Renamed {
    QString path;      // where the item came from
    QString newTitle;  // the title it has in the layout
  };
  struct Refused {
    QString path;
    EngineStatus status = kNoErr;
  };
  std::vector<Renamed> renamed;
  std::vector<Refused> refused;
  bool empty() const { return renamed.empty() && refused.empty(); }
};

// A file being added that this process may not read, and why in the system's words.
struct UnreadableFile {
  FS_Node* node = nullptr;
  QString path;
  QString why;
};

// Why a file of a layout cannot be read, and the mark's serial number, so that a mark made
// during an add is told from a later one on a node at the same address.
struct UnreadableMark {
  QString why;
  std::uint64_t serial = 0;
};
using UnreadableMarks = QHash<FS_Node*, UnreadableMark>;

// Why this process may not read the file at `path`; empty when it may. Asked with the rights
// the process acts with, as a burn will open it, and without opening it: a device takes an
// open as an order.
QString whyUnreadable(const char* path);

// Whether a file found on disk goes into the layout: taken, left out, or handed back to the
// layout's model to deal with on the main thread after the add (a file it converts first).
enum class FileVerdict { kTake, kSkip, kHandBack };
// Asked on the reading thread with the file's path and name: it must share nothing with the
// interface.
using FileFilter = std::function<FileVerdict(const QString& path, const QString& name)>;
// What the layout's model asks of each file taken, on the reading thread and by the file's
// node as read (its path and title): what it would otherwise ask of every file on the main
// thread once the add is taken in. It must share nothing with the interface.
using FileNote = std::function<bool(FS_Node* file)>;
// The title a file below a folder read takes in the layout, given its note; "" keeps its own.
// Asked on the reading thread, so that the files are listed in the order the outline will
// show them; it must share nothing with the interface.
using FileTitle = std::function<std::string(FS_Node* file, bool noted)>;
// What the layout's model makes ready for a noted file on the reading thread once the read has
// ended, so that its take asks the file system nothing (a temporary file of its own): a path,
// "" when it could not be made, none when the file needs none. `drop` undoes one the take
// did not use (the read cancelled, the file left out), on whatever thread frees the read.
// Both must share nothing with the interface.
struct FilePlace {
  std::function<std::optional<std::string>(FS_Node* file, bool noted)> make;
  std::function<void(const std::string& place)> drop;
  explicit operator bool() const { return make && drop; }
};

// A node of another layout to be copied, taken from it on the main thread as plain data: the
// copy is made from this where the add is read, and the disk is asked there.
struct CopySource {
  std::string path;  // the file or folder behind the node; empty for none
  std::string title;
  bool folder = false;
  bool imported = false;  // from an earlier session: no file of its own to copy
  bool symbolic = false;
  std::vector<CopySource> children;
};
// Whether a node dragged in from another layout is copied, by its path and whether it is a
// folder. Asked where the copy is gathered, on the reading thread: it must share nothing with
// the interface.
using CopyTest = std::function<bool(const std::string& path, bool folder)>;
// What a read of copies gathers first, on the reading thread: `copies` filled in; false when
// what it was to copy changed before it could look.
using CopyGather = std::function<bool(std::vector<CopySource>& copies)>;

class FolderRead {
 public:
  // A file at or below an item, with its note.
  struct File {
    FS_Node* node = nullptr;
    bool noted = false;
    // With places (placeFiles): what was made ready for it; the take moves it out.
    std::optional<std::string> place;
  };
  // An item read: a detached node, the read's until it is taken.
  struct Item {
    FS_Node* node = nullptr;
    QString path;
    // Its sizes, and those of everything below it, counted in blocks of countedBlockSize().
    bool counted = false;
    // With a note (noteFiles): the files at or below it in the order the tree keeps them.
    std::vector<File> files;
  };
  // A file the filter handed back, with the folder it was found in (null: directly among the
  // paths) and the item that folder belongs to.
  struct HandedBack {
    QString path;
    QString name;
    FS_Node* folder = nullptr;
    std::size_t item = 0;
  };

  // `numberClashes`: a title a sibling holds is numbered ("Readme1.txt") rather than refused.
  // `markSerial`: the serial of the marks it makes of the files that cannot be read.
  FolderRead(QStringList paths, FileFilter filter, bool numberClashes,
             std::uint64_t markSerial = 0);
  // A read that copies the nodes of another layout instead of reading paths: each item is a
  // copy of one source, with the files gone from disk since they were laid out refused, and
  // the nodes below each (not the items) made temporary for disc spanning when `temporary`.
  FolderRead(std::vector<CopySource> copies, bool temporary, std::uint64_t markSerial = 0);
  ~FolderRead();  // frees the items not taken
  FolderRead(const FolderRead&) = delete;
  FolderRead& operator=(const FolderRead&) = delete;

  // Before run(), for a read of copies: its sources are gathered by `gather` as it starts. One
  // whose gather answers false reads nothing and is stale().
  void gatherCopies(CopyGather gather) { gather_ = std::move(gather); }
  bool stale() const { return stale_; }
  // Before run(): each item then lists its files, each with `note`'s answer.
  void noteFiles(FileNote note) { note_ = std::move(note); }
  bool notesFiles() const { return static_cast<bool>(note_); }
  // Before run(), with a note: the files below each folder read take their titles from
  // `title` before they are listed. A title a sibling holds is left as it was.
  void titleFiles(FileTitle title) { title_ = std::move(title); }
  // Before run(), with a note: each file listed is given its place once every path is read.
  void placeFiles(FilePlace place) { place_ = std::move(place); }
  // Reads every path, once, on any thread. A read cancelled meanwhile stops at the next entry
  // and frees what it read.
  void run();
  // From any thread.
  void cancel() { cancelled_.store(true); }
  bool cancelled() const { return cancelled_.load(); }
  // The files and folders read so far, from any thread.
  std::size_t entriesRead() const { return entriesRead_.load(std::memory_order_relaxed); }
  // Frees every item now, and drops the places not taken (on a worker, for a large read
  // nobody takes), with what the read kept to take them: the lists of files, the sources of
  // its copies.
  void discard();
  // Whether discard() would free a node or drop a place: an item not taken, or a place made
  // that no file took.
  bool leftOver() const;

  // After run(), on the thread that takes the items.
  const QStringList& paths() const { return paths_; }
  bool copies() const { return copying_; }
  std::vector<Item>& items() { return items_; }
  const DropReport& report() const { return report_; }
  const std::vector<UnreadableFile>& unreadable() const { return unreadable_; }
  const std::vector<HandedBack>& handedBack() const { return handedBack_; }
  // The files that cannot be read, made ready on the reading thread for the layout to take in
  // one step: their marks, and the text that names each, "path (why)", parallel to
  // unreadable().
  UnreadableMarks& marks() { return marks_; }
  QStringList& unreadableTexts() { return unreadableTexts_; }
  std::uint64_t markSerial() const { return markSerial_; }
  // The bytes of the blocks in which the folders among the items were counted
  // (AddCountedTreeNode).
  std::uint32_t countedBlockSize() const { return countedBlockSize_; }

 private:
  void readPath(const QString& path);
  void copyItem(const CopySource& source);
  // A detached copy of `source`, or null for one with nothing of its own to copy.
  FS_Node* copyNode(const CopySource& source);
  // Reads the folder at `path` into `parent`, which `scratch` holds, recursively.
  void readFolder(FS_Tree* scratch, const std::string& path, FS_Node* parent);
  bool addNumbered(FS_Tree* scratch, FS_Node* node, FS_Node* parent, const QString& sourcePath);
  void noteUnreadable(FS_Node* node);
  void listFiles(Item& item) const;
  // The files below a folder item in tree order, with the notes of `noted` when given.
  void listFilesBelow(Item& item,
                      const std::unordered_map<FS_Node*, bool>* noted = nullptr) const;

  QStringList paths_;
  std::vector<CopySource> copies_;
  bool copying_ = false;
  CopyGather gather_;
  bool stale_ = false;
  bool temporary_ = false;
  FileFilter filter_;
  FileNote note_;
  FileTitle title_;
  FilePlace place_;
  bool numberClashes_ = true;
  std::uint64_t markSerial_ = 0;
  std::uint32_t countedBlockSize_ = 0;
  std::atomic<bool> cancelled_{false};
  std::atomic<std::size_t> entriesRead_{0};
  std::vector<Item> items_;
  DropReport report_;
  std::vector<UnreadableFile> unreadable_;
  UnreadableMarks marks_;
  QStringList unreadableTexts_;
  std::vector<HandedBack> handedBack_;
};

// "name" with a number before its extension for files ("Readme1.txt"), after the whole title
// for folders ("Docs1"), as new folders and imported sessions are numbered.
std::string numberedTitle(const std::string& title, bool folder, unsigned number);
// Numbered titles are tried this many times before the item is refused.
inline constexpr unsigned kMaxTitleNumber = 9999;

}  // namespace quillion
