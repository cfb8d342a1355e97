// SPDX-License-Identifier: GPL-2.0-or-later
#include "frameworks.h"

#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "framework_loader.h"
#include "session.h"

namespace quillion::brindle {
namespace frameworks_detail {

struct FrameworkEntry {
  const char* name;
  std::uint32_t count;
  const char* functions[kMaxBoundNames];
};

// Rows are indexed by the Framework value, so they must stay in enum order (Ostrell 0 through
// Varlow 5). Each count must match the names listed, because load_framework resolves exactly
// `count` names. Unlisted slots are zero-initialised: Daskin's 18 fills kMaxBoundNames, while
// Ostrell leaves 17 slots null.
constexpr FrameworkEntry kFrameworks[kFrameworkCount] = {
    {"Ostrell", 1, {"open_AACin_Audio_stream_ex"}},
    {"Kestrin", 1, {"open_AC3in_Audio_stream"}},
    {"Lorrimer",
     3,
     {"open_MPEGin_Audio_stream_ex", "open_MPEGin_Video_stream_ex", "open_MPEGin_Subpic_stream"}},
    {"Quenby", 1, {"open_h264in_Video_stream_ex"}},
    {"Daskin",
     18,
     {"mpegDemuxNew", "mpegDemuxFree", "mpegDemuxOpen", "mpegDemuxOpenW", "mpegDemuxClose",
      "mpegDemuxGetFileInfo", "mpegDemuxGetProgramInfo", "mpegDemuxGetStreamInfo",
      "mpegDemuxNewParser", "mpegDemuxFreeParser", "mpegDemuxAddStream", "mpegDemuxRemoveStream",
      "mpegDemuxSeek", "mpegDemuxPush", "mpegDemuxWakeParser", "mpegDemuxSleepParser",
      "mpegDemuxUpdateFilesize", "mpegDemuxSetFirstSplitRead"}},
    {"Varlow",
     17,
     {"mxfDemuxNew", "mxfDemuxFree", "mxfDemuxOpen", "mxfDemuxOpenW", "mxfDemuxClose",
      "mxfDemuxGetFileInfo", "mxfDemuxGetStreamInfo", "mxfDemuxNewParser", "mxfDemuxFreeParser",
      "mxfDemuxAddStream", "mxfDemuxRemoveStream", "mxfDemuxSeek", "mxfDemuxPush",
      "mxfDemuxWakeParser", "mxfDemuxSleepParser", "mxfDemuxUpdateFilesize",
      "mxfDemuxSetFirstSplitRead"}},
};

// No range check: `f` must be one of the six enumerators, or the read falls outside kFrameworks.
const FrameworkEntry& entry(Framework f) {
  return kFrameworks[static_cast<std::uint32_t>(f)];
}

// Each framework has one binding in the session's private part, at the same index as its
// kFrameworks row, so `session->priv` must be set.
framework_binding& binding(mpeg_in_info* session, Framework f) {
  return session->priv->frameworks[static_cast<std::uint32_t>(f)];
}

// Turns a looked-up symbol into a callable pointer. Callers pass decltype of the destination
// field, so the field's declared type is the one signature the call relies on.
template <typename Fn>
Fn typed(void* function) {
  return reinterpret_cast<Fn>(function);
}

// The demultiplexer's functions the library calls, typed, from Daskin's binding.
void bindDaskinTable(mpeg_in_info* session) {
  // The indices are positions in Daskin's name list in kFrameworks, for example f[4] is
  // mpegDemuxClose. Reordering or inserting names there shifts every index below.
  void* const* f = binding(session, Framework::Daskin).functions;
  daskin_functions& d = session->priv->daskin;
  d.New = typed<decltype(d.New)>(f[0]);
  d.Free = typed<decltype(d.Free)>(f[1]);
  d.Open = typed<decltype(d.Open)>(f[2]);
  d.Close = typed<decltype(d.Close)>(f[4]);
  d.GetFileInfo = typed<decltype(d.GetFileInfo)>(f[5]);
  d.GetProgramInfo = typed<decltype(d.GetProgramInfo)>(f[6]);
  d.GetStreamInfo = typed<decltype(d.GetStreamInfo)>(f[7]);
  d.NewParser = typed<decltype(d.NewParser)>(f[8]);
  d.FreeParser = typed<decltype(d.FreeParser)>(f[9]);
  d.AddStream = typed<decltype(d.AddStream)>(f[10]);
  d.RemoveStream = typed<decltype(d.RemoveStream)>(f[11]);
  d.Seek = typed<decltype(d.Seek)>(f[12]);
  d.WakeParser = typed<decltype(d.WakeParser)>(f[14]);
  d.SleepParser = typed<decltype(d.SleepParser)>(f[15]);
}

void bindVarlowTable(mpeg_in_info* session) {
  // Varlow's list has no GetProgramInfo, so from GetStreamInfo on its positions are one lower than
  // Daskin's (6 here against 7 there).
  void* const* f = binding(session, Framework::Varlow).functions;
  varlow_functions& v = session->priv->varlow;
  v.New = typed<decltype(v.New)>(f[0]);
  v.Free = typed<decltype(v.Free)>(f[1]);
  v.Open = typed<decltype(v.Open)>(f[2]);
  v.Close = typed<decltype(v.Close)>(f[4]);
  v.GetFileInfo = typed<decltype(v.GetFileInfo)>(f[5]);
  v.GetStreamInfo = typed<decltype(v.GetStreamInfo)>(f[6]);
  v.NewParser = typed<decltype(v.NewParser)>(f[7]);
  v.FreeParser = typed<decltype(v.FreeParser)>(f[8]);
  v.AddStream = typed<decltype(v.AddStream)>(f[9]);
  v.Seek = typed<decltype(v.Seek)>(f[11]);
  v.WakeParser = typed<decltype(v.WakeParser)>(f[13]);
  v.SleepParser = typed<decltype(v.SleepParser)>(f[14]);
}

}  // namespace frameworks_detail

using namespace frameworks_detail;

const char* framework_name(Framework framework) {
  return entry(framework).name;
}

std::uint32_t framework_function_count(Framework framework) {
  return entry(framework).count;
}

// An index past the framework's count gives null instead of an empty slot: Ostrell with index 1
// returns nullptr.
const char* framework_function_name(Framework framework, std::uint32_t index) {
  return index < entry(framework).count ? entry(framework).functions[index] : nullptr;
}

// The previous binding is unloaded first, so a repeated load starts clean. The result is 1 when
// the library is not found or any single name is missing. Either way nothing stays half bound, and
// the typed tables are filled only after every name has resolved.
int load_framework(mpeg_in_info* session, Framework framework) {
  unload_framework(session, framework);
  framework_binding& b = binding(session, framework);
  bundle_lib_init(&b.lib);
  if (!bundle_lib_load(&b.lib, entry(framework).name, nullptr)) {
    // The library is reset after a failed load, so a later unload finds it not loaded and releases
    // nothing.
    bundle_lib_reset(&b.lib);
    return 1;
  }
  for (std::uint32_t i = 0; i < entry(framework).count; ++i) {
    b.functions[i] = bundle_lib_symbol(&b.lib, entry(framework).functions[i]);
    if (!b.functions[i]) {
      // One missing name makes the whole framework absent. The names already resolved are cleared
      // again together with the library.
      unload_framework(session, framework);
      return 1;
    }
  }
  // Only the two demultiplexers get typed tables. The decoder frameworks are reached through
  // framework_function by index.
  if (framework == Framework::Daskin) bindDaskinTable(session);
  if (framework == Framework::Varlow) bindVarlowTable(session);
  return 0;
}

void unload_framework(mpeg_in_info* session, Framework framework) {
  framework_binding& b = binding(session, framework);
  // The release runs only for a loaded library. The reset and clearing always run, so a second
  // unload, or one for a framework never loaded, only zeroes the binding.
  if (b.lib.loaded) bundle_lib_release(&b.lib);
  bundle_lib_reset(&b.lib);
  for (void*& f : b.functions) f = nullptr;
  // The typed tables are emptied as well, so they hold no pointers into the released library.
  if (framework == Framework::Daskin) session->priv->daskin = daskin_functions{};
  if (framework == Framework::Varlow) session->priv->varlow = varlow_functions{};
}

void* framework_function(const mpeg_in_info* session, Framework framework, std::uint32_t index) {
  // This checks against kMaxBoundNames, not the framework's count. Slots past the count read as
  // null, because load_framework unloads and clears all 18 before binding.
  if (index >= kMaxBoundNames) return nullptr;
  return session->priv->frameworks[static_cast<std::uint32_t>(framework)].functions[index];
}

// The workers write into `load.lib`, so they are joined before any handle is released.
framework_preload::~framework_preload() {
  finish();
  for (Load& load : loads_)
    if (load.lib.loaded) bundle_lib_release(&load.lib);
}

void framework_preload::start(Framework framework) {
  // There is one Load per framework, indexed by the enum. `started` is set before the thread is
  // made, so a failed thread creation is not retried either.
  Load& load = loads_[static_cast<std::uint32_t>(framework)];
  if (load.started) return;
  load.started = true;
  bundle_lib_init(&load.lib);
  // The folders are found here: the environment is read on the caller's thread only.
  std::vector<std::string> folders =
      quillion::mpeg::frameworkFolders(quillion::mpeg::processSearchEnvironment());
  try {
    // The lambda holds a reference into `loads_`, which stays valid because the destructor joins
    // first. The name points into the constexpr table. A failed load is ignored: `lib` stays
    // unloaded, and the decoder loads the framework itself.
    load.worker =
        std::thread([&lib = load.lib, name = entry(framework).name, folders = std::move(folders)] {
          (void)quillion::mpeg::loadFrameworkFrom(&lib, name, nullptr, folders);
        });
  } catch (const std::system_error&) {
    // Without a thread the decoder loads its plug-in when it is made, as it would anyway.
  }
}

void framework_preload::finish() {
  // Threads never started, or already joined, are not joinable, so finish() can be called again
  // and the destructor can call it after an explicit call.
  for (Load& load : loads_)
    if (load.worker.joinable()) load.worker.join();
}

void preload_framework(mpeg_in_info* session, Framework framework) {
  mpeg_in_private* p = session->priv;
  // `preload` is null outside an open that scans. A framework the session already bound needs no
  // background load.
  if (p->preload && !binding(session, framework).lib.loaded) p->preload->start(framework);
}

// These wrappers return load_framework's result unchanged: 0 when bound, 1 when not.
int load_ostrell(mpeg_in_info* s) {
  return load_framework(s, Framework::Ostrell);
}
int load_kestrin(mpeg_in_info* s) {
  return load_framework(s, Framework::Kestrin);
}
int load_lorrimer(mpeg_in_info* s) {
  return load_framework(s, Framework::Lorrimer);
}
int load_quenby(mpeg_in_info* s) {
  return load_framework(s, Framework::Quenby);
}
int load_daskin(mpeg_in_info* s) {
  return load_framework(s, Framework::Daskin);
}
int load_varlow(mpeg_in_info* s) {
  return load_framework(s, Framework::Varlow);
}
void unload_ostrell(mpeg_in_info* s) {
  unload_framework(s, Framework::Ostrell);
}
void unload_kestrin(mpeg_in_info* s) {
  unload_framework(s, Framework::Kestrin);
}
void unload_lorrimer(mpeg_in_info* s) {
  unload_framework(s, Framework::Lorrimer);
}
void unload_quenby(mpeg_in_info* s) {
  unload_framework(s, Framework::Quenby);
}
void unload_daskin(mpeg_in_info* s) {
  unload_framework(s, Framework::Daskin);
}
void unload_varlow(mpeg_in_info* s) {
  unload_framework(s, Framework::Varlow);
}

}  // namespace quillion::brindle
