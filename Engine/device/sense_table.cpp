// SPDX-License-Identifier: GPL-2.0-or-later
// Sense texts and sense classes: the names of the sense keys and the descriptions of the
// additional sense codes of the SCSI primary and multimedia command standards, in sentence
// case, and what each means to the engine.
#include "device/sense_table.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>

#include "quillion/SCS.h"

namespace {

// One text row: the ASC and ASCQ folded into one 16-bit key, plus the description for it.
struct AscText {
  std::uint16_t pair;  // ASC x 256 + ASCQ
  // Points at a string literal, so the text stays valid for the whole run of the program.
  const char* text;
};

// Sorted by pair, searched by binary search.
constexpr AscText kAscTexts[] = {
    {0x0000, "No additional sense information"},
    {0x0001, "Filemark detected"},
    {0x0002, "End-of-partition/medium detected"},
    {0x0003, "Setmark detected"},
    {0x0004, "Beginning-of-partition/medium detected"},
    {0x0005, "End-of-data detected"},
    {0x0006, "I/O process terminated"},
    {0x0011, "Audio play operation in progress"},
    {0x0012, "Audio play operation paused"},
    {0x0013, "Audio play operation successfully completed"},
    {0x0014, "Audio play operation stopped due to error"},
    {0x0015, "No current audio status to return"},
    {0x0016, "Operation in progress"},
    {0x0017, "Cleaning requested"},
    {0x0100, "No index/sector signal"},
    {0x0200, "No seek complete"},
    {0x0300, "Peripheral device write fault"},
    {0x0301, "No write current"},
    {0x0302, "Excessive write errors"},
    {0x0400, "Logical unit not ready, cause not reportable"},
    {0x0401, "Logical unit is in process of becoming ready"},
    {0x0402, "Logical unit not ready, initializing command required"},
    {0x0403, "Logical unit not ready, manual intervention required"},
    {0x0404, "Logical unit not ready, format in progress"},
    {0x0407, "Logical unit not ready, operation in progress"},
    {0x0408, "Logical unit not ready, long write in progress"},
    {0x0409, "Logical unit not ready, self-test in progress"},
    {0x0500, "Logical unit does not respond to selection"},
    {0x0501, "Media load, eject failed"},
    {0x0600, "No reference position found"},
    {0x0700, "Multiple peripheral devices selected"},
    {0x0800, "Logical unit communication failure"},
    {0x0801, "Logical unit communication time-out"},
    {0x0802, "Logical unit communication parity error"},
    {0x0803, "Logical unit communication CRC error (Ultra-DMA/32)"},
    {0x0804, "Unreachable copy target"},
    {0x0900, "Track following error"},
    {0x0901, "Tracking servo failure"},
    {0x0902, "Focus servo failure"},
    {0x0903, "Spindle servo failure"},
    {0x0904, "Head select fault"},
    {0x0A00, "Error log overflow"},
    {0x0B00, "Warning"},
    {0x0B01, "Warning, specified temperature exceeded"},
    {0x0B02, "Warning, enclosure degraded"},
    {0x0C00, "Write error"},
    {0x0C01, "Write error, recovered with auto reallocation"},
    {0x0C02, "Write error, auto reallocation failed"},
    {0x0C03, "Write error, recommend reassignment"},
    {0x0C04, "Compression check miscompare error"},
    {0x0C05, "Data expansion occurred during compression"},
    {0x0C06, "Block not compressible"},
    {0x0C07, "Write error, recovery needed"},
    {0x0C08, "Write error, recovery failed"},
    {0x0C09, "Write error, loss of streaming"},
    {0x0C0A, "Write error, padding blocks added"},
    {0x1000, "ID CRC or ECC error"},
    {0x1100, "Unrecovered read error"},
    {0x1101, "Read retries exhausted"},
    {0x1102, "Error too long to correct"},
    {0x1103, "Multiple read errors"},
    {0x1104, "Unrecovered read error, auto reallocate failed"},
    {0x1105, "L-EC uncorrectable error"},
    {0x1106, "CIRC unrecovered error"},
    {0x1107, "Data re-synchronization error"},
    {0x1108, "Incomplete block read"},
    {0x1109, "No gap found"},
    {0x110A, "Miscorrected error"},
    {0x110B, "Unrecovered read error, recommend reassignment"},
    {0x110C, "Unrecovered read error, recommend rewrite the data"},
    {0x110D, "De-compression CRC error"},
    {0x110E, "Cannot decompress using declared algorithm"},
    {0x110F, "Error reading UPC/EAN number"},
    {0x1110, "Error reading ISRC number"},
    {0x1111, "Read error, loss of streaming"},
    {0x1200, "Address mark not found for ID field"},
    {0x1300, "Address mark not found for data field"},
    {0x1400, "Recorded entity not found"},
    {0x1401, "Record not found"},
    {0x1402, "Filemark or setmark not found"},
    {0x1403, "End-of-data not found"},
    {0x1404, "Block sequence error"},
    {0x1405, "Record not found, recommend reassignment"},
    {0x1406, "Record not found, data auto-reallocated"},
    {0x1500, "Random positioning error"},
    {0x1501, "Mechanical positioning error"},
    {0x1502, "Positioning error detected by read of medium"},
    {0x1600, "Data synchronization mark error"},
    {0x1601, "Data sync error, data rewritten"},
    {0x1602, "Data sync error, recommend rewrite"},
    {0x1603, "Data sync error, data auto-reallocated"},
    {0x1604, "Data sync error, recommend reassignment"},
    {0x1700, "Recovered data with no error correction applied"},
    {0x1701, "Recovered data with retries"},
    {0x1702, "Recovered data with positive head offset"},
    {0x1703, "Recovered data with negative head offset"},
    {0x1704, "Recovered data with retries and/or CIRC applied"},
    {0x1705, "Recovered data using previous sector ID"},
    {0x1706, "Recovered data without ECC, data auto-reallocated"},
    {0x1707, "Recovered data without ECC, recommend reassignment"},
    {0x1708, "Recovered data without ECC, recommend rewrite"},
    {0x1709, "Recovered data without ECC, data rewritten"},
    {0x1800, "Recovered data with error correction applied"},
    {0x1801, "Recovered data with error corr. & retries applied"},
    {0x1802, "Recovered data, data auto-reallocated"},
    {0x1803, "Recovered data with CIRC"},
    {0x1804, "Recovered data with L-EC"},
    {0x1805, "Recovered data, recommend reassignment"},
    {0x1806, "Recovered data, recommend rewrite"},
    {0x1807, "Recovered data with ECC, data rewritten"},
    {0x1808, "Recovered data with linking"},
    {0x1900, "Defect list error"},
    {0x1901, "Defect list not available"},
    {0x1902, "Defect list error in primary list"},
    {0x1903, "Defect list error in grown list"},
    {0x1A00, "Parameter list length error"},
    {0x1B00, "Synchronous data transfer error"},
    {0x1C00, "Defect list not found"},
    {0x1C01, "Primary defect list not found"},
    {0x1C02, "Grown defect list not found"},
    {0x1D00, "Miscompare during verify operation"},
    {0x1E00, "Recovered ID with ECC correction"},
    {0x1F00, "Partial defect list transfer"},
    {0x2000, "Invalid command operation code"},
    {0x2100, "Logical block address out of range"},
    {0x2101, "Invalid element address"},
    {0x2102, "Invalid address for write"},
    {0x2200, "Illegal function (use 20 00, 24 00, or 26 00)"},
    {0x2400, "Invalid field in CDB"},
    {0x2401, "CDB decryption error"},
    {0x2500, "Logical unit not supported"},
    {0x2600, "Invalid field in parameter list"},
    {0x2601, "Parameter not supported"},
    {0x2602, "Parameter value invalid"},
    {0x2603, "Threshold parameters not supported"},
    {0x2604, "Invalid release of persistent reservation"},
    {0x2605, "Data decryption error"},
    {0x2606, "Too many target descriptors"},
    {0x2607, "Unsupported target descriptor type code"},
    {0x2608, "Too many segment descriptors"},
    {0x2609, "Unsupported segment descriptor type code"},
    {0x260A, "Unexpected inexact segment"},
    {0x260B, "Inline data length exceeded"},
    {0x260C, "Invalid operation for copy source or destination"},
    {0x260D, "Copy segment granularity violation"},
    {0x2700, "Write protected"},
    {0x2701, "Hardware write protected"},
    {0x2702, "Logical unit software write protected"},
    {0x2703, "Associated write protect"},
    {0x2704, "Persistent write protect"},
    {0x2705, "Permanent write protect"},
    {0x2800, "Not ready to ready change, medium may have changed"},
    {0x2801, "Import or export element accessed"},
    {0x2900, "Power on, reset, or bus device reset occurred"},
    {0x2901, "Power on occured"},
    {0x2902, "SCSI bus reset occurred"},
    {0x2903, "Bus device reset function occurred"},
    {0x2904, "Device internal reset"},
    {0x2905, "Transceiver mode changed to single-ended"},
    {0x2906, "Transceiver mode changed to LVD"},
    {0x2A00, "Parameters changed"},
    {0x2A01, "Mode parameters changed"},
    {0x2A02, "Log parameters changed"},
    {0x2A03, "Reservations preempted"},
    {0x2A04, "Reservations released"},
    {0x2A05, "Registrations preempted"},
    {0x2B00, "Copy cannot execute since host cannot disconnect"},
    {0x2C00, "Command sequence error"},
    {0x2C01, "Too many windows specified"},
    {0x2C02, "Invalid combination of windows specified"},
    {0x2C03, "Current program area is not empty"},
    {0x2C04, "Current program area is empty"},
    {0x2C05, "Illegal power condition request"},
    {0x2D00, "Overwrite error on update in place"},
    {0x2E00, "Insufficient time for operation"},
    {0x2F00, "Commands cleared by another initiator"},
    {0x3000, "Incompatible medium installed"},
    {0x3001, "Cannot read medium, unknown format"},
    {0x3002, "Cannot read medium, incompatible format"},
    {0x3003, "Cleaning cartridge installed"},
    {0x3004, "Cannot write medium, unknown format"},
    {0x3005, "Cannot write medium, incompatible format"},
    {0x3006, "Cannot format medium, incompatible medium"},
    {0x3007, "Cleaning failure"},
    {0x3008, "Cannot write, application code mismatch"},
    {0x3009, "Current session not fixated for append"},
    {0x3100, "Medium format corrupted"},
    {0x3101, "Format command failed"},
    {0x3102, "Zoned formatting failed due to spare linking"},
    {0x3200, "No defect spare location available"},
    {0x3201, "Defect list update failure"},
    {0x3300, "Tape length error"},
    {0x3400, "Enclosure failure"},
    {0x3500, "Enclosure services failure"},
    {0x3501, "Unsupported enclosure function"},
    {0x3502, "Enclosure services unavailable"},
    {0x3503, "Enclosure services transfer failure"},
    {0x3504, "Enclosure services transfer refused"},
    {0x3600, "Ribbon, ink, or toner failure"},
    {0x3700, "Rounded parameter"},
    {0x3800, "Event status notification"},
    {0x3802, "ESN, power management class event"},
    {0x3804, "ESN, media class event"},
    {0x3806, "ESN, device busy class event"},
    {0x3900, "Saving parameters not supported"},
    {0x3A00, "Medium not present"},
    {0x3A01, "Medium not present, tray closed"},
    {0x3A02, "Medium not present, tray open"},
    {0x3A03, "Medium not present, loadable"},
    {0x3A04, "Medium not present, medium auxiliary memory accessible"},
    {0x3B00, "Sequential positioning error"},
    {0x3B01, "Tape position error at beginning-of-medium"},
    {0x3B02, "Tape position error at end-of-medium"},
    {0x3B03, "Tape or electronic vertical forms unit not ready"},
    {0x3B04, "Slew failure"},
    {0x3B05, "Paper jam"},
    {0x3B06, "Failed to sense top-of-form"},
    {0x3B07, "Failed to sense bottom-of-form"},
    {0x3B08, "Reposition error"},
    {0x3B09, "Read past end of medium"},
    {0x3B0A, "Read past beginning of medium"},
    {0x3B0B, "Position past end of medium"},
    {0x3B0C, "Position past beginning of medium"},
    {0x3B0D, "Medium destination element full"},
    {0x3B0E, "Medium source element empty"},
    {0x3B0F, "End of medium reached"},
    {0x3B11, "Medium magazine not accessible"},
    {0x3B12, "Medium magazine removed"},
    {0x3B13, "Medium magazine inserted"},
    {0x3B14, "Medium magazine locked"},
    {0x3B15, "Medium magazine unlocked"},
    {0x3B16, "Mechanical positioning or changer error"},
    {0x3D00, "Invalid bits in identify message"},
    {0x3E00, "Logical unit has not self-configured yet"},
    {0x3E01, "Logical unit failure"},
    {0x3E02, "Timeout on logical unit"},
    {0x3E03, "Logical unit failed self-test"},
    {0x3E04, "Logical unit unable to update self-test log"},
    {0x3F00, "Target operating conditions have changed"},
    {0x3F01, "Microcode has been changed"},
    {0x3F02, "Changed operating definition"},
    {0x3F03, "Inquiry data has changed"},
    {0x3F04, "Component device attached"},
    {0x3F05, "Device identifier changed"},
    {0x3F06, "Redundancy group created or modified"},
    {0x3F07, "Redundancy group deleted"},
    {0x3F08, "Spare created or modified"},
    {0x3F09, "Spare deleted"},
    {0x3F0A, "Volume set created or modified"},
    {0x3F0B, "Volume set deleted"},
    {0x3F0C, "Volume set deassigned"},
    {0x3F0D, "Volume set reassigned"},
    {0x3F0E, "Reported LUNs data has changed"},
    {0x3F10, "Medium loadable"},
    {0x3F11, "Medium auxiliary memory accessible"},
    {0x4000, "RAM failure (should use 40 nn)"},
    {0x4100, "Data path failure (should use 40 nn)"},
    {0x4200, "Power-on or self-test failure (should use 40 nn)"},
    {0x4300, "Message error"},
    {0x4400, "Internal target failure"},
    {0x4500, "Select or reselect failure"},
    {0x4600, "Unsuccessful soft reset"},
    {0x4700, "SCSI parity error"},
    {0x4701, "Data phase CRC error detected"},
    {0x4702, "SCSI parity error detected during ST data phase"},
    {0x4703, "Information unit iuCRC error detected"},
    {0x4704, "Asynchronous information protection error detected"},
    {0x4800, "Initiator detected error message received"},
    {0x4900, "Invalid message error"},
    {0x4A00, "Command phase error"},
    {0x4B00, "Data phase error"},
    {0x4C00, "Logical unit failed self-configuration"},
    {0x4E00, "Overlapped commands attempted"},
    {0x5000, "Write append error"},
    {0x5001, "Write append position error"},
    {0x5002, "Position error related to timing"},
    {0x5100, "Erase failure"},
    {0x5300, "Media load or eject failed"},
    {0x5301, "Unload tape failure"},
    {0x5302, "Medium removal prevented"},
    {0x5400, "SCSI to host system interface failure"},
    {0x5500, "System Resource failure"},
    {0x5501, "System Buffer full"},
    {0x5502, "Insufficient reservation resources"},
    {0x5503, "Insufficient resources"},
    {0x5504, "Insufficient registration resources"},
    {0x5700, "Unable to recover table-of-contents"},
    {0x5800, "Generation does not exist"},
    {0x5900, "Updated block read"},
    {0x5A00, "Operator request or state change input (UNSPECIFIED)"},
    {0x5A01, "Operator medium removal request"},
    {0x5A02, "Operator selected write protect"},
    {0x5A03, "Operator selected write permit"},
    {0x5B00, "Log exception"},
    {0x5B01, "Threshold condition met"},
    {0x5B02, "Log counter at maximum"},
    {0x5B03, "Log list codes exhausted"},
    {0x5C00, "RPL status change"},
    {0x5C01, "Spindles synchronized"},
    {0x5C02, "Spindles not synchronized"},
    {0x5D00, "Failure prediction threshold exceeded"},
    {0x5D01, "Media failure prediction threshold exceeded"},
    {0x5D10, "Hardware impending failure general hard drive failure"},
    {0x5D11, "Hardware impending failure drive error rate too high"},
    {0x5D12, "Hardware impending failure data error rate too high"},
    {0x5D13, "Hardware impending failure seek error rate too high"},
    {0x5D14, "Hardware impending failure too many block reassigns"},
    {0x5D15, "Hardware impending failure access times too high"},
    {0x5D16, "Hardware impending failure start unit times too high"},
    {0x5D17, "Hardware impending failure channel parametrics"},
    {0x5D18, "Hardware impending failure controller detected"},
    {0x5D19, "Hardware impending failure throughput performance"},
    {0x5D1A, "Hardware impending failure seek time performance"},
    {0x5D1B, "Hardware impending failure spin-up retry count"},
    {0x5D1C, "Hardware impending failure drive calibration retry count"},
    {0x5D20, "Controller impending failure general hard drive failure"},
    {0x5D21, "Controller impending failure drive error rate too high"},
    {0x5D22, "Controller impending failure data error rate too high"},
    {0x5D23, "Controller impending failure seek error rate too high"},
    {0x5D24, "Controller impending failure too many block reassigns"},
    {0x5D25, "Controller impending failure access times too high"},
    {0x5D26, "Controller impending failure start unit times too high"},
    {0x5D27, "Controller impending failure channel parametrics"},
    {0x5D28, "Controller impending failure controller detected"},
    {0x5D29, "Controller impending failure throughput performance"},
    {0x5D2A, "Controller impending failure seek time performance"},
    {0x5D2B, "Controller impending failure spin-up retry count"},
    {0x5D2C, "Controller impending failure drive calibration retry count"},
    {0x5DFF, "Failure prediction threshold exceeded (FALSE)"},
    {0x5E00, "Low power condition on"},
    {0x5E01, "Idle condition activated by timer"},
    {0x5E02, "Standby condition activated by timer"},
    {0x5E03, "Idle condition activated by command"},
    {0x5E04, "Standby condition activated by command"},
    {0x5E41, "Power state change to active"},
    {0x5E42, "Power state change to idle"},
    {0x5E43, "Power state change to standby"},
    {0x5E45, "Power state change to sleep"},
    {0x5E47, "Power state change to device control"},
    {0x6000, "Lamp failure"},
    {0x6100, "Video acquisition error"},
    {0x6101, "Unable to acquire video"},
    {0x6102, "Out of focus"},
    {0x6200, "Scan head positioning error"},
    {0x6300, "End of user area encountered on this track"},
    {0x6301, "Packet does not fit in available space"},
    {0x6400, "Illegal mode for this track"},
    {0x6401, "Invalid packet size"},
    {0x6500, "Voltage fault"},
    {0x6600, "Automatic document feeder cover up"},
    {0x6601, "Automatic document feeder lift up"},
    {0x6602, "Document jam in automatic document feeder"},
    {0x6603, "Document miss feed automatic in document feeder"},
    {0x6700, "Configuration failure"},
    {0x6701, "Configuration of incapable logical units failed"},
    {0x6702, "Add logical unit failed"},
    {0x6703, "Modification of logical unit failed"},
    {0x6704, "Exchange of logical unit failed"},
    {0x6705, "Remove of logical unit failed"},
    {0x6706, "Attachment of logical unit failed"},
    {0x6707, "Creation of logical unit failed"},
    {0x6800, "Logical unit not configured"},
    {0x6900, "Data loss on logical unit"},
    {0x6901, "Multiple logical unit failures"},
    {0x6902, "Parity/data mismatch"},
    {0x6A00, "Informational, refer to log"},
    {0x6B00, "State change has occurred"},
    {0x6B01, "Redundancy level got better"},
    {0x6B02, "Redundancy level got worse"},
    {0x6C00, "Rebuild failure occurred"},
    {0x6D00, "Recalculate failure occurred"},
    {0x6E00, "Command to logical unit failed"},
    {0x6F00, "Copy protection key exchange failure, authentication failure"},
    {0x6F01, "Copy protection key exchange failure, key not present"},
    {0x6F02, "Copy protection key exchange failure, key not established"},
    {0x6F03, "Read of scrambled sector without authentication"},
    {0x6F04, "Media region code is mismatched to logical unit region"},
    {0x6F05, "Drive region must be permanent/Region reset count error"},
    {0x7100, "Decompression exception long algorithm ID"},
    {0x7200, "Session fixation error"},
    {0x7201, "Session fixation error writing lead-in"},
    {0x7202, "Session fixation error writing lead-out"},
    {0x7203, "Session fixation error, incomplete track in session"},
    {0x7204, "Empty or partially written reserved track"},
    {0x7205, "No more track reservations allowed"},
    {0x7300, "CD control error"},
    {0x7301, "Power calibration area almost full"},
    {0x7302, "Power calibration area is full"},
    {0x7303, "Power calibration area error"},
    {0x7304, "Program memory area update failure"},
    {0x7305, "Program memory area is full"},
    {0x7306, "Program memory area is (almost) full"},
    {0xB900, "Play operation aborted"},
    {0xBF00, "Loss of streaming"},
};

// The row count is fixed at compile time, so any edit that adds or removes a row must also change
// this number.
static_assert(std::size(kAscTexts) == 394);

// Indexed by the sense key, 0 to 14, in the standard order: index 2 is Not Ready, 5 Illegal
// Request, 6 Unit Attention. Key 15 has no entry.
constexpr std::array<const char*, 15> kKeyNames = {"No Sense",
                                                   "Recovered Error",
                                                   "Not Ready",
                                                   "Medium Error",
                                                   "Hardware Error",
                                                   "Illegal Request",
                                                   "Unit Attention",
                                                   "Data Protect",
                                                   "Blank Check",
                                                   "Vendor-Specific",
                                                   "Copy Aborted",
                                                   "Aborted Command",
                                                   "Equal (now obsolete)",
                                                   "Volume Overflow",
                                                   "Miscompare"};

// Each pair must be strictly greater than the one before it. That keeps the order ascText's binary
// search needs and also rules out duplicate pairs.
constexpr bool sortedByPair() {
  // The >= rejects an equal neighbour as well as a descending one.
  for (std::size_t i = 1; i < std::size(kAscTexts); ++i)
    if (kAscTexts[i - 1].pair >= kAscTexts[i].pair) return false;
  return true;
}
// A row placed out of order stops the build, instead of making ascText miss rows at run time.
static_assert(sortedByPair());

// Used by SCS_GetStringFromSense, which passes the key byte without masking it.
const char* keyName(std::uint8_t key) {
  // Any value from 15 up, including a key byte with high bits set such as 0x85, gives "Unknown
  // Sense Code".
  return key < kKeyNames.size() ? kKeyNames[key] : "Unknown Sense Code";
}

// A pair missing from the table gives an empty text, never null, so the result can go straight
// into a %s.
const char* ascText(std::uint8_t asc, std::uint8_t ascq) {
  // ASC in the high byte, ASCQ in the low: ASC 3Ah with ASCQ 01h forms 0x3A01, "Medium not
  // present, tray closed".
  const std::uint16_t pair = static_cast<std::uint16_t>(asc << 8 | ascq);
  const auto* end = std::end(kAscTexts);
  // Returns the first row whose pair is not below the wanted one. For 0x0408 that is the 0x0408
  // row; for the absent 0x0405 it is the 0x0407 row.
  const auto* it =
      std::lower_bound(std::begin(kAscTexts), end, pair,
                       [](const AscText& row, std::uint16_t p) { return row.pair < p; });
  // Only an exact match counts. The neighbour lower_bound lands on for an absent pair, or end past
  // the last row, yields the empty text.
  return it != end && it->pair == pair ? it->text : "";
}

// ---- Classes: the first rule that matches wins; a sense no rule names is unlisted ----

using quillion::SenseClass;
namespace sense_key = quillion::sense_key;

// It is -1, which no 8-bit sense value from 0 to 255 can equal; that is why the pattern fields are
// int.
constexpr int kAny = -1;

// A key, ASC and ASCQ to match; kAny matches every value.
struct SensePattern {
  // Each field holds the exact value to match or kAny.
  int key;
  int asc;
  int ascq;

