/*
 * Ties each plain answer struct in vindle to a RecordInfo specialization in vindle_core, which
 * gives the record a name and pairs each JSON key with a member pointer. Code that handles records
 * generically can then walk the list without knowing the struct. A new member must therefore be
 * added in both places, or it stays out of the JSON.
 */
#pragma once
// The answer records of the shell's own commands, with their JSON member lists.

#include <cstdint>
#include <string>
#include <vector>

#include "vindle_core/record_json.hpp"

namespace vindle {

struct HotkeyFailure {
  std::string accel;
  std::string error;
};

struct HotkeyResult {
  std::vector<HotkeyFailure> failed;
};

// A status made without arguments already describes a remote that is off: not running, empty
// texts, no clients.
struct RemoteStatus {
  bool running = false;
  std::string url;
  std::string qr_svg;
  std::uint64_t clients = 0;
};

}  // namespace vindle

namespace vindle_core {

template <>
struct RecordInfo<vindle::HotkeyFailure> {
  using R = vindle::HotkeyFailure;
  static constexpr std::string_view name = "HotkeyFailure";
  static constexpr auto fields = std::make_tuple(field("accel", &R::accel), field("error", &R::error));
};

template <>
struct RecordInfo<vindle::HotkeyResult> {
  using R = vindle::HotkeyResult;
  static constexpr std::string_view name = "HotkeyResult";
  static constexpr auto fields = std::make_tuple(field("failed", &R::failed));
};

template <>
struct RecordInfo<vindle::RemoteStatus> {
  using R = vindle::RemoteStatus;
  static constexpr std::string_view name = "RemoteStatus";
  static constexpr auto fields = std::make_tuple(field("running", &R::running), field("url", &R::url),
                                                 field("qr_svg", &R::qr_svg), field("clients", &R::clients));
};

}  // namespace vindle_core
