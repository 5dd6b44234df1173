/*
 * Runs the receiving side of a UDP port on its own thread. receive_vban waits for a datagram or
 * the earliest gap deadline, resets receivers whose stream fell silent, hands the parsed packet to
 * those that accept it and wakes the mixer for strips with a block ready. The socket is bound and
 * given its read timeout before the thread starts; without a timeout a quiet port would keep the
 * loop from seeing running turn false.
 */
#include "vindle_io/net/vban_port.hpp"

#include <sys/resource.h>

#include <array>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "vindle_io/realtime.hpp"
#include "vindle_io/thread_name.hpp"

namespace vindle_io {

vindle_core::Result<UdpSocket> bind_vban_port(const IpAddress& bind_ip, std::uint16_t port) {
  auto socket = UdpSocket::bind(SocketAddress{bind_ip, port});
  if (!socket) {
    return vindle_core::fail(fmt::format(
        "Incoming streams on port {} skipped: another app (VoiceMeeter?) is using that port ({})", port,
        socket.error()));
  }
  // A smaller buffer than asked for still works; the kernel's limit decides.
  (void)socket.value().request_receive_buffer(VBAN_RECEIVE_BUFFER_BYTES);
  return socket;
}

vindle_core::Result<void> set_vban_read_timeout(UdpSocket& socket) {
  return socket.set_read_timeout(VBAN_READ_TIMEOUT);
}

vindle_core::Result<std::thread> start_vban_receiver(VbanPortWork work) {
  try {
    // work moves into the closure, so what it owns lives as long as the thread's function; mutable
    // lets the loop change it.
    return std::thread([work = std::move(work)]() mutable {
      const std::string name = fmt::format("vindle-vban-rx-{}", work.port);
      name_this_thread(name);
      // The answer also switches the flood guard on: a realtime thread that never sleeps can
      // starve ordinary ones.
      const bool realtime = ask_for_realtime(process_realtime_note(), NETWORK_INPUT_PRIORITY);
      // A failure ends this thread only (the engine joins it like any other), never the process.
      try {
        receive_vban(work.socket, *work.running, work.mixer_wake.get(), work.engine_rate, work.receivers,
                     *work.heard, *work.dropped, steady_clock(), realtime);
      } catch (const std::exception& error) {
        std::fprintf(stderr, "%s failed: %s\n", name.c_str(), error.what());
      }
    });
  } catch (const std::system_error& error) {
    // std::thread throws this when the system cannot start another thread.
    return vindle_core::fail(error.what());
  }
}

// Asks for a pause when the thread has not slept since the last look: a count going from 40 to 41
// passes, 40 and again 40 does not. The first look has nothing to compare with and only sets the
// baseline.
bool FloodGuard::must_pause(Instant now, std::uint64_t sleeps) {
  const bool first = !looked_;
  const bool slept = sleeps != sleeps_;
  rested(now, sleeps);
  return !first && !slept;
}

// Called again after a flood pause, so that the pause's own sleep is not taken for a natural one
// at the next look.
void FloodGuard::rested(Instant now, std::uint64_t sleeps) {
  looked_ = now;
  sleeps_ = sleeps;
}

std::uint64_t this_thread_sleeps() {
  rusage usage{};
  if (getrusage(RUSAGE_THREAD, &usage) != 0) return 0;
  // Voluntary context switches, which rise when the thread blocks.
  return static_cast<std::uint64_t>(usage.ru_nvcsw);
}

void sweep_vban_receivers(std::span<VbanReceiver> receivers, Instant now) {
  for (VbanReceiver& receiver : receivers) receiver.sweep(now);
}

// False means the datagram did not parse. A packet that no receiver accepts still returns true: it
// was heard, and does not count as dropped.
bool take_vban_datagram(std::span<const std::uint8_t> datagram, const SocketAddress& from, std::uint16_t local_port,
                        std::uint32_t engine_rate, std::span<VbanReceiver> receivers, HeardRecorder& heard,
                        vindle_vban::VbanPacket& packet, Instant now) {
  if (vindle_vban::parse_vban_into(datagram, packet) != vindle_vban::ParseError::None) return false;
  heard.record(packet, from.ip, local_port);
  // The search goes on after a match, since several receivers may accept the same stream.
  for (VbanReceiver& receiver : receivers) {
    if (receiver.accepts(packet.name, from.ip)) receiver.take(packet, datagram.size(), from, now, engine_rate);
  }
  return true;
}

namespace {

// The earliest deadline of a gap the port's receivers wait on; none on a clean stream.
std::optional<Instant> earliest_gap_deadline(std::span<const VbanReceiver> receivers) {
  std::optional<Instant> earliest;
  for (const VbanReceiver& receiver : receivers) {
    const std::optional<Instant> deadline = receiver.gap_deadline();
    if (deadline && (!earliest || *deadline < *earliest)) earliest = deadline;
  }
  return earliest;
}

}  // namespace

void receive_vban(UdpSocket& socket, const std::atomic<bool>& running, MixerWake* mixer_wake,
                  std::uint32_t engine_rate, std::span<VbanReceiver> receivers, HeardList& heard,
                  std::atomic<std::uint64_t>& dropped, const MonotonicClock& clock, bool guard_floods) {
  const std::uint16_t local_port = socket.local_port().value_or(0);
  HeardRecorder recorder(heard);
  std::array<std::uint8_t, VBAN_DATAGRAM_BUFFER> buffer;
  vindle_vban::VbanPacket packet;
  packet.samples.reserve(VBAN_DATAGRAM_BUFFER);
  FloodGuard flood;
  while (running.load(std::memory_order_acquire)) {
    // A gap waited on wakes the thread at its deadline, not only when a later packet comes.
    const std::optional<Instant> deadline = earliest_gap_deadline(receivers);
    // A deadline already past gives a negative wait, for which receive_within looks at the queue
    // just once.
    const UdpSocket::Received received =
        deadline ? socket.receive_within(buffer, *deadline - clock.now()) : socket.receive(buffer);
    // Read after the wait, as it serves as the packet's arrival time. A flood pause below does not
    // change it, so the pause is not measured as jitter.
    const Instant now = clock.now();
    if (guard_floods && flood.due(now) && flood.must_pause(now, this_thread_sleeps())) {
      std::this_thread::sleep_for(FLOOD_PAUSE);
      flood.rested(clock.now(), this_thread_sleeps());
    }
    // Must come before the packet is taken: take renews last_seen_, and a stream back after a long
    // silence would then go on with its old sequence state.
    sweep_vban_receivers(receivers, now);
    // Timeouts and errors are passed over; datagrams too long for the buffer are dropped unread.
    if (received.kind == UdpSocket::Received::Kind::Oversize) dropped.fetch_add(1, std::memory_order_relaxed);
    bool taken = false;
    if (received.kind == UdpSocket::Received::Kind::Datagram) {
      const std::span<const std::uint8_t> datagram(buffer.data(), received.size);
      taken = take_vban_datagram(datagram, received.from, local_port, engine_rate, receivers, recorder, packet, now);
      if (!taken) dropped.fetch_add(1, std::memory_order_relaxed);
    }
    // Another stream's packets may keep the port busy past a gap's deadline.
    if (deadline && now >= *deadline) {
      // Receivers whose own deadline is still ahead, or that have none, return unchanged.
      for (VbanReceiver& receiver : receivers) receiver.expire(now, engine_rate);
      // Giving up on a gap can release held audio, so the strips are checked as they are after a
      // packet.
      taken = true;
    }
    if (!taken || !mixer_wake) continue;
    for (const VbanReceiver& receiver : receivers) {
      if (receiver.has_block()) mixer_wake->strip_ready(receiver.strip());
    }
  }
}

}  // namespace vindle_io
