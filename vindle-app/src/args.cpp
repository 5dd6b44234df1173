/*
 * Looks up arguments and words the failures. Every lookup starts in find(), which fails for a
 * bytes payload but gives a null pointer for a missing member, so each caller decides whether
 * missing is an error.
 */
#include "vindle_app/args.hpp"

#include <fmt/format.h>

namespace vindle {

using vindle_core::Json;

// The reason is often another sentence from here: key "pid" missing for "apps" gives "invalid args
// `pid` for command `apps`: command apps missing required key pid".
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string missing_required_key(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload_text(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key);
}

vindle_core::Result<const Json*> ArgReader::find(std::string_view key) const {
  if (std::holds_alternative<RawBytes>(payload_)) {
    return vindle_core::fail(invalid_args(key, command_, bytes_payload_text(command_, key)));
  }
  const Json& object = std::get<Json>(payload_);
  // JSON that is no object, such as null or a list, counts as having no members: required
  // arguments are then missing and optional ones none.
  if (!object.is_object()) return static_cast<const Json*>(nullptr);
  const auto it = object.find(key);
  // Points into the payload, so it must not outlive it.
  return it == object.end() ? nullptr : &*it;
}

vindle_core::Result<Json> ArgReader::any(std::string_view key) const {
  auto member = find(key);
  if (!member) return member.failure();
  if (!member.value()) return vindle_core::fail(invalid_args(key, command_, missing_required_key(command_, key)));
  return *member.value();
}

vindle_core::Result<std::optional<Json>> ArgReader::optional_any(std::string_view key) const {
  auto member = find(key);
  if (!member) return member.failure();
  if (!member.value() || member.value()->is_null()) return std::optional<Json>();
  return std::optional<Json>(*member.value());
}

}  // namespace vindle
