/*
 * Adds the programs that play through PipeWire's JACK layer to what the pulse implementations of
 * AudioSessions and ProcessDevices give. jack_programs() picks them out of a Graph; JackSessions
 * appends them to the pulse sessions of a listing, and JackDevices hands out an access that
 * answers for their playback device and moves them by changing links. Requests that concern no
 * JACK program go on to the wrapped pulse object. When no graph can be opened, the pulse result is
 * returned as it is.
 */
#include "pipewire_jack_programs.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "desktop_entries.hpp"
#include "process_image.hpp"
#include "system_audio/device_path.hpp"

namespace vindle::linux_platform {

namespace {

using pipewire::Graph;
using pipewire::GraphObject;
using pipewire::GraphPort;
using vindle_core::fail;
using vindle_core::Result;

constexpr const char* JACK_API = "jack";
constexpr const char* SINK_CLASS = "Audio/Sink";
constexpr std::string_view MIDI_FORMAT = "midi";
constexpr const char* NO_VOLUME = "PipeWire's JACK layer gives its programs no volume or mute of their own: set it in the program";

std::uint32_t id_in(const GraphObject& object, const std::string& key) {
  const std::string text = object.get(key);
  std::uint32_t value = 0;
  for (char c : text) {
    // 0 stands for a text that is no usable number. The limit is 429496728, so a further digit
    // gives at most 4294967289 and cannot overflow; 4294967290 already yields 0, as its first nine
    // digits make 429496729.
    if (c < '0' || c > '9' || value > 0x19999998) return 0;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return value;
}

// Takes null, so that the result of graph.node() can be passed straight in.
bool is_sink(const GraphObject* node) { return node && node->get("media.class") == SINK_CLASS; }

// The node's ports of one direction that carry audio, in their order on the node.
std::vector<GraphPort> audio_ports(const Graph& graph, std::uint32_t node, bool output) {
  std::vector<GraphPort> ports;
  for (const GraphPort& port : graph.ports()) {
    // "8 bit raw midi" contains "midi" and is left out; "32 bit float mono audio" stays, and so
    // does a port without a format.
    if (port.node == node && port.output == output && port.format.find(MIDI_FORMAT) == std::string::npos) {
      ports.push_back(port);
    }
  }
  // The registry need not announce ports in their order on the node, and move_program() pairs
  // outputs with inputs by position.
  std::sort(ports.begin(), ports.end(), [](const GraphPort& a, const GraphPort& b) { return a.index < b.index; });
  return ports;
}

// The class is checked along with the name, so a node of another kind with the same name is not
// taken for a device.
const GraphObject* sink_named(const Graph& graph, const std::string& name) {
  for (const GraphObject& node : graph.nodes()) {
    if (is_sink(&node) && node.get("node.name") == name) return &node;
  }
  return nullptr;
}

// Compares the ids of the ports' globals, not their index on the node.
bool from_one_of(const pipewire::GraphLink& link, const std::vector<GraphPort>& ports) {
  return std::any_of(ports.begin(), ports.end(), [&](const GraphPort& port) { return port.id == link.output_port; });
}

// Links the program's outputs to the sink's inputs in order (a mono program on both sides of a
// stereo device is left as it links), then takes away its links to every other device, so that it
// never falls silent on the way.
Result<void> move_program(Graph& graph, const JackProgram& jack, const GraphObject& sink) {
  const std::vector<GraphPort> inputs = audio_ports(graph, sink.id, false);
  if (inputs.empty()) return fail(fmt::format("{} has no inputs to play into", sink.get("node.description")));
  for (std::size_t i = 0; i < jack.outputs.size(); ++i) {
    // Goes round when there are more outputs than inputs: four outputs on a stereo device go to
    // inputs 0, 1, 0, 1. A single output goes to input 0 alone.
    const GraphPort& input = inputs[i % inputs.size()];
    // Reads links() afresh for each output, since link() may have changed the list. A pair that is
    // linked already is not asked for again.
    const bool linked = std::any_of(graph.links().begin(), graph.links().end(), [&](const pipewire::GraphLink& link) {
      return link.output_port == jack.outputs[i].id && link.input_port == input.id;
    });
    if (!linked) {
      // Stops before any old link is taken away, so the program plays on where it did.
      if (auto made = graph.link(jack.outputs[i], input); !made) return made;
    }
  }
  // A copy: the graph hears of the links made and taken away meanwhile.
  const std::vector<pipewire::GraphLink> links = graph.links();
  for (const pipewire::GraphLink& link : links) {
    // Left alone are links to the chosen sink, links from other programs, and links to nodes that
    // are no sinks, such as a recorder or effect the program feeds.
    if (link.input_node == sink.id || !from_one_of(link, jack.outputs) || !is_sink(graph.node(link.input_node))) continue;
    if (auto gone = graph.unlink(link.id); !gone) return gone;
  }
  return {};
}

// Pulse sessions come first and keep their indexes; JACK programs follow. With three pulse
// sessions and two programs, 0 to 2 go on to pulse_ and 3 and 4 are answered here.
class JackSessionSet final : public SessionSet {
 public:
  JackSessionSet(std::unique_ptr<SessionSet> pulse, const std::vector<JackProgram>& jack)
      : pulse_(std::move(pulse)), sessions_(pulse_->sessions()) {
    for (const JackProgram& program : jack) {
      SessionInfo session;
      // Empty when the program is linked to no sink.
      session.endpoint = program.sink;
      session.pid = program.program.pid;
      session.image_path = image_of(program.program.pid, program.program.binary);
      session.app_name = desktop_name_of(program.program);
      // Fixed values, as there is no volume or mute to read; set_volume() and set_mute() refuse
      // these sessions.
      session.volume = 1.0f;
      session.muted = false;
      sessions_.push_back(std::move(session));
    }
  }

  const std::vector<SessionInfo>& sessions() const override { return sessions_; }

  std::optional<float> peak(std::size_t index) override {
    // The bound is the pulse set's size, not that of sessions_, which counts the JACK programs
    // too.
    if (index < pulse_->sessions().size()) return pulse_->peak(index);
    return std::nullopt;
  }

  Result<void> set_volume(std::size_t index, float volume) override {
    if (index < pulse_->sessions().size()) return pulse_->set_volume(index, volume);
    return fail(NO_VOLUME);
  }

  Result<void> set_mute(std::size_t index, bool muted) override {
    if (index < pulse_->sessions().size()) return pulse_->set_mute(index, muted);
    return fail(NO_VOLUME);
  }

 private:
  // Must stay declared before sessions_, whose initialiser reads the pulse sessions through it.
  std::unique_ptr<SessionSet> pulse_;
  std::vector<SessionInfo> sessions_;
};

class JackSessions final : public AudioSessions {
 public:
  explicit JackSessions(std::unique_ptr<AudioSessions> pulse) : pulse_(std::move(pulse)) {}

  Result<std::unique_ptr<SessionSet>> list_sessions() override {
    auto pulse = pulse_->list_sessions();
    if (!pulse) return pulse.failure();
    // A new graph for each listing, so programs that came or went since the last one are seen.
    const auto graph = Graph::open();
    if (!graph) return pulse;
    // jack_programs() copies what it needs, so the set can outlive the graph, which closes on
    // return.
    return std::unique_ptr<SessionSet>(std::make_unique<JackSessionSet>(std::move(pulse).value(), jack_programs(*graph)));
  }

 private:
  std::unique_ptr<AudioSessions> pulse_;
};

// Keeps its graph open for as long as it lives, because set_device() changes links through it. The
// list of programs is read once, when the access is made.
class JackDeviceAccess final : public ProcessDeviceAccess {
 public:
  JackDeviceAccess(std::unique_ptr<ProcessDeviceAccess> pulse, std::unique_ptr<Graph> graph)
      : pulse_(std::move(pulse)), graph_(std::move(graph)), jack_(jack_programs(*graph_)) {}

  // Where the program's first node plays, unless that is the default device.
  std::optional<std::string> device_of(std::uint32_t pid, DataFlow flow, DeviceRole role) override {
    for (const JackProgram& program : jack_) {
      // The role makes no difference for a JACK program. Capture is left to pulse, even for a pid
      // found here.
      if (program.program.pid != pid || flow != DataFlow::Playback) continue;
      if (program.sink.empty() || program.sink == graph_->default_sink()) return std::nullopt;
      return system_audio::device_interface_path(program.sink);
    }
    return pulse_->device_of(pid, flow, role);
  }

  Result<void> set_device(std::uint32_t pid, DataFlow flow, DeviceRole role,
                          const std::optional<std::string>& path) override {
    const bool jack = std::any_of(jack_.begin(), jack_.end(), [&](const JackProgram& p) { return p.program.pid == pid; });
    if (!jack || flow != DataFlow::Playback) return pulse_->set_device(pid, flow, role, path);
    // No path means the default device: the program is linked to whichever sink is the default in
    // this graph.
    const std::optional<std::string> name = path ? system_audio::endpoint_id_of_path(*path) : graph_->default_sink();
    const GraphObject* sink = name ? sink_named(*graph_, *name) : nullptr;
    if (!sink) return fail("device not found (No such entity)");
    // One process can own several JACK nodes, and all of them are moved. The first failure ends
    // the move.
    for (const JackProgram& program : jack_) {
      if (program.program.pid != pid) continue;
      if (auto moved = move_program(*graph_, program, *sink); !moved) return moved;
    }
    return {};
  }

 private:
  std::unique_ptr<ProcessDeviceAccess> pulse_;
  // Declared before jack_, which is read from it in the constructor. It must not be null;
  // JackDevices::open() sees to that.
  std::unique_ptr<Graph> graph_;
  std::vector<JackProgram> jack_;
};

class JackDevices final : public ProcessDevices {
 public:
  explicit JackDevices(std::unique_ptr<ProcessDevices> pulse) : pulse_(std::move(pulse)) {}

  Result<std::unique_ptr<ProcessDeviceAccess>> open() override {
    auto pulse = pulse_->open();
    if (!pulse) return pulse.failure();
    // Opened after pulse has succeeded, so a pulse failure costs no PipeWire connection.
    auto graph = Graph::open();
    if (!graph) return pulse;
    return std::unique_ptr<ProcessDeviceAccess>(
        std::make_unique<JackDeviceAccess>(std::move(pulse).value(), std::move(graph)));
  }

 private:
  std::unique_ptr<ProcessDevices> pulse_;
};

}  // namespace

std::vector<JackProgram> jack_programs(const Graph& graph) {
  std::vector<JackProgram> programs;
  for (const GraphObject& node : graph.nodes()) {
    // For a node that is no stream, this property comes with the info event of its binding, which
    // Graph::open() has waited for.
    if (node.get("client.api") != JACK_API) continue;
    JackProgram jack;
    jack.node = node.id;
    jack.outputs = audio_ports(graph, node.id, true);
    if (jack.outputs.empty()) continue;  // a recorder or effect that plays nothing
    // A node without a usable client.id asks for client 0, which finds none, as id 0 is the
    // core's.
    if (const GraphObject* client = graph.client(id_in(node, "client.id"))) {
      // The process that connected, as the server saw it on its socket.
      jack.program.pid = id_in(*client, "pipewire.sec.pid");
      jack.program.binary = client->get("application.process.binary");
      jack.program.name = client->get("application.name");
    }
    if (jack.program.name.empty()) jack.program.name = node.get("node.name");
    // The first link that ends in a sink decides. A program linked to a recorder and then to
    // speakers gets the speakers; one with no such link keeps an empty sink.
    for (const pipewire::GraphLink& link : graph.links()) {
      const GraphObject* target = graph.node(link.input_node);
      if (link.output_node == node.id && is_sink(target)) {
        jack.sink = target->get("node.name");
        break;
      }
    }
    programs.push_back(std::move(jack));
  }
  return programs;
}

// No graph is opened here but at each listing, so a PipeWire server that starts later is still
// found.
std::unique_ptr<AudioSessions> with_jack_programs(std::unique_ptr<AudioSessions> pulse) {
  return std::make_unique<JackSessions>(std::move(pulse));
}

// As with the sessions, the graph is opened by each open() of the result and not here.
std::unique_ptr<ProcessDevices> with_jack_programs(std::unique_ptr<ProcessDevices> pulse) {
  return std::make_unique<JackDevices>(std::move(pulse));
}

}  // namespace vindle::linux_platform
