#pragma once
// The engine's view of the sound devices: lists by name, lookup by exact name, the sentence
// that explains why a device was skipped, and the virtual cables with their automatic
// assignment to the virtual strips and buses.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "vindle_core/preset.hpp"
#include "vindle_core/record_json.hpp"
#include "vindle_core/result.hpp"
#include "vindle_io/audio_host.hpp"

namespace vindle_io {

// One virtual cable: its playback end (the mixer plays into it) and its capture end. Also a
// playback device's monitor: the capture device that records what it plays.
struct DevicePair {
  std::string name;  // the playback end's label, in its own letter case
  std::string playback;
  std::string capture;

  bool operator==(const DevicePair&) const = default;
};

struct DeviceLists {
  std::vector<std::string> inputs;   // capture devices, in the sound system's order
  std::vector<std::string> outputs;  // playback devices
  // The inputs that record what one of the outputs plays (its monitor), in the order of inputs.
  // Such an input is never a microphone, and playing it on its own output would feed back.
  std::vector<DevicePair> monitors{};

  bool operator==(const DeviceLists&) const = default;
};

// --- Devices of the host (a fresh enumeration every call) ------------------------------------

vindle_core::Result<DeviceLists> list_devices(AudioHost& host);
// The device's name; none when it could not be read.
std::optional<std::string> device_name(const HostDevice& device);
// The first device of the direction whose name equals name byte for byte, or
// "no such device: {}". Enumeration errors are the host's text.
vindle_core::Result<HostDevice> find_device(AudioHost& host, Direction direction, std::string_view name);
// The same lookup in a list already enumerated.
vindle_core::Result<HostDevice> find_in(std::span<const HostDevice> devices, Direction direction,
                                        std::string_view name);
// The device's default configuration when the engine can open it: float32 ("device format {}
// unsupported (need F32)"), at least one channel and a rate above 0 Hz.
vindle_core::Result<StreamConfig> usable_stream_config(const HostDevice& device);

// "{} was skipped: {}." with the device name and the error explained where it can be.
std::string device_skip_reason(std::string_view device_name, std::string_view error);

// --- Virtual cables (pure text) --------------------------------------------------------------

// The property that marks both devices of one of the program's virtual cables.
inline constexpr const char* CABLE_PROPERTY = "auravindle.cable";

bool is_virtual_device(std::string_view text);
// The part of a device name that names the device behind it: the text inside a final
// "( ... )", else the whole name; trimmed.
std::string device_label(std::string_view name);
// The key on which the two ends of a cable match: the label, lower-cased, without a final
// " input" or " output", trimmed.
std::string base_device_name(std::string_view name);
std::vector<DevicePair> cable_pairs(const DeviceLists& lists);
// Fills the free virtual slots (In 6..8, B1..B3) from the pairs; answers how many it filled.
std::size_t auto_assign(vindle_core::Preset& preset, const std::vector<DevicePair>& pairs);

}  // namespace vindle_io

namespace vindle_core {

template <>
struct RecordInfo<vindle_io::DevicePair> {
  static constexpr std::string_view name = "DevicePair";
  static constexpr auto fields =
      std::make_tuple(field("name", &vindle_io::DevicePair::name), field("playback", &vindle_io::DevicePair::playback),
                      field("capture", &vindle_io::DevicePair::capture));
};

template <>
struct RecordInfo<vindle_io::DeviceLists> {
  static constexpr std::string_view name = "DeviceLists";
  static constexpr auto fields = std::make_tuple(field("inputs", &vindle_io::DeviceLists::inputs),
                                                 field("outputs", &vindle_io::DeviceLists::outputs),
                                                 field("monitors", &vindle_io::DeviceLists::monitors));
};

}  // namespace vindle_core
