// SPDX-License-Identifier: GPL-2.0-or-later
#include "layout/mp3_layout_ctlr.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QMimeData>
#include <QModelIndex>
#include <QStringList>
#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "burn/layout_holds.h"
#include "burn/tree_edit_gate.h"
#include "framework/main_thread.h"
#include "framework/notification_center.h"
#include "framework/xdg_paths.h"
#include "layout/layout_maps.h"
#include "layout/mp3_encode_job.h"
#include "layout/mp3_encoder_window_controller.h"
#include "layout/mp3_playlist_file.h"
#include "services/audio_bmp_mgr.h"
#include "services/layout_services.h"
#include "services/notification_names.h"
#include "services/temp_folder_mgr.h"
#include "services/zeb_utils.h"

namespace quillion {
namespace mp3_layout_detail {

constexpr char kPlaylistMime[] = "application/x-quillion-mp3-playlist-rows";
const char* const kAutorunName = "autorun.inf";
const char* const kPlayName = "Play.exe";
const char* const kPlaylistName = "playlist.m3u";

// A file opened for reading by its path, closed when it goes; -1 when it could not be opened.
struct OpenedFile {
  int fd;
  explicit OpenedFile(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;
  ~OpenedFile() {
    if (fd >= 0) ::close(fd);
  }
};

QString mp3LowerSuffix(const QString& name) {
  return QFileInfo(name).suffix().toLower();
}

// A file that goes on the disc as it is, by the name of the file it was read from.
bool isMp3File(FS_Node* file) {
  const char* path = GetFullPathNameNode(file);
  return hasMp3Extension(path != nullptr ? path : "");
}

void collectFileProc(FS_Node* node, bool*, void* context, std::uint16_t, bool*) {
  if (!IsFolderNode(node)) static_cast<std::vector<FS_Node*>*>(context)->push_back(node);
}

// The files at or below `node`, in tree order, in one walk: a child found by its index is a
// walk along its siblings.
void collectFileNodes(FS_Node* node, std::vector<FS_Node*>& out) {
  if (!IsFolderNode(node)) {
    out.push_back(node);
    return;
  }
  (void)VisitAllNodeChildren(node, collectFileProc, &out);
}

// The titles from below the root down to the node.
QStringList titlesFromRoot(FS_Node* node) {
  QStringList titles;
  for (FS_Node* n = node; n != nullptr && GetParentNode(n) != nullptr; n = GetParentNode(n))
    titles.prepend(QString::fromUtf8(GetTitleNode(n)));
  return titles;
}

FS_Node* childTitled(FS_Node* folder, const QString& title) {
  const std::uint32_t n = GetNumberOfChildren(folder);
  FS_Node* caseless = nullptr;
  for (std::uint32_t i = 0; i < n; ++i) {
    FS_Node* child = GetChildNodeAtIndex(folder, i);
    const QString t = QString::fromUtf8(GetTitleNode(child));
    if (t == title) return child;
    if (caseless == nullptr && t.compare(title, Qt::CaseInsensitive) == 0) caseless = child;
  }
  return caseless;
}

// Removes files a worker made that no model will take.
void removeMade(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) (void)removeTemporaryFile(path);
}

}  // namespace mp3_layout_detail

using namespace mp3_layout_detail;

class Mp3LayoutCtlr::MadeFiles {
 public:
  // Any thread. Kept until taken (empty paths are no files); false once the model has gone,
  // the files then being the caller's to remove.
  [[nodiscard]] bool keep(const std::vector<std::string>& paths) {
    const std::lock_guard lock(mutex_);
    if (closed_) return false;
    for (const std::string& path : paths)
      if (!path.empty()) paths_.push_back(path);
    return true;
  }
  // Main thread: a record of the model, or a removal, holds them now.
  void take(const std::vector<std::string>& paths) {
    const std::lock_guard lock(mutex_);
    if (paths_.empty()) return;
    for (const std::string& path : paths)
      if (const auto it = std::ranges::find(paths_, path); it != paths_.end()) paths_.erase(it);
  }
  // The model's end: the files kept and never taken. None is kept after it.
  std::vector<std::string> close() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    return std::exchange(paths_, {});
  }

 private:
  std::mutex mutex_;
  bool closed_ = false;
  std::vector<std::string> paths_;
};

Mp3LayoutCtlr::Mp3LayoutCtlr(QObject* parent)
    : DataLayoutCtlr(parent), list_(initList()), playlist_(new Mp3PlaylistModel(*this)) {
  playlist_->setParent(this);
  madeFiles_ = std::make_shared<MadeFiles>();
  tempFile_ = [](std::uint64_t bytes, const QString& name) {
    TempFolderMgr* temp = layoutServices().tempFolders;
    return temp != nullptr ? temp->getTempFilePathBySize(bytes, name) : QString();
  };
  isTemporary_ = [](const QString& path) {
    TempFolderMgr* temp = layoutServices().tempFolders;
    return temp != nullptr && temp->isTemporaryPath(path);
  };
  // A file is planned by its MP3's size: the frames the encoder makes of it with the recipe
  // the preferences choose.
  (void)queue_.setRecipe(chosenMp3Recipe());
  // A size the queue sets reaches the folders above the file at once, so that a measure or a
  // recipe leaves the folders' figures as a count makes them: the window need not count the
  // whole layout again after it. A node outside the tree takes it beside the tree.
  queue_.setSizeSetter([this](FS_Node* node, std::uint64_t bytes) {
    if (SetTreeNodeDataSize(tree(), node, bytes) != kNoErr) setDataSize(node, bytes);
  });
}

Mp3LayoutCtlr::~Mp3LayoutCtlr() {
  // A measure or a conversion under way reads or writes its file to its end; no result is
  // taken any more.
  alive_.reset();
  aacWorker_.cancelAndJoin();
  // A burn's worker that a closed window let go of may still read the tree and the files its
  // nodes point at. The tree goes whole as it stands, and the encoded files, the playlist file
  // and the AIFF files go on a worker, as a node's do (a layout of many would hold the main
  // thread), once the last such worker has let go of it. Handed over before the model's own
  // worker is joined: work handed to it runs before it ends.
  std::vector<std::string> files = takeTemporaryEncodedFiles();
  if (!mp3PlayListPath_.isEmpty()) files.push_back(mp3PlayListPath_.toStdString());
  for (auto& [node, aiff] : aiffs_) files.push_back(std::move(aiff));
  // So do the files made for edits that never landed, or whose results the joined worker
  // dropped; a worker of the window's that makes one later removes it itself.
  for (std::string& made : madeFiles_->close()) files.push_back(std::move(made));
  removeOnWorker(std::move(files));
  measureWorker_.cancelAndJoin();
  // The list only refers to the tree's nodes: it is emptied, never made to free them.
  (void)ClearList(list_, false);
  termList(list_);
}

void Mp3LayoutCtlr::setTempFiles(TempFileSource source, TempPathTest isTemporary) {
  tempFile_ = std::move(source);
  isTemporary_ = std::move(isTemporary);
}

// ---- acceptance and the queue ----

CopyTest Mp3LayoutCtlr::copyTest() const {
  // The filter as it stands now: the test is asked where the copy is gathered.
  return [mp3Only = mp3FilterOn_, filter = DataLayoutCtlr::fileFilter()](const std::string& path,
                                                                         bool folder) {
    if (folder) return true;
    const QString file = QString::fromStdString(path);
    const QString name = QFileInfo(file).fileName();
    if (mp3Only) return mp3LowerSuffix(name) == QLatin1String("mp3");
    return filter(file, name) == FileVerdict::kTake;
  };
}

