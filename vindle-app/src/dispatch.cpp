/*
 * Turns a named call from the page into a typed command call and sends its result back as JSON
 * text. A table pairs each name with its kind and a runner; dispatch_command finds the entry and
 * runs it at once or as a spawned task. The runner reads the parameters in table order into a
 * tuple, calls the body with them and passes the outcome to answer. Failures at any of these steps
 * travel as a Result to the responder. The table is constant once built, so tasks can keep
 * pointers into it.
 */
#include "vindle_app/dispatch.hpp"

#include <exception>
#include <functional>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "commands/commands.hpp"
#include "vindle_app/args.hpp"

namespace vindle {

namespace {

using vindle_core::Graph;
using vindle_core::Json;
using vindle_core::Preset;
using vindle_core::Result;

// --- Parameters, read in table order: injected states first, then the JSON arguments ------

struct AppState {};
// An empty tag that only selects a read_param overload. It has no key because the state comes from
// the handle, not from the payload.
struct ProgressState {};
// T is the type the argument must convert to and the type the body receives. The key is a view, so
// it must refer to text that outlives the table, such as a literal.
template <class T>
struct Required {
  std::string_view key;
};
// Gives the body a std::optional, so the matching body parameter must be able to take one.
template <class T>
struct Optional {
  std::string_view key;
};
// Hands the JSON value on unconverted, for bodies that accept whatever shape the page sends.
struct AnyValue {
  std::string_view key;
};
struct OptionalValue {
  std::string_view key;
};

// The working state of one command run: a runner makes a new one for every call.
struct Call {
  AppHandle& handle;
  ArgReader args;
};

// The reference wrapper can be stored in the tuple by value while the body still receives the
// shared object itself, not a copy.
Result<std::reference_wrapper<App>> read_param(Call& call, AppState) { return call.handle.state<App>(); }
Result<std::reference_wrapper<update::Progress>> read_param(Call& call, ProgressState) {
  return call.handle.state<update::Progress>();
}
template <class T>
Result<T> read_param(Call& call, Required<T> param) {
  return call.args.required<T>(param.key);
}
template <class T>
Result<std::optional<T>> read_param(Call& call, Optional<T> param) {
  return call.args.optional<T>(param.key);
}
Result<Json> read_param(Call& call, AnyValue param) { return call.args.any(param.key); }
Result<std::optional<Json>> read_param(Call& call, OptionalValue param) { return call.args.optional_any(param.key); }

// --- Answers: compact JSON, null when there is no value ------------------------------------

template <class T>
Result<std::string> answer(Result<T> outcome) {
  if (!outcome) return outcome.failure();
  return vindle_core::to_json_text(outcome.value());
}
// Being no template, this overload wins for Result<void>, which has no value to turn into text.
Result<std::string> answer(Result<void> outcome) {
  if (!outcome) return outcome.failure();
  return std::string("null");
}
// For bodies that cannot fail and return a plain value. A Result also matches this template, but
// the overload for Result<T> is more specialised and is chosen instead.
template <class T>
Result<std::string> answer(const T& value) {
  return vindle_core::to_json_text(value);
}

// Reads the parameters one by one; the first failure ends the call before the body runs.
template <class Body, class Read>
Result<std::string> run_body(Call& call, const Body& body, Read read) {
  // Unpacks the tuple into the arguments that follow the handle. The tuple is an rvalue, so
  // strings and presets are moved into the body rather than copied.
  return answer(std::apply([&](auto&&... values) { return body(call.handle, std::forward<decltype(values)>(values)...); },
                           std::move(read)));
}
// Peels off one parameter per step. For save_file the tuple grows from empty to name, then to name
// and text; with no parameters left, the overload above calls the body. If text cannot be read,
// the recursion returns that failure and no dialog opens.
template <class Body, class Read, class Param, class... Rest>
Result<std::string> run_body(Call& call, const Body& body, Read read, const Param& param, const Rest&... rest) {
  auto value = read_param(call, param);
  if (!value) return value.failure();
  return run_body(call, body, std::tuple_cat(std::move(read), std::make_tuple(std::move(value).value())), rest...);
}

using Runner = std::function<Result<std::string>(AppHandle&, std::string_view, const Payload&)>;

// Hides the differing signatures of the bodies behind one function type, so that they fit in one
// table. The parameter descriptions are copied into the lambda and reused for every call.
template <class Body, class... Params>
Runner runner(Body body, Params... params) {
  return [body, params...](AppHandle& handle, std::string_view name, const Payload& payload) {
    Call call{handle, ArgReader(name, payload)};
    return run_body(call, body, std::tuple<>(), params...);
  };
}

// The name and kind can be published through command_names, while the runner stays private to the
// dispatcher.
struct Command {
  CommandInfo info;
  Runner run;
};

// Sync bodies run on the thread that calls dispatch_command; async ones run in a spawned task.
constexpr auto S = CommandKind::Sync;
constexpr auto A = CommandKind::Async;

// Built on first use and then shared. Parameters must stand in the order of the body's own, after
// the handle. The compiler catches a wrong type but not a swap of equal types: exchanging instance
// and name in rename_cable would still compile.
const std::vector<Command>& command_table() {
  namespace c = commands;
  static const std::vector<Command> table{
      {{"start", S}, runner(c::start, AppState{}, Required<Preset>{"preset"})},
      {{"stop", S}, runner(c::stop, AppState{})},
      {{"meters", S}, runner(c::meters, AppState{})},
      {{"normalize", S}, runner(c::normalize, Required<Preset>{"preset"})},
      {{"import_voicemeeter", S}, runner(c::import_voicemeeter, Required<std::string>{"xml"})},
      {{"auto_assign_cables", S}, runner(c::auto_assign_cables, Required<Preset>{"preset"})},
      {{"update_progress", S}, runner(c::update_progress, ProgressState{})},
      {{"app_version", S}, runner(c::app_version)},
      {{"set_graph", S}, runner(c::set_graph, AppState{}, Required<Graph>{"graph"})},
      {{"status", S}, runner(c::status, AppState{})},
      {{"set_hotkeys", S}, runner(c::set_hotkeys, AppState{}, Required<std::vector<std::string>>{"accels"})},
      {{"poll_events", S}, runner(c::poll_events, AppState{})},
      {{"remote_start", S},
       runner(c::remote_start, AppState{}, Required<std::uint16_t>{"port"}, Optional<std::string>{"bind"},
              Optional<std::string>{"token"})},
      {{"remote_stop", S}, runner(c::remote_stop, AppState{})},
      {{"remote_status", S}, runner(c::remote_status, AppState{})},
      {{"publish_state", S}, runner(c::publish_state, AppState{}, AnyValue{"state"})},
      {{"set_discoverable", S}, runner(c::set_discoverable, AppState{}, Required<bool>{"on"})},
      {{"set_close_to_tray", S}, runner(c::set_close_to_tray, AppState{}, Required<bool>{"on"})},
      {{"tray_shown", S}, runner(c::tray_shown, AppState{})},
      {{"cables", S}, runner(c::cables)},
      {{"devices", S}, runner(c::devices)},
      {{"adapters", S}, runner(c::adapters)},
      {{"voicemeeter_files", A}, runner(c::voicemeeter_files)},
      {{"voicemeeter_running", A}, runner(c::voicemeeter_running)},
      {{"save_file", A}, runner(c::save_file, Required<std::string>{"name"}, Required<std::string>{"text"})},
      {{"set_autostart", A}, runner(c::set_autostart, Required<bool>{"on"})},
      {{"firewall_status", A}, runner(c::firewall_status, Optional<std::vector<std::uint16_t>>{"ports"})},
      {{"allow_firewall", A},
       runner(c::allow_firewall, Optional<bool>{"public"}, Optional<std::vector<std::uint16_t>>{"ports"})},
      {{"set_app_volume", A}, runner(c::set_app_volume, Required<std::uint32_t>{"pid"}, Required<float>{"volume"})},
      {{"set_app_mute", A}, runner(c::set_app_mute, Required<std::uint32_t>{"pid"}, Required<bool>{"muted"})},
      {{"set_app_device", A},
       runner(c::set_app_device, Required<std::uint32_t>{"pid"}, Optional<std::string>{"device"})},
      {{"media", A}, runner(c::media)},
      {{"media_cmd", A}, runner(c::media_cmd, Optional<std::string>{"id"}, Required<std::string>{"cmd"})},
      {{"install_update", A}, runner(c::install_update, ProgressState{})},
      {{"check_update", A}, runner(c::check_update)},
      {{"pc_call", A}, runner(c::pc_call, Required<std::string>{"url"}, OptionalValue{"action"})},
      {{"vban_scan", A}, runner(c::vban_scan, Required<std::uint16_t>{"port"}, Optional<std::string>{"bind"})},
      {{"apps", A}, runner(c::apps)},
      {{"peers", A}, runner(c::peers, Optional<std::string>{"bind"})},
      {{"create_cable", A}, runner(c::create_cable, Required<std::string>{"name"})},
      {{"remove_cable", A}, runner(c::remove_cable, Required<std::string>{"instance"})},
      {{"rename_cable", A},
       runner(c::rename_cable, Required<std::string>{"instance"}, Required<std::string>{"name"})},
      {{"create_cables", A}, runner(c::create_cables, Required<std::vector<std::string>>{"names"})},
      {{"list_vw_cables", A}, runner(c::list_vw_cables)},
      {{"driver_status", A}, runner(c::driver_status)},
      {{"install_driver", A}, runner(c::install_driver)},
      {{"set_default_playback", A}, runner(c::set_default_playback, Required<std::string>{"device"})},
      {{"set_default_recording", A}, runner(c::set_default_recording, Required<std::string>{"device"})},
      {{"restore_default_playback", A}, runner(c::restore_default_playback)},
      {{"restore_default_recording", A}, runner(c::restore_default_recording)},
      {{"default_status", A}, runner(c::default_status)},
      {{"get_autostart", A}, runner(c::get_autostart)},
  };
  return table;
}

// These bounds must follow the table: stop and apps have 4 characters, restore_default_recording
// has 25. A new command with a name outside the range would be in the table but never found.
constexpr std::size_t SHORTEST_NAME = 4;
constexpr std::size_t LONGEST_NAME = 25;

// Returns null for an unknown name; otherwise the pointer stays valid, because the table is
// static.
const Command* find_command(std::string_view name) {
  if (name.size() < SHORTEST_NAME || name.size() > LONGEST_NAME) return nullptr;
  for (const Command& command : command_table()) {
    if (command.info.name.size() == name.size() && command.info.name == name) return &command;
  }
  return nullptr;
}

// A body that throws (a fatal failure, a broken invariant) answers its message; the lock it
// held is poisoned on the way out and the program runs on.
Result<std::string> run_caught(const Command& command, AppHandle& handle, const Payload& payload) {
  // Both callers send whatever is returned here. An exception that got past would skip the send
  // and leave the page's call without its answer.
  try {
    return command.run(handle, command.info.name, payload);
  } catch (const std::exception& error) {
    return vindle_core::fail(error.what());
  } catch (...) {
    return vindle_core::fail(fmt::format("command {} failed", command.info.name));
  }
}

}  // namespace

std::span<const CommandInfo> command_names() {
  // Copied from the table once, in table order. The static vector keeps the returned span valid
  // after the call.
  static const std::vector<CommandInfo> names = [] {
    std::vector<CommandInfo> out;
    for (const Command& command : command_table()) out.push_back(command.info);
    return out;
  }();
  return names;
}

bool is_command(std::string_view name) { return find_command(name) != nullptr; }

// False means only that the name is unknown. A command that runs and fails still returns true, and
// its failure goes to the page through the responder.
bool dispatch_command(AppHandle& handle, Invocation invocation) {
  const Command* command = find_command(invocation.command);
  if (!command) {
    std::move(invocation.responder).send(vindle_core::fail(command_not_found(invocation.command)));
    return false;
  }
  // The caller waits until the body is done, so a slow command belongs among the async ones.
  if (command->info.kind == CommandKind::Sync) {
    std::move(invocation.responder).send(run_caught(*command, handle, invocation.payload));
    return true;
  }
  // The task owns the whole invocation; the page's call stays pending until it answers.
  auto call = std::make_shared<Invocation>(std::move(invocation));
  // The shared pointer keeps the moved invocation alive after this function returns. The handle is
  // captured by reference, so it must outlive the task.
  handle.tasks().spawn([&handle, command, call] {
    std::move(call->responder).send(run_caught(*command, handle, call->payload));
  });
  return true;
}

}  // namespace vindle
