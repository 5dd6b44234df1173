#pragma once
// The audio formats spoken with the PipeWire server: what a device node offers first, and the
// float32 interleaved format a stream asks for.

#include <cstdint>
#include <optional>
#include <span>

#include <spa/param/audio/raw.h>
#include <spa/pod/builder.h>
#include <spa/pod/pod.h>

namespace vindle_io::pipewire {

// The channel count and rate of a format parameter (an EnumFormat entry): the value, or the
// default of a choice. Either is none when the parameter does not say.
struct FormatDefaults {
  std::optional<std::uint32_t> channels;
  std::optional<std::uint32_t> rate;

  bool operator==(const FormatDefaults&) const = default;
};
FormatDefaults format_defaults(const spa_pod* param);

// The speaker order the device channel mapping is written for (Windows' order): 4 channels are
// FL FR RL RR, 6 and 8 have the rear pair at 4 and 5; beyond 8, auxiliary channels.
void channel_positions(std::uint32_t channels, std::span<std::uint32_t, SPA_AUDIO_MAX_CHANNELS> positions);

// The stream's one format: interleaved float32 at the rate, in channel_positions' order.
const spa_pod* stream_format(spa_pod_builder& builder, std::uint32_t channels, std::uint32_t rate);

}  // namespace vindle_io::pipewire
