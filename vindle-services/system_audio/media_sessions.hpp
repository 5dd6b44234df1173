#pragma once
// The media players: what each plays, the current one first, and the three transport commands.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vindle_core/result.hpp"
#include "vindle_services/audio_integration.hpp"
#include "vindle_services/media_bus.hpp"

namespace vindle::system_audio {

// How a media session's application is shown, from its id.
std::string media_app_name(std::string_view id);

vindle_core::Result<std::vector<MediaSession>> list_media_sessions(MediaBus& bus);

// cmd: "play_pause", "next" or "prev"; id none: the current session.
vindle_core::Result<void> send_media_command(MediaBus& bus, const std::optional<std::string>& id,
                                             const std::string& cmd);

}  // namespace vindle::system_audio
