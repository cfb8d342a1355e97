// SPDX-License-Identifier: GPL-2.0-or-later
#include "services/temp_folder_mgr.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/statvfs.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "framework/defaults.h"
#include "services/mount_table.h"
#include "services/preference_keys.h"

namespace quillion {

namespace {

// Used only to report temporary files that could not be removed.
Q_LOGGING_CATEGORY(lcTempFiles, "quillion.tempfiles")

constexpr std::uint64_t kSpareBytes = 0x80000;  // room kept free beside every temporary file

QByteArray readProcFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  // At most 4096 bytes are read; if the file cannot be opened, the result is empty.
  return file.read(4096);
}

// Field 22 of /proc/<pid>/stat (the start time in clock ticks since boot); "" when the
// process does not exist. The command name may hold blanks and parentheses, so counting
// starts after its last ')'.
QByteArray processStartTime(qint64 pid) {
  const QByteArray stat = readProcFile(QStringLiteral("/proc/%1/stat").arg(pid));
  const qsizetype close = stat.lastIndexOf(')');
  if (close < 0) return {};
  // Skipping ") " makes the first field the process state.
  const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
  // After the name: state is field 3, so the start time (field 22) is the 20th here.
  return fields.size() > 19 ? fields[19] : QByteArray();
}

bool isPlainFileName(const QString& name) {
  // Accepts only a single path component, so the name cannot leave the folder it is joined to.
  return !name.isEmpty() && !name.contains('/') && name != QLatin1String(".") &&
         name != QLatin1String("..") && !name.contains(QChar(0));
}

// mkdtemp and mkstemp on a QString template; "" on failure.
QString makeUniqueFolder(const QString& pathTemplate) {
  QByteArray bytes = QFile::encodeName(pathTemplate);
  // mkdtemp replaces the trailing XXXXXX in the buffer itself and creates the folder with mode
  // 0700, so the decoded buffer is the new path.
  if (!::mkdtemp(bytes.data())) return {};
  return QFile::decodeName(bytes);
}

QString makeUniqueFile(const QString& pathTemplate) {
  QByteArray bytes = QFile::encodeName(pathTemplate);
  // mkstemp creates and opens the file; only its name is needed, so the descriptor is closed and
  // the empty file stays.
  const int fd = ::mkstemp(bytes.data());
  if (fd < 0) return {};
  ::close(fd);
  return QFile::decodeName(bytes);
}

bool createNewFile(const QString& path) {
  const int fd =
      ::open(QFile::encodeName(path).constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool isUnder(const QString& path, const QString& folder) {
  // The appended slash means /mnt/ab/x is not under /mnt/a, and a path equal to the folder is not
  // under it.
  return path.startsWith(folder + '/');
}

// 0, or the errno of a move that would have replaced a file (EEXIST) or could not be made.
// A file system without the no-replace rename gets a link under the new name, which fails
// rather than replace, and the old name's removal.
int moveWithoutReplacing(const QString& from, const QString& to) {
  const QByteArray source = QFile::encodeName(from), target = QFile::encodeName(to);
  if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) ==
      0)
    return 0;
  // Only the errors meaning the no-replace rename is unsupported lead to the fallback; EEXIST and
  // any other errno are returned.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // link fails with EEXIST when the target exists, so the fallback never replaces a file either.
  if (::link(source.constData(), target.constData()) != 0) return errno;
  if (::unlink(source.constData()) == 0) return 0;
  const int error = errno;
  (void)::unlink(target.constData());  // the file stays where it was, under one name
  return error;
}

}  // namespace

QString tempFolderOwnerTag() {
  const qint64 pid = ::getpid();
  // For example "1234.56789.", the prefix that removeStaleFolders matches; if the start time
  // cannot be read, the tag is "1234.." and the regular expression never matches it.
  return QStringLiteral("%1.%2.").arg(pid).arg(QString::fromLatin1(processStartTime(pid)));
}

