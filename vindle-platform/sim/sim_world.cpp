/*
 * Keeps the JSON document that stands for a simulated machine, and reads single facts out of it.
 * change() in the header is the way in: it takes the mutex, then a FileLock, calls load(), runs
 * the caller's function and calls save() only if the document now differs. With a folder, load()
 * lays the stored members over default_world() and save() replaces world.json as a whole; without
 * one, both work on memory_. sim_host_system and sim_own_pid enter change() themselves, so they
 * must not be called from a function running inside change(), where the mutex is already held.
 */
#include "sim_world.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "vindle_core/json_write.hpp"

namespace vindle::sim {

// own_pid, tones and hosts have no entry here, so code reading them must cope with their absence,
// as sim_own_pid does by passing value() a null default.
Json default_world() {
  return Json{
      {"system", "linux"},
      {"sessions", Json::array()},
      {"process_devices", Json::object()},
      {"media", Json::array()},
      {"current_media", nullptr},
      {"media_commands", Json::array()},
      {"playback_devices", Json::array()},
      {"recording_devices", Json::array()},
      {"defaults", {{"playback", Json::object()}, {"recording", Json::object()}}},
      {"settings_files", Json::object()},
      {"autostart", nullptr},
      {"exe_path", nullptr},
      {"cable_devices", Json::array()},
      {"cable_endpoints", "both"},
      {"cables_kept", false},
      {"helper_runs", Json::array()},
      {"pnputil_runs", Json::array()},
      {"driver", {{"installed", false}, {"test_mode", false}, {"secure_boot", nullptr}}},
      {"admin_prompt", "accept"},
      {"exe_dir", nullptr},
      {"firewall", {{"zone", "home"}, {"open", Json::array()}}},
      {"adapters", Json::array()},
      {"local_ipv4", nullptr},
      {"peers", Json::array()},
      {"busy_ports", Json::array()},
      {"remote_bound_port", nullptr},
      {"pcs", Json::object()},
      {"environment", Json::object()},
      {"account", "user"},
      {"files", Json::object()},
      {"processes", Json::array()},
      {"update", nullptr},
      {"temp_folders", Json::array()},
      {"installer_runs", Json::array()},
      {"exit_code", nullptr},
      {"save_dialog", nullptr},
      {"fail", Json::object()},
  };
}

SimWorld::SimWorld(std::optional<std::filesystem::path> folder) : folder_(std::move(folder)), memory_(default_world()) {
  // Neither open() nor ofstream creates a missing parent folder, so it has to exist before the
  // first change().
  if (folder_) std::filesystem::create_directories(*folder_);
}

SimWorld::FileLock::FileLock(SimWorld& world) {
  if (!world.folder_) return;
  // The lock sits on a file of its own because save() renames a new file over world.json, and a
  // lock held on the replaced file would no longer exclude anyone. O_CLOEXEC keeps a program
  // started meanwhile from inheriting the descriptor and holding the lock on.
  fd_ = open((*world.folder_ / "world.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ >= 0) flock(fd_, LOCK_EX);
}

SimWorld::FileLock::~FileLock() {
  if (fd_ >= 0) close(fd_);  // closing releases the lock
}

Json SimWorld::load() {
  if (!folder_) return memory_;
  Json world = default_world();
  std::ifstream file(*folder_ / "world.json", std::ios::binary);
  if (!file) return world;
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  auto parsed = vindle_core::parse_json(text);
  if (!parsed || !parsed.value().is_object()) {
    std::fprintf(stderr, "simulated world.json unreadable, using an empty machine: %s\n",
                 parsed ? "not an object" : parsed.error().c_str());
    return world;
  }
  // The merge covers the top level only. A stored "driver": {"installed": true} replaces the whole
  // default driver object, so test_mode and secure_boot are then absent.
  for (auto it = parsed.value().begin(); it != parsed.value().end(); ++it) world[it.key()] = it.value();
  return world;
}

void SimWorld::save(const Json& world) {
  if (!folder_) {
    memory_ = world;
    return;
  }
  const auto target = *folder_ / "world.json";
  const auto temporary = *folder_ / "world.json.tmp";
  {
    // The block closes, and so flushes, the stream before the rename below; otherwise world.json
    // could briefly be a half-written file.
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file << vindle_core::to_json_text(world);
  }
  // Both names are in one folder, so the rename swaps the file in one step and a reader finds
  // either the old document or the new one.
  std::filesystem::rename(temporary, target);
}

std::optional<SimDevice> sim_device(const Json& entry) {
  if (entry.is_string()) return SimDevice{entry.get<std::string>(), entry.get<std::string>(), ""};
  // Without a string id the entry is no device. A wrongly typed optional member is ignored
  // instead: {"id": "a", "name": null} gives id "a" with no name.
  if (!entry.is_object() || !entry.contains("id") || !entry["id"].is_string()) return std::nullopt;
  SimDevice device{entry["id"].get<std::string>(), std::nullopt, ""};
  if (entry.contains("name") && entry["name"].is_string()) device.name = entry["name"].get<std::string>();
  if (entry.contains("topology") && entry["topology"].is_string()) device.topology = entry["topology"].get<std::string>();
  if (entry.contains("monitor_of") && entry["monitor_of"].is_string()) {
    device.monitor_of = entry["monitor_of"].get<std::string>();
  }
  return device;
}

HostSystem sim_host_system(SimWorld& world) {
  const Json name = world.change([](Json& state) { return state.value("system", Json()); });
  const auto system = name.is_string() ? host_system_named(name.get<std::string>()) : std::nullopt;
  return system.value_or(HostSystem::Linux);
}

std::uint32_t sim_own_pid(SimWorld& world) {
  const Json pid = world.change([](Json& state) { return state.value("own_pid", Json()); });
  // Without one the machine runs no process of ours: the id of the process that simulates it is
  // no simulated process's, and a machine laid out with that id for an app must still list it.
  return pid.is_number_unsigned() ? pid.get<std::uint32_t>() : 0;
}

std::optional<std::string> injected_failure(const Json& world, std::string_view operation) {
  const auto fail = world.find("fail");
  if (fail == world.end() || !fail->is_object()) return std::nullopt;
  const auto entry = fail->find(operation);
  // A value that is not a string counts as no failure, so null under an operation's key lets it
  // proceed.
  if (entry == fail->end() || !entry->is_string()) return std::nullopt;
  return entry->get<std::string>();
}

}  // namespace vindle::sim
