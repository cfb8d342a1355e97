// SPDX-License-Identifier: GPL-2.0-or-later
#include "services/preference_keys.h"

#include <array>

#include "framework/defaults.h"
#include "framework/messages.h"

namespace quillion {

namespace {

using T = PreferenceType;

// Each entry gives the constant's name, the stored key, the type, whether start-up registers it,
// the number default and the colour default. Only the default that fits the type is used, and the
// other stays 0 or nullptr. The order here is the order preferenceKeys() hands out.
constexpr std::array kKeys{
    PreferenceKey{"VUKSkipSplashBoolKey", VUKSkipSplashBoolKey, T::Bool, true, 0, nullptr},
    PreferenceKey{"VUKNoPopUpDrawerKey", VUKNoPopUpDrawerKey, T::Bool, true, 0, nullptr},
    PreferenceKey{"VUKTestSrcSpeedKey", VUKTestSrcSpeedKey, T::Bool, true, 1, nullptr},
    PreferenceKey{"VUKTestSrcPromptKey", VUKTestSrcPromptKey, T::Integer, false, 0, nullptr},
    PreferenceKey{"VUKVerifyDataKey", VUKVerifyDataKey, T::Bool, true, 1, nullptr},
    PreferenceKey{"VUKVerifyDataTypeKey", VUKVerifyDataTypeKey, T::Integer, true, 0, nullptr},
    PreferenceKey{"VUKUseAllAvailableVolumesKey", VUKUseAllAvailableVolumesKey, T::Bool, true, 1,
                  nullptr},
    PreferenceKey{"VUKArrayOfUnselectedDrivesKey", VUKArrayOfUnselectedDrivesKey, T::StringList,
                  false, 0, nullptr},
    PreferenceKey{"VUKCacheSizeKey", VUKCacheSizeKey, T::Integer, true, 2048, nullptr},
    PreferenceKey{"VUKTextColor", VUKTextColor, T::Color, true, 0, "#000000"},
    PreferenceKey{"VUKBorderColor", VUKBorderColor, T::Color, true, 0, "#ff0000"},
    PreferenceKey{"VUKFillColor", VUKFillColor, T::Color, true, 0, "#0000ff"},
    PreferenceKey{"VUKFolderReplaceCDKey", VUKFolderReplaceCDKey, T::Bool, true, 0, nullptr},
    PreferenceKey{"VUKM4PTracksKey", VUKM4PTracksKey, T::Bool, true, 1, nullptr},
    PreferenceKey{"VUKAudioSwapToHDKey", VUKAudioSwapToHDKey, T::Bool, true, 1, nullptr},
    PreferenceKey{"VUKVolumeBalanceKey", VUKVolumeBalanceKey, T::Bool, true, 0, nullptr},
    PreferenceKey{"VUKAutoRunMP3Key", VUKAutoRunMP3Key, T::Bool, true, 0, nullptr},
    PreferenceKey{"VUKDataCDFormatKey", VUKDataCDFormatKey, T::Integer, true, 514, nullptr},
    PreferenceKey{"VUKOverburnKey", VUKOverburnKey, T::Bool, false, 0, nullptr},
    PreferenceKey{"VUKOverburnMinKey", VUKOverburnMinKey, T::Integer, true, 0, nullptr},
    PreferenceKey{"VUKOverburnSecKey", VUKOverburnSecKey, T::Integer, true, 30, nullptr},
    PreferenceKey{"VUKOverburnFrameKey", VUKOverburnFrameKey, T::Integer, true, 0, nullptr},
    PreferenceKey{"VUKMP3QualityKey", VUKMP3QualityKey, T::Integer, true, 0, nullptr},
    PreferenceKey{"VUKMP3BitRateKey", VUKMP3BitRateKey, T::Integer, true, 128, nullptr},
    PreferenceKey{"VUKMP3ChannelKey", VUKMP3ChannelKey, T::Integer, true, kMp3StereoTag, nullptr},
    PreferenceKey{"VUKMP3DefaultKey", VUKMP3DefaultKey, T::Bool, true, 1, nullptr},
    PreferenceKey{"VUKUseCDDBKey", VUKUseCDDBKey, T::Bool, true, 1, nullptr},
    PreferenceKey{"VUKDataFilterKey", VUKDataFilterKey, T::StringList, true, 0, nullptr},
    PreferenceKey{"VUKDriveDatabaseURLKey", VUKDriveDatabaseURLKey, T::Text, false, 0, nullptr},
    PreferenceKey{"VUKCDDBServerKey", VUKCDDBServerKey, T::Text, false, 0, nullptr},
    PreferenceKey{"VUKCDDBPortKey", VUKCDDBPortKey, T::Integer, false, 0, nullptr},
};

// Turns an entry's defaults into the stored QVariant. Bool gives defaultNumber != 0, so 1 is true.
// Integer gives the number itself, such as 2048 for the cache size. Color gives the "#rrggbb"
// text, such as "#ff0000" for the border.
QVariant registeredValue(const PreferenceKey& k) {
  switch (k.type) {
    case T::Bool:
      return k.defaultNumber != 0;
    case T::Integer:
      return k.defaultNumber;
    case T::Color:
      return QString::fromLatin1(k.defaultColor);
    case T::Text:
      return QString();
    case T::StringList:
      // The only registered list is the data filter's.
      return QStringList{Msg::gui(QStringLiteral("All")), QStringLiteral("doc"),
                         QStringLiteral("txt"), Msg::gui(QStringLiteral("Edit..."))};
  }
  // Reached only for a type value outside the enumerators, and gives an invalid QVariant.
  return {};
}

}  // namespace

// The span views the static array, so it stays valid for the whole run of the program.
std::span<const PreferenceKey> preferenceKeys() {
  return kKeys;
}

// Unregistered keys, such as the overburn switch or the CDDB server, are left out of the map, so
// they stay absent. Each entry is keyed by the stored string, not by the constant's name.
QVariantMap registeredPreferenceDefaults() {
  QVariantMap map;
  for (const PreferenceKey& k : kKeys) {
    if (k.registered) map.insert(QString::fromLatin1(k.key), registeredValue(k));
  }
  return map;
}

// The whole map is passed to Defaults in one call.
void registerPreferenceDefaults(Defaults& defaults) {
  defaults.registerDefaults(registeredPreferenceDefaults());
}

// QColor::fromString accepts "#rrggbb" and colour names. Stored text that parses to no colour
// gives black rather than an invalid colour.
QColor preferenceColor(const Defaults& defaults, const char* key) {
  const QColor color = QColor::fromString(defaults.stringValue(QString::fromLatin1(key)));
  return color.isValid() ? color : QColor(Qt::black);
}

// Writes the "#rrggbb" form with alpha dropped, so (255, 0, 0) becomes "#ff0000", the form the
// registered defaults use. The result is whatever Defaults::set returns.
bool setPreferenceColor(Defaults& defaults, const char* key, const QColor& color) {
  return defaults.set(QString::fromLatin1(key), color.name(QColor::HexRgb));
}

}  // namespace quillion
