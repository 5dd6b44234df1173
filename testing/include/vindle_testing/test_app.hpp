/*
 * Runs commands against a real app handle whose platform is simulated, and collects the answer
 * together with how often it was given. A test usually swaps a fake into a platform with
 * with_fake, keeps the raw pointer that comes back, moves the platform into a TestApp and then
 * calls commands by name with JSON arguments. The fakes hold their settings and their records as
 * public members, so a test steers them before a call and inspects them after it. Engines share
 * one event log with the device layer that started them, which makes the order of starts and stops
 * visible. TempWorld instead backs the simulation with a JSON file that can be rewritten and read
 * back.
 */
#pragma once
// Calling commands the way the shell does, and fakes for the seams whose behaviour a test
// needs to steer or watch.

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "vindle_app/app_handle.hpp"
#include "vindle_app/dispatch.hpp"
#include "vindle_core/json_read.hpp"
#include "vindle_core/json_write.hpp"
#include "vindle_platform/make_platform.hpp"
#include "vindle_testing/temp_folder.hpp"

namespace vindle_test {

using vindle_core::Json;
using namespace vindle;

// Bad JSON marks the test as failed but does not end it: the caller goes on with a default Json,
// so later failures may merely follow from this one.
inline Json json_of(std::string_view text) {
  auto parsed = vindle_core::parse_json(text);
  if (!parsed) ADD_FAILURE() << "fixture is not JSON: " << text;
  return parsed ? parsed.value() : Json();
}

// How one call ended, as the page sees it.
struct Outcome {
  bool handled = false;
  bool ok = false;
  std::string json;  // the answer, or the failure as a JSON string
  int replies = 0;   // how many times the responder was used
};

// A handle over the in-memory simulation, with the App and Progress managed as start-up does.
struct TestApp {
  // The handle takes over both managed objects, so app is a borrowed pointer that must not be used
  // once the handle is gone.
  explicit TestApp(Platform platform = make_sim_platform(std::nullopt)) : handle(std::move(platform)) {
    handle.manage(std::make_unique<update::Progress>());
    app = &handle.manage(new_default_app());
    handle.set_context(build_context());
  }

  // Dispatches as the shell does and waits for the answer (sync, async, or the rejection of an
  // unknown name).
  Outcome call(std::string_view command, std::string_view args = "{}") { return call_with(command, Payload(json_of(args))); }

  Outcome call_with(std::string_view command, Payload payload) {
    // The counter and the promise are shared with the responder, because a late reply can arrive
    // after this function has given up and returned.
    auto replies = std::make_shared<std::atomic<int>>(0);
    auto answered = std::make_shared<std::promise<Reply>>();
    auto future = answered->get_future();
    Responder responder([replies, answered](Reply reply) {
      // fetch_add returns the count before this reply, so the first reply sees 0 and fulfils the
      // promise. A second one sees 1 and is just counted; setting the promise twice would throw.
      if (replies->fetch_add(1) == 0) answered->set_value(std::move(reply));
    });
    Outcome outcome;
    outcome.handled = dispatch_command(handle, Invocation{std::string(command), std::move(payload), std::move(responder)});
    // After ten seconds without a reply the test is marked failed and the outcome keeps handled as
    // dispatch returned it, with ok false, json empty and replies 0.
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << command << " did not answer";
      return outcome;
    }
    Reply reply = future.get();
    outcome.ok = reply.ok;
    outcome.json = reply.json;
    // Give a second, wrong reply a moment to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    outcome.replies = replies->load();
    return outcome;
  }

  AppHandle handle;
  App* app = nullptr;
};

// The JSON string text of a sentence, as a failure reaches the page.
inline std::string failure_json(std::string_view sentence) { return vindle_core::to_json_text(sentence); }

// --- Engine -------------------------------------------------------------------------------

struct EngineLog {
  std::mutex mutex;
  std::vector<std::string> events;  // "start N", "stop N"
  // Takes the lock for the append alone. Code that reads events directly has to hold mutex itself
  // if an engine may start or stop meanwhile.
  void add(std::string event) {
    std::lock_guard hold(mutex);
    events.push_back(std::move(event));
  }
};

