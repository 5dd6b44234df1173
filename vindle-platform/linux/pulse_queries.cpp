/*
 * Turns the sound server's asynchronous calls into blocking ones and its records into plain
 * structs that own their data. Each question keeps a small state struct on its own stack, hands
 * its address to a callback as userdata and sleeps in wait_for until the callback sets done and
 * signals the loop. Lists share one template that takes the query and the converter as parameters,
 * while module loads, server defaults and plain requests bring their own callback and state. The
 * callbacks run on the loop's thread, so the state is guarded by the loop lock that the caller
 * holds.
 */
#include "pulse_queries.hpp"

#include <array>
#include <cstdlib>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "pulse_cable_args.hpp"
#include "vindle_core/unicode_text.hpp"

namespace vindle::linux_platform::pulse {

using vindle_core::fail;
using vindle_core::Result;

namespace {

constexpr std::string_view NO_ANSWER = "the sound server did not answer in time";

// Waits for an operation whose callbacks set done; the reason when it did not end well.
Result<void> wait_for(Connection& connection, pa_operation* operation, const bool& done, const bool& failed) {
  // A null operation means the request could not be sent, so no callback will come and there is
  // nothing to cancel or release.
  if (!operation) return fail(connection.last_error());
  // A lost connection ends the wait too, since no answer can come then; done is still false in
  // that case, which the last check turns into a failure.
  const bool answered = connection.wait_until([&] { return done || !connection.usable(); });
  // The callback's userdata points into the stack frame of the waiting caller, so an operation
  // without an answer must be cancelled before that frame goes away.
  if (!done) pa_operation_cancel(operation);  // its callback will not run any more
  pa_operation_unref(operation);
  if (!answered) return fail(std::string(NO_ANSWER));
  if (!done || failed) return fail(connection.last_error());
  return {};
}

// State of one list query, written by on_listed and read by list_all once wait_for has returned.
template <class Entry>
struct Listing {
  pa_threaded_mainloop* loop;
  std::vector<Entry> entries;
  bool done = false;
  bool failed = false;
};

// Runs once for each item with end at 0, then a last time without an item: end is positive after a
// complete list and negative on an error. Three sinks thus make four calls, and only the fourth
// wakes the waiting thread.
template <class Info, class Entry, Entry (*convert)(const Info&)>
void on_listed(pa_context*, const Info* info, int end, void* userdata) {
  auto* listing = static_cast<Listing<Entry>*>(userdata);
  if (end != 0) {
    listing->failed = end < 0;
    listing->done = true;
    pa_threaded_mainloop_signal(listing->loop, 0);
    return;
  }
  // The record belongs to the library and is valid only during this call, so convert must copy all
  // it keeps.
  listing->entries.push_back(convert(*info));
}

// One list query of the server, every item converted.
template <class Info, class Entry, Entry (*convert)(const Info&), class Query>
Result<std::vector<Entry>> list_all(Connection& connection, Query query, std::string_view what) {
  // Items gathered before a failure are discarded with this struct: a caller gets the whole list
  // or an error.
  Listing<Entry> listing{connection.loop(), {}};
  pa_operation* operation = query(connection.context(), on_listed<Info, Entry, convert>, &listing);
  if (auto waited = wait_for(connection, operation, listing.done, listing.failed); !waited) {
    return fail(fmt::format("cannot list the sound server's {}: {}", what, waited.error()));
  }
  return std::move(listing.entries);
}

// A missing list, a missing key and a value that is not valid text all read as empty, so callers
// need a single test.
std::string property(const pa_proplist* properties, const char* key) {
  const char* value = properties ? pa_proplist_gets(properties, key) : nullptr;
  return value ? value : "";
}

std::string topology_of(const pa_proplist* properties) {
  std::string device = property(properties, PA_PROP_DEVICE_BUS_PATH);
  if (device.empty()) device = property(properties, PA_PROP_DEVICE_STRING);
  return vindle_core::lower_case(device);
}

// The sink and source records are unrelated types that share these field names, hence a template.
template <class Info>
DeviceEntry device_entry(const Info& info) {
  DeviceEntry entry;
  entry.index = info.index;
  entry.name = info.name ? info.name : "";
  // Stays unset when the server gives no description, whereas a missing name becomes an empty
  // string.
  if (info.description) entry.description = info.description;
  entry.cable = property(info.proplist, CABLE_PROPERTY);
  // Both ends of a cable name their device by the cable's playback end, as the cable code and the
  // system's tools know it.
  entry.topology = entry.cable.empty() ? topology_of(info.proplist) : cable_sink_name(vindle_core::lower_case(entry.cable));
  entry.owner_module = info.owner_module;
  // Only a port known to be unavailable makes a device inactive; a device without ports, or one
  // whose port state is unknown, counts as active.
  entry.active = !(info.active_port && info.active_port->available == PA_PORT_AVAILABLE_NO);
  return entry;
}

DeviceEntry sink_entry(const pa_sink_info& info) { return device_entry(info); }

DeviceEntry source_entry(const pa_source_info& info) {
  DeviceEntry entry = device_entry(info);
  entry.monitor = info.monitor_of_sink != PA_INVALID_INDEX;
  return entry;
}

struct DefaultsQuery {
  pa_threaded_mainloop* loop;
  ServerDefaults defaults;
  bool done = false;
};

// The answer comes in a single call, so there is no end marker as with lists. Each name may be
// null, which a std::string cannot be built from.
void on_server_info(pa_context*, const pa_server_info* info, void* userdata) {
  auto* query = static_cast<DefaultsQuery*>(userdata);
  if (info) {
    query->defaults.sink = info->default_sink_name ? info->default_sink_name : "";
    query->defaults.source = info->default_source_name ? info->default_source_name : "";
    query->defaults.server_name = info->server_name ? info->server_name : "";
  }
  query->done = true;
  pa_threaded_mainloop_signal(query->loop, 0);
}

SourceOutputEntry source_output_entry(const pa_source_output_info& info) { return {info.index, info.source}; }

RestoreEntry restore_entry(const pa_ext_stream_restore_info& info) {
  RestoreEntry entry;
  entry.key = info.name ? info.name : "";
  entry.channel_map = info.channel_map;
  entry.volume = info.volume;
  entry.device = info.device ? info.device : "";
  entry.muted = info.mute != 0;
  return entry;
}

// The server's own name for the stream in its memory, or else the one it would give by its rule:
// the first of the role, the program's id, the program's name and the media name.
std::string restore_key_of(const pa_proplist* properties) {
  std::string given = property(properties, "module-stream-restore.id");
  if (!given.empty()) return given;
  constexpr std::array<std::pair<const char*, std::string_view>, 4> KEYED_BY{{
      {PA_PROP_MEDIA_ROLE, "media-role"},
      {PA_PROP_APPLICATION_ID, "application-id"},
      {PA_PROP_APPLICATION_NAME, "application-name"},
      {PA_PROP_MEDIA_NAME, "media-name"},
  }};
  // The first property that has a value wins: a stream with role "music" and name "Player" gives
  // "sink-input-by-media-role:music", and without the role
  // "sink-input-by-application-name:Player". With none of the four the key is empty.
  for (const auto& [key, word] : KEYED_BY) {
    const std::string value = property(properties, key);
    if (!value.empty()) return fmt::format("sink-input-by-{}:{}", word, value);
  }
  return {};
}

ProgramInfo program_of(const pa_proplist* properties) {
  ProgramInfo program;
  const std::string pid = property(properties, PA_PROP_APPLICATION_PROCESS_ID);
  char* end = nullptr;
  const unsigned long number = std::strtoul(pid.c_str(), &end, 10);
  // The whole text must be a number that fits: "4242" gives 4242, while "42a" stops at the letter
  // and leaves pid at 0, meaning not given.
  if (!pid.empty() && *end == '\0' && number <= UINT32_MAX) program.pid = static_cast<std::uint32_t>(number);
  program.binary = property(properties, PA_PROP_APPLICATION_PROCESS_BINARY);
  program.name = property(properties, PA_PROP_APPLICATION_NAME);
  program.id = property(properties, PA_PROP_APPLICATION_ID);
  program.icon = property(properties, PA_PROP_APPLICATION_ICON_NAME);
  return program;
}

struct ModuleLoad {
  pa_threaded_mainloop* loop;
  std::uint32_t index = PA_INVALID_INDEX;
  bool done = false;
};

// A failed load also arrives here, with PA_INVALID_INDEX as the index, which load_module tests
// after the wait.
void on_module_loaded(pa_context*, std::uint32_t index, void* userdata) {
  auto* load = static_cast<ModuleLoad*>(userdata);
  load->index = index;
  load->done = true;
  pa_threaded_mainloop_signal(load->loop, 0);
}

}  // namespace

// Each field is filled on its own: a stream that gives its pid but no name keeps the pid and takes
// the client's name. The pairs hold pointers so that the assignment reaches the members.
void ProgramInfo::fill_gaps(const ProgramInfo& other) {
  if (pid == 0) pid = other.pid;
  for (auto [mine, theirs] : {std::pair{&binary, &other.binary}, std::pair{&name, &other.name},
                              std::pair{&id, &other.id}, std::pair{&icon, &other.icon}}) {
    if (mine->empty()) *mine = *theirs;
  }
}

SinkInputEntry sink_input_entry(const pa_sink_input_info& info) {
  SinkInputEntry entry;
  entry.index = info.index;
  entry.sink = info.sink;
  entry.client = info.client;
  entry.program = program_of(info.proplist);
  entry.role = property(info.proplist, PA_PROP_MEDIA_ROLE);
  entry.restore_key = restore_key_of(info.proplist);
  // Stays unset for a stream without a volume or with an invalid one, so readers must test it
  // first.
  if (info.has_volume && pa_cvolume_valid(&info.volume)) entry.volume = info.volume;
  entry.muted = info.mute != 0;
  return entry;
}

Result<std::vector<DeviceEntry>> list_sinks(Connection& connection) {
  return list_all<pa_sink_info, DeviceEntry, sink_entry>(connection, pa_context_get_sink_info_list, "sinks");
}

Result<std::vector<DeviceEntry>> list_sources(Connection& connection) {
  return list_all<pa_source_info, DeviceEntry, source_entry>(connection, pa_context_get_source_info_list, "sources");
}

Result<std::vector<SinkInputEntry>> list_sink_inputs(Connection& connection) {
  return list_all<pa_sink_input_info, SinkInputEntry, sink_input_entry>(connection, pa_context_get_sink_input_info_list,
                                                                        "streams");
}

ClientEntry client_entry(const pa_client_info& info) { return {info.index, program_of(info.proplist)}; }

Result<std::vector<ClientEntry>> list_clients(Connection& connection) {
  return list_all<pa_client_info, ClientEntry, client_entry>(connection, pa_context_get_client_info_list, "clients");
}

// Joins two listings by client index, asked one after the other; if either fails, the whole call
// fails.
Result<std::vector<SinkInputEntry>> list_program_streams(Connection& connection) {
  auto inputs = list_sink_inputs(connection);
  if (!inputs) return inputs.failure();
  auto clients = list_clients(connection);
  if (!clients) return clients.failure();
  // The map points into the clients list, which must stay unchanged while the map is in use.
  std::map<std::uint32_t, const ProgramInfo*> by_index;
  for (const ClientEntry& client : clients.value()) by_index[client.index] = &client.program;
  for (SinkInputEntry& input : inputs.value()) {
    // A stream without a client, or whose client is not in the second listing, keeps just what it
    // says itself.
    const auto client = by_index.find(input.client);
    if (client != by_index.end()) input.program.fill_gaps(*client->second);
  }
  return inputs;
}

Result<std::vector<SourceOutputEntry>> list_source_outputs(Connection& connection) {
  return list_all<pa_source_output_info, SourceOutputEntry, source_output_entry>(
      connection, pa_context_get_source_output_info_list, "recording streams");
}

Result<std::uint32_t> load_module(Connection& connection, const std::string& name, const std::string& arguments) {
  ModuleLoad load{connection.loop()};
  // Stands in for the list error flag that wait_for expects; a failed load shows in the index
  // instead.
  const bool no_list_failure = false;
  pa_operation* operation =
      pa_context_load_module(connection.context(), name.c_str(), arguments.c_str(), on_module_loaded, &load);
  if (auto waited = wait_for(connection, operation, load.done, no_list_failure); !waited) return waited.failure();
  if (load.index == PA_INVALID_INDEX) return fail(connection.last_error());
  return load.index;
}

Result<ServerDefaults> server_defaults(Connection& connection) {
  DefaultsQuery query{connection.loop(), {}};
  const bool no_list_failure = false;
  pa_operation* operation = pa_context_get_server_info(connection.context(), on_server_info, &query);
  if (auto waited = wait_for(connection, operation, query.done, no_list_failure); !waited) {
    return fail(fmt::format("cannot read the sound server's defaults: {}", waited.error()));
  }
  return std::move(query.defaults);
}

// The extension's read call reports its items in the same way as the introspection lists, so
// list_all serves it too.
Result<std::vector<RestoreEntry>> list_restore_entries(Connection& connection) {
  return list_all<pa_ext_stream_restore_info, RestoreEntry, restore_entry>(connection, pa_ext_stream_restore_read,
                                                                           "remembered streams");
}

namespace detail {

void on_request_done(pa_context*, int success, void* userdata) {
  auto* wait = static_cast<RequestWait*>(userdata);
  wait->success = success != 0;
  wait->done = true;
  pa_threaded_mainloop_signal(wait->loop, 0);
}

// Second half of request(), kept out of the header's template so that wait_for can stay private to
// this file. A request can fail in two ways: no answer came, which wait_for reports, or the server
// answered and refused, which the success flag shows.
Result<void> finish_request(Connection& connection, pa_operation* operation, RequestWait& wait) {
  const bool no_list_failure = false;  // a request reports through its success flag instead
  if (auto waited = wait_for(connection, operation, wait.done, no_list_failure); !waited) return waited;
  if (!wait.success) return fail(connection.last_error());
  return {};
}

}  // namespace detail

}  // namespace vindle::linux_platform::pulse