FileFilter Mp3LayoutCtlr::fileFilter() const {
  // AAC files, protected or not, are dealt with here once the add is taken in.
  return [mp3Only = mp3FilterOn_, filter = DataLayoutCtlr::fileFilter()](const QString& path,
                                                                         const QString& name) {
    const QString ext = mp3LowerSuffix(name);
    if (mp3Only) return ext == QLatin1String("mp3") ? FileVerdict::kTake : FileVerdict::kSkip;
    const FileVerdict verdict = filter(path, name);
    if (verdict != FileVerdict::kTake) return verdict;
    if (ext == QLatin1String("m4p") || ZEBUtils::audioNeedsConvert(name))
      return FileVerdict::kHandBack;
    return FileVerdict::kTake;
  };
}

void Mp3LayoutCtlr::fileHandedBack(const QString& path, const QString& name, FS_Node* parent) {
  // Protected AAC files cannot be decoded; they are named to the user and left out.
  if (mp3LowerSuffix(name) == QLatin1String("m4p")) {
    NotificationCenter::instance().post(QString::fromLatin1(VUK_M4PMP3TracksAddedNotification),
                                        notificationSender(), {{QStringLiteral("path"), path}});
    return;
  }
  convertAACToAIFF(path, parent);
}

void Mp3LayoutCtlr::convertAACToAIFF(const QString& source, FS_Node* parent) {
  NotificationCenter::instance().post(QString::fromLatin1(VUK_ConvertingAACToAIFFNotification),
                                      notificationSender());
  FS_Node* root = GetRootTreeNode(tree());
  aacQueue_.push_back({source, parent == root ? nullptr : parent});
  if (!aacRunning_) startNextAACConversion();
}

void Mp3LayoutCtlr::startNextAACConversion() {
  if (aacQueue_.empty()) {
    aacRunning_ = false;
    aacCurrentFile_.clear();
    postChanged({VUK_FilesAddedNotification, VUK_LayoutChangedNotification,
                 VUK_FinishedConvertingAACToAIFFNotification});
    return;
  }
  aacRunning_ = true;
  const AacConversion job = aacQueue_.front();
  aacCurrentFile_ = QFileInfo(job.source).fileName();
  // The worker sizes the file, makes its place and writes it; the tree is changed here, on
  // the main thread, one file after the other in the order they came.
  aacWorker_.run(
      [job, place = tempFile_, mp3Place = filePlace(), kept = madeFiles_](std::stop_token) {
        AacConverted done;
        // Opened once, sized and converted through that open file: a file put at its path
        // meanwhile is neither converted into the place sized for it nor in its stead.
        const std::string source = job.source.toStdString();
        const OpenedFile opened(source);
        // An unreadable file is no question of room.
        if (opened.fd < 0) return done;
        const std::uint64_t bytes = AudioBMP_Mgr::decodedBytes(opened.fd, source);
        if (bytes == 0) return done;
        const QString name = QFileInfo(job.source).completeBaseName() + QStringLiteral(".aif");
        done.aiff = place ? place(bytes + kAiffHeaderBytes, name) : QString();
        if (done.aiff.isEmpty()) {
          done.noRoom = true;
          return done;
        }
        AudioBMP_Mgr converter({{source, done.aiff.toStdString()}}, {}, {}, nullptr);
        converter.readOpenSource(opened.fd);
        const QByteArray path = done.aiff.toUtf8();
        const QByteArray title = QFileInfo(done.aiff).fileName().toUtf8();
        if (allConverted(converter.convertFile()))
          done.node.reset(initNode(path.constData(), title.constData(), nullptr, false));
        if (!IsValid(done.node.get())) {
          (void)removeTemporaryFile(done.aiff.toStdString());
          done.aiff.clear();
          return done;
        }
        // Its MP3's place, as an add makes it where it is read.
        if (mp3Place) done.mp3Place = mp3Place.make(done.node.get(), false);
        // The model's until its edit takes them: a model gone meanwhile removes them.
        const std::vector<std::string> made{done.aiff.toStdString(),
                                            done.mp3Place.value_or(std::string())};
        if (!kept->keep(made)) {
          removeMade(made);
          return AacConverted{};
        }
        return done;
      },
      [this](AacConverted done) {
        const AacConversion asked = aacQueue_.front();
        aacQueue_.erase(aacQueue_.begin());
        if (done.noRoom)
          NotificationCenter::instance().post(QString::fromLatin1(VUK_NoFreeSpaceNotification),
                                              notificationSender());
        if (!done.aiff.isEmpty())
          aacConverted(asked, done);
        else
          startNextAACConversion();
      });
}

void Mp3LayoutCtlr::aacConverted(const AacConversion& job, AacConverted& done) {
  // Kept whole for the edit, which may land on a later turn; the folder followed there.
  auto made = std::make_shared<AacConverted>(std::move(done));
  std::weak_ptr<bool> alive = alive_;
  changeTree(
      [this, alive, made, parent = follow(job.parent)](FS_Tree* t) {
        if (!alive.lock()) return;
        madeFiles_->take({made->aiff.toStdString(), made->mp3Place.value_or(std::string())});
        FS_Node* under = *parent != nullptr ? *parent : GetRootTreeNode(t);
        if (AddTreeNode(t, made->node.get(), under) != kNoErr) {
          made->node.reset();
          std::vector<std::string> unused{made->aiff.toStdString()};
          if (made->mp3Place && !made->mp3Place->empty()) unused.push_back(*made->mp3Place);
          removeOnWorker(std::move(unused));
          return;
        }
        FS_Node* node = made->node.release();
        aiffs_.emplace(node, made->aiff.toStdString());
        std::vector<FolderRead::File> files{{node, false, std::move(made->mp3Place)}};
        readItemAdded(node, files);
      },
      [this, alive] {
        if (!alive.lock()) return;
        listAddedFiles();
        startNextAACConversion();
      });
}

bool Mp3LayoutCtlr::queueNode(FS_Node* node, const std::string& place) {
  const burn::TreeEditGate::Edit edit(editGate().get());
  // Its MP3's size is known once its source is measured, on a worker; a tenth of the source
  // stands for it until then.
  const std::uint64_t estimate = Mp3EncodeQueue::unmeasuredEstimate(dataActualSizeNode(node));
  const QString encoded = QString::fromStdString(place);
  if (encoded.isEmpty()) {
    NotificationCenter::instance().post(QString::fromLatin1(VUK_NoFreeSpaceNotification),
                                        notificationSender());
    stopAdding();
    return false;
  }
  const std::string title = mp3TitleFor(GetTitleNode(node));
  if (SetTitleNode(node, title.c_str(), true) != kNoErr) {
    (void)removeTemporaryFile(place);
    return false;
  }
  // Queued while the node shows its source's size, which the queue keeps for its estimate.
  (void)queue_.add(node, encoded.toStdString(), estimate);
  // Through the tree: the folders above it show the estimate with no count of the layout.
  if (SetTreeNodeDataSize(tree(), node, estimate) != kNoErr) setDataSize(node, estimate);
  measureSources();
  return true;
}

// An MP3 of a high bit rate takes several times the tenth of its source its place was first
// chosen for: encoded there, it could find its disk full. The measured size is reserved as
// soon as it is known, on a volume with room for it. Asking for free space and making a file
// can wait on a slow disk: the places are made on a worker, and the queue moves to each on
// the main thread if its file still needs it.
void Mp3LayoutCtlr::reserveExpectedSizes() {
  if (!tempFile_) return;
  if (reserving_) {
    reserveAgain_ = true;
    return;
  }
  std::vector<Mp3EncodeQueue::ShortReservation> wanted = queue_.shortReservations();
  if (wanted.empty()) return;
  reserving_ = true;
  std::vector<std::uint64_t> sizes;
  for (const Mp3EncodeQueue::ShortReservation& w : wanted) sizes.push_back(w.bytes);
  makePlaces(std::move(sizes),
             [this, wanted = std::move(wanted)](const std::vector<std::string>& made) {
               placesMade(wanted, made);
             });
}

