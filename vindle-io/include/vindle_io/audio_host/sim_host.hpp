#pragma once
// Sound devices of the simulated machine, for tests of the whole program: the machine lists
// the devices (each 2 channels at 48 kHz, float32), and a started stream runs in real time on
// a thread of its own, standing in for the sound server. A playback stream's samples are taken
// and dropped; a capture stream carries silence, or a 1 kHz sine at the peak the machine gives
// for its device. The machine is read again while streams run, so a test can change a tone,
// or take a device away (its streams then fail as a real one would), at any moment.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "vindle_io/audio_host.hpp"

namespace vindle_io {

struct SimSoundMachine {
  std::vector<std::string> recording_devices;
  std::vector<std::string> playback_devices;
  std::map<std::string, float> tones;  // recording device name -> peak of its 1 kHz sine
  std::map<std::string, std::string> monitors{};  // recording device name -> the playback device it records
};

// Reads the machine as it stands now; called from stream threads too.
using SimSoundSource = std::function<SimSoundMachine()>;

class SimHost : public AudioHost {
 public:
  static constexpr std::uint16_t CHANNELS = 2;
  static constexpr std::uint32_t RATE = 48000;
  static constexpr float TONE_HZ = 1000.0f;

  explicit SimHost(SimSoundSource source);

  vindle_core::Result<std::vector<HostDevice>> enumerate() override;
  vindle_core::Result<std::unique_ptr<AudioStream>> build_output_stream(const HostDevice& device, StreamSpec spec,
                                                                       PlaybackCallback data,
                                                                       StreamErrorCallback error) override;
  vindle_core::Result<std::unique_ptr<AudioStream>> build_input_stream(const HostDevice& device, StreamSpec spec,
                                                                      CaptureCallback data,
                                                                      StreamErrorCallback error) override;

 private:
  SimSoundSource source_;
};

}  // namespace vindle_io
