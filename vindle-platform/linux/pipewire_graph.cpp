/*
 * Takes a picture of the PipeWire graph by letting C callbacks fill the lists in Graph::Live, and
 * changes links over the same connection. open() builds the loop, timer, context, core and
 * registry in that order, hooks in the listeners, then makes two round trips, after which the
 * accessors read what was gathered. link() and unlink() send a request and make another round
 * trip, so a refusal comes back as a Result and the lists take in registry events that arrive
 * meanwhile. The static callbacks get their Live, or a BoundNode that points to it, through
 * PipeWire's data pointer.
 */
#include "pipewire_graph.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

#include <fmt/format.h>
#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <spa/utils/json.h>

namespace vindle::linux_platform::pipewire {

namespace {

using vindle_core::fail;
using vindle_core::Result;

// How long one round trip to the server may take.
constexpr std::uint64_t ANSWER_NSEC = 5'000'000'000;
constexpr const char* DEFAULT_METADATA = "default";
constexpr const char* DEFAULT_SINK_KEY = "default.audio.sink";

// A null dict gives an empty map, and an item without a key or value is passed over, since
// std::string cannot be built from null.
std::map<std::string, std::string> props_of(const spa_dict* dict) {
  std::map<std::string, std::string> props;
  if (!dict) return props;
  const spa_dict_item* item;
  spa_dict_for_each(item, dict) {
    if (item->key && item->value) props.emplace(item->key, item->value);
  }
  return props;
}

std::uint32_t number_of(const std::map<std::string, std::string>& props, const char* key) {
  const auto found = props.find(key);
  if (found == props.end()) return SPA_ID_INVALID;
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(found->second.c_str(), &end, 10);
  // SPA_ID_INVALID stands for a number that is missing or unusable. "42" gives 42; "42x" fails
  // because end stops at the x, an empty text because end never moves, and 4294967296 because it
  // does not fit in 32 bits.
  if (errno != 0 || end == found->second.c_str() || *end != '\0' || value > 0xffffffffUL) return SPA_ID_INVALID;
  return static_cast<std::uint32_t>(value);
}

// The "name" of a metadata value such as {"name":"studio_speakers"}.
std::string name_in_json(const char* value) {
  // A metadata property that was taken away comes with a null value; the empty name then clears
  // default_sink.
  if (!value) return {};
  spa_json outer;
  spa_json object;
  spa_json_init(&outer, value, std::strlen(value));
  if (spa_json_enter_object(&outer, &object) <= 0) return {};
  char key[64];
  while (spa_json_get_string(&object, key, sizeof key) > 0) {
    char text[1024];
    if (std::strcmp(key, "name") == 0) return spa_json_get_string(&object, text, sizeof text) > 0 ? text : "";
    // The value of any other key must be stepped over, or it would be read as the next key. In
    // {"id":5,"name":"speakers"} the 5 is skipped here and the next turn finds "name".
    const char* skipped;
    if (spa_json_next(&object, &skipped) <= 0) break;
  }
  return {};
}

}  // namespace

std::string GraphObject::get(const std::string& key) const {
  const auto found = props.find(key);
  return found == props.end() ? std::string() : found->second;
}

// Everything runs on the calling thread: the loop turns only inside a round trip.
struct Graph::Live {
  // Takes things down in the reverse of the order in which they were made: hooks before their
  // proxies, proxies before the core, the core before its context, and the loop last, as the rest
  // runs on it. The null checks let open() drop a half-built Live at any step.
  ~Live() {
    for (auto& bound : bound_nodes) {
      spa_hook_remove(&bound->listener);
      pw_proxy_destroy(reinterpret_cast<pw_proxy*>(bound->node));
    }
    if (metadata) {
      spa_hook_remove(&metadata_listener);
      pw_proxy_destroy(reinterpret_cast<pw_proxy*>(metadata));
    }
    if (registry) {
      spa_hook_remove(&registry_listener);
      pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
    }
    if (core) {
      spa_hook_remove(&core_listener);
      pw_core_disconnect(core);
    }
    if (context) pw_context_destroy(context);
    if (timer) pw_loop_destroy_source(pw_main_loop_get_loop(loop), timer);
    if (loop) pw_main_loop_destroy(loop);
  }