void Mp3LayoutCtlr::makePlaces(std::vector<std::uint64_t> sizes,
                               std::function<void(const std::vector<std::string>&)> made) {
  auto places = std::make_shared<std::vector<std::string>>();
  std::weak_ptr<bool> alive = alive_;
  // The model's, once made, until `made` takes them: a model gone meanwhile removes them.
  measureExecutor().run(
      [source = tempFile_, sizes = std::move(sizes), places, kept = madeFiles_] {
        for (const std::uint64_t bytes : sizes) {
          places->push_back(source(bytes, QString()).toStdString());
          if (places->back().empty()) break;
        }
        if (!kept->keep(*places)) removeMade(*places);
      },
      [alive, places, made = std::move(made)] {
        if (alive.lock()) made(*places);
      });
}

void Mp3LayoutCtlr::placesMade(const std::vector<Mp3EncodeQueue::ShortReservation>& wanted,
                               const std::vector<std::string>& made) {
  madeFiles_->take(made);
  reserving_ = false;
  // What each file needs now: a measure or a recipe may have come since the places were asked
  // for, and a file may be gone.
  std::unordered_map<FS_Node*, std::uint64_t> short_;
  for (const Mp3EncodeQueue::ShortReservation& s : queue_.shortReservations())
    short_.emplace(s.node, s.bytes);
  std::vector<std::string> unused;
  bool full = false;
  for (std::size_t i = 0; i < made.size(); ++i) {
    if (made[i].empty()) {
      full = true;
      break;
    }
    const auto it = short_.find(wanted[i].node);
    if (it == short_.end() || it->second > wanted[i].bytes) {
      unused.push_back(made[i]);
      continue;
    }
    short_.erase(it);
    std::string before = queue_.moveEncoded(wanted[i].node, made[i], wanted[i].bytes);
    if (!before.empty()) unused.push_back(std::move(before));
  }
  if (full)
    NotificationCenter::instance().post(QString::fromLatin1(VUK_NoFreeSpaceNotification),
                                        notificationSender());
  removeOnWorker(std::move(unused));
  // A file that needs more than asked for, asked for again; one the disk had no room for waits
  // for the next measure or recipe, as it did when its place was first asked for.
  if (std::exchange(reserveAgain_, false) || (!full && !short_.empty())) reserveExpectedSizes();
  if (reserving_) return;
  // A burn that waited for the sizes goes on.
  postChanged({VUK_SourcesMeasuredNotification});
}

void Mp3LayoutCtlr::removeOnWorker(std::vector<std::string> paths) {
  if (paths.empty()) return;
  madeFiles_->take(paths);
  // A readying the window let go of may still read them through the tree it holds: they go
  // when its hold does, on the thread that lets go.
  measureExecutor().run(
      [held = static_cast<const void*>(tree()), paths = std::move(paths)]() mutable {
        burn::freeWhenUnheld(held, [paths = std::move(paths)] { removeMade(paths); });
      },
      [] {});
}

burn::BurnExecutor& Mp3LayoutCtlr::measureExecutor() {
  return measureExecutor_ ? measureExecutor_() : ownMeasureExecutor_;
}

// ---- measuring the sources ----

void Mp3LayoutCtlr::setMeasureExecutor(std::function<burn::BurnExecutor&()> executor) {
  measureExecutor_ = std::move(executor);
}

bool Mp3LayoutCtlr::setRecipe(const Mp3Recipe& recipe, std::function<void()> applied) {
  if (recipe == recipeAsked_.value_or(queue_.recipe())) return false;
  recipeAsked_ = recipe;
  auto counted = std::make_shared<std::optional<bool>>();
  std::weak_ptr<bool> alive = alive_;
  // The files' sizes and places change in the tree: once a count copying the tree has let go,
  // on a later turn if it must, after the edits asked for before.
  editGate()->whenFree(
      [this, alive, recipe, counted, countsStand = countsStandAtAsk()] {
        if (!alive.lock()) return;
        const bool stood = countsStand();
        if (recipeAsked_ == recipe) recipeAsked_.reset();
        if (!queue_.setRecipe(recipe)) return;
        *counted = stood;
        reserveExpectedSizes();
      },
      [this, alive, counted, applied = std::move(applied)] {
        if (!alive.lock() || !counted->has_value()) return;
        addKeptCounts(**counted);
        // Every file's estimate changed, and the folders above them: the rows show it now,
        // not when the view happens to be drawn again.
        sizesChanged();
        // Sources written since they were measured are measured again for it.
        lookForChangedSources();
        measureSources();
        if (applied) applied();
      });
  return true;
}

void Mp3LayoutCtlr::measureSources() {
  if (measuring_) return;
  const std::optional<Mp3EncodeQueue::ToMeasure> next = queue_.nextToMeasure();
  if (!next) return;
  measuring_ = true;
  auto measure = std::make_shared<Mp3SourceMeasure>();
  auto job = std::make_shared<Mp3EncodeQueue::ToMeasure>(*next);
  std::weak_ptr<bool> alive = alive_;
  burn::BurnExecutor& executor = measureExecutor();
  // One file a job: a window that goes waits for one file at most. The file is looked at
  // before and after, there: a source written meanwhile is measured again.
  executor.run(
      [job, measure, stamp = queue_.stamper()] {
        job->stamp = stamp(job->source);
        *measure = measureMp3Source(job->source);
        job->after = stamp(job->source);
      },
      [this, alive, job, measure] {
        if (!alive.lock()) return;
        sourceMeasured(*job, measure);
      });
}

void Mp3LayoutCtlr::sourceMeasured(const Mp3EncodeQueue::ToMeasure& job,
                                   const std::shared_ptr<Mp3SourceMeasure>& measure) {
  auto applied = std::make_shared<std::optional<bool>>();
  std::weak_ptr<bool> alive = alive_;
  // The file's size, and its place when its MP3 needs more room, change in the tree: once a
  // count copying the tree has let go, on a later turn if it must. The next source waits.
  editGate()->whenFree(
      [this, alive, job, measure, applied, countsStand = countsStandAtAsk()] {
        if (!alive.lock()) return;
        const bool counted = countsStand();
        if (!queue_.setMeasure(job, *measure)) return;
        *applied = counted;
        reserveExpectedSizes();
      },
      [this, alive, job, measure, applied] {
        if (!alive.lock()) return;
        measuring_ = false;
        if (applied->has_value()) measureApplied(job, *measure, **applied);
        measureSources();
        // A measure whose node left the queue meanwhile changes nothing, but a burn that
        // waited for the measures hears that they are all in.
        if (!applied->has_value() && !isMeasuring()) tellMeasuredLater();
      });
}

void Mp3LayoutCtlr::measureApplied(const Mp3EncodeQueue::ToMeasure& job,
                                   const Mp3SourceMeasure& measure, bool counted) {
  // The folders above the file took its new size with it.
  addKeptCounts(counted);
  if (!measure.readable()) unreadable_.push_back({job.source, measure});
  resized_.push_back(job.node);
  tellMeasuredLater();
}

