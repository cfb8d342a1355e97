// SPDX-License-Identifier: GPL-2.0-or-later
#include "audiobackend/alsa_mixer.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cmath>

namespace quillion::audio {

namespace {

// The element names cards give the sound of each side, most telling first. An element of
// another name is taken only when none of these is there.
struct RoleNames {
  // Not read by rolesFor, which picks the entry by its position, so the output entry must stay
  // first and the input entry second.
  Direction direction;
  // Each name list must end in nullptr, because pick stops its walk there; slots left out of an
  // initialiser are zero, so they are null too.
  const char* volume[6];
  const char* source[3];
};
constexpr RoleNames kRoleNames[] = {
    {Direction::kOutput, {"Master", "PCM", "Speaker", "Headphone", "Front", nullptr}, {nullptr}},
    {Direction::kInput,
     {"Capture", "Mic", "Line", "Internal Mic", nullptr},
     {"Capture Source", "Input Source", nullptr}},
};

const RoleNames& rolesFor(Direction d) {
  return kRoleNames[d == Direction::kInput ? 1 : 0];
}

// The index it returns counts positions in `elements`, and CardMixer::Impl uses the same index for
// its parallel vector of ALSA elements.
template <class Has>
std::optional<std::size_t> pick(const std::vector<MixerElementInfo>& elements,
                                const char* const* names, Has has) {
  // The outer loop runs over the names in table order, so a name's rank beats an element's
  // position. For elements [PCM, Master], both with playback volume, Master at index 1 wins.
  for (const char* const* n = names; *n; ++n)
    for (std::size_t i = 0; i < elements.size(); ++i)
      if (has(elements[i]) && elements[i].name == *n) return i;
  // When no listed name matches, the first element in card order that has the capability is taken,
  // whatever its name.
  for (std::size_t i = 0; i < elements.size(); ++i)
    if (has(elements[i])) return i;
  return std::nullopt;
}

// The playback and capture halves of ALSA's simple element calls, so that every operation
// exists once for both sides.
struct SideCalls {
  int (*hasVolume)(snd_mixer_elem_t*);
  int (*hasChannel)(snd_mixer_elem_t*, snd_mixer_selem_channel_id_t);
  int (*range)(snd_mixer_elem_t*, long*, long*);
  int (*get)(snd_mixer_elem_t*, snd_mixer_selem_channel_id_t, long*);
  int (*set)(snd_mixer_elem_t*, snd_mixer_selem_channel_id_t, long);
  int (*setAll)(snd_mixer_elem_t*, long);
  // Decibel values in these calls are in hundredths of a decibel, so callers divide by 100 or
  // multiply by 100.
  int (*getDb)(snd_mixer_elem_t*, snd_mixer_selem_channel_id_t, long*);
  int (*askVolDb)(snd_mixer_elem_t*, long, long*);
  // The int argument is ALSA's rounding direction; scalarForDecibels passes 0.
  int (*askDbVol)(snd_mixer_elem_t*, long, int, long*);
  int (*hasSwitch)(snd_mixer_elem_t*);
  int (*getSwitch)(snd_mixer_elem_t*, snd_mixer_selem_channel_id_t, int*);
  int (*setSwitch)(snd_mixer_elem_t*, snd_mixer_selem_channel_id_t, int);
  int (*setSwitchAll)(snd_mixer_elem_t*, int);
};
// The initialisers are positional: each ALSA function must sit in the slot of the field it fills,
// in the struct's order, in both tables.
constexpr SideCalls kPlayback{snd_mixer_selem_has_playback_volume,
                              snd_mixer_selem_has_playback_channel,
                              snd_mixer_selem_get_playback_volume_range,
                              snd_mixer_selem_get_playback_volume,
                              snd_mixer_selem_set_playback_volume,
                              snd_mixer_selem_set_playback_volume_all,
                              snd_mixer_selem_get_playback_dB,
                              snd_mixer_selem_ask_playback_vol_dB,
                              snd_mixer_selem_ask_playback_dB_vol,
                              snd_mixer_selem_has_playback_switch,
                              snd_mixer_selem_get_playback_switch,
                              snd_mixer_selem_set_playback_switch,
                              snd_mixer_selem_set_playback_switch_all};
constexpr SideCalls kCapture{snd_mixer_selem_has_capture_volume,
                             snd_mixer_selem_has_capture_channel,
                             snd_mixer_selem_get_capture_volume_range,
                             snd_mixer_selem_get_capture_volume,
                             snd_mixer_selem_set_capture_volume,
                             snd_mixer_selem_set_capture_volume_all,
                             snd_mixer_selem_get_capture_dB,
                             snd_mixer_selem_ask_capture_vol_dB,
                             snd_mixer_selem_ask_capture_dB_vol,
                             snd_mixer_selem_has_capture_switch,
                             snd_mixer_selem_get_capture_switch,
                             snd_mixer_selem_set_capture_switch,
                             snd_mixer_selem_set_capture_switch_all};

const SideCalls& callsFor(Direction d) {
  return d == Direction::kInput ? kCapture : kPlayback;
}

// Channel 0 is every channel of the element (read from its first); channel n its n-th.
std::optional<snd_mixer_selem_channel_id_t> elementChannel(snd_mixer_elem_t* e,
                                                           std::uint32_t channel, Direction d) {
  // Channel 1 maps to id 0 and channel 2 to id 1; channel 0 also maps to id 0, so a master read
  // comes from the element's first channel.
  const auto id = static_cast<snd_mixer_selem_channel_id_t>(channel == 0 ? 0 : channel - 1);
  // Anything past SND_MIXER_SCHN_LAST + 1 is refused before hasChannel sees the cast id; an id the
  // element lacks also gives no channel.
  if (channel > SND_MIXER_SCHN_LAST + 1 || !callsFor(d).hasChannel(e, id)) return std::nullopt;
  return id;
}

}  // namespace

std::optional<std::size_t> volumeElementFor(const std::vector<MixerElementInfo>& elements,
                                            Direction d) {
  // The capability that counts depends on the side: capture volume for input, playback volume for
  // output.
  return pick(elements, rolesFor(d).volume, [d](const MixerElementInfo& e) {
    return d == Direction::kInput ? e.captureVolume : e.playbackVolume;
  });
}

std::optional<std::size_t> sourceElementFor(const std::vector<MixerElementInfo>& elements,
                                            Direction d) {
  // Cards choose only where a recording comes from; what plays goes where it is wired.
  if (d != Direction::kInput) return std::nullopt;
  // Only enumerated capture elements qualify, so a volume element never turns into a source
  // choice.
  return pick(elements, rolesFor(d).source,
              [](const MixerElementInfo& e) { return e.captureChoice; });
}

float scalarForRaw(long raw, long minimum, long maximum) {
  // A range of a single step, or an inverted one, reads as silent and avoids a division by zero.
  if (maximum <= minimum) return 0;
  // Out-of-range raw values are clamped first. For raw -10 in -20..0, the result is 10/20 = 0.5.
  const double s = double(std::clamp(raw, minimum, maximum) - minimum) / double(maximum - minimum);
  return static_cast<float>(s);
}

long rawForScalar(float scalar, long minimum, long maximum) {
  // A degenerate range writes its minimum, whatever the scalar.
  if (maximum <= minimum) return minimum;
  const double s = std::clamp(double(scalar), 0.0, 1.0);
  // Rounds to the nearest step: 0.5 over 0..31 gives 15.5, and lround makes that 16.
  return minimum + std::lround(s * double(maximum - minimum));
}

std::string cardIdFromPcmName(const std::string& pcmName) {
  const std::size_t colon = pcmName.find(':');
  if (colon == std::string::npos) return {};
  // "CARD=" is only looked for after the colon, so a name without a colon, such as "default",
  // yields an empty id.
  std::size_t at = pcmName.find("CARD=", colon);
  if (at == std::string::npos) return {};
  at += 5;
  // For "front:CARD=Device,DEV=0" the id starts after "CARD=" and ends at the comma, giving
  // "Device". With no comma, find returns npos and substr takes the rest of the name.
  std::string id = pcmName.substr(at, pcmName.find(',', at) - at);
  // Matching quotes around the id are stripped, so CARD="Device" also gives Device.
  if (id.size() >= 2 && (id.front() == '"' || id.front() == '\'') && id.back() == id.front())
    id = id.substr(1, id.size() - 2);
  return id;
}

std::optional<CardInfo> cardInfo(int card) {
  if (card < 0) return std::nullopt;
  snd_ctl_t* ctl = nullptr;
  const std::string name = "hw:" + std::to_string(card);
  if (snd_ctl_open(&ctl, name.c_str(), SND_CTL_NONBLOCK) < 0) return std::nullopt;
  snd_ctl_card_info_t* info = nullptr;
  // The info record lives on this stack frame; its strings are copied into CardInfo's std::strings
  // before the control is closed.
  snd_ctl_card_info_alloca(&info);
  std::optional<CardInfo> result;
  if (snd_ctl_card_info(ctl, info) >= 0)
    result = CardInfo{snd_ctl_card_info_get_driver(info), snd_ctl_card_info_get_longname(info)};
  // The control is closed whether or not the query succeeded.
  snd_ctl_close(ctl);
  return result;
}

// One side's volume element on one channel, with its range of steps.
struct VolumeAt {
  snd_mixer_elem_t* element;
  snd_mixer_selem_channel_id_t channel;
  bool all;  // the master channel: every channel of the element
  long minimum, maximum;
  // Refers to the static kPlayback or kCapture table, so the reference outlives any VolumeAt.
  const SideCalls& calls;
};

struct CardMixer::Impl {
  snd_mixer_t* mixer = nullptr;
  // Parallel to infos: infos[i] describes elements[i]. Both are filled once in open and never
  // change afterwards.
  std::vector<snd_mixer_elem_t*> elements;
  std::vector<MixerElementInfo> infos;

