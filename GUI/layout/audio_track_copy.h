// SPDX-License-Identifier: GPL-2.0-or-later
// Audio tracks made into AIFF files on the hard disk before they join a layout: a track of an
// audio CD in a drive (a "cdda://<device>/<track>" path), read through the engine's track
// extraction, and any other audio file the audio reader decodes (AAC and MPEG-4 audio among
// them), as CD audio. Runs on a worker: file work only, no layout or widget is touched.
#pragma once

#include <QString>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quillion/MMC.h"
#include "quillion/status.h"

namespace quillion::audio_copy {

// "cdda://" paths: the track number they name, 0 for any other path.
int cddaTrackNumber(const QString& path);
bool isCddaPath(const QString& path);
// The path of track `track` of the medium in the device `deviceNode` ("/dev/sr0" or "sr0":
// the kernel's name, the last part of the node, is what the path holds).
QString cddaPath(const QString& deviceNode, int track);

// One audio track of a disc in a drive, as the "Add tracks from audio CD" list shows it.
struct CdAudioTrack {
  int number = 0;
  std::uint32_t blocks = 0;  // of 2,352 bytes
  QString path;              // its cdda:// path
};
// What drive `ref` answers when asked for the audio tracks of its disc: the tracks in disc
// order, none for a disc that holds no audio; a status other than kNoErr when the drive could
// not tell (no disc among the causes), which no empty list hides.
struct DiscTracks {
  EngineStatus status = kNoErr;
  std::vector<CdAudioTrack> tracks;
  MMC_SenseData sense{};  // of the command that failed, when the drive gave one

  // True when the drive could not tell for another cause than holding no disc or having no
  // device node to read one through: a read error, a fault, a reply that made no sense. Such
  // a drive may well hold an audio CD, so it is never counted among the empty ones.
  bool failed() const;
};
// Asks the drive: may take seconds (a disc spinning up), so never on the main thread.
DiscTracks audioTracksOfDisc(std::uint32_t ref);

// Writes `source` as a 16-bit stereo 44.1 kHz AIFF file at `destination`. kErrCancelled when
// `cancel` was set on the way (the destination is then removed, as after any failure). A
// track of an audio CD whose read the drive failed leaves what the drive said in `sense`.
EngineStatus copyToAiff(const std::string& source, const std::string& destination,
                        const std::atomic<bool>& cancel, MMC_SenseData* sense = nullptr);

// The pause before the track a "cdda://" path names, in whole seconds, as the disc records
// it; nothing for other paths and when the drive cannot tell.
std::optional<int> trackPauseSeconds(const std::string& source);

// The bytes that an AIFF file of `frames` CD-audio frames takes, for asking the temporary
// folders for room.
std::uint64_t aiffBytesFor(std::uint64_t frames);

}  // namespace quillion::audio_copy
