#include "test_bridge.hpp"

#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <stdexcept>

#include <httplib.h>

#include "frontend/embedded_assets.hpp"
#include "vindle_core/json_write.hpp"

namespace vindle_tools {

namespace {

using vindle::CallOutcome;

constexpr std::size_t TOKEN_BYTES = 32;
constexpr std::size_t MAX_BODY_BYTES = 8 * 1024 * 1024;
// A call still unanswered after this long is reported as such instead of holding the
// connection forever (a task blocked in a dialog, a loop that ended).
constexpr auto ANSWER_WAIT = std::chrono::seconds(120);
constexpr const char* JSON_TYPE = "application/json";
constexpr const char* TOO_LARGE = "the body is larger than the bridge takes (8 MiB)";

std::string random_token() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  unsigned char bytes[TOKEN_BYTES];
  randombytes_buf(bytes, sizeof bytes);
  char hex[TOKEN_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

bool token_matches(const std::string& given, const std::string& expected) {
  return given.size() == expected.size() && sodium_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

// Sends the bytes as they stand. Given as a body, text would be brotli-compressed at the slowest
// setting for every client that accepts it: half a second of the host's time per page load, and
// the page tests load a page for every test.
void send_as_is(httplib::Response& response, std::string bytes, const std::string& type) {
  if (bytes.empty()) return response.set_content(std::move(bytes), type);
  auto held = std::make_shared<const std::string>(std::move(bytes));
  response.set_content_provider(held->size(), type,
                                [held](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                  return sink.write(held->data() + offset, length);
                                });
}

void answer_json(httplib::Response& response, int status, std::string json) {
  response.status = status;
  send_as_is(response, std::move(json), JSON_TYPE);
}

void answer_sentence(httplib::Response& response, int status, const std::string& sentence) {
  answer_json(response, status, vindle_core::to_json_text(sentence));
}

int status_of(CallOutcome::Kind kind) {
  switch (kind) {
    case CallOutcome::Kind::Answered: return 200;
    case CallOutcome::Kind::Rejected: return 400;
    case CallOutcome::Kind::NotFound: return 404;
  }
  return 500;
}

// The payload as the page would send it: the JSON body whatever type the request names (an
// empty body is no arguments), or raw bytes when the request says application/octet-stream.
vindle_core::Result<vindle::Payload> payload_of(const std::string& content_type, std::string body) {
  if (content_type == "application/octet-stream") {
    return vindle::Payload(vindle::RawBytes{std::vector<std::uint8_t>(body.begin(), body.end())});
  }
  if (body.empty()) return vindle::Payload(vindle_core::Json::object());
  auto parsed = vindle_core::parse_json(body);
  if (!parsed) return parsed.failure();
  return vindle::Payload(std::move(parsed).value());
}

}  // namespace

TestBridge::TestBridge(vindle::HeadlessShell& shell, std::uint16_t port, std::string content_security_policy,
                       std::shared_ptr<vindle::EventQueue> events)
    : shell_(shell),
      server_(std::make_unique<httplib::Server>()),
      token_(random_token()),
      content_security_policy_(std::move(content_security_policy)),
      events_(std::move(events)) {
  server_->set_payload_max_length(MAX_BODY_BYTES);
  // An answer goes out as two writes, its head and its body: with Nagle's algorithm the body
  // waited for the client's delayed acknowledgement, some 40 ms on most calls of a kept-alive
  // connection, and a page test makes hundreds of calls.
  server_->set_tcp_nodelay(true);
  server_->set_error_handler([](const httplib::Request&, httplib::Response& response) {
    if (response.status == 413 && response.body.empty()) {
      answer_sentence(response, 413, TOO_LARGE);
    }
  });
  server_->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    if (request.method == "GET") return httplib::Server::HandlerResponse::Unhandled;  // the pages
    std::string given = request.get_header_value("X-Token");
    if (given.empty()) given = request.get_param_value("t");
    if (token_matches(given, token_)) return httplib::Server::HandlerResponse::Unhandled;
    answer_sentence(response, 401, "missing or wrong token");
    return httplib::Server::HandlerResponse::Handled;
  });
  route_commands();
  route_events();
  route_pages();

