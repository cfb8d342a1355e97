// SPDX-License-Identifier: GPL-2.0-or-later
#include "picture_decoding.h"

#include <cstring>

#include "bufstream.h"
#include "frame_buffers.h"
#include "frameworks.h"
#include "gop_buffers.h"
#include "resources.h"
#include "session.h"
#include "stream_parser.h"

namespace quillion::brindle {
namespace picture_decoding_detail {

using open_video_fn = bufstream* (*)(mpeg_get_rc, std::int32_t, std::int32_t);

// A decoder that takes nothing and gives nothing this many times in a row is stuck.
constexpr int kMaxIdleFeeds = 16;
// Flushes that may pass before a decoder holding pictures gives the next one.
constexpr int kMaxFlushes = 7;
constexpr std::uint32_t kShown =
    DECODER_STATUS_PICTURE | DECODER_STATUS_SHOW | DECODER_STATUS_COPYABLE;

frame_delivery& delivery(mpeg_in_info* r) {
  return r->priv->delivery;
}

// The session's video decoder, or null after a message: every decoding strategy needs one.
bufstream* videoDecoderOf(mpeg_in_info* r) {
  bufstream* decoder = r->priv->video_decoder;
  if (!decoder) report_error(r, "No video decoder");
  return decoder;
}

std::int32_t aux(bufstream* d, std::uint32_t id, void* data = nullptr, std::uint32_t size = 0,
                 std::uint32_t offset = 0) {
  return d->auxinfo(d, offset, id, data, size);
}

std::uint32_t status(bufstream* d) {
  std::uint32_t word = 0;
  if (aux(d, DECODER_STATUS, &word, sizeof word) != 0) return 0;
  return word;
}

bool rgbFourcc(std::uint32_t fourcc) {
  switch (fourcc) {
    case MPEG_IN_FOURCC_BGRA:
    case MPEG_IN_FOURCC_BGR3:
    case MPEG_IN_FOURCC_BGR4:
    case MPEG_IN_FOURCC_R555:
    case MPEG_IN_FOURCC_R565:
    case MPEG_IN_FOURCC_R32C:
      return true;
    default:
      return false;
  }
}

// The decoder's view of one picture slot, at the size the frame buffers were made for: rows
// run bottom-up when the row order asks for it (1 for YUV, 0 for RGB), the plane pointers
// then at each plane's last row.
decoder_frame_record slotFrame(const mpeg_in_info* r, const picture_buffer& b) {
  const frame_geometry& size = r->priv->frame_size;
  decoder_frame_record f{};
  f.width = size.width;
  f.height = size.height;
  f.fourcc = r->fourcc;
  const auto layout = fourcc_layout(r->fourcc);
  const bool planar = layout && layout->layout == FrameLayout::Planar420;
  const bool bottomUp = rgbFourcc(r->fourcc) ? r->row_order == 0 : r->row_order == 1;
  const std::uint32_t rows[3] = {size.height, size.height / 2, size.height / 2};
  const std::int32_t strides[3] = {
      static_cast<std::int32_t>(planar ? size.width : size.stride),
      static_cast<std::int32_t>(size.width / 2), static_cast<std::int32_t>(size.width / 2)};
  for (int i = 0; i < (planar ? 3 : 1); ++i) {
    f.planes[i] = b.planes[i];
    f.strides[i] = strides[i];
    if (bottomUp && f.planes[i] && rows[i] > 0) {
      f.planes[i] += static_cast<std::ptrdiff_t>(strides[i]) * (rows[i] - 1);
      f.strides[i] = -strides[i];
    }
  }
  return f;
}

decoder_frame_record slotFrame(const mpeg_in_info* r, std::uint32_t slot) {
  return slotFrame(r, r->priv->pictures[slot & 1u]);
}

void showSlot(mpeg_in_info* r, std::uint32_t slot) {
  Set_Output_Frame(r, &r->priv->pictures[slot & 1u]);
}

// The frame a reordering decoder's pictures are copied into: the caller's frame record, else
// one laid over the caller's frame buffer, else the session's first slot.
decoder_frame_record callerFrame(mpeg_in_info* r) {
  const frame_geometry& size = r->priv->frame_size;
  if (r->frame_record) {
    decoder_frame_record f = *static_cast<const decoder_frame_record*>(r->frame_record);
    f.width = size.width;
    f.height = size.height;
    if (f.fourcc == 0) f.fourcc = r->fourcc;
    return f;
  }
  if (!r->external_frame_buffer) return slotFrame(r, 0);
  picture_buffer own{};
  own.planes[0] = r->external_frame_buffer;
  const auto layout = fourcc_layout(r->fourcc);
  if (layout && layout->layout == FrameLayout::Planar420) {
    const std::size_t luma = std::size_t{size.width} * size.height;
    const std::size_t chroma = std::size_t{size.width / 2} * (size.height / 2);
    const bool vFirst = r->fourcc == MPEG_IN_FOURCC_YV12;
    own.planes[vFirst ? 2 : 1] = own.planes[0] + luma;
    own.planes[vFirst ? 1 : 2] = own.planes[0] + luma + chroma;
  }
  return slotFrame(r, own);
}

// Points the record at the frame pictures were copied into.
void showCallerFrame(mpeg_in_info* r, const decoder_frame_record& f) {
  if (!r->frame_record && !r->external_frame_buffer) {
    showSlot(r, 0);
    return;
  }
  for (int i = 0; i < 3; ++i) r->planes[i] = f.planes[i];
  r->frame_buffer = f.planes[0];
}

void takePictureInfo(mpeg_in_info* r, const decoder_picture_info& i) {
  r->temporal_reference = i.temporal_reference;
  r->picture_coding_type = i.picture_coding_type == 0 ? 3 : i.picture_coding_type;
  r->picture_coding_type_copy = r->picture_coding_type;
  r->vbv_delay = i.vbv_delay;
  if (!r->mpeg2) return;
  r->picture_structure = i.picture_structure;
  r->top_field_first = i.top_field_first;
  r->repeat_first_field = i.repeat_first_field;
  r->progressive_frame = i.progressive_frame;
}

void saveHeldPicture(mpeg_in_info* r) {
  decoder_picture_info& i = delivery(r).held_picture;
  i = decoder_picture_info{};
  i.temporal_reference = r->temporal_reference;
  i.picture_coding_type = r->picture_coding_type;
  i.picture_coding_type_copy = r->picture_coding_type;
  i.vbv_delay = r->vbv_delay;
  i.picture_structure = r->picture_structure;
  i.top_field_first = r->top_field_first;
  i.repeat_first_field = r->repeat_first_field;
  i.progressive_frame = r->progressive_frame;
}


// How one strategy talks to the decoder while feeding: the status word it reads, and the
// message a reader that cannot move on gives.
struct FeedStyle {
  std::uint32_t statusId;
  const char* stuck;
};
constexpr FeedStyle kReorderFeed{DECODER_STATUS,
                                 "Could not advance video pointer in Decode_Next_Picture"};
constexpr FeedStyle kNoReorderFeed{
    DECODER_STATUS_REORDERED, "Could not advance video pointer in Decode_Next_Picture_No_Reorder"};

std::uint32_t status(bufstream* d, const FeedStyle& style) {
  std::uint32_t word = 0;
  if (aux(d, style.statusId, &word, sizeof word) != 0) return 0;
  return word;
}

// Takes the sequence, GOP and picture records that came with a picture; 1 after a message.
int takeRecords(mpeg_in_info* r, std::uint32_t word) {
  bufstream* d = r->priv->video_decoder;
  if (word & DECODER_STATUS_SEQUENCE) {
    decoder_sequence_info s{};
    if (aux(d, DECODER_SEQUENCE_INFO, &s, sizeof s) == 0 && Check_Sequence_Change(r, s) != 0)
      return 1;
  }
  if (word & DECODER_STATUS_GOP) {
    decoder_gop_info g{};
    if (aux(d, DECODER_GOP_INFO, &g, sizeof g) == 0) {
      r->drop_frame_flag = g.drop_frame_flag;
      r->time_code_hours = g.time_code_hours;
      r->time_code_minutes = g.time_code_minutes;
      r->time_code_seconds = g.time_code_seconds;
      r->time_code_pictures = g.time_code_pictures;
      r->closed_gop = g.closed_gop;
      r->broken_link = g.broken_link;
    }
  }
  decoder_picture_info info{};
  if (aux(d, DECODER_PICTURE_INFO, &info, sizeof info) == 0) takePictureInfo(r, info);
  return 0;
}

// Flushes until the decoder gives a picture or says it holds none; whether one came.
bool flushForPicture(bufstream* d, const FeedStyle& style, std::uint32_t& word) {
  for (int i = 0; i < kMaxFlushes; ++i) {
    d->copybytes(d, nullptr, 0);
    word = status(d, style);
    if (word & DECODER_STATUS_PICTURE) return true;
    if (word == 0 || (word & (DECODER_STATUS_EMPTY | DECODER_STATUS_DONE))) return false;
  }
  return false;
}

// Feeds coded bytes until the decoder gives a picture, whose records go into the record; at
// the end of the data what the decoder still holds comes out with flushes.
decode_result feedPicture(mpeg_in_info* r, std::uint32_t& word, const FeedStyle& style) {
  mpeg_in_private* p = r->priv;
  bufstream* d = p->video_decoder;
  stream_parser* v = &p->video;
  word = 0;
  int idle = 0;
  while (!(word & DECODER_STATUS_PICTURE)) {
    if (v->error) {
      report_error(r, "%s", style.stuck);
      return decode_result::failed;
    }
    if (v->end_flag) break;
    if (v->read >= v->end) {
      Load_Next_Chunk(r, v);
      continue;
    }
    const auto n = static_cast<std::uint32_t>(v->end - v->read);
    const std::uint32_t taken = d->copybytes(d, const_cast<std::uint8_t*>(v->read), n);
    word = status(d, style);
    if (word & DECODER_STATUS_ERROR) {
      report_error(r, "The video decoder refused the picture data");
      return decode_result::failed;
    }
    idle = taken == 0 && !(word & DECODER_STATUS_PICTURE) ? idle + 1 : 0;
    if (idle > kMaxIdleFeeds) {
      report_error(r, "%s", style.stuck);
      return decode_result::failed;
    }
    if (taken > 0 && Skip_Bytes(r, v, static_cast<std::int32_t>(taken)) != 0 && v->error) {
      report_error(r, "%s", style.stuck);
      return decode_result::failed;
    }
  }
  if (!(word & DECODER_STATUS_PICTURE) && !flushForPicture(d, style, word))
    return decode_result::exhausted;
  return takeRecords(r, word) == 0 ? decode_result::picture : decode_result::failed;
}

// Copies the decoder's picture into the caller's frame: the ready one when it can be copied,
// else the frame is blanked and the last picture decoded goes over it.
void copyOut(mpeg_in_info* r, std::uint32_t word) {
  bufstream* d = r->priv->video_decoder;
  decoder_frame_record f = callerFrame(r);
  if (r->frame_record) f.frame_number = static_cast<decoder_frame_record*>(r->frame_record)->frame_number;
  if (!(word & DECODER_STATUS_COPYABLE) || aux(d, DECODER_COPY_PICTURE, &f, sizeof f, f.frame_number) != 0) {
    Blank_Frame(f);
    aux(d, DECODER_COPY_LAST_PICTURE, &f, sizeof f, f.frame_number);
  }
  showCallerFrame(r, f);
}

// The end of the stream with a decoder that reorders: the caller's frame shows the last
// picture again (blank when there was none) and the end flag is set.
decode_result endOfStreamNoReorder(mpeg_in_info* r) {
  copyOut(r, 0);
  decoder_picture_info info{};
  if (aux(r->priv->video_decoder, DECODER_PICTURE_INFO, &info, sizeof info) == 0)
    takePictureInfo(r, info);
  delivery(r).end_of_data = 1;
  return decode_result::exhausted;
}

// Puts the decoder at the start code at the reader's position after resetting it with `how`;
// 0, or 1 after a message.
int restartAtStartCode(mpeg_in_info* r, std::uint32_t how) {
  mpeg_in_private* p = r->priv;
  bufstream* d = p->video_decoder;
  aux(d, how);
  p->delivery.end_of_data = 0;
  stream_parser* v = &p->video;
  Find_Start_Code(r, v, kAnyStartCodeMask, kAnyStartCode);
  if (v->error || v->end_flag) {
    report_error(r, "Could not find a video header");
    return 1;
  }
  // The start code sits in the reader's window, already taken from the chunk: when its bytes
  // are still in the chunk the feed starts at them, else they go to the decoder first.
  const std::uint8_t code[4] = {static_cast<std::uint8_t>(v->window >> 24),
                                static_cast<std::uint8_t>(v->window >> 16),
                                static_cast<std::uint8_t>(v->window >> 8),
                                static_cast<std::uint8_t>(v->window)};
  if (v->read && v->chunk_start && v->read - v->chunk_start >= 4 &&
      std::memcmp(v->read - 4, code, sizeof code) == 0) {
    v->read -= 4;
    return 0;
  }
  std::uint32_t fed = 0;
  for (int idle = 0; fed < sizeof code && idle <= kMaxIdleFeeds;) {
    std::uint8_t rest[4];
    std::memcpy(rest, code + fed, sizeof code - fed);
    const std::uint32_t taken =
        d->copybytes(d, rest, static_cast<std::uint32_t>(sizeof code - fed));
    idle = taken ? 0 : idle + 1;
    fed += taken;
  }
  if (fed < sizeof code || (status(d) & DECODER_STATUS_ERROR)) {
    report_error(r, "The video decoder refused the picture data");
    return 1;
  }
  return 0;
}

// Restarts the decoder (`how`: reset or restart) at the start code at the reader's position
// and decodes n pictures with `decodeOne`, stopping at the first that fails.
template <typename DecodeOne>
decode_result restartAndDecode(mpeg_in_info* r, std::int32_t n, std::uint32_t how,
                               DecodeOne decodeOne) {
  mpeg_in_private* p = r->priv;
  bufstream* d = videoDecoderOf(r);
  if (!d) return decode_result::failed;
  reset_decoder_output(r);
  if (how == DECODER_RESTART) {
    // Pictures are copied out one by one; the decoder writes nowhere by itself.
    p->delivery.current_slot = 1;
    aux(d, DECODER_SET_OUTPUT);
  } else {
    aux(d, DECODER_SET_OUTPUT, &p->delivery.frame, sizeof p->delivery.frame);
  }
  if (restartAtStartCode(r, how) != 0) return decode_result::failed;
  decode_result result = decode_result::picture;
  for (std::int32_t i = 0; i < n && result == decode_result::picture; ++i) {
    r->temporal_reference = static_cast<std::uint32_t>(-1);
    result = decodeOne();
  }
  return result;
}

// The decoder's priming header: the MPEG sequence header with its extensions, or the H.264
// parameter sets before the stream's first other unit.
std::uint32_t primingLength(const mpeg_in_info* r) {
  const std::uint8_t* h = r->sequence_header;
  const std::uint32_t length = r->sequence_header_length;
  for (std::uint32_t i = 4; i + 3 < length; ++i) {
    if (h[i] != 0 || h[i + 1] != 0 || h[i + 2] != 1) continue;
    const std::uint8_t code = h[i + 3];
    if (r->h264) {
      const std::uint32_t type = code & 0x1Fu;
      if (type == 7 || type == 8) continue;
      return h[i - 1] == 0 ? i - 1 : i;
    }
    if (code != 0xB5 && code != 0xB2) return i;
  }
  return length;
}

const gop_record* gopNumbered(const mpeg_in_info* r, std::uint32_t number) {
  for (const gop_record& g : r->priv->gops)
    if (g.picture_count > 0 && g.gop_number == number) return &g;
  return nullptr;
}

// The pictures of GOP `g` the decoder has yet to give, from the matching cursor on.
std::uint32_t owedPictures(const mpeg_in_info* r, const gop_record& g) {
  const frame_delivery& del = r->priv->delivery;
  if (g.picture_count <= 0 || g.gop_number < del.cursor_gop) return 0;
  const bool displayOrder = decoder_shows_in_order(r);
  const bool atCursor = g.gop_number == del.cursor_gop;
  std::uint32_t owed = 0;
  for (std::int32_t s = 0; s < g.picture_count && s < static_cast<std::int32_t>(kGopSlots); ++s) {
    const gop_picture& e = g.slots[s];
    if (e.length == 0 || e.skip) continue;
    const std::uint32_t order = displayOrder ? static_cast<std::uint32_t>(s) : e.decode_number;
    if (!atCursor || order >= del.cursor_decode) ++owed;
  }
  return owed;
}

// Feeds the GOP buffers' bytes, from the GOP being fed on, until the decoder gives a picture;
// at the end of the stream what the decoder still holds comes out with flushes.
decode_result feedGopPicture(mpeg_in_info* r, std::uint32_t& word) {
  mpeg_in_private* p = r->priv;
  bufstream* d = p->video_decoder;
  frame_delivery& del = p->delivery;
  word = 0;
  int idle = 0;
  while (!(word & DECODER_STATUS_PICTURE)) {
    gop_record& g = p->gops[del.feed_gop & 1u];
    if (g.feed_offset >= static_cast<std::uint32_t>(g.used)) {
      // A decoder that holds pictures back may still owe some of the GOP before this one,
      // which the next GOP would be read over (after a GOP of a single picture, for one): they
      // are flushed out, and the decoder starts again at this GOP, which begins with an I
      // picture.
      const gop_record& other = p->gops[(del.feed_gop & 1u) ^ 1u];
      if (other.gop_number < g.gop_number && owedPictures(r, other) > 0) {
        del.draining = 1;
        if (flushForPicture(d, kReorderFeed, word)) break;
      }
      if (del.draining) {
        del.draining = 0;
        aux(d, DECODER_RESET);
        // Started afresh, an open GOP's B pictures before its I picture have lost their older
        // reference: they get stand-ins, as after a seek.
        if (!g.closed_gop) flag_leading_b_pictures(g);
        g.feed_offset = 0;
        del.cursor_gop = g.gop_number;
        del.cursor_decode = 0;
        continue;
      }
      const int loaded = Load_Next_Gop(r, del.feed_gop);
      if (loaded == 2) break;
      if (loaded != 0) {
        report_error(r, "Decode_Next_Picture_SR(), no frames left");
        return decode_result::failed;
      }
      del.feed_gop = (del.feed_gop & 1u) ^ 1u;
      p->gops[del.feed_gop].feed_offset = 0;
      continue;
    }
    const std::uint32_t taken =
        d->copybytes(d, g.data + g.feed_offset, static_cast<std::uint32_t>(g.used) - g.feed_offset);
    word = status(d);
    if (word & DECODER_STATUS_ERROR) {
      report_error(r, "The video decoder refused the picture data");
      return decode_result::failed;
    }
    idle = taken == 0 && !(word & DECODER_STATUS_PICTURE) ? idle + 1 : 0;
    if (idle > kMaxIdleFeeds) {
      report_error(r, "Decode_Next_Picture_SR(), no frames left");
      return decode_result::failed;
    }
    g.feed_offset += taken;
  }
  if (!(word & DECODER_STATUS_PICTURE) && Drain_Decoder(r, word) != 0)
    return decode_result::exhausted;
  return takeRecords(r, word) == 0 ? decode_result::picture : decode_result::failed;
}

// The GOP slot of the picture the decoder just gave: the first picture, in decode order from
// the matching cursor on, with the decoder's temporal reference; the cursor moves into the
// next GOP when the current one has none. A decoder drops the pictures it cannot decode (B
// pictures without their older reference, which the GOP flags), and the search passes over
// them. -1 when neither GOP has such a picture.
//
// A decoder that puts pictures in display order itself (H.264) gives the decodable slots one
// after another, and its temporal references only count what it showed: the cursor is then
// the next display slot.
std::int32_t matchDecodedPicture(mpeg_in_info* r, std::uint32_t& gopNumber) {
  mpeg_in_private* p = r->priv;
  frame_delivery& del = p->delivery;
  const std::uint32_t tr = r->temporal_reference;
  const bool displayOrder = decoder_shows_in_order(r);
  for (int pass = 0; pass < 3; ++pass) {
    const gop_record* current = gopNumbered(r, del.cursor_gop);
    // A GOP read over once it owed nothing more: the cursor moves on.
    if (!current && !gopNumbered(r, del.cursor_gop + 1)) return -1;
    if (!current) {
      ++del.cursor_gop;
      del.cursor_decode = 0;
      continue;
    }
    const gop_record& g = *current;
    std::int32_t best = -1;
    for (std::int32_t s = 0; s < g.picture_count && s < static_cast<std::int32_t>(kGopSlots); ++s) {
      const gop_picture& e = g.slots[s];
      // Flagged pictures are those the decoder cannot decode from where it started.
      if (e.length == 0 || e.skip) continue;
      if (displayOrder) {
        if (s < static_cast<std::int32_t>(del.cursor_decode)) continue;
        best = s;
        break;
      }
      if (e.decode_number < del.cursor_decode || e.temporal_reference != tr) continue;
      if (best < 0 || e.decode_number < g.slots[best].decode_number) best = s;
    }
    if (best >= 0) {
      del.cursor_decode = (displayOrder ? static_cast<std::uint32_t>(best)
                                        : g.slots[best].decode_number) + 1;
      gopNumber = g.gop_number;
      return best;
    }
    if (!gopNumbered(r, g.gop_number + 1)) return -1;
    ++del.cursor_gop;
    del.cursor_decode = 0;
  }
  return -1;
}

// The frame for the picture just decoded when the library reorders: an anchor is the held
// slot, a B picture its own slot; one the decoder does not show leaves the held anchor, or
// black.
void showDecodedPicture(mpeg_in_info* r, bool show) {
  const frame_delivery& d = delivery(r);
  if (r->picture_coding_type != 3) {
    if (show)
      showSlot(r, d.held_slot);
    else
      Set_Output_Frame(r, nullptr);
  } else if (show) {
    showSlot(r, d.current_slot);
  } else if (d.held_valid) {
    showSlot(r, d.held_slot);
  } else {
    Set_Output_Frame(r, nullptr);
  }
}

// Names slot `slot` of GOP `gopNumber`'s coded bytes in the record.
void setCodedFrame(mpeg_in_info* r, std::uint32_t gopNumber, std::int32_t slot) {
  const gop_record* g = gopNumbered(r, gopNumber);
  if (!g) return;
  const gop_picture& e = g->slots[slot];
  r->coded_frame = e.length > 0 ? g->data + e.offset : nullptr;
  r->coded_frame_length = e.length;
}

// A secondary session's delivery without decoding: the picture's fields and coded bytes from
// its GOP entry. At the GOP's last picture the next GOP is read, ready for the step into it,
// and its time code becomes the record's. The decoder starts afresh when next used.
decode_result deliverCodedPicture(mpeg_in_info* r, const gop_record& g, std::int32_t slot) {
  mpeg_in_private* p = r->priv;
  frame_delivery& d = p->delivery;
  const gop_picture e = g.slots[slot];
  const std::uint32_t gopNumber = g.gop_number;
  const auto index = static_cast<std::uint32_t>(&g - p->gops);
  if (slot >= g.picture_count - 1) {
    const int loaded = Load_Next_Gop(r, index);
    if (loaded != 0 && loaded != 2) {
      report_error(r, "Decode_Next_Picture_SR(), no frames left");
      return decode_result::failed;
    }
    const gop_record& next = p->gops[index ^ 1u];
    if (loaded == 0 && next.has_gop_header) {
      r->drop_frame_flag = next.drop_frame_flag;
      r->time_code_hours = next.hours;
      r->time_code_minutes = next.minutes;
      r->time_code_seconds = next.seconds;
      r->time_code_pictures = next.pictures;
      r->broken_link = next.broken_link;
    }
  }
  r->picture_coding_type = e.picture_coding_type;
  r->picture_coding_type_copy = e.picture_coding_type;
  r->picture_structure = e.picture_structure;
  r->temporal_reference = static_cast<std::uint32_t>(slot);
  r->repeat_first_field = e.repeat_first_field;
  r->top_field_first = e.top_field_first;
  r->progressive_frame = e.progressive_frame;
  d.held_gop_slot = -1;
  d.decoder_primed = 0;
  setCodedFrame(r, gopNumber, slot);
  return decode_result::picture;
}

}  // namespace picture_decoding_detail

using namespace picture_decoding_detail;

void Blank_Frame(const decoder_frame_record& f) {
  const auto layout = fourcc_layout(f.fourcc);
  auto rowsOf = [&](int plane, std::uint32_t rows, std::uint8_t value) {
    const std::int32_t stride = f.strides[plane];
    const std::size_t bytes = static_cast<std::size_t>(stride < 0 ? -stride : stride);
    for (std::uint32_t y = 0; y < rows && f.planes[plane]; ++y)
      std::memset(f.planes[plane] + static_cast<std::ptrdiff_t>(stride) * y, value, bytes);
  };
  if (layout && layout->layout == FrameLayout::Planar420) {
    rowsOf(0, f.height, 16);
    rowsOf(1, f.height / 2, 128);
    rowsOf(2, f.height / 2, 128);
    return;
  }
  if (!f.planes[0]) return;
  std::uint8_t pattern[4] = {};
  std::size_t unit = 0;
  switch (f.fourcc) {
    case MPEG_IN_FOURCC_YUY2:
    case MPEG_IN_FOURCC_YUYV:
    case MPEG_IN_FOURCC_YuYv:
      pattern[0] = 0x10, pattern[1] = 0x80, unit = 2;
      break;
    case MPEG_IN_FOURCC_UYVY:
      pattern[0] = 0x80, pattern[1] = 0x10, unit = 2;
      break;
    case MPEG_IN_FOURCC_VUYA:
      // 0x00108080 per pixel, least significant byte first.
      pattern[0] = 0x80, pattern[1] = 0x80, pattern[2] = 0x10, pattern[3] = 0x00, unit = 4;
      break;
    default:
      rowsOf(0, f.height, 0);
      return;
  }
  const std::int32_t stride = f.strides[0];
  for (std::uint32_t y = 0; y < f.height; ++y) {
    std::uint8_t* row = f.planes[0] + static_cast<std::ptrdiff_t>(stride) * y;
    for (std::uint32_t x = 0; x < f.width; ++x) std::memcpy(row + x * unit, pattern, unit);
  }
}

void Set_Output_Frame(mpeg_in_info* r, const picture_buffer* slot) {
  frame_delivery& d = delivery(r);
  if (slot) {
    const std::uint8_t* const* planes = d.resize_active ? d.resize_planes : slot->planes;
    for (int i = 0; i < 3; ++i) r->planes[i] = const_cast<std::uint8_t*>(planes[i]);
    r->frame_buffer = r->planes[0];
    return;
  }
  if (decoder_reorders(r)) {
    const decoder_frame_record f = callerFrame(r);
    Blank_Frame(f);
    showCallerFrame(r, f);
    return;
  }
  const std::uint32_t other = d.held_valid ? (d.held_slot ? 0 : 1) : d.current_slot;
  Blank_Frame(slotFrame(r, other));
  const picture_buffer& b = r->priv->pictures[other];
  for (int i = 0; i < 3; ++i) r->planes[i] = b.planes[i];
  r->frame_buffer = b.planes[0];
}

void Flip_Frame_Pointers(mpeg_in_info* r) {
  frame_delivery& d = delivery(r);
  d.current_slot = d.current_slot ? 0 : 1;
  d.frame = slotFrame(r, d.current_slot);
}

int Check_Sequence_Change(mpeg_in_info* r, const decoder_sequence_info& s) {
  frame_delivery& d = delivery(r);
  const bool resizeMode = r->priv->kinds.vro != 0;
  if (s.width != r->width) {
    if (!resizeMode) {
      report_error(r, "Frame size change is not yet supported");
      return 1;
    }
    d.resize_active = 1;
    d.resize_width = s.width;
    if (!d.resize_planes[0] && Alloc_Resize_Buffers(r) != 0) return 1;
  } else {
    d.resize_active = 0;
  }
  if (s.height != r->height) {
    report_error(r, "Frame size change is not yet supported");
    return 1;
  }
  // The H.264 decoder reports the picture size alone; the parameter sets give the rest.
  if (r->h264) return 0;
  r->aspect_ratio_information = s.aspect_ratio_information;
  if (s.frame_rate_code != r->frame_rate_code) {
    report_error(r, "Frame rate change is not yet supported");
    return 1;
  }
  r->bit_rate_value = s.bit_rate_value;
  r->vbv_buffer_size_value = s.vbv_buffer_size_value;
  r->constrained_parameters_flag = s.constrained_parameters_flag;
  return 0;
}

int Alloc_Resize_Buffers(mpeg_in_info* r) {
  frame_delivery& d = delivery(r);
  const auto layout = fourcc_layout(r->fourcc);
  if (!layout) return 0;
  const bool planar = layout->layout == FrameLayout::Planar420;
  const std::size_t luma = planar ? std::size_t{r->width} * r->height
                                  : std::size_t{r->stride} * r->height;
  const std::size_t chroma = planar ? std::size_t{r->width / 2} * (r->height / 2) : 0;
  auto* base = static_cast<std::uint8_t*>(session_malloc(r, luma + 2 * chroma));
  if (!base) {
    report_error(r, "vro_buffers[0] malloc failed");
    return 1;
  }
  d.resize_planes[0] = base;
  d.resize_planes[1] = planar ? base + luma : nullptr;
  d.resize_planes[2] = planar ? base + luma + chroma : nullptr;
  return 0;
}

void Free_Resize_Buffers(mpeg_in_info* r) {
  frame_delivery& d = delivery(r);
  session_free(r, d.resize_planes[0]);
  for (std::uint8_t*& plane : d.resize_planes) plane = nullptr;
  d.resize_active = 0;
}

bool decoder_shows_in_order(const mpeg_in_info* r) {
  return r->h264 != 0 || r->priv->handlers.video == video_decode_handler::no_reorder;
}

bool decoder_reorders(const mpeg_in_info* r) {
  return decoder_shows_in_order(r) && r->priv->handlers.video != video_decode_handler::whole_gops;
}

namespace picture_decoding_detail {

// The plug-in that decodes the record's video.
Framework videoFramework(const mpeg_in_info* r) {
  return r->h264 ? Framework::Quenby : Framework::Lorrimer;
}

}  // namespace picture_decoding_detail

void foresee_video_decoder(mpeg_in_info* r) {
  // The condition under which an open makes the video decoder.
  if (!r->priv->video_decoder && r->video_available && r->fourcc != 0)
    preload_framework(r, videoFramework(r));
}

int create_video_decoder(mpeg_in_info* r) {
  mpeg_in_private* p = r->priv;
  if (p->video_decoder) return 0;
  const bool h264 = r->h264 != 0;
  const Framework framework = videoFramework(r);
  if ((h264 ? load_quenby(r) : load_lorrimer(r)) != 0) {
    report_error(r, h264 ? "Unable to load the H264 video decoder"
                         : "Unable to load the MPEG video decoder");
    return 1;
  }
  auto release = [&]() { h264 ? unload_quenby(r) : unload_lorrimer(r); };
  auto open = reinterpret_cast<open_video_fn>(framework_function(r, framework, h264 ? 0 : 1));
  bufstream* d = open ? open(p->resources.get_rc, 0, 0) : nullptr;
  if (!d) {
    release();
    report_error(r, "Unable to create a video decoder for this stream");
    return 1;
  }
  std::uint32_t flags = 0;
  if (decoder_shows_in_order(r)) flags |= DECODER_FLAG_EXTERNAL_FRAME_BUFFER;
  if (h264 && r->h264_decoder_flag) flags |= DECODER_FLAG_H264_OPTION;
  const bool primed =
      aux(d, DECODER_SET_FLAGS, nullptr, 0, flags) == 0 &&
      aux(d, DECODER_VIDEO_HEADER_NEXT) == 0 &&
      d->copybytes(d, r->sequence_header, primingLength(r)) > 0 &&
      aux(d, DECODER_INIT_FRAME_PARSER) == 0;
  if (!primed) {
    d->done(d, 1);
    d->free(d);
    release();
    report_error(r, "The video decoder refused the sequence header");
    return 1;
  }
  p->video_decoder = d;
  frame_delivery& del = p->delivery;
  del = frame_delivery{};
  del.current_frame = -1;
  del.held_frame = -1;
  del.held_gop_slot = -1;
  del.opened = h264 ? 2 : 1;
  del.frame = slotFrame(r, 0);
  return 0;
}

void free_video_decoder(mpeg_in_info* r) {
  mpeg_in_private* p = r->priv;
  frame_delivery& del = p->delivery;
  if (!del.opened) return;
  if (bufstream* d = p->video_decoder) {
    d->done(d, 1);
    d->free(d);
  }
  p->video_decoder = nullptr;
  Free_Resize_Buffers(r);
  if (del.opened == 2)
    unload_quenby(r);
  else
    unload_lorrimer(r);
  del.opened = 0;
}

void reset_decoder_output(mpeg_in_info* r) {
  frame_delivery& d = delivery(r);
  d.held_frame = -1;
  d.held_valid = 0;
  d.current_slot = 0;
  d.held_slot = 0;
  d.held_gop_slot = -1;
  d.frame = slotFrame(r, 0);
}

void Restore_Picture_Info(mpeg_in_info* r) {
  frame_delivery& d = delivery(r);
  showSlot(r, d.held_slot);
  takePictureInfo(r, d.held_picture);
  if (r->priv->handlers.video == video_decode_handler::whole_gops && d.held_gop_slot >= 0) {
    r->temporal_reference = static_cast<std::uint32_t>(d.held_gop_slot);
    if (const gop_record* g = gopNumbered(r, d.held_gop_number)) {
      const gop_picture& e = g->slots[d.held_gop_slot];
      r->coded_frame = g->data + e.offset;
      r->coded_frame_length = e.length;
    }
  }
  d.held_frame = -1;
}

decode_result Decode_Next_Picture_SR(mpeg_in_info* r, std::uint32_t gopNumber, std::int32_t slot) {
  mpeg_in_private* p = r->priv;
  frame_delivery& d = p->delivery;
  const gop_record* target = gopNumbered(r, gopNumber);
  if (!target || slot < 0 || slot >= target->picture_count) {
    report_error(r, "Decode_Next_Picture_SR(), no frames left");
    return decode_result::failed;
  }
  // A secondary session hands on coded pictures, unless asked to decode or unless the GOP has
  // pictures only a decoder can stand in for.
  if (p->secondary && !r->secondary_decode && !target->substituted)
    return deliverCodedPicture(r, *target, slot);
  bufstream* decoder = videoDecoderOf(r);
  if (!decoder) return decode_result::failed;
  // Where the wanted picture comes in the decoder's output: by decode number, or by slot when
  // the decoder shows pictures in display order.
  const bool displayOrder = decoder_shows_in_order(r);
  const std::uint32_t targetOrder =
      displayOrder ? static_cast<std::uint32_t>(slot) : target->slots[slot].decode_number;
  if (!d.decoder_primed) {
    // Nothing was decoded since the last start (a secondary session handed on coded pictures):
    // decoding starts at the wanted picture's GOP.
    aux(decoder, DECODER_RESET);
    d.decoder_primed = 1;
    d.draining = 0;
    d.feed_gop = static_cast<std::uint32_t>(target - p->gops);
    p->gops[d.feed_gop].feed_offset = 0;
    d.cursor_gop = gopNumber;
    d.cursor_decode = 0;
    reset_decoder_output(r);
  }
  bool show = false;
  std::int32_t got = -1;
  std::uint32_t gotGop = 0;
  while (got != slot || gotGop != gopNumber) {
    std::uint32_t word = 0;
    aux(decoder, DECODER_SET_OUTPUT, &d.frame, sizeof d.frame);
    const decode_result fed = feedGopPicture(r, word);
    if (fed != decode_result::picture) return fed;
    std::uint32_t order = 0;
    got = matchDecodedPicture(r, gotGop);
    if (got >= 0) {
      const gop_record* g = gopNumbered(r, gotGop);
      order = displayOrder ? static_cast<std::uint32_t>(got) : g ? g->slots[got].decode_number : 0;
    }
    // A picture the GOPs do not hold, or decoding past the wanted one (dropped by the
    // decoder), cannot show it.
    if (got < 0 || gotGop > gopNumber || (gotGop == gopNumber && order > targetOrder)) {
      report_error(r, "Decode_Next_Picture_SR(), no frames left");
      return decode_result::failed;
    }
    r->temporal_reference = static_cast<std::uint32_t>(got);
    show = d.resize_active ? (word & DECODER_STATUS_PICTURE) != 0 : (word & kShown) == kShown;
    if (r->picture_coding_type == 3) continue;
    d.held_valid = show ? 1 : 0;
    d.held_gop_number = gotGop;
    d.held_gop_slot = got;
    d.held_slot = d.current_slot;
    saveHeldPicture(r);
    Flip_Frame_Pointers(r);
  }
  showDecodedPicture(r, show);
  // A secondary session also names the picture's coded bytes.
  if (p->secondary) setCodedFrame(r, gopNumber, slot);
  return decode_result::picture;
}

decode_result Start_Decode_SR(mpeg_in_info* r, std::int32_t n, std::int32_t slot) {
  mpeg_in_private* p = r->priv;
  frame_delivery& d = p->delivery;
  bufstream* decoder = videoDecoderOf(r);
  if (!decoder) return decode_result::failed;
  reset_decoder_output(r);
  aux(decoder, DECODER_RESET);
  d.decoder_primed = 1;
  d.end_of_data = 0;
  d.feed_gop = p->current_gop & 1u;
  gop_record& first = p->gops[d.feed_gop];
  d.cursor_gop = first.gop_number;
  d.cursor_decode = 0;
  d.draining = 0;
  first.feed_offset = 0;
  r->temporal_reference = static_cast<std::uint32_t>(-1);
  return Decode_Next_Picture_SR(r, first.gop_number + static_cast<std::uint32_t>(n > 1 ? 1 : 0),
                                slot);
}

decode_result Decode_Next_Picture(mpeg_in_info* r, std::int32_t target, std::int32_t frame) {
  mpeg_in_private* p = r->priv;
  frame_delivery& d = p->delivery;
  bufstream* decoder = videoDecoderOf(r);
  if (!decoder) return decode_result::failed;
  const auto startReference = static_cast<std::int32_t>(r->temporal_reference);
  bool show = false;
  while (static_cast<std::int32_t>(r->temporal_reference) != target) {
    const auto previous = static_cast<std::int32_t>(r->temporal_reference);
    std::uint32_t word = 0;
    aux(decoder, DECODER_SET_OUTPUT, &d.frame, sizeof d.frame);
    const decode_result fed = feedPicture(r, word, kReorderFeed);
    if (fed == decode_result::failed) return fed;
    if (fed == decode_result::exhausted) {
      d.end_of_data = 1;
      // A cut that ends inside a GOP lacks pictures shown before its last anchor: that anchor,
      // decoded and held but not shown yet, is the stream's last frame.
      if (d.held_valid && d.held_frame > frame) {
        Restore_Picture_Info(r);
        return decode_result::picture;
      }
      Set_Output_Frame(r, nullptr);
      return fed;
    }
    const auto current = static_cast<std::int32_t>(r->temporal_reference);
    // Temporal references start again at every GOP: a target past the old GOP is the new
    // GOP's first frame.
    if (word & DECODER_STATUS_GOP) {
      if (previous >= 0 && target >= previous) target = 0;
    } else if (r->anchor_distance > 0 &&
               startReference - current > static_cast<std::int32_t>(r->anchor_distance)) {
      target = 0;
    }
    show = d.resize_active ? (word & DECODER_STATUS_PICTURE) != 0 : (word & kShown) == kShown;
    if (r->picture_coding_type == 3) continue;
    d.held_valid = show ? 1 : 0;
    d.held_frame = current - target + frame;
    d.held_slot = d.current_slot;
    saveHeldPicture(r);
    Flip_Frame_Pointers(r);
  }
  showDecodedPicture(r, show);
  return decode_result::picture;
}

decode_result Start_Decode(mpeg_in_info* r, std::int32_t n, std::int32_t target,
                           std::int32_t frame) {
  return restartAndDecode(r, n, DECODER_RESET, [&]() { return Decode_Next_Picture(r, target, frame); });
}

int Drain_Decoder(mpeg_in_info* r, std::uint32_t& word) {
  bufstream* d = r->priv->video_decoder;
  const FeedStyle& style = decoder_reorders(r) ? kNoReorderFeed : kReorderFeed;
  if (flushForPicture(d, style, word)) return 0;
  delivery(r).end_of_data = 1;
  if (decoder_reorders(r)) {
    endOfStreamNoReorder(r);
  } else {
    Set_Output_Frame(r, nullptr);
    decoder_picture_info info{};
    if (aux(d, DECODER_PICTURE_INFO, &info, sizeof info) == 0) takePictureInfo(r, info);
  }
  return 1;
}

decode_result Decode_Next_Picture_No_Reorder(mpeg_in_info* r, std::int32_t target) {
  mpeg_in_private* p = r->priv;
  bufstream* d = videoDecoderOf(r);
  if (!d) return decode_result::failed;
  // Pictures are copied out one by one; the decoder writes nowhere by itself.
  aux(d, DECODER_SET_OUTPUT);
  if (p->video.end_flag) {
    std::uint32_t word = 0;
    if (Drain_Decoder(r, word) != 0) return decode_result::exhausted;
    if (takeRecords(r, word) != 0) return decode_result::failed;
    copyOut(r, word);
    return decode_result::picture;
  }
  while (target == -1 || static_cast<std::int32_t>(r->temporal_reference) != target) {
    std::uint32_t word = 0;
    const decode_result fed = feedPicture(r, word, kNoReorderFeed);
    if (fed == decode_result::failed) return fed;
    if (fed == decode_result::exhausted) return endOfStreamNoReorder(r);
    const auto current = static_cast<std::int32_t>(r->temporal_reference);
    if (target == -1) target = current;
    if (current == target && !p->delivery.skip_output) copyOut(r, word);
  }
  return decode_result::picture;
}

decode_result Start_Decode_No_Reorder(mpeg_in_info* r, std::int32_t n, std::int32_t target) {
  return restartAndDecode(r, n, DECODER_RESTART,
                          [&]() { return Decode_Next_Picture_No_Reorder(r, target); });
}

}  // namespace quillion::brindle
