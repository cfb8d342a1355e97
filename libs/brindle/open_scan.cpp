// SPDX-License-Identifier: GPL-2.0-or-later
#include "open_scan.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "classify.h"
#include "frame_buffers.h"
#include "frameworks.h"
#include "h264_headers.h"
#include "input_open.h"
#include "packet_log.h"
#include "resources.h"
#include "scan_services.h"
#include "sequence_capture.h"
#include "session.h"
#include "subpic_overlay.h"
#include "session_ops.h"
#include "stream_parser.h"
#include "video_headers.h"

namespace quillion::brindle {
namespace open_scan_detail {

// The size of the private part's name buffer; a name of this length or longer leaves no room for
// its closing zero, so both name checks refuse it.
constexpr std::size_t kNameBytes = sizeof(mpeg_in_private::file_name);

// Outcome of one scan pass: Done leaves the loop in scanAndDecode, Again runs one more pass with
// index mode now on, and Failed ends the open with 1.
enum class Verdict { Done, Again, Failed };

const open_services& services() {
  return installed_open_services();
}

// Bit 2 of the options gates all audio decoder work here: foreseeing the decoder, its frame buffer
// and its creation.
bool optionBit(const mpeg_in_info* r, std::uint32_t bit) {
  return (r->priv->options >> bit & 1u) != 0;
}

// Zeroed before every pass, so that a second pass in index mode counts from nothing instead of
// adding to the quick count.
void clearCounts(mpeg_in_info* r) {
  r->frame_count = 0;
  r->audio_samples = 0;
  r->audio_samples_low = 0;
}

void dropVideo(mpeg_in_info* r) {
  r->video_available = 0;
  r->subpictures_available = 0;
}

// Step of the video: counts the frames and, when enough were found, positions the stream at
// its first picture and makes the picture buffers. A full index build records on the way
// where the audio's packets lie, in `audioPackets`. 1 when a full index build failed.
int scanVideo(mpeg_in_info* r, bool& shortOfFrames, packet_log& audioPackets) {
  mpeg_in_private* p = r->priv;
  shortOfFrames = false;
  // With neither video nor a DVD title, the video and subpicture streams are closed and the step
  // succeeds with no counts.
  if (!r->video_available && !p->kinds.ifo) {
    close_info_bufstream(r, &p->video);
    close_info_bufstream(r, &p->subpicture);
    return 0;
  }
  Reset_Parser(r, &p->video, 0);
  if (p->index_mode) {
    // The log binds only when there is audio and the input can be walked; `logged` records whether
    // the stream must be given back afterwards.
    const bool logged = r->audio_available && audioPackets.start(r, &p->video, &p->audio);
    if (services().build_video_index) services().build_video_index(r);
    // Without its stream given back the audio could not be read at all.
    if (logged && !audioPackets.stop(r)) r->audio_available = 0;
    if (p->video.error) return 1;
  } else if (services().count_video_quick) {
    services().count_video_quick(r, r->system_stream_type != 0);
  }
  const bool usable = r->usable_without_counts != 0;
  // A negative count is clamped to 0 before the unsigned comparison, e.g. frame_count -1 with 1
  // frame expected gives 0 < 1, short of frames.
  if (!usable && static_cast<std::uint32_t>(std::max(r->frame_count, 0)) < p->expected_frames) {
    shortOfFrames = true;
    return 0;
  }
  if (p->video.error || p->stop || (r->frame_count <= 0 && !usable)) return 0;
  Reset_Parser(r, &p->video, 0);
  // Failing to reach the first picture or to make the buffers sets the count to 0, so judge sees
  // no frames.
  if (Next_Picture_Header(r) != 0 ||
      alloc_frame_buffers(r, p->split_mode != 0) != 0)
    r->frame_count = 0;
  if (r->subpictures_available && start_subpicture(r) != 0) r->subpictures_available = 0;
  return 0;
}

// The way the samples of the chosen audio stream are counted, or nothing to drop it.
bool audioCountFor(const mpeg_in_info* r, audio_count& how) {
  const bool index = r->priv->index_mode != 0;
  const bool system = r->system_stream_type != 0;
  switch (r->audio_format) {
    case 1:
    case 2:
    case 5:
    case 6:
    case 7:
      // MPEG-2 low-sampling-frequency audio only in split mode.
      if (r->audio_format <= 2 && r->audio_id == 0 && r->audio_layer_bits != 0 &&
          !r->priv->split_mode)
        return false;
      // Index mode wins over the stream kind, e.g. a system stream in index mode is counted with
      // full_index.
      how = index    ? audio_count::full_index
            : system ? audio_count::time_stamps
                     : audio_count::frames;
      return true;
    case 4:
      how = index ? audio_count::pcm_index : audio_count::pcm_time_search;
      return true;
    case 10:
    case 11:
    case 12:
      how = index ? audio_count::aes3_index : audio_count::aes3_count;
      return true;
    default:  // Layer III and formats without a reader
      return false;
  }
}

// Step of the audio; a full count reads only the packets `audioPackets` recorded, and what
// follows the last one.
int scanAudio(mpeg_in_info* r, const packet_log& audioPackets) {
  mpeg_in_private* p = r->priv;
  if (r->audio_available) {
    Reset_Parser(r, &p->audio, 0);
    // A missing header parser counts as a failed header and drops the audio.
    if (!services().parse_audio_header || services().parse_audio_header(r) != 0)
      r->audio_available = 0;
  }
  if (r->audio_available) {
    p->audio_time = -1.0;
    audio_count how{};
    if (!audioCountFor(r, how)) {
      r->audio_available = 0;
    } else {
      if (optionBit(r, 2)) foresee_audio_decoder(r);
      const bool full = how == audio_count::full_index || how == audio_count::pcm_index ||
                        how == audio_count::aes3_index;
      // Recorded packets are lent to the audio parser only for the full count and are taken back
      // at once, so the parser never keeps a pointer to the log past this step.
      if (full && !audioPackets.empty()) p->audio.hops = &audioPackets;
      if (services().count_audio) services().count_audio(r, how);
      p->audio.hops = nullptr;
      p->audio_in.navigation_search = r->dvd_title_set != 0 && p->dvd.cell_count > 0 ? 1 : 0;
      // Only a full count's error fails the open; the error of a quick count leaves the audio as
      // it is.
      if (full && p->audio.error) return 1;
      // The low 32 bits of the sample count.
      r->audio_samples_low = static_cast<std::uint32_t>(r->audio_samples);
      const std::uint32_t f = r->audio_format;
      // Formats 4, 10 and 11 get no audio frame buffer; if the buffer cannot be made, the audio is
      // dropped.
      if (r->audio_samples > 0 && optionBit(r, 2) && f != 4 && f != 10 && f != 11 &&
          alloc_audio_frame_buffer(r) != 0)
        r->audio_available = 0;
    }
  }
  // Reached whether the audio was dropped here or earlier, so a dropped audio stream is always
  // closed.
  if (!r->audio_available) close_info_bufstream(r, &p->audio);
  return 0;
}

// Whether the counts are enough; otherwise what the prompt policy makes of them.
Verdict judge(mpeg_in_info* r, bool shortOfFrames) {
  mpeg_in_private* p = r->priv;
  if (r->usable_without_counts) return Verdict::Done;
  // Video passes only when it was not short of frames and counted at least one frame and at least
  // as many as expected.
  const bool videoOk =
      !r->video_available || (!shortOfFrames && r->frame_count > 0 &&
                              static_cast<std::uint32_t>(r->frame_count) >= p->expected_frames);
  const bool audioOk = !r->audio_available || r->audio_samples > 0;
  if (videoOk && audioOk) return Verdict::Done;
  // A pass that was already a full index build, or a DVD title, has nothing to escalate to.
  if (p->index_mode || p->kinds.ifo) {
    report_error(r, "Unable to find any audio or video data in input file");
    return Verdict::Failed;
  }
  // Policy 1 refuses the full scan without asking; 2 or above asks the prompt, and a refusal there
  // marks the same flag; any other value switches straight to index mode.
  if (r->index_mode_policy == 1) {
    r->full_scan_refused = 1;
    return Verdict::Failed;
  }
  if (r->index_mode_policy >= 2 && p->resources.prompt_index_mode() == 0) {
    r->full_scan_refused = 1;
    return Verdict::Failed;
  }
  p->index_mode = 1;
  return Verdict::Again;
}

// Creates the decoders of what is left; 0, or 1 when nothing can be decoded.
int createDecoders(mpeg_in_info* r) {
  if (r->video_available && r->fourcc != 0) {
    // Rounded up, e.g. 29.97 frames per second gives 30.
    r->whole_frame_rate = static_cast<std::int64_t>(std::ceil(r->frame_rate));
    // A sequence header or decoder failure drops the subpictures together with the video, not just
    // the video.
    if (read_sequence_header(r) != 0 ||
        (services().create_video_decoder && services().create_video_decoder(r) != 0))
      dropVideo(r);
  }
  if (r->audio_available && optionBit(r, 2) && services().create_audio_decoder &&
      services().create_audio_decoder(r) != 0)
    r->audio_available = 0;
  // Without a subpicture decoder the frames come without subpictures.
  if (r->video_available) (void)create_subpicture_decoder(r);
  if (!r->video_available && !r->audio_available) {
    report_error(r, "Unable to decode any audio or video data in input file");
    return 1;
  }
  return 0;
}

// What identifies the file and the choices of an open, for the reuse test.
bool identityOf(const mpeg_in_info* r, const char* name, reuse_identity& out) {
  struct stat st {};
  // Without stat there is no identity: reuse is refused, and after an open the kept identity stays
  // invalid.
  if (::stat(name, &st) != 0) return false;
  out.valid = 1;
  // Nanoseconds, e.g. 2 s and 5 ns give 2000000005.
  out.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  out.size = static_cast<std::uint64_t>(st.st_size);
  // The six choices are compared byte for byte, so a change to any of them refuses reuse.
  const std::uint32_t options[6] = {r->chosen_video_stream, r->chosen_audio_stream,
                                    r->identity_option,     r->chosen_subpicture_stream,
                                    r->probe_stop_mode,     r->probe_size_mib};
  std::memcpy(out.options, options, sizeof options);
  return true;
}

bool sameIdentity(const reuse_identity& a, const reuse_identity& b) {
  // Two identities match only when both are valid, so an identity that was never recorded never
  // allows reuse.
  return a.valid && b.valid && a.mtime_ns == b.mtime_ns && a.size == b.size &&
         std::memcmp(a.options, b.options, sizeof a.options) == 0;
}

bool mayReuse(const mpeg_in_info* r, const char* name) {
  const mpeg_in_private* p = r->priv;
  // A DVD title's cell table goes with the close and is built again by a full open.
  if (p->file_name[0] == '\0' || p->kinds.mzl || p->kinds.ifo || !r->quick_scan ||
      !p->identity.valid)
    return false;
  // A frame index goes with the close; an open that needed one builds it again.
  if (p->index_mode) return false;
  // Wishes a fresh open refuses are refused there, with its message.
  if (r->use_all_frames && r->external_frame_buffer) return false;
  // A null name means the name already kept; any other name must equal it.
  if (name && std::strcmp(name, p->file_name) != 0) return false;
  reuse_identity now{};
  // The kept file is looked at again now, so a file that changed since its open is scanned afresh.
  return identityOf(r, p->file_name, now) && sameIdentity(now, p->identity);
}

}  // namespace open_scan_detail

using namespace open_scan_detail;

int reopen_without_scan(mpeg_in_info* r) {
  mpeg_in_private* p = r->priv;
  clear_stream_lists(r);
  // A reopen never runs in split mode, whatever the earlier open used.
  p->external_frame_buffer = r->external_frame_buffer ? 1 : 0;
  p->split_mode = 0;
  if (open_input(r) != 0) {
    close_session(r);
    return 1;
  }
  if (r->video_available) {
    Reset_Parser(r, &p->video, 0);
    // Unlike the scan, which only drops the video, any failure in this chain closes the session
    // and fails the reopen.
    if (Next_Picture_Header(r) != 0 || alloc_frame_buffers(r, false) != 0 ||
        read_sequence_header(r) != 0 ||
        (services().create_video_decoder && services().create_video_decoder(r) != 0)) {
      close_session(r);
      return 1;
    }
    if (r->subpictures_available) {
      Reset_Parser(r, &p->subpicture, 0);
      if (p->subpicture.error) r->subpictures_available = 0;
    }
  }
  if (r->audio_available && optionBit(r, 2)) {
    // A missing audio frame buffer only drops the audio, but a decoder that cannot be created
    // fails the whole reopen.
    if (alloc_audio_frame_buffer(r) != 0) {
      r->audio_available = 0;
    } else if (services().create_audio_decoder && services().create_audio_decoder(r) != 0) {
      close_session(r);
      return 1;
    }
  }
  if (r->video_available) (void)create_subpicture_decoder(r);
  if (!r->video_available && !r->audio_available) {
    report_error(r, "Unable to decode any audio or video data in input file");
    close_session(r);
    return 1;
  }
  return 0;
}

void free_separate_private(mpeg_in_info* r) {
  mpeg_in_private* p = r->priv;
  // A private part marked as inside a block is left in place and stays linked.
  if (!p || p->inside_block) return;
  const mpeg_free_fn release = p->resources.free_fn;
  // The record is unlinked before the release so that it never points at freed memory; without a
  // release function the session allocator frees it with no owner.
  r->priv = nullptr;
  if (release)
    release(p);
  else
    session_free(nullptr, p);
}

int start_subpicture(mpeg_in_info* r) {
  stream_parser* s = &r->priv->subpicture;
  // The seek already takes in the first chunk.
  Reset_Parser(r, s, 0);
  // Chunks are read until one carries a time stamp in the fifth slot; an error or the end flag
  // leaves the loop with 1.
  while (!s->error) {
    if (s->time_stamps[4] >= 0) {
      r->subpicture_time = static_cast<std::uint64_t>(s->time_stamps[4]);
      return 0;
    }
    if (s->end_flag) break;
    Load_Next_Chunk(r, s);
  }
  return 1;
}

int check_file_name(const mpeg_in_info* r) {
  const char* text = nullptr;
  // A missing name and an empty one are refused alike.
  if (!r->file_name || r->file_name[0] == '\0')
    text = "No filename specified";
  else if (std::strlen(r->file_name) >= kNameBytes)
    text = "Unable to handle filename length";
  if (!text) return 0;
  report_error(r, "%s", text);
  return 1;
}

int describe_input(mpeg_in_info* record, bool split) {
  mpeg_in_private* p = record->priv;
  p->split_mode = split ? 1 : 0;
  int result = prepare_session(record, true);
  if (result == 0) result = open_input(record);
  if (result == 0 && record->video_available) {
    Reset_Parser(record, &p->video, 0);
    if (services().probe_video_info && services().probe_video_info(record) != 0) {
      result = 1;
    } else {
      // When the picture header search fails and a video search restarts on an H.264 stream, an
      // H.264 picture header is read; otherwise the sequence and GOP headers are read.
      if (Get_Next_Header(record, HeaderMode::Picture) != 0 && start_video_search(record) == 0 &&
          record->h264) {
        Get_Next_H264_Header(record, H264Mode::Picture);
      } else {
        Get_Next_Header(record, HeaderMode::Sequence);
        Get_Next_Header(record, HeaderMode::Gop);
      }
    }
  }
  if (result == 0 && record->audio_available) {
    Reset_Parser(record, &p->audio, 0);
    if (!services().parse_audio_header || services().parse_audio_header(record) != 0)
      record->audio_available = 0;
  }
  if (result == 0) classify_stream(record);
  // Reached on success and on failure alike, so the session never stays open and the record is
  // never left marked open.
  close_session(record);
  record->open = 0;
  free_separate_private(record);
  return result;
}

namespace open_scan_detail {

// The input opened and scanned, its decoders made; the plug-ins they come from are loaded on
// `preload` while the scan runs. 0, or 1 after a message.
int scanAndDecode(mpeg_in_info* r, framework_preload& preload) {
  if (open_input(r) != 0) return 1;
  packet_log audioPackets;
  // At most two passes: judge returns Again only when index mode is off and then turns it on, so
  // the second pass ends Done or Failed.
  for (;;) {
    // A repeated pass makes its buffers again.
    free_frame_buffers(r);
    clearCounts(r);
    bool shortOfFrames = false;
    if (scanVideo(r, shortOfFrames, audioPackets) != 0) return 1;
    // A pass short of frames skips the audio; judge then finds the video lacking and escalates or
    // fails.
    if (!shortOfFrames && scanAudio(r, audioPackets) != 0) return 1;
    const Verdict verdict = judge(r, shortOfFrames);
    if (verdict == Verdict::Failed) return 1;
    if (verdict == Verdict::Done) break;
  }
  classify_stream(r);
  // All started plug-in loads are waited for before any decoder is created from them.
  preload.finish();
  return createDecoders(r);
}

}  // namespace open_scan_detail

int open_and_scan(mpeg_in_info* r, open_mode mode) {
  if (r->open) {
    report_error(r, "An MPEG file is already open");
    return 1;
  }
  mpeg_in_private* p = r->priv;
  p->split_mode = mode == open_mode::split ? 1 : 0;
  if (prepare_session(r, false) != 0) return 1;
  // Every load started is waited for before the open answers, whatever its outcome.
  framework_preload preload;
  // The preload object lives on this stack; the pointer to it is cleared before returning so that
  // it never outlives the call.
  p->preload = &preload;
  const int result = scanAndDecode(r, preload);
  p->preload = nullptr;
  return result;
}

}  // namespace quillion::brindle

