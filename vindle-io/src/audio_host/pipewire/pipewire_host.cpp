#include "vindle_io/audio_host/pipewire_host.hpp"

#include <algorithm>
#include <list>

#include <fmt/format.h>

#include "pipewire_connection.hpp"
#include "pipewire_format.hpp"
#include "pipewire_stream.hpp"
#include "vindle_io/device_names.hpp"
#include "vindle_io/devices.hpp"
#include "vindle_io/realtime.hpp"

namespace vindle_io {

using vindle_core::fail;
using vindle_core::Result;

namespace {

// What binding a device node tells beyond the registry: its full properties and the formats it
// offers.
struct NodeDetails {
  explicit NodeDetails(const pipewire::Node& bound) : node(bound) {}

  // A copy: the registry's entry goes when the device does, which can happen during the round trip.
  pipewire::Node node;
  pw_proxy* proxy = nullptr;
  spa_hook listener{};
  bool cable = false;
  pipewire::FormatDefaults from_properties;
  pipewire::FormatDefaults from_formats;  // the first format it offers

  static void on_info(void* data, const pw_node_info* info) {
    auto* self = static_cast<NodeDetails*>(data);
    if (!info->props) return;
    self->cable = spa_dict_lookup(info->props, CABLE_PROPERTY) != nullptr;
    self->from_properties = {pipewire::positive_number(info->props, PW_KEY_AUDIO_CHANNELS),
                             pipewire::positive_number(info->props, PW_KEY_AUDIO_RATE)};
  }

  static void on_param(void* data, int, std::uint32_t id, std::uint32_t, std::uint32_t, const spa_pod* param) {
    auto* self = static_cast<NodeDetails*>(data);
    if (id != SPA_PARAM_EnumFormat || self->from_formats.channels) return;
    self->from_formats = pipewire::format_defaults(param);
  }

  // Properties first (a configured device says what it runs at), then the first format
  // offered, then the graph's rate.
  Result<StreamConfig> config(std::optional<std::uint32_t> clock_rate) const {
    const auto channels = from_properties.channels ? from_properties.channels : from_formats.channels;
    auto rate = from_properties.rate ? from_properties.rate : from_formats.rate;
    if (!rate) rate = clock_rate;
    if (!channels || !rate || *channels > UINT16_MAX) return fail("no configuration");
    return StreamConfig{static_cast<std::uint16_t>(*channels), *rate, "F32"};
  }
};

const pw_node_events& node_events() {
  static const pw_node_events events = [] {
    pw_node_events made{};
    made.version = PW_VERSION_NODE_EVENTS;
    made.info = NodeDetails::on_info;
    made.param = NodeDetails::on_param;
    return made;
  }();
  return events;
}

HostDevice listed_device(Direction direction, std::string id, std::optional<std::string> name,
                         Result<StreamConfig> config) {
  HostDevice device;
  device.direction = direction;
  device.id = std::move(id);
  device.name = std::move(name);
  device.config = std::move(config);
  return device;
}

}  // namespace

Result<std::vector<HostDevice>> PipeWireHost::enumerate() {
  auto opened = pipewire::Connection::open("vindle-devices");
  if (!opened) return opened.failure();
  pipewire::Connection& connection = *opened.value();
  pipewire::Connection::Lock hold(connection);
  // Every device node bound for its details, which arrive before the round trip's end.
  std::list<NodeDetails> details;
  // Every bound proxy is released before details goes, or its events would reach freed entries.
  const auto release = [&details] {
    for (NodeDetails& entry : details) {
      spa_hook_remove(&entry.listener);
      pw_proxy_destroy(entry.proxy);
    }
  };
  for (const auto& [id, node] : connection.nodes()) {
    NodeDetails& entry = details.emplace_back(node);
    entry.proxy = static_cast<pw_proxy*>(
        pw_registry_bind(connection.registry(), id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
    if (!entry.proxy) {
      details.pop_back();  // no proxy, no listener to remove
      release();
      return fail("cannot list the sound devices: cannot bind a device");
    }
    auto* bound = reinterpret_cast<pw_node*>(entry.proxy);
    pw_node_add_listener(bound, &entry.listener, &node_events(), &entry);
    pw_node_enum_params(bound, 0, SPA_PARAM_EnumFormat, 0, UINT32_MAX, nullptr);
  }
  const auto synced = connection.sync();
  release();
  if (!synced) return fail(fmt::format("cannot list the sound devices: {}", synced.error()));

  // Playback devices first, then capture devices (sink monitors among them, at their sink's
  // place, but not those of the program's cables), each in the server's order.
  std::vector<HostDevice> devices;
  for (const NodeDetails& entry : details) {
    if (entry.node.kind != pipewire::NodeKind::Sink) continue;
    devices.push_back(listed_device(Direction::Playback, entry.node.name, entry.node.description,
                                    entry.config(connection.clock_rate())));
  }
  for (const NodeDetails& entry : details) {
    const pipewire::Node& node = entry.node;
    if (node.kind == pipewire::NodeKind::Source) {
      devices.push_back(
          listed_device(Direction::Capture, node.name, node.description, entry.config(connection.clock_rate())));
    } else if (!entry.cable) {
      std::optional<std::string> name;
      if (node.description) name = "Monitor of " + *node.description;
      devices.push_back(listed_device(Direction::Capture, node.name + ".monitor", std::move(name),
                                      entry.config(connection.clock_rate())));
      devices.back().monitor_of = node.name;
    }
  }
  name_server_devices(devices);
  return devices;
}

Result<std::shared_ptr<pipewire::Connection>> PipeWireHost::streams_connection() {
  return streams_connection_.get([](pipewire::Connection& connection) {
    // Every stream's data callback runs on the context's data thread: the audio path.
    pw_loop_invoke(
        pw_data_loop_get_loop(pw_context_get_data_loop(connection.context())),
        [](spa_loop*, bool, std::uint32_t, const void*, std::size_t, void*) {
          ask_for_realtime();
          return 0;
        },
        0, nullptr, 0, false, nullptr);
  });
}

Result<std::unique_ptr<AudioStream>> PipeWireHost::build_output_stream(const HostDevice& device, StreamSpec spec,
                                                                       PlaybackCallback data,
                                                                       StreamErrorCallback error) {
  auto connection = streams_connection();
  if (!connection) return connection.failure();
  return pipewire::build_stream(std::move(connection).value(), Direction::Playback, device.id, spec, std::move(data),
                                nullptr, std::move(error));
}

Result<std::unique_ptr<AudioStream>> PipeWireHost::build_input_stream(const HostDevice& device, StreamSpec spec,
                                                                      CaptureCallback data,
                                                                      StreamErrorCallback error) {
  auto connection = streams_connection();
  if (!connection) return connection.failure();
  return pipewire::build_stream(std::move(connection).value(), Direction::Capture, device.id, spec, nullptr,
                                std::move(data), std::move(error));
}

bool pipewire_runs() { return static_cast<bool>(pipewire::Connection::open("vindle-probe")); }

}  // namespace vindle_io
