#pragma once
// The sound devices of a PulseAudio server (or PipeWire's pulse server): every sink as a
// playback device and every source, sink monitors included, as a capture device, named by
// their descriptions. The server converts formats, so every device opens as float32. Streams
// ask for about 20 ms of buffering rather than the server's default of seconds.

#include "vindle_io/audio_host.hpp"

namespace vindle_io {

class PulseHost : public AudioHost {
 public:
  vindle_core::Result<std::vector<HostDevice>> enumerate() override;
  vindle_core::Result<std::unique_ptr<AudioStream>> build_output_stream(const HostDevice& device, StreamSpec spec,
                                                                       PlaybackCallback data,
                                                                       StreamErrorCallback error) override;
  vindle_core::Result<std::unique_ptr<AudioStream>> build_input_stream(const HostDevice& device, StreamSpec spec,
                                                                      CaptureCallback data,
                                                                      StreamErrorCallback error) override;
};

}  // namespace vindle_io
