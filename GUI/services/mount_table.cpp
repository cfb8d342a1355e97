// SPDX-License-Identifier: GPL-2.0-or-later
// Line format (proc(5)): id parent major:minor root mount-point options [optional fields...]
// - fs-type source super-options
#include "services/mount_table.h"

#include <QList>
#include <algorithm>
#include <array>
#include <string_view>

namespace quillion {

namespace {

// Decodes the kernel's three-digit octal escapes, so "/mnt/My\040Disk" becomes "/mnt/My Disk", as
// 040 octal is 32, a blank. A backslash not followed by exactly three digits from 0 to 7 is copied
// as it stands. The decoded bytes are read as UTF-8.
QString unescapeMountPath(const QByteArray& field) {
  QByteArray out;
  out.reserve(field.size());
  for (qsizetype i = 0; i < field.size(); ++i) {
    const char c = field[i];
    if (c == '\\' && i + 3 < field.size()) {
      const QByteArray digits = field.mid(i + 1, 3);
      bool ok = digits.size() == 3;
      for (char d : digits) ok = ok && d >= '0' && d <= '7';
      if (ok) {
        // The mask keeps the value within one byte, so "\777" (511) gives 255.
        out.append(static_cast<char>(digits.toInt(nullptr, 8) & 0xFF));
        i += 3;
        continue;
      }
    }
    out.append(c);
  }
  return QString::fromUtf8(out);
}

// Only whole comma-separated options match, so "rw,errors=remount-ro" does not count as read-only.
bool hasReadOnlyOption(const QByteArray& options) {
  return options.split(',').contains("ro");
}

}  // namespace

std::vector<MountEntry> parseMountInfo(const QByteArray& text) {
  std::vector<MountEntry> out;
  for (const QByteArray& line : text.split('\n')) {
    const QList<QByteArray> fields = line.split(' ');
    // An empty line, such as the one after a final newline, has no "-" field. It gives -1 and is
    // skipped by the check below.
    const qsizetype separator = fields.indexOf("-");
    // Six fixed fields before the optional ones, three after the separator.
    if (separator < 6 || separator + 3 >= fields.size()) continue;
    // Field 4 is the mount point. A line whose mount point is not absolute is not taken.
    if (fields[4].isEmpty() || fields[4][0] != '/') continue;
    MountEntry entry;
    entry.mountPoint = unescapeMountPath(fields[4]);
    entry.fsType = QString::fromUtf8(fields[separator + 1]);
    entry.source = unescapeMountPath(fields[separator + 2]);
    entry.readOnly = hasReadOnlyOption(fields[5]) || hasReadOnlyOption(fields[separator + 3]);
    out.push_back(std::move(entry));
  }
  return out;
}

// The type name must match exactly, case included. Types not listed, such as tmpfs or
// "fuse.sshfs", count as real file systems.
bool isPseudoFileSystem(const QString& fsType) {
  static constexpr std::array<std::string_view, 22> kPseudo{
      "proc",       "sysfs",      "devtmpfs",  "devpts",  "cgroup",      "cgroup2",
      "securityfs", "pstore",     "bpf",       "debugfs", "tracefs",     "mqueue",
      "hugetlbfs",  "configfs",   "fusectl",   "autofs",  "binfmt_misc", "efivarfs",
      "nsfs",       "rpc_pipefs", "selinuxfs", "ramfs"};
  const QByteArray type = fsType.toUtf8();
  for (std::string_view p : kPseudo)
    if (std::string_view(type.constData(), static_cast<std::size_t>(type.size())) == p) return true;
  return false;
}

bool isSystemMountPoint(const QString& mountPoint) {
  static constexpr std::array<std::string_view, 7> kSystemTrees{"/dev",  "/proc", "/sys", "/run",
                                                                "/boot", "/efi",  "/etc"};
  static constexpr std::array<std::string_view, 1> kUserTrees{"/run/media"};
  // A mount point lies in a tree when it equals the tree or continues it after a '/', so
  // "/devices" is not under "/dev".
  const auto within = [&mountPoint](std::string_view tree) {
    const QString t = QString::fromLatin1(tree.data(), static_cast<qsizetype>(tree.size()));
    return mountPoint == t || mountPoint.startsWith(t + QLatin1Char('/'));
  };
  // /run/media is tested first because it sits inside /run. So "/run/media/user/USB" gives false,
  // while "/run/user/1000" gives true.
  if (std::any_of(kUserTrees.begin(), kUserTrees.end(), within)) return false;
  return std::any_of(kSystemTrees.begin(), kSystemTrees.end(), within);
}

}  // namespace quillion
