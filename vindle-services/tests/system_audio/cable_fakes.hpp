#pragma once
// Fakes for the cable tests: endpoints that change from one listing to the next, and a clock
// that only counts the pauses asked of it.

#include <chrono>
#include <vector>

#include "system_audio/sleeper.hpp"
#include "vindle_services/audio_endpoints.hpp"

namespace vindle_test {

using vindle::DataFlow;
using vindle::Endpoint;

// What the system shows at one moment: playback and recording endpoints.
struct EndpointScene {
  std::vector<Endpoint> playback;
  std::vector<Endpoint> recording;
};

// Each playback listing moves on to the next scene (the last one stays); a recording listing
// shows the scene of the playback listing before it.
class SceneEndpoints final : public vindle::AudioEndpoints {
 public:
  explicit SceneEndpoints(std::vector<EndpointScene> scenes) : scenes_(std::move(scenes)) {}

  vindle_core::Result<std::vector<Endpoint>> list_endpoints(DataFlow flow) override {
    if (flow == DataFlow::Playback) {
      current_ = listings_ < scenes_.size() ? listings_ : scenes_.size() - 1;
      ++listings_;
      return scenes_[current_].playback;
    }
    return scenes_[current_].recording;
  }
  std::optional<std::string> default_endpoint(DataFlow, vindle::DeviceRole) override { return std::nullopt; }
  vindle_core::Result<std::unique_ptr<vindle::DefaultEndpointSetter>> open_default_setter() override {
    return vindle_core::fail("no defaults here");
  }

  std::size_t playback_listings() const { return listings_; }

 private:
  std::vector<EndpointScene> scenes_;
  std::size_t listings_ = 0;
  std::size_t current_ = 0;
};

class CountingSleeper final : public vindle::system_audio::Sleeper {
 public:
  void sleep(std::chrono::milliseconds pause) override { pauses.push_back(pause); }
  std::vector<std::chrono::milliseconds> pauses;
};

// A cable device's endpoint as the system lists it.
inline Endpoint cable_endpoint(std::string name, std::string topology) {
  return Endpoint{name, std::move(name), std::move(topology)};
}

}  // namespace vindle_test
