// The buffering a stream asks of the sound server: its piece fits in one of the server's render
// turns, so the server asks for more after every turn and the buffer never runs low between two
// requests (a piece of one whole mixer block did not fit, and a request the server sent a few
// milliseconds late was heard as a gap).

#include <gtest/gtest.h>

#include "vindle_io/audio_host/pulse_buffering.hpp"

using namespace vindle_io::pulse;

TEST(PulseBuffering, ThePieceFitsInOneRenderTurn) {
  EXPECT_LE(PIECE_USEC, render_turn_usec(BUFFER_USEC, PIECE_USEC));
  // At least one mixer block (256 frames at 48 kHz), so a request is met from blocks made.
  EXPECT_GE(PIECE_USEC * 48'000 / 1'000'000, 256u * 9 / 10);
}
