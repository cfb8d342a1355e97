// SPDX-License-Identifier: GPL-2.0-or-later
#include "services/playlist_import.h"

#include <plist/plist.h>

#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QUrl>
#include <cstdlib>
#include <memory>

#include "services/mount_table.h"

namespace quillion {

namespace {

// Deleter for OwnedPlist, which frees a parsed tree from its root. Nodes reached through
// plist_dict_get_item or plist_array_get_item belong to that tree and are not freed on their own.
struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
using OwnedPlist = std::unique_ptr<void, PlistFree>;

// Gives an empty string when the dictionary is null, lacks the key or holds another type there.
// The string copy that libplist allocates is released with free once it has been converted from
// UTF-8.
QString plistString(plist_t dict, const char* key) {
  plist_t node = dict ? plist_dict_get_item(dict, key) : nullptr;
  if (!node || plist_get_node_type(node) != PLIST_STRING) return {};
  char* value = nullptr;
  plist_get_string_val(node, &value);
  const QString out = QString::fromUtf8(value);
  std::free(value);
  return out;
}

plist_t plistOfType(plist_t dict, const char* key, plist_type type) {
  plist_t node = dict ? plist_dict_get_item(dict, key) : nullptr;
  return node && plist_get_node_type(node) == type ? node : nullptr;
}

// A "Track ID" as text, whatever number or text type the library used.
QString trackIdText(plist_t item) {
  plist_t id = item ? plist_dict_get_item(item, "Track ID") : nullptr;
  if (!id) return {};
  // "Tracks" is keyed by text, so an integer ID of 1234 becomes "1234" for the lookup. Any other
  // node type gives an empty string, and the item then has no track.
  if (plist_get_node_type(id) == PLIST_UINT) {
    uint64_t v = 0;
    plist_get_uint_val(id, &v);
    return QString::number(v);
  }
  if (plist_get_node_type(id) == PLIST_STRING) {
    char* value = nullptr;
    plist_get_string_val(id, &value);
    const QString out = QString::fromUtf8(value);
    std::free(value);
    return out;
  }
  return {};
}

}  // namespace

std::optional<QString> convertColonPath(const QString& colonPath,
                                        const std::vector<NamedVolume>& volumes) {
  const QStringList parts = colonPath.split(':');
  if (parts.isEmpty() || parts.front().isEmpty()) return std::nullopt;
  const NamedVolume* volume = nullptr;
  // The loop does not break, so when two volumes share a name, the one listed last wins.
  for (const NamedVolume& v : volumes)
    if (v.name == parts.front()) volume = &v;
  if (!volume) return std::nullopt;
  // The root's "/" is left out so the parts are not joined as "//Music". A bare volume name leaves
  // the path empty, and the return turns that into "/".
  QString path = volume->mountPoint == QLatin1String("/") ? QString() : volume->mountPoint;
  for (qsizetype i = 1; i < parts.size(); ++i) path += '/' + parts[i];
  return path.isEmpty() ? QStringLiteral("/") : path;
}

std::optional<Playlist> parseTXTPlaylist(const QString& text,
                                         const std::vector<NamedVolume>& volumes) {
  // Header: TAB ends a column title, CR ends the header.
  const qsizetype headerEnd = text.indexOf(QChar(13));
  if (headerEnd < 0) return std::nullopt;
  const QStringList titles = text.left(headerEnd).split(QChar(9));
  const qsizetype nameColumn = titles.indexOf(QStringLiteral("Name"));
  const qsizetype artistColumn = titles.indexOf(QStringLiteral("Artist"));
  const qsizetype locationColumn = titles.indexOf(QStringLiteral("Location"));
  if (nameColumn < 0 || locationColumn < 0) return std::nullopt;

  Playlist playlist;
  const QStringList rows = text.mid(headerEnd + 1).split(QChar(13));
  // Characters after the last CR are no row.
  for (qsizetype r = 0; r + 1 < rows.size(); ++r) {
    const QStringList fields = rows[r].split(QChar(9));
    // A field is read when a TAB ends it; the row's last field (ended by the CR) only when it
    // is the location.
    const auto field = [&](qsizetype column) -> std::optional<QString> {
      if (column < 0 || column >= fields.size()) return std::nullopt;
      // With Name as the last column, a name that only the CR ends is not read, so the row becomes
      // an entry without a path.
      if (column == fields.size() - 1 && column != locationColumn) return std::nullopt;
      return fields[column];
    };
    const auto name = field(nameColumn);
    const auto location = field(locationColumn);
    const QString artist = field(artistColumn).value_or(QString());
    // A row that names no place on this machine stays, without a path, to be told of.
    const auto path = location ? convertColonPath(*location, volumes) : std::nullopt;
    if (!name || name->isEmpty() || !path) {
      // given keeps the location text as the playlist wrote it, so the layout can name the entry
      // in its report.
      playlist.push_back({name.value_or(QString()), QString(), artist, location.value_or(QString())});
      continue;
    }
    playlist.push_back({*name, *path, artist, QString()});
  }
  return playlist;
}

std::optional<Playlist> parseXMLPlaylist(const QByteArray& xml) {
  // Input over 64 MiB (64 << 20 bytes) is refused before parsing. This also keeps the size within
  // the uint32_t that plist_from_xml takes.
  if (xml.isEmpty() || xml.size() > (64 << 20)) return std::nullopt;
  plist_t raw = nullptr;
  plist_from_xml(xml.constData(), static_cast<uint32_t>(xml.size()), &raw);
  // Ownership is taken before the type check, so a root that is not a dictionary is still freed on
  // every return.
  OwnedPlist root(raw);
  if (!raw || plist_get_node_type(raw) != PLIST_DICT) return std::nullopt;
  plist_t tracks = plistOfType(raw, "Tracks", PLIST_DICT);
  plist_t playlists = plistOfType(raw, "Playlists", PLIST_ARRAY);
  if (!tracks || !playlists || plist_array_get_size(playlists) == 0) return std::nullopt;
  plist_t first = plist_array_get_item(playlists, 0);
  plist_t items = first && plist_get_node_type(first) == PLIST_DICT
                      ? plistOfType(first, "Playlist Items", PLIST_ARRAY)
                      : nullptr;
  if (!items) return std::nullopt;

  Playlist playlist;
  for (uint32_t i = 0; i < plist_array_get_size(items); ++i) {
    plist_t item = plist_array_get_item(items, i);
    const QByteArray id =
        item && plist_get_node_type(item) == PLIST_DICT ? trackIdText(item).toUtf8() : QByteArray();
    // An item with no usable Track ID, or whose ID names no dictionary in "Tracks", leaves track
    // null. Its name and location then read as empty, and it becomes an entry without a path.
    plist_t track = id.isEmpty() ? nullptr : plistOfType(tracks, id.constData(), PLIST_DICT);
    const QString location = plistString(track, "Location");
    const QUrl url(location);
    const QString name = plistString(track, "Name");
    // An item that names no track or no local file stays, without a path, to be told of.
    if (name.isEmpty() || !url.isLocalFile()) {
      playlist.push_back({name, QString(), plistString(track, "Artist"), location});
      continue;
    }
    playlist.push_back({name, url.toLocalFile(), plistString(track, "Artist"), QString()});
  }
  return playlist;
}

std::vector<NamedVolume> mountedVolumes() {
  std::vector<NamedVolume> out;
  const QString rootName = QStorageInfo::root().displayName();
  // The root volume comes first, named by its QStorageInfo display name, with "/" used when that
  // name is empty.
  out.push_back({rootName.isEmpty() ? QStringLiteral("/") : rootName, QStringLiteral("/")});
  QFile mounts(QStringLiteral("/proc/self/mountinfo"));
  // When mountinfo cannot be read, only the root volume is returned.
  if (!mounts.open(QIODevice::ReadOnly)) return out;
  for (const MountEntry& m : parseMountInfo(mounts.readAll())) {
    if (m.mountPoint == QLatin1String("/") || isPseudoFileSystem(m.fsType)) continue;
    // A mount at "/media/user/Backup" is named "Backup". The root mount is skipped here because it
    // was added above.
    out.push_back({QFileInfo(m.mountPoint).fileName(), m.mountPoint});
  }
  return out;
}

}  // namespace quillion
