#pragma once
// The answer records of the shell's own commands.

#include <cstdint>
#include <string>
#include <vector>

namespace vindle_ui {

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
