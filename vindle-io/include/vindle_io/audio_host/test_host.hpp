#pragma once
// Fake devices for tests. Nothing plays or records by itself: the test drives every stream by
// pulling output buffers and pushing input buffers through its callbacks, on the test's own
// thread, which stands in for the sound system's. Every failure of the seam can be injected.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vindle_io/audio_host.hpp"

namespace vindle_io {

struct TestDevice {
  Direction direction = Direction::Playback;
  std::string id;
  std::optional<std::string> name;  // none: the name query fails
  vindle_core::Result<StreamConfig> config = StreamConfig{2, 48000, "F32"};
  std::optional<std::string> build_error;  // building a stream on it fails with this text
  std::optional<std::string> start_error;  // starting a built stream fails with this text
  std::optional<std::string> monitor_of{};  // the id of the playback device it records
};

// The test's handle on one stream that the host built.
class TestStream {
 public:
  TestStream(Direction direction, std::string device_id, StreamSpec spec, PlaybackCallback playback,
             CaptureCallback capture, StreamErrorCallback error);

  Direction direction() const { return direction_; }
  const std::string& device_id() const { return device_id_; }
  StreamSpec spec() const { return spec_; }
  bool started() const;
  bool released() const;

  // Output stream: runs the data callback on a buffer of frames x channels samples (filled
  // with a marker value first, so untouched samples show) and returns it. Empty when the
  // stream is not running.
  std::vector<float> pull(std::size_t frames);
  // Same, with a buffer of any length (partial frames included).
  std::vector<float> pull_samples(std::size_t count);
  // Input stream: runs the data callback on these interleaved samples. False when not running.
  bool push(std::span<const float> samples);
  // Runs the error callback, as when the stream fails mid-run.
  void fail(const std::string& description, bool server_lost = false);

  // Called by the host's stream object.
  void mark_started();
  void mark_released();

  static constexpr float UNTOUCHED = 12345.0f;

 private:
  const Direction direction_;
  const std::string device_id_;
  const StreamSpec spec_;
  mutable std::mutex mutex_;  // a fake: serialises the test's calls with the release
  PlaybackCallback playback_;
  CaptureCallback capture_;
  StreamErrorCallback error_;
  bool started_ = false;
  bool released_ = false;
};

class TestHost : public AudioHost {
 public:
  void add_device(TestDevice device);
  // Takes the device out of later enumerations (its streams keep running until failed).
  void remove_device(const std::string& id);
  // Makes every later enumeration fail with this text (none: succeed again).
  void fail_enumeration(std::optional<std::string> text);

  // Every stream built so far, in build order, released ones included.
  std::vector<std::shared_ptr<TestStream>> streams() const;
  // The last stream built on a device, or null.
  std::shared_ptr<TestStream> stream_on(const std::string& device_id) const;
  // What was asked of the streams, in order: "start <device id>", "wait <device id>" (until
  // it flows).
  std::vector<std::string> stream_calls() const;

  vindle_core::Result<std::vector<HostDevice>> enumerate() override;
  vindle_core::Result<std::unique_ptr<AudioStream>> build_output_stream(const HostDevice& device, StreamSpec spec,
                                                                       PlaybackCallback data,
                                                                       StreamErrorCallback error) override;
  vindle_core::Result<std::unique_ptr<AudioStream>> build_input_stream(const HostDevice& device, StreamSpec spec,
                                                                      CaptureCallback data,
                                                                      StreamErrorCallback error) override;

 private:
  vindle_core::Result<std::unique_ptr<AudioStream>> build(const HostDevice& device, StreamSpec spec,
                                                          PlaybackCallback playback, CaptureCallback capture,
                                                          StreamErrorCallback error);

  mutable std::mutex mutex_;
  std::vector<TestDevice> devices_;
  std::optional<std::string> enumeration_error_;
  std::vector<std::shared_ptr<TestStream>> streams_;

 public:
  // Shared with the streams, which may outlive the host.
  struct CallLog {
    std::mutex mutex;
    std::vector<std::string> calls;
    void add(std::string call);
  };

 private:
  std::shared_ptr<CallLog> stream_calls_ = std::make_shared<CallLog>();
};

}  // namespace vindle_io
