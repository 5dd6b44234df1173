#pragma once
// What each engine stream tells the sound server about itself besides its name: the program's
// icon (the icon theme knows it by the application id), and the role of audio production work,
// which the session managers' policies neither duck nor cork when a call starts, and which they
// do not send to the devices of another role.

#include "vindle_core/app_id.hpp"

namespace vindle_io {

inline constexpr std::string_view STREAM_ICON_NAME = vindle::APP_ID;
// PipeWire spells its roles capitalised, PulseAudio in lower case.
inline constexpr const char* PIPEWIRE_STREAM_ROLE = "Production";
inline constexpr const char* PULSE_STREAM_ROLE = "production";

}  // namespace vindle_io
