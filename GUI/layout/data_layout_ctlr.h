// SPDX-License-Identifier: GPL-2.0-or-later
// The model behind the outline of a data disc layout: it owns the layout's content tree,
// shows it with one top row for the disc and the layout below it, renames nodes in place and
// takes what is dropped on the outline: nodes moved inside the outline, nodes copied from
// another data layout, sessions dragged from the session table of its own window and files
// and folders from the desktop. The picture and MP3 layouts
// build their models on this one.
#pragma once

#include <QAbstractItemModel>
#include <QHash>
#include <QIcon>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "burn/tree_edit_gate.h"
#include "layout/adding_source.h"
#include "layout/drag_payload.h"
#include "layout/folder_read.h"
#include "layout/session_import.h"
#include "quillion/FS.h"

namespace quillion {

namespace data_layout_detail {
// The node and every node below it, in a walk's order (the layout's own and its counts' files).
void collectSubtree(FS_Node* node, std::vector<FS_Node*>& out);
}  // namespace data_layout_detail

struct SessionDrag;

class DataLayoutCtlr : public QAbstractItemModel, public AddingSource {
  Q_OBJECT

 public:
  enum Column { kNameColumn = 0, kSizeColumn = 1, kColumnCount = 2 };

  explicit DataLayoutCtlr(QObject* parent = nullptr);
  ~DataLayoutCtlr() override;

  FS_Tree* treeData() const { return tree_; }
  // The handshake every edit of the tree goes through, so that a worker may read the tree
  // between edits: the model's resets and row changes are edits, and code that changes the
  // tree otherwise brackets the change with a TreeEditGate::Edit of it.
  const std::shared_ptr<burn::TreeEditGate>& editGate() const { return editGate_; }
  // Takes the tree over; null and the tree already held are ignored. At once, or while a read
  // holds the old tree once it has let go, after the edits asked for before (the gate's
  // whenFree); `then` runs once the new tree is in.
  void setTreeData(FS_Tree* tree, std::function<void()> then = {});

  void setIsDVDVideo(bool on) { isDVDVideo_ = on; }
  bool isDVDVideo() const { return isDVDVideo_; }
  // Asked, with the "GUIMsgs" keys of its title and message, before a dropped "VIDEO_TS" or
  // "AUDIO_TS" folder replaces the DVD-Video layout's one that holds files; true replaces.
  // Without a question nothing is replaced.
  using ReplaceQuestion = std::function<bool(const QString& titleKey, const QString& messageKey)>;
  void setReplaceQuestion(ReplaceQuestion ask) { askReplace_ = std::move(ask); }
  // While a burn readies the layout its workers may write the tree: a rename is refused, and
  // an add asked for meanwhile waits for the layout to be free again.
  void setLayoutIsBusy(bool on);
  void setDiscSpanningOn(bool on) { isDiscSpanningOn_ = on; }
  // "Folder Replace CD Icon Switch": a single folder dropped on an empty layout becomes the disc.
  void setFolderReplacesDisc(bool on) { folderReplacesDisc_ = on; }
  // A file extension without the point, or the "GUIMsgs" text of "All".
  void setNewFilter(const QString& filter);
  QString filter() const { return filterExtension_; }
  bool filterTest(const QString& name) const;
  // The object the model's notifications name as sender: the window's outline view, or the
  // model itself until the window says otherwise.
  void setNotificationSender(const void* sender) { sender_ = sender; }

