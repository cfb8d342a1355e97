// SPDX-License-Identifier: GPL-2.0-or-later
// The model of an MP3 disc layout: a data layout (ISO9660 with Joliet) of MP3 files in
// folders, shown in an outline, and its playlist, shown in a table. Any audio file the audio
// filter takes may be dropped: a file that is no MP3 file shows at once under its future name
// (".mp3") and waits in the encoding queue, which the window runs just before a burn. Its
// source is measured on a worker, one file after the other (a file the encoder does not read
// itself is decoded whole); once measured it shows the size its MP3 will have (the frames the
// encoder makes of it with the preferences' recipe), and a source that cannot be read is
// named with why. "VUK_SourcesMeasuredNotification" says that sizes changed. An autorun disc gets
// "playlist.m3u" at its root, and "Play.exe" with the "autorun.inf" that starts it when a player is
// installed.
//
// The tree owns the nodes. The playlist only refers to them: removing a node from the tree
// erases its playlist entry and its queue entry, and nothing else ever frees a node. Files
// added together join the playlist in the order the outline shows them (a folder's files as
// the tree sorts them, not in the order the file system lists them), after those already in
// it.
#pragma once

#include <QAbstractTableModel>
#include <QByteArray>
#include <QStringList>
#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "burn/burn_executor.h"
#include "framework/worker_runner.h"
#include "layout/data_layout_ctlr.h"
#include "layout/mp3_encode_queue.h"
#include "layout/qt_burn_executor.h"
#include "services/playlist.h"

namespace quillion {

class Mp3PlaylistModel;

class Mp3LayoutCtlr : public DataLayoutCtlr {
  Q_OBJECT

 public:
  // Asked for a new empty temporary file with room for `bytes`, named `name` when given;
  // answers its path, or "" when no volume has room.
  using TempFileSource = std::function<QString(std::uint64_t bytes, const QString& name)>;
  // Asked whether a path is one of the application's temporary files.
  using TempPathTest = std::function<bool(const QString& path)>;

  explicit Mp3LayoutCtlr(QObject* parent = nullptr);
  ~Mp3LayoutCtlr() override;

  // An add is read, or the files it brought are still joining the playlist.
  bool isAdding() const override { return DataLayoutCtlr::isAdding() || !listing_.empty(); }
  // The most files that join the playlist in one turn of the event loop: a slice of a hundred
  // thousand files' add holds the main thread a few milliseconds. Tests take smaller ones.
  static constexpr std::size_t kListSlice = 4096;
  void setListSlice(std::size_t files) { listSlice_ = std::max<std::size_t>(files, 1); }

  // The shell's temporary folders unless a test gives its own.
  void setTempFiles(TempFileSource source, TempPathTest isTemporary);

  FS_List* listRef() const { return list_; }
  Mp3PlaylistModel* playlistModel() const { return playlist_; }
  // A playlist read with a layout file: its entries are linked to the tree's nodes of the
  // same path; entries that name no node are left out. The list read is freed here.
  void setListData(FS_List* loaded);
  // Queues every file of the tree that is no MP3 file and not queued yet: their encoded files'
  // places are made on a worker, and they are queued once those are in, as an edit of the
  // tree (after a read of it has let go, after the edits asked for before). The playlist takes
  // the files not listed yet at once.
  void updateMp3Tree();
  // The tracks of a playlist, added at the root and listed in its order.
  void setPlayList(const Playlist& playlist);

