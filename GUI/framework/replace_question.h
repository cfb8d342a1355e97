// SPDX-License-Identifier: GPL-2.0-or-later
// The one question asked before the application writes over a file that is already there:
// the image files of the image writers, a temporary image saved somewhere, a spanning log,
// and every later writer of files a person names (extracted tracks, converted audio) ask it
// here. Whatever lies at a path is written over only after the answer Replace.
#pragma once

#include <QString>
#include <functional>

namespace quillion {

class SheetHost;
class SavePanel;
struct SavePanelRequest;

// Whether writing a new file at `path` would destroy what is there now: a file, a link
// (dangling or not), or anything else of that name.
bool somethingAt(const QString& path);

// Asks, as a sheet of `host`'s window, whether the file at `path` may be replaced: `answer`
// gets true for Replace, false for Cancel or a sheet closed without a button. With nothing at
// `path` it answers true at once without asking. While another sheet is attached nothing is
// shown and the answer is false at once. Cancel is the default button.
void askReplaceFile(SheetHost& host, const QString& path, std::function<void(bool replace)> answer);

// Runs `panel` for a file to write; when something lies at the chosen path, the panel counts
// as answered only after Replace, and Cancel in the question shows the panel again for
// another name. `didEnd` gets kOK with the path for a free path or an agreed replacement,
// kCancel and an empty path when the panel is cancelled. Answers false, and calls nothing,
// when the panel could not be shown.
bool chooseFileToWrite(SavePanel& panel, SheetHost& host, const SavePanelRequest& request,
                       std::function<void(int returnCode, const QString& path)> didEnd);

}  // namespace quillion
