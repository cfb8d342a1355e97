// SPDX-License-Identifier: GPL-2.0-or-later
#include "checker_libs.h"

namespace quillion::hesper {

namespace {

// One entry per Checker value, indexed by the enum's number, so the table's order is independent
// of the load order below.
CheckerLib gTable[static_cast<int>(Checker::Count)];

// Each checker's framework and the name of its settings check, in the order of loading.
struct CheckerSource {
  Checker which;
  const char* framework;
  const char* function;
};
constexpr CheckerSource kSources[] = {
    {Checker::Video, "Jentle", "mpegOutVideoChkSettings"},
    {Checker::MpegAudio, "Ferrule", "mpegOutAudioChkSettings"},
    {Checker::PcmAudio, "Gantrel", "pcmOutAudioChkSettings"},
    {Checker::Ac3Audio, "Pellory", "ac3OutAudioChkSettings"},
    {Checker::MxfMux, "Quarnel", "mxfMuxChkSettings"},
    {Checker::Mux, "Corvel", "mpegOutMuxChkSettings"},
};
// Released in the other order.
constexpr Checker kUnloadOrder[] = {Checker::Mux,      Checker::MxfMux,    Checker::Ac3Audio,
                                    Checker::PcmAudio, Checker::MpegAudio, Checker::Video};

CheckerLib& entry(Checker which) {
  return gTable[static_cast<int>(which)];
}

}  // namespace

const CheckerLib& checkerLib(Checker which) {
  return entry(which);
}

void loadCheckerLibs() {
  // Every entry is cleared and its loader handle initialised before any load, so entries whose
  // framework is missing still hold a defined, unloaded state.
  for (CheckerLib& c : gTable) {
    c = CheckerLib{};
    bundle_lib_init(&c.lib);
  }
  for (const CheckerSource& s : kSources) {
    CheckerLib& c = entry(s.which);
    // A framework that fails to load leaves its entry unloaded with `check` null; a found
    // framework without the named function is released and reset so nothing stays held.
    if (!bundle_lib_load(&c.lib, s.framework, nullptr)) continue;
    c.check = bundle_lib_symbol(&c.lib, s.function);
    if (c.check) {
      c.loaded = 1;
    } else {
      bundle_lib_release(&c.lib);
      bundle_lib_reset(&c.lib);
    }
  }
}

void unloadCheckerLibs() {
  for (const Checker which : kUnloadOrder) {
    CheckerLib& c = entry(which);
    // Entries that never loaded are skipped; clearing `check` and `loaded` afterwards makes
    // runChecker treat the checker as absent again.
    if (!c.loaded) continue;
    bundle_lib_release(&c.lib);
    bundle_lib_reset(&c.lib);
    c.check = nullptr;
    c.loaded = 0;
  }
}

}  // namespace quillion::hesper