  FS_Node* nodeForIndex(const QModelIndex& index) const;
  QModelIndex indexForNode(FS_Node* node, int column = kNameColumn) const;
  // Clears the model's views of the tree after the tree was changed from outside the model:
  // at once, or while a worker holds the tree once it has let go, in turn (the gate's
  // whenUnheld), also while a burn has the tree.
  void reloadData();
  // Sizes changed all over the tree: every row the views have been given (the root and the
  // children of each folder they listed) shows its size again, one notice per folder listed
  // rather than per file of the layout.
  void sizesChanged();
  // Whether the folders' figures of the tree are those a full count (TreeInfo with recompute)
  // would make now: one was made (treeCounted) and nothing changed since but adds from disk
  // that kept them so, their items counted as they were read, and no size was set beside the
  // tree (SizesSetBesideTrees). A count then is needless.
  bool countsCurrent() const;
  // Main thread, between edits: counts the tree's folders in full (TreeInfo with recompute)
  // unless countsCurrent(), as an edit of the tree. True when the figures are counted on
  // return; else the count waits for a read of the tree to let go, after the edits asked for
  // before it, and `counted` runs once it is made.
  bool countTree(std::function<void()> counted = {});
  // As countTree(), the folders summed on a worker of the adding executor (the main thread
  // does it without one): for the count after a burn's loan, which no edit made needless. The
  // tree is lent to that worker meanwhile, as to a burn's (the outline shows the figures kept
  // before it wrote, and the edits asked for wait for it); a count that a new loan overtakes
  // before it writes is made again once that loan ends. False unless counted on return; then
  // `counted` runs on the main thread once the figures stand as a full count makes them.
  bool countTreeOnWorker(std::function<void()> counted = {});
  // How many full counts countTree() and countTreeOnWorker() have made.
  std::uint64_t fullCountsMade() const { return fullCounts_; }

  // The nodes the calling thread has walked to find whether dragged nodes are still in a tree
  // (a move's or a copy's): which thread does that work, for a caller that must keep it off one.
  static std::uint64_t dragNodesWalkedHere();

  // The identity by which the session table of the same window addresses its drags.
  std::uint64_t dragTargetId() const { return modelId_; }
  // Imports the tree of an earlier session (taken over in every case) as importSessionTree
  // does, its clashes counted on from `clashCounter` (shared by the imports of one drop; none
  // counts from 0), then tells the views and the window, and `done` the outcome. At once, or
  // when a count copying the tree holds it, once it has let go, after the edits asked for
  // before.
  void importSession(FS_Tree* imported, const QString& volumeName, bool toFolder,
                     std::shared_ptr<unsigned> clashCounter,
                     std::function<void(const SessionImportOutcome&)> done = {});
  // Takes every item imported from an earlier session out of the layout: at once, or as an
  // import waits, once a count copying the tree has let go, in turn.
  EngineStatus removeImportedItems();

  // Editing from the window. The edits below are made at once, or while a read holds the
  // tree once it has let go, after those asked for before (the gate's whenFree): a node
  // taken by an edit that landed first is left alone then. Within an edit the gate runs they
  // are made at once, and answer for what they did.
  // A new folder titled `title`, numbered "<title><n>" from 1 while a sibling holds the name,
  // under `parent` (the disc when null); null when the tree refuses it, or when it waits.
  FS_Node* newFolder(FS_Node* parent, const QString& title);
  // Files and folders chosen in an open panel, added under `parent` (the disc when null) as
  // a drop of them would be; the report says what was renamed or refused.
  void addPaths(const QStringList& paths, FS_Node* parent);
  // Adds from disk (addPaths, a drop of files) are read as AddingSource says; one asked for
  // while another reads waits for it. A move within the outline is an add too while its nodes
  // are looked for on the worker.
  bool isAdding() const override { return adding_ != nullptr || moving_.has_value(); }
  // Every removal from the tree goes through these, whoever asks for it: each node's row is
  // announced to the views as removed before the node is freed, so no view keeps a row whose
  // node is gone.
  // Takes the nodes out of the tree and frees them; a node below another of them goes with
  // that one. Removing the disc leaves a new, empty disc. Answers how many were removed, or
  // while the removal waits how many are to be. `removed`, when given, is told how many were
  // once the removal has landed, its edit ended: the folders' figures follow each removal, so a
  // count that stood before it stands after it, and the layout is not counted again.
  std::size_t removeNodes(const std::vector<FS_Node*>& nodes,
                          std::function<void(std::size_t removed)> removed = {});
  // One node of this layout, as removeNodes; kErrBadArgument for a node the tree does not
  // hold, else the tree's status (kNoErr while the removal waits).
  EngineStatus removeNode(FS_Node* node);
  // Every node below the disc that `pick` selects, each with everything below it.
  std::size_t removeNodesWhere(const std::function<bool(FS_Node*)>& pick);
  // Runs `change` on the tree between a reset of the views, for a change that is no removal
  // of whole rows (folders made in place, flags that change what rows show), as the edits
  // above are made; `after` runs once it has ended.
  void changeTree(std::function<void(FS_Tree*)> change, std::function<void()> after = {});

