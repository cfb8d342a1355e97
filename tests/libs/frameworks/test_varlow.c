/* SPDX-License-Identifier: GPL-2.0-or-later */
/* A stand-in for the MXF demultiplexer, for tests only: it takes the named file for one MPEG
 * video elementary stream and lists, after it, the audio streams that QUILLION_TEST_MXF_AUDIO
 * names (a digit per stream: 2 an AES3 element, 3 plain PCM; their data are empty). Chunks
 * of 4,096 bytes of the file are delivered through the output bufstream's auxinfo slot as the
 * real demultiplexers deliver theirs. When QUILLION_TEST_MXF_PCM names a file, plain PCM
 * streams read it as units of two channel blocks of PCM_BLOCK bytes (1,000 samples of 24
 * bits, most significant byte first), one block a chunk with its length and channel number in
 * the record's last words, the first channel's block stamped with the unit's time.
 * QUILLION_TEST_MXF_UNITS ("type:duration:unit bytes:essence start:payload") sets the file
 * information's system type, duration in edit units and unit bytes, and the audio streams'
 * essence start; when QUILLION_TEST_MXF_ELEMENT names a file, AES3 element streams read it in
 * chunks of at most 4,096 bytes cut at the unit boundaries from the essence start on, each announcing the payload
 * with channels 1 and 2 valid. QUILLION_TEST_MXF_INDEX names a file of 15-byte index-table
 * rows, reported with the file information. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bufstream.h"
#include "varlow.h"

#define MAX_PARSERS 8
#define CHUNK_BYTES 4096
#define PCM_BLOCK 3000
#define PCM_BLOCK_SAMPLES 1000

typedef struct parser_state {
  int used;
  int stream;
  int pcm;     /* the stream's data are channel blocks */
  int element; /* the stream's data are AES3 element units */
  const struct mxf_context* owner;
  FILE* file;
  uint64_t position;
  uint8_t buffer[CHUNK_BYTES];
} parser_state;

struct mxf_context {
  char name[1024];
  uint64_t size;
  char audio[16];
  char pcm[1024];
  char element[1024];
  uint32_t system_type;
  uint32_t duration;
  uint32_t unit_bytes;
  uint64_t essence_start;
  uint32_t payload;
  uint8_t* index;
  uint32_t index_rows;
  parser_state parsers[MAX_PARSERS];
};

static int32_t deliver(bufstream* bs, uint32_t offset, uint32_t id, void* data, uint32_t size) {
  parser_state* p = (parser_state*)bs->drive_chain;
  demux_chunk_info info;
  (void)offset;
  if (id != DEMUX_CHUNK_INFO_ID || size != sizeof info) return -1;
  memset(&info, 0, sizeof info);
  info.pts = -1;
  size_t got = 0;
  const uint64_t block = p->position / PCM_BLOCK;
  size_t want = p->pcm ? (size_t)(PCM_BLOCK - p->position % PCM_BLOCK) : CHUNK_BYTES;
  const mxf_context* c = p->owner;
  if (p->element && c->unit_bytes > 0) {
    /* Up to the next unit boundary (the bytes before the essence make one chunk). */
    if (p->position < c->essence_start)
      want = (size_t)(c->essence_start - p->position);
    else
      want = c->unit_bytes - (size_t)((p->position - c->essence_start) % c->unit_bytes);
    if (want > CHUNK_BYTES) want = CHUNK_BYTES;
  }
  if (p->file && fseek(p->file, (long)p->position, SEEK_SET) == 0)
    got = fread(p->buffer, 1, want, p->file);
  if (p->pcm && got > 0) {
    info.flags = 1;
    info.aes3_length = (uint64_t)got | (uint64_t)(block % 2) << 32;
    /* 27 MHz: one second in, 562.5 ticks a sample at 48 kHz. */
    if (block % 2 == 0 && p->position % PCM_BLOCK == 0)
      info.pts = 27000000 + (int64_t)(block / 2) * PCM_BLOCK_SAMPLES * 1125 / 2;
  }
  if (p->element && got > 0) {
    info.flags = 1;
    info.aes3_length = c->payload;
    info.extra_count = 4;
    info.extra[3] = 0x03;
  }
  if (got == 0) {
    info.end = 1;
  } else {
    info.data = p->buffer;
    info.length = (uint32_t)got;
    info.data_position = p->position;
    info.pack_position = p->position;
    p->position += got;
  }
  memcpy(data, &info, sizeof info);
  return 0;
}

mxf_context* mxfDemuxNew(mpeg_get_rc_ex get_rc_ex, void* application,
                         const mxf_settings* settings) {
  (void)get_rc_ex;
  (void)application;
  (void)settings;
  mxf_context* c = (mxf_context*)calloc(1, sizeof(mxf_context));
  const char* audio = getenv("QUILLION_TEST_MXF_AUDIO");
  if (c && audio) snprintf(c->audio, sizeof c->audio, "%s", audio);
  const char* pcm = getenv("QUILLION_TEST_MXF_PCM");
  if (c && pcm) snprintf(c->pcm, sizeof c->pcm, "%s", pcm);
  if (!c) return c;
  c->system_type = 5;
  const char* units = getenv("QUILLION_TEST_MXF_UNITS");
  unsigned long long start = 0;
  if (units && sscanf(units, "%u:%u:%u:%llu:%u", &c->system_type, &c->duration, &c->unit_bytes,
                      &start, &c->payload) != 5) {
    free(c);
    return NULL;
  }
  c->essence_start = start;
  const char* element = getenv("QUILLION_TEST_MXF_ELEMENT");
  if (element) snprintf(c->element, sizeof c->element, "%s", element);
  const char* index = getenv("QUILLION_TEST_MXF_INDEX");
  FILE* f = index ? fopen(index, "rb") : NULL;
  if (f) {
    fseek(f, 0, SEEK_END);
    const long bytes = ftell(f);
    fseek(f, 0, SEEK_SET);
    c->index = bytes > 0 ? (uint8_t*)malloc((size_t)bytes) : NULL;
    if (c->index && fread(c->index, 1, (size_t)bytes, f) == (size_t)bytes)
      c->index_rows = (uint32_t)(bytes / 15);
    fclose(f);
  }
  return c;
}

