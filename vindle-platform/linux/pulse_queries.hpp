#pragma once
// Blocking questions and requests to the sound server over one connection: its sinks, sources,
// sink-inputs and defaults, and requests that answer only success or failure. Call each with
// the connection's loop locked.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pulse/ext-stream-restore.h>
#include <pulse/introspect.h>
#include <pulse/volume.h>

#include "vindle_core/result.hpp"
#include "vindle_io/audio_host/pulse_connection.hpp"

namespace vindle::linux_platform::pulse {

using vindle_io::pulse::Connection;

struct DeviceEntry {
  std::uint32_t index = 0;
  std::string name;
  std::optional<std::string> description;
  std::string topology;  // lower-cased bus path or device string of the hardware; empty for virtual devices
  bool active = true;    // false: its port is unplugged
  bool monitor = false;  // a source that monitors a sink
  std::string cable;     // the program's cable number it belongs to ("0001"); empty for other devices
  std::uint32_t owner_module = PA_INVALID_INDEX;
};

// The property that marks a device of one of the program's cables, holding the cable's number.
inline constexpr const char* CABLE_PROPERTY = "auravindle.cable";

// A recording stream: which source it takes from.
struct SourceOutputEntry {
  std::uint32_t index = 0;
  std::uint32_t source = 0;
};

// What a stream or a client says of its program; empty: not given.
struct ProgramInfo {
  std::uint32_t pid = 0;  // application.process.id; 0: not given
  std::string binary;     // application.process.binary
  std::string name;       // application.name
  std::string id;         // application.id
  std::string icon;       // application.icon_name

  // Takes what this leaves out from the other (the stream's own word wins over its client's).
  void fill_gaps(const ProgramInfo& other);
};

// A program connected to the server.
struct ClientEntry {
  std::uint32_t index = 0;
  ProgramInfo program;
};

struct SinkInputEntry {
  std::uint32_t index = 0;
  std::uint32_t sink = 0;
  std::uint32_t client = PA_INVALID_INDEX;
  ProgramInfo program;
  std::string role;       // media.role
  std::string restore_key;  // the name the server remembers the stream's program under (stream-restore)
  std::optional<pa_cvolume> volume;
  bool muted = false;
};

// One program's entry in the server's stream memory (stream-restore).
struct RestoreEntry {
  std::string key;  // e.g. "sink-input-by-application-name:Firefox"
  pa_channel_map channel_map{};
  pa_cvolume volume{};  // no channels: none kept
  std::string device;   // empty: none kept
  bool muted = false;
};

struct ServerDefaults {
  std::string sink;
  std::string source;
  std::string server_name;  // e.g. "pulseaudio", or "PulseAudio (on PipeWire 0.3.65)"
};

vindle_core::Result<std::vector<DeviceEntry>> list_sinks(Connection& connection);
vindle_core::Result<std::vector<DeviceEntry>> list_sources(Connection& connection);
vindle_core::Result<std::vector<SinkInputEntry>> list_sink_inputs(Connection& connection);
vindle_core::Result<std::vector<ClientEntry>> list_clients(Connection& connection);
// The sink-inputs with their programs completed from their clients: a stream made through
// PipeWire's own API names no process, its client does.
vindle_core::Result<std::vector<SinkInputEntry>> list_program_streams(Connection& connection);
vindle_core::Result<std::vector<SourceOutputEntry>> list_source_outputs(Connection& connection);
vindle_core::Result<ServerDefaults> server_defaults(Connection& connection);
// Every entry of the server's stream memory; failure when the server keeps none.
vindle_core::Result<std::vector<RestoreEntry>> list_restore_entries(Connection& connection);
// Loads a module; its index, or the server's reason.
vindle_core::Result<std::uint32_t> load_module(Connection& connection, const std::string& name,
                                               const std::string& arguments);

// The sink-input's fields from its info record.
SinkInputEntry sink_input_entry(const pa_sink_input_info& info);
ClientEntry client_entry(const pa_client_info& info);

// Starts a request that reports success through pa_context_success_cb_t and waits for it.
// start(callback, userdata) gives the operation, or null when it could not be sent.
template <class Start>
vindle_core::Result<void> request(Connection& connection, Start&& start);

namespace detail {
struct RequestWait {
  pa_threaded_mainloop* loop;
  bool done = false;
  bool success = false;
};
void on_request_done(pa_context*, int success, void* userdata);
vindle_core::Result<void> finish_request(Connection& connection, pa_operation* operation, RequestWait& wait);
}  // namespace detail

template <class Start>
vindle_core::Result<void> request(Connection& connection, Start&& start) {
  detail::RequestWait wait{connection.loop()};
  return detail::finish_request(connection, start(detail::on_request_done, &wait), wait);
}

}  // namespace vindle::linux_platform::pulse