  // Turns the loop until the server has answered everything asked so far.
  Result<void> round_trip() {
    // The server handles requests in order, so its answer to this sync comes after its answers to
    // what was sent before. The number returned is what on_done waits for.
    pending = pw_core_sync(core, PW_ID_CORE, pending);
    answered = false;
    // Whole seconds alone are set: 5'000'000'000 / 1'000'000'000 gives 5, and a fraction of a
    // second in ANSWER_NSEC would be dropped.
    timespec wait{static_cast<time_t>(ANSWER_NSEC / 1'000'000'000), 0};
    // The null interval makes the timer fire once, and false makes the time count from now.
    // Setting it again replaces whatever the last trip left running.
    pw_loop_update_timer(pw_main_loop_get_loop(loop), timer, &wait, nullptr, false);
    pw_main_loop_run(loop);
    // The loop ends on an answer, an error or the timeout, and an error counts first. The exchange
    // empties it, so the next trip does not fail for an old reason.
    if (!error.empty()) return fail(std::exchange(error, {}));
    if (!answered) return fail("the sound server did not answer in time");
    return {};
  }

  static void on_done(void* data, std::uint32_t id, int seq) {
    auto* live = static_cast<Live*>(data);
    // An answer to an earlier sync, such as one whose trip ended in an error, must not end the
    // present trip.
    if (id != PW_ID_CORE || seq != live->pending) return;
    live->answered = true;
    pw_main_loop_quit(live->loop);
  }

  // Ends the trip whichever object the error concerns. res is a negative errno, hence the sign
  // change for strerror when there is no message.
  static void on_error(void* data, std::uint32_t, int, int res, const char* message) {
    auto* live = static_cast<Live*>(data);
    live->error = message && *message ? message : std::strerror(-res);
    pw_main_loop_quit(live->loop);
  }

  // Leaves both answered and error untouched, which round_trip() reads as no answer in time.
  static void on_timeout(void* data, std::uint64_t) { pw_main_loop_quit(static_cast<Live*>(data)->loop); }

  static void on_global(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                        const spa_dict* dict) {
    auto* live = static_cast<Live*>(data);
    auto props = props_of(dict);
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
      // A program's node that is no stream (the JACK layer's) shows its API only to a binding.
      if (!props.contains(PW_KEY_MEDIA_CLASS) && props.contains(PW_KEY_CLIENT_ID)) live->bind_node(id);
      // bind_node() does not turn the loop, so the node is in the list before on_node_info can
      // look for it.
      live->nodes.push_back({id, std::move(props)});
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Client) == 0) {
      live->clients.push_back({id, std::move(props)});
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Port) == 0) {
      const auto direction = props.find(PW_KEY_PORT_DIRECTION);
      // A direction other than "out", or none, counts as an input. The [] on props yields an empty
      // format for a port that names none.
      live->ports.push_back({id, number_of(props, PW_KEY_NODE_ID),
                             direction != props.end() && direction->second == "out", number_of(props, PW_KEY_PORT_ID),
                             props[PW_KEY_FORMAT_DSP]});
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Link) == 0) {
      live->links.push_back({id, number_of(props, PW_KEY_LINK_OUTPUT_NODE), number_of(props, PW_KEY_LINK_OUTPUT_PORT),
                             number_of(props, PW_KEY_LINK_INPUT_NODE), number_of(props, PW_KEY_LINK_INPUT_PORT)});
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0 && !live->metadata) {
      // A server can announce several metadata objects; the default devices are in the one named
      // "default". Once that is bound, later ones are passed over.
      const auto name = props.find(PW_KEY_METADATA_NAME);
      if (name == props.end() || name->second != DEFAULT_METADATA) return;
      live->metadata = static_cast<pw_metadata*>(
          pw_registry_bind(live->registry, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
      if (!live->metadata) return;
      // Static, because the listener keeps a pointer to the table and makes no copy. Callbacks
      // left null are not called.
      static const pw_metadata_events events = [] {
        pw_metadata_events made{};
        made.version = PW_VERSION_METADATA_EVENTS;
        made.property = on_property;
        return made;
      }();
      pw_metadata_add_listener(live->metadata, &live->metadata_listener, &events, live);
    }
  }

  // PipeWire holds the address of this object as callback data and chains its hook into the
  // proxy's listeners, so it must not move while it is bound.
  struct BoundNode {
    Live* live = nullptr;
    std::uint32_t id = 0;
    pw_node* node = nullptr;
    spa_hook listener{};
  };

  void bind_node(std::uint32_t id) {
    auto* node = static_cast<pw_node*>(pw_registry_bind(registry, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
    // Without a binding the node keeps just the properties the registry gave.
    if (!node) return;
    auto& bound = *bound_nodes.emplace_back(std::make_unique<BoundNode>(BoundNode{this, id, node}));
    static const pw_node_events events = [] {
      pw_node_events made{};
      made.version = PW_VERSION_NODE_EVENTS;
      made.info = on_node_info;
      return made;
    }();
    pw_node_add_listener(node, &bound.listener, &events, &bound);
  }

  static void on_node_info(void* data, const pw_node_info* info) {
    auto* bound = static_cast<BoundNode*>(data);
    // An info event can tell of other changes, such as state; props matter here when their bit is
    // set in the mask.
    if (!info || !(info->change_mask & PW_NODE_CHANGE_MASK_PROPS)) return;
    for (GraphObject& node : bound->live->nodes) {
      if (node.id != bound->id) continue;
      // Merges over the registry's properties: a key in both takes the new value, and one that
      // only the registry gave, such as client.id, stays.
      for (auto& [key, value] : props_of(info->props)) node.props.insert_or_assign(key, value);
    }
  }

  // Keeps links() true after unlink(). Nodes and clients that go away stay in their lists.
  static void on_global_remove(void* data, std::uint32_t id) {
    auto* live = static_cast<Live*>(data);
    std::erase_if(live->links, [&](const GraphLink& link) { return link.id == id; });
    std::erase_if(live->ports, [&](const GraphPort& port) { return port.id == id; });
  }

  static int on_property(void* data, std::uint32_t subject, const char* key, const char*, const char* value) {
    auto* live = static_cast<Live*>(data);
    // Server-wide settings hang on the core's id as subject. A later change overwrites the name,
    // so the latest one counts.
    if (subject == PW_ID_CORE && key && std::strcmp(key, DEFAULT_SINK_KEY) == 0) live->default_sink = name_in_json(value);
    return 0;
  }

  pw_main_loop* loop = nullptr;
  spa_source* timer = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  spa_hook core_listener{};
  pw_registry* registry = nullptr;
  spa_hook registry_listener{};
  pw_metadata* metadata = nullptr;
  spa_hook metadata_listener{};
  int pending = 0;
  bool answered = false;
  std::string error;

  // Held by pointer, so that growth of the vector does not move a BoundNode.
  std::vector<std::unique_ptr<BoundNode>> bound_nodes;
  std::vector<GraphObject> nodes;
  std::vector<GraphObject> clients;
  std::vector<GraphPort> ports;
  std::vector<GraphLink> links;
  std::string default_sink;
};

std::unique_ptr<Graph> Graph::open() {
  pw_init(nullptr, nullptr);
  // On the heap from the start, since its address goes to the timer and the listeners below; the
  // later moves pass on the pointer and leave the object in place.
  auto live = std::make_unique<Live>();
  live->loop = pw_main_loop_new(nullptr);
  if (!live->loop) return nullptr;
  live->timer = pw_loop_add_timer(pw_main_loop_get_loop(live->loop), Live::on_timeout, live.get());
  live->context = pw_context_new(pw_main_loop_get_loop(live->loop), nullptr, 0);
  if (!live->timer || !live->context) return nullptr;
  live->core = pw_context_connect(live->context, pw_properties_new(PW_KEY_APP_NAME, "Auravindle", nullptr), 0);
  if (!live->core) return nullptr;
  static const pw_core_events core_events = [] {
    pw_core_events made{};
    made.version = PW_VERSION_CORE_EVENTS;
    made.done = Live::on_done;
    made.error = Live::on_error;
    return made;
  }();
  pw_core_add_listener(live->core, &live->core_listener, &core_events, live.get());
  live->registry = pw_core_get_registry(live->core, PW_VERSION_REGISTRY, 0);
  if (!live->registry) return nullptr;
  static const pw_registry_events registry_events = [] {
    pw_registry_events made{};
    made.version = PW_VERSION_REGISTRY_EVENTS;
    made.global = Live::on_global;
    made.global_remove = Live::on_global_remove;
    return made;
  }();
  // Hooked in before the loop first turns, so no global is announced unheard.
  pw_registry_add_listener(live->registry, &live->registry_listener, &registry_events, live.get());
  // The first answer brings the globals, the second what the bound objects (the default device's
  // metadata, the nodes that are no streams) say.
  if (!live->round_trip() || !live->round_trip()) return nullptr;
  // The constructor is private, which make_unique could not reach.
  return std::unique_ptr<Graph>(new Graph(std::move(live)));
}

Graph::Graph(std::unique_ptr<Live> live) : live_(std::move(live)) {}
// Defined here, where Live is complete; in the header unique_ptr could not delete it.
Graph::~Graph() = default;

const std::vector<GraphObject>& Graph::nodes() const { return live_->nodes; }
const std::vector<GraphPort>& Graph::ports() const { return live_->ports; }
const std::vector<GraphLink>& Graph::links() const { return live_->links; }
const std::string& Graph::default_sink() const { return live_->default_sink; }

// The pointer leads into the list itself, which a later round trip may grow. Null when no node has
// the id, as with the SPA_ID_INVALID of a link that named none.
const GraphObject* Graph::node(std::uint32_t id) const {
  const auto found = std::find_if(live_->nodes.begin(), live_->nodes.end(), [&](const GraphObject& n) { return n.id == id; });
  return found == live_->nodes.end() ? nullptr : &*found;
}

const GraphObject* Graph::client(std::uint32_t id) const {
  const auto found =
      std::find_if(live_->clients.begin(), live_->clients.end(), [&](const GraphObject& c) { return c.id == id; });
  return found == live_->clients.end() ? nullptr : &*found;
}

Result<void> Graph::link(const GraphPort& output, const GraphPort& input) {
  // Without the linger property the link would go as soon as its proxy is destroyed below.
  pw_properties* props = pw_properties_new(PW_KEY_OBJECT_LINGER, "true", nullptr);
  pw_properties_setf(props, PW_KEY_LINK_OUTPUT_NODE, "%u", output.node);
  pw_properties_setf(props, PW_KEY_LINK_OUTPUT_PORT, "%u", output.id);
  pw_properties_setf(props, PW_KEY_LINK_INPUT_NODE, "%u", input.node);
  pw_properties_setf(props, PW_KEY_LINK_INPUT_PORT, "%u", input.id);
  auto* proxy = static_cast<pw_proxy*>(
      pw_core_create_object(live_->core, "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &props->dict, 0));
  pw_properties_free(props);
  // Null means that the request failed on this side, with the reason in errno. A refusal by the
  // server arrives through on_error during the round trip.
  if (!proxy) return fail(fmt::format("the sound server could not link the ports ({})", std::strerror(errno)));
  auto made = live_->round_trip();
  pw_proxy_destroy(proxy);  // the link lingers
  if (!made) return fail(fmt::format("the sound server could not link the ports ({})", made.error()));
  return {};
}

Result<void> Graph::unlink(std::uint32_t link) {
  // Takes the id of the link's global, as links() gives it. The request itself reports nothing
  // here; a refusal shows in the round trip.
  pw_registry_destroy(live_->registry, link);
  if (auto done = live_->round_trip(); !done) {
    return fail(fmt::format("the sound server could not take the link away ({})", done.error()));
  }
  return {};
}

}  // namespace vindle::linux_platform::pipewire
