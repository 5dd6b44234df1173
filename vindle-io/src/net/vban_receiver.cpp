#include "vindle_io/net/vban_receiver.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "vindle_core/excerpt.hpp"
#include "vindle_core/unicode_text.hpp"

namespace vindle_io {

namespace {

constexpr std::uint64_t JITTER_TARGET_FRAMES_CAP = 16384;
constexpr float JITTER_SMOOTHING = 0.0625f;
constexpr std::uint64_t MAX_SILENT_FILL = 4;  // larger gaps are skipped, not filled

const std::array<float, 2 * vindle_vban::VBAN_MAX_FRAMES> SILENCE{};

// a - b taken modulo 2^32 as a signed number, so counters may wrap.
std::int32_t counter_step(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b); }

}  // namespace

std::size_t vban_jitter_target(std::uint32_t jitter_ms, std::uint32_t engine_rate) {
  const std::uint64_t frames = std::uint64_t{jitter_ms} * engine_rate / 1000;
  return static_cast<std::size_t>(2 * std::min(frames, JITTER_TARGET_FRAMES_CAP));
}

std::size_t vban_to_stereo(std::span<const float> samples, std::size_t channels, std::span<float> out) {
  if (channels == 0) return 0;
  const std::size_t frames = std::min(samples.size() / channels, out.size() / 2);
  for (std::size_t j = 0; j < frames; ++j) {
    const float* frame = samples.data() + j * channels;
    out[2 * j] = frame[0];
    out[2 * j + 1] = channels == 1 ? frame[0] : frame[1];
  }
  return 2 * frames;
}

VbanReceiver::VbanReceiver(std::string name_filter, std::optional<IpAddress> sender_filter, RingProducer strip_ring,
                           SharedStreamStats stats, std::size_t jitter_target, std::size_t strip)
    : name_filter_(std::move(name_filter)),
      sender_filter_(sender_filter),
      ring_(std::move(strip_ring)),
      stats_(std::move(stats)),
      jitter_target_(jitter_target),
      strip_(strip) {
  // The prebuffer flushes as soon as it reaches the target, so it never outgrows one packet more.
  prebuffer_.reserve(jitter_target_ + 2 * vindle_vban::VBAN_MAX_FRAMES);
}

bool VbanReceiver::accepts(std::string_view name, const IpAddress& sender) const {
  return (name_filter_.empty() || name_filter_ == name) && (!sender_filter_ || *sender_filter_ == sender);
}

void VbanReceiver::sweep(Instant now) {
  if (!last_seen_ || now - *last_seen_ <= STREAM_TIMEOUT) return;
  last_seen_.reset();
  started_ = false;
  prebuffer_.clear();
  backlog_since_.reset();
  surplus_ = 0;
  expected_.reset();
  held_count_ = 0;
  jump_count_ = 0;
  sequence_heard_.reset();
  previous_arrival_.reset();
}

void VbanReceiver::take(const vindle_vban::VbanPacket& packet, std::size_t datagram_size, const SocketAddress& sender,
                        Instant arrival, std::uint32_t engine_rate) {
  last_seen_ = arrival;
  StreamStatsCell& stats = *stats_;
  if (sender != peer_) {
    // Compared as an address; formatted only when the stream's sender changes.
    AddressText text;
    stats.set_peer(format_socket_address(sender, text));
    peer_ = sender;
  }
  stats.set_last(arrival);
  StreamStatsCell::add(stats.bytes, datagram_size);
  stats.rate.store(packet.sample_rate, std::memory_order_relaxed);
  stats.channels.store(packet.channels, std::memory_order_relaxed);
  stats.format.store(packet.format, std::memory_order_relaxed);
  const bool rate_mismatch = packet.sample_rate != engine_rate;
  stats.rate_mismatch.store(rate_mismatch, std::memory_order_relaxed);
  if (rate_mismatch) {
    StreamStatsCell::add(stats.packets, 1, std::memory_order_release);
    return;  // no resampling: counted, not played
  }

  // Arrival jitter: how far the time between packets strays from the audio they carry. A counter
  // that leaps (a sender that started again, or a forged counter) says nothing of the timing and,
  // taken as media time, would add hours to the estimate: only steps short of a jump are samples.
  const std::uint64_t frames = packet.samples.size() / packet.channels;
  const std::int32_t counter_advance = counter_step(packet.frame_counter, previous_counter_);
  if (previous_arrival_ && counter_advance > -JUMP_STEP && counter_advance < JUMP_STEP) {
    const double elapsed = std::chrono::duration<double>(arrival - *previous_arrival_).count();
    const double media =
        static_cast<double>(previous_frames_) * static_cast<double>(counter_advance) / static_cast<double>(engine_rate);
    const auto deviation_ms = static_cast<float>(std::fabs(elapsed - media) * 1000.0);
    const float jitter_ms = stats.jitter_ms.load(std::memory_order_relaxed);
    stats.jitter_ms.store(jitter_ms + (deviation_ms - jitter_ms) * JITTER_SMOOTHING, std::memory_order_relaxed);
  }
  previous_arrival_ = arrival;
  previous_counter_ = packet.frame_counter;
  previous_frames_ = frames;

  const std::size_t count = vban_to_stereo(packet.samples, packet.channels, stereo_);
  const std::span<const float> audio(stereo_.data(), count);
  stats.raise_peak(audio);

  if (!expected_) expected_ = packet.frame_counter;
  const std::int32_t step = counter_step(packet.frame_counter, *expected_);
  const bool far = step <= -JUMP_STEP || step >= JUMP_STEP;
  if (far && !find_held(packet.frame_counter - 1)) {
    consider_jump(packet.frame_counter, audio, arrival, frames, engine_rate);
  } else {
    // A packet of the sequence: any jump run so far was not confirmed.
    drop_jump_run();
    sequence_heard_ = arrival;
    sequence_frames_ = frames;
    if (step < 0) {
      late_ += 1;  // already played past it
    } else if (find_held(packet.frame_counter)) {
      late_ += 1;  // a duplicate
    } else {
      hold(packet.frame_counter, audio, arrival);
    }
  }
  if (started_) watch_backlog(arrival);
  drain(arrival);
  publish(engine_rate);
  StreamStatsCell::add(stats.packets, 1, std::memory_order_release);
}

