// SPDX-License-Identifier: GPL-2.0-or-later
// The emulated drive's state, access paths, fault injection and command dispatch.
#include "emulated_drive.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "common/byte_order.h"

namespace quillion::emu {
namespace {

// These are MMC profile numbers, as GET CONFIGURATION reports them; the presets list them as the
// profiles a drive reads and writes.
constexpr std::uint16_t kCdRom = 0x08, kCdR = 0x09, kCdRw = 0x0A, kDvdRom = 0x10, kDvdR = 0x11,
                        kDvdRwOverwrite = 0x13, kDvdRw = 0x14, kDvdPlusRw = 0x1A, kDvdPlusR = 0x1B,
                        kBdRom = 0x40, kBdR = 0x41, kBdRe = 0x43;

// SPC-3 5.9.5 and MMC-5 4.1.6: commands that never report a pending unit attention.
bool exemptFromAttention(std::uint8_t opcode) {
  // The exempt commands are INQUIRY, REQUEST SENSE, GET CONFIGURATION, GET EVENT STATUS
  // NOTIFICATION and REPORT LUNS. They answer normally and leave the attention pending for the
  // next command.
  return opcode == 0x12 || opcode == 0x03 || opcode == 0x46 || opcode == 0x4A || opcode == 0xA0;
}

// Commands that need a medium in the drive (others answer without one).
bool needsMedium(std::uint8_t opcode) {
  // TEST UNIT READY is included so that it reports not ready. Media-independent queries such as
  // INQUIRY, MODE SENSE and GET CONFIGURATION answer with the tray empty.
  switch (opcode) {
    case 0x00:
    case 0x04:
    case 0x25:
    case 0x28:
    case 0x2A:
    case 0x35:
    case 0x43:
    case 0x51:
    case 0x52:
    case 0x53:
    case 0x5B:
    case 0x5D:
    case 0xA1:
    case 0xA8:
    case 0xAA:
    case 0xAC:
    case 0xBE:
    case 0xE1:
      return true;
    default:
      return false;
  }
}

std::optional<std::uint32_t> lbaOf(std::span<const std::uint8_t> cdb) {
  // READ and WRITE (10 and 12) and READ CD all carry a big-endian LBA in bytes 2-5. It is used
  // both to match fault ranges and as the sense information field.
  switch (cdb[0]) {
    case 0x28:
    case 0x2A:
    case 0xA8:
    case 0xAA:
    case 0xBE:
      return be::get32(cdb, 2);
    default:
      return std::nullopt;
  }
}

// SPC-3 4.5.3 fixed format, 4.5.2 descriptor format with an information descriptor.
std::vector<std::uint8_t> senseBytes(const EmulatedDrive::Reply& r, bool descriptor) {
  // The descriptor form has an 8-byte header with response code 0x72. The optional information
  // descriptor adds 12 bytes: type 0, length 0x0A, VALID 0x80, a reserved byte, then an 8-byte
  // field whose low four bytes (16-19) hold the LBA. Byte 7 then counts 12 additional bytes, or 0
  // without it.
  if (descriptor) {
    std::vector<std::uint8_t> s(8, 0);
    s[0] = 0x72;
    s[1] = r.key;
    s[2] = r.asc;
    s[3] = r.ascq;
    if (r.information) {
      const std::uint8_t info[12] = {0x00, 0x0A, 0x80, 0};
      s.insert(s.end(), std::begin(info), std::end(info));
      be::put32(s, 16, *r.information);
    }
    s[7] = static_cast<std::uint8_t>(s.size() - 8);
    return s;
  }
  // The fixed form is 18 bytes: 0x70, or 0xF0 with VALID set when bytes 3-6 carry the LBA. The
  // additional length is 10, and ASC and ASCQ sit at 12 and 13.
  std::vector<std::uint8_t> s(18, 0);
  s[0] = r.information ? 0xF0 : 0x70;
  s[2] = r.key;
  if (r.information) be::put32(s, 3, *r.information);
  s[7] = 10;
  s[12] = r.asc;
  s[13] = r.ascq;
  return s;
}

std::string hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  char b[4];
  for (std::uint8_t v : bytes) {
    // Each byte takes three characters plus the terminator, which exactly fills b; {0x28, 0x00}
    // gives "28 00" once the trailing space is dropped.
    std::snprintf(b, sizeof b, "%02x ", v);
    out += b;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

}  // namespace

std::optional<DriveConfig> DriveConfig::preset(const std::string& name) {
  // Every preset reads CDs. "reader" adds DVD reading but gets no speeds and writes nothing.
  // "dvd-writer" extends the CD-writer speeds and profile lists, and "bd-writer" further extends
  // them with BD. The name set here is the preset's own; callers overwrite it.
  DriveConfig c;
  c.name = name;
  c.readable = {kCdRom, kCdR, kCdRw};
  if (name == "reader") {
    c.product = "EMULATED READER";
    c.readable.insert(c.readable.end(), {kDvdRom, kDvdR, kDvdPlusRw, kDvdPlusR});
    return c;
  }
  c.speeds = {{359'846, 7056, 7056}, {359'846, 7056, 3528}};
  if (name == "cd-writer") {
    c.product = "EMULATED CD-RW";
    c.writable = {kCdR, kCdRw};
    return c;
  }
  c.readable.insert(c.readable.end(),
                    {kDvdRom, kDvdR, kDvdRwOverwrite, kDvdRw, kDvdPlusRw, kDvdPlusR});
  c.writable = {kCdR, kCdRw, kDvdR, kDvdRwOverwrite, kDvdRw, kDvdPlusRw, kDvdPlusR};
  c.speeds = {{2'295'103, 11080, 11080}, {2'295'103, 11080, 5540}};
  if (name == "dvd-writer") {
    c.product = "EMULATED DVD-RW";
    return c;
  }
  if (name == "bd-writer") {
    c.product = "EMULATED BD-RE";
    c.readable.insert(c.readable.end(), {kBdRom, kBdR, kBdRe});
    c.writable.insert(c.writable.end(), {kBdR, kBdRe});
    return c;
  }
  return std::nullopt;
}

EmulatedDrive::EmulatedDrive(DriveConfig config) : config_(std::move(config)) {}

EmulatedDrive::Reply EmulatedDrive::check(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
  Reply r;
  r.status = kScsiCheckCondition;
  r.key = key;
  r.asc = asc;
  r.ascq = ascq;
  return r;
}

EmulatedDrive::Reply EmulatedDrive::data(std::vector<std::uint8_t> bytes,
                                         std::uint32_t allocation) {
  Reply r;
  r.dataIn = std::move(bytes);
  r.allocation = allocation;
  return r;
}

void EmulatedDrive::raise(DriveEvent event) {
  // Callers release mutex_ before raising, so the sink can call back into the drive or the bus.
  if (sink_) sink_(event);
}

void EmulatedDrive::setEventSink(std::function<void(DriveEvent)> sink) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
}

std::optional<Medium> EmulatedDrive::load(Medium medium) {
  std::optional<Medium> replaced;
  {
    // The disc handed back is the one in the drive, or else the one parked in the open tray by an
    // eject. Either way the tray ends up holding only the new disc.
    std::lock_guard lock(mutex_);
    // A disc loaded over one never taken out is taken out first, as unload() takes it: what
    // its folder refused goes with it to its holder rather than to its destructor, which has
    // no one to tell.
    if (medium_) (void)medium_->flush();
    replaced.swap(medium_);
    if (!replaced && parked_) replaced.swap(parked_);
    parked_.reset();
    medium_ = std::move(medium);
    forgetWriting();
    trayOpen_ = false;
    // The attention 06/28/00 (not ready to ready change) and NewMedia are reported once each.
    // Spin-up then keeps medium commands answering "becoming ready" until it ends.
    pendingAttention_ = std::array<std::uint8_t, 3>{0x06, 0x28, 0x00};
    pendingMediaEvent_ = 2;  // NewMedia
    startSpinUp();
  }
  raise(DriveEvent::MediumChanged);
  return replaced;
}

std::optional<Medium> EmulatedDrive::unload() {
  std::optional<Medium> out;
  {
    std::lock_guard lock(mutex_);
    // What the folder refuses stays to be written with the disc handed out, for its holder's
    // own flush.
    if (medium_) (void)medium_->flush();
    out.swap(medium_);
    // A disc the drive ejected lies in the open tray: that is the one taken out.
    if (!out && parked_) out.swap(parked_);
    forgetWriting();
    trayOpen_ = true;
    mounted_ = false;
    // No unit attention is queued on removal; commands that need a medium report 02/3A/02 (no
    // medium, tray open) from now on.
    pendingMediaEvent_ = 3;  // MediaRemoval
  }
  raise(DriveEvent::MediumChanged);
  return out;
}

bool EmulatedDrive::hasMedium() const {
  std::lock_guard lock(mutex_);
  return medium_.has_value();
}

bool EmulatedDrive::trayOpen() const {
  std::lock_guard lock(mutex_);
  return trayOpen_;
}

bool EmulatedDrive::withMedium(const std::function<void(Medium&)>& f) {
  std::lock_guard lock(mutex_);
  // f runs with the drive's lock held.
  if (!medium_) return false;
  f(*medium_);
  return true;
}

int EmulatedDrive::open(bool exclusive) {
  std::lock_guard lock(mutex_);
  if (!present_) return -ENODEV;
  // failOpens(2) makes the next two opens return -EAGAIN, and the third proceeds as usual.
  if (failingOpens_ > 0) {
    --failingOpens_;
    return -EAGAIN;
  }
  // As O_EXCL on a block device: one exclusive holder, none while mounted; shared opens
  // are always possible.
  if (exclusive && (exclusiveHandle_ || heldElsewhere_ || mounted_)) return -EBUSY;
  const int handle = nextHandle_++;
  // exclusiveHandle_ of 0 means no exclusive holder, which close() relies on.
  if (exclusive) exclusiveHandle_ = handle;
  return handle;
}

void EmulatedDrive::close(int handle) {
  std::lock_guard lock(mutex_);
  // Shared handles are not tracked; closing only releases the exclusive hold.
  if (exclusiveHandle_ == handle) exclusiveHandle_ = 0;
}

void EmulatedDrive::setHeldElsewhere(bool held) {
  std::lock_guard lock(mutex_);
  heldElsewhere_ = held;
}

void EmulatedDrive::failOpens(int count) {
  std::lock_guard lock(mutex_);
  failingOpens_ = count;
}

void EmulatedDrive::setMounted(bool mounted) {
  std::lock_guard lock(mutex_);
  mounted_ = mounted;
}

bool EmulatedDrive::mounted() const {
  std::lock_guard lock(mutex_);
  return mounted_;
}

void EmulatedDrive::setUnmountRefused(bool refused) {
  std::lock_guard lock(mutex_);
  unmountRefused_ = refused;
}

bool EmulatedDrive::unmountRefused() const {
  std::lock_guard lock(mutex_);
  return unmountRefused_;
}

void EmulatedDrive::addFault(FaultRule rule) {
  std::lock_guard lock(mutex_);
  faults_.push_back(rule);
}

void EmulatedDrive::clearFaults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

int EmulatedDrive::addCommandWatch(CommandWatch watch) {
  std::lock_guard lock(mutex_);
  const int id = nextWatch_++;
  watches_.emplace_back(id, std::move(watch));
  return id;
}

void EmulatedDrive::removeCommandWatch(int id) {
  std::lock_guard lock(mutex_);
  std::erase_if(watches_, [id](const auto& w) { return w.first == id; });
}

void EmulatedDrive::unplug() {
  {
    std::lock_guard lock(mutex_);
    if (!present_) return;
    present_ = false;
  }
  raise(DriveEvent::Vanished);
}

bool EmulatedDrive::present() const {
  std::lock_guard lock(mutex_);
  return present_;
}

std::vector<LoggedCommand> EmulatedDrive::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

void EmulatedDrive::clearLog() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

std::uint64_t EmulatedDrive::mediumBytes() const {
  std::lock_guard lock(mutex_);
  if (!medium_) return 0;
  // Random-recording media report their formatted capacity, while the others report up to the
  // recorded end.
  const bool random = medium_->profile().recording == Recording::Random;
  return std::uint64_t{random ? medium_->formattedBlocks() : medium_->recordedEnd()} * kBlockBytes;
}

bool EmulatedDrive::readMedium(std::uint64_t offset, std::uint8_t* out, std::size_t length) const {
  std::lock_guard lock(mutex_);
  if (!medium_ || offset + length > mediumBytes()) return false;
  const auto first = static_cast<std::uint32_t>(offset / kBlockBytes);
  // Whole blocks covering the range are read and the slice is copied out. With 2048-byte blocks,
  // offset 3000 and length 2000 read blocks 1-2 and copy from byte 952 of the first.
  const auto last = static_cast<std::uint32_t>((offset + length + kBlockBytes - 1) / kBlockBytes);
  std::vector<std::uint8_t> blocks(std::size_t{last - first} * kBlockBytes);
  if (!medium_->read(first, last - first, blocks.data())) return false;
  std::memcpy(out, blocks.data() + offset % kBlockBytes, length);
  return true;
}

FaultRule* EmulatedDrive::matchFault(std::span<const std::uint8_t> cdb) {
  for (auto& rule : faults_) {
    // Rules are tried in order, and the first that fires wins. A rule left unset on opcode, field
    // or LBA matches any command.
    if (rule.opcode && *rule.opcode != cdb[0]) continue;
    if (rule.field && (cdb.size() <= rule.field->at ||
                       (cdb[rule.field->at] & rule.field->mask) != rule.field->value))
      continue;
    if (rule.lbaFirst) {
      const auto lba = lbaOf(cdb);
      // An unset lbaLast makes the range a single block. A command without an LBA never matches a
      // rule that names one.
      if (!lba || *lba < *rule.lbaFirst || *lba > rule.lbaLast.value_or(*rule.lbaFirst)) continue;
    }
    // seen counts only matching commands. With fromCall 2 and toCall 3, the second and third
    // matching commands fault, while the first and fourth go on to later rules.
    ++rule.seen;
    if (rule.seen >= rule.fromCall && rule.seen <= rule.toCall) return &rule;
  }
  return nullptr;
}

std::optional<EmulatedDrive::Reply> EmulatedDrive::unitAttention(std::uint8_t opcode) {
  if (!pendingAttention_ || exemptFromAttention(opcode)) return std::nullopt;
  const auto a = *pendingAttention_;
  // The attention is reported once, to the first non-exempt command, and then cleared.
  pendingAttention_.reset();
  return check(a[0], a[1], a[2]);
}

// MMC-5 4.1.6: no medium (tray closed or open), then becoming ready after a load.
std::optional<EmulatedDrive::Reply> EmulatedDrive::readiness(std::uint8_t opcode) {
  if (!needsMedium(opcode)) return std::nullopt;
  // ASCQ 02 means tray open and 01 tray closed. Because dispatch checks attention first, the first
  // medium command after a load sees 06/28, and the next sees 02/04/01 until spin-up ends.
  if (!medium_) return check(0x02, 0x3A, trayOpen_ ? 0x02 : 0x01);
  if (longOperation_) {
    // A long operation reports 02/04 with its own ASCQ until its end time, and is then forgotten.
    if (engineClock().now() < longOperation_->end) return check(0x02, 0x04, longOperation_->ascq);
    longOperation_.reset();
  }
  if (spinningUp()) return check(0x02, 0x04, 0x01);
  return std::nullopt;
}

void EmulatedDrive::startSpinUp() {
  readyAt_ = engineClock().now() + config_.spinUp;
  // A held spin-up keeps the drive becoming ready past readyAt_ until finishSpinUp() is called.
  spinUpHeld_ = config_.spinUpHeld;
}

bool EmulatedDrive::spinningUp() const {
  return spinUpHeld_ || engineClock().now() < readyAt_;
}

void EmulatedDrive::finishSpinUp() {
  std::lock_guard lock(mutex_);
  spinUpHeld_ = false;
  readyAt_ = engineClock().now();
}

ScsiResult EmulatedDrive::execute(int handle, const ScsiRequest& request) {
  ScsiResult gone;
  gone.sysError = ENODEV;
  gone.hostStatus = kHostNoConnect;
  if (request.cdb.empty()) return gone;
  FaultRule fault;
  bool faulted = false;
  std::vector<CommandWatch> watches;
  {
    std::lock_guard lock(mutex_);
    // Watches are copied so the lock can be released before calling them.
    for (const auto& [id, watch] : watches_) watches.push_back(watch);
  }
  // Outside the lock: a watcher may ask the drive for anything.
  for (const CommandWatch& watch : watches) watch(request.cdb);
  {
    std::lock_guard lock(mutex_);
    if (!present_) return gone;
    if (FaultRule* rule = matchFault(request.cdb)) {
      fault = *rule;
      faulted = true;
    }
  }
  // The hook and the action run without the lock, since NeverAnswers sleeps and Vanish and
  // RemoveMedium call methods that lock.
  if (faulted) {
    if (fault.hook) fault.hook();
    switch (fault.action) {
      case FaultAction::NeverAnswers: {
        engineClock().sleepFor(request.timeout);
        ScsiResult r;
        r.hostStatus = kHostTimeOut;
        return r;
      }
      case FaultAction::Vanish:
        unplug();
        return gone;
      case FaultAction::TransportFailure: {
        ScsiResult r;
        r.hostStatus = fault.hostStatus;
        return r;
      }
      case FaultAction::Reset: {
        std::lock_guard lock(mutex_);
        // Reset only queues the power-on attention 06/29/00 and breaks out, so this same command
        // then reaches dispatch and reports it unless it is exempt.
        pendingAttention_ = std::array<std::uint8_t, 3>{0x06, 0x29, 0x00};
        prevent_ = false;
        forgetWriting();
        break;
      }
      case FaultAction::RemoveMedium:
        (void)unload();
        {
          std::lock_guard lock(mutex_);
          // The command then runs against an empty drive and, if it needs a medium, reports
          // 02/3A/01.
          trayOpen_ = false;  // taken out, tray shut again: "no medium, tray closed"
        }
        break;
      default:
        break;
    }
  }
  std::lock_guard lock(mutex_);
  Reply reply;
  if (faulted && fault.action == FaultAction::CheckCondition) {
    reply = check(fault.key, fault.asc, fault.ascq);
    // The sense information carries the command's LBA, when it has one.
    reply.information = lbaOf(request.cdb);
  } else if (faulted && fault.action == FaultAction::Busy) {
    reply.status = kScsiBusy;
  } else {
    const auto dataOut = request.direction == DataDirection::Out
                             ? std::span<const std::uint8_t>(request.buffer)
                             : std::span<const std::uint8_t>();
    reply = dispatch(request.cdb, dataOut);
  }
  ScsiResult result = finish(request, std::move(reply), handle, faulted && fault.descriptorSense);
  if (faulted && fault.action == FaultAction::ShortTransfer) {
    // The added residual is capped at the buffer: with a 2048-byte buffer, residual 0 and fault
    // residual 4096, the result is 2048.
    result.residual = std::min<std::uint32_t>(static_cast<std::uint32_t>(request.buffer.size()),
                                              result.residual + fault.residual);
  }
  return result;
}

ScsiResult EmulatedDrive::finish(const ScsiRequest& request, Reply reply, int handle,
                                 bool descriptorSense) {
  ScsiResult r;
  r.delivered = true;
  r.scsiStatus = reply.status;
  const std::size_t asked = request.buffer.size();
  // A reply of 36 bytes into a 96-byte buffer with allocation 96 copies 36 bytes and leaves
  // residual 60.
  if (reply.status == kScsiGood && request.direction == DataDirection::In) {
    // SPC-3 4.3.4.6: the reply is cut to the allocation length and to the host's buffer.
    const std::size_t n = std::min({reply.dataIn.size(), asked, std::size_t{reply.allocation}});
    std::copy_n(reply.dataIn.begin(), n, request.buffer.begin());
    r.residual = static_cast<std::uint32_t>(asked - n);
  } else if (reply.status != kScsiGood) {
    r.residual = static_cast<std::uint32_t>(asked);
  }
  if (reply.status == kScsiCheckCondition) {
    const auto sense = senseBytes(reply, descriptorSense);
    r.senseLength = static_cast<std::uint8_t>(std::min(sense.size(), r.sense.size()));
    std::copy_n(sense.begin(), r.senseLength, r.sense.begin());
    r.driverStatus = kDriverSense;
    // lastSense_ keeps the latest sense for REQUEST SENSE.
    lastSense_ = {reply.key, reply.asc, reply.ascq};
  }
  LoggedCommand entry;
  entry.cdb.assign(request.cdb.begin(), request.cdb.end());
  entry.status = reply.status;
  entry.sense = MMC_SenseData{reply.key, reply.asc, reply.ascq};
  entry.handle = handle;
  // Handle 0 is never counted as exclusive.
  entry.exclusive = handle != 0 && handle == exclusiveHandle_;
  entry.timeout = request.timeout;
  entry.transferBytes = request.direction == DataDirection::None ? 0 : request.buffer.size();
  if (request.direction == DataDirection::Out) {
    // Only the first 256 bytes of data-out are logged.
    entry.dataOut.assign(
        request.buffer.begin(),
        request.buffer.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(asked, 256)));
  }
  // The eject that took the disc out was the last command the disc saw: its line goes to the
  // disc in the open tray, so that the disc's log shows how it came out.
  constexpr std::uint8_t kStartStopUnit = 0x1B;
  Medium* logged = medium_ ? &*medium_
                   : parked_ && request.cdb[0] == kStartStopUnit ? &*parked_
                                                                 : nullptr;
  if (logged) {
    entry.inCommandsLog =
        logged->logCommand(hex(entry.cdb) + " -> status " + std::to_string(reply.status) +
                            " sense " + std::to_string(reply.key) + '/' +
                            std::to_string(reply.asc) + '/' + std::to_string(reply.ascq));
  }
  log_.push_back(entry);
  return r;
}

