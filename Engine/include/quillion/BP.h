// SPDX-License-Identifier: GPL-2.0-or-later
// Burn jobs: the engine's unit of work for everything that writes a disc or an image file.
// The interface names a job by a 32-bit handle, sets its inputs and options one by one,
// prepares it (producers built, size known), starts it and then polls the shared progress
// record until the job has finished; it never sees an engine class.
//
// Threads: the engine starts none itself. BP_Burn asks the thread-creator callback for one
// reader thread and one writer thread per destination; they meet in the block cache and in
// the shared record. Every field of the shared record is atomic, so the interface may read
// it from any thread at any time while the engine's threads write it.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "quillion/MMC.h"
#include "quillion/drive_ref.h"
#include "quillion/status.h"

class FS_Tree;
class FS_List;
struct FS_FileLocList;

// The job handle; 0 names no job, and a handle is never given out twice.
using BP_JobRef = std::uint32_t;

// The job code: the kind of job in the low byte, the route in the second byte.
using BP_JobCode = std::uint32_t;

enum BP_JobKind : std::uint8_t {
  kBP_KindData = 1,
  kBP_KindAudio = 2,
  kBP_KindMixedMode = 3,
  kBP_KindCDExtra = 4,
  kBP_KindMP3CD = 5,
  kBP_KindVCDMovie = 6,
  kBP_KindVCDSlide = 7,
  kBP_KindSVCDMovie = 8,
  kBP_KindSVCDSlide = 9,
  kBP_KindDeviceCopy = 10,
  kBP_KindQuickErase = 11,  // DVD+RW/DVD-RAM quick erase: neither kind nor route is checked
  kBP_KindAudioPlain = 12,  // an audio job whose log line names no kind
};

enum BP_JobRoute : std::uint32_t {
  kBP_RouteLayoutToImage = 0x100,
  kBP_RouteLayoutToDrives = 0x200,
  kBP_RouteDriveToImage = 0x300,
  kBP_RouteImageToDrives = 0x400,
  kBP_RouteDriveToDrives = 0x500,
};

constexpr BP_JobCode BP_MakeJobCode(BP_JobKind kind, BP_JobRoute route) {
  return static_cast<BP_JobCode>(route) | kind;
}

// Destinations besides drives: kBP_NativeImageWriter and kBP_ISOImageWriter (drive_ref.h).

// Destination image types of BP_SetDstImageFilePath.
inline constexpr std::uint32_t kBP_DstNativeImage = 1;
inline constexpr std::uint32_t kBP_DstISOImage = 2;

// Writer phases (BP_WriterRTInfo::phase).
enum BP_WriterPhase : std::int16_t {
  kBP_PhaseNone = 0,
  kBP_PhaseSetUp = 1,
  kBP_PhaseWaiting = 2,  // waiting for data, or preparing a session
  kBP_PhaseWriting = 3,
  kBP_PhaseSessionClosed = 4,
  kBP_PhaseFailed = 5,
  kBP_PhaseDone = 7,
};

// What a writer's drive is closing (BP_WriterRTInfo::closing): a drive answers a close only
// once it is done, which takes a DVD seconds, and a stop waits for it.
enum BP_DriveClosing : std::int16_t {
  kBP_ClosingNothing = 0,
  kBP_ClosingTrack = 1,
  kBP_ClosingSession = 2,  // the session, and with the last one the disc
};

// Thread flags handed to the thread creator.
inline constexpr std::int16_t kBP_ReaderThread = 1;
inline constexpr std::int16_t kBP_WriterThread = 2;

// Sense data that the engine writes and the interface reads as one whole: the three bytes
// travel in one atomic word, so a reader never sees the key of one failure beside the code
// of another.
class BP_SenseField {
 public:
  MMC_SenseData load() const noexcept {
    const std::uint32_t v = packed_.load(std::memory_order_acquire);
    return {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v)};
  }
  void store(const MMC_SenseData& s) noexcept {
    packed_.store(std::uint32_t{s.key} << 16 | std::uint32_t{s.code} << 8 | s.qualifier,
                  std::memory_order_release);
  }

 private:
  std::atomic<std::uint32_t> packed_{0};
};