void VbanReceiver::expire(Instant now, std::uint32_t engine_rate) {
  const std::optional<Instant> deadline = gap_deadline();
  if (!deadline || now < *deadline) return;
  drain(now);
  publish(engine_rate);
}

void VbanReceiver::publish(std::uint32_t engine_rate) {
  StreamStatsCell& stats = *stats_;
  stats.lost.store(lost_, std::memory_order_relaxed);
  stats.late.store(late_, std::memory_order_relaxed);
  stats.buffer_ms.store(static_cast<float>(ring_.fill()) / 2.0f * 1000.0f / static_cast<float>(engine_rate),
                        std::memory_order_relaxed);
}

std::optional<std::size_t> VbanReceiver::find_held(std::uint32_t counter) const {
  for (std::size_t i = 0; i < held_count_; ++i) {
    if (held_[i].counter == counter) return i;
  }
  return std::nullopt;
}

void VbanReceiver::keep(Held& slot, std::uint32_t counter, std::span<const float> audio, Instant arrival) {
  slot.counter = counter;
  slot.arrival = arrival;
  slot.size = audio.size();
  std::copy(audio.begin(), audio.end(), slot.audio.begin());
}

void VbanReceiver::hold(std::uint32_t counter, std::span<const float> audio, Instant arrival) {
  // drain() leaves at most REORDER_SLOTS - 1 packets held, so there is always a free slot here.
  keep(held_[held_count_++], counter, audio, arrival);
}

void VbanReceiver::drop_jump_run() { jump_count_ = 0; }

void VbanReceiver::consider_jump(std::uint32_t counter, std::span<const float> audio, Instant arrival,
                                 std::uint64_t frames, std::uint32_t engine_rate) {
  // Out of order until confirmed: counted late now, taken back if the jump is followed.
  late_ += 1;
  if (jump_count_ > 0 && counter == jump_run_[jump_count_ - 1].counter) return;  // a duplicate
  if (jump_count_ > 0 && counter != jump_run_[jump_count_ - 1].counter + 1) drop_jump_run();
  if (jump_count_ == JUMP_CONFIRM_PACKETS) {
    // A long run while the sequence still plays: keep the newest packets.
    std::rotate(jump_run_.begin(), jump_run_.begin() + 1, jump_run_.end());
    --jump_count_;
  }
  keep(jump_run_[jump_count_++], counter, audio, arrival);

  // Confirmed: enough consecutive packets that came at about the pace of a stream (half of it
  // at least), and the sequence has missed two of its packets since it was last heard. Forged
  // packets come as a burst, or while the real stream still plays.
  if (jump_count_ < JUMP_CONFIRM_PACKETS) return;
  const auto packet_time = std::chrono::duration<double>(static_cast<double>(std::max(sequence_frames_, frames)) /
                                                         static_cast<double>(engine_rate));
  const auto run_time = jump_run_[jump_count_ - 1].arrival - jump_run_[0].arrival;
  if (run_time < static_cast<double>(jump_count_ - 1) / 2 * packet_time) return;
  if (sequence_heard_ && arrival - *sequence_heard_ < 2 * packet_time) return;

  const std::int32_t step = counter_step(jump_run_[0].counter, *expected_);
  if (step > 0 && step <= REORDER_WINDOW) lost_ += static_cast<std::uint32_t>(step);  // skipped over
  // The sequence goes on from the run; packets held for the old one are discarded.
  late_ -= jump_count_;
  held_count_ = 0;
  expected_ = jump_run_[0].counter;
  for (std::size_t k = 0; k < jump_count_; ++k) {
    const Held& packet = jump_run_[k];
    hold(packet.counter, std::span<const float>(packet.audio.data(), packet.size), packet.arrival);
  }
  jump_count_ = 0;
  sequence_heard_ = arrival;
  sequence_frames_ = frames;
}

