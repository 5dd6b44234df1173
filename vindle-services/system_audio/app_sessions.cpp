#include "app_sessions.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>

#include <fmt/format.h>

#include "device_path.hpp"
#include "endpoints.hpp"
#include "vindle_core/unicode_text.hpp"
#include "vindle_core/utf8.hpp"

namespace vindle::system_audio {

using vindle_core::fail;
using vindle_core::Result;

namespace {

constexpr std::array<std::string_view, 21> MUSIC_PLAYERS{
    "spotify", "applemusic",    "itunes",      "music.ui",    "musicbee",  "foobar2000", "aimp",
    "vlc",     "tidal",         "deezer",      "amazon music", "youtube music", "winamp", "mediamonkey",
    "potplayer", "mpv",         "groove",      "audacious",   "qobuz",     "soundcloud", "plexamp"};

struct KnownName {
  std::string_view exe;
  std::string_view display;
};

constexpr std::array<KnownName, 6> KNOWN_NAMES{{{"msedge", "Microsoft Edge"},
                                                {"chrome", "Google Chrome"},
                                                {"firefox", "Firefox"},
                                                {"discord", "Discord"},
                                                {"applemusic", "Apple Music"},
                                                {"steamwebhelper", "Steam"}}};

std::string without_spaces(std::string_view text) {
  std::string out(text);
  out.erase(std::remove(out.begin(), out.end(), ' '), out.end());
  return out;
}

// The name this program's connections give the sound server, and its desktop entry's: every
// running copy of the program, whichever build or install, goes by it.
constexpr std::string_view OWN_PROGRAM_NAME = "Auravindle";

// A session of the listing, with where it stands in the session set.
struct Collected {
  std::size_t index;
  const SessionInfo* info;
};

// The mixer's own streams, of this process or of another running copy of the program (a tool
// mode beside the running one): no app to route, since moving them cuts a mixer off its devices.
bool is_own_program(const SessionInfo& session, std::uint32_t own_pid) {
  return session.pid == own_pid || session.app_name == OWN_PROGRAM_NAME;
}

// The sessions of the named playback endpoints, endpoint by endpoint in the system's order, then
// those on none at the moment (moving to another device or not yet placed: the program still
// plays, and its card must not blink out while it moves); without the system sounds, the
// sessions of no known process and the program's own.
std::vector<Collected> sessions_in_endpoint_order(const SessionSet& set, const std::vector<EndpointEntry>& endpoints,
                                                  std::uint32_t own_pid) {
  std::vector<Collected> out;
  const auto collect = [&](std::string_view endpoint) {
    for (std::size_t i = 0; i < set.sessions().size(); ++i) {
      const SessionInfo& session = set.sessions()[i];
      if (session.endpoint != endpoint || session.system_sounds || session.pid == 0) continue;
      if (is_own_program(session, own_pid)) continue;
      out.push_back({i, &session});
    }
  };
  for (const EndpointEntry& endpoint : endpoints) {
    if (!endpoint.id.empty()) collect(endpoint.id);
  }
  collect({});
  return out;
}

std::string own_program_refusal(std::uint32_t pid) {
  return fmt::format("process {} is {}'s own mixer, not an app: its sound is set in the mixer", pid, OWN_PROGRAM_NAME);
}

// Whether the process is the program itself, by its id or by what its sessions say.
bool is_own_process(const SessionSet& set, std::uint32_t pid, std::uint32_t own_pid) {
  if (pid == own_pid) return true;
  return std::any_of(set.sessions().begin(), set.sessions().end(), [&](const SessionInfo& session) {
    return session.pid == pid && is_own_program(session, own_pid);
  });
}

}  // namespace

std::string exe_name(std::string_view image_path) {
  const std::size_t separator = image_path.find_last_of("\\/");
  std::string_view name = separator == std::string_view::npos ? image_path : image_path.substr(separator + 1);
  if (name.size() >= 4 && (name.ends_with(".exe") || name.ends_with(".EXE"))) name.remove_suffix(4);
  return std::string(name);
}

namespace {

std::optional<std::string_view> known_name(std::string_view exe) {
  const std::string lowered = vindle_core::lower_case(exe);
  for (const KnownName& known : KNOWN_NAMES) {
    if (lowered == known.exe) return known.display;
  }
  return std::nullopt;
}

}  // namespace

std::string app_display_name(std::string_view exe, std::string_view desktop_name) {
  if (desktop_name.empty() || known_name(exe)) return app_display_name(exe);
  return std::string(desktop_name);
}

std::string app_display_name(std::string_view exe) {
  if (const auto known = known_name(exe)) return std::string(*known);
  if (exe.empty()) return {};
  const vindle_core::Utf8Sequence first = vindle_core::utf8_sequence(exe, 0);
  if (!first.whole) return std::string(exe);
  return vindle_core::upper_case(exe.substr(0, first.length)) + std::string(exe.substr(first.length));
}

bool is_music_player(std::string_view exe) {
  const std::string lowered = vindle_core::lower_case(exe);
  const std::string compact = without_spaces(lowered);
  return std::any_of(MUSIC_PLAYERS.begin(), MUSIC_PLAYERS.end(), [&](std::string_view player) {
    return lowered.find(player) != std::string::npos || compact.find(without_spaces(player)) != std::string::npos;
  });
}

bool compare_app_sessions(const AppSession& a, const AppSession& b) {
  if (a.music != b.music) return a.music;
  return vindle_core::lower_case(a.name) < vindle_core::lower_case(b.name);
}

Result<std::vector<AppSession>> AppSessions::list() {
  auto endpoints = list_active_endpoints(endpoints_, DataFlow::Playback);
  if (!endpoints) return endpoints.failure();
  // Without the per-process facility every device reads as the default.
  auto access = devices_.open();
  auto set = sessions_.list_sessions();
  if (!set) return set.failure();

  std::map<std::uint32_t, AppSession> by_pid;
  for (const Collected& session : sessions_in_endpoint_order(*set.value(), endpoints.value(), own_pid_)) {
    const float peak = set.value()->peak(session.index).value_or(0.0f);
    if (auto known = by_pid.find(session.info->pid); known != by_pid.end()) {
      known->second.peak = std::fmax(known->second.peak, peak);  // a NaN on one side gives the other
      continue;
    }
    AppSession app;
    app.pid = session.info->pid;
    app.exe = exe_name(session.info->image_path);
    if (app.exe.empty()) continue;  // a later session of the process may still name it
    if (access) {
      const auto path = access.value()->device_of(app.pid, DataFlow::Playback, DeviceRole::Multimedia);
      const auto id = path ? endpoint_id_of_path(*path) : std::nullopt;
      if (id) app.device = name_of(endpoints.value(), *id);
    }
    app.name = app_display_name(app.exe, session.info->app_name);
    app.music = is_music_player(app.exe);
    app.volume = session.info->volume.value_or(1.0f);
    app.muted = session.info->muted.value_or(false);
    app.peak = peak;
    by_pid.emplace(app.pid, std::move(app));
  }

  std::vector<AppSession> apps;
  apps.reserve(by_pid.size());
  for (auto& [pid, app] : by_pid) apps.push_back(std::move(app));  // ascending process id
  std::stable_sort(apps.begin(), apps.end(), compare_app_sessions);
  return apps;
}

template <class Change>
Result<void> AppSessions::change_process(std::uint32_t pid, Change&& change) {
  auto endpoints = list_active_endpoints(endpoints_, DataFlow::Playback);
  if (!endpoints) return endpoints.failure();
  auto set = sessions_.list_sessions();
  if (!set) return set.failure();
  if (is_own_process(*set.value(), pid, own_pid_)) return fail(own_program_refusal(pid));
  bool found = false;
  for (const Collected& session : sessions_in_endpoint_order(*set.value(), endpoints.value(), own_pid_)) {
    if (session.info->pid != pid) continue;
    found = true;
    // Sessions already changed keep the change.
    if (auto changed = change(*set.value(), session.index); !changed) return changed;
  }
  if (!found) return fail(fmt::format("no audio session for process {}", pid));
  return {};
}

Result<void> AppSessions::set_volume(std::uint32_t pid, float volume) {
  const float clamped = std::clamp(volume, 0.0f, 1.0f);
  return change_process(pid, [&](SessionSet& set, std::size_t index) { return set.set_volume(index, clamped); });
}

Result<void> AppSessions::set_mute(std::uint32_t pid, bool muted) {
  return change_process(pid, [&](SessionSet& set, std::size_t index) { return set.set_mute(index, muted); });
}

Result<void> AppSessions::set_device(std::uint32_t pid, const std::optional<std::string>& device) {
  if (pid == own_pid_) return fail(own_program_refusal(pid));
  // Another running copy of the program shows only in its sessions.
  if (auto set = sessions_.list_sessions(); set && is_own_process(*set.value(), pid, own_pid_)) {
    return fail(own_program_refusal(pid));
  }
  std::optional<std::string> path;
  if (device) {
    auto endpoints = list_active_endpoints(endpoints_, DataFlow::Playback);
    if (!endpoints) return endpoints.failure();
    const auto target = std::find_if(endpoints.value().begin(), endpoints.value().end(),
                                     [&](const EndpointEntry& entry) { return entry.name == *device; });
    if (target == endpoints.value().end()) return fail(fmt::format("no output device named {}", *device));
    path = device_interface_path(target->id);
  }
  auto access = devices_.open();
  if (!access) {
    return fail(fmt::format("{} ({})",
                            in_words_of(system_, "per-app output device is not available on this Windows version",
                                        "per-app output device is not available from this sound server"),
                            access.error()));
  }
  for (DeviceRole role : {DeviceRole::Console, DeviceRole::Multimedia}) {
    if (auto set = access.value()->set_device(pid, DataFlow::Playback, role, path); !set) return set;
  }
  return {};
}

}  // namespace vindle::system_audio
