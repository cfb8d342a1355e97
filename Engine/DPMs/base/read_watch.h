// SPDX-License-Identifier: GPL-2.0-or-later
// DPM_ReadWatch: a track made of one file read from its path by a decoder (a sound, a movie)
// or taken from an image is written whole only when the file is proven unchanged from the
// start of its read to the end (platform/file/read_proof.h). It is judged through a
// descriptor held from the start of its read to its end, never by its path again: a file
// written over and then removed, or renamed away, is the file read, and is judged as it came to
// be. Its stamps (size, modification and change time) are taken when the read starts and again
// when it ends. Stamps that stood
// still prove it where the file system keeps times finely enough; a moved size disproves it.
// Otherwise its bytes decide: a file changed so shortly before its read that its stamps
// cannot tell, or one small enough to cost little, has a digest of its bytes taken at the
// start, held against the file read again at the end; equal, the track holds the file as it
// is, whatever its dates did. A moved date with no digest to decide is no proof. A digest
// speaks only of what the file system holds: the track may have been given pages of the file
// kept from before its read (a share changed behind its mount, the kernel not told), so the
// pieces it took are read again as well wherever they can be (below).
//
// A file too large for that digest is proven by the pieces its track took (read()): the same
// pieces, taken again from the file as it stands at the end, must hold the same bytes at the
// same places. Where the track took one run without a gap, the watch reads that run again
// itself. A track that skips bytes between its pieces gives finish() a replay instead: the
// bytes it skipped decided where its next piece began and that nothing in between was worth
// taking (a movie's damaged stretches, zero fill between packs), so only the track's own rule,
// run again over the file as it stands, can tell whether they still decide the same. Skipped
// bytes that changed without changing what that rule takes reach no sector of the disc. A file
// digested at both ends needs no replay for them: its digests prove the skipped bytes, and the
// pieces read again prove the track was given what its file system held.
//
// A track whose reader hands the watch every byte it takes from the file (a decoder reading
// through our own input) skips nothing that could decide anything: a decoder's next read
// follows from the bytes it has had. Wherever it went back or jumped, its runs are read again
// in the order it read them; the same bytes at the same places prove the file.
//
// A file whose file system is not this machine's own (a FUSE daemon's, a network share's) has
// stamps that prove nothing, and each byte read from it may cross a network: read by a track
// that hands the watch every byte it takes, it is never digested at its start, only proven by
// those bytes, their runs read again once past the cache (each byte once, however many runs
// took it); read by one that replays its pieces, by that replay alone. That read, or that
// replay, is taken on a thread of its own once the track's read ends (end()), through the
// descriptor held since the read began, beside what the track and those after it still hand
// on, so that no drive waits for a proof;
// the track's verdict waits for it instead (finish()). A file is proven when its read ends, not
// when its track's last block goes out: what becomes of it after its last byte was taken
// reaches no sector of the disc. Bytes read again can only be read after that, though, and a
// file written to meanwhile gives other bytes, or none, which say nothing of the read: where
// its stamps stood still from the start of its read to its end and have moved since, the
// write came after the read, and the read stands as taken. Its stamps are asked of the file
// system itself each time, never what the kernel last heard of them, so that a share changed
// behind its mount during the read shows it by the end.
//
// A file whose stamps moved during its read is proven by bytes read after its read alone: two
// reads that agree, both over before a write that came while the second went on, say nothing
// of that write (readBefore()).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DPMs/base/dpm_base.h"
#include "DPMs/base/proof_thread.h"
#include "platform/file/catalog_info.h"
#include "platform/file/read_proof.h"

// Pieces of a file in the order they were taken, kept as digests only: of their bytes, and of
// where each run of them begins and ends. Two takes are the same when both digests are.
class DPM_ReadPieces {
 public:
  // A piece that does not go on from the end of the last starts a run of its own, before or
  // after it.
  void add(std::uint64_t offset, const void* data, std::size_t bytes);
  bool empty() const { return runTo_ == runFrom_ && runs_ == 0; }
  bool oneRun() const { return runs_ == 0; }
  std::uint64_t runFrom() const { return runFrom_; }
  std::uint64_t runTo() const { return runTo_; }
  bool sameAs(const DPM_ReadPieces& other) const;
  // The digest of every byte taken, in the order taken.
  std::uint64_t bytesDigest() const { return bytes_.value(); }

