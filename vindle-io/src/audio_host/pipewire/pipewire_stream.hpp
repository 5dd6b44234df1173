#pragma once
// A float32 playback or capture stream on one device node (a sink's monitor is the sink
// captured), on a server connection that it shares with the other streams of its engine.

#include <memory>
#include <string>

#include "pipewire_connection.hpp"
#include "vindle_io/audio_host.hpp"

namespace vindle_io::pipewire {

// Builds the stream inactive: it is connected to its device, but its callbacks run only once
// started. device_id is the node's name, or for a sink's monitor the sink's name and
// ".monitor". Pass the callback of the stream's direction and null for the other.
vindle_core::Result<std::unique_ptr<AudioStream>> build_stream(std::shared_ptr<Connection> connection,
                                                               Direction direction, const std::string& device_id,
                                                               StreamSpec spec, PlaybackCallback playback,
                                                               CaptureCallback capture, StreamErrorCallback error);

}  // namespace vindle_io::pipewire