EmulatedDrive::Reply EmulatedDrive::dispatch(std::span<const std::uint8_t> cdb,
                                             std::span<const std::uint8_t> dataOut) {
  const std::uint8_t op = cdb[0];
  if (auto attention = unitAttention(op)) return *attention;
  if (auto notReady = readiness(op)) return *notReady;
  switch (op) {
    case 0x00:
      return Reply{};
    case 0x03:
      return requestSense(cdb);
    case 0x04:
      return formatUnit(cdb, dataOut);
    case 0x12:
      return inquiry(cdb);
    case 0x1B:
      return startStop(cdb);
    case 0x1E:
      // PREVENT ALLOW MEDIUM REMOVAL: bit 0 of byte 4 is the prevent flag.
      prevent_ = (cdb[4] & 1) != 0;
      return Reply{};
    case 0x23:
      return readFormatCapacities(cdb);
    case 0x25:
      return readCapacity();
    case 0x28:
      // READ(10) takes a 16-bit length at byte 7, and READ(12) a 32-bit length at byte 6.
      return read(cdb, be::get32(cdb, 2), be::get16(cdb, 7));
    case 0xA8:
      return read(cdb, be::get32(cdb, 2), be::get32(cdb, 6));
    case 0x2A:
      return write(static_cast<std::int32_t>(be::get32(cdb, 2)), be::get16(cdb, 7), dataOut);
    case 0xAA:
      return write(static_cast<std::int32_t>(be::get32(cdb, 2)), be::get32(cdb, 6), dataOut);
    case 0xBE:
      return readCd(cdb);
    case 0x35:
      return synchronizeCache();
    case 0x43:
      return readToc(cdb);
    case 0x46:
      return getConfiguration(cdb);
    case 0x4A:
      return eventStatus(cdb);
    case 0x51:
      return discInfo(cdb);
    case 0x52:
      return trackInfo(cdb);
    case 0x55:
      return modeSelect(dataOut);
    case 0x5A:
      return modeSense(cdb);
    case 0x5B:
      return closeTrackSession(cdb);
    case 0x5D:
      return sendCueSheet(dataOut);
    case 0x53:
      return reserveTrack(cdb);
    case 0x5C:
      return bufferCapacity(cdb);
    case 0xA1:
      return blank(cdb);
    case 0xAC:
      return performance(cdb);
    case 0xBB:
      // SET CD SPEED keeps the write speed in bytes 4-5 and ignores the read speed.
      writeKBps_ = be::get16(cdb, 4);
      return Reply{};
    case 0xB6:
      // SET STREAMING accepts only a 28-byte performance descriptor; any other length is a
      // parameter list length error (05/1A/00).
      return dataOut.size() == 28 ? Reply{} : check(0x05, 0x1A, 0x00);
    default:
      return check(0x05, 0x20, 0x00);  // invalid command operation code
  }
}

bool EmulatedDrive::writes(std::uint16_t profile) const {
  // The answer is whether the profile is among the configuration's writable profiles.
  return std::find(config_.writable.begin(), config_.writable.end(), profile) !=
         config_.writable.end();
}

}  // namespace quillion::emu