void Mp3LayoutCtlr::tellMeasuredLater() {
  // Told from the event loop: a measure may end within an add that is changing the tree, and
  // a look within a burn's start, and the window then looks at the whole layout. Several ends
  // are told as one.
  if (measuredToldLater_) return;
  measuredToldLater_ = true;
  postToMain(
      [this] {
        measuredToldLater_ = false;
        showNewSizes();
        postChanged({VUK_SourcesMeasuredNotification});
      },
      this);
}

void Mp3LayoutCtlr::showNewSizes() {
  // A measured file's row and the rows of the folders above it, which sum it, show the new
  // figures as they come, not when the view happens to be drawn again.
  std::set<FS_Node*> rows;
  for (FS_Node* node : std::exchange(resized_, {})) {
    // Up to a folder another file has already named.
    FS_Node* n = node;
    while (n != nullptr && rows.insert(n).second) n = GetParentNode(n);
  }
  for (FS_Node* node : rows) {
    const QModelIndex size = indexForNode(node, kSizeColumn);
    emit dataChanged(size, size, {Qt::DisplayRole});
  }
}

void Mp3LayoutCtlr::nodeAdded(FS_Node* node) {
  DataLayoutCtlr::nodeAdded(node);
  if (settingTree_) return;
  std::vector<FS_Node*> files;
  collectFileNodes(node, files);
  const std::size_t before = addedFiles_.size();
  // A large folder comes here with all its files at once: each is looked up in a set, and in
  // the list's own, however long the playlist is.
  const std::unordered_set<FS_Node*> known(addedFiles_.begin(), addedFiles_.end());
  for (FS_Node* file : files) {
    if (known.contains(file) || ListHoldsNode(list_, file) || file == mp3AutorunNode_ ||
        file == mp3PlayNode_ || file == mp3PlayListNode_)
      continue;
    fileAdded(file, isMp3File(file), node);
  }
  addedNodes_.push_back({node, addedFiles_.size() - before});
  placeThenQueue(std::exchange(unplaced_, {}));
}

FileNote Mp3LayoutCtlr::fileNote() const {
  return isMp3File;
}

FileTitle Mp3LayoutCtlr::fileTitle() const {
  return [](FS_Node* file, bool isMp3) {
    return isMp3 ? std::string() : mp3TitleFor(GetTitleNode(file));
  };
}

FilePlace Mp3LayoutCtlr::filePlace() const {
  if (!tempFile_) return {};
  // Asking for free space and making a file wait on the disk: done where the add is read.
  return {[source = tempFile_](FS_Node* file, bool isMp3) -> std::optional<std::string> {
            if (isMp3) return std::nullopt;
            const std::uint64_t estimate =
                Mp3EncodeQueue::unmeasuredEstimate(dataActualSizeNode(file));
            return source(estimate, QString()).toStdString();
          },
          [](const std::string& place) { (void)removeTemporaryFile(place); }};
}

void Mp3LayoutCtlr::readItemAdded(FS_Node* node, std::vector<FolderRead::File>& files) {
  DataLayoutCtlr::nodeAdded(node);
  if (settingTree_) return;
  // Nodes just read, noted on the reading thread in tree order: none can be in the playlist,
  // the queue or this add already, nor be one of the autorun files.
  const std::size_t before = addedFiles_.size();
  // A folder's files at once: room for them in one step, still growing as push_back grows.
  if (addedFiles_.capacity() - before < files.size())
    addedFiles_.reserve(std::max(before + files.size(), 2 * addedFiles_.capacity()));
  for (FolderRead::File& file : files)
    fileAdded(file.node, file.noted, node, std::exchange(file.place, std::nullopt));
  addedNodes_.push_back({node, addedFiles_.size() - before});
  placeThenQueue(std::exchange(unplaced_, {}));
}

void Mp3LayoutCtlr::fileAdded(FS_Node* file, bool isMp3, FS_Node* added,
                              std::optional<std::string> place) {
  if (!isMp3 && !queue_.contains(file) && !place) {
    // Added where no place was made for it: asking for free space and making a file wait on
    // the disk, so its place is made on a worker, and it is queued once that is in.
    if (awaitingPlace_.insert(file).second) unplaced_.push_back(file);
  } else if (!isMp3 && !queue_.contains(file)) {
    const std::string before = GetTitleNode(file);
    if (!queueNode(file, *place)) {
      // The node added may be the file itself, gone by the time the list ranks it.
      addedNodesStale_ = true;
      takeOut(file);
      return;
    }
    // Its MP3's title may stand elsewhere among its siblings: the list then looks at the
    // tree for its order. A node added is ranked among its siblings anyway, and a file read
    // with its MP3's title already stands where it did.
    if (file != added && before != GetTitleNode(file)) addedNodesStale_ = true;
  }
  addedFiles_.push_back(file);
}

std::optional<std::vector<FS_Node*>> Mp3LayoutCtlr::addedFilesInTreeOrder() const {
  if (addedNodesStale_ || addedNodes_.empty()) return std::nullopt;
  // Nodes added side by side, as the items of one add are: ranked by one walk along them.
  FS_Node* parent = GetParentNode(addedNodes_.front().node);
  if (parent == nullptr) return std::nullopt;
  for (const AddedNode& added : addedNodes_)
    if (GetParentNode(added.node) != parent) return std::nullopt;
  struct Ranks {
    std::unordered_map<FS_Node*, std::size_t> of;
  } ranks;
  const auto rank = [](FS_Node* child, bool*, void* context, std::uint16_t, bool* skip) {
    auto& of = static_cast<Ranks*>(context)->of;
    of.emplace(child, of.size());
    *skip = true;
  };
  (void)VisitAllNodeChildren(parent, rank, &ranks);
  std::vector<std::pair<std::size_t, std::size_t>> order;  // rank, index in addedNodes_
  for (std::size_t i = 0; i < addedNodes_.size(); ++i) {
    const auto it = ranks.of.find(addedNodes_[i].node);
    if (it == ranks.of.end()) return std::nullopt;
    order.emplace_back(it->second, i);
  }
  std::ranges::stable_sort(order);
  std::vector<std::size_t> starts(addedNodes_.size(), 0);
  for (std::size_t i = 1; i < addedNodes_.size(); ++i)
    starts[i] = starts[i - 1] + addedNodes_[i - 1].files;
  std::vector<FS_Node*> files;
  files.reserve(addedFiles_.size());
  for (const auto& [r, i] : order)
    files.insert(files.end(), addedFiles_.begin() + static_cast<std::ptrdiff_t>(starts[i]),
                 addedFiles_.begin() + static_cast<std::ptrdiff_t>(starts[i] + addedNodes_[i].files));
  return files;
}

void Mp3LayoutCtlr::listAddedFiles() {
  // One node's files came in tree order: they are listed as they stand, not copied.
  const bool oneNode = !addedNodesStale_ && addedNodes_.size() == 1;
  std::optional<std::vector<FS_Node*>> inOrder = oneNode ? std::nullopt : addedFilesInTreeOrder();
  addedNodes_.clear();
  addedNodesStale_ = false;
  if (addedFiles_.empty()) return;
  // A folder is read in the order the file system lists it; the outline shows the tree's.
  const bool asAdded = std::exchange(listInOrderAdded_, false);
  std::vector<FS_Node*> order;
  if (asAdded || oneNode) {
    order = std::exchange(addedFiles_, {});
  } else if (inOrder) {
    order = std::move(*inOrder);
  } else if (FS_Node* root = GetRootTreeNode(tree())) {
    ++layoutWalks_;
    collectFileNodes(root, order);
    const std::unordered_set<FS_Node*> added(addedFiles_.begin(), addedFiles_.end());
    std::erase_if(order, [&added](FS_Node* file) { return !added.contains(file); });
  }
  addedFiles_.clear();
  // After the files of an add still joining the list: adds are listed in the order taken.
  if (listing_.empty())
    listing_ = std::move(order);
  else
    listing_.insert(listing_.end(), order.begin(), order.end());
  listSlice(false);
}

