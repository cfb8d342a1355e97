// SPDX-License-Identifier: GPL-2.0-or-later
#include "video_headers.h"

#include <cstddef>

#include "memory_bits.h"
#include "resources.h"
#include "session.h"
#include "stream_parser.h"

namespace quillion::brindle {

const std::uint8_t kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                  12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                  35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                  58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

const std::uint8_t kDefaultIntraMatrix[64] = {
    8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37, 19, 22, 26, 27, 29, 34,
    34, 38, 22, 22, 26, 27, 29, 34, 37, 40, 22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32,
    35, 40, 48, 58, 26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83};

double frame_rate_of_code(std::uint32_t code) {
  static const double kRates[9] = {0.0,  24000.0 / 1001.0, 24.0, 25.0, 30000.0 / 1001.0, 30.0,
                                   50.0, 60000.0 / 1001.0, 60.0};
  return code < 9 ? kRates[code] : -1.0;
}

namespace video_headers_detail {


// Binds the session and its video parser into the bit interface the header readers use; the
// templated readers take either this or the in-memory reader used by decode_sequence_header_bytes.
struct Reader {
  mpeg_in_info* session;
  stream_parser* parser;
  std::uint32_t bits(std::uint32_t n) { return Read_Bits(session, parser, n); }
  std::uint32_t bit() { return Read_Bit(session, parser); }
  void skip(std::uint32_t n) { Skip_Bits(session, parser, n); }
};

template <typename R>
void readMatrix(R& r, std::uint32_t (&matrix)[64]) {
  // Matrix values arrive in scan order, and the i-th value is stored at raster position
  // kZigzag[i].
  for (int i = 0; i < 64; ++i) matrix[kZigzag[i]] = r.bits(8);
}

void copyMatrix(std::uint32_t (&to)[64], const std::uint32_t (&from)[64]) {
  for (int i = 0; i < 64; ++i) to[i] = from[i];
}

// Steps back over the four bytes of the 32-bit start code already consumed, so a later seek to
// these positions rereads the header from its start code.
void setPositionsFromStartCode(stream_parser* p, mpeg_in_private* priv) {
  p->packet_positions[0] = p->byte_positions[0] - 4;
  priv->header_packet_position = p->byte_positions[0] - 4;
}

template <typename R>
void sequenceExtension(R& r, mpeg_in_info* s) {
  // A sequence extension is what marks the stream as MPEG-2; decode_sequence_header_bytes clears
  // the flag before reading.
  s->mpeg2 = 1;
  const std::uint32_t pli = r.bits(8);
  s->profile_and_level_indication = pli;
  s->progressive_sequence = r.bit();
  s->chroma_format = r.bits(2);
  const std::uint32_t hExt = r.bits(2);
  const std::uint32_t vExt = r.bits(2);
  const std::uint32_t rateExt = r.bits(12);
  r.skip(1);
  const std::uint32_t vbvExt = r.bits(8);
  s->low_delay = r.bit();
  s->frame_rate_extension_n = r.bits(2);
  s->frame_rate_extension_d = r.bits(5);
  // Scales the rate set by the sequence header read before, by (n+1)/(d+1): code 3 (25.0) with n =
  // 1 and d = 0 gives 50.0.
  s->frame_rate = frame_rate_of_code(s->frame_rate_code) *
                  static_cast<double>(s->frame_rate_extension_n + 1) /
                  static_cast<double>(s->frame_rate_extension_d + 1);
  // With the escape bit set, only a low nibble of 5 is mapped; other escaped values leave profile
  // and level as they were.
  if ((pli & 0x80u) == 0) {
    s->profile = (pli >> 4) & 7u;
    s->level = pli & 0xFu;
  } else if ((pli & 0xFu) == 5) {
    s->profile = 7;
    s->level = 8;
  }
  // Keeps the 12 bits from the sequence header and puts the 2 extension bits above them: width
  // 0x780 with hExt 1 becomes 0x1780.
  s->width = (s->width & 0xFFFu) | hExt << 12;
  s->height = (s->height & 0xFFFu) | vExt << 12;
  // Adds the 12 high bits above the header's 18; this relies on readSequenceHeader having just
  // reset bit_rate_value. The units are 400 bits per second.
  s->bit_rate_value += rateExt << 18;
  s->bit_rate = static_cast<double>(s->bit_rate_value) * 400.0;
  s->vbv_buffer_size_value += vbvExt << 10;
}

void sequenceDisplayExtension(Reader& r, mpeg_in_info* s) {
  s->video_format = r.bits(3);
  s->colour_description = r.bit();
  if (s->colour_description) {
    s->colour_primaries = r.bits(8);
    s->transfer_characteristics = r.bits(8);
    s->matrix_coefficients = r.bits(8);
  }
  s->display_horizontal_size = r.bits(14);
  r.skip(1);
  s->display_vertical_size = r.bits(14);
  s->sequence_display_extension_seen = 1;
}

// Loading a luma matrix also copies it to its chroma matrix, so a chroma flag later in the same
// extension overrides that copy; the flags must be read in this order.
void quantMatrixExtension(Reader& r, mpeg_in_info* s) {
  if ((s->load_intra_quantiser_matrix = r.bit()) != 0) {
    readMatrix(r, s->intra_quantiser_matrix);
    copyMatrix(s->chroma_intra_quantiser_matrix, s->intra_quantiser_matrix);
  }
  if ((s->load_non_intra_quantiser_matrix = r.bit()) != 0) {
    readMatrix(r, s->non_intra_quantiser_matrix);
    copyMatrix(s->chroma_non_intra_quantiser_matrix, s->non_intra_quantiser_matrix);
  }
  if ((s->load_chroma_intra_quantiser_matrix = r.bit()) != 0)
    readMatrix(r, s->chroma_intra_quantiser_matrix);
  if ((s->load_chroma_non_intra_quantiser_matrix = r.bit()) != 0)
    readMatrix(r, s->chroma_non_intra_quantiser_matrix);
}

void copyrightExtension(Reader& r, mpeg_in_info* s) {
  s->copyright_flag = r.bit();
  s->copyright_identifier = r.bits(8);
  s->original_or_copy = r.bit();
  r.skip(8);
  s->copyright_number_1 = r.bits(20);
  r.skip(1);
  s->copyright_number_2 = r.bits(22);
  r.skip(1);
  s->copyright_number_3 = r.bits(22);
}

// Progressive sequences carry 1 to 3 offsets by repeat_first_field and top_field_first. Field
// pictures (structure not 3) carry 1, and frames 2 or 3. This reads values set by the picture
// coding extension read earlier, and never exceeds 3.
std::uint32_t frameCentreOffsetCount(const mpeg_in_info* s) {
  if (s->progressive_sequence) {
    if (!s->repeat_first_field) return 1;
    return s->top_field_first ? 3 : 2;
  }
  if (s->picture_structure != 3) return 1;
  return s->repeat_first_field ? 3 : 2;
}

void pictureDisplayExtension(Reader& r, mpeg_in_info* s) {
  const std::uint32_t count = frameCentreOffsetCount(s);
  for (std::uint32_t i = 0; i < count; ++i) {
    // Each offset is a 16-bit two's-complement value followed by a marker bit.
    s->frame_centre_horizontal_offset[i] = static_cast<std::int16_t>(r.bits(16));
    r.skip(1);
    s->frame_centre_vertical_offset[i] = static_cast<std::int16_t>(r.bits(16));
    r.skip(1);
  }
  s->picture_display_extension_seen = 1;
}

void pictureCodingExtension(Reader& r, mpeg_in_info* s) {
  s->f_code[0][0] = r.bits(4);
  s->f_code[0][1] = r.bits(4);
  s->f_code[1][0] = r.bits(4);
  s->f_code[1][1] = r.bits(4);
  s->intra_dc_precision = r.bits(2);
  s->picture_structure = r.bits(2);
  s->top_field_first = r.bit();
  s->frame_pred_frame_dct = r.bit();
  s->concealment_motion_vectors = r.bit();
  s->q_scale_type = r.bit();
  s->intra_vlc_format = r.bit();
  s->alternate_scan = r.bit();
  s->repeat_first_field = r.bit();
  s->chroma_420_type = r.bit();
  s->progressive_frame = r.bit();
  s->composite_display_flag = r.bit();
  if (s->composite_display_flag) {
    s->v_axis = r.bit();
    s->field_sequence = r.bits(3);
    s->sub_carrier = r.bit();
    s->burst_amplitude = r.bits(7);
    s->sub_carrier_phase = r.bits(8);
  }
}

// Ids 5, 9 and 10 set the parser error, which ends Parse_Extensions on its next pass. Unknown ids
// leave their payload for the next start code search to pass over.
void readExtension(Reader& r, mpeg_in_info* s) {
  const std::uint32_t id = r.bits(4);
  switch (id) {
    case 1:
      sequenceExtension(r, s);
      return;
    case 2:
      sequenceDisplayExtension(r, s);
      return;
    case 3:
      quantMatrixExtension(r, s);
      return;
    case 4:
      copyrightExtension(r, s);
      return;
    case 7:
      pictureDisplayExtension(r, s);
      return;
    case 8:
      pictureCodingExtension(r, s);
      return;
    case 5:
      r.parser->error = 1;
      report_error(s, "sequence scalability not supported");
      return;
    case 9:
      r.parser->error = 1;
      report_error(s, "spatial scalability not supported");
      return;
    case 10:
      r.parser->error = 1;
      report_error(s, "temporal scalability not supported");
      return;
    default:
      if (!s->quiet) report_warning(s, "reserved extension start code ID, 0x%08X", id);
      return;
  }
}

// Returns false when the header cannot describe a stream: a rate of 0 frames per second
// would later be a divisor of every frame period.
template <typename R>
bool readSequenceHeader(R& r, mpeg_in_info* s, bool resize) {
  // When resizing, the coded width is skipped and 704 stored in its place.
  if (resize) {
    r.skip(12);
    s->width = 704;
  } else {
    s->width = r.bits(12);
  }
  s->height = r.bits(12);
  s->aspect_ratio_information = r.bits(4);
  std::uint32_t code = r.bits(4);
  s->bit_rate_value = r.bits(18);
  r.skip(1);
  s->vbv_buffer_size_value = r.bits(10);
  s->constrained_parameters_flag = r.bit();
  s->bit_rate = static_cast<double>(s->bit_rate_value) * 400.0;
  // Codes 9 to 15 are masked to 1 to 7 (12 becomes 4), so only code 0 leaves no frame rate and
  // fails the return below.
  if (code > 8) code &= 7u;
  s->frame_rate_code = code;
  s->frame_rate = frame_rate_of_code(code);
  if ((s->load_intra_quantiser_matrix = r.bit()) != 0) {
    readMatrix(r, s->intra_quantiser_matrix);
  } else {
    // The default table is already in raster order, so it is copied without the zigzag mapping.
    for (int i = 0; i < 64; ++i) s->intra_quantiser_matrix[i] = kDefaultIntraMatrix[i];
  }
  if ((s->load_non_intra_quantiser_matrix = r.bit()) != 0) {
    readMatrix(r, s->non_intra_quantiser_matrix);
  } else {
    for (std::uint32_t& v : s->non_intra_quantiser_matrix) v = 16;
  }
  // Chroma matrices start as the luma ones; a later quant matrix extension may replace them.
  copyMatrix(s->chroma_intra_quantiser_matrix, s->intra_quantiser_matrix);
  copyMatrix(s->chroma_non_intra_quantiser_matrix, s->non_intra_quantiser_matrix);
  // Checked only after the matrices are read, so the bit position is past the whole header even on
  // failure.
  return s->frame_rate > 0.0;
}

void readGopHeader(Reader& r, mpeg_in_info* s) {
  s->drop_frame_flag = r.bit();
  s->time_code_hours = r.bits(5);
  s->time_code_minutes = r.bits(6);
  r.skip(1);
  s->time_code_seconds = r.bits(6);
  s->time_code_pictures = r.bits(6);
  s->closed_gop = r.bit();
  s->broken_link = r.bit();
}

void readPictureHeader(Reader& r, mpeg_in_info* s) {
  s->temporal_reference = r.bits(10);
  s->picture_coding_type = r.bits(3);
  s->picture_coding_type_copy = s->picture_coding_type;
  s->vbv_delay = r.bits(16);
  // Forward vector fields exist only for types 2 and 3; backward ones only for type 3.
  if (s->picture_coding_type == 2 || s->picture_coding_type == 3) {
    s->full_pel_forward_vector = r.bit();
    s->forward_f_code = r.bits(3);
  }
  if (s->picture_coding_type == 3) {
    s->full_pel_backward_vector = r.bit();
    s->backward_f_code = r.bits(3);
  }
  // Each 1 bit is followed by a byte of extra information; the error and end checks keep a run of
  // 1 bits at the data's end from looping forever.
  while (r.bit() == 1) {
    if (r.parser->error || r.parser->end_flag) break;
    r.skip(8);
  }
}

}  // namespace video_headers_detail

using namespace video_headers_detail;

// Requires the four start code bytes 00 00 01 B3 and reads from the byte after them; overrun means
// the bytes ran out inside the header.
int decode_sequence_header_bytes(mpeg_in_info* session, const std::uint8_t* bytes,
                                 std::size_t size) {
  if (size < 4 || bytes[0] != 0 || bytes[1] != 0 || bytes[2] != 1 || bytes[3] != 0xB3) return 1;
  memory_bits r{bytes + 4, size - 4};
  session->mpeg2 = 0;
  if (!readSequenceHeader(r, session, false) || r.overrun) return 1;
  // A sequence extension, when one follows (after any zero stuffing), makes it MPEG-2.
  std::size_t at = (r.read + 7) / 8 + 4;
  while (at + 4 < size && bytes[at] == 0 && !(bytes[at + 1] == 0 && bytes[at + 2] == 1)) ++at;
  // at is the first whole byte after the header bits plus the four start code bytes: a header
  // ending at bit 60 gives (60+7)/8 + 4 = 12. Zero bytes are skipped unless they begin a prefix,
  // and the check needs five bytes: prefix, B5 and an id nibble of 1.
  if (at + 5 <= size && bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 1 &&
      bytes[at + 3] == 0xB5 && (bytes[at + 4] >> 4) == 1) {
    // Starts at the id byte; skip(4) passes the id nibble already checked.
    memory_bits x{bytes + at + 4, size - at - 4};
    x.skip(4);
    sequenceExtension(x, session);
    if (x.overrun) return 1;
  }
  // With no extension, mpeg2 stays 0 and the header counts as MPEG-1.
  return 0;
}

// User data is passed over by skipping only its start code; the following Find_Start_Code steps
// over its payload.
std::uint32_t Parse_Extensions(mpeg_in_info* session) {
  stream_parser* p = &session->priv->video;
  Reader r{session, p};
  for (;;) {
    if (p->error) return Peek_Bits(p, 32);
    Find_Start_Code(session, p, kAnyStartCodeMask, kAnyStartCode);
    const std::uint32_t code = Peek_Bits(p, 32);
    if (p->error || p->end_flag) return code;
    if (code == kUserDataStartCode) {
      r.skip(32);
      continue;
    }
    if (code != kExtensionStartCode) return code;
    r.skip(32);
    readExtension(r, session);
  }
}

// The flags below live only for this call, so each call starts its search afresh.
int Get_Next_Header(mpeg_in_info* session, HeaderMode mode) {
  mpeg_in_private* priv = session->priv;
  stream_parser* p = &priv->video;
  Reader r{session, p};
  const bool systemStream = p->system_stream_type != 0;
  session->gop_header_seen = 0;
  bool sequenceRead = false;
  bool gopRead = false;
  bool fieldPending = false;
  std::uint32_t pendingReference = 0;
  std::uint32_t pendingType = 0;

  for (;;) {
    // Only sequence, GOP and picture headers are read here.
    Find_Header_Start_Code(session, p);
    // Positions are taken at each start code until a sequence or GOP header is read; a picture
    // after such a header then reports that header's position.
    if (!sequenceRead && !gopRead) {
      priv->header_start_position = p->byte_positions[0];
      if (systemStream) priv->header_packet_position = p->packet_positions[0];
    }
    // The time stamp of the packet bringing a picture start code goes to the picture, and the
    // stamps are cleared so the next picture cannot reuse it. A pending second field takes none,
    // so a frame is timed by its first field.
    if (systemStream && !fieldPending && p->window == kPictureStartCode) {
      priv->picture_time_stamp = p->time_stamps[0];
      for (std::int64_t& t : p->time_stamps) t = -1;
    }
    const std::uint32_t code = r.bits(32);
    if (p->error) return 1;
    // A lone first field at the end still counts as a picture, but only a picture was asked
    // for: in the other modes the header asked for was not found.
    if (p->end_flag) return fieldPending && mode == HeaderMode::Picture ? 0 : 1;

    if (code == kSequenceHeaderCode) {
      // System streams keep the packet position recorded above instead.
      if (!systemStream) setPositionsFromStartCode(p, priv);
      if (!readSequenceHeader(r, session, priv->resize != 0)) {
        p->error = 1;
        report_error(session, "Invalid sequence header: frame_rate_code %u has no frame rate",
                     session->frame_rate_code);
        return 1;
      }
      // Reads the sequence extension that completes width, height, rates and the MPEG-2 flag
      // before the header is reported.
      Parse_Extensions(session);
      session->sequence_header_seen = 1;
      if (mode == HeaderMode::Sequence) return 0;
      sequenceRead = true;
      continue;
    }
    if (code == kGopStartCode) {
      // A GOP header takes the position only when no sequence header came before it in this call.
      if (!systemStream && !sequenceRead) setPositionsFromStartCode(p, priv);
      readGopHeader(r, session);
      Parse_Extensions(session);
      session->gop_header_seen = 1;
      if (mode == HeaderMode::Gop) return 0;
      gopRead = true;
      continue;
    }
    // Slices, sequence end and other start codes are passed over.
    if (code != kPictureStartCode) continue;

    if (!systemStream && mode == HeaderMode::Picture && !sequenceRead && !gopRead)
      setPositionsFromStartCode(p, priv);
    readPictureHeader(r, session);
    Parse_Extensions(session);
    if (p->error) return 1;
    const std::uint32_t type = session->picture_coding_type;
    // Coding types outside 1 to 3 are not reported as pictures.
    if (type < 1 || type > 3) continue;
    if (session->mpeg2 && session->picture_structure != 3) {
      if (!fieldPending) {
        fieldPending = true;
        pendingReference = session->temporal_reference;
        pendingType = type;
        continue;
      }
      fieldPending = false;
      // A second field whose reference differs drops both fields, and pairing restarts with the
      // next field.
      if (session->temporal_reference != pendingReference) continue;
      session->picture_coding_type = pendingType;
    }
    // In Sequence and Gop modes a picture does not end the search.
    if (mode == HeaderMode::Picture) return 0;
  }
}

}  // namespace quillion::brindle
