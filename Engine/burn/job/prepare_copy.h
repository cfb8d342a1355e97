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

// Track at once from a disc, whose track addresses take in the run-out and pregap its drive
// wrote between the tracks: every track but a session's last ends 152 blocks before the next
// (2 run-out and 150 pregap blocks) when it is data, or before the next track's pregap and 2
// run-out blocks when it is audio; the last ends 2 blocks before the lead-out. The size the
// disc gives for a track holds no more than its run-out of what is not its sound: a track
// never ends more than 2 blocks before that size. The producers and the sessions' blocks
// follow.
void adjustToTAOCDCopy(BurnJob& job);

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
