// SPDX-License-Identifier: GPL-2.0-or-later
// Opening by the record's name: DVD-VR recordings are opened from the index files beside them
// (and leave such files behind after a scan), DVD title sets and segment lists are opened
// plainly, and every other file goes through the process-wide session cache.
#include <strings.h>

#include <cstring>

#include "brindle.h"
#include "index_files.h"
#include "open_scan.h"
#include "resources.h"
#include "session.h"
#include "session_cache.h"

namespace quillion::brindle {
namespace record_open_detail {

enum class name_kind { recording, plain, cacheable };

name_kind kindOf(const char* name) {
  const char* dot = std::strrchr(name, '.');
  if (!dot) return name_kind::cacheable;
  const char* extension = dot + 1;
  if (::strcasecmp(extension, "vro") == 0) return name_kind::recording;
  if (::strcasecmp(extension, "ifo") == 0 || ::strcasecmp(extension, "mzl") == 0)
    return name_kind::plain;
  return name_kind::cacheable;
}

bool readable(const char* name) {
  std::FILE* f = std::fopen(name, "rb");
  if (!f) return false;
  std::fclose(f);
  return true;
}

// A recording: from its index files when they are current, else scanned in full and its
// indexes saved for the next open.
int openRecording(mpeg_in_info* record) {
  record->quick_scan = 0;
  char video[sizeof index_file_state::video_name];
  char audio[sizeof index_file_state::audio_name];
  if (!index_file_names(record->file_name, video, audio, sizeof video)) {
    report_error(record, "Unable to handle filename length");
    return 1;
  }
  const bool haveVideo = readable(video);
  const bool haveAudio = readable(audio);
  if ((haveVideo || haveAudio) &&
      open_from_index_files(record, haveAudio ? audio : "", haveVideo ? video : "", 0,
                            index_trust::required) == 0)
    return 0;
  const int result = open_record_fresh(record);
  if (result != 0) return result;
  // A recording that cannot keep its indexes still opened; the next open scans again.
  (void)mpegInSaveIdx(record, record->audio_available ? audio : "",
                      record->video_available ? video : "");
  return 0;
}

}  // namespace record_open_detail

using namespace record_open_detail;

}  // namespace quillion::brindle

using namespace quillion::brindle;

extern "C" {

int32_t mpegInOpenMPEG(mpeg_in_info* record) {
  if (!record || check_file_name(record) != 0) return 1;
  if (record->open) {
    report_error(record, "An MPEG file is already open");
    return 1;
  }
  switch (kindOf(record->file_name)) {
    case name_kind::recording:
      return openRecording(record);
    case name_kind::plain:
      return open_record_fresh(record);
    case name_kind::cacheable:
      break;
  }
  if (record->quick_scan && session_cache_restore(record) == 0) return 0;
  const int result = open_record_fresh(record);
  if (result == 0 && !record->priv->index_mode) session_cache_store(record);
  return result;
}

}  // extern "C"
