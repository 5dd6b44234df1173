#include "pulse_session_watcher.hpp"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include <pulse/stream.h>
#include <pulse/subscribe.h>

#include "pulse_queries.hpp"
#include "vindle_io/thread_name.hpp"

namespace vindle::linux_platform {

namespace {

using pulse::Connection;

// The server keeps the highest sample of each span, so a slow rate loses no peak; four spans a
// second keep a listing polled twice a second current and the watcher cheap.
constexpr std::uint32_t PEAK_RATE = 4;
constexpr const char* LOOP_THREAD = "vindle-peaks";
constexpr const char* HOUSEKEEPER_THREAD = "vindle-sessions";

void drop(pa_operation* operation) {
  if (operation) pa_operation_unref(operation);
}

bool process_alive(std::uint32_t pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

struct PeakStream {
  SessionWatcher* owner;
  std::uint32_t sink_input;
  std::uint32_t sink;
  pa_stream* stream = nullptr;
  bool dead = false;
};

void on_peak_data(pa_stream* stream, size_t, void* userdata) {
  auto* peak_stream = static_cast<PeakStream*>(userdata);
  float peak = 0.0f;
  bool heard = false;
  while (pa_stream_readable_size(stream) > 0) {
    const void* data = nullptr;
    size_t length = 0;
    if (pa_stream_peek(stream, &data, &length) < 0 || length == 0) break;
    if (data) {  // null data is a hole in the stream
      const auto* samples = static_cast<const float*>(data);
      for (size_t i = 0; i < length / sizeof(float); ++i) peak = std::max(peak, std::fabs(samples[i]));
      heard = true;
    }
    pa_stream_drop(stream);
  }
  if (heard) peak_stream->owner->on_peak(peak_stream->sink_input, std::min(peak, 1.0f));
}

void on_peak_state(pa_stream* stream, void* userdata) {
  const pa_stream_state_t state = pa_stream_get_state(stream);
  // A monitor stream ends when its sink-input moves to another sink; it is made anew then.
  if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) static_cast<PeakStream*>(userdata)->dead = true;
}

// A stream the server is still making cannot be disconnected yet: it goes once it is made.
// The context keeps it until it ends.
void on_closed_stream_state(pa_stream* stream, void*) {
  if (pa_stream_get_state(stream) == PA_STREAM_READY) pa_stream_disconnect(stream);
}

void close_peak_stream(PeakStream& peak_stream) {
  pa_stream_set_read_callback(peak_stream.stream, nullptr, nullptr);
  if (!peak_stream.dead && pa_stream_get_state(peak_stream.stream) == PA_STREAM_CREATING) {
    pa_stream_set_state_callback(peak_stream.stream, on_closed_stream_state, nullptr);
  } else {
    pa_stream_set_state_callback(peak_stream.stream, nullptr, nullptr);
    if (!peak_stream.dead) pa_stream_disconnect(peak_stream.stream);
  }
  pa_stream_unref(peak_stream.stream);
}

}  // namespace

// Everything here runs with the connection's loop locked (on its loop thread or holding Lock).
struct SessionWatcher::Live {
  Live(SessionWatcher& watcher, std::unique_ptr<Connection> opened) : owner(watcher), connection(std::move(opened)) {}

  ~Live() {
    {
      Connection::Lock hold(*connection);
      pa_context_set_subscribe_callback(connection->context(), nullptr, nullptr);
      // A reply already on its way runs on the loop until the connection below is gone: it must
      // not open a monitor stream that nothing would close.
      closed = true;
      for (auto& [index, stream] : streams) close_peak_stream(*stream);
      streams.clear();
    }
    connection.reset();
  }

  bool good() const {
    Connection::Lock hold(*connection);
    return connection->usable();
  }

  void close_stream(std::uint32_t sink_input) {
    const auto found = streams.find(sink_input);
    if (found == streams.end()) return;
    close_peak_stream(*found->second);
    streams.erase(found);
  }

  // Closes every monitor stream unless peaks are wanted again by now.
  void close_streams() {
    Connection::Lock hold(*connection);
    if (owner.peaks_wanted()) return;
    for (auto& [index, stream] : streams) close_peak_stream(*stream);
    streams.clear();
  }