// One per destination, in the order of the destination list. Each field has one writer
// (the destination's writer thread), except bForceQuit, which the interface also sets to
// cancel this destination. The last four fields belong to the interface's verification.
struct BP_WriterRTInfo {
  std::atomic<std::uint32_t> deviceRef{0};
  std::atomic<std::int16_t> phase{kBP_PhaseNone};
  std::atomic<std::uint32_t> sectorsWritten{0};
  std::atomic<std::uint32_t> driveCacheSize{0};
  std::atomic<std::uint16_t> driveCacheUsage{0};
  std::atomic<std::uint16_t> actualBurnSpeed{0};  // requested before the run, accepted during it
  std::atomic<bool> bForceQuit{false};
  std::atomic<std::uint16_t> mediaProfile{0};
  std::atomic<std::int32_t> errorCode{0};
  BP_SenseField curSense;
  std::atomic<bool> bWriteThreadDone{false};
  // Set when the writer begins its first session on the destination: from then on the medium
  // may hold something of the run (a reservation, a format, blocks), before it nothing.
  std::atomic<bool> bSessionBegun{false};
  // Set while the writer waits for its drive to answer a write: a stop takes effect only once
  // the drive has answered, which a drive in trouble may take minutes to do.
  std::atomic<bool> bWaitingForDrive{false};
  // What the writer's drive is closing while it does (BP_DriveClosing), after a stop too;
  // kBP_ClosingNothing otherwise, and always for an image.
  std::atomic<std::int16_t> closing{kBP_ClosingNothing};
  // The failure was a write the drive left unanswered until its time-out ran out, after this
  // many seconds; 0 otherwise.
  std::atomic<std::uint32_t> unansweredSeconds{0};
  std::atomic<std::uint32_t> verifyResult{0};
  std::atomic<std::uint32_t> currentProcessNodeRef{0};
  std::atomic<std::uint32_t> startVerifyLBA{0};
  std::atomic<std::uint32_t> totalVerifyBlks{0};
};

// The progress record a job shares with the interface; valid from BP_Create to BP_Delete.
// During a run the interface writes only bStop and the writers' bForceQuit (and logFile
// before the run); the job has finished when bStop, bReadDone and every started writer's
// bWriteThreadDone are set (BP_RunFinished).
struct BP_RuntimeSharedData {
  std::atomic<std::uint32_t> totalBlocks{0};
  std::atomic<std::uint32_t> appCacheSize{0};   // KB; before the run, the wished size
  std::atomic<std::uint16_t> appCacheUsage{0};  // percent
  std::atomic<bool> bStop{false};
  std::atomic<std::FILE*> logFile{nullptr};           // the open burn log, or null for no log lines
  std::atomic<std::uint32_t> verifyType{0};           // 0 none, 1 block range, 2 file by file
  std::atomic<FS_FileLocList*> fileLocList{nullptr};  // owned by the job
  std::atomic<std::uint32_t> blocksRead{0};
  std::atomic<bool> bReadDone{false};
  // Set while the reader, every block read, waits for the proofs of files it read that are
  // still being read again (a share's): the run's verdict waits for them, and a stop then
  // leaves those files not proven.
  std::atomic<bool> bProvingLastFiles{false};
  // The reader's verdict; kErrCancelled when the run was stopped while files it had read were
  // still being proven unchanged, whatever had been written by then.
  std::atomic<std::int32_t> readErrorCode{0};
  BP_SenseField readSense;
  std::atomic<std::uint16_t> numDrives{0};
  std::atomic<std::uint16_t> numWriters{0};
  BP_WriterRTInfo* const writers;  // numDrives records

  explicit BP_RuntimeSharedData(BP_WriterRTInfo* records) : writers(records) {}
  BP_RuntimeSharedData(const BP_RuntimeSharedData&) = delete;
  BP_RuntimeSharedData& operator=(const BP_RuntimeSharedData&) = delete;
};

