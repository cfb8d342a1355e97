// SPDX-License-Identifier: GPL-2.0-or-later
#include "burn/job/own_source.h"

#include "burn/job/burn_job.h"
#include "burn/job/job_log.h"
#include "platform/file/replacement_check.h"
#include "platform/file/same_file.h"
#include "quillion/FS.h"
#include "quillion/drive_ref.h"

namespace quillion::burn {
namespace {

// The image file the job writes; empty when it writes a drive.
std::string imageOf(const BurnJob& job) {
  if (!isImageWriterRef(job.firstDestination()) || !job.dstImagePath) return {};
  return *job.dstImagePath;
}

// An image written over a file the job reads would read what it has just written, and a
// run that fails would leave neither: the job goes no further.
EngineStatus refuse(BurnJob& job, const std::string& image, const std::string& source,
                    const char* whose) {
  job.failedFiles.add(source);
  return refuseJob(job, kErrPrepareFailed, "The image %s is %s %s: it is not written over",
                   image.c_str(), whose, source.c_str());
}

}  // namespace

EngineStatus refuseOwnSource(BurnJob& job, const std::string& source) {
  const std::string image = imageOf(job);
  if (image.empty() || !sameFile(image, source)) return kNoErr;
  return refuse(job, image, source, "the copy's own source");
}

EngineStatus refuseLayoutFileAsImage(BurnJob& job) {
  const std::string image = imageOf(job);
  if (image.empty()) return kNoErr;
  const std::string file =
      FS_LayoutFileAt(job.options.dataTree, job.options.trackList, image.c_str());
  if (file.empty()) return kNoErr;
  return refuse(job, image, file, "the layout's own file");
}

// Found out by the writer, the obstacle would cost the reading of every source first, or,
// at the rename, the whole image.
EngineStatus refuseImageThatCannotBeMade(BurnJob& job) {
  const std::string image = imageOf(job);
  if (image.empty()) return kNoErr;
  const ReplacementObstacle obstacle = replacementObstacle(image);
  if (!obstacle) return kNoErr;
  return refuseJob(job, kErrDestinationOpen, "The image %s cannot be made: %s", image.c_str(),
                   obstacle.reason.c_str());
}

}  // namespace quillion::burn