void Mp3LayoutCtlr::listSlice(bool all) {
  const std::size_t end =
      all ? listing_.size() : std::min(listing_.size(), listed_ + listSlice_);
  // A file freed while it waited left a null; none is held by the list yet.
  std::vector<FS_Node*> slice;
  slice.reserve(end - listed_);
  for (std::size_t i = listed_; i < end; ++i)
    if (listing_[i] != nullptr && !ListHoldsNode(list_, listing_[i])) slice.push_back(listing_[i]);
  listed_ = end;
  if (!slice.empty()) {
    const int first = static_cast<int>(SizeOfList(list_));
    // Rows told as they come rather than the table made again: a reset measures every row
    // the table holds, at each slice.
    // The playlist has no capacity, and every node of the slice is new to it: each is taken.
    playlist_->beginInsertRows({}, first, first + static_cast<int>(slice.size()) - 1);
    (void)AppendItems(list_, slice.data(), static_cast<std::uint32_t>(slice.size()));
    playlist_->endInsertRows();
  }
  if (listed_ < listing_.size()) {
    listingSliced_ = true;
    if (!std::exchange(slicePosted_, true))
      postToMain(
          [this] {
            slicePosted_ = false;
            if (!listing_.empty()) listSlice(false);
          },
          this);
    return;
  }
  listing_.clear();
  listed_ = 0;
  // An add listed in one step is ended by its take, which makes the adds that waited for it.
  // One listed in slices ends here: those that waited are made in a turn of their own, out of
  // whatever edit took the last slice.
  if (!std::exchange(listingSliced_, false)) return;
  postToMain(
      [this] {
        if (!isAdding()) startWaitingAdds();
      },
      this);
}

void Mp3LayoutCtlr::takeOut(FS_Node* node) {
  const burn::TreeEditGate::Edit edit(editGate().get());
  std::vector<std::string> files;
  forgetNode(node, files);
  removeOnWorker(std::move(files));
  std::ranges::replace(listing_, node, nullptr);
  // One the tree will not let go of stays in it, as the tree has it.
  if (GetParentNode(node) == nullptr || RemoveTreeNode(tree(), node, false) == kNoErr)
    freeNode(node);
}

void Mp3LayoutCtlr::forgetNode(FS_Node* node, std::vector<std::string>& files) {
  forgetMark(node);
  if (awaitingPlace_.erase(node) > 0) std::erase(unplaced_, node);
  (void)FSL_DeleteNode(list_, node);
  std::erase(resized_, node);
  if (std::erase(addedFiles_, node) > 0 ||
      (!addedNodesStale_ &&
       std::ranges::any_of(addedNodes_, [node](const AddedNode& a) { return a.node == node; })))
    addedNodesStale_ = true;
  if (std::string encoded = queue_.remove(node); !encoded.empty())
    files.push_back(std::move(encoded));
  if (const auto aiff = aiffs_.find(node); aiff != aiffs_.end()) {
    files.push_back(std::move(aiff->second));
    aiffs_.erase(aiff);
  }
  if (node == mp3AutorunNode_) mp3AutorunNode_ = nullptr;
  if (node == mp3PlayNode_) mp3PlayNode_ = nullptr;
  if (node == mp3PlayListNode_) mp3PlayListNode_ = nullptr;
}

void Mp3LayoutCtlr::nodesWillBeFreed(const std::vector<FS_Node*>& nodes) {
  for (AacConversion& job : aacQueue_)
    if (std::ranges::find(nodes, job.parent) != nodes.end()) job.parent = nullptr;
  const bool listed =
      std::ranges::any_of(nodes, [this](FS_Node* n) { return ListHoldsNode(list_, n); });
  if (listed) playlist_->beginResetModel();
  // Their files go on a worker: a folder of many files would hold the main thread.
  std::vector<std::string> files;
  for (FS_Node* node : nodes) forgetNode(node, files);
  removeOnWorker(std::move(files));
  if (listed) playlist_->endResetModel();
  // Their places among the files still to be listed are left empty: a later node may come
  // at the same address.
  if (!listing_.empty()) {
    const std::unordered_set<FS_Node*> gone(nodes.begin(), nodes.end());
    std::ranges::replace_if(listing_, [&gone](FS_Node* n) { return gone.contains(n); }, nullptr);
  }
}

void Mp3LayoutCtlr::updateMp3Tree() {
  FS_Node* root = GetRootTreeNode(tree());
  if (root == nullptr) return;
  std::vector<FS_Node*> files;
  collectFileNodes(root, files);
  // The playlist takes every file now, in tree order: only the list, not the tree, changes.
  std::vector<FS_Node*> waiting;
  const std::size_t before = addedFiles_.size();
  const std::unordered_set<FS_Node*> known(addedFiles_.begin(), addedFiles_.end());
  for (FS_Node* file : files) {
    if (file == mp3AutorunNode_ || file == mp3PlayNode_ || file == mp3PlayListNode_) continue;
    if (!known.contains(file) && !ListHoldsNode(list_, file)) addedFiles_.push_back(file);
    if (isMp3File(file) || queue_.contains(file) || awaitingPlace_.contains(file)) continue;
    waiting.push_back(file);
  }
  addedNodes_.push_back({root, addedFiles_.size() - before});
  listAddedFiles();
  awaitingPlace_.insert(waiting.begin(), waiting.end());
  placeThenQueue(std::move(waiting));
}

void Mp3LayoutCtlr::placeThenQueue(std::vector<FS_Node*> files) {
  if (files.empty()) return;
  std::vector<std::uint64_t> sizes;
  sizes.reserve(files.size());
  for (FS_Node* file : files)
    sizes.push_back(Mp3EncodeQueue::unmeasuredEstimate(dataActualSizeNode(file)));
  ++placing_;
  if (!tempFile_) return placesForTreeMade(files, {});
  // Asking for free space and making a file wait on the disk, once for each file: on a worker.
  makePlaces(std::move(sizes),
             [this, files = std::move(files)](const std::vector<std::string>& made) {
               placesForTreeMade(files, made);
             });
}

void Mp3LayoutCtlr::placesForTreeMade(const std::vector<FS_Node*>& files,
                                      const std::vector<std::string>& made) {
  auto places = std::make_shared<std::vector<std::string>>(made);
  std::weak_ptr<bool> alive = alive_;
  // Names, sizes and paths change in the tree: once a read of it has let go, after the edits
  // asked for before. A file removed meanwhile left awaitingPlace_; its place is removed.
  changeTree(
      [this, alive, files, places](FS_Tree* t) {
        if (!alive.lock()) return;
        madeFiles_->take(*places);
        std::vector<std::string> unused;
        std::vector<FS_Node*> refused;
        bool full = false;
        for (std::size_t i = 0; i < files.size(); ++i) {
          std::string place = i < places->size() ? (*places)[i] : std::string();
          if (awaitingPlace_.erase(files[i]) == 0) {
            if (!place.empty()) unused.push_back(std::move(place));
            continue;
          }
          // No room, for this file and those after it: they are taken out, as files a drop
          // finds no room for are.
          full = full || place.empty();
          if (full || !queueNode(files[i], place)) refused.push_back(files[i]);
        }
        removeOnWorker(std::move(unused));
        if (full)
          NotificationCenter::instance().post(QString::fromLatin1(VUK_NoFreeSpaceNotification),
                                              notificationSender());
        // Within the reset of the views this edit is: taken out without rows of their own.
        nodesWillBeFreed(refused);
        // Freed off this thread: a drop of many files may find room for none of them.
        std::vector<FS_Node*> taken;
        taken.reserve(refused.size());
        for (FS_Node* node : refused)
          if (RemoveTreeNode(t, node, false) == kNoErr) taken.push_back(node);
        freeNodes(std::move(taken));
      },
      [this, alive] {
        if (!alive.lock()) return;
        if (placing_ > 0) --placing_;
        // A burn that waited for the files to be queued goes on once they are measured.
        if (!isMeasuring()) postChanged({VUK_SourcesMeasuredNotification});
      });
}