TempFolderMgr::Environment TempFolderMgr::systemEnvironment() {
  Environment env;
  QFile mounts(QStringLiteral("/proc/self/mountinfo"));
  if (mounts.open(QIODevice::ReadOnly)) env.mountInfo = mounts.readAll();
  env.cacheHome = qEnvironmentVariable("XDG_CACHE_HOME");
  if (env.cacheHome.isEmpty()) env.cacheHome = QDir::homePath() + QStringLiteral("/.cache");
  env.space = [](const QString& path) -> std::optional<VolumeSpace> {
    struct statvfs fs {};
    if (::statvfs(QFile::encodeName(path).constData(), &fs) != 0) return std::nullopt;
    // Free space counts the blocks available to unprivileged users; both values are multiplied by
    // the fragment size.
    return VolumeSpace{static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize,
                       static_cast<std::uint64_t>(fs.f_blocks) * fs.f_frsize};
  };
  env.writable = [](const QString& path) {
    return ::access(QFile::encodeName(path).constData(), W_OK) == 0;
  };
  return env;
}

TempFolderMgr::TempFolderMgr(const QString& folderName, Defaults& defaults, Environment environment)
    : folderName_(folderName), env_(std::move(environment)) {
  // The order matters: build the volumes, apply the saved unselections, then clear stale folders
  // from each base.
  refresh();
  const QStringList unselected = defaults.stringList(VUKArrayOfUnselectedDrivesKey);
  if (!unselected.isEmpty()) updateVolumesWithUnselectedArray(unselected);
  for (const Volume& v : volumes_) removeStaleFolders(v.base);
}

TempFolderMgr::~TempFolderMgr() {
  // Only this instance's own folders go; files moved by keepPastQuit stay in the base.
  removeAllTempFolders();
}

void TempFolderMgr::refresh() {
  volumes_.clear();
  const std::vector<MountEntry> mounts = parseMountInfo(env_.mountInfo);
  // The home volume is the mount that holds the cache folder: the longest matching prefix.
  const MountEntry* home = nullptr;
  // "/" always holds the cache folder, and the longest match wins: with mounts / and /home, a
  // cache at /home/u/.cache picks /home.
  for (const MountEntry& m : mounts) {
    const bool holds = m.mountPoint == QLatin1String("/") || env_.cacheHome == m.mountPoint ||
                       isUnder(env_.cacheHome, m.mountPoint);
    if (holds && (!home || m.mountPoint.size() > home->mountPoint.size())) home = &m;
  }
  const auto usable = [this](const MountEntry& m, const QString& probe) {
    if (m.readOnly || isPseudoFileSystem(m.fsType) || isSystemMountPoint(m.mountPoint))
      return false;
    // A missing space or writable function makes every volume unusable.
    const auto space = env_.space ? env_.space(probe) : std::nullopt;
    return space && space->freeBytes > 0 && env_.writable && env_.writable(probe);
  };
  int nextVid = 1;
  if (home) {
    // The cache folder may not exist yet on a new account: its volume decides.
    QDir().mkpath(env_.cacheHome);
    // If the home volume is unusable, it is also skipped by the loop below, so it gets no volume
    // at all.
    if (usable(*home, env_.cacheHome))
      volumes_.push_back({nextVid++,
                          home->mountPoint,
                          env_.cacheHome + QStringLiteral("/quillion/") + folderName_,
                          {},
                          true});
  }
  for (const MountEntry& m : mounts) {
    if (&m == home) continue;
    const bool seen = std::any_of(volumes_.begin(), volumes_.end(),
                                  [&](const Volume& v) { return v.mountPoint == m.mountPoint; });
    if (seen || !usable(m, m.mountPoint)) continue;
    // Avoids a double slash: the base on "/" is "/folderName".
    const QString root = m.mountPoint == QLatin1String("/") ? QString() : m.mountPoint;
    volumes_.push_back({nextVid++, m.mountPoint, root + '/' + folderName_, {}, true});
  }
}

// Returns null for an unknown vid; neither find nor freeBytes nor ownFolderOf takes the lock, so
// each is called with it held.
TempFolderMgr::Volume* TempFolderMgr::find(int vid) {
  for (Volume& v : volumes_)
    if (v.vid == vid) return &v;
  return nullptr;
}

const TempFolderMgr::Volume* TempFolderMgr::find(int vid) const {
  return const_cast<TempFolderMgr*>(this)->find(vid);
}

