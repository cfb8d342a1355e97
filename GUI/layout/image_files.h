// SPDX-License-Identifier: GPL-2.0-or-later
// Image files a window leaves in the application's temporary folders, and the rules for
// deleting and moving them.
#pragma once

#include <QString>
#include <vector>

#include "quillion/GU.h"

namespace quillion {

class TempFolderMgr;

namespace image_files {

// The path with its folder's symbolic links and "..", resolved; the file itself need not be
// a real file. Empty when the folder does not exist.
QString realPathOf(const QString& path);

// Whether the temporary image at `path` may be deleted: an existing file (not a folder)
// whose real folder lies inside a folder named as the application's temporary folders, and,
// when the temporary folders are known, inside one of them. A name merely containing the
// folder's name, a ".." out of it or a link from it to elsewhere does not count.
bool isDeletableTempImage(const QString& path, const TempFolderMgr* tempFolders);

// Moves `from` to `to`, replacing a file there; across file systems by a copy, which answers
// in `unkept` (may be null) the attributes of the file replaced it could not keep. A link at
// `to` stays a link, the file it points to replaced. True once the image is whole at `to`,
// even when a copied `from` could not be removed and stays.
bool moveFile(const QString& from, const QString& to,
              std::vector<GU_UnkeptAttribute>* unkept = nullptr);

}  // namespace image_files

}  // namespace quillion