  Mp3EncodeQueue& encodeQueue() { return queue_; }
  // The tree and the playlist as a layout file keeps them, naming the user's files, never the
  // encoded copies of a burn under way. Only reads the tree: on the encoded side a copy of it
  // names the sources, the tree itself lent to the burn's workers or read by a count. While
  // the workers hold it, the figures are those kept before they wrote, and the playlist names
  // the files of that tree alone. Both empty when the copy cannot be made.
  struct LayoutMaps {
    QByteArray tree;
    QByteArray list;
  };
  LayoutMaps layoutMaps() const;
  // The queue's nodes still to encode, in order.
  std::vector<FS_Node*> nodesToEncodeArray() const { return queue_.pending(); }
  // A new recipe from the preferences: the sizes follow, reckoned from the measures kept, and
  // sources written since are measured again; then `applied` runs. At once, or when a count
  // copying the tree holds it, once it has let go. Answers whether it differs from the recipe
  // asked for last.
  bool setRecipe(const Mp3Recipe& recipe, std::function<void()> applied = {});
  // Points the queued nodes at their encoded files or their sources; both idempotent. Back at
  // the sources, those written since they were measured are measured again. Edits of the
  // tree: at once, or while a read holds it once it has let go, after the edits asked for
  // before; the playlist and the window hear of them as they land.
  void swapToEncoded();
  void swapToSources();

  // Where sources are measured: the window's workers, asked for at each measure; the model's
  // own until it is given them. Those given outlive the model: its end hands them the removal
  // of its files.
  void setMeasureExecutor(std::function<burn::BurnExecutor&()> executor);
  // Looks on the measuring worker for the measured sources written since, and the encoded files
  // made of them; the sources it finds written are measured again. Until it lands the model
  // counts as measuring: a burn that asks for it and waits encodes no source as it was.
  void lookForChangedSources();
  // A source is measured or waits to be, places for measured sizes are being made, files of
  // a new tree wait for their places to be queued, or the sources are looked at for changes.
  bool isMeasuring() const {
    return measuring_ || reserving_ || placing_ > 0 || looking_ > 0 ||
           queue_.nextToMeasure().has_value();
  }
  // All that is under way is a look for sources changed since they were measured, which
  // mostly finds none: the figures stand as they are unless it does.
  bool onlyLookingForChanges() const {
    return looking_ > 0 && !measuring_ && !reserving_ && placing_ == 0 &&
           !queue_.nextToMeasure().has_value();
  }
  // The sources found unreadable since forgetUnreadableSources(), each with what the
  // measure found: no MP3 can be made of them.
  struct UnreadableSource {
    std::string path;
    Mp3SourceMeasure measure;
  };
  const std::vector<UnreadableSource>& unreadableSources() const { return unreadable_; }
  void forgetUnreadableSources() { unreadable_.clear(); }
  // Points the queued nodes at their sources, empties the queue and deletes every encoded file
  // kept in the temporary folders, as an edit of the tree (as swapToSources); the files go on
  // a worker, once no hold of the tree may read them.
  void cleanEncodedFiles();

  bool isMp3FilterOn() const { return mp3FilterOn_; }
  // Turning the filter on removes every file that is no MP3 file from the layout.
  void setMp3FilterOn(bool on);

  // The autorun files at the root of the disc: "playlist.m3u" written from the playlist, and
  // "Play.exe" with the "autorun.inf" that starts it when a player is installed. The files
  // are written and looked for on a worker, then join the tree as an edit of it; `done` is
  // told, on the main thread, once they are in, what was left out and why, or "". Not told
  // when the files are taken back (or asked for again) meanwhile.
  void createAutoRunMP3CDNodes(std::function<void(const QString& note)> done);
  // Takes the autorun files out as removeNodes does, after the edits asked for before.
  void deleteAutoRunMP3CDNodes();
  bool isAutorunMP3CD() const { return isAutorunCD_; }
  // The playlist file's bytes for the playlist as it stands.
  QByteArray generateMP3Playlist() const;
  // Reads a playlist file and orders the playlist by it: the entries it names come first,
  // in its order, then the rest in their order. Answers how many entries it named.
  int loadPlaylistFile(const QByteArray& bytes);