void VbanReceiver::release(std::size_t slot) {
  if (slot != held_count_ - 1) std::swap(held_[slot], held_[held_count_ - 1]);
  --held_count_;
}

Instant VbanReceiver::first_waiting() const {
  Instant first = held_[0].arrival;
  for (std::size_t i = 1; i < held_count_; ++i) first = std::min(first, held_[i].arrival);
  return first;
}

void VbanReceiver::drain(Instant now) {
  for (;;) {
    if (const auto slot = find_held(*expected_)) {
      deliver_packet(std::span<const float>(held_[*slot].audio.data(), held_[*slot].size));
      release(*slot);
      *expected_ += 1;
      continue;
    }
    if (held_count_ == 0) return;
    // Wait for the missing packet a little longer, but never so long that the strip runs dry.
    if (held_count_ < REORDER_SLOTS && now - first_waiting() < GAP_WAIT_LIMIT) return;
    // Give up on the missing packets: continue with the nearest one held.
    std::size_t nearest = 0;
    for (std::size_t i = 1; i < held_count_; ++i) {
      if (held_[i].counter - *expected_ < held_[nearest].counter - *expected_) nearest = i;
    }
    const std::uint32_t gap = held_[nearest].counter - *expected_;
    lost_ += gap;
    if (gap <= MAX_SILENT_FILL) {
      for (std::uint32_t k = 0; k < gap; ++k) deliver(std::span<const float>(SILENCE.data(), held_[nearest].size));
    }
    expected_ = held_[nearest].counter;
  }
}

void VbanReceiver::watch_backlog(Instant now) {
  const std::size_t fill = ring_.fill();
  if (!backlog_since_) {
    backlog_since_ = now;
    backlog_low_ = fill;
    return;
  }
  backlog_low_ = std::min(backlog_low_, fill);
  if (now - *backlog_since_ < BACKLOG_WINDOW) return;
  // Never judged while the last surplus is still being left out: the window saw it go.
  if (surplus_ == 0 && backlog_low_ > jitter_target_ + STRIP_BLOCK_FLOATS) surplus_ = backlog_low_ - jitter_target_;
  backlog_since_ = now;
  backlog_low_ = fill;
}

void VbanReceiver::deliver_packet(std::span<const float> audio) {
  if (surplus_ > 0 && surplus_ >= audio.size()) {
    surplus_ -= audio.size();
    ring_.drop(audio.size());  // brought by the input all the same
    late_ += 1;
    return;
  }
  surplus_ = 0;  // less than a packet above the reserve stays
  deliver(audio);
}

void VbanReceiver::deliver(std::span<const float> audio) {
  if (started_) {
    ring_.write(audio.data(), audio.size());  // what does not fit is dropped
    return;
  }
  prebuffer_.insert(prebuffer_.end(), audio.begin(), audio.end());
  if (prebuffer_.size() >= jitter_target_) {
    ring_.write(prebuffer_.data(), prebuffer_.size());
    prebuffer_.clear();
    started_ = true;
    backlog_since_.reset();  // the backlog is watched from the next packet on
  }
}

vindle_core::Result<void> check_vban_in_strip(const vindle_core::VbanIn& entry) {
  if (entry.strip > 7) return vindle_core::fail(fmt::format("VBAN in: strip {} out of range", entry.strip + 1));
  return {};
}

std::string vban_in_strip_taken(const vindle_core::VbanIn& entry) {
  return fmt::format("Incoming stream {} skipped: In {} already has a device", vindle_core::excerpt(entry.name),
                     entry.strip + 1);
}

vindle_core::Result<std::optional<IpAddress>> vban_in_sender_filter(const vindle_core::VbanIn& entry) {
  const std::string_view from = vindle_core::trim_white_space(entry.from);
  if (from.empty()) return std::optional<IpAddress>();
  IpAddress ip;
  if (!parse_ip_literal(from, ip)) {
    return vindle_core::fail(fmt::format("Incoming stream {} skipped: bad sender IP {}",
                                             vindle_core::excerpt(entry.name), vindle_core::excerpt(from)));
  }
  return std::optional<IpAddress>(ip);
}

VbanReceiver new_vban_receiver(const vindle_core::VbanIn& entry, std::optional<IpAddress> sender_filter,
                               RingProducer strip_ring, SharedStreamStats stats, std::uint32_t engine_rate) {
  return VbanReceiver(entry.name, sender_filter, std::move(strip_ring), std::move(stats),
                      vban_jitter_target(entry.jitter_ms, engine_rate), static_cast<std::size_t>(entry.strip));
}

}  // namespace vindle_io