std::vector<int> TempFolderMgr::availableVolumes() const {
  const std::lock_guard hold(lock_);
  std::vector<int> out;
  for (const Volume& v : volumes_) out.push_back(v.vid);
  return out;
}

QString TempFolderMgr::volumeName(int vid) const {
  const std::lock_guard hold(lock_);
  const Volume* v = find(vid);
  return v ? v->mountPoint : QString();
}

std::uint64_t TempFolderMgr::freeSpaceInBytes(int vid) const {
  const std::lock_guard hold(lock_);
  const Volume* v = find(vid);
  return v ? freeBytes(*v) : 0;
}

std::uint64_t TempFolderMgr::freeBytes(const Volume& v) const {
  if (!env_.space) return 0;
  const auto space = env_.space(v.mountPoint);
  return space ? space->freeBytes : 0;
}

std::uint64_t TempFolderMgr::totalSpaceInBytes(int vid) const {
  const std::lock_guard hold(lock_);
  const Volume* v = find(vid);
  if (!v || !env_.space) return 0;
  const auto space = env_.space(v->mountPoint);
  return space ? space->totalBytes : 0;
}

bool TempFolderMgr::isVolumeSelected(int vid) const {
  const std::lock_guard hold(lock_);
  const Volume* v = find(vid);
  return v && v->selected;
}

void TempFolderMgr::markVolumeWithVID(int vid, bool select) {
  const std::lock_guard hold(lock_);
  if (Volume* v = find(vid)) v->selected = select;
}

void TempFolderMgr::markAllVolumes(bool select) {
  const std::lock_guard hold(lock_);
  for (Volume& v : volumes_) v.selected = select;
}

QStringList TempFolderMgr::unselectedVolumesByName() const {
  const std::lock_guard hold(lock_);
  QStringList out;
  for (const Volume& v : volumes_)
    if (!v.selected) out << v.mountPoint;
  return out;
}

void TempFolderMgr::updateVolumesWithUnselectedArray(const QStringList& names) {
  const std::lock_guard hold(lock_);
  for (Volume& v : volumes_)
    if (names.contains(v.mountPoint)) v.selected = false;
  const bool anySelected =
      std::any_of(volumes_.begin(), volumes_.end(), [](const Volume& v) { return v.selected; });
  // At least one volume stays selected: when every one is named, the first becomes selected again.
  if (!anySelected && !volumes_.empty()) volumes_.front().selected = true;
}

QString TempFolderMgr::generateTempFolderPath(int vid) const {
  const std::lock_guard hold(lock_);
  const Volume* v = find(vid);
  // Only the shared base is returned, and nothing is created.
  return v ? v->base : QString();
}

QString TempFolderMgr::getTempFolderPathByVID(int vid) {
  const std::lock_guard hold(lock_);
  Volume* v = find(vid);
  return v ? ownFolderOf(*v) : QString();
}

QString TempFolderMgr::ownFolderOf(Volume& v) {
  // The folder is reused while it still exists; if it was deleted, a new one is made.
  if (!v.ownFolder.isEmpty() && QFileInfo(v.ownFolder).isDir()) return v.ownFolder;
  if (!QDir().mkpath(v.base)) return {};
  // A failed mkdtemp leaves ownFolder empty, so the next call tries again.
  v.ownFolder = makeUniqueFolder(v.base + '/' + tempFolderOwnerTag() + QStringLiteral("XXXXXX"));
  return v.ownFolder;
}

void TempFolderMgr::removeAllTempFolders() {
  const std::lock_guard hold(lock_);
  for (Volume& v : volumes_) {
    if (!v.ownFolder.isEmpty()) QDir(v.ownFolder).removeRecursively();
    v.ownFolder.clear();
    // rmdir fails on a folder that is not empty, so kept files and other instances' folders
    // survive.
    QDir().rmdir(v.base);  // only when no other instance has a folder in it
  }
}

