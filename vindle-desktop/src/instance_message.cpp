/*
 * Packs a launch's arguments and working folder into one byte string and unpacks it again. The
 * decoder keeps no state between calls: it consumes its own view from the front, so a caller
 * receiving pieces must pass everything from the first byte each time.
 */
#include "instance_message.hpp"

#include <cstdint>

namespace vindle::desktop {

namespace {

void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

std::optional<std::uint32_t> take_u32(std::string_view& bytes) {
  if (bytes.size() < 4) return std::nullopt;
  std::uint32_t value = 0;
  // Going through unsigned char keeps a byte such as 0xff at 255 where plain char is signed.
  for (int i = 0; i < 4; ++i) value |= std::uint32_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
  bytes.remove_prefix(4);
  return value;
}

}  // namespace

std::string encode_instance_message(const InstanceMessage& message) {
  std::string out;
  // The extra one is the working folder, so a launch without arguments still sends a count of 1.
  put_u32(out, static_cast<std::uint32_t>(message.args.size() + 1));
  for (const std::string& arg : message.args) {
    put_u32(out, static_cast<std::uint32_t>(arg.size()));
    out += arg;
  }
  put_u32(out, static_cast<std::uint32_t>(message.cwd.size()));
  out += message.cwd;
  return out;
}

std::optional<vindle_core::Result<InstanceMessage>> decode_instance_message(std::string_view bytes) {
  using vindle_core::fail;
  if (bytes.size() > INSTANCE_MESSAGE_MAX_BYTES) return fail("the message from the new instance is too long");
  const auto count = take_u32(bytes);
  if (!count) return std::nullopt;
  if (*count == 0 || *count > INSTANCE_MESSAGE_MAX_TEXTS) {
    return fail("the message from the new instance has an impossible number of arguments");
  }
  std::vector<std::string> texts;
  for (std::uint32_t i = 0; i < *count; ++i) {
    const auto length = take_u32(bytes);
    if (!length) return std::nullopt;
    // Refused at once, since reporting it as incomplete would ask for bytes that the total limit
    // rejects anyway.
    if (*length > INSTANCE_MESSAGE_MAX_BYTES) return fail("the message from the new instance is too long");
    if (bytes.size() < *length) return std::nullopt;
    texts.emplace_back(bytes.substr(0, *length));
    bytes.remove_prefix(*length);
  }
  if (!bytes.empty()) return fail("the message from the new instance has bytes after its end");
  InstanceMessage message;
  // The count check above guarantees at least one text, so back() is valid; the folder must come
  // off before the rest become the arguments.
  message.cwd = std::move(texts.back());
  texts.pop_back();
  message.args = std::move(texts);
  return vindle_core::Result<InstanceMessage>(std::move(message));
}

}  // namespace vindle::desktop
