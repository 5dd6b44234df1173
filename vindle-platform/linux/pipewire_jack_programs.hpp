#pragma once
// The programs that play through PipeWire's JACK layer (pw-jack): nodes of the JACK API with
// output ports, which the pulse server does not list, since they have no streams. They join the
// pulse server's programs in the listing, and are sent to another device by linking their ports
// there. The layer gives them no volume and no mute of their own.

#include <memory>
#include <string>
#include <vector>

#include "pipewire_graph.hpp"
#include "pulse_queries.hpp"
#include "vindle_services/audio_sessions.hpp"
#include "vindle_services/process_devices.hpp"

namespace vindle::linux_platform {

struct JackProgram {
  std::uint32_t node = 0;
  pulse::ProgramInfo program;                // of the node's client
  std::vector<pipewire::GraphPort> outputs;  // in the order of the node's ports
  std::string sink;                          // the device it plays on (node name); empty: none
};

std::vector<JackProgram> jack_programs(const pipewire::Graph& graph);

// The listing and the per-app device of the pulse server's programs, with the JACK programs of
// the PipeWire graph beside them (none where the server is PulseAudio).
std::unique_ptr<AudioSessions> with_jack_programs(std::unique_ptr<AudioSessions> pulse);
std::unique_ptr<ProcessDevices> with_jack_programs(std::unique_ptr<ProcessDevices> pulse);

}  // namespace vindle::linux_platform
