/*
 * Describes ten plain structs to the generic record code in vindle_core, one RecordInfo
 * specialization each. A specialization holds a record name and a constexpr tuple that pairs each
 * JSON key with a pointer to a struct member, so the structs themselves carry no JSON code. The
 * specializations sit in vindle_core because that is the primary template's namespace, and one
 * must be visible before code uses RecordInfo for its struct. Nothing here ties a tuple to the
 * full struct: a member added to a struct but not to its tuple still compiles and is simply not in
 * the list.
 */
#pragma once
// JSON member lists (declaration order) of the records the seams trade.

#include <tuple>

#include "vindle_core/record_json.hpp"
#include "vindle_io/engine_status.hpp"
#include "vindle_services/audio_integration.hpp"
#include "vindle_services/device_layer.hpp"
#include "vindle_services/remote_network.hpp"
#include "vindle_services/updater.hpp"
#include "vindle_services/voicemeeter_import.hpp"

namespace vindle_core {

template <>
struct RecordInfo<vindle::AppSession> {
  using R = vindle::AppSession;
  static constexpr std::string_view name = "AppSession";
  // A tuple rather than an array, since the member pointers differ in type. The order written here
  // is the tuple's order: pid is element 0, music element 7.
  static constexpr auto fields =
      std::make_tuple(field("pid", &R::pid), field("name", &R::name), field("exe", &R::exe), field("volume", &R::volume),
                      field("muted", &R::muted), field("peak", &R::peak), field("device", &R::device),
                      field("music", &R::music));
};

template <>
struct RecordInfo<vindle::MediaSession> {
  using R = vindle::MediaSession;
  static constexpr std::string_view name = "MediaSession";
  static constexpr auto fields = std::make_tuple(field("id", &R::id), field("app", &R::app), field("title", &R::title),
                                                 field("artist", &R::artist), field("playing", &R::playing));
};

// All four members go through required_field, unlike the other records here, which use field
// throughout.
template <>
struct RecordInfo<vindle::Cable> {
  using R = vindle::Cable;
  static constexpr std::string_view name = "Cable";
  static constexpr auto fields =
      std::make_tuple(required_field("name", &R::name), required_field("playback", &R::playback),
                      required_field("capture", &R::capture), required_field("instance", &R::instance));
};

template <>
struct RecordInfo<vindle::DefaultStatus> {
  using R = vindle::DefaultStatus;
  static constexpr std::string_view name = "DefaultStatus";
  // The first two are optional device texts, the saved_ pair plain flags; similar keys, different
  // JSON types.
  static constexpr auto fields =
      std::make_tuple(field("playback", &R::playback), field("recording", &R::recording),
                      field("saved_playback", &R::saved_playback), field("saved_recording", &R::saved_recording));
};

template <>
struct RecordInfo<vindle::DriverStatus> {
  using R = vindle::DriverStatus;
  static constexpr std::string_view name = "DriverStatus";
  // secure_boot is an optional bool with three states, so none must stay distinct from false; the
  // other three are plain flags.
  static constexpr auto fields = std::make_tuple(field("installed", &R::installed), field("test_mode", &R::test_mode),
                                                 field("secure_boot", &R::secure_boot), field("bundled", &R::bundled));
};

template <>
struct RecordInfo<vindle::NetAdapter> {
  using R = vindle::NetAdapter;
  static constexpr std::string_view name = "NetAdapter";
  static constexpr auto fields = std::make_tuple(field("name", &R::name), field("ip", &R::ip));
};

template <>
struct RecordInfo<vindle::Peer> {
  using R = vindle::Peer;
  static constexpr std::string_view name = "Peer";
  // The key is a separate literal from the member pointer: renaming a member breaks the build
  // here, while a mistyped key compiles and changes the JSON.
  static constexpr auto fields = std::make_tuple(field("app", &R::app), field("name", &R::name), field("ip", &R::ip),
                                                 field("vban_port", &R::vban_port), field("version", &R::version));
};

template <>
struct RecordInfo<vindle::FirewallStatus> {
  using R = vindle::FirewallStatus;
  static constexpr std::string_view name = "FirewallStatus";
  static constexpr auto fields =
      std::make_tuple(field("allowed", &R::allowed), field("network_public", &R::network_public),
                      field("how_to_check", &R::how_to_check));
};

template <>
struct RecordInfo<vindle::VoicemeeterFile> {
  using R = vindle::VoicemeeterFile;
  static constexpr std::string_view name = "VoicemeeterFile";
  static constexpr auto fields =
      std::make_tuple(field("path", &R::path), field("modified", &R::modified), field("xml", &R::xml));
};

template <>
struct RecordInfo<vindle::UpdateInfo> {
  using R = vindle::UpdateInfo;
  static constexpr std::string_view name = "UpdateInfo";
  // The pointers take their types from the struct, so a member's type can change without an edit
  // here, and the JSON side then follows the new type.
  static constexpr auto fields =
      std::make_tuple(field("current", &R::current), field("available", &R::available),
                      field("version", &R::version), field("notes", &R::notes), field("date", &R::date),
                      field("error", &R::error));
};

}  // namespace vindle_core
