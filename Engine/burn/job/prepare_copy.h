// SPDX-License-Identifier: GPL-2.0-or-later
// Preparation of disc and image copies: the sessions and tracks of a native, raw or bin/cue
// image, or of a source drive's disc, each track read by its own producer; and the lead-in
// CD-Text a copy takes from its source.
#pragma once

#include <cstdint>
#include <span>

#include "quillion/status.h"

namespace quillion::burn {

class BurnJob;
struct Session;

// Kind 10. kErrPrepareFailed when the source cannot be read or described.
[[nodiscard]] EngineStatus prepareCopySessions(BurnJob& job, std::uint16_t& nextTrackNumber);
[[nodiscard]] EngineStatus prepareSessionTAODequeByImageFile(BurnJob& job);
[[nodiscard]] EngineStatus prepareSessionTAODequeByMMC(std::uint32_t sourceDrive, BurnJob& job);

// Track at once from tracks whose ends are given by their addresses alone (a Video CD's): every
// track but a session's last ends 152 blocks before the next (2 run-out and 150 pregap blocks)
// when it is data, or before the next track's pregap and 2 run-out blocks when it is audio; the
// last ends 2 blocks before the lead-out, never more than 2 blocks before its own size. The
// producers, the tracks' addresses and the sessions' blocks follow.
void adjustToTAOCDCopy(BurnJob& job);

// Track at once from the disc in `sourceDrive`. Its data tracks as above; of its audio tracks
// only what the disc really holds between the tracks gives way to the drive's run-out and
// pause: the next track's pause as the Q sub-channel gives it, and the 2 blocks before it
// only where they hold no sound (the run-out of a track written on its own, which no drive
// reads back, or silence). Sound in a pause ends the track before, as the drive writes a
// pause of silence; the pause the drive writes is the rest of what lay between the two,
// less its 2 run-out blocks. A disc written at once, gapless or not, loses no sound, and a
// disc written track at once is copied as it is, its copy no larger at each generation.
void adjustDiscToTAOCDCopy(BurnJob& job, std::uint32_t sourceDrive);

// Track at once from an image, whose tracks hold only their own blocks: every block of every
// track is written, and only what the image holds between two tracks gives way to the
// drive's run-out and pregap. Between audio tracks the pregap is the silence left of that
// gap after the 2 run-out blocks (none when less is left, which moves the tracks after it
// on), and a pregap with sound in it ends the track before; a data track, or one after data,
// gets the pregap of 150 blocks the drive writes. The tracks' addresses become those on the
// destination, the first session's from the disc's start; the producers and the sessions'
// blocks follow.
void adjustImageToTAOCDCopy(BurnJob& job);

// To a native image, which holds no pregap of its own: the sound a pregap holds between two
// audio tracks of an image ends the track before, every address kept. What is left of the
// gap stays a gap.
void adjustImageToNativeImage(BurnJob& job);

// A session's lead-out from the full TOC (READ TOC format 2) of its source: point A2 of the
// session, when it lies between the end of its last track and 20 blocks after it.
void applyTocLeadOuts(std::span<const std::uint8_t> toc, std::span<Session> sessions);

// Session at once to a CD from a source drive or image: the source's CD-Text becomes the
// job's lead-in block, and writing CD-Text is switched on when there is any.
void fetchSourceCDText(BurnJob& job);

}  // namespace quillion::burn
