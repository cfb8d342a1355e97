// SPDX-License-Identifier: GPL-2.0-or-later
// What an audio layout asks of a CDDB client: a lookup of the audio disc in a drive, whose
// end is announced by "VUK_CDDBInfoRetrievedNotification" (one disc found, or chosen among
// several) or "VUK_CDDBQueryFinishedNotification" (nothing to take), with
// "VUK_MultipleCDDBMatchesNotification" or "VUK_NoCDDBMatchesFoundsNotification" before it
// when the user has to be asked or told; each names the table that asked. A lookup that fails
// says so with "VUK_CDDBLookupFailedNotification" before "VUK_CDDBQueryFinishedNotification":
// its user info holds the server (kCddbServerKey) and the cause in words (kCddbReasonKey).
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

namespace quillion {

inline constexpr char kCddbServerKey[] = "Server";
inline constexpr char kCddbReasonKey[] = "Reason";

// A disc record: "CD_TITLE_TAG", "CD_ARTIST_TAG", "CD_TRACK_TITLE_LIST_TAG", the category it
// was found in ("CD_GENRE_TAG"), the record's revision ("FREEDB_REVISION_TAG", -1 when the
// record names none) and its extended disc data ("CD_INFO_TAG", the EXTD lines).
struct CddbDisc {
  QString title;
  QString artist;
  QStringList trackTitles;
  QString genre;
  int revision = -1;
  QString extendedInfo;
};

// A candidate of an inexact match: "DiscChoiceArtist", "DiskChoiceTitle",
// "DiskChoiceFreeDB" (the disc id) and "DiskChoiceGenre" (the category).
struct CddbCandidate {
  QString artist;
  QString title;
  QString discId;
  QString genre;
};

class CddbClient {
 public:
  virtual ~CddbClient() = default;
  // Starts a lookup of the disc in drive `ref`; `view` is the sender of its notifications.
  virtual void getCDDBInfo(std::uint32_t ref, const void* view) = 0;
  virtual CddbDisc getCDDBDiscDict() const = 0;
  virtual void clearCDDBDictAndArray() = 0;
  virtual std::vector<CddbCandidate> getMultipleCddbAlbumArray() const = 0;
  // The user's choice among the candidates, read as an exact match would be.
  virtual void multipleAlbumSelect(int row) = 0;
};

}  // namespace quillion
