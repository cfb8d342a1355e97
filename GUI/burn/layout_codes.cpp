// SPDX-License-Identifier: GPL-2.0-or-later
#include "burn/layout_codes.h"

#include <algorithm>
#include <iterator>

namespace quillion {

namespace {

// layoutTypeRow searches this table by code, so a code with no row, such as 7, 9 or 11, gives
// null.
constexpr LayoutTypeRow kLayoutTypes[] = {
    {kLayoutNone, "none", "BaseLayoutWinCtlr", ""},
    {kLayoutData, "data disc, picture CD", "DataWinCtlr, PictureWinCtlr", "DataDoc, PictureCDDoc"},
    {kLayoutAudio, "audio CD", "AudioWinCtlr", "AudioDoc"},
    {kLayoutMixedMode, "mixed-mode CD", "MixedModeWinCtlr", "MixedModeDoc"},
    {kLayoutCDExtra, "CD Extra", "CDExtraWinCtlr", "CDExtraDoc"},
    {kLayoutMP3, "MP3 CD", "Mp3WinCtlr", "MP3CDDoc"},
    {kLayoutVCD, "Video CD", "VCDWinCtlr", "VCDMovieDoc"},
    {kLayoutSVCD, "Super Video CD", "SVCDWinCtlr", "SVCDMovieDoc"},
    {kLayoutCopy, "disc copy and multiple copy", "CDCopyWinCtlr, MultipleCDCopyWinCtlr",
     "CDCopyDoc, MultipleCDCopyDoc"},
    {kLayoutLiveAudio, "live audio recording", "LiveAudioWinCtlr", "LiveAudioDoc"},
};

// Each code follows the header's bit scheme: for example, 513 is Joliet's 2 in bits 8-11 (512)
// plus HFS's 1 in the low nibble.
constexpr DataFormatRow kDataFormats[] = {
    {1, "HFS"},
    {2, "HFS Plus"},
    {16, "UDF 1.02"},
    {32, "UDF 1.50"},
    {64, "UDF in DVD-Video order"},
    {256, "ISO9660"},
    {257, "ISO9660 + HFS hybrid"},
    {258, "ISO9660 + HFS Plus hybrid"},
    {512, "ISO9660 with Joliet"},
    {513, "Joliet + HFS hybrid"},
    {514, "Joliet + HFS Plus hybrid"},
};

// The kinds whose job kind is not their layout kind.
struct JobKindException {
  int layoutType;
  JobPurpose purpose;
  BP_JobKind kind;
};
// For MP3, the burn uses the data job kind and the sizing pass the MP3 CD kind. A later matching
// row would override an earlier one; each pair appears once here.
constexpr JobKindException kJobKindExceptions[] = {
    {kLayoutMP3, JobPurpose::kBurn, kBP_KindData},
    {kLayoutMP3, JobPurpose::kSizing, kBP_KindMP3CD},
    {kLayoutLiveAudio, JobPurpose::kBurn, kBP_KindAudio},
    {kLayoutLiveAudio, JobPurpose::kSizing, kBP_KindAudioPlain},
};

// Kinds that write no data a reader could check block by block.
constexpr int kUnverifiedKinds[] = {kLayoutAudio, kLayoutVCD, kLayoutSVCD, kLayoutCopy,
                                    kLayoutLiveAudio};

}  // namespace

const LayoutTypeRow* layoutTypeRow(int code) {
  // The projection compares each row's `code` with the one sought.
  const auto* it = std::ranges::find(kLayoutTypes, code, &LayoutTypeRow::code);
  return it == std::end(kLayoutTypes) ? nullptr : it;
}

const DataFormatRow* dataFormatRow(std::uint32_t code) {
  const auto* it = std::ranges::find(kDataFormats, code, &DataFormatRow::code);
  return it == std::end(kDataFormats) ? nullptr : it;
}

std::span<const DataFormatRow> dataFormatRows() {
  return kDataFormats;
}

BP_JobCode layoutJobCode(int layoutType, std::uint32_t dstRef, JobPurpose purpose) {
  // `<= kLayoutNone` rejects 0 and every negative code. Copy and unknown codes also give 0.
  if (layoutType == kLayoutCopy || layoutType <= kLayoutNone || !layoutTypeRow(layoutType))
    return 0;
  // Unless an exception row matches, the layout code itself is the job kind: kLayoutAudio, 2,
  // gives job kind 2.
  auto kind = static_cast<BP_JobKind>(layoutType);
  for (const JobKindException& e : kJobKindExceptions)
    if (e.layoutType == layoutType && e.purpose == purpose) kind = e.kind;
  return BP_MakeJobCode(
      kind, isImageWriterRef(dstRef) ? kBP_RouteLayoutToImage : kBP_RouteLayoutToDrives);
}

BP_JobCode copyJobCode(std::uint32_t srcRef, std::uint32_t dstRef) {
  // The source is tested first, so an image-writer source goes to drives whatever the destination
  // is.
  if (srcRef == kBP_NativeImageWriter)
    return BP_MakeJobCode(kBP_KindDeviceCopy, kBP_RouteImageToDrives);
  if (isImageWriterRef(dstRef)) return BP_MakeJobCode(kBP_KindDeviceCopy, kBP_RouteDriveToImage);
  return BP_MakeJobCode(kBP_KindDeviceCopy, kBP_RouteDriveToDrives);
}

bool kindOffersVerification(int layoutType, std::uint32_t formatType) {
  // Only a data layout is refused for DVD-Video order (64). A mixed-mode layout with format 64
  // still offers verification.
  if (std::ranges::find(kUnverifiedKinds, layoutType) != std::end(kUnverifiedKinds)) return false;
  return !(layoutType == kLayoutData && formatType == kFormatDVDVideo);
}

}  // namespace quillion
