// SPDX-License-Identifier: GPL-2.0-or-later
#include "layout/folder_read.h"

#include <fcntl.h>
#include <unistd.h>

#include <QStorageInfo>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

namespace quillion {

namespace {

QString pathText(const std::string& path) {
  return QString::fromStdString(path);
}

// A tree that holds an item while its folders are read into it: the tree's own admission of
// each file (no device, no pipe) then applies below the item as it does in the layout.
struct ScratchTree {
  FS_Tree* tree = initTree(initNode(nullptr, "", nullptr, false));
  ~ScratchTree() { termTree(tree); }
  ScratchTree() = default;
  ScratchTree(const ScratchTree&) = delete;
  ScratchTree& operator=(const ScratchTree&) = delete;
};

}  // namespace

std::string numberedTitle(const std::string& title, bool folder, unsigned number) {
  const std::string n = std::to_string(number);
  const auto dot = title.rfind('.');
  if (folder || dot == std::string::npos || dot == 0) return title + n;
  return title.substr(0, dot) + n + title.substr(dot);
}

QString whyUnreadable(const char* path) {
  if (path == nullptr || *path == '\0' || ::faccessat(AT_FDCWD, path, R_OK, AT_EACCESS) == 0)
    return {};
  return QString::fromLocal8Bit(std::strerror(errno));
}

FolderRead::FolderRead(QStringList paths, FileFilter filter, bool numberClashes,
                       std::uint64_t markSerial)
    : paths_(std::move(paths)),
      filter_(std::move(filter)),
      numberClashes_(numberClashes),
      markSerial_(markSerial) {}

FolderRead::FolderRead(std::vector<CopySource> copies, bool temporary, std::uint64_t markSerial)
    : copies_(std::move(copies)), copying_(true), temporary_(temporary), markSerial_(markSerial) {}

FolderRead::~FolderRead() {
  discard();
}

void FolderRead::discard() {
  for (Item& item : items_) {
    termNode(std::exchange(item.node, nullptr));
    for (File& file : item.files)
      if (file.place && !file.place->empty()) place_.drop(*std::exchange(file.place, {}));
  }
  items_.clear();
  copies_.clear();
  unreadable_.clear();
  marks_.clear();
  unreadableTexts_.clear();
  handedBack_.clear();
}

bool FolderRead::leftOver() const {
  for (const Item& item : items_) {
    if (item.node != nullptr) return true;
    for (const File& file : item.files)
      if (file.place && !file.place->empty()) return true;
  }
  return false;
}

void FolderRead::run() {
  // Let go of as soon as it has answered: it may hold what another layout shares.
  if (CopyGather gather = std::exchange(gather_, nullptr); gather && !gather(copies_)) {
    stale_ = true;
    return;
  }
  for (const QString& path : paths_) {
    if (cancelled()) break;
    readPath(path);
  }
  for (const CopySource& source : copies_) {
    if (cancelled()) break;
    copyItem(source);
  }
  // Nobody takes a cancelled read: its nodes go here, off the interface's thread.
  if (cancelled()) return discard();
  if (!place_) return;
  for (Item& item : items_)
    for (File& file : item.files) {
      if (cancelled()) return discard();
      file.place = place_.make(file.node, file.noted);
    }
}

void FolderRead::noteUnreadable(FS_Node* node) {
  // A link taken as itself is read as its text, which needs no permission.
  if (IsFolderNode(node) || IsISO9660ImportItem(node) || isSymbolic(node)) return;
  const char* path = GetFullPathNameNode(node);
  QString why = whyUnreadable(path);
  if (why.isEmpty()) return;
  const QString fullPath = QString::fromUtf8(path);
  marks_.insert(node, {why, markSerial_});
  unreadableTexts_ << fullPath + QStringLiteral(" (") + why + QLatin1Char(')');
  unreadable_.push_back({node, fullPath, std::move(why)});
}

void FolderRead::readPath(const QString& path) {
  namespace fs = std::filesystem;
  const fs::path fsPath(path.toStdString());
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(fsPath, ec);
  entriesRead_.fetch_add(1, std::memory_order_relaxed);
  if (ec || !fs::exists(status)) {
    report_.refused.push_back({path, kErrFileAccess});
    return;
  }
  const bool link = fs::is_symlink(status);
  const bool folder = fs::is_directory(status);
  std::string title = fsPath.filename().string();
  if (fsPath == fsPath.root_path()) title = QStorageInfo::root().displayName().toStdString();
  if (!folder) {
    const FileVerdict verdict = filter_(path, QString::fromStdString(title));
    if (verdict == FileVerdict::kHandBack)
      handedBack_.push_back({path, QString::fromStdString(title), nullptr, items_.size()});
    if (verdict != FileVerdict::kTake) return;
  }
  FS_Node* node = initNode(fsPath.c_str(), title.c_str(), nullptr, link);
  if (!IsValid(node)) {
    report_.refused.push_back({path, kErrFileAccess});
    termNode(node);
    return;
  }
  if (link) setSymbolic(node, true);
  const bool readIt = IsFolderNode(node) && !IsShortcutNode(node) && !link;
  if (readIt) SetIsExpandedNode(node, true);
  Item item;
  item.node = node;
  item.path = path;
  {
    ScratchTree scratch;
    if (AddTreeNode(scratch.tree, node, nullptr) == kNoErr) {
      if (readIt) readFolder(scratch.tree, fsPath.string(), node);
      // Counted here, read or not, off the interface's thread: the layout's tree takes every
      // item's counts as they are, a file's rounded size with them.
      (void)TreeInfo(scratch.tree, nullptr, nullptr, nullptr, nullptr, true);
      countedBlockSize_ = TreeBlockSize(scratch.tree);
      (void)RemoveTreeNode(scratch.tree, node, false);
      item.counted = true;
    } else if (IsFolderNode(node)) {
      report_.refused.push_back({path, kErrFileAccess});
      termNode(node);
      return;
    }
    // A file the tree does not admit goes on uncounted: the layout refuses it with its reason.
  }
  noteUnreadable(node);
  listFiles(item);
  items_.push_back(std::move(item));
}

void FolderRead::copyItem(const CopySource& source) {
  FS_Node* node = copyNode(source);
  if (node == nullptr) return;
  Item item;
  item.node = node;
  item.path = QString::fromStdString(source.path);
  {
    // Counted as a read item is; one the tree does not admit is refused by the layout.
    ScratchTree scratch;
    if (AddTreeNode(scratch.tree, node, nullptr) == kNoErr) {
      (void)TreeInfo(scratch.tree, nullptr, nullptr, nullptr, nullptr, true);
      countedBlockSize_ = TreeBlockSize(scratch.tree);
      (void)RemoveTreeNode(scratch.tree, node, false);
      item.counted = true;
    }
  }
  noteUnreadable(node);
  listFiles(item);
  items_.push_back(std::move(item));
}

FS_Node* FolderRead::copyNode(const CopySource& source) {
  entriesRead_.fetch_add(1, std::memory_order_relaxed);
  const char* path = source.path.empty() ? nullptr : source.path.c_str();
  if (!source.folder) {
    if (source.imported) return nullptr;
    return initNode(path, source.title.c_str(), nullptr, source.symbolic);
  }
  // A folder made in the layout or imported has no folder behind it, nor has one whose path
  // is no folder any more: it is copied as a new folder of the same title.
  FS_Node* copy = initNode(source.imported ? nullptr : path, source.title.c_str(), nullptr, false);
  if (!IsFolderNode(copy)) {
    termNode(copy);
    copy = initNode(nullptr, source.title.c_str(), nullptr, false);
  }
  SetIsExpandedNode(copy, true);
  for (const CopySource& child : source.children) {
    if (cancelled()) break;
    if (child.imported && !child.folder) continue;
    FS_Node* childCopy = copyNode(child);
    if (childCopy == nullptr) continue;
    // A file that is gone from disk since it was laid out is not copied in silence.
    EngineStatus status = IsFolderNode(childCopy) || IsValid(childCopy) ? kNoErr : kErrFileAccess;
    if (status == kNoErr) status = AddChildNode(copy, childCopy);
    if (status != kNoErr) {
      report_.refused.push_back({QString::fromStdString(child.path), status});
      termNode(childCopy);
      continue;
    }
    if (temporary_) SetTempNode(childCopy, true);
    noteUnreadable(childCopy);
  }
  // An imported folder is worth copying only for what it holds that is not imported.
  if (source.imported && GetNumberOfChildren(copy) == 0) {
    termNode(copy);
    return nullptr;
  }
  return copy;
}

void FolderRead::listFiles(Item& item) const {
  if (!note_) return;
  if (!IsFolderNode(item.node)) {
    item.files.push_back({item.node, note_(item.node), std::nullopt});
    return;
  }
  listFilesBelow(item);
  if (!title_) return;
  // A file that changes its title may change its place among its siblings: listed again.
  bool retitled = false;
  for (const File& file : item.files) {
    const std::string title = title_(file.node, file.noted);
    if (title.empty() || title == GetTitleNode(file.node)) continue;
    retitled = SetTitleNode(file.node, title.c_str(), true) == kNoErr || retitled;
  }
  if (!retitled) return;
  std::unordered_map<FS_Node*, bool> noted;
  noted.reserve(item.files.size());
  for (const File& file : item.files) noted.emplace(file.node, file.noted);
  item.files.clear();
  listFilesBelow(item, &noted);
}

void FolderRead::listFilesBelow(Item& item, const std::unordered_map<FS_Node*, bool>* noted) const {
  struct Walk {
    const FileNote& note;
    const std::unordered_map<FS_Node*, bool>* noted;
    std::vector<File>& files;
  } walk{note_, noted, item.files};
  (void)VisitAllNodeChildren(
      item.node,
      [](FS_Node* node, bool*, void* context, std::uint16_t, bool*) {
        if (IsFolderNode(node)) return;
        auto* w = static_cast<Walk*>(context);
        w->files.push_back(
            {node, w->noted != nullptr ? w->noted->at(node) : w->note(node), std::nullopt});
      },
      &walk);
}

bool FolderRead::addNumbered(FS_Tree* scratch, FS_Node* node, FS_Node* parent,
                             const QString& sourcePath) {
  EngineStatus status = AddTreeNode(scratch, node, parent);
  const std::string title = GetTitleNode(node);
  const unsigned numbers = numberClashes_ ? kMaxTitleNumber : 0;
  for (unsigned n = 1; status == kErrTreeDuplicateTitle && n <= numbers; ++n) {
    const std::string next = numberedTitle(title, IsFolderNode(node), n);
    if (SetTitleNode(node, next.c_str(), false) != kNoErr) break;
    status = AddTreeNode(scratch, node, parent);
  }
  if (status != kNoErr) {
    report_.refused.push_back({sourcePath, status});
    termNode(node);
    return false;
  }
  if (GetTitleNode(node) != title)
    report_.renamed.push_back({sourcePath, QString::fromUtf8(GetTitleNode(node))});
  return true;
}

void FolderRead::readFolder(FS_Tree* scratch, const std::string& path, FS_Node* parent) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(path, ec);
  if (ec) {
    report_.refused.push_back({pathText(path), kErrFileAccess});
    return;
  }
  // The folder's order is the file system's; the tree keeps its own order anyway.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (cancelled()) return;
    const fs::path entryPath = it->path();
    const fs::file_status status = it->symlink_status(ec);
    entriesRead_.fetch_add(1, std::memory_order_relaxed);
    if (ec) {
      report_.refused.push_back({pathText(entryPath.string()), kErrFileAccess});
      continue;
    }
    const bool link = fs::is_symlink(status);
    const bool folder = fs::is_directory(status);
    const std::string name = entryPath.filename().string();
    if (!folder) {
      const QString entry = pathText(entryPath.string());
      const QString title = QString::fromStdString(name);
      const FileVerdict verdict = filter_(entry, title);
      if (verdict == FileVerdict::kHandBack)
        handedBack_.push_back({entry, title, parent, items_.size()});
      if (verdict != FileVerdict::kTake) continue;
    }
    FS_Node* node = initNode(entryPath.c_str(), name.c_str(), nullptr, link);
    if (!IsValid(node)) {
      report_.refused.push_back({pathText(entryPath.string()), kErrFileAccess});
      termNode(node);
      continue;
    }
    if (folder) SetIsExpandedNode(node, true);
    if (!addNumbered(scratch, node, parent, pathText(entryPath.string()))) continue;
    noteUnreadable(node);
    if (folder) readFolder(scratch, entryPath.string(), node);
  }
  if (ec) report_.refused.push_back({pathText(path), kErrFileAccess});
}

}  // namespace quillion
