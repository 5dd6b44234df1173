#pragma once
// A float32 playback or capture stream on one sink or source, on a server connection that it
// shares with the other streams of its engine.

#include <memory>
#include <string>

#include "vindle_io/audio_host/pulse_connection.hpp"
#include "vindle_io/audio_host.hpp"

namespace vindle_io::pulse {

// Builds the stream corked: it is connected to its device and its callbacks may already run
// (a playback stream pre-fills its buffer), but the device plays or records only once started.
// Pass the callback of the stream's direction and null for the other.
vindle_core::Result<std::unique_ptr<AudioStream>> build_stream(std::shared_ptr<Connection> connection,
                                                               Direction direction, const std::string& device_id,
                                                               StreamSpec spec, PlaybackCallback playback,
                                                               CaptureCallback capture, StreamErrorCallback error);

}  // namespace vindle_io::pulse
