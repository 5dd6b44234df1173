#pragma once
// The system audio integration over a simulated machine that a test lays out as world.json.

#include "vindle_services/record_info.hpp"
#include "vindle_testing/test_app.hpp"

namespace vindle_test {

struct SimAudio {
  explicit SimAudio(std::string_view world_json) : world(world_json), platform(world.platform()) {}

  AudioIntegration& audio() { return *platform.audio; }
  Json read() const { return world.read(); }
  // Changes members of the world; the rest stays.
  void merge(std::string_view members) {
    Json state = world.read();
    state.update(json_of(members));
    world.write(state.dump());
  }

  TempWorld world;
  Platform platform;
};

template <class T>
T value_of(vindle_core::Result<T> result) {
  if (!result) ADD_FAILURE() << "failed: " << result.error();
  return result ? std::move(result).value() : T{};
}

inline std::string error_of(const vindle_core::Result<void>& result) { return result ? "(ok)" : result.error(); }

}  // namespace vindle_test
