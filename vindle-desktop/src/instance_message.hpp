#pragma once
// What a second launch hands to the running instance: its arguments and working folder, as
// length-prefixed texts (a 32-bit little-endian count, then each text as a 32-bit length and
// its bytes; the working folder comes last).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vindle_core/result.hpp>

namespace vindle::desktop {

struct InstanceMessage {
  std::vector<std::string> args;
  std::string cwd;
};

// Bounds on what a running instance accepts from another process.
inline constexpr std::size_t INSTANCE_MESSAGE_MAX_BYTES = 256 * 1024;
inline constexpr std::size_t INSTANCE_MESSAGE_MAX_TEXTS = 4096;

std::string encode_instance_message(const InstanceMessage& message);

// Nothing while more bytes are needed; otherwise the message or why the bytes are not one.
std::optional<vindle_core::Result<InstanceMessage>> decode_instance_message(std::string_view bytes);

}  // namespace vindle::desktop