void mxfDemuxFree(mxf_context* c) {
  if (c) free(c->index);
  free(c);
}

int32_t mxfDemuxOpen(mxf_context* c, int32_t flags, const char* name) {
  (void)flags;
  if (!name) return 1;
  FILE* f = fopen(name, "rb");
  if (!f) return 1;
  fseek(f, 0, SEEK_END);
  c->size = (uint64_t)ftell(f);
  fclose(f);
  snprintf(c->name, sizeof c->name, "%s", name);
  return 0;
}

void mxfDemuxOpenW(void) {}

void mxfDemuxClose(mxf_context* c) {
  for (int i = 0; i < MAX_PARSERS; ++i) {
    if (c->parsers[i].file) fclose(c->parsers[i].file);
    memset(&c->parsers[i], 0, sizeof c->parsers[i]);
  }
}

void mxfDemuxGetFileInfo(mxf_context* c, mxf_file_info* info) {
  memset(info, 0, sizeof *info);
  info->size = c->size;
  info->system_stream_type = c->system_type;
  info->duration_units = c->duration;
  info->unit_bytes = c->unit_bytes;
  info->streams = 1 + (uint32_t)strlen(c->audio);
  if (c->index_rows > 0) {
    info->note_code = MXF_INFO_INDEX_TABLE;
    info->note_value = c->index_rows;
    info->note_companion = c->index;
  }
}

int32_t mxfDemuxGetStreamInfo(mxf_context* c, mxf_stream_info* info, int32_t stream) {
  memset(info, 0, sizeof *info);
  if (stream == 0) {
    info->kind = MXF_KIND_VIDEO;
    info->identifier = 0xE0;
    return 0;
  }
  if (stream < 1 || (size_t)stream > strlen(c->audio)) return 1;
  info->kind = (uint32_t)(c->audio[stream - 1] - '0');
  info->identifier = (uint32_t)stream;
  info->channels = info->kind == MXF_KIND_AES3_ELEMENT ? 8 : 2;
  info->bits_per_sample = 24;
  info->sample_rate = 48000;
  info->essence_start = c->essence_start;
  return 0;
}

int32_t mxfDemuxNewParser(mxf_context* c, const mxf_parser_settings* settings) {
  (void)settings;
  for (int i = 0; i < MAX_PARSERS; ++i) {
    if (!c->parsers[i].used) {
      c->parsers[i].used = 1;
      c->parsers[i].owner = c;
      return i + 1;
    }
  }
  return 0;
}

void mxfDemuxFreeParser(mxf_context* c, int32_t parser) {
  if (parser < 1 || parser > MAX_PARSERS) return;
  parser_state* p = &c->parsers[parser - 1];
  if (p->file) fclose(p->file);
  memset(p, 0, sizeof *p);
}

int32_t mxfDemuxAddStream(mxf_context* c, int32_t parser, const mxf_stream_settings* settings) {
  if (parser < 1 || parser > MAX_PARSERS || !settings->output) return 1;
  parser_state* p = &c->parsers[parser - 1];
  p->stream = settings->stream;
  p->pcm = settings->stream > 0 && (size_t)settings->stream <= strlen(c->audio) &&
           c->audio[settings->stream - 1] == '3' && c->pcm[0];
  p->element = settings->stream > 0 && (size_t)settings->stream <= strlen(c->audio) &&
               c->audio[settings->stream - 1] == '2' && c->element[0];
  p->file = settings->stream == 0 ? fopen(c->name, "rb")
            : p->pcm              ? fopen(c->pcm, "rb")
            : p->element          ? fopen(c->element, "rb")
                                  : NULL;
  settings->output->auxinfo = &deliver;
  settings->output->drive_chain = p;
  return 0;
}

void mxfDemuxRemoveStream(void) {}

int32_t mxfDemuxSeek(mxf_context* c, int32_t parser, uint32_t low, uint32_t high) {
  if (parser < 1 || parser > MAX_PARSERS) return 1;
  const uint64_t position = (uint64_t)high << 32 | low;
  parser_state* p = &c->parsers[parser - 1];
  uint64_t size = c->size;
  if ((p->pcm || p->element) && p->file && fseek(p->file, 0, SEEK_END) == 0)
    size = (uint64_t)ftell(p->file);
  if (position >= size) return 2;
  p->position = position;
  return 0;
}

void mxfDemuxPush(void) {}
int32_t mxfDemuxWakeParser(mxf_context* c, int32_t parser) {
  (void)c;
  (void)parser;
  return 0;
}
int32_t mxfDemuxSleepParser(mxf_context* c, int32_t parser) {
  (void)c;
  (void)parser;
  return 0;
}
void mxfDemuxUpdateFilesize(void) {}
void mxfDemuxSetFirstSplitRead(void) {}
