#pragma once
// The pauses of the cable operations, behind a seam so that tests wait for nothing.

#include <chrono>
#include <thread>

namespace vindle::system_audio {

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual void sleep(std::chrono::milliseconds pause) = 0;
};

class RealSleeper final : public Sleeper {
 public:
  void sleep(std::chrono::milliseconds pause) override { std::this_thread::sleep_for(pause); }
};

}  // namespace vindle::system_audio
