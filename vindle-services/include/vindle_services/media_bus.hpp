#pragma once
// Seam to the media players' transport controls: which players there are, what each plays,
// and the three transport commands.

#include <optional>
#include <string>
#include <vector>

#include "vindle_core/result.hpp"

namespace vindle {

struct MediaProperties {
  std::string title;   // empty: not known
  std::string artist;  // empty: not known
};

struct MediaSource {
  std::string id;                             // identifies the player to send_command
  std::optional<MediaProperties> properties;  // none: the player gave none
  bool playing = false;
};

struct MediaSnapshot {
  std::vector<MediaSource> sources;   // the system's order
  std::optional<std::string> current;  // id of the system's current session, if any
};

enum class MediaCommand { PlayPause, Next, Previous };

class MediaBus {
 public:
  virtual ~MediaBus() = default;
  // Failure: the system's message.
  virtual vindle_core::Result<MediaSnapshot> read_sessions() = 0;
  // true: done; false: the player refused it. Failure: the system's message.
  virtual vindle_core::Result<bool> send_command(const std::string& id, MediaCommand command) = 0;
};

}  // namespace vindle