  // Closing the mixer frees its elements, so the pointers in `elements` are valid only for this
  // object's life.
  ~Impl() {
    if (mixer) snd_mixer_close(mixer);
  }
  // The element is chosen again on each call from the fixed infos, so every call for the same side
  // lands on the same element.
  std::optional<VolumeAt> volumeAt(std::uint32_t channel, Direction d) const {
    const auto i = volumeElementFor(infos, d);
    if (!i) return std::nullopt;
    snd_mixer_elem_t* e = elements[*i];
    const auto ch = elementChannel(e, channel, d);
    const SideCalls& c = callsFor(d);
    long minimum = 0, maximum = 0;
    // A missing channel or an unreadable range makes the whole control absent, not just its value.
    if (!ch || c.range(e, &minimum, &maximum) < 0) return std::nullopt;
    return VolumeAt{e, *ch, channel == 0, minimum, maximum, c};
  }
};

CardMixer::CardMixer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CardMixer::~CardMixer() = default;

std::unique_ptr<CardMixer> CardMixer::open(int card) {
  if (card < 0) return nullptr;
  auto impl = std::make_unique<Impl>();
  const std::string name = "hw:" + std::to_string(card);
  // If any step fails, the Impl is destroyed on return and its destructor closes whatever mixer
  // snd_mixer_open created.
  if (snd_mixer_open(&impl->mixer, 0) < 0 || snd_mixer_attach(impl->mixer, name.c_str()) < 0 ||
      snd_mixer_selem_register(impl->mixer, nullptr, nullptr) < 0 ||
      snd_mixer_load(impl->mixer) < 0)
    return nullptr;
  for (snd_mixer_elem_t* e = snd_mixer_first_elem(impl->mixer); e; e = snd_mixer_elem_next(e)) {
    // Inactive elements are skipped, so indices count only the active ones.
    if (!snd_mixer_selem_is_active(e)) continue;
    impl->elements.push_back(e);
    impl->infos.push_back({snd_mixer_selem_get_name(e), snd_mixer_selem_has_playback_volume(e) != 0,
                           snd_mixer_selem_has_capture_volume(e) != 0,
                           snd_mixer_selem_is_enumerated(e) && snd_mixer_selem_is_enum_capture(e)});
  }
  return std::unique_ptr<CardMixer>(new CardMixer(std::move(impl)));
}

// Any value that fails to read keeps its default: scalar 0, decibels 0, not muted.
std::optional<VolumeControl> CardMixer::volume(std::uint32_t channel, Direction d) {
  const std::optional<VolumeAt> at = impl_->volumeAt(channel, d);
  if (!at) return std::nullopt;
  long raw = 0, centi = 0;
  VolumeControl v;
  v.settable = true;
  if (at->calls.get(at->element, at->channel, &raw) >= 0)
    v.scalar = scalarForRaw(raw, at->minimum, at->maximum);
  if (at->calls.getDb(at->element, at->channel, &centi) >= 0)
    v.decibels = static_cast<float>(centi) / 100.0f;
  v.hasMute = at->calls.hasSwitch(at->element) != 0;
  v.muteSettable = v.hasMute;
  int on = 1;
  if (v.hasMute && at->calls.getSwitch(at->element, at->channel, &on) >= 0) v.muted = on == 0;
  return v;
}

OSStatus CardMixer::setScalar(std::uint32_t channel, Direction d, float scalar) {
  const std::optional<VolumeAt> at = impl_->volumeAt(channel, d);
  if (!at) return kAudioUnknownProperty;
  const long raw = rawForScalar(scalar, at->minimum, at->maximum);
  // The master channel writes every channel of the element at once; any other channel writes only
  // its own.
  const int err = at->all ? at->calls.setAll(at->element, raw)
                          : at->calls.set(at->element, at->channel, raw);
  return err < 0 ? kAudioIllegalOperation : kAudioNoError;
}

// The scalar is first rounded to a raw step, so the answer is the decibel value of the nearest
// step, not an interpolation.
std::optional<float> CardMixer::decibelsForScalar(std::uint32_t channel, Direction d,
                                                  float scalar) {
  const std::optional<VolumeAt> at = impl_->volumeAt(channel, d);
  long centi = 0;
  if (!at || at->calls.askVolDb(at->element, rawForScalar(scalar, at->minimum, at->maximum),
                                &centi) < 0)
    return std::nullopt;
  return static_cast<float>(centi) / 100.0f;
}

std::optional<float> CardMixer::scalarForDecibels(std::uint32_t channel, Direction d,
                                                  float decibels) {
  const std::optional<VolumeAt> at = impl_->volumeAt(channel, d);
  long raw = 0;
  // The decibels are rounded to hundredths: -6.5 dB becomes -650.
  if (!at || at->calls.askDbVol(at->element, std::lround(double(decibels) * 100.0), 0, &raw) < 0)
    return std::nullopt;
  return scalarForRaw(raw, at->minimum, at->maximum);
}

OSStatus CardMixer::setDecibels(std::uint32_t channel, Direction d, float decibels) {
  // Goes from decibels to a raw step (through ALSA), then to a scalar, then back to a raw step in
  // setScalar, so the step written is the one rawForScalar rounds that scalar to.
  const std::optional<float> scalar = scalarForDecibels(channel, d, decibels);
  return scalar ? setScalar(channel, d, *scalar) : kAudioUnknownProperty;
}

OSStatus CardMixer::setMute(std::uint32_t channel, Direction d, bool mute) {
  const std::optional<VolumeAt> at = impl_->volumeAt(channel, d);
  if (!at || !at->calls.hasSwitch(at->element)) return kAudioUnknownProperty;
  // An ALSA switch at 1 lets sound through, so muting writes 0.
  const int on = mute ? 0 : 1;
  const int err = at->all ? at->calls.setSwitchAll(at->element, on)
                          : at->calls.setSwitch(at->element, at->channel, on);
  return err < 0 ? kAudioIllegalOperation : kAudioNoError;
}

std::optional<DataSources> CardMixer::sources(Direction d) {
  const auto i = sourceElementFor(impl_->infos, d);
  if (!i) return std::nullopt;
  snd_mixer_elem_t* e = impl_->elements[*i];
  const int items = snd_mixer_selem_get_enum_items(e);
  // A count of zero, or a negative error, means there are no sources.
  if (items <= 0) return std::nullopt;
  DataSources s;
  s.settable = true;
  for (int k = 0; k < items; ++k) {
    // The buffer is zeroed and ALSA is given one byte less than its size, so the name stays
    // terminated even when it is cut short.
    char name[64] = {};
    if (snd_mixer_selem_get_enum_item_name(e, static_cast<unsigned>(k), sizeof name - 1, name) < 0)
      return std::nullopt;
    s.names.emplace_back(name);
  }
  unsigned current = 0;
  // The current choice is read from the front-left channel only; if that read fails, current stays
  // 0.
  if (snd_mixer_selem_get_enum_item(e, SND_MIXER_SCHN_FRONT_LEFT, &current) >= 0)
    s.current = current;
  return s;
}

OSStatus CardMixer::setSource(Direction d, std::uint32_t index) {
  const auto i = sourceElementFor(impl_->infos, d);
  if (!i) return kAudioUnknownProperty;
  snd_mixer_elem_t* e = impl_->elements[*i];
  // An error count from ALSA is negative, so every index is refused in that case.
  if (static_cast<int>(index) >= snd_mixer_selem_get_enum_items(e)) return kAudioBadPropertyValue;
  // Every channel of the element takes the same source; the first channel the element lacks
  // ends the walk.
  for (int ch = 0; ch <= SND_MIXER_SCHN_LAST; ++ch)
    if (snd_mixer_selem_set_enum_item(e, static_cast<snd_mixer_selem_channel_id_t>(ch), index) <
        0) {
      // A failure on channel 0 means nothing was set. A later failure only marks the end of the
      // element's channels, which counts as success.
      if (ch == 0) return kAudioIllegalOperation;
      break;
    }
  return kAudioNoError;
}

MixerSnapshot CardMixer::snapshot() {
  MixerSnapshot snap;
  for (Direction d : {Direction::kOutput, Direction::kInput}) {
    // Channels 0 to kChannels inclusive: the master plus each stereo channel, three entries per
    // side. Only the controls that volume finds are stored.
    for (std::uint32_t ch = 0; ch <= kChannels; ++ch)
      if (std::optional<VolumeControl> v = volume(ch, d)) snap.volumes[{d, ch}] = *v;
    // sources answers only for input, so only the input side can ever have an entry here.
    if (std::optional<DataSources> s = sources(d)) snap.sources[d] = s->current;
  }
  return snap;
}

std::vector<PropertyChange> changesBetween(const MixerSnapshot& before,
                                           const MixerSnapshot& after) {
  std::vector<PropertyChange> changes;
  // The keys of both snapshots are merged, with a null pointer on the side where a control is
  // absent. The map's ordering puts output before input and channels in ascending order.
  std::map<std::pair<Direction, std::uint32_t>, std::pair<const VolumeControl*,
                                                          const VolumeControl*>> volumes;
  for (const auto& [key, v] : before.volumes) volumes[key].first = &v;
  for (const auto& [key, v] : after.volumes) volumes[key].second = &v;
  for (const auto& [key, pair] : volumes) {
    const auto& [was, now] = pair;
    // A control that came or went changed in every way it has.
    const bool both = was && now;
    // Only the scalar is compared, with exact float equality; a control that appears or disappears
    // always reports a volume change.
    if (!both || was->scalar != now->scalar)
      changes.push_back({kAudioDevicePropertyVolumeScalar, key.second, key.first});
    // When the second check runs, hasMute is true and hadMute equals it, so both `was` and `now`
    // are non-null there.
    const bool hadMute = was && was->hasMute, hasMute = now && now->hasMute;
    if (hadMute != hasMute || (hasMute && was->muted != now->muted))
      changes.push_back({kAudioDevicePropertyMute, key.second, key.first});
  }
  for (Direction d : {Direction::kOutput, Direction::kInput}) {
    const auto was = before.sources.find(d), now = after.sources.find(d);
    const bool had = was != before.sources.end(), has = now != after.sources.end();
    if (had != has || (has && was->second != now->second))
      changes.push_back({kAudioDevicePropertyDataSource, kMasterChannel, d});
  }
  return changes;
}

}  // namespace quillion::audio
