// SPDX-License-Identifier: GPL-2.0-or-later
#include "split_points.h"

namespace quillion::corvel {

bool splitDue(const mpeg_m_muxer& mux) {
  return (mux.splitSize > 0 && mux.bytesInFile >= mux.splitSize) || mux.newSegment;
}

bool belongsToNextFile(const mpeg_m_muxer& mux, const Input& in, const AccessUnit& unit) {
  if (mux.videoCount > 0 && &in == mux.videos[0])
    return !in.firstInFile && unit.pictureType == 1 && (mux.draining || splitDue(mux));
  return mux.draining && unit.pts >= mux.splitTime;
}

}  // namespace quillion::corvel