// The routine a created thread runs, with the user data it was given.
using BP_ThreadRoutine = void (*)(std::uint32_t userData);
// Starts `routine(userData)` on a new thread and returns at once: non-zero when the thread
// was started, 0 when it could not be. For the reader the user data is the job handle; for
// a writer it is a handle naming {job, destination} that the writer releases as its first
// act. The flag and the shared record are for the callback's own use.
using BP_ThreadCreatorProc = std::int32_t (*)(std::int16_t flag, BP_ThreadRoutine routine,
                                              BP_RuntimeSharedData* shared, std::uint32_t userData);
// The error, progress and insert-blank-disc callbacks are stored and never called: all
// progress and every error reach the interface through the shared record.
using BP_StoredProc = void (*)();

// A copy of a job's settings, for the interface and for tests.
struct BP_JobSettings {
  BP_JobCode jobCode;
  bool prepared;
  std::uint32_t srcDevice;
  std::uint16_t dstCount;          // destinations kept, even when more than the job's drive count
  std::uint32_t firstDestination;  // 0 without a list
  char srcImagePath[4096];         // empty when not set
  std::uint32_t srcImageKind;
  std::uint32_t srcImageBlocks;
  char dstImagePath[4096];
  std::uint32_t dstImageType;
  bool writeCDText;
  std::uint32_t cdTextLength;  // of the lead-in CD-Text block
  std::uint8_t audioCDText[800];
  bool sao;
  bool closeDisc;
  bool burnProof;
  std::int32_t burnProofType;
  bool simulate;
  bool eraseBeforeBurn[2];
  bool iso9660XA;
  bool appleExtensions;
  std::uint16_t dataDiscFormat;
  bool ejectSrcAfterRead;
  bool writeImageTrackByTrack;
  bool createMenu4VCD;
  bool dvdPlusRWFullErase;
  std::uint32_t dvdPlusRWEraseBlocks;
  std::uint32_t dvdPlusRWUsedBlocks;
  FS_Tree* dataTree;
  FS_List* trackList;
  BP_StoredProc errorCallback;
  BP_StoredProc progressCallback;
  BP_StoredProc insertBlankDiscCallback;
  BP_ThreadCreatorProc threadCreator;
};

// Creates a job; 0 when `shared` is null or memory runs out (*shared is then null).
BP_JobRef BP_Create(BP_JobCode code, BP_RuntimeSharedData** shared, std::uint16_t driveCount);
// Frees the job and everything it owns (never the data tree or the track list). Always 0.
// Asked while the job's threads still run, it stops them first; they finish on their own.
[[nodiscard]] EngineStatus BP_Delete(BP_JobRef job);
// Builds the job's producers and reports its size: *blocks, the blocks the destination needs
// (the same figure for a drive and for either image), and for the native image also
// bytes[0..1] (low word first), the size of its file.
// Either output may be null. A job that has been started is refused (-1124). A job whose
// image file is one it reads (a copy's source, a file of the layout, by path, link, or device
// and inode) is refused with kErrPrepareFailed, the file named in the log and by
// BP_GetFailedFiles. bStop set in the shared record ends a data track's layout at the next
// pause of its file system's walks of the tree with kErrCancelled, the job not prepared.
[[nodiscard]] EngineStatus BP_PrepareBurn(BP_JobRef job, std::uint32_t* blocks,
                                          std::uint32_t* bytes);
// Starts the job and returns at once; the outcome arrives in the shared record. A job that
// is not prepared is prepared first, and when that fails its status is returned and no
// thread is started. A drive whose disc has fewer free blocks than the job needs refuses the
// job with kErrNoRoom, the figures in the log, unless overburning was asked for. A refusal
// that repeats word for word what the job's last refused call (BP_PrepareBurn, BP_ReadyToBurn
// or BP_Burn) wrote to the same log is returned all the same, and not written to it again.
[[nodiscard]] EngineStatus BP_Burn(BP_JobRef job);
// Readies the job for BP_Burn: prepares it when it is not prepared, then looks at its files
// again as BP_Burn does before its first write (a file changed since the preparation is
// measured again and the job prepared again; one gone refuses the job with kErrFileAccess).
// Every source is opened and measured here, which for many sources takes seconds: call it
// off the interface's thread. Afterwards BP_GetShortSources tells what the disc would get,
// and the BP_Burn that follows starts without looking at the files of its data tracks a second
// time (one changed or gone after this look is found by the run's own reading, as any file
// changed during the run is, and named among the failed files); the sources of its other
// tracks it looks at again, refusing the job for one gone, cut short or written over by one of
// another size or table, and leaving one written to otherwise to the run. bStop set in the
// shared record ends an audio job's preparation between two tracks, a data track's layout at
// the next pause of its file system's walks of the tree, and the look at the files and their
// measuring again at the next pause, every few hundred files, with kErrCancelled: nothing is
// written and no drive is told to write. A job that has been started is refused (-1124).
[[nodiscard]] EngineStatus BP_ReadyToBurn(BP_JobRef job);

