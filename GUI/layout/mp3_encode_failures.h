// SPDX-License-Identifier: GPL-2.0-or-later
// What the user is told of the files an MP3 encoding could not make: each source by its path
// with the reason, one a line. The MP3 disc window and the MP3 conversion of tracks show the
// same lines, so that a failed encoding never leaves the user to guess which file failed.
#pragma once

#include <QString>
#include <QStringList>
#include <string>
#include <vector>

#include "layout/mp3_encode_job.h"

namespace quillion {

// The reason in words, from "GUIMsgs"; for a reason whose words name the MP3 file and the
// system's reason (kNotWritten), the words before they are filled in.
QString mp3FailureReason(Mp3Failure failure);
// "path: reason" for each failed source, in order.
QStringList mp3FailureLines(const std::vector<Mp3FailedFile>& failures);
// Why a source measured unreadable gives no MP3: the system's reason when it could not be
// opened, else that it holds no sound that can be read.
QString mp3SourceProblem(const Mp3SourceMeasure& measure);
// Why the sound file at `path` gives no sound, as it is now: the system's reason when it
// cannot be opened, else that it is no sound file that can be read. Opens the file.
QString soundSourceProblem(const std::string& path);

}  // namespace quillion
