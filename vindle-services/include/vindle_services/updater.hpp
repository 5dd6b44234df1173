#pragma once
// Seam to the self-update: the feed check and the download-and-install.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vindle_core/result.hpp"

namespace vindle {

struct BuildContext;

namespace update {

// Bytes of the self-update download; written only by the install, read by update_progress.
struct Progress {
  static constexpr std::string_view STATE_NAME = "vindle::update::Progress";

  std::atomic<std::uint64_t> downloaded{0};
  std::atomic<std::uint64_t> total{0};
};

}  // namespace update

struct UpdateInfo {
  std::string current;
  bool available = false;
  std::optional<std::string> version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  std::optional<std::string> error;
};

class Updater {
 public:
  virtual ~Updater() = default;
  // Never fails: a failed check is reported in `error`.
  virtual UpdateInfo check_update(const BuildContext& context) = 0;
  // Counts the download in progress, calls stop_engine once it is complete, verifies and
  // hands over to the installer.
  virtual vindle_core::Result<void> install_update(const BuildContext& context, update::Progress& progress,
                                                   const std::function<void()>& stop_engine) = 0;
};

}  // namespace vindle
