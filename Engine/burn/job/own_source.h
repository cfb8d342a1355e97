// SPDX-License-Identifier: GPL-2.0-or-later
// A job's image that would be written over a file the job reads: a copy's source image or
// one of the files of its layout. Such a job is refused before anything is opened for
// writing, the file named in the log and in the job's failed files (BP_GetFailedFiles). A job
// whose image cannot be made where it is to go is refused when its run is to start, the image
// and the reason named.
#pragma once

#include <string>

#include "quillion/status.h"

namespace quillion::burn {

class BurnJob;

// kErrPrepareFailed when the job writes an image and `source` is that image's file.
[[nodiscard]] EngineStatus refuseOwnSource(BurnJob& job, const std::string& source);
// kErrPrepareFailed when the job writes an image and its file is one of the layout's: a file
// of the data tree or of the track list.
[[nodiscard]] EngineStatus refuseLayoutFileAsImage(BurnJob& job);
// kErrDestinationOpen when the job writes an image and its file cannot be made in its folder
// or cannot take its name there (see replacementObstacle).
[[nodiscard]] EngineStatus refuseImageThatCannotBeMade(BurnJob& job);

}  // namespace quillion::burn