void Mp3LayoutCtlr::setPlayList(const Playlist& playlist) {
  QStringList paths;
  for (const PlaylistEntry& entry : playlist)
    if (!entry.location.isEmpty()) paths << entry.location;
  // A playlist is an order of its own: its tracks are listed as it gives them, when the add
  // ends, which may be after this call. One loaded while another add reads waits for it, so
  // that its order is not given to that add.
  if (addMustWait()) {
    waitToAdd([this, paths] { addInOrderGiven(paths); });
    return;
  }
  addInOrderGiven(paths);
}

void Mp3LayoutCtlr::addInOrderGiven(const QStringList& paths) {
  listInOrderAdded_ = true;
  addPaths(paths, nullptr);
  if (!DataLayoutCtlr::isAdding()) listInOrderAdded_ = false;
}

void Mp3LayoutCtlr::replaceTree(FS_Tree* tree) {
  playlist_->beginResetModel();
  (void)ClearList(list_, false);
  settingTree_ = true;
  DataLayoutCtlr::replaceTree(tree);
  settingTree_ = false;
  playlist_->endResetModel();
}

void Mp3LayoutCtlr::setListData(FS_List* loaded) {
  if (loaded == nullptr || loaded == list_) return;
  listWaitingFiles();
  // The loaded entries are nodes of their own; each is matched to the tree's node of the same
  // source path (its encoded path when the tree points there), then the loaded list goes.
  std::vector<FS_Node*> files;
  if (FS_Node* root = GetRootTreeNode(tree())) collectFileNodes(root, files);
  std::vector<FS_Node*> order;
  for (std::uint32_t i = 0; i < SizeOfList(loaded); ++i) {
    const char* p = GetFullPathNameNode(NodeAtIndex(loaded, i));
    const std::string path = p != nullptr ? p : "";
    for (FS_Node* f : files) {
      const Mp3EncodeQueue::Entry* e = queue_.find(f);
      const char* fp = GetFullPathNameNode(f);
      const bool same = (fp != nullptr && path == fp) || (e != nullptr && e->source == path);
      if (same && std::ranges::find(order, f) == order.end()) {
        order.push_back(f);
        break;
      }
    }
  }
  termList(loaded);
  playlist_->beginResetModel();
  for (std::size_t i = 0; i < order.size(); ++i)
    (void)MoveItemTo(list_, order[i], static_cast<std::uint32_t>(i));
  playlist_->endResetModel();
}

int Mp3LayoutCtlr::loadPlaylistFile(const QByteArray& bytes) {
  FS_Node* root = GetRootTreeNode(tree());
  if (root == nullptr) return 0;
  listWaitingFiles();
  std::vector<FS_Node*> order;
  for (const QStringList& titles : parsePlaylistFile(bytes)) {
    FS_Node* node = root;
    for (const QString& t : titles) {
      node = IsFolderNode(node) ? childTitled(node, t) : nullptr;
      if (node == nullptr) break;
    }
    if (node != nullptr && !IsFolderNode(node) && IndexOfNodeInList(list_, node) >= 0 &&
        std::ranges::find(order, node) == order.end())
      order.push_back(node);
  }
  playlist_->beginResetModel();
  for (std::size_t i = 0; i < order.size(); ++i)
    (void)MoveItemTo(list_, order[i], static_cast<std::uint32_t>(i));
  playlist_->endResetModel();
  return static_cast<int>(order.size());
}

namespace {

// The titles from below the root down to the node, each ended by a NUL, which no title holds:
// the node's place, found again in a copy of its tree. Reads titles and parents alone, which
// only the main thread's edits write.
std::string placeOf(FS_Node* node) {
  std::vector<const char*> titles;
  for (FS_Node* n = node; n != nullptr && GetParentNode(n) != nullptr; n = GetParentNode(n))
    titles.push_back(GetTitleNode(n));
  std::string place;
  for (auto it = titles.rbegin(); it != titles.rend(); ++it) {
    place += *it;
    place += '\0';
  }
  return place;
}

}  // namespace

Mp3LayoutCtlr::LayoutMaps Mp3LayoutCtlr::layoutMaps() const {
  if (queue_.side() != Mp3EncodeQueue::Side::kEncoded)
    return {treeMapOf(tree(), editGate().get()), listMapOf(list_)};
  // The copy is of the tree as the outline shows it: while a burn's workers hold it, the map
  // kept before they wrote. Its files are found by their places, never by a walk of the tree
  // itself, whose folders' flags and counts a worker may be writing.
  const std::unique_ptr<FS_Tree, void (*)(FS_Tree*)> copy(
      treeFromMap(treeMapOf(tree(), editGate().get())), [](FS_Tree* t) { termTree(t); });
  if (!copy) return {};
  std::vector<FS_Node*> copied;
  if (FS_Node* root = GetRootTreeNode(copy.get())) collectFileNodes(root, copied);
  std::unordered_map<std::string, FS_Node*> byPlace;
  byPlace.reserve(copied.size());
  for (FS_Node* file : copied) byPlace.emplace(placeOf(file), file);
  // None for a file that joined the tree after the map was kept.
  const auto counterpart = [&byPlace](FS_Node* node) -> FS_Node* {
    const auto it = byPlace.find(placeOf(node));
    return it != byPlace.end() ? it->second : nullptr;
  };
  for (const Mp3EncodeQueue::SourceSide& s : queue_.sourceSide()) {
    FS_Node* theirs = counterpart(s.node);
    if (theirs == nullptr) continue;
    (void)SetFullPathNameNode(theirs, s.source.c_str());
    if (SetTreeNodeDataSize(copy.get(), theirs, s.bytes) != kNoErr) setDataSize(theirs, s.bytes);
  }
  const std::unique_ptr<FS_List, void (*)(FS_List*)> list(initList(), [](FS_List* l) {
    // The nodes are the copy's, which frees them.
    (void)ClearList(l, false);
    termList(l);
  });
  for (std::uint32_t i = 0; i < SizeOfList(list_); ++i) {
    // The playlist saved names the files of the tree saved.
    FS_Node* theirs = counterpart(NodeAtIndex(list_, i));
    if (theirs != nullptr && AppendItem(list.get(), theirs) != kNoErr) return {};
  }
  return {treeMapOf(copy.get()), listMapOf(list.get())};
}

void Mp3LayoutCtlr::swapToEncoded() {
  // A source written since it was measured is measured again, its MP3 to be made anew.
  lookForChangedSources();
  measureSources();
  swapTo(&Mp3EncodeQueue::toEncoded);
}

void Mp3LayoutCtlr::swapToSources() {
  swapTo(&Mp3EncodeQueue::toSources);
  // Asked for now, not once the swap lands: a burn that follows at once waits for the look,
  // and for the sources it finds written since they were measured. Their measures land after
  // the swap.
  lookForChangedSources();
  measureSources();
}