  const int bound = port == 0 ? server_->bind_to_any_port("127.0.0.1") : (server_->bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) throw std::runtime_error("the test bridge cannot listen on 127.0.0.1");
  port_ = static_cast<std::uint16_t>(bound);
  listener_ = std::thread([this] { server_->listen_after_bind(); });
}

TestBridge::~TestBridge() {
  server_->stop();
  if (listener_.joinable()) listener_.join();
}

void TestBridge::route_commands() {
  // The body is read here rather than by the server, which would parse a form-encoded body
  // (curl -d sends one) as a form and refuse it beyond 8 KiB.
  server_->Post(R"(/ipc/([^/]+))", [this](const httplib::Request& request, httplib::Response& response,
                                          const httplib::ContentReader& read_body) {
    std::string body;
    const bool whole = read_body([&body](const char* data, std::size_t size) {
      body.append(data, size);
      return true;
    });
    // Reading stops at the payload limit (or when the client has gone, and nobody reads the answer).
    if (!whole) return answer_sentence(response, 413, TOO_LARGE);
    auto payload = payload_of(request.get_header_value("Content-Type"), std::move(body));
    if (!payload) return answer_sentence(response, 400, payload.error());
    auto outcome = std::make_shared<std::promise<CallOutcome>>();
    std::future<CallOutcome> answered = outcome->get_future();
    shell_.invoke(request.matches[1], std::move(payload).value(),
                  [outcome](CallOutcome result) { outcome->set_value(std::move(result)); });
    if (answered.wait_for(ANSWER_WAIT) != std::future_status::ready) {
      return answer_sentence(response, 504, "the command did not answer in time");
    }
    try {
      CallOutcome result = answered.get();
      answer_json(response, status_of(result.kind), std::move(result.json));
    } catch (const std::future_error&) {
      answer_sentence(response, 503, "the application ended before the command answered");
    }
  });
}

void TestBridge::route_events() {
  server_->Post("/test/event", [this](const httplib::Request& request, httplib::Response& response) {
    auto parsed = vindle_core::parse_json(request.body);
    if (!parsed) return answer_sentence(response, 400, parsed.error());
    if (!parsed.value().is_object()) return answer_sentence(response, 400, "an event is a JSON object");
    try {
      vindle::push_event(*events_, std::move(parsed).value());
    } catch (const vindle::FatalFailure& failure) {
      return answer_sentence(response, 500, failure.what());
    }
    response.status = 204;
  });
}

void TestBridge::route_pages() {
  server_->Get(R"(/[^/]*)", [this](const httplib::Request& request, httplib::Response& response) {
    auto asset = vindle::frontend::serve_asset(request.path, content_security_policy_);
    if (!asset) return answer_sentence(response, 404, "no page at " + request.path);
    if (!asset->content_security_policy.empty()) {
      response.set_header("Content-Security-Policy", asset->content_security_policy);
    }
    send_as_is(response, std::move(asset->body), asset->content_type);
  });
}

int BridgeShell::run(vindle::AppHandle& handle) {
  auto app = handle.state<vindle::App>();
  if (!app) throw std::runtime_error(app.error());
  TestBridge bridge(*this, port_, handle.context().content_security_policy, app.value().get().events);
  // The page's desktop has a tray, as every Windows desktop does; a test that wants none
  // answers tray_shown itself.
  app.value().get().tray_shown = true;
  // The system is what the window's bridge tells the page; a page test's bridge tells it the same.
  std::printf("listening http://127.0.0.1:%u %s %s\n", static_cast<unsigned>(bridge.port()), bridge.token().c_str(),
              std::string(vindle::host_system_name(handle.platform().system)).c_str());
  std::fflush(stdout);
  return HeadlessShell::run(handle);
}

}  // namespace vindle_tools
