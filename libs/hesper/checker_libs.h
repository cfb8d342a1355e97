// SPDX-License-Identifier: GPL-2.0-or-later
// The libraries whose own settings checks Hesper can run over the parts of a job, bound by
// framework name through Hesper's build of the framework loader. The table is process-wide
// and starts empty; nothing in the system loads it, so by default only the cross-checks run.
#pragma once

#include <cstdint>

#include "corvel.h"
#include "ferrule.h"
#include "framework_loader.h"
#include "gantrel.h"
#include "jentle_settings.h"
#include "quillion_mpeg/mpeg_services.h"

namespace quillion::hesper {

enum class Checker { Ac3Audio, MpegAudio, Video, PcmAudio, Mux, MxfMux, Count };

// Each check is called through its owner's own type. The video encoders, the AC-3 encoder
// and the MXF multiplexer also take the caller's extra value last.
using VideoCheck = std::int32_t (*)(mpeg_get_rc, const mpeg_v_settings*, std::int32_t,
                                    std::int32_t);
using MpegAudioCheck = decltype(&mpegOutAudioChkSettings);
using PcmAudioCheck = decltype(&pcmOutAudioChkSettings);
using Ac3AudioCheck = std::int32_t (*)(mpeg_get_rc, const void*, std::int32_t, std::int32_t,
                                       std::int32_t, std::int32_t);
using MuxCheck = decltype(&mpegOutMuxChkSettings);

struct CheckerLib {
  std::uint32_t loaded = 0;
  bundle_lib lib{};
  void* check = nullptr;
};

// The entry of one checker (its `check` null while it is not loaded).
const CheckerLib& checkerLib(Checker which);

// Loads every checker whose framework and function are found; the others stay unloaded.
void loadCheckerLibs();
// Releases every loaded checker.
void unloadCheckerLibs();

}  // namespace quillion::hesper