class FakeEngine final : public RunningEngine {
 public:
  FakeEngine(std::shared_ptr<EngineLog> log, int number, std::vector<std::string> warnings)
      : log_(std::move(log)), number_(number), warnings_(std::move(warnings)) {}
  // Destruction is what counts as stopping, so "stop N" appears when the last owner lets the
  // engine go. The shared log stays valid even if the device layer is destroyed first.
  ~FakeEngine() override { log_->add("stop " + std::to_string(number_)); }
  std::vector<std::string> warnings() const override { return warnings_; }
  // Reports a fixed running engine at 48000 with one stream and one heard stream; the address and
  // host name are passed through, so a test can check what the caller supplied.
  vindle_io::EngineStatus status(std::optional<std::string> local_ip, std::string host_name) const override {
    vindle_io::StreamStats stream;
    stream.dir = "in";
    stream.name = "Stream1";
    vindle_io::HeardStream heard;
    heard.name = "Heard1";
    heard.from = "192.168.1.7";
    heard.port = 6980;
    return {true, 48000, std::move(local_ip), std::move(host_name), {stream}, {heard}, std::nullopt, {}};
  }

 private:
  std::shared_ptr<EngineLog> log_;
  int number_;
  std::vector<std::string> warnings_;
};

class FakeDeviceLayer final : public DeviceLayer {
 public:
  std::shared_ptr<EngineLog> log = std::make_shared<EngineLog>();
  std::vector<std::string> warnings;
  std::optional<std::string> start_failure;
  bool throw_in_start = false;
  vindle_core::Result<DeviceLists> lists = DeviceLists{{"Mic"}, {"Speakers"}};
  std::vector<DevicePair> pairs;
  std::shared_ptr<vindle_io::SharedMix> last_shared;

  vindle_core::Result<std::unique_ptr<RunningEngine>> start_engine(std::shared_ptr<vindle_io::SharedMix> shared,
                                                                   const vindle_core::Preset&) override {
    // Recorded before the failure checks, so a failed start also updates it. Holding the pointer
    // keeps that mix alive until the next start or the end of this fake.
    last_shared = shared;
    if (throw_in_start) throw std::runtime_error("engine start blew up");
    if (start_failure) return vindle_core::fail(*start_failure);
    // Failed starts use up no number and log nothing: one failure followed by a success still
    // gives "start 1".
    const int number = ++started_;
    log->add("start " + std::to_string(number));
    // The engine gets a copy of warnings, so changing them here affects later starts, not an
    // engine that already runs.
    return std::unique_ptr<RunningEngine>(std::make_unique<FakeEngine>(log, number, warnings));
  }
  vindle_core::Result<DeviceLists> list_devices() override { return lists; }
  std::vector<DevicePair> cable_pairs(const DeviceLists& lists) override {
    seen_lists = lists.inputs.size() + lists.outputs.size();
    return pairs;
  }
  std::size_t auto_assign(vindle_core::Preset& preset, const std::vector<DevicePair>& given) override {
    // Writes one input whatever the number of pairs, yet the result is the number given: three
    // pairs set inputs[5] from the first and return 3.
    if (!given.empty()) preset.inputs[5] = given.front().capture;
    return given.size();
  }
  vindle_core::Result<std::vector<vindle_io::HeardStream>> scan_vban_port(
      const IpAddress& address, std::uint16_t port, std::chrono::milliseconds listen) override {
    scanned = {vindle_io::to_string(address), port, listen.count()};
    return std::vector<vindle_io::HeardStream>{};
  }

  std::size_t seen_lists = 0;
  // The address as text, the port and the listening time in milliseconds of the latest scan.
  std::tuple<std::string, std::uint16_t, long> scanned;

 private:
  int started_ = 0;
};

// --- System audio --------------------------------------------------------------------------

