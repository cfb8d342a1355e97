// SPDX-License-Identifier: GPL-2.0-or-later
// The model behind the track table of an audio layout: it owns the ordered track list, the
// disc's CD-Text and title, and one record per track (its CD-Text, length and gain). It takes
// audio files and folders dropped on the table or chosen in an open panel, reorders tracks
// dragged inside the table, copies tracks dragged from another audio table, edits the pause
// before each track and keeps the disc to 99 tracks.
//
// A file joins the layout only when the audio reader opens it: a file it cannot read would
// have no length and nothing to write, so it is reported instead. Files dropped inside the
// list keep their drop order.
#pragma once

#include <QHash>
#include <QIcon>
#include <QStringList>
#include <QTemporaryDir>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "framework/repeating_timer.h"
#include "framework/worker_runner.h"
#include "layout/drag_payload.h"
#include "layout/file_icon.h"
#include "layout/layout_file_io.h"
#include "layout/layout_list_model.h"
#include "layout/list_read.h"
#include "quillion/AudioNodeInfo.h"
#include "quillion/FS.h"
#include "quillion/MMC.h"
#include "quillion/status.h"
#include "services/playlist.h"

namespace quillion {

class CddbClient;
struct CddbDisc;

class AudioLayoutCtlr : public LayoutListModel {
  Q_OBJECT

 public:
  // The title leads, as the one text that moves with its track; the table shows the track
  // number before it.
  enum Column { kTitleColumn = 0, kTrackColumn, kPauseColumn, kLengthColumn, kColumnCount };
  static constexpr int kMaxTracks = 99;
  static constexpr std::int16_t kDefaultPause = 2;
  static constexpr std::int16_t kMaxPause = 10;
  // The shortest track a CD holds: the audio reader pads a shorter file with silence to it.
  static constexpr std::uint32_t kShortestTrackSeconds = 4;
  // Whether the track is written padded: its file, read, lasts less than the shortest track.
  static bool isPadded(const AudioNodeInfo* info);

  explicit AudioLayoutCtlr(QObject* parent = nullptr);
  ~AudioLayoutCtlr() override;

  // Takes a list over (a loaded layout), freeing the one held, and gives every track a fresh
  // record; null is ignored.
  void setListData(FS_List* list);
  // What the audio reader finds in a file: its sample frames at their rate, a rate of 0 when it
  // cannot open the file. Asked on any thread.
  struct SoundFacts {
    std::uint64_t frames = 0;
    std::uint32_t rate = 0;
  };
  static SoundFacts soundFactsOf(const char* path);
  // A fresh record for the node: its length and rate from the audio reader, its 16 x 16 icon,
  // gain 1.0, no CD-Text, a pause of two seconds when it had none. False when the reader
  // cannot open the file (the node then has a record of length 0).
  bool setupNodeInfo(FS_Node* node);

  AudioCDText* getDiscCDText() { return &discCdText_; }
  const AudioCDText& discCdText() const { return discCdText_; }
  QString getDiscTitle() const { return discTitle_; }
  void setDiscTitle(const QString& title) { discTitle_ = title; }

