#include "vindle_io/audio_host/pulse_host.hpp"

#include <fmt/format.h>
#include <pulse/introspect.h>

#include <map>
#include <set>

#include "vindle_io/audio_host/pulse_connection.hpp"
#include "vindle_io/device_names.hpp"
#include "vindle_io/devices.hpp"
#include "pulse_stream.hpp"
#include "vindle_io/realtime.hpp"

namespace vindle_io {

using vindle_core::fail;
using vindle_core::Result;

namespace {

// Collects one list query's answers; done once the server has sent its end-of-list.
struct Listing {
  pa_threaded_mainloop* loop;
  Direction direction;
  std::vector<HostDevice>* devices;
  std::set<std::uint32_t>* cable_sinks;  // sinks of the program's cables, whose monitors are left out
  std::map<std::uint32_t, std::string>* sinks;  // every sink's name by its index
  bool done = false;
  bool failed = false;
};

bool is_cable_device(const pa_proplist* properties) {
  return properties && pa_proplist_gets(properties, CABLE_PROPERTY) != nullptr;
}

// A cable shows exactly its two ends: the monitor of its sink would look like a third.
bool listed(Listing& listing, const pa_sink_info& info) {
  if (is_cable_device(info.proplist)) listing.cable_sinks->insert(info.index);
  (*listing.sinks)[info.index] = info.name;
  return true;
}
bool listed(Listing& listing, const pa_source_info& info) {
  return info.monitor_of_sink == PA_INVALID_INDEX || !listing.cable_sinks->contains(info.monitor_of_sink);
}

// The sink whose sound a source records, when it is a sink's monitor.
std::optional<std::string> monitored(const Listing&, const pa_sink_info&) { return std::nullopt; }
std::optional<std::string> monitored(const Listing& listing, const pa_source_info& info) {
  const auto sink = listing.sinks->find(info.monitor_of_sink);
  if (info.monitor_of_sink == PA_INVALID_INDEX || sink == listing.sinks->end()) return std::nullopt;
  return sink->second;
}

HostDevice listed_device(Direction direction, const char* id, const char* description, const pa_sample_spec& sample) {
  HostDevice device;
  device.direction = direction;
  device.id = id;
  if (description) device.name = description;
  // The server converts any format to the stream's, so every device opens as float32.
  device.config = StreamConfig{sample.channels, sample.rate, "F32"};
  return device;
}

template <class Info>
void on_listed(pa_context*, const Info* info, int end, void* userdata) {
  auto* listing = static_cast<Listing*>(userdata);
  if (end != 0) {
    listing->failed = end < 0;
    listing->done = true;
    pa_threaded_mainloop_signal(listing->loop, 0);
    return;
  }
  // Only active devices: not one whose jack the card reports as unplugged.
  if (info->active_port && info->active_port->available == PA_PORT_AVAILABLE_NO) return;
  if (!listed(*listing, *info)) return;
  listing->devices->push_back(listed_device(listing->direction, info->name, info->description, info->sample_spec));
  listing->devices->back().monitor_of = monitored(*listing, *info);
}

// Runs one list query and waits for its end. Call with the loop locked.
Result<void> list_direction(pulse::Connection& connection, Direction direction, std::vector<HostDevice>& devices,
                            std::set<std::uint32_t>& cable_sinks, std::map<std::uint32_t, std::string>& sinks) {
  Listing listing{connection.loop(), direction, &devices, &cable_sinks, &sinks};
  pa_operation* operation =
      direction == Direction::Playback
          ? pa_context_get_sink_info_list(connection.context(), on_listed<pa_sink_info>, &listing)
          : pa_context_get_source_info_list(connection.context(), on_listed<pa_source_info>, &listing);
  if (!operation) return fail(fmt::format("cannot list the sound devices: {}", connection.last_error()));
  const bool answered = connection.wait_until([&] { return listing.done || !connection.usable(); });
  if (!listing.done) pa_operation_cancel(operation);  // its callback will not run any more
  pa_operation_unref(operation);
  if (!answered) return fail("cannot list the sound devices: the sound server did not answer in time");
  if (!listing.done || listing.failed) {
    return fail(fmt::format("cannot list the sound devices: {}", connection.last_error()));
  }
  return {};
}

}  // namespace

Result<std::vector<HostDevice>> PulseHost::enumerate() {
  auto connection = pulse::Connection::open("vindle-devices");
  if (!connection) return connection.failure();
  std::vector<HostDevice> devices;
  std::set<std::uint32_t> cable_sinks;
  std::map<std::uint32_t, std::string> sinks;
  pulse::Connection::Lock hold(*connection.value());
  // Playback devices first, then capture devices (sink monitors among them, but not those of
  // the program's cables), each in the server's index order.
  for (Direction direction : {Direction::Playback, Direction::Capture}) {
    if (auto done = list_direction(*connection.value(), direction, devices, cable_sinks, sinks); !done) {
      return done.failure();
    }
  }
  name_server_devices(devices);
  return devices;
}

Result<std::shared_ptr<pulse::Connection>> PulseHost::streams_connection() {
  return streams_connection_.get([](pulse::Connection& connection) {
    // Every stream callback runs on this loop's thread: the audio path. Queuing the request adds
    // an event to the loop, whose thread may be changing that list now: only under its lock.
    pulse::Connection::Lock loop(connection);
    pa_threaded_mainloop_once_unlocked(
        connection.loop(), [](pa_threaded_mainloop*, void*) { ask_for_realtime(); }, nullptr);
  });
}

Result<std::unique_ptr<AudioStream>> PulseHost::build_output_stream(const HostDevice& device, StreamSpec spec,
                                                                    PlaybackCallback data, StreamErrorCallback error) {
  auto connection = streams_connection();
  if (!connection) return connection.failure();
  return pulse::build_stream(std::move(connection).value(), Direction::Playback, device.id, spec, std::move(data),
                             nullptr, std::move(error));
}

Result<std::unique_ptr<AudioStream>> PulseHost::build_input_stream(const HostDevice& device, StreamSpec spec,
                                                                   CaptureCallback data, StreamErrorCallback error) {
  auto connection = streams_connection();
  if (!connection) return connection.failure();
  return pulse::build_stream(std::move(connection).value(), Direction::Capture, device.id, spec, nullptr,
                             std::move(data), std::move(error));
}

}  // namespace vindle_io
