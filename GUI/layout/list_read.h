// SPDX-License-Identifier: GPL-2.0-or-later
// What an add to an ordered list (the audio tracks, the Video CD movies) brings in from disk,
// read apart from the list: the paths in their order, the folders among them walked by name,
// and each file the list's look keeps looked at closely (its sound or its movie probed, the
// costly part). Nothing of it touches the list or the interface, so a worker reads it while
// the window goes on; the list's model then takes the steps in order on the main thread and
// decides there, as it always did, where its limit stops the add.
#pragma once

#include <QFileInfoList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace quillion {

// What a folder holds, by name, hidden entries too, as the adds walk it.
QFileInfoList folderEntries(const QString& folder);

class ListRead {
 public:
  // What the list's look found in a file, of a kind each list defines.
  struct Found {
    virtual ~Found() = default;
  };
  // How the list takes a file found. kSkip: not at all (filtered out); kPass: met without the
  // limit being asked (told and left out, say); kCandidate: the limit is asked before it.
  enum class Verdict { kSkip, kPass, kCandidate };
  // One thing the list's model meets, in the order of the add.
  struct Step {
    enum class Kind {
      kPath,   // a path of the add begins
      kEntry,  // entries of a walked folder begin (steps in a row of this kind come as one)
      kFile,   // a file the look kept
    };
    Kind kind = Kind::kFile;
    QString path;
    QString name;                           // the file's name
    bool inFolder = false;                  // found in a walked folder rather than among the paths
    Verdict verdict = Verdict::kCandidate;  // a file's
    // Null for a file the look passes on, and for a candidate met past the limit.
    std::unique_ptr<Found> found;
  };

  struct Look {
    // Cheap, on the reading thread: from the path and name alone.
    std::function<Verdict(const QString& path, const QString& name, bool inFolder)> sort;
    // The close look at a candidate, on the reading thread; sets `row` when the file will
    // surely be a row of the list.
    std::function<std::unique_ptr<Found>(const QString& path, bool& row)> probe;
  };
  struct Options {
    bool walkFolders = true;
    // Whether the list asks its limit before each entry of a walked folder.
    bool checkEntries = false;
    // Rows the list holds at most. Once that many files that surely become rows are read, the
    // list is full whatever it held: the steps end at the next place the limit is asked,
    // which it hands on unprobed; past it only the names of the candidates are read.
    int limit = 0;
  };

  ListRead(QStringList paths, Look look, Options options);
  ListRead(const ListRead&) = delete;
  ListRead& operator=(const ListRead&) = delete;

  // Reads every path, once, on any thread. A read cancelled meanwhile stops at the next entry.
  void run();
  // From any thread.
  void cancel() { cancelled_.store(true); }
  bool cancelled() const { return cancelled_.load(); }
  // The files and folders read so far, from any thread.
  std::size_t entriesRead() const { return entriesRead_.load(std::memory_order_relaxed); }
  // After run(): the read ended at its limit, its last step where it stopped, so that what
  // came after it was never looked at closely. A list that reaches that step with room left took fewer rows
  // than the read counted on, and must still tell the user that the add stopped.
  bool stoppedAtLimit() const { return stoppedAtLimit_; }

  // After run(), on the thread that takes them.
  std::vector<Step>& steps() { return steps_; }
  // After run(): the files the list would have taken from the step numbered `step` on, when
  // its model stops there, in the order of the add; those the read never looked at past its
  // limit come last, found by their names alone.
  QStringList leftOutFrom(std::size_t step) const;

 private:
  // Each answers false once the read is to end.
  bool readFolder(const QString& folder);
  bool readFile(const QString& path, const QString& name, bool inFolder);
  // A place where the list asks its limit: kept, and past the limit the last step.
  bool limitAsked(Step::Kind kind, const QString& path);
  bool pastLimit() const { return rows_ >= options_.limit; }

  QStringList paths_;
  Look look_;
  Options options_;
  std::atomic<bool> cancelled_{false};
  std::atomic<std::size_t> entriesRead_{0};
  int rows_ = 0;
  bool stoppedAtLimit_ = false;
  // Past the limit: names are read on, nothing more is kept as a step.
  bool tail_ = false;
  std::vector<Step> steps_;
  QStringList unread_;
};

}  // namespace quillion