void Mp3LayoutCtlr::lookForChangedSources() {
  if (queue_.empty()) return;
  // One look at a time: each carries on from what the one before found.
  if (looking_ > 0) {
    lookAgain_ = true;
    return;
  }
  ++looking_;
  auto looked = std::make_shared<std::vector<Mp3EncodeQueue::SourceLook>>();
  std::weak_ptr<bool> alive = alive_;
  // A look at the file system for each file: on the measuring worker, however many there are.
  measureExecutor().run([looked, look = queue_.nextLook()] { *looked = look(); },
                        [this, alive, looked] {
                          if (!alive.lock()) return;
                          sourcesLooked(looked);
                        });
}

void Mp3LayoutCtlr::sourcesLooked(
    const std::shared_ptr<const std::vector<Mp3EncodeQueue::SourceLook>>& looked) {
  std::weak_ptr<bool> alive = alive_;
  const auto landed = [this, alive] {
    if (!alive.lock()) return;
    --looking_;
    if (std::exchange(lookAgain_, false)) lookForChangedSources();
    measureSources();
    // A burn that waited for the look goes on when it found nothing to measure; one that
    // found something is told as the measures land.
    if (!isMeasuring()) tellMeasuredLater();
  };
  // The sources' side shows estimates, which a look leaves as they are.
  if (queue_.side() == Mp3EncodeQueue::Side::kSources) {
    queue_.noteChangedSources(*looked);
    landed();
    return;
  }
  // On the encoded side a file found made, lost or out of date shows another size: an edit
  // of the tree, once a count copying it has let go.
  auto counted = std::make_shared<std::optional<bool>>();
  editGate()->whenFree(
      [this, alive, looked, counted, countsStand = countsStandAtAsk()] {
        if (!alive.lock()) return;
        *counted = countsStand();
        queue_.noteChangedSources(*looked);
      },
      [this, alive, counted, landed] {
        if (!alive.lock()) return;
        if (counted->has_value()) addKeptCounts(**counted);
        landed();
      });
}

void Mp3LayoutCtlr::swapTo(void (Mp3EncodeQueue::*side)()) {
  std::weak_ptr<bool> alive = alive_;
  changeTree([this, side](FS_Tree*) { (queue_.*side)(); },
             [this, alive] {
               if (!alive.lock()) return;
               playlist_->reload();
               postChanged({VUK_FilesAddedNotification});
             });
}

void Mp3LayoutCtlr::cleanEncodedFiles() {
  // The queue is emptied as the nodes go back to their sources, not before: a swap still
  // waiting would find nothing to swap back.
  changeTree([this](FS_Tree*) {
    queue_.toSources();
    removeOnWorker(takeTemporaryEncodedFiles());
  });
}

std::vector<std::string> Mp3LayoutCtlr::takeTemporaryEncodedFiles() {
  std::vector<std::string> files;
  for (std::string& path : queue_.clear())
    if (isTemporary_ && isTemporary_(QString::fromStdString(path)))
      files.push_back(std::move(path));
  return files;
}

void Mp3LayoutCtlr::setMp3FilterOn(bool on) {
  mp3FilterOn_ = on;
  if (!on) return;
  (void)removeNodesWhere([this](FS_Node* node) {
    return !IsFolderNode(node) && node != mp3AutorunNode_ && node != mp3PlayListNode_ &&
           node != mp3PlayNode_ &&
           (queue_.contains(node) || awaitingPlace_.contains(node) ||
            mp3LowerSuffix(QString::fromUtf8(GetTitleNode(node))) != "mp3");
  });
}

// ---- the autorun files ----

std::vector<FS_Node*> Mp3LayoutCtlr::playlistNodes() const {
  std::vector<FS_Node*> out;
  for (std::uint32_t i = 0; i < SizeOfList(list_); ++i) out.push_back(NodeAtIndex(list_, i));
  return out;
}

QByteArray Mp3LayoutCtlr::generateMP3Playlist() const {
  std::vector<QStringList> entries;
  for (FS_Node* node : playlistNodes()) entries.push_back(titlesFromRoot(node));
  return playlistFileBytes(entries);
}

void Mp3LayoutCtlr::createAutoRunMP3CDNodes(std::function<void(const QString& note)> done) {
  if (isAutorunCD_) deleteAutoRunMP3CDNodes();
  // The playlist file names every track.
  listWaitingFiles();
  const std::uint64_t ask = ++autorunAsks_;
  auto made = std::make_shared<AutorunFiles>();
  std::weak_ptr<bool> alive = alive_;
  // Its place, its bytes and the installed files are asked for on a worker: a slow disk
  // holds that worker only.
  measureExecutor().run(
      [made, bytes = generateMP3Playlist(), place = tempFile_, kept = madeFiles_] {
        *made = makeAutorunFiles(bytes, place);
        // The model's until it joins the tree: a model gone meanwhile removes it.
        if (made->written && !kept->keep({made->playlist})) removeMade({made->playlist});
      },
      [this, alive, ask, made, done = std::move(done)] {
        if (!alive.lock()) return;
        // Taken back or asked for again meanwhile: the burn that asked went back.
        if (ask != autorunAsks_) {
          if (!made->playlist.empty()) removeOnWorker({made->playlist});
          return;
        }
        autorunFilesMade(made, ask, std::move(done));
      });
}

Mp3LayoutCtlr::AutorunFiles Mp3LayoutCtlr::makeAutorunFiles(const QByteArray& bytes,
                                                            const TempFileSource& place) {
  AutorunFiles made;
  const QString playlistFile = place ? place(1, QString::fromLatin1(kPlaylistName)) : QString();
  made.playlist = playlistFile.toStdString();
  if (playlistFile.isEmpty()) return made;
  QFile out(playlistFile);
  made.written = out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(bytes) >= 0 &&
                 out.flush();
  out.close();
  const auto node = [](const QString& path, const char* title) {
    const QByteArray p = path.toUtf8();
    return std::unique_ptr<FS_Node, NodeFree>(initNode(p.constData(), title, nullptr, false));
  };
  if (!made.written) {
    (void)removeTemporaryFile(made.playlist);
    return made;
  }
  made.playlistNode = node(playlistFile, kPlaylistName);
  // The player is no part of this program: a disc gets one only when one is installed.
  if (const QString player = installedDataFile(QString::fromLatin1(kPlayName)); !player.isEmpty())
    made.playNode = node(player, kPlayName);
  if (const QString autorun = installedDataFile(QString::fromLatin1(kAutorunName));
      !autorun.isEmpty())
    made.autorunNode = node(autorun, kAutorunName);
  return made;
}

