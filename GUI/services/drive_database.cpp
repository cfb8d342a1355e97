// SPDX-License-Identifier: GPL-2.0-or-later
#include "services/drive_database.h"

#include <algorithm>
#include <span>

#include "framework/xdg_paths.h"
#include "quillion_mpeg/byte_order.h"

namespace quillion {

namespace {

// The four bytes every database file starts with: parseDriveDatabase refuses a file whose header
// lacks them, and encodeDriveDatabase writes them at offset 0.
constexpr std::uint8_t kMagic[4] = {0x88, 0x88, 0xB7, 0xBD};

// Offsets in the header and in a record.
namespace hdr {
// The magic takes bytes 0 to 3, the format word bytes 4 and 5, and the version bytes 6 to 9.
// encodeDriveDatabase leaves the rest of the 140-byte header zero.
constexpr std::size_t kMagicAt = 0, kFormatAt = 4, kVersionAt = 6;
}
namespace rec {
// Offsets inside one 129-byte record. Byte 0 is nonzero while another record follows. Each text
// field has one byte more than its text: 8 + 1 for the vendor, 16 + 1 for the model. Bytes 1 to
// 32, 59 to 72 and 101 to 108 are never read, and encodeRecord leaves them zero.
constexpr std::size_t kMore = 0, kVendor = 33, kVendorBytes = 9, kModel = 42, kModelBytes = 17;
constexpr std::size_t kAdapter = 73, kScsiId = 74, kLun = 75, kDriveType = 76, kBaseModel = 78;
constexpr std::size_t kFlags = 80;  // eleven one-byte flags, in DC_DeviceCap order
constexpr std::size_t kCdrSpeed = 91, kRwSpeed = 95, kOnlyWrite10 = 99, kBurnProof = 100;
constexpr std::size_t kDvdrSpeed = 109, kDvdrwSpeed = 113, kNotInList = 117;
constexpr std::size_t kDisableJustSpeed = 119, kOverburn = 121, kHaiType = 123;
constexpr std::size_t kCdText = 125, kWriteSubChannel = 126, kAeSpeed = 127, kBunFormat = 128;
}  // namespace rec

// The address of the i-th one-byte flag, in the order the file stores them from kFlags on.
// decodeRecord and encodeRecord both go through this table, so the order is defined once. Callers
// pass i from 0 to 10 only.
std::uint8_t* flagField(DC_DeviceCap& c, int i) {
  std::uint8_t* const fields[11] = {&c.bReadCDDA,   &c.bSwapCDDA,   &c.bReadSubChannel,
                                    &c.bValueInBCD, &c.bReWritable, &c.bTAO,
                                    &c.bDAO,        &c.bVPW,        &c.bFPW,
                                    &c.bRawDAO,     &c.bSAO};
  return fields[i];
}

// A NUL-terminated text in a fixed field. The last byte is room for the NUL: a field without
// one is cut there, as the drive's own record (8 + 1 and 16 + 1 bytes) could hold no more.
QByteArray fixedText(std::span<const std::uint8_t> field) {
  // Counts bytes up to the first NUL, looking at no more than size - 1 of them. A 9-byte vendor
  // field holding "ACME" and then zeros gives 4 bytes; nine nonzero bytes give 8.
  std::size_t n = 0;
  while (n + 1 < field.size() && field[n]) ++n;
  return QByteArray(reinterpret_cast<const char*>(field.data()), static_cast<qsizetype>(n));
}

// Copies at most size - 1 bytes and writes no NUL itself. The terminator and the padding are the
// zeros already in the buffer from encodeDriveDatabase, so a 20-byte model is cut to 16 and byte
// 17 stays 0.
void putText(std::span<std::uint8_t> field, const QByteArray& text) {
  const auto n = std::min<std::size_t>(static_cast<std::size_t>(text.size()), field.size() - 1);
  std::copy_n(text.constData(), n, field.begin());
}

// One whole record: the caller hands exactly kBdbRecordBytes, so no field falls outside.
DriveRecord decodeRecord(ByteReader r) {
  // Every number is read little-endian at its fixed offset. The text fields lose their NUL and
  // anything after it.
  DriveRecord out;
  out.vendor = fixedText(r.bytes(rec::kVendor, rec::kVendorBytes));
  out.model = fixedText(r.bytes(rec::kModel, rec::kModelBytes));
  DC_DeviceCap& c = out.cap;
  c.bAdapterNum = r.u8(rec::kAdapter);
  c.bSCSI_ID = r.u8(rec::kScsiId);
  c.bLUN = r.u8(rec::kLun);
  c.wDriveType = r.le16(rec::kDriveType);
  c.wBaseModel = r.le16(rec::kBaseModel);
  for (int i = 0; i < 11; ++i) *flagField(c, i) = r.u8(rec::kFlags + static_cast<std::size_t>(i));
  c.dwCDRSpeedFlag = r.le32(rec::kCdrSpeed);
  c.dwRWSpeedFlag = r.le32(rec::kRwSpeed);
  c.bOnlyWrite10 = r.u8(rec::kOnlyWrite10);
  c.bBurnProof = r.u8(rec::kBurnProof);
  c.dwDVDRSpeedFlag = r.le32(rec::kDvdrSpeed);
  c.dwDVDRWSpeedFlag = r.le32(rec::kDvdrwSpeed);
  c.wNotInSupportedList = r.le16(rec::kNotInList);
  c.wDisableJustSpeed = r.le16(rec::kDisableJustSpeed);
  c.wOverburn = r.le16(rec::kOverburn);
  c.wHAIType = r.le16(rec::kHaiType);
  c.bCDText = r.u8(rec::kCdText);
  c.bWriteSubChannel = r.u8(rec::kWriteSubChannel);
  c.bAESpeed = r.u8(rec::kAeSpeed);
  c.bBUNFormat = r.u8(rec::kBunFormat);
  return out;
}

// The caller must hand a zero-filled span, since unwritten bytes and text padding stay as they
// are. Only the last record gets 0 in byte 0, which is where parseDriveDatabase stops.
void encodeRecord(std::span<std::uint8_t> r, const DriveRecord& in, bool last) {
  r[rec::kMore] = last ? 0 : 1;
  putText(r.subspan(rec::kVendor, rec::kVendorBytes), in.vendor);
  putText(r.subspan(rec::kModel, rec::kModelBytes), in.model);
  // A copy, because flagField needs a non-const DC_DeviceCap.
  DC_DeviceCap c = in.cap;
  r[rec::kAdapter] = c.bAdapterNum;
  r[rec::kScsiId] = c.bSCSI_ID;
  r[rec::kLun] = c.bLUN;
  le::put16(r, rec::kDriveType, c.wDriveType);
  le::put16(r, rec::kBaseModel, c.wBaseModel);
  for (int i = 0; i < 11; ++i) r[rec::kFlags + static_cast<std::size_t>(i)] = *flagField(c, i);
  le::put32(r, rec::kCdrSpeed, c.dwCDRSpeedFlag);
  le::put32(r, rec::kRwSpeed, c.dwRWSpeedFlag);
  r[rec::kOnlyWrite10] = c.bOnlyWrite10;
  r[rec::kBurnProof] = c.bBurnProof;
  le::put32(r, rec::kDvdrSpeed, c.dwDVDRSpeedFlag);
  le::put32(r, rec::kDvdrwSpeed, c.dwDVDRWSpeedFlag);
  le::put16(r, rec::kNotInList, c.wNotInSupportedList);
  le::put16(r, rec::kDisableJustSpeed, c.wDisableJustSpeed);
  le::put16(r, rec::kOverburn, c.wOverburn);
  le::put16(r, rec::kHaiType, c.wHAIType);
  r[rec::kCdText] = c.bCDText;
  r[rec::kWriteSubChannel] = c.bWriteSubChannel;
  r[rec::kAeSpeed] = c.bAESpeed;
  r[rec::kBunFormat] = c.bBUNFormat;
}

std::span<const std::uint8_t> bytesOf(const QByteArray& a) {
  return {reinterpret_cast<const std::uint8_t*>(a.constData()), static_cast<std::size_t>(a.size())};
}

}  // namespace

// No magic or format check: any file of at least 10 bytes yields whatever bytes 6 to 9 hold, and
// an empty or missing file yields 0.
std::uint32_t driveDatabaseVersion(const QByteArray& bytes) {
  // Missing bytes count as 0, which is what the shared reader's zero-filling form answers.
  return le::get32(bytesOf(bytes), hdr::kVersionAt);
}

std::optional<DriveDatabase> parseDriveDatabase(const QByteArray& bytes) {
  ByteReader file(bytesOf(bytes));
  // The whole 140-byte header must be present, with the magic and format word 1000h.
  if (!file.holds(0, kBdbHeaderBytes) || !file.matches(hdr::kMagicAt, kMagic) ||
      file.le16(hdr::kFormatAt) != kBdbFormat)
    return std::nullopt;
  DriveDatabase db;
  db.version = file.le32(hdr::kVersionAt);
  // A 398-byte file (140 + 2 × 129) gives records at 140 and 269, and the loop ends when at
  // reaches 398. A bare 140-byte header gives a database with no records. Bytes after a record
  // marked last are ignored.
  for (std::size_t at = kBdbHeaderBytes; at < file.size(); at += kBdbRecordBytes) {
    const auto record = file.bytes(at, kBdbRecordBytes);
    if (record.empty()) return std::nullopt;  // a record cut short: not whole
    db.records.push_back(decodeRecord(ByteReader(record)));
    // The check comes after push_back, so the record marked last is kept.
    if (record[rec::kMore] == 0) break;
  }
  return db;
}

QByteArray encodeDriveDatabase(const DriveDatabase& database) {
  // Sized exactly and zero-filled. With no records the output is just the header, which parses
  // back to an empty record list.
  QByteArray out(
      static_cast<qsizetype>(kBdbHeaderBytes + kBdbRecordBytes * database.records.size()), '\0');
  const std::span<std::uint8_t> p(reinterpret_cast<std::uint8_t*>(out.data()),
                                  static_cast<std::size_t>(out.size()));
  std::copy(std::begin(kMagic), std::end(kMagic), p.begin() + hdr::kMagicAt);
  le::put16(p, hdr::kFormatAt, kBdbFormat);
  le::put32(p, hdr::kVersionAt, database.version);
  for (std::size_t i = 0; i < database.records.size(); ++i)
    encodeRecord(p.subspan(kBdbHeaderBytes + i * kBdbRecordBytes, kBdbRecordBytes),
                 database.records[i], i + 1 == database.records.size());
  return out;
}

// The downloaded file must parse in full, and its version must be strictly higher. An installed
// file that is missing or short counts as version 0, so any whole download of version 1 or more
// replaces it.
bool shouldUpdateDriveDatabase(const QByteArray& installed, const QByteArray& downloaded) {
  const auto db = parseDriveDatabase(downloaded);
  return db && db->version > driveDatabaseVersion(installed);
}

bool recordMatches(const DriveRecord& record, const char* vendor, const char* model) {
  // A null vendor or model never matches. Models compare byte for byte up to the drive's NUL, with
  // no trimming.
  if (!vendor || !model || record.model != QByteArray(model)) return false;
  return record.vendor == QByteArray(vendor) || (vendor[0] == ' ' && record.vendor.isEmpty());
}

QString userDriveDatabasePath() {
  return userDataDir() + '/' + QLatin1String(kBdbFileName);
}

QString installedDriveDatabasePath() {
  return installedDataFile(QLatin1String(kBdbFileName));
}

}  // namespace quillion