using namespace quillion::brindle;

extern "C" {

int32_t mpegInOpen(mpeg_in_info* record, const char* name) {
  if (!record || !record->priv) return 1;
  // A second open would take over what the open file still holds.
  if (record->open) {
    report_error(record, "An MPEG file is already open");
    return 1;
  }
  mpeg_in_private* p = record->priv;
  // Reset before the checks, so a refused open does not carry on state from an earlier one.
  reset_session_state(record);
  if (!name && p->file_name[0] == '\0') {
    report_error(record, "No input file specified");
    return 1;
  }
  // A failed reopen has closed its session, so the code falls through to a full open of the same
  // name.
  if (mayReuse(record, name) && reopen_without_scan(record) == 0) return 0;
  if (!name) name = p->file_name;
  if (name[0] == '\0') {
    report_error(record, "No filename specified");
    return 1;
  }
  if (std::strlen(name) >= kNameBytes) {
    report_error(record, "Unable to handle filename length");
    return 1;
  }
  // memmove copes with a caller's name that lies inside the buffer itself.
  if (name != p->file_name) std::memmove(p->file_name, name, std::strlen(name) + 1);
  // Cleared before the scan so that a failing open leaves nothing to reuse.
  p->identity = reuse_identity{};
  const int result = open_and_scan(record, open_mode::normal);
  if (result != 0) {
    // Clearing the name makes a later call without a name be refused.
    p->file_name[0] = '\0';
    close_session(record);
    record->open = 0;
    return result;
  }
  reuse_identity identity{};
  // Recorded only after a successful open and only when stat succeeds.
  if (identityOf(record, p->file_name, identity)) p->identity = identity;
  return 0;
}

}  // extern "C"