  // A monitor stream for the sink-input, unless a live one on its sink is there.
  void watch_peaks(const pa_sink_input_info& info) {
    if (closed || !owner.peaks_wanted()) return;
    const auto found = streams.find(info.index);
    if (found != streams.end()) {
      if (!found->second->dead && found->second->sink == info.sink) return;
      close_stream(info.index);
    }
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, PEAK_RATE, 1};
    pa_stream* stream = pa_stream_new(connection->context(), "Peak detect", &spec, nullptr);
    if (!stream) return;
    auto peak_stream = std::make_unique<PeakStream>(PeakStream{&owner, info.index, info.sink, stream});
    pa_stream_set_monitor_stream(stream, info.index);
    pa_stream_set_read_callback(stream, on_peak_data, peak_stream.get());
    pa_stream_set_state_callback(stream, on_peak_state, peak_stream.get());
    pa_buffer_attr attributes;
    std::memset(&attributes, 0xff, sizeof attributes);
    attributes.fragsize = sizeof(float);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_PEAK_DETECT |
                                                      PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND);
    // No source named: the server takes the monitor of the sink-input's own sink.
    if (pa_stream_connect_record(stream, nullptr, &attributes, flags) < 0) {
      peak_stream->dead = true;
      close_peak_stream(*peak_stream);
      return;
    }
    streams[info.index] = std::move(peak_stream);
  }

  SessionWatcher& owner;
  std::unique_ptr<Connection> connection;
  std::map<std::uint32_t, std::unique_ptr<PeakStream>> streams;
  // New sink-inputs that name no process, by the client asked for it.
  std::multimap<std::uint32_t, std::uint32_t> awaiting_client;
  bool closed = false;
};

