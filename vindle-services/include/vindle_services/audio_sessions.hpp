#pragma once
// Seam to the programs' audio sessions on the playback endpoints, and each session's volume
// and mute.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vindle_core/result.hpp"

namespace vindle {

// One session as the system reports it.
struct SessionInfo {
  std::string endpoint;          // id of the playback endpoint it plays on; empty: none at the moment (moving)
  std::uint32_t pid = 0;         // 0: not known
  std::string image_path;        // the program's file; empty: not known
  std::string app_name;          // the name the desktop shows the program under; empty: none given
  bool system_sounds = false;    // the system's own notification sounds
  std::optional<float> volume;   // 0..1; none: cannot be read
  std::optional<bool> muted;     // none: cannot be read
};

// The sessions of one moment, in the system's order, and the means to change each of them.
class SessionSet {
 public:
  virtual ~SessionSet() = default;
  virtual const std::vector<SessionInfo>& sessions() const = 0;
  // The session's peak level 0..1 (NaN possible); none: there is no meter for it.
  virtual std::optional<float> peak(std::size_t index) = 0;
  // Failures: the system's text.
  virtual vindle_core::Result<void> set_volume(std::size_t index, float volume) = 0;
  virtual vindle_core::Result<void> set_mute(std::size_t index, bool muted) = 0;
};

class AudioSessions {
 public:
  virtual ~AudioSessions() = default;
  // Failure: the system's text.
  virtual vindle_core::Result<std::unique_ptr<SessionSet>> list_sessions() = 0;
};

}  // namespace vindle