namespace quillion::brindle {

int open_record_fresh(mpeg_in_info* record) {
  if (alloc_private(record, record->get_rc) != 0) return 1;
  attach_resources(record, record->get_rc);
  mpeg_in_private* p = record->priv;
  // The name was checked against the buffer size beforehand, so the copy with its closing zero
  // fits.
  std::memcpy(p->file_name, record->file_name, std::strlen(record->file_name) + 1);
  const int result = open_and_scan(record, open_mode::normal);
  if (result != 0) {
    close_session(record);
    record->open = 0;
    free_separate_private(record);
  }
  return result;
}

}  // namespace quillion::brindle

extern "C" {

int32_t mpegInOpenPrimary(mpeg_get_rc get_rc, mpeg_in_info* record) {
  if (!record) return 1;
  // The callback is kept in the record before the record-driven open uses it.
  record->get_rc = get_rc;
  return mpegInOpenMPEG(record);
}

void mpegInCloseMPEG(mpeg_in_info* record) {
  // Nothing is done for a record without a private part, so closing twice is harmless.
  if (!record || !record->priv) return;
  close_session(record);
  free_separate_private(record);
}

int32_t mpegInGetInfo(mpeg_in_info* record) {
  if (!record) return 1;
  if (record->open) {
    report_error(record, "An MPEG file is already open");
    return 1;
  }
  // The same refusals as an open: a record already open, then a bad name, before any private part
  // is allocated.
  if (check_file_name(record) != 0) return 1;
  if (alloc_private(record, record->get_rc) != 0) return 1;
  attach_resources(record, record->get_rc);
  mpeg_in_private* p = record->priv;
  std::memcpy(p->file_name, record->file_name, std::strlen(record->file_name) + 1);
  return describe_input(record, false);
}

}  // extern "C"