QString TempFolderMgr::getTempFilePathBySize(std::uint64_t size, const QString& desiredName) {
  // A null name asks for a generated one, while an empty but non-null name is rejected.
  if (!desiredName.isNull() && !isPlainFileName(desiredName)) return {};
  // Held for one file's making only: a layout's files are placed one call each.
  const std::lock_guard hold(lock_);
  for (Volume& v : volumes_) {
    // Volumes are tried in order and the first that fits wins; kSpareBytes is kept free on top of
    // the size.
    if (!v.selected || freeBytes(v) < size + kSpareBytes) continue;
    // A volume whose folder cannot be made (its base another user's, shut to us) is passed
    // over, as a full one is.
    const QString folder = ownFolderOf(v);
    if (folder.isEmpty()) continue;
    const QString pattern = folder + QStringLiteral("/vuktXXXXXX");
    if (desiredName.isNull()) {
      const QString path = makeUniqueFile(pattern);
      if (!path.isEmpty()) return path;
      continue;
    }
    // A named file gets a fresh folder of its own, so two files with the same name never collide.
    const QString sub = makeUniqueFolder(pattern);
    if (sub.isEmpty()) continue;
    const QString path = sub + '/' + desiredName;
    if (createNewFile(path)) return path;
    // The empty folder made for a failed file is removed.
    QDir().rmdir(sub);
  }
  return {};
}

QString TempFolderMgr::keepPastQuit(const QString& path) {
  const std::lock_guard hold(lock_);
  // Made absolute and cleaned so the prefix test matches the cleaned folder.
  const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  const QFileInfo info(clean);
  for (const Volume& v : volumes_) {
    if (v.ownFolder.isEmpty() || !isUnder(clean, QDir::cleanPath(v.ownFolder))) continue;
    // Copies are named "disc 2.iso", "disc 3.iso" and so on up to 999; "a.tar.gz" becomes "a.tar
    // 2.gz".
    const QString suffix = info.suffix().isEmpty() ? QString() : '.' + info.suffix();
    for (int n = 1; n <= 999; ++n) {
      const QString name =
          n == 1 ? info.fileName()
                 : QStringLiteral("%1 %2%3").arg(info.completeBaseName()).arg(n).arg(suffix);
      // The file goes directly into the base, where neither removeAllTempFolders nor
      // removeStaleFolders removes files.
      const QString target = v.base + '/' + name;
      const int error = moveWithoutReplacing(clean, target);
      if (error == 0) return target;
      // Any error other than a name already taken ends the attempt with an empty result.
      if (error != EEXIST) return {};
    }
    return {};
  }
  // Paths outside this instance's own folders are not moved.
  return {};
}

bool TempFolderMgr::isTemporaryPath(const QString& path) const {
  const std::lock_guard hold(lock_);
  const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  // The instances' folders lie in the base; a file directly in it was kept past a quit.
  return std::any_of(volumes_.begin(), volumes_.end(), [&](const Volume& v) {
    const QString base = QDir::cleanPath(v.base);
    // A path needs a slash after the base's first component, so /b/123.456.abcdef/f is temporary
    // but /b/f and the base itself are not; other instances' folders count too.
    return isUnder(clean, base) && clean.indexOf('/', base.size() + 1) >= 0;
  });
}

int TempFolderMgr::removeStaleFolders(const QString& base) {
  // Matches the owner tag followed by the six characters mkdtemp puts in place of XXXXXX.
  static const QRegularExpression owned(QStringLiteral("^([0-9]+)\\.([0-9]+)\\.[A-Za-z0-9]{6}$"));
  int removed = 0;
  const QFileInfoList entries =
      QDir(base).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
  for (const QFileInfo& entry : entries) {
    const auto match = owned.match(entry.fileName());
    if (!match.hasMatch()) continue;  // not made by an instance: not ours to judge
    const QByteArray started = processStartTime(match.captured(1).toLongLong());
    // A live process with the same pid but a different start time means the pid was reused, so the
    // folder is stale.
    if (!started.isEmpty() && started == match.captured(2).toLatin1()) continue;  // still running
    if (QDir(entry.absoluteFilePath()).removeRecursively()) ++removed;
  }
  return removed;
}

bool removeTemporaryFile(const std::string& path) {
  // An empty path and a file that is already gone both count as removed.
  if (path.empty() || ::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  // errno is saved before logging, which could change it.
  const int error = errno;
  qCWarning(lcTempFiles, "the temporary file %s could not be removed: %s", path.c_str(),
            std::strerror(error));
  return false;
}

}  // namespace quillion
