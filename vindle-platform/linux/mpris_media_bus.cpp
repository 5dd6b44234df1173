// Media players over MPRIS on the D-Bus session bus. Players are the bus names that start with
// "org.mpris.MediaPlayer2.", in byte order; a player's id is "{bus name}!{desktop entry}" (or the
// first label after that prefix when it names no desktop entry). The current player is the first
// one playing, else the first listed. A player that does not answer within a second is left out.

#include <gio/gio.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include "gdbus_values.hpp"
#include "linux_system_audio.hpp"

namespace vindle::linux_platform {

namespace {

using vindle_core::fail;
using vindle_core::Result;

// The final dot is part of the prefix, so what follows it is the player's own part of the name.
constexpr std::string_view PLAYER_PREFIX = "org.mpris.MediaPlayer2.";
constexpr const char* OBJECT_PATH = "/org/mpris/MediaPlayer2";
constexpr const char* ROOT_INTERFACE = "org.mpris.MediaPlayer2";
constexpr const char* PLAYER_INTERFACE = "org.mpris.MediaPlayer2.Player";
constexpr int CALL_TIMEOUT_MS = 1000;

using Bus = gdbus::Bus;
using gdbus::Error;
using gdbus::lookup;
using gdbus::text_of;
using gdbus::Variant;

// The message of a D-Bus error without the remote error's name.
std::string message_of(GError* error) {
  if (!error) return "the media player did not answer";
  // Shortens the message inside the error itself, so it must come before the message is read.
  g_dbus_error_strip_remote_error(error);
  return error->message;
}

// The shared session bus connection; held for the length of one operation.
Result<Bus> session_bus() {
  GError* raw = nullptr;
  Bus bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  Error error(raw);
  if (!bus) return fail(message_of(error.get()));
  return bus;
}

// Turns the null reply and separate error of the shared call into one Result, with this file's
// time limit. The message is copied into the failure before the error is freed.
Result<Variant> call(GDBusConnection* bus, const char* name, const char* path, const char* interface,
                     const char* method, GVariant* parameters, const char* reply_type) {
  Error error;
  Variant reply = gdbus::call(bus, name, path, interface, method, parameters, reply_type, CALL_TIMEOUT_MS, error);
  if (!reply) return fail(message_of(error.get()));
  return reply;
}

// The properties of one of the player's interfaces, as a{sv}.
Result<Variant> properties_of(GDBusConnection* bus, const std::string& name, const char* interface) {
  auto reply = call(bus, name.c_str(), OBJECT_PATH, "org.freedesktop.DBus.Properties", "GetAll",
                    g_variant_new("(s)", interface), "(a{sv})");
  if (!reply) return reply.failure();
  // The reply is a tuple with the dictionary as its one member. The child comes with a reference
  // of its own, so it stays valid after the reply is released.
  return Variant(g_variant_get_child_value(reply.value().get(), 0));
}

// Keeps "not given" apart from false: a missing value or one of another type gives nullopt, which
// send_command does not treat as a refusal.
std::optional<bool> flag_of(GVariant* value) {
  if (!value || !g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) return std::nullopt;
  return g_variant_get_boolean(value) != 0;
}

// xesam:artist is a list of names; a player that sends one plain name is taken at its word.
std::string artists_of(GVariant* value) {
  if (!value) return {};
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) return text_of(value);
  if (!g_variant_is_of_type(value, G_VARIANT_TYPE_STRING_ARRAY)) return {};
  std::string joined;
  gsize count = 0;
  // Only the array of pointers is ours to free; the strings belong to value, which has to outlive
  // the loop. Two names "A" and "B" become "A, B", and an empty list gives an empty text.
  std::unique_ptr<const gchar*, decltype(&g_free)> names(g_variant_get_strv(value, &count), &g_free);
  for (gsize i = 0; i < count; ++i) {
    if (i > 0) joined += ", ";
    joined += names.get()[i];
  }
  return joined;
}

// Undoes the id built in read_player. A bus name cannot contain '!', so the first one is the
// divider; an id without one is taken whole as the bus name.
std::string bus_name_of(const std::string& id) { return id.substr(0, id.find('!')); }

// The player interface must answer or the player is dropped. The root interface only supplies the
// desktop entry, so a failure there just leads to the name taken from the bus name.
std::optional<MediaSource> read_player(GDBusConnection* bus, const std::string& name) {
  auto player = properties_of(bus, name, PLAYER_INTERFACE);
  if (!player) return std::nullopt;
  auto root = properties_of(bus, name, ROOT_INTERFACE);
  std::string entry = root ? text_of(lookup(root.value().get(), "DesktopEntry").get()) : std::string();
  if (entry.empty()) {
    // The name must start with PLAYER_PREFIX, which read_sessions has checked.
    // "org.mpris.MediaPlayer2.abc.instance7" leaves "abc.instance7", and the cut at the dot gives
    // "abc"; without a dot the whole rest is used.
    const std::string_view rest = std::string_view(name).substr(PLAYER_PREFIX.size());
    entry = std::string(rest.substr(0, rest.find('.')));
  }
  MediaSource source;
  source.id = name + "!" + entry;
  source.playing = text_of(lookup(player.value().get(), "PlaybackStatus").get()) == "Playing";
  // The type is checked because the lookups below need a dictionary. Without one the properties
  // are left unset, while a dictionary lacking title or artist gives empty texts.
  if (const Variant metadata = lookup(player.value().get(), "Metadata");
      metadata && g_variant_is_of_type(metadata.get(), G_VARIANT_TYPE_VARDICT)) {
    source.properties = MediaProperties{text_of(lookup(metadata.get(), "xesam:title").get()),
                                        artists_of(lookup(metadata.get(), "xesam:artist").get())};
  }
  return source;
}

// Holds no state between calls: each operation gets the shared connection again and asks the
// players anew, so playback state is not cached here.
class MprisMediaBus final : public MediaBus {
 public:
  Result<MediaSnapshot> read_sessions() override {
    auto bus = session_bus();
    if (!bus) return bus.failure();
    GDBusConnection* connection = bus.value().get();
    auto listed = call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                       "ListNames", nullptr, "(as)");
    if (!listed) return listed.failure();
    std::vector<std::string> players;
    GVariantIter* names = nullptr;
    const gchar* name = nullptr;
    g_variant_get(listed.value().get(), "(as)", &names);
    // "&s" lends a pointer into the reply instead of a copy, so nothing is freed per name, and
    // emplace_back makes the copy that is kept. The iterator from g_variant_get is ours and is
    // freed after the loop.
    while (g_variant_iter_loop(names, "&s", &name)) {
      if (std::string_view(name).starts_with(PLAYER_PREFIX)) players.emplace_back(name);
    }
    g_variant_iter_free(names);
    // The bus promises no order for its names; sorting keeps the choice of current player the same
    // from one reading to the next.
    std::sort(players.begin(), players.end());

