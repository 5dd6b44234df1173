#pragma once
// The round trip of the VBAN tests: the test peer (tools/vban_peer.py) sends 1.5 s of a 1 kHz
// tone at half scale as stereo float32 stream "Tone" and listens for what comes back, which
// should be the mono int16 bus stream "Bus A1", one packet per mixer block; it listens until that
// stream has been quiet for a second after its own sending ended.

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "eventually.hpp"
#include "vindle_core/json_read.hpp"

namespace vindle_test {

// 72000 frames in packets of 179, the last one of 42.
inline constexpr std::uint64_t PEER_TONE_FRAMES = 72000;
inline constexpr std::uint64_t PEER_TONE_PACKET_FRAMES = 179;
inline constexpr std::uint64_t PEER_TONE_PACKETS = 403;
// The whole blocks in 72000 frames; the last partial block stays in the strip ring.
inline constexpr std::uint64_t PEER_TONE_BLOCKS = PEER_TONE_FRAMES / 256;

// Sends the tone to to_port while listening on listen_port; the peer's JSON report.
inline std::string run_peer_tone(std::uint16_t to_port, std::uint16_t listen_port) {
  return command_output("python3 " VINDLE_TOOLS_DIR "/vban_peer.py duplex --name Tone --format float32 "
                        "--channels 2 --freq 1000 --level 0.5 --seconds 1.5 --linger 1 --to-port " +
                        std::to_string(to_port) + " --listen-port " + std::to_string(listen_port));
}

// The report holds exactly the bus stream, blocks packets numbered from 0 without gaps, carrying
// the tone unchanged. Each of phase_jumps places where the tone was cut (packets left out) moves
// the measured crossings by less than one period, which the frequency's tolerance allows for.
inline void expect_tone_came_back(const std::string& report_text, std::uint64_t blocks, std::uint32_t rate,
                                  std::uint64_t phase_jumps = 0) {
  auto report = vindle_core::parse_json(report_text);
  ASSERT_TRUE(report.ok()) << report_text;
  EXPECT_EQ(report.value()["invalid"], 0);
  const auto& streams = report.value()["streams"];
  ASSERT_EQ(streams.size(), 1u) << report_text;
  const auto& bus = streams[0];
  EXPECT_EQ(bus["name"], "Bus A1");
  EXPECT_EQ(bus["from"], "127.0.0.1");
  EXPECT_EQ(bus["rate"], rate);
  EXPECT_EQ(bus["channels"], 1);
  EXPECT_EQ(bus["format"], "int16");
  EXPECT_EQ(bus["packets"], blocks);
  EXPECT_EQ(bus["first_counter"], 0);
  EXPECT_EQ(bus["last_counter"], blocks - 1);
  EXPECT_EQ(bus["missing"], 0);
  EXPECT_EQ(bus["out_of_order"], 0);
  EXPECT_EQ(bus["duplicates"], 0);
  const double jump_error_hz = static_cast<double>(phase_jumps) * rate / static_cast<double>(blocks * 256);
  EXPECT_NEAR(bus["freq_hz"].get<double>(), 1000.0, 0.5 + jump_error_hz);
  EXPECT_NEAR(bus["peak"].get<double>(), 0.5, 0.001);
}

}  // namespace vindle_test