  // What the last drop did; cleared when the next drop starts.
  const DropReport& lastDropReport() const { return report_; }
  // A node of the tree named by an edit asked for through the gate: followed across the edits
  // that land before it (a reset of the views between loses no row), null once a removal, a
  // new tree or a model of a kind taking it out (forgetMark) has freed it.
  using Followed = std::shared_ptr<FS_Node*>;
  Followed follow(FS_Node* node);
  // Why a file of the layout could not be read when it was added (the system's words), or
  // empty: such a file is shown marked, and a burn refuses it while it still cannot be read.
  QString unreadableReason(FS_Node* node) const { return unreadable_.value(node).why; }
  // The files of the last drop or add that cannot be read, each as "path (why)"; after a
  // drop or add that found any, the model posts VUK_UnreadableFilesAddedNotification.
  const QStringList& lastUnreadableFiles() const { return unreadableAdded_; }

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  bool hasChildren(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  Qt::DropActions supportedDropActions() const override;
  Qt::DropActions supportedDragActions() const override;
  bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                       const QModelIndex& parent) const override;
  bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                    const QModelIndex& parent) override;

 protected:
  // The private type of drags between outlines of this kind of layout.
  virtual QString dragMimeType() const { return QString::fromLatin1(kDataLayoutMimeType); }
  // The icon of a node; models of other layouts may show their own.
  virtual QIcon iconForNode(FS_Node* node) const;
  // Adds what a node read from disk needs besides being in the tree (picture and MP3
  // layouts keep their own records); the base flags it for disc spanning. A size it sets
  // through the tree (SetTreeNodeDataSize) leaves the folders' figures as a count makes them:
  // the add then needs no count after it (countsCurrent).
  virtual void nodeAdded(FS_Node* node);
  // What the reading thread notes of each file it takes, for readItemAdded; none in the base.
  virtual FileNote fileNote() const { return {}; }
  // The title the reading thread gives each noted file below a folder read; none in the base.
  virtual FileTitle fileTitle() const { return {}; }
  // What the reading thread makes ready for each noted file once the read has ended; none in
  // the base.
  virtual FilePlace filePlace() const { return {}; }
  // As nodeAdded, for an item of a read that noted its files: `files` are those at or below
  // it, in tree order, with their notes and places; a place taken is moved out, one left is
  // dropped with the read. The base takes it as nodeAdded does.
  virtual void readItemAdded(FS_Node* node, std::vector<FolderRead::File>& /*files*/) {
    nodeAdded(node);
  }
  // What the reading thread asks of each file found on disk; the base takes what the filter
  // takes. It must share nothing with the model: it is asked while the model goes on.
  virtual FileFilter fileFilter() const;
  // A file the filter handed back, found under `parent` (in the tree): the model of a kind
  // deals with it on the main thread; the base takes none.
  virtual void fileHandedBack(const QString& /*path*/, const QString& /*name*/,
                              FS_Node* /*parent*/) {}
  // Which nodes dragged in from another outline of this kind are copied, asked where the copy
  // is gathered (CopyTest); the base takes every one.
  virtual CopyTest copyTest() const { return {}; }
  // Whether a title that a sibling holds is numbered ("Readme1.txt"); without numbering the
  // item is refused.
  virtual bool numbersClashingTitles() const { return true; }
  // Called for a node the tree refused, just before it is freed.
  virtual void nodeRefused(FS_Node* node);
  // Called once a drop or an add has added its last node, before it is announced: a model
  // that keeps records of its own across the nodes added (a playlist) completes them here.
  virtual void addingEnded() {}
  // Called with every node about to be freed by a removal or a new tree, before it is, when
  // keepsNodeRecords() says the model of a kind keeps any, or marks or waiting edits make the
  // base look for its nodes anyway.
  virtual void nodesWillBeFreed(const std::vector<FS_Node*>& nodes);
  // Whether the model of a kind keeps records keyed by single nodes of the tree, which a
  // removal must then tell it of one by one (nodesWillBeFreed); the base keeps none.
  virtual bool keepsNodeRecords() const { return false; }
  // Within the edit of setTreeData(): puts `tree` in place of the one held, which is freed off
  // this thread once it has returned (the views reset, nothing left naming its nodes). A model
  // of a kind brackets it with what it keeps of the tree besides.
  virtual void replaceTree(FS_Tree* tree);
  // Once the edit that put a new tree in has ended, before setTreeData()'s `then`.
  virtual void treeReplaced() {}
  // A model of a kind that takes a node out of the tree by itself (nodeAdded) forgets its
  // mark of a file that cannot be read with it, and the edits waiting lose it (follow()).
  void forgetMark(FS_Node* node);
  // Ends the drop or add being made: the items not yet looked at are left out.
  void stopAdding() { stopAdding_ = true; }
  bool addingStopped() const { return stopAdding_; }
  FS_Tree* tree() const { return tree_; }
  // Adds `node` (detached, the caller's) under `parent`, numbering its title while a
  // sibling holds the name. Consumes the node in every case; answers whether it is in the
  // tree, and files a renamed or refused entry of the report under `sourcePath`. The files
  // below it that cannot be read are looked for and marked, unless it comes from `read`,
  // which marked them (markRead) and counted its folders.
  bool addNumbered(FS_Node* node, FS_Node* parent, const QString& sourcePath,
                   const FolderRead* read = nullptr, FolderRead::Item* item = nullptr);
  // Posts with the model's sender; while the model is being reset the names wait for
  // postDeferred(), so that no observer sees the model in the middle of a reset.
  void postChanged(std::initializer_list<const char*> names);
  void postDeferred();
  // Whom the model's notices come from: the view it was given, which its window observes.
  const void* notificationSender() const { return sender_ ? sender_ : this; }
  // After an edit that kept the figures of the count standing before it (`counted`): they
  // stand as counted now unless a size was set beside the tree meanwhile.
  void addKeptCounts(bool counted);
  // For an edit asked for through the gate now, to be asked as it runs: whether the figures
  // stood as counted when it was asked for, with no other edit landed between.
  std::function<bool()> countsStandAtAsk() const;
  // Detached nodes and everything below them, freed off this thread (the process's reaper): a
  // folder of many files takes a while to free.
  static void freeNode(FS_Node* node);
  static void freeNodes(std::vector<FS_Node*> nodes);

