// SPDX-License-Identifier: GPL-2.0-or-later
// A file written in place of another. The new file is made beside its destination, in the
// same folder and so on the same file system, under a name of its own; it takes the
// destination's name in one rename, and only when its writer commits it whole. Until then a
// file already at the destination is left exactly as it was, and a replacement that is not
// committed removes its own file and nothing else: a job that fails or is stopped costs the
// user nothing.
//
// A link at the destination stays a link: the file it points to (through every link on the
// way, whether or not that file exists yet) is the one replaced, beside itself in its own
// folder. A folder, device, pipe or socket there is refused.
//
// The new file takes the owner and group of the file it replaces where the process may give
// them, its permissions, and at the commit its user attributes (and its trusted ones, which
// only a privileged process sees). An attribute the file system refuses the new file, or a
// group the user is not in, does not stop the commit, since the file's bytes are whole
// without it, but is named with the system's reason for the writer to tell. A file its owner made
// read-only is refused, as the desktop's own saving refuses it.
//
// The new file is held locked while it is written, and carries a mark of its own (an
// attribute whose value is its partial name) until it has taken its name; where its file
// system keeps no attributes (FAT, exFAT, some network shares), an entry in the record of
// partial files kept with the application's state (partial_record.h) stands for the mark. A
// writer that ended without committing or abandoning it (killed, or the machine stopped)
// leaves it under its partial name, unlocked: the next replacement of the same file removes
// it. A file of that name without the mark or an entry that names it as it is is the user's
// and stays, and so does one whose mark names another (a file renamed into place that kept
// its mark); where the file system keeps no attributes such a file is named all the same.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/file/partial_record.h"
#include "quillion/status.h"

namespace quillion {

// The attribute that marks a file as a replacement's own while it is written; its value is the
// name (the leaf) the file is written under.
inline constexpr const char* kPartialFileXattr = "user.quillion.partial";

// What an unkept attribute's name starts with when it stands for the group of the file
// replaced, which the new file could not be given (the user is not in it); the group's name,
// or its number, follows. No attribute's name is so: each begins with its namespace and a dot.
inline constexpr const char* kUnkeptGroupPrefix = "group:";

// An attribute of the file replaced (a user or trusted one, or its group) that the new file
// could not be given, and the system's reason (an errno). An empty name stands for all of
// them: they could not be listed.
struct UnkeptAttribute {
  std::string name;
  int error = 0;
  bool operator==(const UnkeptAttribute&) const = default;
};

class ReplacementFile {
 public:
  ReplacementFile() = default;
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Makes the new, empty file for `destination`, open for reading and writing. It takes the
  // permissions of a plain file it will replace. kErrBadArgument for an empty path;
  // kErrFileAccess when the file to replace is no plain file, is read-only to its owner
  // (EACCES), links there cannot be followed (ELOOP for a loop), or the folder takes no new
  // file (the reason in error()).
  // A replacement already begun is abandoned first.
  [[nodiscard]] EngineStatus begin(const std::string& destination);

  bool active() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // The new file's own name while it is written.
  const std::string& path() const { return path_; }
  // The file replaced: the destination, or the file a link there points to.
  const std::string& destination() const { return destination_; }
  // Whether a file stood where the new one goes when the replacement began.
  bool replacesAFile() const { return replaces_; }
  // The system's reason (an errno) for the last step that failed; 0 when none did.
  int error() const { return error_; }

  // Puts the new file, flushed to the disk, in the destination's place and closes it, with
  // the user attributes the destination holds then. kErrFileAccess when it could not be
  // flushed or renamed (the reason in error(), which step in renameRefused()): the new file
  // is then removed where the folder lets it be, and the destination left as it was.
  [[nodiscard]] EngineStatus commit();
  // After a commit that failed (or an abandon): whether the file was flushed whole and only
  // its rename was refused, and where it was left when it could not be removed (empty when it
  // was).
  bool renameRefused() const { return renameRefused_; }
  // After a commit, whether or not it took the name: the attributes of the file replaced that
  // the new file could not be given, its group first, then the others in the order the file
  // listed them.
  const std::vector<UnkeptAttribute>& unkeptAttributes() const { return unkept_; }
  const std::string& leftAt() const { return leftAt_; }
  // Closes and removes the new file; the destination is left alone. Nothing to do when no
  // replacement is active. A file the folder would not let go is named by leftAt().
  void abandon();
  // Closes the new file and leaves it beside the destination under a name of its own, never
  // taken for a leftover, the destination as it was; answers that name (empty when no
  // replacement was active). For a partial result that
  // was asked to be kept where it would not replace anything else.
  std::string keepAside();