 private:
  std::uint64_t placesValue() const;

  quillion::ByteDigest bytes_;
  quillion::ByteDigest places_;  // [from, to) of each run before the current one
  std::uint64_t runFrom_ = 0, runTo_ = 0;
  std::uint64_t runs_ = 0;  // runs before the current one
};

// Where each run of a file's pieces lay, in the order taken, with a digest of the bytes taken
// over it: a piece that goes on from the end of the last lengthens that run. Digests, never the
// bytes: a run costs the same whatever its length, and the runs kept are bounded.
class DPM_ReadRanges {
 public:
  struct Range {
    std::uint64_t from = 0, to = 0;  // [from, to)
    std::uint64_t digest = 0;        // of the bytes taken over it
  };
  // Past this many runs (16 MiB of them), none are kept, and they prove nothing. A demuxer that
  // jumps over packets starts a run at each packet it reads, and a long movie holds hundreds of
  // thousands of them.
  static constexpr std::size_t kMost = (std::size_t{16} << 20) / sizeof(Range);
  // `most` in place of kMost: a test of the bound needs no hundreds of thousands of pieces.
  explicit DPM_ReadRanges(std::size_t most = kMost) : most_(most) {}

  void add(std::uint64_t offset, const void* data, std::size_t bytes);
  // More runs than the bound were taken: none are kept.
  bool dropped() const { return dropped_; }
  std::size_t size() const { return ranges_.size(); }
  Range operator[](std::size_t i) const;

  // The digest of a run's first bytes, up to `at`: kept every 4 KiB of each run's first 16 MiB
  // and every 64 KiB of the rest of its first kMarkedBytes, so that a file cut or written anew
  // shorter than a run can still be held against what was taken up to near where it ends now.
  struct Mark {
    std::size_t run = 0;  // its index
    std::uint64_t at = 0;
    std::uint64_t digest = 0;  // of the bytes taken over [run's from, at)
  };
  static constexpr std::uint64_t kMarkedBytes = std::uint64_t{256} << 20;
  const std::vector<Mark>& marks() const { return marks_; }

 private:
  // The length into a run at which its next mark is kept, past `into`; 0 past the last.
  static std::uint64_t markAfter(std::uint64_t into);

  std::size_t most_;
  std::vector<Range> ranges_;  // the last one's digest is kept open in last_
  std::vector<Mark> marks_;    // in the order taken
  quillion::ByteDigest last_;
  bool dropped_ = false;
};

class DPM_ReadWatch {
 public:
  // Past `mostRuns` runs of what read() is given, none are kept (DPM_ReadRanges).
  explicit DPM_ReadWatch(std::size_t mostRuns = DPM_ReadRanges::kMost) : mostRuns_(mostRuns) {}
  // A proof still being read is given up: nobody is left to be told of it.
  ~DPM_ReadWatch();
  DPM_ReadWatch(const DPM_ReadWatch&) = delete;
  DPM_ReadWatch& operator=(const DPM_ReadWatch&) = delete;

  // Files up to this size have their bytes digested at the start of their read, whatever
  // their stamps: a moved date then costs no disc.
  static constexpr std::uint64_t kDigestAtStartBytes = 64ull << 20;
  // The size start() holds a file to: kDigestAtStartBytes, unless a test lowered it.
  static std::uint64_t digestAtStartBytes();
  // For tests: files up to `bytes` are digested at the start of their read in place of those up
  // to kDigestAtStartBytes, for as long as this lives (on every thread); the size before it is
  // the size again after it. A test of a large file's proof then needs no file that large.
  class DigestAtStartForTesting {
   public:
    explicit DigestAtStartForTesting(std::uint64_t bytes);
    ~DigestAtStartForTesting();
    DigestAtStartForTesting(const DigestAtStartForTesting&) = delete;
    DigestAtStartForTesting& operator=(const DigestAtStartForTesting&) = delete;