 private:
  struct DropTarget {
    bool ok = false;
    FS_Node* node = nullptr;
  };
  DropTarget dropTarget(int row, const QModelIndex& parent) const;
  // The live nodes of this model that the tokens name; empty when any token names none.
  std::vector<FS_Node*> resolveTokens(const std::vector<std::uint64_t>& tokens) const;
  // The nodes the tokens were handed out for, none when any names none: unlike
  // resolveTokens(), without a look at whether each is still in the tree.
  std::vector<FS_Node*> tokenNodes(const std::vector<std::uint64_t>& tokens) const;
  // The nodes the tokens name, each followed (follow()) until a copy into another layout
  // gathers it; none when any token names none.
  std::vector<Followed> followTokens(const std::vector<std::uint64_t>& tokens);
  // `nodes` of this tree, gathered as copies into another layout (`test` asked of each) on
  // that layout's adding worker, within a read of this tree (its gate's) as it stands now:
  // the walk that finds them still in the tree is made there. None when no read can be had
  // now (an edit or a burn's loan of the tree under way).
  std::optional<CopyGather> copyGatherer(std::vector<FS_Node*> nodes, CopyTest test) const;
  // As the gatherer gathers, on this thread.
  std::vector<CopySource> copiesNow(const std::vector<FS_Node*>& nodes, const CopyTest& test) const;
  static DataLayoutCtlr* liveModel(std::uint64_t id);
  // Frees the tree off this thread (the process's reaper), once no burn's worker holds it:
  // a layout of a hundred thousand files takes a while to free.
  static void freeTree(FS_Tree* tree);
  std::uint64_t tokenFor(FS_Node* node) const;
  // The live model of this kind that a drag of this process came from, with the payload it
  // carries; null for none.
  DataLayoutCtlr* payloadSource(const QMimeData* data, DragPayload* payload) const;
  // The "VIDEO_TS" and "AUDIO_TS" folders directly under the disc of a DVD-Video layout,
  // which keep their names and places.
  bool isFixedVideoFolder(FS_Node* node) const;
  bool refusesDraggedNodes(const std::vector<FS_Node*>& nodes, FS_Node* target,
                           bool fromHere) const;

