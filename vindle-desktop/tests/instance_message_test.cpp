/*
 * Checks that an argument list and working folder survive encoding to bytes and back, and that the
 * decoder tells an unfinished message, which gives an empty optional, from a broken one, which
 * gives an error.
 */
#include "instance_message.hpp"

#include <gtest/gtest.h>

namespace vindle::desktop {
namespace {

TEST(InstanceMessage, RoundTripsArgumentsAndFolder) {
  // The explicit length 3 keeps the zero byte inside the last argument; a plain literal would end
  // at "a".
  const InstanceMessage message{{"auravindle", "", "--minimized", std::string("a\0b", 3)}, "/home/ü"};
  const std::string bytes = encode_instance_message(message);
  auto decoded = decode_instance_message(bytes);
  ASSERT_TRUE(decoded && decoded->ok());
  EXPECT_EQ(decoded->value().args, message.args);
  EXPECT_EQ(decoded->value().cwd, message.cwd);

  // Every cut short of the end asks for more bytes.
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    EXPECT_FALSE(decode_instance_message(std::string_view(bytes).substr(0, length))) << length;
  }
}

TEST(InstanceMessage, RefusesBytesThatAreNotOneMessage) {
  const std::string good = encode_instance_message({{"auravindle"}, "/"});
  // Lengths are given because the literals hold zero bytes. The last case would also read as a
  // huge argument count (0x01010101), so its sentence shows that the size is checked before the
  // count.
  const std::pair<std::string, const char*> cases[] = {
      {good + "x", "the message from the new instance has bytes after its end"},
      {std::string("\0\0\0\0", 4), "the message from the new instance has an impossible number of arguments"},
      {std::string("\x01\x10\0\0", 4), "the message from the new instance has an impossible number of arguments"},
      {std::string("\x01\0\0\0\xff\xff\xff\x7f", 8), "the message from the new instance is too long"},
      {std::string(INSTANCE_MESSAGE_MAX_BYTES + 1, '\x01'), "the message from the new instance is too long"},
  };
  for (const auto& [bytes, sentence] : cases) {
    auto decoded = decode_instance_message(bytes);
    ASSERT_TRUE(decoded);
    ASSERT_FALSE(decoded->ok());
    EXPECT_EQ(decoded->error(), sentence);
  }
}

}  // namespace
}  // namespace vindle::desktop
