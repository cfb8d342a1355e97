// SPDX-License-Identifier: GPL-2.0-or-later
#include "ts_mux.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

#include "bufstream.h"
#include "engine.h"
#include "index_output.h"
#include "muxer.h"
#include "settings.h"
#include "ts_hd2_aux.h"
#include "ts_packet.h"
#include "unit_source.h"

namespace quillion::corvel {

std::uint16_t PidPool::takeFrom(std::uint16_t first, std::uint16_t skip) {
  // 0x0000-0x000F and 0x1FFF belong to the system.
  for (std::uint32_t p = std::max<std::uint32_t>(first, 0x10); p < kNullPid; ++p) {
    if (p == skip || used_.test(p)) continue;
    used_.set(p);
    return static_cast<std::uint16_t>(p);
  }
  return 0;
}

namespace {

constexpr double kTicksPerSecond = 27000000.0;
constexpr std::uint16_t kAuxVideoPid = 0x811;
constexpr std::uint16_t kAuxAudioPid = 0x815;
constexpr std::uint16_t kProgramGuidePid = 0x1FFB;
constexpr std::uint8_t kPrivateStream1 = 0xBD;
constexpr std::uint8_t kSequenceEndCode[4] = {0, 0, 1, 0xB7};
// An input marked as the program's end: when it runs out, the others stop with it.
constexpr std::uint32_t kOptionProgramEnd = 0x20;
constexpr std::uint32_t kUnitEndedNotice = 0xF0001;
constexpr std::uint32_t kAudioFrameEndedNotice = 0xF0002;
// HDV HD2 video with pulldown: each picture stands for one frame at 24000/1001 Hz.
constexpr double kPulldownPicture = 1126125;

std::uint32_t outputWord(const mpeg_m_muxer& mux, int n) {
  return mux.outputInfo.words[n - 1];
}

template <typename Fn>
void forEachStream(mpeg_m_muxer& mux, Fn fn) {
  for (int i = 0; i < mux.videoCount; ++i) fn(*mux.videos[i]);
  for (int i = 0; i < mux.audioCount; ++i) fn(*mux.audios[i]);
}

}  // namespace

void setUpTransportOutput(mpeg_m_muxer& mux) {
  TsMuxState& ts = mux.ts;
  const TransportColumns& row = mux.profile().transport;
  const auto pick = [&](int word, std::uint16_t fallback) {
    const std::uint32_t v = outputWord(mux, word);
    return static_cast<std::uint16_t>(v ? (v & 0x1FFF) : fallback);
  };
  ts.networkPid = pick(1, row.networkTablePid);
  ts.servicePid = pick(2, row.serviceTablePid);
  ts.eventPid = pick(3, row.eventTablePid);
  ts.timePid = pick(4, row.timeTablePid);
  ts.pmtPid = pick(5, row.pmtPid);
  ts.pcrPid = pick(6, row.pcrPid);
  const auto interval = [&](int word, std::uint32_t fallback) {
    const auto v = static_cast<std::int32_t>(outputWord(mux, word));
    return static_cast<std::uint64_t>(v != 0 ? static_cast<std::int64_t>(v) : fallback);
  };
  ts.tableInterval = interval(7, row.tableInterval);
  ts.pcrInterval = interval(8, row.pcrInterval);
  const std::uint8_t flags = mux.outputInfo.flags;
  ts.programNumber =
      static_cast<std::uint16_t>((flags & 0x10) ? outputWord(mux, 9) : row.programNumber);
  ts.transportStreamId = static_cast<std::uint16_t>((flags & 0x20) ? outputWord(mux, 10) : 0);
  ts.networkId = static_cast<std::uint16_t>((flags & 0x40) ? outputWord(mux, 11) : row.networkId);
  // Every table's PID is taken before any stream's, and so are the auxiliary PIDs.
  const TransportTables& tables = mux.profile().tables;
  ts.pids.clear();
  ts.pids.reserve(ts.pmtPid);
  for (int i = 0; i < tables.cycleLength; ++i) {
    switch (tables.cycle[i]) {
      case TsTable::network:
        ts.pids.reserve(ts.networkPid);
        break;
      case TsTable::sdt:
        ts.pids.reserve(ts.servicePid);
        break;
      case TsTable::eit:
        ts.pids.reserve(ts.eventPid);
        break;
      case TsTable::timeAndDate:
        ts.pids.reserve(ts.timePid);
        break;
      case TsTable::mgt:
      case TsTable::tvct:
      case TsTable::rrt:
      case TsTable::stt:
        ts.pids.reserve(kProgramGuidePid);
        break;
      default:
        break;
    }
  }
  if (mux.profile().hd2Auxiliary) {
    ts.pids.reserve(kAuxVideoPid);
    ts.pids.reserve(kAuxAudioPid);
  }
  // The clock-reference PID belongs to the stream that takes it, or to nobody else.
  if (ts.pcrPid != row.firstVideoPid && ts.pcrPid != row.firstAudioPid) ts.pids.reserve(ts.pcrPid);
}

bool assignTransportPid(mpeg_m_muxer& mux, Input& in) {
  TsMuxState& ts = mux.ts;
  if (in.kind == InputKind::subpicture) return false;
  const std::uint16_t named = static_cast<std::uint16_t>(in.params.pid & 0x1FFF);
  if (named) {
    if (named < 0x10 || named == kNullPid || ts.pids.taken(named)) return false;
    ts.pids.reserve(named);
    in.ts.pid = named;
    return true;
  }
  const TransportColumns& row = mux.profile().transport;
  const bool video = in.kind == InputKind::video;
  const std::uint16_t first = video ? row.firstVideoPid : row.firstAudioPid;
  const std::uint16_t skip =
      !video && row.audioPidsSkipSecond ? static_cast<std::uint16_t>(first + 1) : 0;
  // The first stream of each kind gets the profile's own first PID when it is free.
  in.ts.pid = ts.pids.takeFrom(first, skip);
  return in.ts.pid != 0;
}

double transportOverhead(const mpeg_m_muxer& mux) {
  const TsMuxState& ts = mux.ts;
  const TransportTables& tables = mux.profile().tables;
  double bytes = tables.overheadTables *
                 std::round(kTicksPerSecond /
                            static_cast<double>(std::max<std::uint64_t>(ts.tableInterval, 1))) *
                 kTsPacketSize;
  bool carried = false;
  for (int i = 0; i < mux.videoCount; ++i) carried |= mux.videos[i]->ts.pid == ts.pcrPid;
  for (int i = 0; i < mux.audioCount; ++i) carried |= mux.audios[i]->ts.pid == ts.pcrPid;
  if (!carried)
    bytes += std::round(kTicksPerSecond /
                        static_cast<double>(std::max<std::uint64_t>(ts.pcrInterval, 1))) *
             kTsPacketSize;
  bytes += static_cast<double>(mux.settings.extra_rate) * kTsPacketSize;
  if (mux.profile().hd2Auxiliary && mux.videoCount > 0) {
    const double period =
        static_cast<double>(std::max<std::uint64_t>(mux.videos[0]->video.framePeriod, 1));
    bytes += std::round(9000000.0 / period) * kTsPacketSize * 2;
  }
  return bytes;
}

namespace {

// Rmax and VBVmax of MPEG-2 video in bytes, by profile (high, spatial, SNR, main) and level
// (high, high-1440, main, low).
constexpr std::uint32_t kMpeg2Limits[16][2] = {
    {12500000, 1527808},
    {10000000, 1222656},
    {2500000, 305152},
    {0, 0},  // high
    {0, 0},
    {7500000, 917504},
    {0, 0},
    {0, 0},  // spatial
    {0, 0},
    {0, 0},
    {1875000, 229376},
    {500000, 59392},  // SNR
    {10000000, 1222656},
    {7500000, 917504},
    {1875000, 229376},
    {500000, 59392},  // main
};

struct H264Level {
  std::uint32_t idc;
  std::uint32_t maxBr;   // 1,000 bit/s
  std::uint32_t maxCpb;  // 1,000 bits
};
constexpr H264Level kH264Levels[] = {
    {10, 64, 175},      {11, 192, 500},       {12, 384, 1000},      {13, 768, 2000},
    {20, 2000, 2000},   {21, 4000, 4000},     {22, 4000, 4000},     {30, 10000, 10000},
    {31, 14000, 14000}, {32, 20000, 20000},   {40, 20000, 25000},   {41, 50000, 62500},
    {42, 50000, 62500}, {50, 135000, 135000}, {51, 240000, 240000}, {52, 240000, 240000},
};

bool videoBuffers(const Input& in, TsBufferSizes& b) {
  const VideoFacts& v = in.video;
  b.video = true;
  b.transport = 512;
  if (v.coding == VideoCoding::h264) {
    const std::uint32_t idc = v.profileAndLevel & 0xFF;
    const H264Level* level = nullptr;
    for (const H264Level& l : kH264Levels)
      if (l.idc == idc) level = &l;
    if (!level) return false;
    const double rate = 1200.0 * level->maxBr / 8.0;
    const double cpb = 1200.0 * level->maxCpb / 8.0;
    b.elementary = static_cast<std::int32_t>(v.cpbBytes ? static_cast<double>(v.cpbBytes) : cpb);
    const double extra = rate <= 250000 ? 1000 : std::floor(rate / 750) + std::floor(0.004 * rate);
    b.multiplex = static_cast<std::int32_t>(std::max(cpb + extra - b.elementary, 2048.0));
    b.multiplexLeak = rate;
    b.transportLeak = rate;
    return true;
  }
  b.elementary = static_cast<std::int32_t>(v.vbvSize * 2048);
  if (v.coding == VideoCoding::mpeg1) {
    const double rmax = v.constrained ? 232000 : 1875000;
    const double base = v.constrained ? 40960 : 2095104;
    b.multiplex = static_cast<std::int32_t>(base + std::floor(0.004 * rmax) +
                                            std::floor(rmax / 750) - b.elementary);
    b.multiplexLeak = rmax;
    b.transportLeak = std::floor(1.2 * rmax);
  } else {
    const std::uint32_t profile = (v.profileAndLevel >> 4) & 7;
    const std::uint32_t levelCode = v.profileAndLevel & 15;
    std::uint32_t rmax = 0, vbvMax = 0;
    if (profile >= 1 && profile <= 4 && levelCode >= 4 && levelCode <= 10 && !(levelCode & 1)) {
      const std::uint32_t row = (levelCode - 4) / 2 + (profile - 1) * 4;
      rmax = kMpeg2Limits[row][0];
      vbvMax = kMpeg2Limits[row][1];
    }
    // Profiles the table does not name are held to main profile at high level.
    if (rmax == 0) {
      rmax = 10000000;
      vbvMax = 1222656;
    }
    double mb = std::floor(0.004 * rmax) + std::floor(rmax / 750.0);
    const bool highLevel = levelCode == 4 || levelCode == 6;
    if (!highLevel) mb += static_cast<double>(vbvMax) - b.elementary;
    b.multiplex = static_cast<std::int32_t>(std::max(mb, 2048.0));
    b.multiplexLeak = highLevel ? std::min(std::floor(1.05 * v.bitRate400 * 400.0 / 8.0),
                                           static_cast<double>(rmax))
                                : rmax;
    b.transportLeak = std::floor(1.2 * rmax);
  }
  // A stream that names no decoder buffer (a VBV size of 0) gets an elementary buffer of no
  // bytes; the run refuses it as it does in a program stream, naming the units left (M112).
  return true;
}

void audioBuffers(const mpeg_m_muxer& mux, const Input& in, TsBufferSizes& b) {
  const TransportTables& t = mux.profile().tables;
  b.video = false;
  b.transport = 512;
  b.transportLeak = 250000;
  b.elementary = 3584;
  if (in.audio.coding == kAudioAc3)
    b.elementary = t.ac3Buffer ? static_cast<std::int32_t>(t.ac3Buffer)
                               : static_cast<std::int32_t>(in.audio.frameSize + 800);
  if (in.audio.coding == kAudioAes3) b.elementary = 65024;
  // A frame must fit the main buffer whole, and a fast stream must drain as fast as it comes.
  b.elementary =
      std::max<std::int32_t>(b.elementary, static_cast<std::int32_t>(2 * in.audio.maxFrameSize));
  b.transportLeak = std::max(b.transportLeak, 1.2 * in.audio.bitRate / 8.0);
}

TsVideoKind videoKind(const Input& in) {
  switch (in.video.coding) {
    case VideoCoding::h264:
      return TsVideoKind::h264;
    case VideoCoding::mpeg1:
      return TsVideoKind::mpeg1;
    default:
      return TsVideoKind::mpeg2;
  }
}

std::int64_t wallClock(const mpeg_m_muxer& mux) {
  if (mux.utcTime) return mux.utcTime();
  return static_cast<std::int64_t>(std::time(nullptr));
}

bool buildTables(mpeg_m_muxer& mux) {
  TsMuxState& ts = mux.ts;
  TsVideoFacts videos[MuxJob::kMaxVideo];
  TsAudioFacts audios[MuxJob::kMaxAudio];
  for (int i = 0; i < mux.videoCount; ++i) {
    const Input& in = *mux.videos[i];
    TsVideoFacts& v = videos[i];
    v.pid = in.ts.pid;
    v.kind = videoKind(in);
    v.frameRateCode = static_cast<std::uint8_t>(in.video.frameRateCode);
    v.constrained = in.video.constrained;
    v.profileAndLevel = static_cast<std::uint8_t>(in.video.profileAndLevel);
  }
  for (int i = 0; i < mux.audioCount; ++i) {
    const Input& in = *mux.audios[i];
    TsAudioFacts& a = audios[i];
    a.pid = in.ts.pid;
    a.coding = in.audio.coding;
    if (in.audio.coding == kAudioAc3 && in.audio.firstBytesSize >= 7) {
      const std::uint8_t* f = in.audio.firstBytes;
      a.sampleRateCode = static_cast<std::uint8_t>(f[4] >> 6);
      a.bitRateCode = static_cast<std::uint8_t>((f[4] & 0x3F) >> 1);
      a.bsid = static_cast<std::uint8_t>(f[5] >> 3);
      a.bsmod = static_cast<std::uint8_t>(f[5] & 7);
      a.acmod = static_cast<std::uint8_t>(f[6] >> 5);
    }
  }
  TsProgramFacts f;
  f.tables = &mux.profile().tables;
  f.transportStreamId = ts.transportStreamId;
  f.programNumber = ts.programNumber;
  f.networkId = ts.networkId;
  f.pmtPid = ts.pmtPid;
  f.networkPid = ts.networkPid;
  f.pcrPid = ts.pcrPid;
  f.muxRate = mux.timing.muxRate;
  f.videos = videos;
  f.videoCount = mux.videoCount;
  f.audios = audios;
  f.audioCount = mux.audioCount;
  const TransportTables& t = *f.tables;
  bool ok = buildPat(f, ts.pat) && buildPmt(f, ts.pmt);
  for (int i = 0; i < t.cycleLength && ok; ++i) {
    switch (t.cycle[i]) {
      case TsTable::network:
        ok = buildNetworkTable(f, ts.network);
        break;
      case TsTable::sdt:
        ok = buildSdt(f, ts.sdt);
        break;
      case TsTable::eit:
        ok = buildEit(f, ts.eit);
        break;
      case TsTable::tvct:
        ok = buildTvct(f, ts.tvct) && buildMgt(f, static_cast<std::uint32_t>(ts.tvct.size), ts.mgt);
        break;
      case TsTable::rrt:
        ok = buildRrt(ts.rrt);
        break;
      default:
        break;
    }
  }
  return ok;
}

}  // namespace

std::int32_t prepareTransport(mpeg_m_muxer& mux) {
  TsMuxState& ts = mux.ts;
  const auto now = static_cast<std::uint64_t>(std::ceil(mux.timing.clock));
  ts.pcrCarrier = nullptr;
  std::int32_t failed = 0;
  forEachStream(mux, [&](Input& in) {
    if (failed) return;
    TsBufferSizes sizes;
    if (in.kind == InputKind::video) {
      if (!videoBuffers(in, sizes)) {
        failed = kResultFailure;
        return;
      }
    } else {
      audioBuffers(mux, in, sizes);
    }
    if (in.ts.buffers.create(sizes, now, mux.services) != 0) failed = kResultFailure;
    in.ts.carriesPcr = !ts.pcrCarrier && in.ts.pid == ts.pcrPid;
    if (in.ts.carriesPcr) ts.pcrCarrier = &in;
    in.ts.counter = 0;
    in.ts.sentInFile = false;
    in.ts.unitOpen = false;
    in.ts.holdBack = 0;
    in.ts.lastPts = in.hasUnit ? in.unit.pts : 0;
  });
  if (failed) return failed;
  if (!buildTables(mux)) {
    mux.services.error("M111:The program's tables do not fit their sections");
    return kResultFailure;
  }
  if (mux.videoCount > 0) ts.videoStartTime = static_cast<double>(mux.videos[0]->unit.dts);
  for (int i = 0; i < mux.audioCount; ++i) {
    Input& in = *mux.audios[i];
    in.ts.auxAudioTime = in.unit.pts > in.offset ? in.unit.pts - in.offset : 0;
    in.ts.auxRemainder = 0;
    in.ts.auxAudioSent = false;
  }
  ts.nextTableTime = ts.nextPcrTime = ts.nextNullTime = mux.timing.clock;
  ts.cycleState = -1;
  ts.slots = 0;
  ts.endLimit = -1;
  return 0;
}

namespace {

std::int32_t writePacket(mpeg_m_muxer& mux, const char* failure) {
  if (mux.output->copybytes(mux.output, mux.ts.packet, kTsPacketSize) != kTsPacketSize) {
    mux.services.error("%s", failure);
    return kResultFailure;
  }
  mux.packs.bytePosition += kTsPacketSize;
  mux.packs.bytesInFile += kTsPacketSize;
  ++mux.timing.packCount;
  return 0;
}

struct TableSlot {
  const Section* section;
  std::uint16_t pid;
  const char* failure;
};

TableSlot tableSlot(mpeg_m_muxer& mux, TsTable table) {
  TsMuxState& ts = mux.ts;
  switch (table) {
    case TsTable::pat:
      return {&ts.pat, 0, "M030:Unable to write a PAT pack to program file"};
    case TsTable::pmt:
      return {&ts.pmt, ts.pmtPid, "M031:Unable to write a PMT pack to program file"};
    case TsTable::network:
      return {&ts.network, ts.networkPid, "M032:Unable to write a NIT pack to program file"};
    case TsTable::sdt:
      return {&ts.sdt, ts.servicePid, "M033:Unable to write a SDT pack to program file"};
    case TsTable::eit:
      return {&ts.eit, ts.eventPid, "M034:Unable to write a EIT pack to program file"};
    case TsTable::mgt:
      return {&ts.mgt, kProgramGuidePid, "M033:Unable to write a MGT pack to program file"};
    case TsTable::tvct:
      return {&ts.tvct, kProgramGuidePid, "M033:Unable to write a VCT pack to program file"};
    case TsTable::rrt:
      return {&ts.rrt, kProgramGuidePid, "M033:Unable to write a RRT pack to program file"};
    case TsTable::stt:
      return {&ts.stt, kProgramGuidePid, "M033:Unable to write a STT pack to program file"};
    case TsTable::timeAndDate:
      return {&ts.timeAndDate, ts.timePid, "M035:Unable to write a TDT pack to program file"};
  }
  return {&ts.pat, 0, "M030:Unable to write a PAT pack to program file"};
}

// The program-guide tables share one PID and so one counter.
std::uint8_t& tableCounter(TsMuxState& ts, TsTable table) {
  switch (table) {
    case TsTable::mgt:
    case TsTable::tvct:
    case TsTable::rrt:
    case TsTable::stt:
      return ts.counters[static_cast<int>(TsTable::mgt)];
    default:
      return ts.counters[static_cast<int>(table)];
  }
}

// One packet of the table the cycle stands at; a section longer than one packet goes on in
// the next slots, with the pointer field only in its first packet.
std::int32_t writeTablePacket(mpeg_m_muxer& mux) {
  TsMuxState& ts = mux.ts;
  const TransportTables& tables = mux.profile().tables;
  const TsTable table = tables.cycle[ts.cycleState];
  if (ts.sectionSent == 0) {
    // The clock tables carry the moment they are sent.
    if (table == TsTable::timeAndDate) (void)buildTimeAndDate(wallClock(mux), ts.timeAndDate);
    if (table == TsTable::stt) (void)buildStt(wallClock(mux), ts.stt);
  }
  const TableSlot slot = tableSlot(mux, table);
  std::uint8_t& counter = tableCounter(ts, table);
  TsHeaderFields h;
  h.unitStart = ts.sectionSent == 0;
  h.priority = true;
  h.pid = slot.pid;
  h.counter = counter;
  h.payload = kTsPayloadMax;
  std::size_t at = buildTsHeader(ts.packet, h, mux.timing.packTime);
  counter = static_cast<std::uint8_t>((counter + 1) & 15);
  if (h.unitStart) ts.packet[at++] = 0x00;
  const std::size_t n = std::min(kTsPacketSize - at, slot.section->size - ts.sectionSent);
  std::memcpy(ts.packet + at, slot.section->bytes + ts.sectionSent, n);
  std::memset(ts.packet + at + n, 0xFF, kTsPacketSize - at - n);
  ts.sectionSent += n;
  if (ts.sectionSent >= slot.section->size) {
    ts.sectionSent = 0;
    ts.cycleState = ts.cycleState + 1 < tables.cycleLength ? ts.cycleState + 1 : -1;
  }
  return writePacket(mux, slot.failure);
}

std::int32_t writeNullPacket(mpeg_m_muxer& mux) {
  TsMuxState& ts = mux.ts;
  TsHeaderFields h;
  h.pid = kNullPid;
  h.counter = ts.nullCounter;
  h.payload = kTsPayloadMax;
  const std::size_t at = buildTsHeader(ts.packet, h, mux.timing.packTime);
  ts.nullCounter = static_cast<std::uint8_t>((ts.nullCounter + 1) & 15);
  std::memset(ts.packet + at, 0xFF, kTsPacketSize - at);
  if (ts.nullsToForce > 0) --ts.nullsToForce;
  return writePacket(mux, "M029:Unable to write a padding pack to program file");
}

// An adaptation field with the clock and nothing else, on the clock-reference PID.
std::int32_t writePcrPacket(mpeg_m_muxer& mux, std::uint8_t counter) {
  TsMuxState& ts = mux.ts;
  TsHeaderFields h;
  h.pid = ts.pcrPid;
  h.counter = counter;
  h.payload = 0;
  h.pcr = static_cast<std::int64_t>(mux.timing.clock);
  (void)buildTsHeader(ts.packet, h, mux.timing.packTime);
  ts.nextPcrTime = mux.timing.clock + static_cast<double>(ts.pcrInterval);
  return writePacket(mux, "M029:Unable to write a PCR pack to program file");
}

// A packet of `payload` bytes on an auxiliary PID, stuffed in its adaptation field.
std::int32_t writeAuxPacket(mpeg_m_muxer& mux, std::uint16_t pid, std::uint8_t& counter,
                            const std::uint8_t* payload, std::size_t size, const char* failure) {
  TsMuxState& ts = mux.ts;
  TsHeaderFields h;
  h.unitStart = true;
  h.pid = pid;
  h.counter = counter;
  h.payload = size;
  const std::size_t at = buildTsHeader(ts.packet, h, mux.timing.packTime);
  counter = static_cast<std::uint8_t>((counter + 1) & 15);
  std::memcpy(ts.packet + at, payload, size);
  return writePacket(mux, failure);
}

// The field mode the video's time stamps follow: the producer's in push mode, else what the
// reader settled on.
std::int32_t fieldModeOf(const Input& v) {
  if (v.pushed) return static_cast<std::int32_t>(v.push.fieldValue);
  return v.videoReader ? v.videoReader->fieldMode() : 0;
}

// The time one picture stands for in the auxiliary audio records: a film frame when the
// video is pulled down from 24000/1001 Hz, else the video's own frame.
double hd2PicturePeriod(const Input& v) {
  const std::int32_t mode = fieldModeOf(v);
  return mode == 1 || mode == 2 ? kPulldownPicture : static_cast<double>(v.video.framePeriod);
}

// One video frame: how far ahead of the audio's times its auxiliary records are sent.
double hd2AudioLead(const mpeg_m_muxer& mux) {
  return mux.videoCount ? static_cast<double>(mux.videos[0]->video.framePeriod) : 1080000.0;
}

// The next auxiliary video record of the first video stream, when due: 1 written, 0 none,
// or 16 after a message.
std::int32_t offerAuxVideo(mpeg_m_muxer& mux) {
  if (mux.videoCount == 0) return 0;
  Input& v = *mux.videos[0];
  Hd2Queue& queue = v.hd2.auxVideo();
  if (!queue.created() ||
      !hd2AuxVideoDue(queue, v.offset, v.video.framePeriod,
                      static_cast<std::int64_t>(mux.timing.clock)))
    return 0;
  Hd2AuxVideoInfo record{};
  if (!queue.take(&record)) return 0;
  const std::uint64_t time = record.decodeTime() + v.offset;
  std::uint8_t payload[kHd2AuxVideoPayload];
  buildHd2AuxVideo(record, time, mux.ts.videoStartTime, v.video.frameRateCode, payload);
  v.ts.auxPictures += record.words[5];
  return writeAuxPacket(mux, kHd2AuxVideoPid, mux.ts.auxVideoCounter, payload, sizeof payload,
                        "M031:Unable to write a HD2_AUX_V pack to program file") == 0
             ? 1
             : kResultFailure;
}

// The next auxiliary audio record of the first audio stream, when due.
std::int32_t offerAuxAudio(mpeg_m_muxer& mux) {
  if (mux.audioCount == 0) return 0;
  Input& a = *mux.audios[0];
  Hd2Queue& queue = a.hd2AuxAudio;
  if (!queue.created() || queue.count() == 0) return 0;
  const double due = static_cast<double>(a.ts.auxAudioTime + a.offset) - hd2AudioLead(mux) -
                     std::ceil(25 * mux.timing.packTime) - 27000;
  if (due > mux.timing.clock) return 0;
  Hd2AuxAudioInfo record{};
  if (!queue.take(&record)) {
    mux.services.error("output_audio_ts hd2 audio MISSING AUX_A_INFO");
    return 0;
  }
  const std::uint32_t pictures = record.words[0] & 0xFF;
  const double target =
      pictures * (mux.videoCount ? hd2PicturePeriod(*mux.videos[0]) : 1080000.0);
  const double frame = std::max(a.audio.frameDuration, 1.0);
  const double frames = std::ceil((target - static_cast<double>(a.ts.auxRemainder)) / frame);
  Hd2AuxAudioFields f;
  // The count travels as a signed byte, and the rest of the arithmetic follows the byte.
  const auto whole = static_cast<std::int64_t>(std::clamp(frames, -1e9, 1e9));
  f.frames = static_cast<std::int8_t>(static_cast<std::uint8_t>(whole & 0xFF));
  const double start = mux.ts.videoStartTime;
  const bool rate25 = mux.videoCount && mux.videos[0]->video.frameRateCode == 3;
  f.count = static_cast<std::uint32_t>(std::ceil(start / (rate25 ? 90000.0 : 90090.0))) +
            record.words[2];
  f.time = a.ts.auxAudioTime + a.offset;
  f.afterFirst = a.ts.auxAudioSent;
  std::uint8_t payload[kHd2AuxAudioPayload];
  buildHd2AuxAudio(f, payload);
  const auto d = static_cast<std::int64_t>(std::ceil(f.frames * frame));
  a.ts.auxRemainder += d - static_cast<std::int64_t>(target);
  a.ts.auxAudioTime += static_cast<std::uint64_t>(std::max<std::int64_t>(d, 0));
  a.ts.auxAudioSent = true;
  return writeAuxPacket(mux, kHd2AuxAudioPid, mux.ts.auxAudioCounter, payload, sizeof payload,
                        "M031:Unable to write a HD2_AUX_A pack to program file") == 0
             ? 1
             : kResultFailure;
}

// Bytes of the current unit still to go out, inserted ones included.
std::uint32_t unitPending(const Input& in) {
  std::uint32_t n = in.unitLeft;
  for (int i = 0; i < in.insertion.count; ++i) {
    const UnitInsertions::Insertion& x = in.insertion.list[i];
    if (!x.replaces) n += x.size - x.done;
  }
  return n;
}

// Takes `want` bytes of the current unit (inserted bytes in their places) into `out`.
bool takeUnitBytes(mpeg_m_muxer& mux, Input& in, std::uint8_t* out, std::uint32_t want) {
  std::uint32_t got = 0;
  while (got < want) {
    UnitInsertions::Insertion* due = nullptr;
    for (int i = 0; i < in.insertion.count && !due; ++i)
      if (in.insertion.list[i].done < in.insertion.list[i].size) due = &in.insertion.list[i];
    const std::uint32_t own = in.unit.size - in.unitLeft;
    if (due && due->at <= own && !due->replaces) {
      const std::uint32_t n = std::min(due->size - due->done, want - got);
      std::memcpy(out + got, due->bytes + due->done, n);
      due->done += n;
      got += n;
      continue;
    }
    std::uint32_t n = std::min(in.unitLeft, want - got);
    if (due && !due->replaces) n = std::min(n, due->at - own);
    if (n == 0) return false;
    if (in.es->copybytes(in.es, out + got, n) != n) {
      mux.services.error(in.kind == InputKind::video ? "M034:Error reading from the video input."
                                                     : "M034:Error reading from the audio input.");
      return false;
    }
    in.unitLeft -= n;
    got += n;
  }
  if (want > 0) ++mux.timing.unitsMoved;
  return true;
}

std::size_t buildTsPesHeader(std::uint8_t* out, std::uint8_t streamId, Stamps stamps,
                             std::uint64_t pts, std::uint64_t dts, std::uint32_t bodyBytes) {
  const std::size_t dataLength = stamps == Stamps::ptsDts ? 10 : stamps == Stamps::pts ? 5 : 0;
  out[0] = 0;
  out[1] = 0;
  out[2] = 1;
  out[3] = streamId;
  const std::uint32_t length =
      bodyBytes ? static_cast<std::uint32_t>(bodyBytes + 3 + dataLength) : 0;
  out[4] = static_cast<std::uint8_t>(length > 0xFFFF ? 0 : length >> 8);
  out[5] = static_cast<std::uint8_t>(length > 0xFFFF ? 0 : length);
  out[6] = 0x80;
  out[7] = static_cast<std::uint8_t>(stamps == Stamps::ptsDts ? 0xC0
                                     : stamps == Stamps::pts  ? 0x80
                                                              : 0x00);
  out[8] = static_cast<std::uint8_t>(dataLength);
  if (stamps == Stamps::pts) encodeTime(out + 9, pts, kMarkerPts, false);
  if (stamps == Stamps::ptsDts) {
    encodeTime(out + 9, pts, kMarkerPtsBeforeDts, false);
    encodeTime(out + 14, dts, kMarkerDts, false);
  }
  return 9 + dataLength;
}

// Ends a stream whose next unit lies at or past the program's end.
void endAtLimit(const mpeg_m_muxer& mux, Input& in) {
  const double limit = mux.ts.endLimit;
  if (limit < 0 || !in.hasUnit || in.ts.unitOpen || static_cast<double>(in.unit.pts) < limit)
    return;
  in.hasUnit = false;
  in.unitLeft = 0;
  in.ended = true;
}

// The stream's next unit. When an input marked as the program's end has none left, the
// program ends one frame after the latest picture or frame it presented, and every stream
// with it.
void takeNextUnit(mpeg_m_muxer& mux, Input& in) {
  TsMuxState& ts = mux.ts;
  if (advanceUnit(mux, in)) {
    in.ts.lastPts = std::max(in.ts.lastPts, in.unit.pts);
    endAtLimit(mux, in);
    return;
  }
  if (!in.ended || ts.endLimit >= 0 || mux.push || !(in.params.kind & kOptionProgramEnd)) return;
  const double frame = in.kind == InputKind::video ? static_cast<double>(in.video.framePeriod)
                                                   : in.audio.frameDuration;
  ts.endLimit = static_cast<double>(in.ts.lastPts) + frame;
  forEachStream(mux, [&](Input& other) { endAtLimit(mux, other); });
}

// The end of a video stream that its producer closed with a sequence end of its own, after
// the last picture: the end code follows the picture, when the picture does not carry one.
bool endsWithSequenceEnd(mpeg_m_muxer& mux, Input& in) {
  if (in.kind != InputKind::video || !in.pushed || !in.push.sequenceEnd || !in.push.ended ||
      in.unit.endsSequence)
    return false;
  return !peekUnit(mux, in);
}

// The stream's next packet: PES header at a unit's start, the unit's next bytes, adaptation
// stuffing for the last part, and the clock reference when it is due in this stream.
std::int32_t writeStreamPacket(mpeg_m_muxer& mux, Input& in, bool withPcr) {
  TsMuxState& ts = mux.ts;
  const bool video = in.kind == InputKind::video;
  const bool hd2 = mux.profile().hd2Auxiliary;
  std::uint8_t pes[32];
  std::size_t pesSize = 0;
  const bool starts = !in.ts.unitOpen;
  bool randomAccess = false;
  if (starts) {
    Stamps stamps = Stamps::pts;
    if (video) {
      const bool bPicture = in.unit.pictureType == 3;
      stamps = bPicture || in.unit.dts == in.unit.pts ? Stamps::pts : Stamps::ptsDts;
      if (bPicture && mux.settings.frame_timestamps != 0) stamps = Stamps::none;
      randomAccess = in.unit.pictureType == 1 && (!in.ts.carriesPcr || withPcr);
      if (mux.settings.vbr && &in == mux.videos[0]) {
        const double ahead = static_cast<double>(in.unit.dts) - mux.timing.clock - 13500000.0;
        mux.timing.extraTime = ahead > 0 ? ahead : 0;
      }
      const double ahead = static_cast<double>(in.unit.dts) - mux.timing.clock;
      const double vbvDelay = 300.0 * in.unit.vbvDelay;
      if (hd2 && in.unit.vbvDelay != kVbvDelayUnknown && ahead < vbvDelay)
        mux.services.info(
            "HDV-HD2 video SCR - DTS (%.03fms) less than vbv_delay (%.03fms)! probably mux_rate "
            "too low",
            ahead / 27000.0, vbvDelay / 27000.0);
    } else {
      randomAccess = !in.ts.carriesPcr || withPcr;
      if (mux.timing.clock > static_cast<double>(in.unit.pts)) {
        mux.services.warning(
            "M091:Audio PTS underflow at pack %u by %.02fms", mux.timing.packCount,
            std::ceil((mux.timing.clock - static_cast<double>(in.unit.pts)) / 27000.0));
        ++in.underflows;
      }
    }
    const std::uint8_t id = in.privateStream ? kPrivateStream1 : in.streamId;
    // Audio frames and units of private streams each have a PES packet of known length.
    const std::uint32_t body = video ? 0 : unitPending(in);
    pesSize = buildTsPesHeader(pes, id, stamps, in.unit.pts, in.unit.dts, body);
  }
  const std::size_t room = (withPcr ? kTsPayloadWithPcr : kTsPayloadMax) - pesSize;
  const std::uint32_t pending = unitPending(in);
  std::uint32_t data = std::min<std::uint32_t>(pending, static_cast<std::uint32_t>(room));
  // One profile's decoders want no packet of a unit to carry exactly 183 bytes of its end.
  if (mux.profile().tables.cut183 && video && !starts && data == 183 && pending == 183)
    data = 182;
  const bool endCode =
      data == pending && data + sizeof kSequenceEndCode <= room && endsWithSequenceEnd(mux, in);
  const std::uint32_t tail = endCode ? static_cast<std::uint32_t>(sizeof kSequenceEndCode) : 0;
  TsHeaderFields h;
  h.unitStart = starts;
  h.pid = in.ts.pid;
  h.counter = in.ts.counter;
  h.payload = pesSize + data + tail;
  h.pcr = withPcr ? static_cast<std::int64_t>(mux.timing.clock) : -1;
  h.discontinuity = starts && in.ts.discontinuity;
  h.randomAccess = randomAccess;
  std::size_t at = buildTsHeader(ts.packet, h, mux.timing.packTime);
  const std::size_t header = at;
  std::memcpy(ts.packet + at, pes, pesSize);
  at += pesSize;
  if (!takeUnitBytes(mux, in, ts.packet + at, data)) return kResultFailure;
  std::memcpy(ts.packet + at + data, kSequenceEndCode, tail);
  // A unit that begins here gets its index records once the packet is out.
  const std::uint64_t packetStart = mux.packs.bytesInFile;
  mux.index.begunCount = 0;
  if (starts) mux.index.begun[mux.index.begunCount++] = BegunUnit{in.unit, 0};
  if (starts) in.ts.discontinuity = false;
  in.ts.unitOpen = true;
  in.ts.counter = static_cast<std::uint8_t>((in.ts.counter + 1) & 15);
  if (withPcr) {
    ts.nextPcrTime += static_cast<double>(ts.pcrInterval);
    // After a jump of the clock the next reference is one interval away, not overdue.
    if (ts.nextPcrTime <= mux.timing.clock)
      ts.nextPcrTime = mux.timing.clock + static_cast<double>(ts.pcrInterval);
  }
  // HDV HD2 decoders take an audio frame one video frame ahead of its time stamp.
  const std::uint64_t lead =
      !video && hd2 ? static_cast<std::uint64_t>(std::min<double>(
                          hd2AudioLead(mux), static_cast<double>(in.unit.pts)))
                    : 0;
  const std::uint64_t removal = video ? in.unit.dts : in.unit.pts - lead;
  if (in.ts.buffers.addPacket(static_cast<std::int32_t>(header), static_cast<std::int32_t>(pesSize),
                              static_cast<std::int32_t>(data + tail), removal,
                              mux.timing.packCount) != 0)
    return kResultFailure;
  const std::int32_t r =
      writePacket(mux, video ? "M027:Unable to write a video pack to program file"
                             : "M028:Unable to write an audio pack to program file");
  if (r != 0) return r;
  in.ts.sentInFile = true;
  in.firstInFile = false;
  reportBegunUnits(mux, in, packetStart, ts.packet + at, data);
  const bool ended = unitPending(in) == 0;
  if (!video && hd2)
    in.ts.holdBack = ended ? 0 : in.ts.holdBack + std::ceil(25 * mux.timing.packTime);
  if (ended) {
    in.ts.unitOpen = false;
    (void)mux.output->auxinfo(mux.output, 0, video ? kUnitEndedNotice : kAudioFrameEndedNotice,
                              nullptr, 0);
    takeNextUnit(mux, in);
  }
  return 0;
}

// When a stream's current unit is due at its decoder: video its decoding time; audio its
// presentation time, for HDV HD2 held back while a frame is partly sent.
double deliveryTime(const Input& in) {
  if (in.kind == InputKind::video) return static_cast<double>(in.unit.dts);
  return static_cast<double>(in.unit.pts) + in.ts.holdBack;
}

double videoWindow(const mpeg_m_muxer& mux, const Input& in) {
  // HDV HD2 sends each picture within its fixed vbv_delay of its decoding time.
  if (mux.profile().hd2Auxiliary && in.unit.vbvDelay != kVbvDelayUnknown)
    return 300.0 * in.unit.vbvDelay + 27000;
  const bool h264 = in.video.coding == VideoCoding::h264;
  const TsBufferModel& b = in.ts.buffers;
  const std::int32_t fill = b.elementaryLevel();
  const std::int32_t twoPackets = 2 * static_cast<std::int32_t>(kTsPacketSize);
  if (fill > twoPackets && fill > b.elementarySize() / 2) return h264 ? 10800000 : 2700000;
  if (fill > twoPackets) return h264 ? 21600000 : 8100000;
  return h264 ? 54000000 : 18900000;
}

double audioWindow(const mpeg_m_muxer& mux, const Input& in) {
  const TransportTables& t = mux.profile().tables;
  const std::uint32_t w = in.ts.sentInFile ? t.audioWindow : t.audioLongWindow;
  if (w != 0) return w;
  // One video frame of lead, and a millisecond.
  return hd2AudioLead(mux) + 27000;
}

bool videoCandidate(mpeg_m_muxer& mux, Input& in) {
  if (!in.hasUnit) return false;
  const TsBufferModel& b = in.ts.buffers;
  if (2 * b.transportFree() < 3 * static_cast<std::int32_t>(kTsPacketSize)) return false;
  if (b.nextFree() < b.transportLevel() + static_cast<std::int32_t>(kTsPacketSize)) return false;
  return deliveryTime(in) - mux.timing.clock < videoWindow(mux, in);
}

bool audioCandidate(mpeg_m_muxer& mux, Input& in) {
  if (!in.hasUnit) return false;
  const TsBufferModel& b = in.ts.buffers;
  if (b.transportFree() < static_cast<std::int32_t>(kTsPacketSize)) return false;
  if (b.nextFree() < b.transportLevel() + static_cast<std::int32_t>(kTsPacketSize)) return false;
  return deliveryTime(in) - mux.timing.clock < audioWindow(mux, in);
}

// A variable-rate multiplex jumps over time in which nothing is due, but never past the
// moment another stream must send.
void skipIdleTime(mpeg_m_muxer& mux) {
  PackClock& c = mux.timing;
  const double n = std::floor(c.extraTime / c.packTime);
  c.extraTime = n - 1 < 1 ? 0 : (n - 1) * c.packTime;
  double skip = c.extraTime;
  const auto limitBy = [&](Input& in, bool skipFirst) {
    if (!in.hasUnit || skipFirst) return;
    const double lead = in.ts.sentInFile ? 2700000 : 1080000;
    skip = lowerSkip(skip, c.clock, deliveryTime(in) - lead, c.packTime);
  };
  for (int i = 0; i < mux.videoCount; ++i) limitBy(*mux.videos[i], i == 0);
  for (int i = 0; i < mux.audioCount; ++i) limitBy(*mux.audios[i], false);
  if (skip <= 0) return;
  c.clock += skip;
  c.extraTime -= skip;
}

}  // namespace

std::int32_t transportStep(mpeg_m_muxer& mux) {
  TsMuxState& ts = mux.ts;
  PackClock& c = mux.timing;
  const mpeg_m_settings& s = mux.settings;
  if (ts.slots++ > 0) c.clock += c.packTime;
  if (s.vbr && c.extraTime > 0) skipIdleTime(mux);
  if (c.clock >= ts.nextTableTime) {
    ts.nextTableTime += static_cast<double>(ts.tableInterval);
    if (ts.cycleState < 0) ts.cycleState = 0;
  }
  if (s.extra_rate != 0 && c.clock >= ts.nextNullTime) {
    ts.nextNullTime += kTicksPerSecond;
    ts.nullsToForce = s.extra_rate;
  }
  const auto now = static_cast<std::uint64_t>(std::ceil(c.clock));
  std::int32_t failed = 0;
  forEachStream(mux, [&](Input& in) {
    if (!failed) failed = in.ts.buffers.advance(now, c.packCount);
  });
  if (failed) return kResultFailure;

  Input* video = nullptr;
  Input* audio = nullptr;
  for (int i = 0; i < mux.videoCount && !video; ++i)
    if (videoCandidate(mux, *mux.videos[i])) video = mux.videos[i];
  for (int i = 0; i < mux.audioCount && !audio; ++i)
    if (audioCandidate(mux, *mux.audios[i])) audio = mux.audios[i];
  const bool pcrDue = c.clock >= ts.nextPcrTime;
  Input* carrier = ts.pcrCarrier;
  if (pcrDue && !carrier) return writePcrPacket(mux, 0);
  if (ts.cycleState >= 0) return writeTablePacket(mux);
  if (mux.profile().hd2Auxiliary) {
    std::int32_t r = offerAuxVideo(mux);
    if (r == 0) r = offerAuxAudio(mux);
    if (r != 0) return r == 1 ? 0 : r;
  }
  // Audio goes first: its buffer is the smaller. Forced null packets hold both back.
  Input* chosen = nullptr;
  if (ts.nullsToForce == 0) chosen = audio ? audio : video;
  if (pcrDue) {
    // The clock reference rides in the carrier's own packet when that is the one chosen.
    if (chosen == carrier) return writeStreamPacket(mux, *carrier, true);
    return writePcrPacket(mux, static_cast<std::uint8_t>((carrier->ts.counter + 15) & 15));
  }
  if (chosen) return writeStreamPacket(mux, *chosen, false);
  if (s.vbr) return 0;
  return writeNullPacket(mux);
}

}  // namespace quillion::corvel