  // Sessions dragged from the window's session table; refused whole when an index is not
  // one of the disc's sessions.
  bool dropSessions(const SessionDrag& drag);
  void moveNodes(const std::vector<FS_Node*>& nodes, FS_Node* target);
  // moveNodes inside one reset of the outline, its posts held until the views are told.
  void moveNodesShown(const std::vector<FS_Node*>& nodes, FS_Node* target);
  // Nodes dragged within this outline, followed from the drop on and moved in turn with the
  // adds: whether each is still in the tree is looked for on the adding worker, within a read
  // of the tree, and the move lands as an edit once the tree is still as that read found it.
  void moveInTurn(std::vector<Followed> nodes, FS_Node* target);
  void moveDragged(std::vector<Followed> nodes, FS_Node* target);
  // Looks for the running move's nodes in the tree as it stands now: on the worker a few
  // times, then on this thread.
  void lookForMoved();
  // The look of move `move` at the tree as `ticket` found it has ended (`read` false: the tree
  // changed before it could look); without a ticket the move looks within the edit it lands in.
  void movedLookedFor(std::uint64_t move, std::optional<burn::TreeEditGate::Ticket> ticket,
                      bool read, bool inTree);
  // Within an edit: moves the running move's nodes, all of them or, when any is gone (looked
  // for in the tree first when `lookHere`), none.
  void landMove(bool lookHere);
  void endMove();
  // Nodes dragged from another outline, followed there from the drop on, and copied as an add
  // from disk is read: looked for in that outline's tree, the copies made and the disk asked on
  // the adding executor when there is one, taken in one edit.
  struct Dragged {
    std::uint64_t sourceId = 0;
    std::vector<Followed> nodes;  // none when the drag named nothing of that outline
  };
  void copyNodes(const Dragged& dragged, FS_Node* target);
  void copyDragged(const Dragged& dragged, FS_Node* target);
  // The model of this kind `dragged` comes from, and its nodes still held there; null for
  // none.
  DataLayoutCtlr* draggedSource(const Dragged& dragged, std::vector<FS_Node*>* nodes) const;
  // The running copy's read found its source changed before it could look: gathered again for
  // that tree as it stands now, on the worker a few times, then on this thread.
  void gatherAgain();
  void copyFromDisk(const std::vector<CopySource>& copies, FS_Node* target);
  std::size_t entriesReadNow() const override { return adding_ ? adding_->entriesRead() : 0; }
  void cancelRead() override;
  // Files and folders from disk, read on the adding executor when there is one, once the
  // adds asked for before have ended.
  void addFromDiskInTurn(const QStringList& paths, FS_Node* target);
  // Makes `add` at `target` now, or once the adds asked for before have ended.
  void addInTurn(FS_Node* target, std::function<void(FS_Node*)> add);
  void addFromDisk(const QStringList& paths, FS_Node* target);
  // What every add does first: a new report, and the tree counted if need be.
  void beginAdd();
  // `read` told what the model notes, titles and places of each file.
  std::shared_ptr<FolderRead> readyRead(std::shared_ptr<FolderRead> read) const;
  // An add made on this thread as an edit, at `target` followed until it runs; `add` answers
  // as takeRead does.
  void addWithinEdit(FS_Node* target, std::function<bool(FS_Node*)> add);
  // Runs `read` on the adding executor; it is taken in once it has ended (addReadEnded).
  void startRead(const std::shared_ptr<FolderRead>& read, FS_Node* target, bool asDisc,
                 bool videoFolder);
  // Runs `read` on the adding executor as the add under way.
  void runRead(const std::shared_ptr<FolderRead>& read);
  // As takeRead; a read of one "VIDEO_TS" or "AUDIO_TS" folder (`videoFolder`) goes to the
  // disc in place of the layout's own, when that may be replaced.
  bool takeAdd(FolderRead& read, FS_Node* target, bool asDisc, bool videoFolder);
  // Takes what `read` brought under `target`, or makes its one folder the disc. Answers
  // whether the folders' figures are as a full count would make them, when they were before.
  bool takeRead(FolderRead& read, FS_Node* target, bool asDisc);
  bool takeFolderAsDisc(FolderRead& read);
  // The files of `item` (a folder read), moved into one item for each of its `children`, by
  // the child each is at or below, in their order; those of none stay in `item`.
  static std::vector<FolderRead::Item> splitFilesByChild(FolderRead::Item& item, FS_Node* folder,
                                                         const std::vector<FS_Node*>& children);
  void addReadEnded(const std::shared_ptr<FolderRead>& read);
  // Lets go of a read nobody takes any more of: what it still holds is freed on a worker.
  void discardRead(const std::shared_ptr<FolderRead>& read);
  // Takes the add's ended read in, as an edit; answers as takeRead does.
  bool takeEndedRead(FolderRead& read);
  // Renames `node` in place; false when the tree refuses the title.
  bool rename(FS_Node* node, const QByteArray& title);
  // Ends an add that took its nodes: says what it added (a drop when `fromDisk`, a copy
  // otherwise), and names files that cannot be read.
  void finishAdding(bool fromDisk = true);
  bool folderBecomesDisc(const QStringList& paths) const;
  bool isVideoFolderDrop(const QStringList& paths) const;
  static bool readIsOneFolder(FolderRead& read);
  // Takes the layout's own folder named as the one at `path` out, asked first when it holds
  // anything; whether the dropped one may go in.
  bool clearVideoFolder(const QString& path);
  // A removal took these nodes: an add under way that was to go into one goes to the disc.
  void addingTargetGone(const std::vector<FS_Node*>& gone);