namespace {

using Live = SessionWatcher::Live;

void on_sink_input(pa_context*, const pa_sink_input_info* info, int, void* userdata) {
  if (info) static_cast<Live*>(userdata)->watch_peaks(*info);
}

// Sends the sink-input to the sink of its process's rule; false when the process has none. Its
// move brings a change event, which watches its peaks there.
bool follow_rule(pa_context* context, Live& live, std::uint32_t sink_input, std::uint32_t pid) {
  const auto sink = pid ? live.owner.rule_for(pid) : std::nullopt;
  if (!sink) return false;
  drop(pa_context_move_sink_input_by_name(context, sink_input, sink->c_str(), nullptr, nullptr));
  return true;
}

// The process of streams whose client was asked for it (streams made through PipeWire's own API).
void on_client_of_new_streams(pa_context* context, const pa_client_info* info, int, void* userdata) {
  if (!info) return;
  auto* live = static_cast<Live*>(userdata);
  const auto [first, last] = live->awaiting_client.equal_range(info->index);
  std::vector<std::uint32_t> sink_inputs;
  for (auto waiting = first; waiting != last; ++waiting) sink_inputs.push_back(waiting->second);
  live->awaiting_client.erase(first, last);
  const std::uint32_t pid = pulse::client_entry(*info).program.pid;
  for (std::uint32_t sink_input : sink_inputs) {
    if (!follow_rule(context, *live, sink_input, pid)) {
      drop(pa_context_get_sink_input_info(context, sink_input, on_sink_input, live));
    }
  }
}

// A new stream of a process with a rule goes to the rule's sink.
void on_new_sink_input(pa_context* context, const pa_sink_input_info* info, int, void* userdata) {
  if (!info) return;
  auto* live = static_cast<Live*>(userdata);
  const pulse::SinkInputEntry entry = pulse::sink_input_entry(*info);
  if (entry.program.pid == 0 && entry.client != PA_INVALID_INDEX) {
    if (live->closed) return;
    live->awaiting_client.emplace(entry.client, info->index);
    drop(pa_context_get_client_info(context, entry.client, on_client_of_new_streams, live));
    return;
  }
  if (!follow_rule(context, *live, info->index, entry.program.pid)) live->watch_peaks(*info);
}

void on_subscription(pa_context* context, pa_subscription_event_type_t event, std::uint32_t index, void* userdata) {
  if ((event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT) return;
  auto* live = static_cast<Live*>(userdata);
  switch (event & PA_SUBSCRIPTION_EVENT_TYPE_MASK) {
    case PA_SUBSCRIPTION_EVENT_REMOVE:
      live->close_stream(index);
      std::erase_if(live->awaiting_client, [&](const auto& waiting) { return waiting.second == index; });
      break;
    case PA_SUBSCRIPTION_EVENT_NEW:
      drop(pa_context_get_sink_input_info(context, index, on_new_sink_input, live));
      break;
    default:
      drop(pa_context_get_sink_input_info(context, index, on_sink_input, live));
      break;
  }
}

}  // namespace

SessionWatcher::SessionWatcher(WatcherTiming timing) : timing_(timing), peaks_(timing.peak_hold) {}

SessionWatcher::~SessionWatcher() {
  {
    std::lock_guard hold(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (housekeeper_.joinable()) housekeeper_.join();
  live_.reset();
}

std::unordered_map<std::uint32_t, float> SessionWatcher::peaks() {
  std::unordered_map<std::uint32_t, float> peaks;
  bool newly_on = false;
  {
    std::lock_guard hold(mutex_);
    const auto now = Clock::now();
    peaks_until_ = now + timing_.peak_linger;
    newly_on = !peaks_on_;
    peaks_on_ = true;
    peaks = peaks_.all(now);
  }
  wake_.notify_all();
  const auto live = ensure_live();
  if (live && newly_on) open_peak_streams(live);
  return peaks;
}

void SessionWatcher::keep_device(std::uint32_t pid, std::string sink) {
  {
    std::lock_guard hold(mutex_);
    rules_[pid] = std::move(sink);
  }
  wake_.notify_all();
  (void)ensure_live();
}

void SessionWatcher::forget_device(std::uint32_t pid) {
  {
    std::lock_guard hold(mutex_);
    rules_.erase(pid);
  }
  wake_.notify_all();
}

bool SessionWatcher::watching() const {
  std::lock_guard hold(mutex_);
  return live_ != nullptr;
}

void SessionWatcher::on_peak(std::uint32_t sink_input, float peak) {
  std::lock_guard hold(mutex_);
  peaks_.add(sink_input, peak, Clock::now());
}

bool SessionWatcher::peaks_wanted() const {
  std::lock_guard hold(mutex_);
  return peaks_on_;
}

std::optional<std::string> SessionWatcher::rule_for(std::uint32_t pid) const {
  std::lock_guard hold(mutex_);
  const auto found = rules_.find(pid);
  if (found == rules_.end()) return std::nullopt;
  return found->second;
}

std::shared_ptr<SessionWatcher::Live> SessionWatcher::ensure_live() {
  std::shared_ptr<Live> live;
  {
    std::lock_guard hold(mutex_);
    live = live_;
  }
  // A connection the server dropped is replaced.
  if (live && live->good()) return live;
  {
    std::lock_guard hold(mutex_);
    if (live_ == live) live_.reset();
    if (live_ || starting_) return live_;
    starting_ = true;
  }
  live.reset();
  if (auto opened = Connection::open(LOOP_THREAD)) {
    live = std::make_shared<Live>(*this, std::move(opened).value());
    Connection::Lock hold(*live->connection);
    pa_context_set_subscribe_callback(live->connection->context(), on_subscription, live.get());
    drop(pa_context_subscribe(live->connection->context(), PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr));
  }
  bool peaks = false;
  {
    std::lock_guard hold(mutex_);
    starting_ = false;
    if (!live) return nullptr;  // the next caller tries again
    live_ = live;
    peaks = peaks_on_;
    if (!housekeeper_.joinable()) housekeeper_ = std::thread([this] { housekeep(); });
  }
  wake_.notify_all();
  if (peaks) open_peak_streams(live);
  return live;
}

void SessionWatcher::open_peak_streams(const std::shared_ptr<Live>& live) {
  Connection::Lock hold(*live->connection);
  drop(pa_context_get_sink_input_info_list(live->connection->context(), on_sink_input, live.get()));
}

void SessionWatcher::housekeep() {
  vindle_io::name_this_thread(HOUSEKEEPER_THREAD);
  std::unique_lock lock(mutex_);
  auto next_rule_check = Clock::now() + timing_.rule_check;
  while (!stopping_) {
    if (!live_) {
      wake_.wait(lock);
      continue;
    }
    const auto now = Clock::now();
    if (!rules_.empty() && now >= next_rule_check) {
      std::erase_if(rules_, [](const auto& rule) { return !process_alive(rule.first); });
      next_rule_check = now + timing_.rule_check;
    }
    bool close_streams = false;
    if (peaks_on_ && now >= peaks_until_) {
      peaks_on_ = false;
      peaks_.clear();
      close_streams = true;
    }
    if (!peaks_on_ && rules_.empty()) {
      std::shared_ptr<Live> retired = std::move(live_);
      lock.unlock();
      retired.reset();  // closes the connection, outside the lock
      lock.lock();
      continue;
    }
    if (close_streams) {
      std::shared_ptr<Live> live = live_;
      lock.unlock();
      live->close_streams();
      lock.lock();
      continue;
    }
    auto next = next_rule_check;
    if (peaks_on_ && (rules_.empty() || peaks_until_ < next)) next = peaks_until_;
    wake_.wait_until(lock, next);
  }
}

}  // namespace vindle::linux_platform