  // Adding tracks. Files are inserted at `row` and after one another (appended when `row` is
  // -1 or the track count); folders add what they hold, at the end. The files are read and
  // their sound probed on the adding executor when there is one (see AddingSource), and the
  // tracks join when the read has ended; an add asked for while it reads waits for it.
  // Answers whether the add went through without refusal (the limit of 99 tracks stops it,
  // keeping what came before), or true while it is being read or waits.
  bool addPaths(const QStringList& paths, int row);
  // The same in two steps, for a file whose reading takes the longer the longer it is (a live
  // take): the read is made here and run on a worker of the caller's, then taken here, in its
  // turn as any add: after the adds asked before it have ended. A file this process made, it
  // is not dropped by their cancel.
  std::shared_ptr<ListRead> readToAdd(const QStringList& paths) const { return newRead(paths); }
  bool takeReadInTurn(std::shared_ptr<ListRead> read, int row);
  // Also while a worker readies the copies an add brings (their drives asked, their places
  // made): the adds and drops asked for meanwhile wait for it.
  bool isAdding() const override { return LayoutListModel::isAdding() || planning_; }
  // The tracks of an imported playlist, in order, each titled by its entry, with the entry's
  // name and artist as CD-Text title and performer. The entries that cannot be tracks are
  // left out and answered, for the window to say which and why.
  PlaylistOutcome setPlayList(const Playlist& playlist);
  // The files that the last add could not read, or whose copy or conversion failed. An add
  // posts "VUK_InvalidAudioFileDroppedNotification" once, when it has ended, for them all.
  const QStringList& lastInvalidFiles() const { return invalidFiles_; }
  // Why a file of the last add was left out, as the system or the audio reader said; empty
  // for a file it does not know of.
  QString invalidReason(const QString& path) const { return invalidReasons_.value(path); }
  // A drive that failed to list the tracks of its disc for the last add: whether it holds
  // the tracks asked for is unknown, so they are neither added nor called invalid. The add
  // posts "VUK_AudioCDTracksNotListedNotification" once, when it has ended, for the first.
  struct TracksNotListed {
    std::uint32_t drive = 0;
    EngineStatus status = kNoErr;
    MMC_SenseData sense{};  // what the drive said, when it said anything
  };
  const std::optional<TracksNotListed>& lastTracksNotListed() const { return notListed_; }
  // The name a drive goes by in the drive lists, for the reason a track of its disc could not
  // be read; without one the drive is named by its device.
  using DriveNamer = std::function<QString(std::uint32_t ref)>;
  void setDriveNamer(DriveNamer namer) { driveNamer_ = std::move(namer); }

  // ---- tracks made into files on the hard disk first ----
  // Tracks of an audio CD ("cdda://" paths) are always read into a temporary AIFF file, as
  // nothing else reads them; files that lie on a mounted CD are when copying is on. AAC and
  // MPEG-4 audio files are converted into AIFF files before they join. Copies run on one
  // worker per drive, conversions on one worker; the track list changes on the main thread.
  // Before an add's copies join as placeholders, a worker asks each drive for its tracks and
  // texts once and makes their files' places; the add then joins in its turn, in its order.
  void setCopyToHDOn(bool on) { copyToHD_ = on; }
  bool copyToHDOn() const { return copyToHD_; }
  // A new empty file with room for `bytes`, named `name` when it can be; "" when no folder
  // has the room. Without one, the model keeps a temporary folder of its own.
  using TempFileProvider = std::function<QString(std::uint64_t bytes, const QString& name)>;
  void setTempFileProvider(TempFileProvider provider) { tempFile_ = std::move(provider); }
  // The window closes: copies and conversions are told to stop and let go of, never waited
  // for (a drive may answer a copy's read only at a command's time-out); nothing they do later
  // reaches the list, no place is made for them, and a copy stopped removes its file. (The
  // window cancels an add being read, as it does for every list.)
  void setWindowIsClosing(bool closing);
  bool copiesRunning() const { return !running_.empty(); }
  // The file being converted now (shown by the conversion sheet), else a null string.
  QString currentAACConvertFile() const;
  // The row a conversion adds its track at (-1: the end), with the CD-Text title and
  // performer it gets.
  void convertAACToAIFF(const QString& path, const QString& title, const QString& artist,
                        int position);

