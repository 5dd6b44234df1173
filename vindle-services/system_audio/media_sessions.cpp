/*
 * Lists the media players under readable application names and sends a transport command to one of
 * them. Listing and sending each read a new snapshot from the bus and keep nothing between calls,
 * so an id from an earlier list is looked up again before a command goes out. The same naming
 * serves the list and the error texts, so a player is called the same in both.
 */
#include "media_sessions.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "app_sessions.hpp"
#include "vindle_core/unicode_text.hpp"

namespace vindle::system_audio {

using vindle_core::fail;
using vindle_core::Result;

namespace {

struct KnownApp {
  std::string_view key;
  std::string_view display;
};

// Keys are compared with the lowered last part of an id, so they must be written in lower case.
constexpr std::array<KnownApp, 4> MEDIA_APP_NAMES{{{"308046b0af4a39cb", "Firefox"},
                                                   {"zunemusic", "Media Player"},
                                                   {"msedge", "Microsoft Edge"},
                                                   {"chrome", "Google Chrome"}}};

std::string_view after_last(std::string_view text, char mark) {
  const std::size_t at = text.rfind(mark);
  return at == std::string_view::npos ? text : text.substr(at + 1);
}

std::optional<MediaCommand> command_named(std::string_view cmd) {
  if (cmd == "play_pause") return MediaCommand::PlayPause;
  if (cmd == "next") return MediaCommand::Next;
  if (cmd == "prev") return MediaCommand::Previous;
  return std::nullopt;
}

}  // namespace

std::string media_app_name(std::string_view id) {
  std::string_view key = after_last(id, '!');
  // The suffix goes before the cut at the last dot: "chrome.exe" becomes "chrome" and then "Google
  // Chrome", while the other order would leave "exe".
  if (key.size() >= 4 && key.ends_with(".exe")) key.remove_suffix(4);
  key = after_last(key, '.');
  const std::string lowered = vindle_core::lower_case(key);
  for (const KnownApp& known : MEDIA_APP_NAMES) {
    if (lowered == known.key) return std::string(known.display);
  }
  // The fallback gets the key in its original case, not the lowered one.
  return app_display_name(key);
}

Result<std::vector<MediaSession>> list_media_sessions(MediaBus& bus) {
  auto snapshot = bus.read_sessions();
  if (!snapshot) return snapshot.failure();
  std::vector<MediaSession> sessions;
  for (const MediaSource& source : snapshot.value().sources) {
    MediaSession session;
    session.id = source.id;
    session.app = media_app_name(source.id);
    // A source without properties is still listed, with title and artist left at their defaults.
    if (source.properties) {
      session.title = source.properties->title;
      session.artist = source.properties->artist;
    }
    session.playing = source.playing;
    sessions.push_back(std::move(session));
  }
  if (const auto& current = snapshot.value().current) {
    // Moves the current session to the front and keeps the bus's order for the rest: with C
    // current, A, B, C becomes C, A, B. The test on b keeps the ordering strict when two entries
    // share the current id.
    std::stable_sort(sessions.begin(), sessions.end(), [&](const MediaSession& a, const MediaSession& b) {
      return a.id == *current && b.id != *current;
    });
  }
  return sessions;
}

Result<void> send_media_command(MediaBus& bus, const std::optional<std::string>& id, const std::string& cmd) {
  auto snapshot = bus.read_sessions();
  if (!snapshot) return snapshot.failure();
  std::string target;
  if (id) {
    const auto& sources = snapshot.value().sources;
    if (std::none_of(sources.begin(), sources.end(), [&](const MediaSource& source) { return source.id == *id; })) {
      return fail(fmt::format("{} is not playing anymore", media_app_name(*id)));
    }
    target = *id;
  } else {
    if (!snapshot.value().current) return fail("nothing is playing");
    target = *snapshot.value().current;
  }
  // The command word is looked at only once a session was found.
  const auto command = command_named(cmd);
  if (!command) return fail(fmt::format("unknown media command {}", cmd));
  auto done = bus.send_command(target, *command);
  // A failed call passes its own error on; a call that went through but was answered with false is
  // reported as a refusal.
  if (!done) return done.failure();
  if (!done.value()) return fail(fmt::format("{} refused the command", media_app_name(target)));
  return {};
}

}  // namespace vindle::system_audio