    MediaSnapshot snapshot;
    for (const std::string& player : players) {
      // Players are asked one after another, with up to two calls each, so slow ones add their
      // waits together. One that fails is skipped without failing the snapshot.
      if (auto source = read_player(connection, player)) snapshot.sources.push_back(std::move(*source));
    }
    const auto playing = std::find_if(snapshot.sources.begin(), snapshot.sources.end(),
                                      [](const MediaSource& source) { return source.playing; });
    if (playing != snapshot.sources.end()) {
      snapshot.current = playing->id;
    } else if (!snapshot.sources.empty()) {
      snapshot.current = snapshot.sources.front().id;
    }
    return snapshot;
  }

  Result<bool> send_command(const std::string& id, MediaCommand command) override {
    auto bus = session_bus();
    if (!bus) return bus.failure();
    GDBusConnection* connection = bus.value().get();
    const std::string name = bus_name_of(id);
    auto player = properties_of(connection, name, PLAYER_INTERFACE);
    if (!player) return player.failure();
    const bool playing = text_of(lookup(player.value().get(), "PlaybackStatus").get()) == "Playing";
    // Play and pause are one command, so the state just read decides which permission counts: a
    // playing player is asked about CanPause, any other about CanPlay.
    const char* permission = command == MediaCommand::Next       ? "CanGoNext"
                             : command == MediaCommand::Previous ? "CanGoPrevious"
                             : playing                           ? "CanPause"
                                                                 : "CanPlay";
    // Only an explicit false stops the command and returns false; a player that leaves the
    // property out is still sent it. Failures of the bus or the call come back as a failed Result
    // instead.
    if (flag_of(lookup(player.value().get(), permission).get()) == false) return false;
    const char* method = command == MediaCommand::Next ? "Next" : command == MediaCommand::Previous ? "Previous" : "PlayPause";
    auto done = call(connection, name.c_str(), OBJECT_PATH, PLAYER_INTERFACE, method, nullptr, "()");
    if (!done) return done.failure();
    return true;
  }
};

}  // namespace

std::unique_ptr<MediaBus> make_mpris_media_bus() { return std::make_unique<MprisMediaBus>(); }

}  // namespace vindle::linux_platform