  const std::vector<FS_Node*>& childrenOf(FS_Node* node) const;
  int rowOf(FS_Node* node) const;
  void forgetViews();
  // The files at or below `node` (being added) that cannot be read, and why.
  static std::vector<UnreadableFile> unreadableFilesAt(FS_Node* node);
  // Marks a file being added; the add names it at its end if it is still marked then.
  void markUnreadable(const UnreadableFile& file);
  // Marks every file of `read` that cannot be read, as markUnreadable marks one, in one step.
  void markRead(FolderRead& read);
  // Ends a drop or add: says so when it added files that cannot be read.
  void tellUnreadable();
  void forgetMarks(const std::vector<FS_Node*>& nodes);
  // The children of `parent` are counted and ordered again when next asked for.
  void forgetOrderOf(FS_Node* parent);
  // Drops the views of `node` (about to be freed, taken from `row` of `parent`) and of what
  // the views showed below it; the siblings after it move up a row.
  void forgetRemoved(FS_Node* node, FS_Node* parent, int row);
  // Drops what the views made of `node` and of every node their lists lead to below it.
  void forgetShownBelow(FS_Node* node);
  // Whether letting go of `top` must look at every node below it: anything kept by node
  // (marks, waiting edits, records of a model of a kind) may name one.
  bool namesNodesBelow(FS_Node* top) const;
  // Before `top` and everything below it leave the tree to be freed: what names them forgets
  // them, the nodes below looked at only when namesNodesBelow() says so.
  void aboutToLetGo(FS_Node* top);
  EngineStatus removeDisc();
  FS_Node* makeFolder(FS_Node* target, const QString& title);
  EngineStatus removeNow(FS_Node* node);
  // The removals of removeNodes, as an edit of their own.
  std::size_t removeTops(const std::vector<FS_Node*>& tops,
                         std::function<void(std::size_t removed)> then);
  // Within an edit the gate runs: whether the figures counted stood until it began.
  bool countsStandInEdit() const;
  // An add of addFromDisk made on this thread, within an edit; answers as takeRead does.
  bool addWhole(const QStringList& paths, FS_Node* target, bool videoFolder);
  void importSessions(const std::shared_ptr<const DiscSessions>& disc, const std::vector<int>& rows);