  // AAC files (".m4a", ".mp4") become AIFF files in the temporary folders first, one at a
  // time on a worker; each joins the layout under the folder it was dropped on (the disc
  // when that folder is gone by then) on the main thread, queued like any file that is no
  // MP3 file, as an edit of the tree. An AIFF file goes with its node, or with the model.
  void convertAACToAIFF(const QString& source, FS_Node* parent);
  QString currentAACConvertFile() const { return aacCurrentFile_; }
  bool isConvertingAAC() const { return aacRunning_; }

  // The playlist's nodes, in order.
  std::vector<FS_Node*> playlistNodes() const;
  // The files of an add still joining the playlist join it now, for whatever reads or
  // reorders it whole.
  void listWaitingFiles() {
    if (!listing_.empty()) listSlice(true);
  }
  // Moves the playlist entries at `rows` (ascending) to stand before `dropRow` (the end when
  // -1 or past it), keeping their order; answers their new rows.
  std::vector<int> movePlaylistRows(const std::vector<int>& rows, int dropRow);
  // How often the files of an add were put in the outline's order by a walk of the whole
  // layout, since the model was made.
  std::uint64_t layoutWalksMade() const { return layoutWalks_; }

 protected:
  FileFilter fileFilter() const override;
  void fileHandedBack(const QString& path, const QString& name, FS_Node* parent) override;
  // A file from another MP3 outline is copied only when the filter takes the name of its
  // path; folders always are.
  CopyTest copyTest() const override;
  bool numbersClashingTitles() const override { return false; }
  void nodeAdded(FS_Node* node) override;
  // Whether a file is an MP3 by its name is asked as it is read.
  FileNote fileNote() const override;
  // A file that is no MP3 file is read under its MP3's title, so that the files of a folder
  // come in the outline's order and the playlist takes them as they come.
  FileTitle fileTitle() const override;
  // The temporary file of each file that is no MP3 file, made on the reading thread.
  FilePlace filePlace() const override;
  void readItemAdded(FS_Node* node, std::vector<FolderRead::File>& files) override;
  void nodesWillBeFreed(const std::vector<FS_Node*>& nodes) override;
  // The playlist, the queue and the places made are kept by file node.
  bool keepsNodeRecords() const override { return true; }
  // A new tree (a layout file's): the playlist starts again from its files in tree order,
  // and every file that is no MP3 file is queued.
  void replaceTree(FS_Tree* tree) override;
  void treeReplaced() override { updateMp3Tree(); }
  void addingEnded() override { listAddedFiles(); }