   private:
    std::uint64_t before_;
  };

  // Takes a piece of the file: `bytes` bytes from `offset` on.
  using Take = std::function<void(std::uint64_t offset, const void* data, std::size_t bytes)>;
  // What taking the file again by the track's own rule came to.
  enum class Replayed {
    kTaken,          // every piece, the rule ending where it ended for the track
    kEndsElsewhere,  // the rule would not end there, or the file no longer holds a piece whole
    kNotRead,        // the file could not be read at all: that says nothing of its bytes
  };
  // Takes the file as it stands now again by the track's own rule, handing `take` each piece
  // in the order the track took them. `stop` is set once the proof is given up: the replay may
  // end where it is, what it answers heard by nobody.
  using Replay = std::function<Replayed(const Take& take, const std::atomic<bool>& stop)>;

  // What read() is given: pieces of what the track's reading took, the rest unseen (see
  // above); such pieces of a track that always gives finish() its replay, which alone proves
  // them on a file system not this machine's own (nothing is digested at their start there);
  // or every byte its reading takes from the file, in the order taken.
  enum class Reads { kPieces, kReplayed, kEveryByte };

  // The file at `path` as it stands now, its read starting; forgets an earlier start (a proof
  // of it still being read given up). The file is opened here and judged through that
  // descriptor until finish(), wherever its path leads by then. A file gone from its path now
  // is not watched; one that cannot be looked at now (a folder on its path closed) is recorded
  // by finish() as not read again, `openError` saying why.
  void start(const std::string& path, Reads reads = Reads::kPieces);
  // The same for a file the track already holds open at `fd` (the one it prepared and reads),
  // `path` naming it: the watch keeps a descriptor of its own on that open file, so that what
  // is judged is what the track reads, whatever has become of its path.
  void start(int fd, const std::string& path, Reads reads = Reads::kPieces);
  // The read is over: a record of the file changed while it was read, of `kind`, its sizes at
  // the start and now, when it is not proven unchanged; nothing when it is, or when no read
  // was started. A file whose stamps could not tell and whose file system would not let it be
  // read again, or of which nothing was kept that could be read again (pieces with gaps and no
  // replay of a file too large to be digested, a replay that could not read it, more runs than
  // are kept track of), or that cannot be looked at when its read began or by then (its mount
  // gone, a folder on its path closed; openError says why), is recorded as not read again
  // instead: nothing says it changed. A file proven so though its dates moved gets a line in
  // `notes`: that its path now leads to another file or to none (DPM_PathLeftLogLine) where it
  // does, else that it was dated anew; so does one written to after its read ended, before it
  // could be read again (DPM_ChangedAfterReadLogLine). Ends the watch either way. A track whose pieces left gaps gives `replay` (see
  // above); without one, only pieces that formed one run, or those of a file digested at both
  // ends, can prove the file.
  // A read ended (end()) is told as it stood then; one not ended yet ends now, its proof taken
  // here. Waits for a proof still being read (proving()).
  std::optional<DPM_MissingData> finish(DPM_MissingKind kind, std::vector<std::string>& notes,
                                        const Replay& replay = {});
  // The track will take nothing more from the file: it is looked at and proven now, whatever
  // becomes of it before finish() tells. Where its file system is not this machine's own and
  // its runs are to be read again, or its pieces taken again by `replay`, that is done on a
  // thread of their own (proving()), through a descriptor of its own on the file read: `replay`
  // is that thread's from then on, and must own whatever it reads, since a proof given up is
  // let go of and may outlive the track. Anything else is decided here. Pieces given after it
  // prove nothing. Nothing when no read was started or it already ended.
  void end(const Replay& replay = {});
  // A proof end() began is still being read on its own thread: finish() would wait for it.
  [[nodiscard]] bool proving() const;
  // For a read not ended that found the file short of what it was to take: whether the file, as
  // its file system holds it now, still holds the bytes taken over the stretch it still holds
  // (true: it was cut), or holds others there (false: written anew in place, shorter, or caught
  // at the truncation of a rewrite whose new bytes have begun); nothing when that cannot be
  // told (nothing taken that it still holds, a read again that failed). Read again up to
  // DPM_ReadRanges::kMarkedBytes into each run taken.
  [[nodiscard]] std::optional<bool> holdsWhatWasTaken() const;
  // The watch is ended without a verdict, at once: a proof still being read is told to stop
  // and let go of (DPM_ProofThread), whatever its read is doing, holding only what it owns;
  // what it finds is heard by nobody.
  void giveUp();

