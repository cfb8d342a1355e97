// SPDX-License-Identifier: GPL-2.0-or-later
#include "split_points.h"

#include "muxer.h"

namespace quillion::corvel {

bool splitDue(const mpeg_m_muxer& mux) {
  return (mux.split.splitSize > 0 && mux.packs.bytesInFile >= mux.split.splitSize) ||
         mux.split.newSegment;
}

bool belongsToNextFile(const mpeg_m_muxer& mux, const Input& in, const AccessUnit& unit) {
  if (mux.videoCount > 0 && &in == mux.videos[0])
    return !in.firstInFile && unit.pictureType == 1 && (mux.split.draining || splitDue(mux));
  return mux.split.draining && unit.pts >= mux.split.splitTime;
}

}  // namespace quillion::corvel
