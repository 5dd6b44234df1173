#pragma once
// The cable code over the simulated machine with a helper and a clock of the test's choosing.

#include <functional>

#include "cable_fakes.hpp"
#include "linux/process_helper_host.hpp"
#include "sim/sim_backends.hpp"
#include "sim_audio.hpp"
#include "system_audio/cable_system.hpp"

namespace vindle_test {

using vindle::system_audio::CableSystem;

// The helper's answer on a machine whose cable driver is installed, in test mode.
inline constexpr const char* READY_DRIVER = R"({"driver":{"installed":true,"test_mode":true}})";

// Answers each run by writing the next scripted text to the answer file (none: writes nothing),
// and keeps the argument lists it was started with.
class ScriptedHelper final : public vindle::linux_platform::ProcessHelperHost {
 public:
  vindle_core::Result<std::filesystem::path> running_executable() override { return std::filesystem::path("/opt/auravindle/auravindle"); }
  vindle::HelperEnd run(const std::filesystem::path&, const std::vector<std::string>& arguments) override {
    runs.push_back(arguments);
    if (on_run) on_run(arguments);
    std::optional<std::string> answer;
    if (!answers.empty()) {
      answer = answers.front();
      answers.erase(answers.begin());
    }
    if (answer) std::ofstream(arguments.back()) << *answer;
    return vindle::HelperEnd::Ended;
  }

  std::vector<std::optional<std::string>> answers;
  std::vector<std::vector<std::string>> runs;
  std::function<void(const std::vector<std::string>&)> on_run;
};

struct CableRig {
  // The machine is in place before the seams read it (its system among others).
  explicit CableRig(std::string_view world_json)
      : world(machine(world_json)),
        seams(vindle::sim::make_sim_audio_seams(world)),
        defaults(*seams.endpoints, *seams.settings, seams.system),
        cables(vindle::system_audio::CableSeams{*seams.endpoints, defaults, *seams.cable_devices, helper,
                                                *seams.cable_driver, sleeper, seams.system}) {}
  // The cable code holds on to the members.
  CableRig(const CableRig&) = delete;
  CableRig& operator=(const CableRig&) = delete;

  static std::shared_ptr<vindle::sim::SimWorld> machine(std::string_view world_json) {
    auto made = std::make_shared<vindle::sim::SimWorld>(std::nullopt);
    made->change([&](Json& state) { state.update(json_of(world_json)); });
    return made;
  }

  Json read() { return world->change([](Json& state) { return state; }); }
  template <class Fn>
  void change(Fn&& fn) {
    world->change(std::forward<Fn>(fn));
  }

  std::shared_ptr<vindle::sim::SimWorld> world;
  vindle::system_audio::SystemAudioSeams seams;
  vindle::system_audio::DefaultDevices defaults;
  ScriptedHelper helper;
  CountingSleeper sleeper;
  CableSystem cables;
};

}  // namespace vindle_test