  // For tests: each proof read on a thread of its own calls `before` (on that thread) before
  // it reads anything and `after` once it has read all it reads, for as long as this lives.
  class HoldProofsForTesting {
   public:
    explicit HoldProofsForTesting(std::function<void()> before, std::function<void()> after = {});
    // A hold that ends once the proof is told to stop, as a long read from a slow share
    // looks at its stop between pieces.
    struct UntilStopped {
      std::function<void(const std::atomic<bool>& stop)> hold;
    };
    explicit HoldProofsForTesting(UntilStopped before);
    ~HoldProofsForTesting();
    HoldProofsForTesting(const HoldProofsForTesting&) = delete;
    HoldProofsForTesting& operator=(const HoldProofsForTesting&) = delete;
    // Called by each proof read on a thread of its own (the watch's, or another's that proves
    // files off their reader's thread) before it reads anything, and once it has read all;
    // `stop` is the proof's own, where it has one.
    static void before(const std::atomic<bool>* stop = nullptr);
    static void after();
  };
  // Bytes of the file as the track took them, from `offset` on. Whenever its stamps cannot
  // prove the file, they are taken again from it as it stands at the end: pieces that leave
  // gaps or go back, by the track's replay, or otherwise by reading each run of them again
  // from its file system. A file too large to be digested at its start is then still proven,
  // and one digested is proven given as its file system holds it, whatever its gaps.
  void read(std::uint64_t offset, const void* data, std::size_t bytes);
  // The whole file was read from its file system just before this read began, in one run from
  // its first byte to its last, its bytes digesting to `digest` (a decoder's listing of its
  // frames), and this read's pieces come from its file system too (its pages dropped first).
  // When every byte the track takes (Reads::kEveryByte) forms one such run again over the same
  // size, and the file's stamps stood still over this read, the two reads prove each other: the
  // same bytes, the file is not read a third time; other bytes, it changed. Otherwise the file
  // is proven as without it: a write during this read may have come after both reads took the
  // bytes it changed. Given after start().
  void readBefore(std::uint64_t digest) { readBefore_ = digest; }

 private:
  // None when the open file is no plain file, with the system's reason in `error` when it
  // could not be looked at (its mount gone, its handle stale; 0 when it is something else).
  static std::optional<quillion::CatalogInfo> stampOf(int fd, int* error = nullptr);
  // `digest` is set only when every byte came from the file system.
  static quillion::FileSystemRead digestOf(int fd, std::uint64_t bytes, std::uint64_t& digest);
  // The watch's start once its descriptor `fd` (its own, or -1) is known.
  void begin(int fd, const std::string& path, Reads reads);
  void closeFile();

  std::string path_;
  int fd_ = -1;  // the file read, held from the start of its read to its end
  // Which file that is, to tell whether its path still leads to it once it is proven.
  std::uint64_t device_ = 0, inode_ = 0;
  std::optional<quillion::CatalogInfo> started_;
  bool stampsProve_ = false;
  int startError_ = 0;  // why the file could not be looked at when its read began
  std::optional<std::uint64_t> digest_;  // of the file's bytes at the start
  std::optional<std::uint64_t> readBefore_;  // of the whole file, read just before (readBefore())