// kErrNoJob for an unknown handle, kErrBadArgument for a null output.
[[nodiscard]] EngineStatus BP_GetJobSettings(BP_JobRef job, BP_JobSettings* out);
// Each file BP_GetFailedFiles names, in the same order, with why it could not be read where the
// system said (a file there that could not be opened: "permission denied"; one in a folder that
// may not be entered: "its folder /path cannot be read: permission denied"; one not proven
// unchanged over its read, by what happened: "it could not be read again from its disk to
// prove it unchanged", "it was read in a way that cannot be repeated to prove it unchanged",
// or "it could not be looked at when its read began or after it to prove it unchanged
// (permission denied)"), else with an empty reason.
struct BP_FailedFile {
  std::string path;
  std::string reason;
};
[[nodiscard]] EngineStatus BP_GetFailedFileReasons(BP_JobRef job,
                                                   std::vector<BP_FailedFile>* files);
// The files the job could not write as they were laid out, each once, by path: files of its
// layout gone, or there but not to be opened for reading, or sources cut short or written over
// since the preparation by ones of another size or table, when BP_Burn looked (it then
// refused the job with kErrFileAccess and wrote nothing), or, in a run whose reader ended with
// kErrFileAccess, files written as zeros where their data could not be read (a copy's source
// image cut short among them; an audio file or a movie cut short, its track's rest silence or
// empty sectors), changed since they were measured, or changed while they were read (their
// size or modification time moved between the start of their read and its end), or not
// proven unchanged (their stamps could not prove them unchanged and their mount would not let
// them be read again from its disk, their read could not be repeated, or they could not be
// looked at by then; the reason BP_GetFailedFileReasons gives says which); or
// the one file the job's image would have been written over, a copy's source or a file of the
// layout (the preparation then refused the job with kErrPrepareFailed before anything was opened
// for writing). Empty when there are none; during a run, those found so far. kErrNoJob for an
// unknown handle, kErrBadArgument for a null output.
[[nodiscard]] EngineStatus BP_GetFailedFiles(BP_JobRef job, std::vector<std::string>* paths);
// Why the job's last preparation (BP_PrepareBurn, or BP_Burn preparing it) refused it, or
// why BP_Burn last refused to start its run (an image that cannot be made where it is to go),
// in one line naming the file or drive at fault, as the burn log gives it; empty when it was
// not refused, or when its status says all there is to say.
// kErrNoJob for an unknown handle, kErrBadArgument for a null output.
[[nodiscard]] EngineStatus BP_GetRefusalReason(BP_JobRef job, std::string* why);

// A length of sound: sample frames at a rate in frames a second.
struct BP_SoundLength {
  std::uint64_t frames = 0;
  std::uint32_t rate = 0;
};
// An audio track's source that holds less sound than was expected of it, found when the job
// was prepared (BP_PrepareBurn, or BP_Burn before the first write). Its track is laid out
// with the sound the file holds now, so the disc is whole as prepared; the interface tells
// the user which sound is shorter than shown.
struct BP_ShortSource {
  std::string path;
  std::uint16_t track = 0;  // its track's number on the disc
  BP_SoundLength now;       // what the file holds, which its track is laid out with
  // Its length when the layout measured it (the track list node's AudioNodeInfo), when the
  // file is shorter now; frames 0 otherwise.
  BP_SoundLength whenAdded;
  // What the file's header promises, when the file holds less: it is damaged, or was cut
  // short after it was written. Frames 0 otherwise.
  BP_SoundLength promised;
};
// The sources of the job's audio tracks that are shorter than measured when they were added
// or than their headers promise, in track order, as its last preparation found them.
// kErrNoJob for an unknown handle, kErrBadArgument for a null output.
[[nodiscard]] EngineStatus BP_GetShortSources(BP_JobRef job, std::vector<BP_ShortSource>* out);

