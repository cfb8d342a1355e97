// SPDX-License-Identifier: GPL-2.0-or-later
#include "layout/list_read.h"

#include <QDir>
#include <QFileInfo>
#include <utility>

namespace quillion {

// Every entry but "." and "..", hidden ones included, sorted by name in the locale's order;
// readFolder walks them in this order.
QFileInfoList folderEntries(const QString& folder) {
  return QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                                    QDir::Name | QDir::LocaleAware);
}

ListRead::ListRead(QStringList paths, Look look, Options options)
    : paths_(std::move(paths)), look_(std::move(look)), options_(options) {}

// Each path first records a kPath step, where the limit is asked, until the read is past its
// limit. entriesRead_ counts paths and folder entries alike. With walkFolders off, a folder path
// leaves only its kPath step and no files. readFile always answers true, so the loop ends early
// only on cancellation.
void ListRead::run() {
  for (const QString& path : paths_) {
    if (cancelled()) return;
    if (!tail_ && !limitAsked(Step::Kind::kPath, path)) tail_ = true;
    entriesRead_.fetch_add(1, std::memory_order_relaxed);
    const QFileInfo info(path);
    if (info.isDir()) {
      if (options_.walkFolders && !readFolder(path)) return;
      continue;
    }
    if (!readFile(path, info.fileName(), false)) return;
  }
}

// Recurses into subfolders, but a symbolic link to a folder goes to readFile, where the look's
// sort decides about it.
bool ListRead::readFolder(const QString& folder) {
  for (const QFileInfo& entry : folderEntries(folder)) {
    if (cancelled()) return false;
    entriesRead_.fetch_add(1, std::memory_order_relaxed);
    // The limit is asked per entry only with checkEntries on, and never again once the read is
    // past the limit.
    if (options_.checkEntries && !tail_ && !limitAsked(Step::Kind::kEntry, QString()))
      tail_ = true;
    const bool goOn = entry.isDir() && !entry.isSymLink()
                          ? readFolder(entry.filePath())
                          : readFile(entry.filePath(), entry.fileName(), true);
    if (!goOn) return false;
  }
  return true;
}

// Example with limit 2 and four candidates that each become a row: the first two are probed and
// rows_ reaches 2. The third is kept unprobed and marks the stop. The fourth goes to unread_ by
// name alone.
bool ListRead::readFile(const QString& path, const QString& name, bool inFolder) {
  const Verdict verdict = look_.sort(path, name, inFolder);
  if (verdict == Verdict::kSkip) return true;
  if (tail_) {
    // Past the limit only names are read, so that the user hears which files stayed out.
    if (verdict == Verdict::kCandidate) unread_ << path;
    return true;
  }
  Step step{Step::Kind::kFile, path, name, inFolder, verdict, nullptr};
  if (verdict == Verdict::kPass) {
    steps_.push_back(std::move(step));
    return true;
  }
  if (pastLimit()) {
    // The list is full by the time its model gets here: it stops, and nothing after counts.
    steps_.push_back(std::move(step));
    stoppedAtLimit_ = true;
    tail_ = true;
    return true;
  }
  bool row = false;
  step.found = look_.probe(path, row);
  if (row) ++rows_;
  steps_.push_back(std::move(step));
  return true;
}

// Candidate files from `step` on, in step order, followed by the names read past the limit.
QStringList ListRead::leftOutFrom(std::size_t step) const {
  QStringList left;
  for (std::size_t i = step; i < steps_.size(); ++i)
    if (steps_[i].kind == Step::Kind::kFile && steps_[i].verdict == Verdict::kCandidate)
      left << steps_[i].path;
  return left << unread_;
}

// With limit 0, the first kPath step is already past the limit, so it is the last step and
// stoppedAtLimit_ is set.
bool ListRead::limitAsked(Step::Kind kind, const QString& path) {
  // No row came between two entries: the limit answers the second as it did the first.
  if (kind == Step::Kind::kEntry && !steps_.empty() && steps_.back().kind == kind) return true;
  steps_.push_back(Step{kind, path, QString(), false, Verdict::kCandidate, nullptr});
  stoppedAtLimit_ = pastLimit();
  return !stoppedAtLimit_;
}

}  // namespace quillion
