// SPDX-License-Identifier: GPL-2.0-or-later
#include "documents/layout_document_kinds.h"

#include <QStringList>
#include <algorithm>
#include <array>

#include "documents/layout_document.h"
#include "framework/document_controller.h"
#include "layout/picture_layout_ctlr.h"

namespace quillion {

namespace {

// Each kind's key groups are built from bit masks: a data disc has the tree, filter, ISO and XA
// groups.
constexpr unsigned kDataDiscKeys =
    kKeysDestination | kKeysTree | kKeysDataFilter | kKeysIsoOptions | kKeysCdRomXA;
// An audio disc has the track list and its title and CD-Text instead of a tree.
constexpr unsigned kAudioKeys =
    kKeysDestination | kKeysList | kKeysTitleAndCdText | kKeysDataFilter;
// A mixed disc takes every data disc group plus the audio list and title.
constexpr unsigned kMixedKeys = kDataDiscKeys | kKeysList | kKeysTitleAndCdText;
// A copy only needs where to write and what to read.
constexpr unsigned kCopyKeys = kKeysDestination | kKeysSource;
// Movie discs keep a list of movies but no tree or filter.
constexpr unsigned kMovieKeys = kKeysDestination | kKeysList;

// clang-format off
constexpr std::array kKinds{
  //         type name            document class        controller class         window file          kind format SAO    XA     title key                  extension   views, key groups
  LayoutKind{"Data CD",           "DataDoc",            "DataWinCtlr",           "DataDoc",            1,  2,   false, false, "Data CD Title",           "qldata",   kDataLayoutView, kDataDiscKeys | kKeysDiscSpan},
  LayoutKind{"Audio CD",          "AudioDoc",           "AudioWinCtlr",          "AudioDoc",           2,  0,   true,  false, "Audio CD Title",          "qlaudio",  kAudioLayoutView, kAudioKeys, SmartSAO::kOn},
  LayoutKind{"Mixed CD",          "MixedModeDoc",       "MixedModeWinCtlr",      "MixedModeDoc",       3,  512, false, false, "Mixed Mode CD Title",     "qlmixed",  kDataLayoutView | kAudioLayoutView, kMixedKeys, SmartSAO::kOn},
  LayoutKind{"CD Extra",          "CDExtraDoc",         "CDExtraWinCtlr",        "CDExtraDoc",         4,  512, false, true,  "CD Extra CD Title",       "qlextra",  kDataLayoutView | kAudioLayoutView, kMixedKeys, SmartSAO::kOn},
  LayoutKind{"MP3 CD",            "MP3CDDoc",           "Mp3WinCtlr",            "MP3CDDoc",           5,  512, false, false, "MP3 CD Title",            "qlmp3",    kDataLayoutView, kKeysDestination | kKeysTree | kKeysList, SmartSAO::kOff},
  LayoutKind{"Picture CD",        "PictureCDDoc",       "PictureWinCtlr",        "PictureCDDoc",       1,  512, false, false, "Picture CD Title",        "qlpicture", kDataLayoutView, kDataDiscKeys, SmartSAO::kOff, PictureLayoutCtlr::kPictureFilter},
  LayoutKind{"VCD Movie",         "VCDMovieDoc",        "VCDWinCtlr",            "VCDMovieDoc",        6,  0,   false, false, "VCD Movie CD Title",      "qlvcd",    kVcdLayoutView, kMovieKeys, SmartSAO::kOn},
  LayoutKind{"SVCD Movie",        "SVCDMovieDoc",       "SVCDWinCtlr",           "SVCDMovieDoc",       8,  0,   false, false, "SVCD Movie CD Title",     "qlsvcd",   kVcdLayoutView, kMovieKeys, SmartSAO::kOn},
  // A slide show is a movie disc whose movies are stills: the same windows make it.
  LayoutKind{"VCD Slide",         "VCDMovieDoc",        "VCDWinCtlr",            "VCDMovieDoc",        6,  0,   false, false, "VCD Movie CD Title",      "qlvcdslide",  kVcdLayoutView, kMovieKeys, SmartSAO::kOn},
  LayoutKind{"SVCD Slide",        "SVCDMovieDoc",       "SVCDWinCtlr",           "SVCDMovieDoc",       8,  0,   false, false, "SVCD Movie CD Title",     "qlsvcdslide", kVcdLayoutView, kMovieKeys, SmartSAO::kOn},
  LayoutKind{"CD Copy",           "CDCopyDoc",          "CDCopyWinCtlr",         "CDCopyDoc",          10, 0,   true,  false, "CD Copy Title",           "cdcp",     0, kCopyKeys, SmartSAO::kOn},
  LayoutKind{"MultipleCDCopy CD", "MultipleCDCopyDoc",  "MultipleCDCopyWinCtlr", "MultipleCDCopyDoc",  10, 0,   true,  false, "Multiple CD Copy Title",  "qlmulticopy", 0, kCopyKeys, SmartSAO::kOn},
  LayoutKind{"LiveAudio CD",      "LiveAudioDoc",       "LiveAudioWinCtlr",      "LiveAudioDoc",       12, 0,   true,  false, "Live Audio Title",        "qllive",   kAudioLayoutView, kAudioKeys, SmartSAO::kOn},
};
// clang-format on

std::unique_ptr<Document> makeDocument(const LayoutKind& kind) {
  // The document class is chosen by the kind's class name. "SVCDMovieDoc" also makes a
  // VCDMovieDoc. A name not listed falls back to a plain LayoutDocument, which uses the base
  // controller.
  const QString cls = QString::fromLatin1(kind.documentClass);
  if (cls == QLatin1String("DataDoc")) return std::make_unique<DataDoc>(kind);
  if (cls == QLatin1String("AudioDoc")) return std::make_unique<AudioDoc>(kind);
  if (cls == QLatin1String("LiveAudioDoc")) return std::make_unique<LiveAudioDoc>(kind);
  if (cls == QLatin1String("MixedModeDoc")) return std::make_unique<MixedModeDoc>(kind);
  if (cls == QLatin1String("CDExtraDoc")) return std::make_unique<CDExtraDoc>(kind);
  if (cls == QLatin1String("MP3CDDoc")) return std::make_unique<MP3CDDoc>(kind);
  if (cls == QLatin1String("CDCopyDoc")) return std::make_unique<CDCopyDoc>(kind);
  if (cls == QLatin1String("MultipleCDCopyDoc")) return std::make_unique<MultipleCDCopyDoc>(kind);
  if (cls == QLatin1String("PictureCDDoc")) return std::make_unique<PictureCDDoc>(kind);
  if (cls == QLatin1String("VCDMovieDoc") || cls == QLatin1String("SVCDMovieDoc"))
    return std::make_unique<VCDMovieDoc>(kind);
  return std::make_unique<LayoutDocument>(kind);
}

}  // namespace

// The span views the static table, so it stays valid for the life of the program.
std::span<const LayoutKind> layoutDocumentKinds() {
  return kKinds;
}

// A linear search by exact type name that returns the first match, or nullptr. The slide kinds
// share a class with the movie kinds but have their own type names.
const LayoutKind* findLayoutDocumentKind(const QString& typeName) {
  auto it = std::find_if(kKinds.begin(), kKinds.end(), [&](const LayoutKind& k) {
    return typeName == QLatin1String(k.typeName);
  });
  return it == kKinds.end() ? nullptr : &*it;
}

// These are the suffixes registered for the disc image type in registerLayoutDocumentTypes.
QStringList cdImageExtensions() {
  return {QStringLiteral("wlt"), QStringLiteral("iso"), QStringLiteral("dmg"),
          QStringLiteral("qdi"), QStringLiteral("bin"), QStringLiteral("cue"),
          QStringLiteral("cdr"), QStringLiteral("img")};
}

// Each kind is registered under its type name with its single extension. Each factory captures its
// table entry by reference, which is valid because the table is static.
void registerLayoutDocumentTypes(DocumentController& controller) {
  for (const LayoutKind& kind : kKinds) {
    controller.registerType(DocumentType{QString::fromLatin1(kind.typeName),
                                         {QString::fromLatin1(kind.extension)},
                                         [&kind] { return makeDocument(kind); }});
  }
  // Disc images then get a type of their own, whose documents are made from the CD Copy kind, so
  // CDCopyDoc::readFromFile receives them.
  const LayoutKind* copy = findLayoutDocumentKind(QLatin1String(kCDCopyType));
  controller.registerType(DocumentType{QString::fromLatin1(kCDImageType), cdImageExtensions(),
                                       [copy] { return makeDocument(*copy); }, false});
}

}  // namespace quillion
