#pragma once
// One UDP port of incoming VBAN streams: its socket, and the receiver thread that hands every
// datagram to the port's receivers, lists the streams it hears and wakes the mixer.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "vindle_core/result.hpp"
#include "vindle_io/monotonic_clock.hpp"
#include "vindle_io/net/heard_streams.hpp"
#include "vindle_io/net/ip_address.hpp"
#include "vindle_io/net/udp_socket.hpp"
#include "vindle_io/net/vban_receiver.hpp"
#include "vindle_io/wake_token.hpp"

namespace vindle_io {

// A receiver thread notices a stop within one read timeout.
inline constexpr std::chrono::milliseconds VBAN_READ_TIMEOUT{100};
// Larger than any VBAN packet; a longer datagram is dropped unread.
inline constexpr std::size_t VBAN_DATAGRAM_BUFFER = 2048;

// The kernel buffer a receive port asks for: a busy machine may leave the receiver thread off
// the processor for a while, and the packets that arrive meanwhile must not be dropped.
inline constexpr std::size_t VBAN_RECEIVE_BUFFER_BYTES = 4 * 1024 * 1024;

// The socket of a receive port bound to (bind_ip, port), with the receive buffer asked for.
// Failure: the warning that skips the port's streams ("Incoming streams on port {} skipped: ...").
vindle_core::Result<UdpSocket> bind_vban_port(const IpAddress& bind_ip, std::uint16_t port);

// Sets the receive port's read timeout; failure: the system's error text.
vindle_core::Result<void> set_vban_read_timeout(UdpSocket& socket);

// Everything one receiver thread owns or shares.
struct VbanPortWork {
  std::uint16_t port = 0;
  UdpSocket socket;
  std::vector<VbanReceiver> receivers;  // in vban_in order
  std::shared_ptr<std::atomic<bool>> running;
  SharedMixerWake mixer_wake;
  std::uint32_t engine_rate = 48000;
  SharedHeardList heard;
  // Datagrams dropped unused: not a valid VBAN packet, or longer than the buffer.
  std::shared_ptr<std::atomic<std::uint64_t>> dropped = std::make_shared<std::atomic<std::uint64_t>>(0);
};

// The receiver threads run at real-time priority, so that a busy machine does not hold the
// packets up behind ordinary processes. Such a thread must still sleep now and then: a flood that
// keeps its socket full would hold a processor from every ordinary thread, and past the CPU time
// a real-time thread may take without sleeping (RLIMIT_RTTIME) the kernel ends the process. So
// once every FLOOD_SLICE the thread looks whether it has slept since its last look, and if not,
// sleeps FLOOD_PAUSE: a flood gets at most half a processor.
inline constexpr std::chrono::milliseconds FLOOD_SLICE{20};
inline constexpr std::chrono::milliseconds FLOOD_PAUSE{20};

class FloodGuard {
 public:
  // A look is due: the first one, or a slice after the last. Only then is the count of sleeps read.
  bool due(Instant now) const { return !looked_ || now - *looked_ >= FLOOD_SLICE; }
  // Looks at now with the thread's count of sleeps (voluntary switches): true when it has not
  // slept since the last look, and must pause.
  bool must_pause(Instant now, std::uint64_t sleeps);
  // After the pause: the next slice starts from here.
  void rested(Instant now, std::uint64_t sleeps);

 private:
  std::optional<Instant> looked_;
  std::uint64_t sleeps_ = 0;
};

// The calling thread's count of voluntary switches: the times it has slept or waited.
std::uint64_t this_thread_sleeps();

// Starts the thread "vindle-vban-rx-{port}" running receive_vban at real-time priority when the
// system grants it; failure: the system's text.
vindle_core::Result<std::thread> start_vban_receiver(VbanPortWork work);

// The receiver thread's body: returns once running is false. Every datagram dropped unused is
// counted in dropped. guard_floods: the thread runs at real-time priority and keeps to FLOOD_SLICE
// (at normal priority a wait for the processor is no flood, and no CPU limit applies).
void receive_vban(UdpSocket& socket, const std::atomic<bool>& running, MixerWake* mixer_wake,
                  std::uint32_t engine_rate, std::span<VbanReceiver> receivers, HeardList& heard,
                  std::atomic<std::uint64_t>& dropped, const MonotonicClock& clock = steady_clock(),
                  bool guard_floods = true);

// The timeout sweep over a port's receivers.
void sweep_vban_receivers(std::span<VbanReceiver> receivers, Instant now);

// One datagram: parse it (invalid ones are ignored), list its stream, and hand it to every
// receiver that accepts it as arrived at now. packet is working storage. True when it was a
// valid packet.
bool take_vban_datagram(std::span<const std::uint8_t> datagram, const SocketAddress& from, std::uint16_t local_port,
                        std::uint32_t engine_rate, std::span<VbanReceiver> receivers, HeardRecorder& heard,
                        vindle_vban::VbanPacket& packet, Instant now);

}  // namespace vindle_io
