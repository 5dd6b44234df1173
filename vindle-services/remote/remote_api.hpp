#pragma once
// The phone remote's HTTP interface: the page at "/", the state at GET "/api/state", actions at
// POST "/api/action", each "/api/" request with the access code in its "X-Token" header.

#include <memory>
#include <optional>
#include <string>

#include "remote/client_map.hpp"
#include "remote/http_server.hpp"
#include "vindle_services/audio_integration.hpp"
#include "vindle_services/event_queue.hpp"

namespace vindle::remote {

// What a posted action came to.
struct ActionOutcome {
  enum class Kind {
    Done,     // carried out by the server
    Forward,  // an action for the page, of a shape it carries out
    Failed,   // a server action whose member check or operation failed
    Refused,  // no action the page can carry out: wrong shape or values
  };
  Kind kind = Kind::Done;
  std::string error;  // Failed and Refused only
};

// Carries out an app_volume, app_mute or media action; an action for the page is checked and
// forwarded, so that nothing is accepted that the page would then drop.
ActionOutcome apply_remote_action(const Json& action, AudioIntegration& audio);

// The `apps` and `media` members of the state reply: the listings as generic JSON values, an
// empty list when a listing fails.
Json remote_apps_json(AudioIntegration& audio);
Json remote_media_json(AudioIntegration& audio);

class RemoteApi final : public RequestHandler {
 public:
  RemoteApi(std::string token, std::shared_ptr<Guarded<Json>> published_state, std::shared_ptr<EventQueue> events,
            std::shared_ptr<ClientMap> clients, AudioIntegration& audio);

  // Only an authorised POST of "/api/action" reads its body.
  bool wants_body(const HttpRequest& head) override;
  HttpReply handle(const HttpRequest& request, const std::optional<vindle_io::IpAddress>& peer) override;

 private:
  bool authorised(const HttpRequest& request) const;
  HttpReply state_reply();
  HttpReply action_reply(const std::string& body);

  std::string token_;
  std::shared_ptr<Guarded<Json>> published_state_;
  std::shared_ptr<EventQueue> events_;
  std::shared_ptr<ClientMap> clients_;
  AudioIntegration& audio_;
};

}  // namespace vindle::remote
