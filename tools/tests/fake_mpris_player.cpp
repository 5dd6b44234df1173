// A media player for the media tests: it owns org.mpris.MediaPlayer2.{name} on the session bus,
// serves the MPRIS root and player interfaces, and appends the name of every transport method
// it is called with to its log. It prints "ready" once the bus name is its own.
//
//   vindle-fake-mpris-player --name NAME --log FILE [--desktop-entry ENTRY] [--title TEXT]
//                            [--artist NAME]... [--playing] [--refuse next|prev|play|pause]...
//
// A refused command sets its Can* property to false. To make the player silent, stop it.

#include <gio/gio.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

// GDBus checks incoming calls against this description before it runs the callbacks, so a property
// added here also needs a branch in on_property. No method takes or returns arguments, which is
// why on_method can ignore its parameters and answer each call alike.
constexpr const char* INTROSPECTION = R"(<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="PlayPause"/>
    <method name="Play"/>
    <method name="Pause"/>
    <method name="Stop"/>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>)";

// The state that main fills from the command line and the GDBus callbacks receive as their user
// data. It lives on main's stack for as long as the loop runs, and the callbacks run from that
// same loop, so playing needs no lock. refused holds the words of --refuse as typed, and
// on_property looks them up.
struct Player {
  std::string name;
  std::string log;
  std::string desktop_entry;
  std::string title;
  std::vector<std::string> artists;
  bool playing = false;
  std::set<std::string> refused;
  GMainLoop* loop = nullptr;
};

// Opens and closes the file for each call, so the line has left the stream's buffer before
// on_method replies: a caller that has its answer can already find the call in the log.
void log_call(const Player& player, const char* method) {
  std::ofstream(player.log, std::ios::app) << method << "\n";
}

void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
               GDBusMethodInvocation* invocation, gpointer data) {
  auto* player = static_cast<Player*>(data);
  log_call(*player, method);
  // PlayPause alone changes the reported status: after --playing, one call makes PlaybackStatus
  // "Paused" and the next "Playing". The other methods are only logged, refused ones included,
  // since refusal shows in the Can* properties and not in the reply.
  if (std::strcmp(method, "PlayPause") == 0) player->playing = !player->playing;
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Builds the a{sv} dictionary afresh for each read. The track id is constant, so Next and Previous
// do not change it; title and artists are left out when not given, so a client can be shown a
// track without them.
GVariant* metadata_of(const Player& player) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", "mpris:trackid", g_variant_new_object_path("/org/vindle/track/1"));
  if (!player.title.empty()) g_variant_builder_add(&builder, "{sv}", "xesam:title", g_variant_new_string(player.title.c_str()));
  if (!player.artists.empty()) {
    std::vector<const gchar*> names;
    for (const std::string& artist : player.artists) names.push_back(artist.c_str());
    // The array only borrows the artists' characters; g_variant_new_strv copies them, so names may
    // go at the end of the block.
    g_variant_builder_add(&builder, "{sv}", "xesam:artist", g_variant_new_strv(names.data(), static_cast<gssize>(names.size())));
  }
  return g_variant_builder_end(&builder);
}

// GDBus takes over the returned value. A null return must come with error set, as the two failing
// branches do.
GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError** error,
                      gpointer data) {
  const auto* player = static_cast<Player*>(data);
  const std::string name = property;
  if (name == "Identity") return g_variant_new_string(player->name.c_str());
  if (name == "DesktopEntry") {
    // Without --desktop-entry the property reads as an error and not as an empty string, like a
    // player that does not have it.
    if (player->desktop_entry.empty()) {
      g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no desktop entry");
      return nullptr;
    }
    return g_variant_new_string(player->desktop_entry.c_str());
  }
  if (name == "CanQuit" || name == "CanRaise" || name == "HasTrackList") return g_variant_new_boolean(FALSE);
  if (name == "PlaybackStatus") return g_variant_new_string(player->playing ? "Playing" : "Paused");
  if (name == "Metadata") return metadata_of(*player);
  if (name == "CanGoNext") return g_variant_new_boolean(!player->refused.contains("next"));
  if (name == "CanGoPrevious") return g_variant_new_boolean(!player->refused.contains("prev"));
  if (name == "CanPlay") return g_variant_new_boolean(!player->refused.contains("play"));
  if (name == "CanPause") return g_variant_new_boolean(!player->refused.contains("pause"));
  if (name == "CanControl") return g_variant_new_boolean(TRUE);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

// Runs once the bus connection exists but before the name is requested, so both interfaces are in
// place by the time a client can see the name.
void on_bus(GDBusConnection* connection, const gchar*, gpointer data) {
  auto* player = static_cast<Player*>(data);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(INTROSPECTION, nullptr);
  static const GDBusInterfaceVTable vtable{on_method, on_property, nullptr, {}};
  // The interfaces array ends with a null pointer. Each registration keeps its own reference to
  // its interface, so the node can be released after the loop.
  for (GDBusInterfaceInfo** interface = node->interfaces; *interface; ++interface) {
    g_dbus_connection_register_object(connection, "/org/mpris/MediaPlayer2", *interface, &vtable, player, nullptr, nullptr);
  }
  g_dbus_node_info_unref(node);
}

void on_name(GDBusConnection*, const gchar*, gpointer) {
  std::printf("ready\n");
  // Standard output to a pipe is buffered, so without the flush a waiting test would not see the
  // line.
  std::fflush(stdout);
}

// Called when the name is already taken, when it is lost later, and when the session bus cannot be
// reached. Ending the loop lets main return.
void on_name_lost(GDBusConnection*, const gchar* name, gpointer data) {
  std::fprintf(stderr, "could not own %s\n", name);
  g_main_loop_quit(static_cast<Player*>(data)->loop);
}

}  // namespace

int main(int argc, char** argv) {
  Player player;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--playing") {
      player.playing = true;
      continue;
    }
    // From here on an option needs a value, so a last word standing alone ends the parsing.
    if (i + 1 == argc) break;
    // Takes the next word whatever it looks like, and steps i past it. With "--artist A --artist
    // B" the two values add up; a repeated --name or --title keeps the last one.
    const std::string value = argv[++i];
    if (option == "--name") player.name = value;
    else if (option == "--log") player.log = value;
    else if (option == "--desktop-entry") player.desktop_entry = value;
    else if (option == "--title") player.title = value;
    else if (option == "--artist") player.artists.push_back(value);
    else if (option == "--refuse") player.refused.insert(value);
  }
  if (player.name.empty() || player.log.empty()) {
    std::fprintf(stderr, "usage: %s --name NAME --log FILE [options]\n", argv[0]);
    return 2;
  }
  // The loop must exist before the name is requested, because on_name_lost quits it through
  // player.loop.
  player.loop = g_main_loop_new(nullptr, FALSE);
  const std::string bus_name = "org.mpris.MediaPlayer2." + player.name;
  // DO_NOT_QUEUE makes a taken name fail at once through on_name_lost instead of waiting for its
  // owner to leave.
  g_bus_own_name(G_BUS_TYPE_SESSION, bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_bus, on_name,
                 on_name_lost, &player, nullptr);
  g_main_loop_run(player.loop);
  // Only on_name_lost ends the loop, so getting here means the name is not held; a test stops the
  // player with a signal.
  return 1;
}