 private:
  // Queues one file node (in the tree already), encoded into `place`, made for it ("" when none
  // could be); false when there is none or its new title clashes, the node then being the
  // caller's to take out.
  bool queueNode(FS_Node* node, const std::string& place);
  // Takes a file of an add (in the tree) for the playlist, queued first unless `isMp3` or
  // queued already; one that cannot be queued is taken out again. `added` is the node added
  // that holds it (or is it). One added with no place made for it (none given) waits in
  // unplaced_ for placeThenQueue().
  void fileAdded(FS_Node* file, bool isMp3, FS_Node* added,
                 std::optional<std::string> place = std::nullopt);
  // Drops the model's records of a node about to be freed; the files that go with it (its
  // encoded file, the AIFF file it was made from) are added to `files`.
  void forgetNode(FS_Node* node, std::vector<std::string>& files);
  void takeOut(FS_Node* node);
  // Empties the queue; answers its encoded files that lie in the temporary folders.
  std::vector<std::string> takeTemporaryEncodedFiles();
  // The places made for the files of a new tree (updateMp3Tree) are in: those still waiting
  // are queued into them.
  void placesForTreeMade(const std::vector<FS_Node*>& files, const std::vector<std::string>& made);
  // Appends the files added since the last time to the playlist, in tree order: a slice now,
  // the rest in later turns of the event loop.
  void listAddedFiles();
  // Appends the next slice of listing_ to the playlist; `all` takes what is left at once.
  void listSlice(bool all);
  // Adds the files of a playlist, which the MP3 list then keeps in the order given.
  void addInOrderGiven(const QStringList& paths);
  // Starts measuring the next source that needs it, unless one is being measured.
  void measureSources();
  void sourceMeasured(const Mp3EncodeQueue::ToMeasure& job,
                      const std::shared_ptr<Mp3SourceMeasure>& measure);
  void measureApplied(const Mp3EncodeQueue::ToMeasure& job, const Mp3SourceMeasure& measure,
                      bool counted);
  // Places again each encoded file whose MP3 is now expected to be larger than its place
  // was chosen for, where there is room for it.
  void reserveExpectedSizes();
  // Moves the queue to the places made for `wanted` (in order; "" where the disk had no room,
  // the last one asked for then) that its files still need; the rest are removed.
  void placesMade(const std::vector<Mp3EncodeQueue::ShortReservation>& wanted,
                  const std::vector<std::string>& made);
  // Makes a temporary file of each size in turn on the measuring worker, up to the first the
  // disk has no room for (""); `made` is handed them on the main thread while the model lives.
  void makePlaces(std::vector<std::uint64_t> sizes,
                  std::function<void(const std::vector<std::string>&)> made);
  // Points the queued nodes at one side of the queue as an edit of the tree; once it has
  // landed the playlist and the window are told.
  void swapTo(void (Mp3EncodeQueue::*side)());
  // Removes files on the measuring worker, once no hold of the tree may read them any more.
  void removeOnWorker(std::vector<std::string> paths);
  // What a look found lands in turn.
  void sourcesLooked(const std::shared_ptr<const std::vector<Mp3EncodeQueue::SourceLook>>& looked);
  // The temporary files a worker made for the model that no record of it holds yet: the
  // autorun playlist file, an AIFF file and its MP3's place, places for encoded files, between
  // the worker and the edit or the main-thread step that takes them. The model's end removes
  // them with its own; a worker that ends after it removes those it made itself.
  class MadeFiles;
  std::shared_ptr<MadeFiles> madeFiles_;
  int looking_ = 0;  // looks asked for that have not landed
  bool lookAgain_ = false;  // another was asked for while one was under way
  burn::BurnExecutor& measureExecutor();
  bool reserving_ = false;
  bool reserveAgain_ = false;
  // The times the playlist's take of an add walked the whole layout for its order.
  std::uint64_t layoutWalks_ = 0;

  FS_List* list_ = nullptr;
  Mp3PlaylistModel* playlist_ = nullptr;
  Mp3EncodeQueue queue_;
  bool mp3FilterOn_ = false;
  bool isAutorunCD_ = false;
  FS_Node* mp3PlayListNode_ = nullptr;
  FS_Node* mp3AutorunNode_ = nullptr;
  FS_Node* mp3PlayNode_ = nullptr;
  QString mp3PlayListPath_;
  TempFileSource tempFile_;
  TempPathTest isTemporary_;
  bool settingTree_ = false;
  // Files in the tree that the playlist takes at the end of the drop or add under way, in
  // tree order unless they come from a playlist, which keeps its own.
  std::vector<FS_Node*> addedFiles_;
  bool listInOrderAdded_ = false;
  // Files taken into the tree that wait, in order, for their slice of the playlist, from
  // listing_[listed_] on; a file freed meanwhile leaves its place.
  std::vector<FS_Node*> listing_;
  std::size_t listed_ = 0;
  std::size_t listSlice_ = kListSlice;
  bool slicePosted_ = false;
  bool listingSliced_ = false;  // the files listed now took more than one turn
  // The nodes that brought addedFiles_, in turn, each with the number of files it brought:
  // each one's files are in tree order already, so the list need not walk the whole tree for
  // it. Of no use once a node of them or a file is forgotten before the list takes them.
  struct AddedNode {
    FS_Node* node = nullptr;
    std::size_t files = 0;
  };
  std::vector<AddedNode> addedNodes_;
  bool addedNodesStale_ = false;
  // addedFiles_ in tree order without a walk of the whole tree; none when that cannot be told.
  std::optional<std::vector<FS_Node*>> addedFilesInTreeOrder() const;