  // A partial file of an earlier writer of the same file that no running writer held.
  struct Leftover {
    std::string path;
    std::uint64_t bytes = 0;
  };
  // Removes the partial files an earlier replacement of `destination` left (through a link
  // there, those beside the file it points to); answers them. begin() does it too.
  static std::vector<Leftover> removeLeftovers(const std::string& destination);
  struct LeftoverSweep {
    std::vector<Leftover> removed;
    // Files under a partial name of the destination's, held by no writer, on a file system
    // that keeps no attributes, that the record of partial files does not name as they are:
    // perhaps a leftover whose entry was lost, perhaps the user's; left as they are.
    std::vector<Leftover> named;
  };
  // As removeLeftovers, answering as well the files it could not tell for leftovers where only
  // the record could.
  static LeftoverSweep sweepLeftovers(const std::string& destination);
  // Those begin() removed.
  const std::vector<Leftover>& leftoversRemoved() const { return leftovers_; }

  // The file a replacement of `destination` puts its new file in place of: the destination,
  // or the file a link there points to, through every link on the way. False with the
  // system's reason (ELOOP for a loop) when the links cannot be followed.
  [[nodiscard]] static bool fileReplaced(const std::string& destination, std::string& replaced,
                                         int& reason);

  // The free bytes left where the new file for `destination` is written. The file already
  // there is counted as kept, since it stays whole until the new one takes its name: a new
  // file needs all of its own room beside it. None when the system cannot say.
  [[nodiscard]] static std::optional<std::uint64_t> roomFor(const std::string& destination);

 private:
  [[nodiscard]] EngineStatus beginReplacing(const std::string& destination);
  void closeFile();
  // The new file's entry out of the record of partial files, when it has one.
  void forgetRecorded();

  int fd_ = -1;
  std::string path_;
  std::string destination_;
  bool replaces_ = false;
  int error_ = 0;
  bool renameRefused_ = false;
  std::string leftAt_;
  std::vector<Leftover> leftovers_;
  std::vector<UnkeptAttribute> unkept_;
  std::optional<UnkeptAttribute> unkeptGroup_;  // the file replaced's, when it could not be given
  // The new file's entry in the record of partial files: made where it could not be marked.
  std::optional<PartialFileEntry> recorded_;
};

// Gives the file open at `fd`, about to be renamed into the place of the plain file at
// `replaced`, what a replacement gives its new file: the owner and group where the process may
// give them, the permissions, and the user and trusted attributes; answers the group and the
// attributes it could not be given. Nothing is done when no plain file is at `replaced`.
[[nodiscard]] std::vector<UnkeptAttribute> keepReplacedAttributes(const std::string& replaced,
                                                                  int fd);

// Tests: from now on the new file is refused the attributes named, with `error`, as a file
// system would refuse them; others are given as ever. No names give the system back.
void refuseAttributesForTesting(std::vector<std::string> names, int error);

// Tests: a commit from now on ends where `stop` says, as a writer killed there would end: its
// file closed, and with it its lock, and nothing after that step done.
enum class CommitStopForTesting { kNone, kBeforeRename, kAfterRename };
void stopCommitsForTesting(CommitStopForTesting stop);

// Tests: called between the size of a file's attribute list is asked and the list is read, for
// the list to grow in between; none gives the system back.
void betweenAttributeListingsForTesting(std::function<void()> hook);

// refuseAttributesForTesting(`names`, `error`) for as long as it lives.
class AttributesRefusedForTesting {
 public:
  AttributesRefusedForTesting(std::vector<std::string> names, int error) {
    refuseAttributesForTesting(std::move(names), error);
  }
  ~AttributesRefusedForTesting() { refuseAttributesForTesting({}, 0); }
  AttributesRefusedForTesting(const AttributesRefusedForTesting&) = delete;
  AttributesRefusedForTesting& operator=(const AttributesRefusedForTesting&) = delete;
};

}  // namespace quillion
