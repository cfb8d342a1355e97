// SPDX-License-Identifier: GPL-2.0-or-later
// What the user is told of a file that took the place of another without some of that file's
// user attributes (tags, comments): the file is whole, and each attribute it lost is named
// with the system's reason. Every job that replaces a user's file tells it in these words.
#pragma once

#include <QString>
#include <QStringList>
#include <string>
#include <vector>

#include "quillion/GU.h"

namespace quillion {

class SheetHost;

// "its attribute user.tag (reason)" for each attribute, one after another.
QString unkeptAttributesText(const std::vector<GU_UnkeptAttribute>& unkept);
// "The file “path” could not keep its attribute user.tag (reason)": one line for the file,
// none when it kept them all.
QStringList unkeptAttributeLines(const std::string& path,
                                 const std::vector<GU_UnkeptAttribute>& unkept);
// Tells, on `sheets`, of a file saved at `path` without the attributes `unkept`: for a job with
// no result of its own to add it to. Nothing when it kept them all.
void alertUnkeptAttributes(SheetHost& sheets, const std::string& path,
                           const std::vector<GU_UnkeptAttribute>& unkept);

}  // namespace quillion