  // What the bytes of the file as it stands say of the bytes read.
  enum class Again {
    kSame,   // they are the bytes read
    kOther,  // other bytes, or too few
    // Its file system would not let them be read again (FileSystemRead::refused).
    kNotReadAgain,
    // The track's replay could not read the file at all: told as kNotReadAgain, unless the file
    // was written to after its read, which may be why.
    kReplayNotRead,
    // Nothing was kept that could be read again to prove them: pieces with gaps, no replay and
    // no digest of the file to prove its gaps, or more runs than were kept track of. Nothing
    // says the file changed either.
    kUnprovable,
    // Other bytes, or none, found once the file was written to after its read ended, its stamps
    // having stood still over the read: the read stands as taken.
    kWrittenAfter,
  };
  // What `again`, found by reading the open file `fd` again after its read, says once its stamps
  // are looked at again: kWrittenAfter for other bytes, or a replay that could not read it, of a
  // file whose stamps stood still from `before` to `atEnd`, its read's start and end, and moved
  // since. A file system that refused the read again did so whatever came after.
  static Again judgedAfterEnd(int fd, Again again, const quillion::CatalogInfo& before,
                              const quillion::CatalogInfo& atEnd);
  // The pieces taken again from the open file `fd` as it stands, read as `reads` says: by
  // `replay`, or as `ranges` read again. `gapsProven` when the file's digests at both ends prove
  // the bytes between the pieces.
  static Again takenAgain(int fd, Reads reads, const DPM_ReadPieces& taken,
                          const DPM_ReadRanges& ranges, const Replay& replay, bool gapsProven,
                          const std::atomic<bool>& stop);
  // Each of `ranges` read again from the file system of the open file `fd`, held against its
  // digest; given up as not read again once `stop` is set.
  static Again rangesAgain(int fd, const DPM_ReadRanges& ranges,
                           const std::atomic<bool>* stop = nullptr);
  // What a proof off the track's thread finds, read through the descriptor `fd` of its own on
  // the file read, which it closes: the runs of `ranges` read again, or `taken` taken again by
  // `replay`; then judged as judgedAfterEnd() judges it.
  struct OffThread {
    int fd = -1;
    Reads reads = Reads::kPieces;
    DPM_ReadPieces taken;
    DPM_ReadRanges ranges{0};
    Replay replay;
    quillion::CatalogInfo before, atEnd;
  };
  static Again provenOffThread(const OffThread& proof, const std::atomic<bool>& stop);
  // What a read again that did not come back whole says: `read` is not FileSystemRead::whole.
  static Again readAgainFailed(quillion::FileSystemRead read);

  // What read() was given: its pieces for a replay to take again, and their runs to be read
  // again.
  std::optional<DPM_ReadPieces> pieces_;
  std::size_t mostRuns_;
  DPM_ReadRanges ranges_{mostRuns_};
  Reads reads_ = Reads::kPieces;
  // Its file system is not this machine's own: a file whose every byte read is handed on, or
  // whose pieces are replayed, is not digested at its start, and its runs are read again off
  // the track's thread.
  bool remote_ = false;

  // What end() found, for finish() to tell.
  struct Ending {
    std::optional<quillion::CatalogInfo> before, now;
    int startError = 0, lookError = 0;
    // What the bytes said, or nothing when its stamps alone decided (or nothing was asked).
    std::optional<Again> again;
    // The bytes, still being read again on the thread of their own, told to stop through
    // `stop` (theirs as much as the watch's).
    std::future<Again> proving;
    DPM_ProofThread thread;
    std::shared_ptr<std::atomic<bool>> stop;
  };
  void endRead(const Replay& replay, bool offThread);
  // Starts `proof` on a thread of its own: false, the descriptor it was given closed, when none
  // can be had.
  bool proveOffThread(Ending& e, OffThread proof);
  // Waits for a proof still being read; when `giveUp`, lets go of it instead, its answer unheard.
  void settle(bool giveUp);
  std::optional<Ending> ending_;
};
