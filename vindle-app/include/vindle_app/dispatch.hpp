#pragma once
// The command layer's entry point: the 52 commands by name, each run synchronously on the
// calling (main) thread or as a task on the pool, answered exactly once.

#include <span>
#include <string_view>

#include "vindle_app/app_handle.hpp"
#include "vindle_app/invocation.hpp"

namespace vindle {

enum class CommandKind { Sync, Async };

struct CommandInfo {
  std::string_view name;
  CommandKind kind;
};

// Every command in table order.
std::span<const CommandInfo> command_names();

// True when the name is a command (exact, case-sensitive).
bool is_command(std::string_view name);

// True when the name is a command: the invocation is then answered, or handed to a task that
// will answer it. False otherwise: the call is rejected with command_not_found.
bool dispatch_command(AppHandle& handle, Invocation invocation);

}  // namespace vindle
