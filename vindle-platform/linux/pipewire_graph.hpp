#pragma once
// One look at the PipeWire graph over a connection of its own: the nodes, ports, links and
// clients its registry announces, with the default playback device, and the links this user
// makes or takes away between ports. For the programs the pulse server does not show: those
// that play through PipeWire's JACK layer are nodes with ports, no streams.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vindle_core/result.hpp"

namespace vindle::linux_platform::pipewire {

struct GraphObject {
  std::uint32_t id = 0;
  std::map<std::string, std::string> props;  // the global's properties

  // The property's value; empty when it is not there.
  std::string get(const std::string& key) const;
};

struct GraphPort {
  std::uint32_t id = 0;
  std::uint32_t node = 0;
  bool output = false;
  std::uint32_t index = 0;  // port.id: the port's place on its node
  std::string format;       // format.dsp ("32 bit float mono audio", "8 bit raw midi")
};

struct GraphLink {
  std::uint32_t id = 0;
  std::uint32_t output_node = 0;
  std::uint32_t output_port = 0;
  std::uint32_t input_node = 0;
  std::uint32_t input_port = 0;
};

class Graph {
 public:
  // None when no PipeWire server answers (the sound server is PulseAudio).
  static std::unique_ptr<Graph> open();
  ~Graph();

  const std::vector<GraphObject>& nodes() const;
  const std::vector<GraphPort>& ports() const;
  const std::vector<GraphLink>& links() const;
  const GraphObject* node(std::uint32_t id) const;
  const GraphObject* client(std::uint32_t id) const;
  // The node name of the default playback device; empty when none is set.
  const std::string& default_sink() const;

  // A link from an output port to an input port that stays when this connection closes.
  vindle_core::Result<void> link(const GraphPort& output, const GraphPort& input);
  vindle_core::Result<void> unlink(std::uint32_t link);

  struct Live;

 private:
  explicit Graph(std::unique_ptr<Live> live);
  std::unique_ptr<Live> live_;
};

}  // namespace vindle::linux_platform::pipewire