// A disc copy to a CD takes the source drive's CD-Text along. A source drive that failed
// while it read it (a medium or hardware error, no answer) leaves the copy without it: the
// copy is written all the same, the sound being whole, and the burn log says so with the
// drive's sense. A drive that refuses the read as illegal for it or its disc has none to
// copy: no failure.
struct BP_SourceCDTextFailure {
  EngineStatus status = kNoErr;  // kNoErr: read, or none to read
  std::uint32_t drive = 0;       // the source drive
  MMC_SenseData sense{};         // what the drive said, when it said anything
};
// The failure the last start of the job met reading its source's CD-Text (status kNoErr
// when none). kErrNoJob for an unknown handle, kErrBadArgument for a null output.
[[nodiscard]] EngineStatus BP_GetSourceCDTextFailure(BP_JobRef job, BP_SourceCDTextFailure* out);

// ---- setters ----
// Before the run only: a job that has been started refuses them all (-1124).
// Source image kinds: 1 a native image, 2 to 5 a plain image of `blocks` 2048-byte blocks,
// 6 an image of raw 2352-byte sectors without a cue, 7 a bin/cue image given by its cue.
[[nodiscard]] EngineStatus BP_SetSrcImageFilePath(BP_JobRef job, const char* path,
                                                  std::uint32_t kind, std::uint32_t blocks);
// The blocks of each track of a native, raw-sector or bin/cue source image, in disc order, as
// the source was described to the user when it was chosen. The preparation refuses a source
// that no longer holds those tracks (a data file cut short, grown or changed since), naming
// the file and both sizes, rather than copy something else. Count 0 gives none (the source is
// copied as it is found). A plain image's one track is the blocks of BP_SetSrcImageFilePath.
[[nodiscard]] EngineStatus BP_SetSrcImageTracks(BP_JobRef job, const std::uint32_t* blocks,
                                                std::uint16_t count);
[[nodiscard]] EngineStatus BP_SetDstImageFilePath(BP_JobRef job, const char* path,
                                                  std::uint32_t type);
[[nodiscard]] EngineStatus BP_SetSrcDevice(BP_JobRef job, std::uint32_t ref);
// Takes ownership of `refs`, which must come from malloc: the job frees it, and so does an
// unknown job at once. Count 0 or above the job's drive count answers -1001 but the array
// is kept all the same.
[[nodiscard]] EngineStatus BP_SetDstDriveList(BP_JobRef job, std::uint32_t* refs,
                                              std::uint16_t count);
[[nodiscard]] EngineStatus BP_SetDstDevice(BP_JobRef job, std::uint32_t ref);
[[nodiscard]] EngineStatus BP_SetDataTree(BP_JobRef job, FS_Tree* tree);
[[nodiscard]] EngineStatus BP_SetAudioList(BP_JobRef job, FS_List* list);
[[nodiscard]] EngineStatus BP_SetVideoList(BP_JobRef job, FS_List* list);
[[nodiscard]] EngineStatus BP_SetWriteSpeed(BP_JobRef job, std::uint32_t ref, std::uint16_t speed);
[[nodiscard]] EngineStatus BP_SetBurnProof(BP_JobRef job, bool on);
[[nodiscard]] EngineStatus BP_SetSimulate(BP_JobRef job, bool on);
[[nodiscard]] EngineStatus BP_SetEraseBeforeBurn(BP_JobRef job, bool erase, bool second);
[[nodiscard]] EngineStatus BP_SetCloseDisc(BP_JobRef job, bool on);
// Lets the run write past the free blocks a destination's disc states (the user accepted
// overburning); without it a job larger than a disc's free blocks is refused before it writes.
[[nodiscard]] EngineStatus BP_SetOverburn(BP_JobRef job, bool on);
// Keeps an image file the run did not finish (its writing failed or was cancelled, or its
// source could not be read whole); without it such an image is removed and the log says so.
[[nodiscard]] EngineStatus BP_SetKeepPartialImage(BP_JobRef job, bool on);
[[nodiscard]] EngineStatus BP_SetCDTextInfo(BP_JobRef job, const std::uint8_t* bytes,
                                            std::uint32_t length);