  // ---- CDDB titles ----
  // The client is looked up at each lookup.
  void setCddbClient(std::function<CddbClient*()> client) { cddb_ = std::move(client); }
  // Whether lookups are wanted (the preference); asked each time.
  void setUseCddb(std::function<bool()> use) { useCddb_ = std::move(use); }
  void setCDRomRef(std::uint32_t ref) {
    if (ref != 0) cdRomRef_ = ref;
  }
  std::uint32_t cdRomRef() const { return cdRomRef_; }
  const std::vector<FS_Node*>& getArrayOfCDDBNodes() const { return cddbNodes_; }
  void startUpdateCDDBTimer();
  // The disc's titles put on the tracks that came from it; the disc title is built from the
  // performer and title.
  void CDDBUpdateNode(const CddbDisc& disc, const std::vector<FS_Node*>& nodes);
  // Whether the source at a path comes from a CD, as the titles' arrival asks it: the drives'
  // own answer (GDT_IsPathFromCDROM) unless one is given here.
  using CdSourceCheck = std::function<bool(const std::string& path)>;
  void setCdSourceCheck(CdSourceCheck check) { cdSourceCheck_ = std::move(check); }
  // Observes the lookup's notifications, named by the table (call after
  // setNotificationSender).
  void observeCddb();

  // Removing tracks: the rows given (any order), except tracks still being copied. Answers
  // how many went.
  std::size_t removeTracks(std::vector<int> rows);
  // One track of this layout; kErrBadArgument for a node the list does not hold.
  EngineStatus removeNode(FS_Node* node);
  // Moves the rows (in the order given) to stand before `row` (the end when -1), as a drag
  // inside the table does. False when a row is out of range.
  bool moveTracks(const std::vector<int>& rows, int row);

  static AudioNodeInfo* infoOf(FS_Node* node);
  // True while a track is still being copied from an audio CD.
  bool anyTrackCopying() const;

  int trackCount() const;
  // Every track's length and the pause before it, from the list as it is now.
  std::int64_t totalSeconds() const;
  // The same as the disc holds it: a track shorter than the shortest a disc takes counts at
  // the length it is padded to.
  std::int64_t discSeconds() const;
  // The CD blocks the tracks take as a burn counts them: each track's sound (a short one at
  // the length it is padded to) and its two run-out blocks, and the pause before each track
  // but the disc's first, which lies before the disc's first address and takes none of its
  // free blocks. `leadsTheDisc`: the first track opens the disc (a track list of its own, or
  // the audio session of a CD Extra disc); after a data track its pause counts too.
  std::uint64_t burnBlocks(bool leadsTheDisc) const;

  // The sound a burn found in `path` (sample frames at their rate): every row of that file
  // shows it as its length, and the totals follow.
  void soundMeasuredAgain(const std::string& path, std::uint64_t frames, std::uint32_t rate);
  // Whether a row of `path` shows more sound than `frames` at `rate`: the layout showed the
  // file longer than a burn found it.
  bool showsLongerThan(const std::string& path, std::uint64_t frames, std::uint32_t rate) const;

  // CD-Text of a track (row) and of the disc. Storing a non-empty track title also names the
  // track's node after it.
  CdTextFields trackCdText(int row) const;
  void setTrackCdText(int row, const CdTextFields& fields);
  void setDiscCdText(const CdTextFields& fields);
  // Any text in the disc's or a track's record.
  bool hasCDText() const;
  // The layout file's "CD Text" entry: only non-empty texts; and back.
  LayoutCdText cdTextForLayout() const;
  void setCdText(const LayoutCdText& text);

  // "Track 03": the title of a track read from an audio CD.
  static QString cdTrackTitle(int track);
  // Whole seconds as minutes, a colon and two-digit seconds (187 give 3:07).
  static QString frameToTime(std::int64_t seconds);

  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  // The first track's pause is the disc's two seconds, never edited; the pause of the
  // others is.
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

  bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                       const QModelIndex& parent) const override;
  bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                    const QModelIndex& parent) override;

 private:
  static void freeList(FS_List* list);
  std::int64_t sumOfSeconds(bool padded) const;
  // kFull: the list takes no more, which the caller tells with what was left out; kStop: the
  // add ends, told already.
  enum class AddResult { kAdded, kSkipped, kStop, kFull };
  // What a read of an add looks for and at: the audio files the filter keeps, each probed.
  ListRead::Look soundLook() const;
  std::shared_ptr<ListRead> newRead(const QStringList& paths) const;
  // The read's steps taken in order, from `row`; the invalid files told at the end. An add
  // that brings copies is taken once a worker has readied them.
  void takeAdd(const std::shared_ptr<ListRead>& read, int row);
  void finishAdd(ListRead& read, int row);
  // Also drops the readying of an add's copies: nothing of that add joins.
  void cancelRead() override;
  // False when the add stopped short of its end, which is then told.
  bool takeSteps(ListRead& read, int row);
  // One file of an add; `at` is where it goes and moves on past it.
  AddResult takeFile(const ListRead::Step& step, int& at);
  // A fresh record for the node from the sound probed in its file, of the kind given
  // (fileKindOf()); false when it had none.
  bool setupNodeInfo(FS_Node* node, const SoundFacts& sound, const QString& kind);
  // "VUK_InvalidAudioFileDroppedNotification" when the add just ended refused any file, and
  // "VUK_AudioCDTracksNotListedNotification" when a drive failed to list its disc's tracks.
  void postInvalidFiles();
  // The list takes no more tracks: the add stops there, and the user is told.
  void tellTooMany() const;
  bool insertNode(FS_Node* node, int at);
  bool tooMany() const { return trackCount() >= kMaxTracks; }
  // Row 0 always has the two-second pause the disc starts with.
  void keepFirstPause();
  std::vector<FS_Node*> payloadNodes(const QMimeData* data, AudioLayoutCtlr** source) const;

  // A copy or a conversion: its source, the temporary file it becomes (a conversion's is made
  // by its worker), and for a copy the placeholder track (by token) it fills.
  struct FileJob {
    std::string source;
    std::string destination;
    std::uint64_t token = 0;  // 0: a conversion, whose track is made at the end
    int position = -1;
    QString title, artist;
    std::uint32_t drive = 0;  // a copy's: the drive whose disc holds the track
  };
  // Lanes: a drive reference for copies, kConversionLane for conversions.
  static constexpr std::int64_t kConversionLane = -1;
  struct NodeFree {
    void operator()(FS_Node* node) const { termNode(node); }
  };
  // A node made on a worker, freed unless the list takes it.
  using OwnedNode = std::unique_ptr<FS_Node, NodeFree>;
  // A file of an add that becomes a copy, as the add names it.
  struct CopyAsk {
    std::string path;
    std::uint32_t ref = 0;  // its drive, when it is a file on a CD
    int track = 0;          // of an audio CD, else 0
    QString nodeName, tempName;
  };
  // What a worker readies for a copy before its placeholder joins: the drive's word on the
  // track, the file it becomes, the placeholder made at that file and the disc's texts.
  struct CopyPlan {
    std::uint32_t ref = 0;  // the drive it is copied from
    bool onDisc = true;  // false: the drive holds no such audio track
    // Set when the drive failed to list its disc's tracks: onDisc then says nothing.
    std::optional<TracksNotListed> notListed;
    std::string temp;    // empty: no folder had the room
    OwnedNode node;
    QString iconKind;
    std::optional<AudioCDText> text;      // the track's, from the disc's CD-Text
    std::optional<AudioCDText> discText;  // the disc's own entry
  };
  // In the add's order; it ends with the first copy no folder had room for, where the add
  // stops, or where `cancel` was set (the window closed). Each drive is asked for its tracks
  // and its texts once.
  static std::vector<CopyPlan> planCopies(const std::vector<CopyAsk>& asks,
                                          const TempFileProvider& place,
                                          const std::atomic<bool>& cancel);
  std::vector<CopyAsk> copyAsks(ListRead& read) const;
  AddResult addCopiedTrack(const QString& path, int& at);
  // The disc's own texts name the track (and the layout's disc when it has no text yet).
  void takeDiscCdText(FS_Node* node, AudioNodeInfo* info, const CopyPlan& plan);
  // Where temporary files are made, from any thread; nothing once the window has closed.
  TempFileProvider tempFiles() const;
  // Files given up, removed on a worker.
  void removeLater(std::vector<std::string> paths);
  void queueJob(std::int64_t lane, FileJob job);
  void startLane(std::int64_t lane);
  // What a worker hands back: its status and, for a track of an audio CD, the pause the disc
  // has before it (whole seconds).
  // The file it wrote, and whether no room was found for it.
  struct JobResult {
    EngineStatus status = kNoErr;
    MMC_SenseData sense{};  // what the drive said of a read of the track that failed
    std::optional<int> discPause;
    std::string destination;
    bool noRoom = false;
    // What the reader makes of the file written, probed where it was written.
    SoundFacts sound;
    QString iconKind;
    // A conversion's track, made at the file written.
    OwnedNode node;
  };
  void jobDone(std::int64_t lane, const FileJob& job, JobResult result);
  void copyDone(const FileJob& job, const JobResult& result);
  void conversionDone(const FileJob& job, JobResult& result);
  void updateCDDBInfo();
  void CDDBInfoReady();
  // The icon of the file at `path`, of `kind` when known, which a record's icon points at.
  QIcon& iconFor(const QString& path, const QString& kind = {});

  AudioCDText discCdText_{};
  QString discTitle_;
  QStringList invalidFiles_;
  QHash<QString, QString> invalidReasons_;
  std::optional<TracksNotListed> notListed_;
  DriveNamer driveNamer_;
  // Why the copy of `job` failed, for the alert that names it; empty when nothing more than
  // the source can be said.
  QString copyFailureReason(const FileJob& job, const JobResult& result) const;
  bool lastAddWhole_ = true;

  bool copyToHD_ = true;
  bool closing_ = false;
  TempFileProvider tempFile_;
  CdSourceCheck cdSourceCheck_;
  // The model's own temporary folder, when the shell gives none: made on first use.
  struct OwnTemp {
    std::mutex mutex;
    std::unique_ptr<QTemporaryDir> dir;
  };
  std::shared_ptr<OwnTemp> ownTemp_ = std::make_shared<OwnTemp>();
  // Shut when the window closes, by the main thread, while no worker makes a place: the
  // provider (the application's temporary folders) may go before a worker let go of ends.
  struct PlaceGate {
    std::mutex mutex;  // held while a place is made, and to shut
    bool shut = false;
  };
  std::shared_ptr<PlaceGate> placeGate_ = std::make_shared<PlaceGate>();
  std::map<std::int64_t, std::deque<FileJob>> pending_;
  std::map<std::int64_t, FileJob> running_;
  // Placeholders waiting for their copy, by token; cleared with the list they belong to.
  DragTokens<FS_Node> copying_;
  // The placeholders whose copy runs now (the others wait their turn).
  std::set<const FS_Node*> copyingNow_;
  std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
  // An add's copies being readied, by number: a plan whose number is not the latest's was
  // dropped.
  bool planning_ = false;
  std::uint64_t planNumber_ = 0;
  // The plans of the add being taken, in its order.
  std::deque<CopyPlan> plansToTake_;
  WorkerRunner workers_;

  std::function<CddbClient*()> cddb_;
  std::function<bool()> useCddb_;
  std::uint32_t cdRomRef_ = 0;
  std::vector<FS_Node*> cddbNodes_;
  RepeatingTimer cddbTimer_;
  bool cddbAsking_ = false;
  // The records' source paths and icons point here; each stays as long as the model.
  std::set<std::string> sourcePaths_;
  std::map<QString, QIcon> icons_;
  KindIcons kindIcons_;
};

}  // namespace quillion