  // All three fields must match, so a pattern of three kAny matches every sense.
  constexpr bool matches(const MMC_SenseData& s) const {
    return field(key, s.key) && field(asc, s.code) && field(ascq, s.qualifier);
  }
  // The 8-bit value is promoted to int for the comparison.
  static constexpr bool field(int wanted, std::uint8_t value) {
    return wanted == kAny || wanted == value;
  }
};

// Pairs a pattern with the class classifySense returns when it is the first to match.
struct SenseRule {
  SensePattern when;
  SenseClass sense;
};

// Order matters because classifySense takes the first match. The ASC rules sit before the key
// rules, so Not Ready with ASC 3Ah is NoMedium, not NotReady, and a unit attention with ASC 28h is
// MediumChanged, not Retry. The three 04h qualifiers come before the general Not Ready rule, so
// Not Ready 04h/01h is BecomingReady while 04h/02h falls to NotReady.
constexpr SenseRule kSenseRules[] = {
    {{kAny, 0x3A, kAny}, SenseClass::NoMedium},
    // Drives report these as unit attentions, some as not ready.
    {{kAny, 0x28, kAny}, SenseClass::MediumChanged},  // not ready to ready: medium may have changed
    {{kAny, 0x29, kAny}, SenseClass::Reset},          // power on, reset
    {{sense_key::kNotReady, 0x04, 0x01}, SenseClass::BecomingReady},
    {{sense_key::kNotReady, 0x04, 0x04}, SenseClass::LongWriteInProgress},  // format
    {{sense_key::kNotReady, 0x04, 0x07}, SenseClass::LongWriteInProgress},  // operation
    {{sense_key::kNotReady, 0x04, 0x08}, SenseClass::LongWriteInProgress},  // long write
    {{sense_key::kNotReady, kAny, kAny}, SenseClass::NotReady},
    // The command was not run: an event was reported instead, or the exchange broke off.
    {{sense_key::kUnitAttention, kAny, kAny}, SenseClass::Retry},
    {{sense_key::kAbortedCommand, kAny, kAny}, SenseClass::Retry},
    {{sense_key::kIllegalRequest, kAny, kAny}, SenseClass::Refused},
    {{sense_key::kDataProtect, kAny, kAny}, SenseClass::Refused},
    {{sense_key::kNoSense, kAny, kAny}, SenseClass::None},
    {{sense_key::kRecoveredError, kAny, kAny}, SenseClass::None},
    {{sense_key::kMediumError, kAny, kAny}, SenseClass::Fail},
    {{sense_key::kHardwareError, kAny, kAny}, SenseClass::Fail},
};

// Refused reads that say the blocks cannot be read; any other refusal may pass.
constexpr SensePattern kUnreadable[] = {
    {sense_key::kMediumError, kAny, kAny},
    {sense_key::kIllegalRequest, 0x21, kAny},  // logical block address out of range
    {sense_key::kIllegalRequest, 0x64, kAny},  // illegal mode for this track
};

// Refusals of the command as such: no retry and no other medium state makes it pass.
constexpr SensePattern kRefusals[] = {
    {sense_key::kIllegalRequest, kAny, kAny},
    {sense_key::kDataProtect, kAny, kAny},
};

}  // namespace

