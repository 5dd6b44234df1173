#pragma once
// The buffering a stream asks of the sound server, in microseconds.
//
// With its latency adjusted, the server splits a playback stream's buffer: it renders the device
// in turns of (buffer - 2 pieces) / 2 and asks the stream for more once a whole piece is missing.
// A piece no longer than one turn is asked for after every turn, so the buffer stays within a
// piece of full; a longer one only after every second turn, and between two requests the buffer
// runs down to a few milliseconds, where one request the server sends a little late is a gap.
//
// Every piece is a round trip through the server's main thread and the streams' thread, and those
// wake-ups, not the samples, are most of what a stream costs both: a playback piece of two mixer
// blocks halves them against one of a block, for 20 ms more in the server's buffer.

#include <cstdint>

namespace vindle_io::pulse {

// The playback buffer the server keeps filled.
inline constexpr std::uint64_t BUFFER_USEC = 40'000;
// What the server asks a playback stream for at a time: a quarter of the buffer, one render turn,
// about two mixer blocks at 48 kHz.
inline constexpr std::uint64_t PIECE_USEC = BUFFER_USEC / 4;
// What the server hands a recording stream at a time: about one mixer block at 48 kHz. A device's
// source hands over what its render turn made whatever the piece asked for, so a longer one
// would only add to the latency.
inline constexpr std::uint64_t CAPTURE_PIECE_USEC = 5'000;

// The server's render turn for a stream that asks for this buffer and piece.
constexpr std::uint64_t render_turn_usec(std::uint64_t buffer, std::uint64_t piece) {
  return buffer > 2 * piece ? (buffer - 2 * piece) / 2 : 0;
}

}  // namespace vindle_io::pulse
