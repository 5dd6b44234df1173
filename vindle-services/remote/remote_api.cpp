#include "remote/remote_api.hpp"

#include <sodium.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

#include <fmt/format.h>

#include "remote/phone_page.hpp"
#include "vindle_core/excerpt.hpp"
#include "vindle_core/json_write.hpp"
#include "vindle_core/utf8.hpp"

namespace vindle::remote {

namespace {

constexpr std::string_view API_PREFIX = "/api/";

HttpReply not_found() { return json_error(404, "not found"); }
HttpReply accepted() { return {204, "text/plain", ""}; }

bool valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const vindle_core::Utf8Sequence sequence = vindle_core::utf8_sequence(text, i);
    if (!sequence.whole) return false;
    i += sequence.length;
  }
  return true;
}

// A JSON number written as a whole number from 0 to 2^32 - 1 (no fraction, no exponent).
std::optional<std::uint32_t> read_pid(const Json& action) {
  const auto member = action.find("pid");
  if (member == action.end()) return std::nullopt;
  if (member->is_number_unsigned()) {
    const std::uint64_t pid = member->get<std::uint64_t>();
    if (pid <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(pid);
  } else if (member->is_number_integer() && member->get<std::int64_t>() == 0) {
    return 0;  // "-0"
  }
  return std::nullopt;
}

// Any JSON number; whether it is a volume is checked apart.
std::optional<double> read_volume(const Json& action) {
  const auto member = action.find("volume");
  if (member == action.end() || !member->is_number()) return std::nullopt;
  return member->get<double>();
}

std::optional<std::string> text_member(const Json& action, const char* name) {
  const auto member = action.find(name);
  if (member == action.end() || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

ActionOutcome outcome_of(const vindle_core::Result<void>& result) {
  if (result) return {};
  return {ActionOutcome::Kind::Failed, result.error()};
}

ActionOutcome failed(std::string error) { return {ActionOutcome::Kind::Failed, std::move(error)}; }
ActionOutcome refused(std::string error) { return {ActionOutcome::Kind::Refused, std::move(error)}; }

// The members of the actions the page carries out, as its event loop reads them: a channel `i`
// from 0 to 7, a gain `db` that a float holds (the page limits it to the fader's range), a
// switch `on`. Other members are passed on untouched.
std::optional<std::string> page_action_refusal(const Json& action, const std::string& type) {
  const auto on = [&]() -> std::optional<std::string> {
    const auto member = action.find("on");
    if (member == action.end() || !member->is_boolean()) return "`on` must be true or false";
    return std::nullopt;
  };
  if (type == "audio") return on();
  const bool gain = type == "strip_gain" || type == "bus_gain";
  if (!gain && type != "strip_mute" && type != "bus_mute") {
    return fmt::format("unknown action type \"{}\"", vindle_core::excerpt(type));
  }
  const auto channel = action.find("i");
  const double i = channel != action.end() && channel->is_number() ? channel->get<double>() : -1.0;
  if (!(i >= 0.0 && i <= 7.0 && i == std::floor(i))) return "`i` must be a channel number from 0 to 7";
  if (!gain) return on();
  const auto db = action.find("db");
  if (db == action.end() || !db->is_number()) return "`db` must be a number of decibels";
  if (!vindle_core::fits_float(db->get<double>())) return "`db` is beyond what a 32-bit float holds";
  return std::nullopt;
}

// A float widened to double; not finite: null.
Json number_or_null(float value) { return std::isfinite(value) ? Json(static_cast<double>(value)) : Json(); }

Json app_json(const AppSession& session) {
  return Json{{"pid", session.pid},
              {"name", session.name},
              {"exe", session.exe},
              {"volume", number_or_null(session.volume)},
              {"muted", session.muted},
              {"peak", number_or_null(session.peak)},
              {"device", session.device ? Json(*session.device) : Json()},
              {"music", session.music}};
}

Json media_json(const MediaSession& session) {
  return Json{{"id", session.id},
              {"app", session.app},
              {"title", session.title},
              {"artist", session.artist},
              {"playing", session.playing}};
}

template <class Record, class ToJson>
Json list_json(const vindle_core::Result<std::vector<Record>>& listing, ToJson to_json) {
  Json list = Json::array();
  if (!listing) return list;
  for (const Record& record : listing.value()) list.push_back(to_json(record));
  return list;
}

}  // namespace

ActionOutcome apply_remote_action(const Json& action, AudioIntegration& audio) {
  const std::optional<std::string> type = action.is_object() ? text_member(action, "type") : std::nullopt;
  if (type == "app_volume") {
    const auto pid = read_pid(action);
    if (!pid) return failed("missing pid");
    const auto volume = read_volume(action);
    if (!volume) return failed("missing volume");
    if (!(*volume >= 0.0 && *volume <= 1.0)) return failed("volume must be from 0 to 1");
    return outcome_of(audio.set_process_volume(*pid, static_cast<float>(*volume)));
  }
  if (type == "app_mute") {
    const auto pid = read_pid(action);
    if (!pid) return failed("missing pid");
    // Only the literal true mutes.
    const auto muted = action.find("muted");
    return outcome_of(audio.set_process_mute(*pid, muted != action.end() && muted->is_boolean() && muted->get<bool>()));
  }
  if (type == "media") {
    return outcome_of(audio.send_media_command(text_member(action, "id"), text_member(action, "cmd").value_or("")));
  }
  if (!action.is_object()) return refused("an action must be a JSON object");
  if (!type) return refused("an action needs a `type` text");
  if (auto refusal = page_action_refusal(action, *type)) return refused(std::move(*refusal));
  return {ActionOutcome::Kind::Forward, {}};
}

Json remote_apps_json(AudioIntegration& audio) { return list_json(audio.list_app_sessions(), app_json); }
Json remote_media_json(AudioIntegration& audio) { return list_json(audio.list_media_sessions(), media_json); }

RemoteApi::RemoteApi(std::string token, std::shared_ptr<Guarded<Json>> published_state,
                     std::shared_ptr<EventQueue> events, std::shared_ptr<ClientMap> clients, AudioIntegration& audio)
    : token_(std::move(token)),
      published_state_(std::move(published_state)),
      events_(std::move(events)),
      clients_(std::move(clients)),
      audio_(audio) {}

bool RemoteApi::authorised(const HttpRequest& request) const {
  const std::string* presented = request.header("X-Token");
  const std::string_view code = presented ? std::string_view(*presented) : std::string_view();
  // Constant time over the whole length, so the time taken does not tell where a code differs.
  return code.size() == token_.size() && sodium_memcmp(code.data(), token_.data(), token_.size()) == 0;
}

bool RemoteApi::wants_body(const HttpRequest& head) {
  return head.method == "POST" && head.path() == "/api/action" && authorised(head);
}

HttpReply RemoteApi::handle(const HttpRequest& request, const std::optional<vindle_io::IpAddress>& peer) {
  const std::string_view path = request.path();
  // HEAD is answered as GET; the server sends the head of the reply only.
  const bool get = request.method == "GET" || request.method == "HEAD";
  if (path == "/") {
    if (get) return {200, "text/html; charset=utf-8", std::string(phone_page())};
    return not_found();
  }
  if (!path.starts_with(API_PREFIX)) return not_found();
  if (!authorised(request)) return json_error(401, "wrong or missing token: scan the QR code again");
  // Seen before the route is chosen: an authorised request that ends in 404 counts the phone too.
  if (peer) clients_->seen(*peer);
  if (get && path == "/api/state") return state_reply();
  if (request.method == "POST" && path == "/api/action") return action_reply(request.body);
  return not_found();
}

HttpReply RemoteApi::state_reply() {
  Json mixer;
  {
    auto held = published_state_->lock();
    if (!held) return json_error(500, held.error());
    mixer = *held.value();
  }
  Json state = Json::object();
  state["mixer"] = std::move(mixer);
  state["media"] = remote_media_json(audio_);
  state["apps"] = remote_apps_json(audio_);
  return {200, "application/json", vindle_core::to_json_text(state)};
}

HttpReply RemoteApi::action_reply(const std::string& body) {
  // A multi-byte character cut at the size limit is not valid UTF-8 either.
  if (!valid_utf8(body)) return json_error(400, "unreadable body");
  auto parsed = vindle_core::parse_json(body);
  if (!parsed) return json_error(400, "body must be JSON");
  const ActionOutcome outcome = apply_remote_action(parsed.value(), audio_);
  switch (outcome.kind) {
    case ActionOutcome::Kind::Done: return accepted();
    case ActionOutcome::Kind::Failed: return json_error(422, outcome.error);
    case ActionOutcome::Kind::Refused: return json_error(400, outcome.error);
    case ActionOutcome::Kind::Forward: break;
  }
  // A full queue keeps the action out: the phone hears so and may send it again. A poisoned
  // queue throws its sentence, which the server answers with a 500.
  if (!push_event(*events_, Json{{"kind", "remote"}, {"action", std::move(parsed).value()}})) {
    return json_error(503, "the mixer has not taken the earlier actions yet: try again shortly");
  }
  return accepted();
}

}  // namespace vindle::remote