  FS_Tree* tree_ = nullptr;
  std::shared_ptr<burn::TreeEditGate> editGate_ = std::make_shared<burn::TreeEditGate>();
  // The tree, the edits it had seen and the sizes set beside trees at its last full count.
  struct Counted {
    FS_Tree* tree = nullptr;
    burn::TreeEditGate::Ticket ticket = 0;
    std::uint64_t besideTrees = 0;
  };
  std::optional<Counted> counted_;
  std::uint64_t fullCounts_ = 0;
  // Told once the count waiting for a read of the tree to let go is made; none when none waits.
  std::shared_ptr<std::vector<std::function<void()>>> countWaiters_;
  void treeCounted();
  // The count of countTreeOnWorker(), begun once the tree is not lent; told once made.
  void countOnWorkerWhenBack();
  void countOnWorker();
  bool countingOnWorker_ = false;
  std::vector<std::function<void()>> workerCountWaiters_;
  QString filterExtension_;
  bool layoutIsBusy_ = false;
  bool isDiscSpanningOn_ = false;
  bool isDVDVideo_ = false;
  bool folderReplacesDisc_ = false;
  const void* sender_ = nullptr;
  ReplaceQuestion askReplace_;
  std::uint64_t modelId_ = 0;
  DropReport report_;
  bool deferPosts_ = false;
  std::vector<const char*> deferredPosts_;
  bool stopAdding_ = false;
  // Why each marked file cannot be read.
  UnreadableMarks unreadable_;
  // The marks made during the add under way, in order: each group's nodes with the serial
  // their marks carry and the texts that name them, and marksChanged_ as it stood when the
  // group was made. A mark taken away or made again counts in marksChanged_: while it stands
  // as the group found it, every mark of the group stands, and its texts are taken as they are.
  struct MarksAdded {
    std::vector<FS_Node*> nodes;
    QStringList texts;
    std::uint64_t serial = 0;
    std::uint64_t changes = 0;
  };
  std::vector<MarksAdded> markedAdded_;
  std::uint64_t markSerial_ = 0;
  std::uint64_t marksChanged_ = 0;
  QStringList unreadableAdded_;
  std::shared_ptr<FolderRead> adding_;
  // The drag the running copy gathers from, and how often it has tried: for gatherAgain().
  struct Gathering {
    Dragged dragged;
    int tries = 0;
  };
  std::optional<Gathering> gathering_;
  // The move within this outline under way (moveDragged), numbered so that a look that ends
  // after it was cancelled is known.
  struct Moving {
    std::uint64_t serial = 0;
    std::vector<Followed> nodes;
    Followed target;
    int tries = 0;
  };
  std::optional<Moving> moving_;
  std::uint64_t moveSerial_ = 0;
  FS_Node* addingTarget_ = nullptr;
  bool addingAsDisc_ = false;
  bool addingVideoFolder_ = false;
  // The folders the adds waiting go to, each shared with its add: a folder removed
  // meanwhile leaves null, and its add goes to the disc, as the running add's does.
  std::vector<std::shared_ptr<FS_Node*>> waitingTargets_;
  // The nodes edits asked for through the gate name, while any waits (follow()).
  std::vector<std::weak_ptr<FS_Node*>> followed_;
  // The tops of the removal under way and not yet taken out: none is below another.
  std::unordered_set<FS_Node*> removingTops_;
  // Gone with the model: a read that ends after it is dropped.
  std::shared_ptr<bool> addsAlive_ = std::make_shared<bool>(true);

  // The outline's views of the tree, rebuilt on demand and cleared whenever the tree
  // changes; the tokens handed to drags go with them, so a drag that outlives a change is
  // stale and refused.
  mutable std::unordered_map<FS_Node*, std::vector<FS_Node*>> children_;
  mutable std::unordered_map<FS_Node*, int> rows_;
  mutable QHash<FS_Node*, QIcon> icons_;
  mutable DragTokens<FS_Node> tokens_;
};

}  // namespace quillion
