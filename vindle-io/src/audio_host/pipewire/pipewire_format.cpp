/*
 * Translates between SPA format pods and plain numbers in both directions. Reading walks a format
 * object's properties and keeps the channel count and rate it can use. Writing fills a raw audio
 * description, positions included, and serialises it into the caller's builder. No state is kept
 * between calls.
 */
#include "pipewire_format.hpp"

#include <array>

#include <spa/param/audio/format-utils.h>
#include <spa/pod/iter.h>

namespace vindle_io::pipewire {

namespace {

std::optional<std::uint32_t> positive_int(const spa_pod* value) {
  std::uint32_t count = 0;
  std::uint32_t choice = 0;
  // A plain value comes back as itself with a count of 1; for a choice, the first value is its
  // default.
  const spa_pod* first = spa_pod_get_values(value, &count, &choice);
  std::int32_t number = 0;
  if (count == 0 || spa_pod_get_int(first, &number) < 0 || number <= 0) return std::nullopt;
  return static_cast<std::uint32_t>(number);
}

}  // namespace

FormatDefaults format_defaults(const spa_pod* param) {
  FormatDefaults found;
  // Null or another kind of object leaves both fields none, so the caller can fall back to other
  // sources.
  if (!param || !spa_pod_is_object_type(param, SPA_TYPE_OBJECT_Format)) return found;
  const auto* object = reinterpret_cast<const spa_pod_object*>(param);
  const spa_pod_prop* prop;
  SPA_POD_OBJECT_FOREACH(object, prop) {
    if (prop->key == SPA_FORMAT_AUDIO_channels) found.channels = positive_int(&prop->value);
    if (prop->key == SPA_FORMAT_AUDIO_rate) found.rate = positive_int(&prop->value);
  }
  return found;
}

void channel_positions(std::uint32_t channels, std::span<std::uint32_t, SPA_AUDIO_MAX_CHANNELS> positions) {
  // Row n - 1 serves n channels; its unused tail is zero-filled and never read.
  static constexpr std::array<std::array<std::uint32_t, 8>, 8> LAYOUTS{{
      {SPA_AUDIO_CHANNEL_MONO},
      {SPA_AUDIO_CHANNEL_FL, SPA_AUDIO_CHANNEL_FR},
      {SPA_AUDIO_CHANNEL_FL, SPA_AUDIO_CHANNEL_FR, SPA_AUDIO_CHANNEL_FC},
      {SPA_AUDIO_CHANNEL_FL, SPA_AUDIO_CHANNEL_FR, SPA_AUDIO_CHANNEL_RL, SPA_AUDIO_CHANNEL_RR},
      {SPA_AUDIO_CHANNEL_FL, SPA_AUDIO_CHANNEL_FR, SPA_AUDIO_CHANNEL_FC, SPA_AUDIO_CHANNEL_RL, SPA_AUDIO_CHANNEL_RR},
      {SPA_AUDIO_CHANNEL_FL, SPA_AUDIO_CHANNEL_FR, SPA_AUDIO_CHANNEL_FC, SPA_AUDIO_CHANNEL_LFE, SPA_AUDIO_CHANNEL_RL,
       SPA_AUDIO_CHANNEL_RR},
      {SPA_AUDIO_CHANNEL_FL, SPA_AUDIO_CHANNEL_FR, SPA_AUDIO_CHANNEL_FC, SPA_AUDIO_CHANNEL_LFE, SPA_AUDIO_CHANNEL_RL,
       SPA_AUDIO_CHANNEL_RR, SPA_AUDIO_CHANNEL_RC},
      {SPA_AUDIO_CHANNEL_FL, SPA_AUDIO_CHANNEL_FR, SPA_AUDIO_CHANNEL_FC, SPA_AUDIO_CHANNEL_LFE, SPA_AUDIO_CHANNEL_RL,
       SPA_AUDIO_CHANNEL_RR, SPA_AUDIO_CHANNEL_SL, SPA_AUDIO_CHANNEL_SR},
  }};
  for (std::uint32_t i = 0; i < channels && i < positions.size(); ++i) {
    // With 10 channels every position is auxiliary, AUX0 to AUX9, front pair included. Zero
    // channels never get here, so channels - 1 cannot wrap.
    positions[i] = channels <= LAYOUTS.size() ? LAYOUTS[channels - 1][i] : SPA_AUDIO_CHANNEL_AUX0 + i;
  }
}

// The returned pod lies in the builder's buffer, which must outlive its use.
const spa_pod* stream_format(spa_pod_builder& builder, std::uint32_t channels, std::uint32_t rate) {
  spa_audio_info_raw info{};
  info.format = SPA_AUDIO_FORMAT_F32;
  info.rate = rate;
  info.channels = channels;
  channel_positions(channels, std::span<std::uint32_t, SPA_AUDIO_MAX_CHANNELS>(info.position));
  return spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info);
}

}  // namespace vindle_io::pipewire
