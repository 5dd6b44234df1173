#pragma once
// The sound devices of a PipeWire server, spoken to natively: every sink as a playback device,
// every source and every sink's monitor ("Monitor of <sink>") as a capture device, named by
// their descriptions as the pulse server shows them. The server converts formats, so every
// device opens as float32. Streams ask for a graph cycle of one mixer block (about 5.3 ms).
//
// The streams that live at the same time (an engine's) share one thread loop and its data
// thread, where their data callbacks run at real-time priority where the system grants it;
// each talks to the server over a socket of its own. All close with the last of them.

#include <memory>

#include "vindle_io/audio_host.hpp"
#include "vindle_io/audio_host/shared_connection.hpp"

namespace vindle_io {

namespace pipewire {
class Connection;
}

class PipeWireHost : public AudioHost {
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
  vindle_core::Result<std::shared_ptr<pipewire::Connection>> streams_connection();

  SharedConnection<pipewire::Connection> streams_connection_;
};

// Whether a PipeWire server answers where this process would look for one.
bool pipewire_runs();

}  // namespace vindle_io
