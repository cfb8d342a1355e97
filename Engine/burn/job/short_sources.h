// SPDX-License-Identifier: GPL-2.0-or-later
// The audio sources a job's preparation finds holding less sound than was expected of them:
// shorter than when the layout measured them, or than their own headers promise. Their
// tracks are laid out as long as the files are now, rather than filled with silence where the
// layout had sound; each is named in the burn log and kept for BP_GetShortSources, so that the
// interface can say which sound is shorter, with both lengths.
#pragma once

#include <cstdint>

#include "quillion/BP.h"

class DPM_Audio_Base;
class FS_Node;

namespace quillion::burn {

class BurnJob;

// Measures the source of the audio track `track` (its producer prepared, its node the track
// list's) against the node's record and the file's header; records and logs a shortfall.
void noteShortSource(BurnJob& job, const FS_Node* node, const DPM_Audio_Base& producer,
                     std::uint16_t track);

}  // namespace quillion::burn