// A system-audio seam that answers every call with nothing and success; a test overrides what
// it steers or watches.
class StubAudio : public AudioIntegration {
 public:
  vindle_core::Result<std::vector<AppSession>> list_app_sessions() override { return std::vector<AppSession>{}; }
  vindle_core::Result<void> set_process_volume(std::uint32_t, float) override { return {}; }
  vindle_core::Result<void> set_process_mute(std::uint32_t, bool) override { return {}; }
  vindle_core::Result<void> set_process_device(std::uint32_t, const std::optional<std::string>&) override { return {}; }
  vindle_core::Result<std::vector<MediaSession>> list_media_sessions() override { return std::vector<MediaSession>{}; }
  vindle_core::Result<void> send_media_command(const std::optional<std::string>&, const std::string&) override {
    return {};
  }
  vindle_core::Result<void> set_default_device(DataFlow, const std::string&) override { return {}; }
  vindle_core::Result<void> restore_default_device(DataFlow) override { return {}; }
  DefaultStatus read_default_status() override { return {}; }
  HandedBack hand_back_defaults() override { return {}; }
  bool take_back_defaults() override { return false; }
  vindle_core::Result<void> set_autostart_entry(bool) override { return {}; }
  // The stub keeps no state, so this stays false even after set_autostart_entry(true).
  bool autostart_entry_exists() override { return false; }
  vindle_core::Result<std::vector<Cable>> ensure_cables(const std::vector<std::string>&) override {
    return std::vector<Cable>{};
  }
  vindle_core::Result<void> remove_cables_via_helper(const std::vector<std::string>&) override { return {}; }
  vindle_core::Result<Cable> rename_cable_via_helper(const std::string&, const std::string&) override { return Cable{}; }
  std::vector<Cable> list_cables() override { return {}; }
  DriverStatus check_driver(const std::filesystem::path&) override { return {}; }
  vindle_core::Result<std::vector<Cable>> install_driver_via_helper(const std::filesystem::path&,
                                                                    const std::vector<std::string>&) override {
    return std::vector<Cable>{};
  }
  std::optional<std::filesystem::path> driver_package_inf(const std::filesystem::path&) override { return {}; }
  std::filesystem::path exe_dir() override { return {}; }
  int cable_cli(const std::vector<std::string>&) override { return 0; }
  int print_defaults() override { return 0; }
  int install_system() override { return 0; }
  int restore_saved_defaults() override { return 0; }
  int uninstall_system() override { return 0; }
};

// --- Global shortcuts ----------------------------------------------------------------------

class FakeShortcuts final : public GlobalShortcuts {
 public:
  std::optional<std::string> unregister_failure;
  bool throw_in_register = false;
  std::vector<std::uint32_t> registered;
  // The thread of the latest unregister_all, noted even when that call fails; register_shortcut
  // does not touch it.
  std::thread::id caller;

  void set_handler(PressHandler) override {}
  vindle_core::Result<void> unregister_all() override {
    caller = std::this_thread::get_id();
    // Fails before the clear, so the earlier registrations remain in place.
    if (unregister_failure) return vindle_core::fail(*unregister_failure);
    registered.clear();
    return {};
  }
  vindle_core::Result<void> register_shortcut(const Accelerator& accelerator) override {
    if (throw_in_register) throw std::runtime_error("shortcut layer blew up");
    // Registering the same accelerator twice fails until unregister_all has emptied the list.
    if (std::find(registered.begin(), registered.end(), accelerator.id()) != registered.end()) {
      return vindle_core::fail("already taken");
    }
    registered.push_back(accelerator.id());
    return {};
  }
};

}  // namespace vindle_test

namespace vindle_test {

// A folder for a file-backed simulated machine, removed at the end of the test.
struct TempWorld {
  // Must stay declared before folder, whose initializer reads temp.path(); members are initialized
  // in declaration order.
  vindle_test::TempFolder temp;
  std::filesystem::path folder = temp.path();

  explicit TempWorld(std::string_view world_json = "{}") { write(world_json); }
  void write(std::string_view world_json) const {
    // The stream is a temporary, so the file is truncated, written and closed by the end of this
    // statement, and a following read sees the whole text.
    std::ofstream(folder / "world.json") << world_json;
  }
  Json read() const {
    std::ifstream file(folder / "world.json");
    return json_of(std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()));
  }
  Platform platform() const { return make_sim_platform(folder); }
};

}  // namespace vindle_test

namespace vindle_test {

// A simulated platform with fake in the given seam's place; out keeps a pointer to the fake.
template <class Fake, class Seam>
Platform with_fake(Platform platform, std::unique_ptr<Seam> Platform::*seam, Fake*& out) {
  auto fake = std::make_unique<Fake>();
  // Taken before the move, which leaves the fake at the same address. The platform owns it, so out
  // is valid only while that seam is neither replaced nor destroyed.
  out = fake.get();
  platform.*seam = std::move(fake);
  return platform;
}

// Starts from the in-memory simulation. To replace two seams, pass the result to the other
// overload with the second one.
template <class Fake, class Seam>
Platform with_fake(std::unique_ptr<Seam> Platform::*seam, Fake*& out) {
  return with_fake(make_sim_platform(std::nullopt), seam, out);
}

}  // namespace vindle_test
