// SPDX-License-Identifier: GPL-2.0-or-later
// The audio file reader's flat interface: any audio file the media libraries read, decoded to
// CD audio (44,100 Hz, 16-bit, stereo) and handed out in blocks of 2,352 bytes. Layouts use it
// for track lengths, conversions and volume balancing; the reader itself stays opaque.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quillion/status.h"

class MP3Reader;

// Bytes of the file as the reader took them, `bytes` from `offset` on.
using AudioReadSeen = void (*)(std::uint64_t offset, const void* data, std::size_t bytes,
                               void* context);

// The reader, even when opening failed (its track rate is then 0); termAudio frees it. A
// null reader answers as a reader that could not open its file.
MP3Reader* initAudio(const char* path);
// The same for the file open at `fd`, `path` naming it: the reader reads that open file through
// a descriptor of its own, never its path, whatever stands there by now. The caller's
// descriptor stays the caller's.
MP3Reader* initAudioOpen(int fd, const char* path);
void termAudio(MP3Reader* reader);
bool isValidAudioFile(MP3Reader* reader);
[[nodiscard]] EngineStatus OpenMP3(MP3Reader* reader);
[[nodiscard]] EngineStatus CloseMP3(MP3Reader* reader);
// The duration in sample frames at the track rate, and that rate (0 when the file did not open).
std::uint32_t GetMP3FrameCount(MP3Reader* reader);
std::uint32_t GetMP3TrackRate(MP3Reader* reader);
std::uint32_t GetBlockSize(MP3Reader* reader);
void SetBlockSize(MP3Reader* reader, std::uint32_t bytes);
bool isEndOfFile(MP3Reader* reader);
// Up to `count` blocks of the next samples; *bytesGot is what was written, 0 at the end. A
// file that can no longer be read, or that ends before the frames it was counted at (cut short
// since it was opened), answers kErrFileAccess: what it gave is not the whole sound.
[[nodiscard]] EngineStatus GetNextCDDABlock(MP3Reader* reader, std::uint32_t count, void* buffer,
                                            std::int32_t* bytesGot, bool byteCopy);
// Decoding starts afresh from the file's start, every byte read from it from then on handed to
// `seen` in the order read, so that nothing that decides the sound is read unseen: kNoErr. A
// plain MP3 has its frames found again as they are decoded, each byte read once. Another
// status when the file cannot be opened again, the reader then as it was.
[[nodiscard]] EngineStatus DecodeAfreshSeen(MP3Reader* reader, AudioReadSeen seen, void* context);
[[nodiscard]] EngineStatus ReadBytes(MP3Reader* reader, std::uint32_t offset, std::uint32_t count,
                                     void* buffer);
[[nodiscard]] EngineStatus setOutPutFile(MP3Reader* reader, const char* path);
[[nodiscard]] EngineStatus QTGraph_ExportImageWithoutDialog(MP3Reader* reader);
// True when the decoding libraries at run time are at least those the engine was built with.
bool IsValidForCurVersion();
