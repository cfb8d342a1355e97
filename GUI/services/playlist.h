// SPDX-License-Identifier: GPL-2.0-or-later
// A playlist imported from a music library, handed to a new audio layout.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

namespace quillion {

struct PlaylistEntry {
  QString name;
  QString location;  // a local path; empty when the entry names no place on this machine
  QString artist;    // empty when the library has none
  QString given;     // the place as the playlist names it, when no local path came of it
};

using Playlist = std::vector<PlaylistEntry>;

// What a layout made of a playlist's entries: how many became tracks, and why the others did
// not (each named by its path, or by what the playlist gave for it).
struct PlaylistOutcome {
  int added = 0;
  QStringList noPlace;     // entries that name no file on this machine (a volume not mounted)
  QStringList missing;     // files that are not there, or are folders
  QStringList unreadable;  // files the audio reader cannot open
  int pastTheLimit = 0;    // entries after the 99 tracks of a disc
  int leftOut() const {
    return static_cast<int>(noPlace.size() + missing.size() + unreadable.size()) + pastTheLimit;
  }
};

}  // namespace quillion
