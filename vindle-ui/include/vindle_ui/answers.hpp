#pragma once
// The answer records of the shell's own commands.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vindle_core/graph.hpp"
#include "vindle_ui/json_text.hpp"

namespace vindle_ui {

struct EngineStatus {
  bool running = false;
  std::uint32_t rate = 0;
  std::optional<std::string> local_ip;
  std::string host_name;
  JsonText net{"[]"};    // StreamStats of every stream
  JsonText heard{"[]"};  // HeardStream list
};

struct HotkeyFailure {
  std::string accel;
  std::string error;
};

struct HotkeyResult {
  std::vector<HotkeyFailure> failed;
};

struct RemoteStatus {
  bool running = false;
  std::string url;
  std::string qr_svg;
  std::uint64_t clients = 0;
};

}  // namespace vindle_ui
