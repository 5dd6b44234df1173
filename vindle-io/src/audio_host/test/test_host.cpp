/*
 * Provides an in-memory audio host whose streams run only when a test drives them. A test adds
 * devices, the engine builds and starts streams on them, and the test then calls the engine's
 * callbacks through pull, push and fail. Each stream has two halves: the engine owns a
 * TestAudioStream, while the host keeps the TestStream behind it, which the test can still inspect
 * after the engine has dropped its half. The device and stream lists, each TestStream and the call
 * log are guarded by separate locks.
 */
#include "vindle_io/audio_host/test_host.hpp"

#include <algorithm>
#include <utility>

namespace vindle_io {

using vindle_core::fail;
using vindle_core::Result;

TestStream::TestStream(Direction direction, std::string device_id, StreamSpec spec, PlaybackCallback playback,
                       CaptureCallback capture, StreamErrorCallback error)
    : direction_(direction),
      device_id_(std::move(device_id)),
      spec_(spec),
      playback_(std::move(playback)),
      capture_(std::move(capture)),
      error_(std::move(error)) {}

bool TestStream::started() const {
  std::lock_guard hold(mutex_);
  return started_;
}

bool TestStream::released() const {
  std::lock_guard hold(mutex_);
  return released_;
}

// Counts frames, where pull_samples() counts single floats: pull(480) on two channels asks for 960
// samples.
std::vector<float> TestStream::pull(std::size_t frames) { return pull_samples(frames * spec_.channels); }

std::vector<float> TestStream::pull_samples(std::size_t count) {
  // The lock is held through the callback, so mark_released() waits for a running one and none can
  // begin after it.
  std::lock_guard hold(mutex_);
  if (direction_ != Direction::Playback || !started_ || released_) return {};
  // Samples that the callback leaves unwritten keep this marker, so a test can tell them from
  // samples it wrote.
  std::vector<float> buffer(count, UNTOUCHED);
  playback_(buffer.data(), buffer.size());
  return buffer;
}

bool TestStream::push(std::span<const float> samples) {
  std::lock_guard hold(mutex_);
  if (direction_ != Direction::Capture || !started_ || released_) return false;
  capture_(samples.data(), samples.size());
  return true;
}

void TestStream::fail(const std::string& description, bool server_lost) {
  std::lock_guard hold(mutex_);
  // Unlike pull and push, this works in either direction and before the stream is started.
  if (!released_) error_(StreamFailure{description, server_lost});
}

void TestStream::mark_started() {
  std::lock_guard hold(mutex_);
  started_ = true;
}

// The flag and the callbacks change under one lock. The other methods check the flag first, so
// they never call a callback that was dropped here.
void TestStream::mark_released() {
  std::lock_guard hold(mutex_);
  released_ = true;
  // The callbacks own the engine's callback state: drop it with the stream, as a real one does.
  playback_ = nullptr;
  capture_ = nullptr;
  error_ = nullptr;
}

namespace {

// The engine's half of a stream. Destroying it is what releases the control object, which lives on
// in the host's list.
class TestAudioStream : public AudioStream {
 public:
  TestAudioStream(std::shared_ptr<TestStream> control, std::optional<std::string> start_error,
                  std::shared_ptr<TestHost::CallLog> log)
      : control_(std::move(control)), start_error_(std::move(start_error)), log_(std::move(log)) {}
  ~TestAudioStream() override { control_->mark_released(); }

  Result<void> start() override {
    // Logged before the error is looked at, so a failed start shows up in the calls too. The
    // stream then stays unstarted and pull() returns nothing.
    log_->add("start " + control_->device_id());
    if (start_error_) return fail(*start_error_);
    control_->mark_started();
    return {};
  }

  void wait_until_flowing() override { log_->add("wait " + control_->device_id()); }

 private:
  std::shared_ptr<TestStream> control_;
  std::optional<std::string> start_error_;
  std::shared_ptr<TestHost::CallLog> log_;
};

HostDevice host_device(const TestDevice& device) {
  return HostDevice{device.direction, device.id, device.name, device.config, device.monitor_of};
}

}  // namespace

void TestHost::add_device(TestDevice device) {
  std::lock_guard hold(mutex_);
  devices_.push_back(std::move(device));
}

// Removes each device with this id, whatever its direction. Streams already built on it carry on;
// a test ends them itself with TestStream::fail().
void TestHost::remove_device(const std::string& id) {
  std::lock_guard hold(mutex_);
  std::erase_if(devices_, [&](const TestDevice& device) { return device.id == id; });
}

// The error applies to each enumeration until a call with nullopt clears it. Building streams is
// not affected.
void TestHost::fail_enumeration(std::optional<std::string> text) {
  std::lock_guard hold(mutex_);
  enumeration_error_ = std::move(text);
}

std::vector<std::shared_ptr<TestStream>> TestHost::streams() const {
  std::lock_guard hold(mutex_);
  return streams_;
}

// Searches from the newest stream back, so after a rebuild it returns the latest one, which may
// already be released. Null if none was built on the device.
std::shared_ptr<TestStream> TestHost::stream_on(const std::string& device_id) const {
  std::lock_guard hold(mutex_);
  for (auto it = streams_.rbegin(); it != streams_.rend(); ++it) {
    if ((*it)->device_id() == device_id) return *it;
  }
  return nullptr;
}

void TestHost::CallLog::add(std::string call) {
  std::lock_guard hold(mutex);
  calls.push_back(std::move(call));
}

// The log is shared with the streams, so one that outlives the host can still add to it.
std::vector<std::string> TestHost::stream_calls() const {
  std::lock_guard hold(stream_calls_->mutex);
  return stream_calls_->calls;
}

Result<std::vector<HostDevice>> TestHost::enumerate() {
  std::lock_guard hold(mutex_);
  if (enumeration_error_) return fail(*enumeration_error_);
  std::vector<HostDevice> listed;
  for (const TestDevice& device : devices_) listed.push_back(host_device(device));
  return listed;
}

Result<std::unique_ptr<AudioStream>> TestHost::build_output_stream(const HostDevice& device, StreamSpec spec,
                                                                   PlaybackCallback data, StreamErrorCallback error) {
  return build(device, spec, std::move(data), nullptr, std::move(error));
}

Result<std::unique_ptr<AudioStream>> TestHost::build_input_stream(const HostDevice& device, StreamSpec spec,
                                                                  CaptureCallback data, StreamErrorCallback error) {
  return build(device, spec, nullptr, std::move(data), std::move(error));
}

Result<std::unique_ptr<AudioStream>> TestHost::build(const HostDevice& device, StreamSpec spec,
                                                     PlaybackCallback playback, CaptureCallback capture,
                                                     StreamErrorCallback error) {
  std::lock_guard hold(mutex_);
  // The direction has to match as well as the id, since a capture and a playback device may carry
  // the same id.
  const auto found = std::find_if(devices_.begin(), devices_.end(), [&](const TestDevice& candidate) {
    return candidate.id == device.id && candidate.direction == device.direction;
  });
  if (found == devices_.end()) return fail("device not found: " + device.id);
  if (found->build_error) return fail(*found->build_error);
  auto control = std::make_shared<TestStream>(device.direction, device.id, spec, std::move(playback),
                                              std::move(capture), std::move(error));
  // Reached only when the build succeeds, so refused builds leave no entry in streams().
  streams_.push_back(control);
  return std::unique_ptr<AudioStream>(
      std::make_unique<TestAudioStream>(control, found->start_error, stream_calls_));
}

}  // namespace vindle_io