  struct NodeFree {
    void operator()(FS_Node* node) const { termNode(node); }
  };
  // What a worker made for the autorun files: the playlist file ("" when no room) and
  // whether it was written, and each file's node, detached (none for a file not installed).
  struct AutorunFiles {
    std::string playlist;
    bool written = false;
    std::unique_ptr<FS_Node, NodeFree> playlistNode, playNode, autorunNode;
  };
  static AutorunFiles makeAutorunFiles(const QByteArray& bytes, const TempFileSource& place);
  // Adds the files made for the autorun ask `ask` to the tree; `done` is told once they are in.
  void autorunFilesMade(const std::shared_ptr<AutorunFiles>& made, std::uint64_t ask,
                        std::function<void(const QString& note)> done);
  std::uint64_t autorunAsks_ = 0;

  struct AacConversion {
    QString source;
    FS_Node* parent = nullptr;  // null: the disc
  };
  // What the worker hands back: the AIFF file written and its node, detached, or none, with
  // whether that was for want of room.
  struct AacConverted {
    QString aiff;
    std::unique_ptr<FS_Node, NodeFree> node;
    std::optional<std::string> mp3Place;  // as FilePlace makes it
    bool noRoom = false;
  };
  void startNextAACConversion();
  // Adds the AIFF file made to the tree, then starts the next conversion.
  void aacConverted(const AacConversion& job, AacConverted& done);
  std::vector<AacConversion> aacQueue_;  // waiting, in order; the one converting is first
  QString aacCurrentFile_;
  bool aacRunning_ = false;
  // The AIFF files made of AAC files, by the node that reads each.
  std::unordered_map<FS_Node*, std::string> aiffs_;
  // The files of a new tree, or added with no place made for them, waiting for their places:
  // one freed meanwhile leaves the set, so that a node given the same address later is not
  // taken for it.
  std::unordered_set<FS_Node*> awaitingPlace_;
  // The files of the add under way that came with no place, in order.
  std::vector<FS_Node*> unplaced_;
  // Makes the places of `files` (in awaitingPlace_) on the measuring worker; each still waiting
  // once they are in is queued into its own.
  void placeThenQueue(std::vector<FS_Node*> files);
  int placing_ = 0;  // the places being made for them, asked for

  std::function<burn::BurnExecutor&()> measureExecutor_;
  bool measuring_ = false;
  bool measuredToldLater_ = false;
  // Files measured since the view was last told of new sizes.
  std::vector<FS_Node*> resized_;
  void showNewSizes();
  // The view shows the new sizes, and the window hears that sources were measured, on a
  // later turn of the event loop.
  void tellMeasuredLater();
  std::vector<UnreadableSource> unreadable_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // A recipe asked for whose edit waits for a count to let go of the tree.
  std::optional<Mp3Recipe> recipeAsked_;

  WorkerRunner aacWorker_;  // last: joined before the rest goes
  WorkerRunner measureWorker_;
  burn::WorkerRunnerExecutor ownMeasureExecutor_{measureWorker_};
};

// The playlist table: columns "Track" (from 1), "Title" (without its extension) and "Path";
// rows are reordered by dragging them inside the table.
class Mp3PlaylistModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { kTrackColumn = 0, kTitleColumn = 1, kPathColumn = 2, kColumnCount = 3 };
  explicit Mp3PlaylistModel(Mp3LayoutCtlr& layout);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  Qt::DropActions supportedDropActions() const override;
  bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                       const QModelIndex& parent) const override;
  bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                    const QModelIndex& parent) override;

  void reload();

 private:
  friend class Mp3LayoutCtlr;
  Mp3LayoutCtlr& layout_;
};

}  // namespace quillion
