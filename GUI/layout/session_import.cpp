// SPDX-License-Identifier: GPL-2.0-or-later
#include "layout/session_import.h"

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "framework/cfmt.h"
#include "framework/messages.h"

namespace quillion {

namespace session_import_detail {

// A title is numbered this many times before the import gives up.
constexpr unsigned kMaxImportNumber = 9999;

}  // namespace session_import_detail

using namespace session_import_detail;

// The engine's array is freed here with std::free whatever the status. Its records are copied
// first, and only on kNoErr with a non-null array, so a failed read yields an empty list that
// carries the engine's status.
DiscSessions readDiscSessions(std::uint32_t drive) {
  DiscSessions out;
  TNC_ISO9660Session* array = nullptr;
  std::uint16_t count = 0;
  out.status = TNC_GetValidISOSessionInfo(drive, &array, &count);
  if (out.status == kNoErr && array != nullptr) out.sessions.assign(array, array + count);
  std::free(array);
  return out;
}

QString sessionVolumeName(const TNC_ISO9660Session& session) {
  // The length is bounded by the field's size, so a name that fills the whole field with no
  // terminator still ends at the field's end.
  const auto length = strnlen(session.volumeName, sizeof session.volumeName);
  return QString::fromUtf8(session.volumeName, static_cast<qsizetype>(length));
}

SessionImportOutcome importSessionTree(FS_Tree* layout, FS_Tree* imported,
                                       const QString& volumeName, bool toFolder,
                                       unsigned* clashCounter, const LetGoOfNodes& letGo) {
  SessionImportOutcome out;
  std::vector<FS_Node*> left;
  // Every node the import gives up goes through here. With `letGo`, the nodes go to it in one
  // batch, and it is not called for an empty batch. Without it, each node is terminated at once.
  const auto handOver = [&letGo, &left] {
    if (letGo) {
      if (!left.empty()) letGo(std::move(left));
    } else {
      for (FS_Node* node : left) termNode(node);
    }
  };
  if (imported == nullptr) {
    out.status = kErrBadArgument;
    return out;
  }
  // The session's root leaves its tree, which goes; the root is ours from here on.
  FS_Node* root = GetRootTreeNode(imported);
  // If detaching fails, the tree is still terminated, and the root is neither kept nor handed
  // over.
  const EngineStatus detached = RemoveTreeNode(imported, root, false);
  termTree(imported);
  if (detached != kNoErr) {
    out.status = detached;
    return out;
  }
  // The root is already detached, so it is handed over rather than dropped.
  if (layout == nullptr) {
    out.status = kErrBadArgument;
    left.push_back(root);
    handOver();
    return out;
  }

  if (!toFolder) {
    FS_Node* layoutRoot = GetRootTreeNode(layout);
    // Child 0 is always taken, since each removal moves the rest up. A failed removal ends the
    // loop, and what is left stays under the root. Merge mode keeps status kNoErr and reports
    // clashes only in notMerged.
    while (GetNumberOfChildren(root) > 0) {
      FS_Node* child = GetChildNodeAtIndex(root, 0);
      if (RemoveChildNode(root, child, false) != kNoErr) break;
      // What clashed with a file stays the caller's: it is named and let go.
      if (MergeWithANode(layout, layoutRoot, child) != kNoErr) {
        out.notMerged << QString::fromUtf8(GetTitleNode(child));
        left.push_back(child);
      }
    }
    // The root goes last, empty or still holding the children that could not be removed.
    left.push_back(root);
    handOver();
    return out;
  }

  const QString name = volumeName.trimmed();
  const QString imports = Msg::gui(QStringLiteral("Imported String"));
  QString title = cfmt(QStringLiteral("%@ (%@)"), name, imports);
  out.status = SetTitleNode(root, title.toUtf8().constData(), true);
  if (out.status == kNoErr) out.status = AddTreeNode(layout, root, nullptr);
  unsigned tries = 0;
  // Example: with "Disk (Imported)" taken and *clashCounter 0, the counter becomes 1 and the title
  // "Disk (Imported)1". The counter lives with the caller, so later imports go on from there. Any
  // other error ends the loop, and so do 9999 retries.
  while (out.status == kErrTreeDuplicateTitle && tries++ < kMaxImportNumber) {
    ++*clashCounter;
    title = cfmt(QStringLiteral("%@ (%@)%d"), name, imports, *clashCounter);
    out.status = SetTitleNode(root, title.toUtf8().constData(), true);
    if (out.status == kNoErr) out.status = AddTreeNode(layout, root, nullptr);
  }
  // The root is handed over on failure, and folderTitle stays empty.
  if (out.status != kNoErr) {
    left.push_back(root);
    handOver();
    return out;
  }
  // The layout now holds the root, so nothing is handed over.
  out.folderTitle = title;
  return out;
}

}  // namespace quillion
