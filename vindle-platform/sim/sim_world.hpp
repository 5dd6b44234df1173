#pragma once
// The simulated machine behind every sim backend: one JSON document. With a folder it lives
// in "world.json" there, read and written under a file lock so that a second process (a tool
// mode, a test) sees and changes the same machine; without one it lives in memory.
//
// Members (missing ones take the defaults of default_world()):
//   system ("linux" or "windows"): whose words the texts use, read once when a platform is made;
//   playback_devices, recording_devices: the sound devices (2 ch at 48 kHz) and the system's
//   endpoints, each a name or {id, name (null: unreadable), topology, monitor_of (a recording
//   device's: the name of the playback device it records)}; tones {recording device
//   name: peak of the 1 kHz sine it carries},
//   defaults {playback, recording: {console, multimedia, communications: endpoint id}},
//   sessions [{endpoint, pid, image, name (the desktop's name of the program), system_sounds,
//   volume, muted, peak (a number, "NaN", or null: no meter), refuse (a sentence every change of
//   the session fails with)}], own_pid (the program's own process; default: none),
//   process_devices {pid: {console, multimedia: device path}},
//   media [{id, title, artist (neither: no properties), playing, refuse (true: refuses commands)}],
//   current_media (id or null), media_commands (log of {"id","cmd"} sent),
//   settings_files {name: bytes}, autostart (null or {program, arguments}), exe_path (null:
//   the real one), cable_devices [{number, name}] (their endpoints join the device lists),
//   cable_endpoints ("both", "render" or "none": which endpoints a cable device shows),
//   cables_kept, helper_runs (log of helper argument lists), pnputil_runs, driver {installed,
//   test_mode, secure_boot}, admin_prompt ("accept", "decline" or "hang"), exe_dir (null: the
//   real folder), firewall (sim_firewall.cpp),
//   adapters [NetAdapter], local_ipv4, peers [Peer replies, each read as
//   if it came from the address in its ip], busy_ports
//   (ports a phone remote cannot listen on), remote_bound_port (the 127.0.0.1 port the running
//   phone remote really listens on, null when none runs), pcs {"address:port": {code, state,
//   actions}} and hosts {name: [addresses]} (sim_pcs.cpp),
//   environment {name: value}, account, files {absolute path: {text, modified, kind "file" or
//   "fifo"}}, processes [{pid, argv0, name}], update (null or {version, notes, date, size,
//   tampered}), temp_folders, installer_runs, exit_code (sim_updates.cpp), save_dialog (null: cancelled, else the path chosen), fail {operation:
//   sentence} to make an operation fail ("random_source": no random source).

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vindle_core/json_read.hpp"
#include "vindle_services/host_system.hpp"

namespace vindle::sim {

using vindle_core::Json;

Json default_world();

class SimWorld {
 public:
  explicit SimWorld(std::optional<std::filesystem::path> folder);

  // Runs fn(Json& world) with the machine locked; a change is saved before the lock goes.
  template <class Fn>
  auto change(Fn&& fn) {
    std::lock_guard hold(mutex_);
    FileLock file_lock(*this);
    Json world = load();
    const Json before = world;
    if constexpr (std::is_void_v<decltype(fn(world))>) {
      fn(world);
      if (world != before) save(world);
    } else {
      auto result = fn(world);
      if (world != before) save(world);
      return result;
    }
  }

 private:
  class FileLock {
   public:
    explicit FileLock(SimWorld& world);
    ~FileLock();

   private:
    int fd_ = -1;
  };

  Json load();
  void save(const Json& world);

  std::mutex mutex_;
  std::optional<std::filesystem::path> folder_;
  Json memory_;  // the machine when there is no folder
};

// One entry of playback_devices or recording_devices: a plain name stands for a device whose
// id and name are that name.
struct SimDevice {
  std::string id;
  std::optional<std::string> name;  // none: the system cannot read it
  std::string topology;
  std::optional<std::string> monitor_of{};  // the playback device's name, when it records one
};
std::optional<SimDevice> sim_device(const Json& entry);

// The world's system; a name it does not know counts as Linux.
HostSystem sim_host_system(SimWorld& world);
// The id the machine gives the program's own process (own_pid; default 0: none), read once.
std::uint32_t sim_own_pid(SimWorld& world);

// The sentence the world asks an operation to fail with, if any.
std::optional<std::string> injected_failure(const Json& world, std::string_view operation);

// The records of a list member; entries that do not read are skipped.
template <class R>
std::vector<R> records_of(const Json& list) {
  std::vector<R> out;
  if (!list.is_array()) return out;
  for (const Json& entry : list) {
    auto record = vindle_core::read_as<R>(entry);
    if (record) out.push_back(std::move(record).value());
  }
  return out;
}

}  // namespace vindle::sim
