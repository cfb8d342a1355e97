// SPDX-License-Identifier: GPL-2.0-or-later
// Audio by sample number: the audio index of an index-mode open, the sample counters the open
// runs, and the delivery of decoded samples from any sample on. A seek finds the frame that
// holds the sample (exactly through the index, or from the time stamps), starts the decoder
// a few frames earlier so that its filter state is that of a decode from the start, drops the
// samples in front of the one asked for and keeps the rest waiting in the decoder.
#pragma once

#include <cstdint>

#include "brindle.h"
#include "bufstream.h"
#include "stream_parser.h"
#include "scan_services.h"

namespace quillion::brindle {

// The 20-byte audio index entry: the frame's (packet) position, its ordinal within the packet
// (from 1; for container PCM the unit's sample count) and its time in 27 MHz ticks.
struct aau_info {
  std::uint64_t position;
  std::uint32_t count;
  std::uint64_t time;
};

constexpr std::uint32_t kAudioIndexBlockEntries = 12500;

// One whole coded frame copied out of the stream (time-code mode), with the time its stamp
// gave it (or the time expected for it when it brought none).
struct aframe_record {
  std::uint8_t* buffer;  // one of the two slot buffers
  std::uint32_t capacity;
  std::uint32_t length;    // bytes of the frame, header included
  std::uint32_t consumed;  // bytes handed to the decoder
  std::uint32_t ordinal;   // running number of the frame
  std::uint64_t header_position;
  std::int64_t time;  // -1: none
  std::int64_t end_time;
};

// What the audio delivery keeps in the session.
struct audio_input_state {
  std::int64_t sample_position;  // the next sample to deliver; -1 before the first seek
  double seek_time;
  std::uint64_t seek_position;
  std::uint64_t search_end;  // the last byte of the audio data
  std::uint32_t back_off;    // bytes an estimated position steps back by; never 0 once counted
  std::uint32_t index_entries;  // entries stored in the audio index
  std::uint32_t flushed;        // the decoder was told the stream ended
  std::uint32_t end_of_data;    // the last delivery reached the end of the audio
  std::uint32_t fed_header;     // the header word and window went to the decoder
  std::uint32_t frame_bytes;    // PCM: bytes read in the current frame
  std::uint32_t aes3_carry;     // AES3 container PCM: samples waiting in the block buffer
  std::uint32_t aes3_block;     // and the samples of the block they are the end of
  std::uint32_t pcm_timed;      // DVD LPCM: the packets' stamps follow the samples
  // A DVD title opened through its IFO: seeks without an index start at the navigation pack
  // the title's time search finds, not at a position estimated from the byte share.
  std::uint32_t navigation_search;
  // The bytes that stand in the bit reader's window ahead of its read pointer (the header
  // word and the word after it), handed to the decoder before the chunk bytes.
  std::uint8_t prefix[8];
  std::uint32_t prefix_length;
  std::uint32_t prefix_offset;
  // Time-code mode: the two slots frames are read into, the slot being decoded, the fifo of
  // frames read, the frame last taken out of it and the time of the last frame delivered.
  aframe_record aframes[2];
  std::uint32_t aframe_slot;
  bufstream* aframe_fifo;
  const mpeg_in_private* aframe_owner;  // the session that made them (a copy is not theirs)
  aframe_record popped;
  double expected_time;
  std::uint32_t carry;       // decoded samples in the frame buffer not yet delivered
  std::uint32_t carry_from;  // the first of them
  std::uint64_t silence_pending;   // zero samples to deliver before the next frame
  std::uint32_t leading_silence;   // samples of silence in front of the first audio sample
};

// Index entries through the session's list of 12,500-entry blocks; 0, or 1 after a message.
// Reads beyond the entries stored fail; stores go in order (n at most one past the last).
int Get_Audio_Index_Entry(mpeg_in_info* session, std::uint32_t n, aau_info* entry);
int Put_Audio_Index_Entry(mpeg_in_info* session, std::uint32_t n, const aau_info* entry);

// The bytes of one second of coded audio, at least one coded frame, never 0.
std::uint32_t audio_back_off_step(const mpeg_in_info* session);
// Where a seek without an index starts looking for `sample`: its share of the audio samples
// as a share of the audio data's bytes, or the audio's start when nothing was counted.
std::uint64_t estimated_audio_position(const mpeg_in_info* session, std::uint64_t sample);

// Reports an index build's progress when its percentage changed; false when the caller's
// callback asked to stop (the audio parser's error flag is then set).
bool report_audio_progress(mpeg_in_info* session, std::uint64_t position, std::uint64_t samples,
                           int& lastPercent);

// Counters of the open (index builds and quick counts).
void Scan_Audio_Frames(mpeg_in_info* session);
void Find_Audio_Samples_By_Pts(mpeg_in_info* session);
void Estimate_Audio_Samples(mpeg_in_info* session);
void Scan_Aes3_Frames(mpeg_in_info* session);
void Count_Aes3_Samples(mpeg_in_info* session);
void Build_Mxf_Audio_Index(mpeg_in_info* session);
// The audio index from an MXF index table of `rows` rows of 15 bytes (signed temporal offset,
// flags, big-endian stream offset at byte 3, slice offset at byte 11): one entry a unit with
// its position, sample count and time. 0, or 1 after a message (total 0).
int build_mxf_audio_index(mpeg_in_info* session, const std::uint8_t* table, std::uint32_t rows);
// Samples in the first `units` edit units of MXF audio with `per_unit` samples a unit: units of
// 1,602 and 801 samples (48 kHz at 30000/1001 and 60000/1001 units a second) hold the samples
// of a five-unit cycle, 8,008 and 4,004, the same sample count varying by one.
std::uint64_t mxf_unit_samples(std::uint64_t units, std::uint32_t per_unit);
// The edit unit that holds `sample`, and in `before` the samples of the units in front of it.
std::uint64_t mxf_unit_of_sample(std::uint64_t sample, std::uint32_t per_unit,
                                 std::uint64_t& before);
// Moves the audio parser to the next AES3 frame and times it; 0, or 1 at a parser flag.
int Skip_Aes3_Frame(mpeg_in_info* session);

// DVD LPCM: the time-stamp count, the index build, the seek and the reader.
void pcm_scan_samples(mpeg_in_info* session);
void pcm_build_index(mpeg_in_info* session);
std::int32_t pcm_seek_sample(mpeg_in_info* session, std::uint8_t* buffer, std::uint64_t sample,
                             std::int32_t count);
std::int32_t pcm_read_samples(mpeg_in_info* session, std::uint8_t* buffer, std::int32_t count);

// The start of every seek that reads its way to the sample (PCM, AES3): the audio parser's
// flags cleared and the sample taken as the position; the audio parser.
stream_parser* start_sample_seek(mpeg_in_info* session, std::uint64_t sample);

// AES3 without a decoder: SMPTE 302M and the MXF eight-channel element, written as 16-bit
// or packed 24-bit little-endian samples. Seek: samples written, 0 when only positioned, -1
// after a message.
std::int32_t Seek_Aes3_Sample(mpeg_in_info* session, std::uint8_t* buffer, std::uint64_t sample,
                              std::int32_t count);
std::int32_t Get_Aes3_Samples(mpeg_in_info* session, std::uint8_t* buffer, std::int32_t count);
// Reads one unit of container PCM, delivered one channel a chunk from channel 0 on, into the
// frame buffer as interleaved little-endian samples; 0, or 1 when the chunks are not the
// unit's channels in order (or the unit does not fit).
int Read_Aes3_Block(mpeg_in_info* session);

// The open's audio counting service and the audio decoder's creation and release.
void count_audio_samples(mpeg_in_info* session, audio_count how);
int create_audio_decoder(mpeg_in_info* session);
// Starts loading the plug-in create_audio_decoder will want for the session's audio format,
// beside the scan of an open in progress (frameworks.h).
void foresee_audio_decoder(mpeg_in_info* session);
void free_audio_decoder(mpeg_in_info* session);

// Whether the session reads a DVD title set or its menus through the IFO file: its audio is then
// numbered from the title's first picture, on the title's time line, rather than from its own
// first sample as in any other stream.
bool title_set_audio(const mpeg_in_info* session);

// Time-code mode (use all frames, and every secondary session): whole frames are copied out
// with their time stamps, and a hole in the stamps of a frame or more is delivered as
// silence. Buffers and fifo: 0, or 1 after a message.
bool timecode_audio(const mpeg_in_info* session);
int Alloc_Aframe_Buffers(mpeg_in_info* session);
void Free_Aframe_Buffers(mpeg_in_info* session);
// Reads the frame whose header the parser stands on (`positioned`) or the next one into
// `slot` and queues it; 0, 1 on an error, 2 at the end of the audio.
int Read_Aframe(mpeg_in_info* session, std::uint32_t slot, std::int64_t expected,
                std::uint32_t ordinal, bool positioned);
// Reads the frame after the one in `slot` into the other slot, unless it is there already.
int Next_Aframe(mpeg_in_info* session, std::uint32_t slot);
// The time-code first-frame operation. After a seek located the frame holding the sample,
// `skip` samples into it (negative: the sample lies that many samples before it, in a hole),
// the frame's time `frameTime`: restarts the decoder at the frame `preRoll` frames earlier
// (whose header the parser stands behind), decodes up to the frame and keeps its rest as
// carry-over. 0, or -1 after a message.
std::int32_t Decode_First_Audio_Frame_SR(mpeg_in_info* session, std::uint32_t preRoll,
                                         std::int64_t skip, double frameTime);
// The time-code get-samples operation: `count` samples, holes filled with silence; the
// samples written or -1.
std::int32_t Decode_Next_Audio_Samples_SR(mpeg_in_info* session, std::uint8_t* buffer, std::int32_t count);

// Positions the audio at the first frame at or after the byte position; 0, or 2 after a
// message (-1 without a session).
int Seek_Audio_Byte(mpeg_in_info* session, std::uint64_t position);

}  // namespace quillion::brindle
