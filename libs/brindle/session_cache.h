// SPDX-License-Identifier: GPL-2.0-or-later
// The process-wide cache of the last six sessions opened by name: what their scans learnt of
// each file, so that opening an unchanged file again (from any session of the process) skips
// the scan. A slot holds plain facts only: the public record with every pointer and per-frame
// output emptied, and the scan's figures of the private part (timing, frame index, audio
// header state); buffers, decoders, parsers, files and the demultiplexer are never kept, and
// each session that is restored from a slot makes its own.
#pragma once

#include <cstdint>

#include "brindle.h"

namespace quillion::brindle {

inline constexpr int kSessionCacheSlots = 6;

// Restores the open session of an unchanged, earlier scanned file into `record` (whose name
// is set and checked); 0, or 1 when no slot matches or the restored session could not be
// opened (the record is then closed and ready for a fresh open).
int session_cache_restore(mpeg_in_info* record);
// Keeps the facts of a session that a fresh open just scanned, in the next slot in turn.
void session_cache_store(const mpeg_in_info* record);
// Empties every slot and starts the round again from the first.
void session_cache_clear();

}  // namespace quillion::brindle