[[nodiscard]] EngineStatus BP_SetDataDiscFormat(BP_JobRef job, std::uint16_t format);
[[nodiscard]] EngineStatus BP_SetSAO(BP_JobRef job, bool on);
[[nodiscard]] EngineStatus BP_SetErrorCallback(BP_JobRef job, BP_StoredProc proc);
[[nodiscard]] EngineStatus BP_SetProgressCallback(BP_JobRef job, BP_StoredProc proc);
[[nodiscard]] EngineStatus BP_SetInsertBlankDiscCallback(BP_JobRef job, BP_StoredProc proc);
[[nodiscard]] EngineStatus BP_SetThreadCreatorCallback(BP_JobRef job, BP_ThreadCreatorProc proc);
[[nodiscard]] EngineStatus BP_SetExpectCacheSize(BP_JobRef job, std::uint32_t kilobytes);
[[nodiscard]] EngineStatus BP_SetISO9660_XA(BP_JobRef job, bool on);
[[nodiscard]] EngineStatus BP_SetISO9660_AppendAppleExt(BP_JobRef job, bool on);
[[nodiscard]] EngineStatus BP_SetDiscAudio_CDText(BP_JobRef job, const std::uint8_t* block800);
[[nodiscard]] EngineStatus BP_SetEncodeCDText(BP_JobRef job, bool on);

// What the lead-in CD-Text of an audio layout would hold, asked before a job is made: the
// disc's 800-byte block and the tracks' records as BP_SetDiscAudio_CDText and BP_SetAudioList
// take them, behind `leadingDataTracks` data tracks (1 for mixed mode). Texts are read as
// UTF-8. A job writes its CD-Text only when every text fits; its preparation fails otherwise.
struct BP_CDTextSpot {
  std::uint8_t kind;   // 0 title, 1 performer, 2 songwriter, 3 composer, 4 arranger
  std::uint8_t track;  // 0 the disc, else the disc's track number
};
struct BP_CDTextCheck {
  // 00h ISO 8859-1 or 01h ISO 646 (ASCII): the set the block declares and is written in.
  std::uint8_t characterCode = 0x01;
  // The packs of 12 bytes the texts take (each text with a closing zero byte), and how many a
  // block holds for texts.
  std::uint32_t packsNeeded = 0;
  std::uint32_t packsHeld = 0;
  // Per kind, in the order packs are laid (kind by kind, the disc first), the first text that
  // does not fit; every later text of the kind does not either. Empty when all fit.
  std::vector<BP_CDTextSpot> overflow;
  // Every character that the block's set has no place for, with the text it stands in;
  // a job writes it as '?'.
  struct Missing {
    BP_CDTextSpot spot;
    char32_t character;
  };
  std::vector<Missing> missing;
};
[[nodiscard]] EngineStatus BP_CheckAudioCDText(const std::uint8_t* block800, const FS_List* tracks,
                                               std::uint32_t leadingDataTracks,
                                               BP_CDTextCheck* out);
[[nodiscard]] EngineStatus BP_SetEjectSrcAfterFinishRead(BP_JobRef job, bool on);
[[nodiscard]] EngineStatus BP_SetBurnProofType(BP_JobRef job, std::int32_t type);
[[nodiscard]] EngineStatus BP_SetDVDPlusRWUsedBlocks(BP_JobRef job, std::uint32_t blocks);
[[nodiscard]] EngineStatus BP_SetDVDPlusRWEraseType(BP_JobRef job, bool fullErase,
                                                    std::uint32_t blocks);
[[nodiscard]] EngineStatus BP_SetVerifyType(BP_JobRef job, std::uint32_t type);
[[nodiscard]] EngineStatus BP_SetCreateMenu4VCD(BP_JobRef job, bool on);

// True once bStop is set and the reader and every writer have ended: the job's threads
// have done their work and written their last field, and BP_Delete may follow.
bool BP_RunFinished(const BP_RuntimeSharedData* shared);
