#pragma once
// The sound devices of a PulseAudio server (or PipeWire's pulse server): every sink as a
// playback device and every source, sink monitors included, as a capture device, named by
// their descriptions. The server converts formats, so every device opens as float32. Streams
// ask for about 20 ms of buffering rather than the server's default of seconds, delivered in
// pieces of one mixer block (about 5.3 ms).
//
// The streams that live at the same time (an engine's) share one server connection and one
// event loop thread, which runs every stream's callbacks at real-time priority where the
// system grants it; the connection closes with the last of them.

#include <memory>

#include "vindle_io/audio_host.hpp"
#include "vindle_io/audio_host/shared_connection.hpp"

namespace vindle_io {

namespace pulse {
class Connection;
}

class PulseHost : public AudioHost {
 public:
  vindle_core::Result<std::vector<HostDevice>> enumerate() override;
  vindle_core::Result<std::unique_ptr<AudioStream>> build_output_stream(const HostDevice& device, StreamSpec spec,
                                                                       PlaybackCallback data,
                                                                       StreamErrorCallback error) override;
  vindle_core::Result<std::unique_ptr<AudioStream>> build_input_stream(const HostDevice& device, StreamSpec spec,
                                                                      CaptureCallback data,
                                                                      StreamErrorCallback error) override;

 private:
  // The connection the streams alive now share, or a new one.
  vindle_core::Result<std::shared_ptr<pulse::Connection>> streams_connection();

  SharedConnection<pulse::Connection> streams_connection_;
};

}  // namespace vindle_io