namespace quillion {

// The key is masked to its low four bits first. A key byte of 0x86 thus matches as a unit
// attention and comes out Retry, unless its ASC is 3Ah, 28h or 29h.
SenseClass classifySense(const MMC_SenseData& s) {
  // Only the key's four bits, as for the questions below.
  const MMC_SenseData keyed{static_cast<std::uint8_t>(s.key & 0x0F), s.code, s.qualifier};
  // Rules are tried in table order, so a later rule never sees a sense that an earlier one took.
  for (const SenseRule& rule : kSenseRules) {
    if (rule.when.matches(keyed)) return rule.sense;
  }
  // Reached only for keys no rule names, such as Blank Check or Miscompare, and only when the ASC
  // is not 3Ah, 28h or 29h.
  return SenseClass::Unlisted;
}

// True for any Illegal Request or Data Protect sense, whatever the ASC. It ignores the rule order
// of classifySense, so an Illegal Request with ASC 3Ah is a refusal here although classifySense
// calls it NoMedium.
bool senseRefusesCommand(const MMC_SenseData& s) {
  // The same four-bit mask as classifySense, so all three questions read the key alike.
  const MMC_SenseData keyed{static_cast<std::uint8_t>(s.key & 0x0F), s.code, s.qualifier};
  return std::ranges::any_of(kRefusals, [&](const SensePattern& p) { return p.matches(keyed); });
}

// True for any Medium Error sense, and for Illegal Request only with ASC 21h or 64h. An Illegal
// Request with ASC 24h, invalid field in CDB, gives false.
bool senseMarksUnreadable(const MMC_SenseData& s) {
  // Only the key's four bits: a sense that did not come through the parser may carry more.
  const MMC_SenseData keyed{static_cast<std::uint8_t>(s.key & 0x0F), s.code, s.qualifier};
  return std::ranges::any_of(kUnreadable,
                             [&](const SensePattern& p) { return p.matches(keyed); });
}

}  // namespace quillion

// Writes a one-line description into text, which must hold kSCS_TextCapacity bytes. snprintf
// truncates longer output to that size and always ends it with a NUL.
void SCS_GetStringFromSense(const MMC_SenseData* sense, char* text) {
  // A null text buffer makes the call do nothing.
  if (!text) return;
  // Cleared first, so a null sense leaves an empty string behind.
  text[0] = '\0';
  if (!sense) return;
  // An all-zero sense gets a fixed phrase instead of the bracketed form.
  if (sense->key == 0 && sense->code == 0 && sense->qualifier == 0) {
    std::snprintf(text, kSCS_TextCapacity, "No Sense code.");
    return;
  }
  // The hex fields print in lower case: key 2 with 3Ah/01h gives "((02h, 3ah, 01h), Not Ready,
  // Medium not present, tray closed)". A pair missing from the table leaves nothing after the last
  // comma.
  std::snprintf(text, kSCS_TextCapacity, "((%02xh, %02xh, %02xh), %s, %s)", sense->key, sense->code,
                sense->qualifier, keyName(sense->key), ascText(sense->code, sense->qualifier));
}
