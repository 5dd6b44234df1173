#pragma once
// Reading one command argument out of the payload, with the bridge's sentences:
// "invalid args `{key}` for command `{command}`: {reason}".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vindle_app/invocation.hpp"
#include "vindle_core/json_read.hpp"
#include "vindle_core/result.hpp"

namespace vindle {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);
std::string missing_required_key(std::string_view command, std::string_view key);
std::string bytes_payload_text(std::string_view command, std::string_view key);

class ArgReader {
 public:
  ArgReader(std::string_view command, const Payload& payload) : command_(command), payload_(payload) {}

  // A required argument: text, bool, u16, u32, f32, list of texts, Preset, Graph.
  template <class T>
  vindle_core::Result<T> required(std::string_view key) const {
    auto member = find(key);
    if (!member) return member.failure();
    if (!member.value()) return vindle_core::fail(invalid_args(key, command_, missing_required_key(command_, key)));
    T out{};
    if (auto err = vindle_core::read_json(*member.value(), out)) return vindle_core::fail(invalid_args(key, command_, *err));
    return out;
  }

  // An optional argument: absent or null reads as none.
  template <class T>
  vindle_core::Result<std::optional<T>> optional(std::string_view key) const {
    auto member = find(key);
    if (!member) return member.failure();
    if (!member.value() || member.value()->is_null()) return std::optional<T>();
    T out{};
    if (auto err = vindle_core::read_json(*member.value(), out)) return vindle_core::fail(invalid_args(key, command_, *err));
    return std::optional<T>(std::move(out));
  }

  // Any JSON value, null included; the key must be there.
  vindle_core::Result<vindle_core::Json> any(std::string_view key) const;
  // Any JSON value other than null; absent or null reads as none.
  vindle_core::Result<std::optional<vindle_core::Json>> optional_any(std::string_view key) const;

 private:
  // The member under key (nullptr when missing), or the bytes-payload failure.
  vindle_core::Result<const vindle_core::Json*> find(std::string_view key) const;

  std::string_view command_;
  const Payload& payload_;
};

}  // namespace vindle