void Mp3LayoutCtlr::autorunFilesMade(const std::shared_ptr<AutorunFiles>& made, std::uint64_t ask,
                                     std::function<void(const QString& note)> done) {
  if (made->playlist.empty()) {
    NotificationCenter::instance().post(QString::fromLatin1(VUK_NoFreeSpaceNotification),
                                        notificationSender());
    return done(QStringLiteral("No room for the playlist file"));
  }
  if (!made->written) return done(QStringLiteral("The playlist file could not be written"));
  // The note is told once the files are in: a read of the tree may hold them back a while.
  auto note = std::make_shared<std::optional<QString>>();
  std::weak_ptr<bool> alive = alive_;
  changeTree(
      [this, alive, made, ask, note](FS_Tree* t) {
        if (!alive.lock()) return;
        madeFiles_->take({made->playlist});
        // Taken back or asked for again while the edit waited: never added.
        if (ask != autorunAsks_) {
          removeOnWorker({made->playlist});
          return;
        }
        mp3PlayListPath_ = QString::fromStdString(made->playlist);
        QString text;
        FS_Node* root = GetRootTreeNode(t);
        const auto add = [&](std::unique_ptr<FS_Node, NodeFree>& node,
                             const char* title) -> FS_Node* {
          if (!IsValid(node.get()) || AddTreeNode(t, node.get(), root) != kNoErr) {
            node.reset();
            text +=
                QStringLiteral("\"%1\" could not be added to the disc. ").arg(QLatin1String(title));
            return nullptr;
          }
          return node.release();
        };
        isAutorunCD_ = true;
        mp3PlayListNode_ = add(made->playlistNode, kPlaylistName);
        if (made->playNode)
          mp3PlayNode_ = add(made->playNode, kPlayName);
        else
          text += QStringLiteral(
              "No \"Play.exe\" is installed, so the disc carries neither it nor "
              "the \"autorun.inf\" that starts it. ");
        // The autorun file starts the player: without the player on the disc it would only
        // fail when the disc is put in, so it goes onto the disc with the player alone.
        if (mp3PlayNode_) {
          if (made->autorunNode)
            mp3AutorunNode_ = add(made->autorunNode, kAutorunName);
          else
            text += QStringLiteral("\"autorun.inf\" is not installed. ");
        }
        *note = text.trimmed();
      },
      [this, alive, ask, note, done = std::move(done)] {
        if (!alive.lock() || !*note || ask != autorunAsks_) return;
        done(**note);
      });
}

void Mp3LayoutCtlr::deleteAutoRunMP3CDNodes() {
  ++autorunAsks_;
  if (!isAutorunCD_) return;
  isAutorunCD_ = false;
  std::weak_ptr<bool> alive = alive_;
  // In turn with the edits asked for before, and through removeNodes: the edits waiting that
  // name one of the files lose it as it is freed.
  editGate()->whenFree([this, alive] {
    if (!alive.lock()) return;
    std::vector<FS_Node*> nodes;
    for (FS_Node* node : {mp3PlayListNode_, mp3AutorunNode_, mp3PlayNode_})
      if (node != nullptr) nodes.push_back(node);
    (void)removeNodes(nodes);
    if (!mp3PlayListPath_.isEmpty())
      removeOnWorker({std::exchange(mp3PlayListPath_, QString()).toStdString()});
  });
}

// ---- the playlist table ----

std::vector<int> Mp3LayoutCtlr::movePlaylistRows(const std::vector<int>& rows, int dropRow) {
  // The rows were chosen among those shown; the files still to come go after them first.
  listWaitingFiles();
  const int size = static_cast<int>(SizeOfList(list_));
  if (dropRow < 0 || dropRow > size) dropRow = size;
  std::vector<FS_Node*> moving;
  int before = 0;  // moved rows that stood above the drop row
  for (const int r : rows) {
    if (r < 0 || r >= size) continue;
    moving.push_back(NodeAtIndex(list_, static_cast<std::uint32_t>(r)));
    if (r < dropRow) ++before;
  }
  if (moving.empty()) return {};
  playlist_->beginResetModel();
  std::vector<FS_Node*> rest;
  for (FS_Node* n : playlistNodes())
    if (std::ranges::find(moving, n) == moving.end()) rest.push_back(n);
  const int at = dropRow - before;
  rest.insert(rest.begin() + at, moving.begin(), moving.end());
  for (std::size_t i = 0; i < rest.size(); ++i)
    (void)MoveItemTo(list_, rest[i], static_cast<std::uint32_t>(i));
  playlist_->endResetModel();
  std::vector<int> newRows;
  for (std::size_t i = 0; i < moving.size(); ++i) newRows.push_back(at + static_cast<int>(i));
  return newRows;
}

Mp3PlaylistModel::Mp3PlaylistModel(Mp3LayoutCtlr& layout) : layout_(layout) {}

void Mp3PlaylistModel::reload() {
  beginResetModel();
  endResetModel();
}

int Mp3PlaylistModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  return static_cast<int>(SizeOfList(layout_.listRef()));
}

int Mp3PlaylistModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

QVariant Mp3PlaylistModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || role != Qt::DisplayRole) return {};
  FS_Node* node = NodeAtIndex(layout_.listRef(), static_cast<std::uint32_t>(index.row()));
  switch (index.column()) {
    case kTrackColumn:
      return QString::number(index.row() + 1);
    case kTitleColumn:
      return QFileInfo(QString::fromUtf8(GetTitleNode(node))).completeBaseName();
    case kPathColumn:
      return QString::fromUtf8(GetFullPathNameNode(node));
    default:
      return {};
  }
}

QVariant Mp3PlaylistModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case kTrackColumn:
      return QStringLiteral("Track");
    case kTitleColumn:
      return QStringLiteral("Title");
    case kPathColumn:
      return QStringLiteral("Path");
    default:
      return {};
  }
}

Qt::ItemFlags Mp3PlaylistModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::ItemIsDropEnabled;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

QStringList Mp3PlaylistModel::mimeTypes() const {
  return {QString::fromLatin1(kPlaylistMime)};
}

QMimeData* Mp3PlaylistModel::mimeData(const QModelIndexList& indexes) const {
  // The rows, with this process and this model's address only to tell a drop from this
  // table from others: they are compared, never followed.
  std::vector<int> rows;
  for (const QModelIndex& i : indexes)
    if (i.isValid() && std::ranges::find(rows, i.row()) == rows.end()) rows.push_back(i.row());
  std::ranges::sort(rows);
  QByteArray bytes;
  QDataStream out(&bytes, QIODevice::WriteOnly);
  out << static_cast<quint64>(QCoreApplication::applicationPid())
      << static_cast<quint64>(reinterpret_cast<quintptr>(this))
      << static_cast<quint32>(rows.size());
  for (const int r : rows) out << static_cast<qint32>(r);
  auto* data = new QMimeData;
  data->setData(QString::fromLatin1(kPlaylistMime), bytes);
  return data;
}

Qt::DropActions Mp3PlaylistModel::supportedDropActions() const {
  return Qt::MoveAction;
}

namespace mp3_layout_detail {
std::optional<std::vector<int>> playlistRows(const QMimeData* data, const void* self, int size) {
  if (data == nullptr || !data->hasFormat(QString::fromLatin1(kPlaylistMime))) return {};
  QDataStream in(data->data(QString::fromLatin1(kPlaylistMime)));
  quint64 process = 0, source = 0;
  quint32 count = 0;
  in >> process >> source >> count;
  if (in.status() != QDataStream::Ok ||
      process != static_cast<quint64>(QCoreApplication::applicationPid()) ||
      source != reinterpret_cast<quintptr>(self) || count > static_cast<quint32>(size))
    return {};
  std::vector<int> rows;
  for (quint32 i = 0; i < count; ++i) {
    qint32 r = -1;
    in >> r;
    if (in.status() != QDataStream::Ok || r < 0 || r >= size) return {};
    rows.push_back(r);
  }
  return rows;
}
}  // namespace mp3_layout_detail

using namespace mp3_layout_detail;

bool Mp3PlaylistModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int,
                                       const QModelIndex&) const {
  return playlistRows(data, this, rowCount()).has_value();
}

bool Mp3PlaylistModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int,
                                    const QModelIndex& parent) {
  if (action == Qt::IgnoreAction) return true;
  const auto rows = playlistRows(data, this, rowCount());
  if (!rows) return false;
  // A drop on a row goes above it; a drop on no row goes after the last.
  const int dropRow = parent.isValid() ? parent.row() : row;
  (void)layout_.movePlaylistRows(*rows, dropRow);
  return true;
}

}  // namespace quillion
