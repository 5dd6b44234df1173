#include "page_call_checks.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <set>
#include <string>

#include "vindle_app/app_handle.hpp"
#include "vindle_app/dispatch.hpp"
#include "vindle_app/startup.hpp"
#include "vindle_core/record_json.hpp"
#include "vindle_io/shared_mix.hpp"
#include "vindle_platform/make_platform.hpp"

namespace vindle_fuzz {

namespace {

using vindle::Payload;
using vindle::Reply;
using vindle_core::Json;

constexpr auto ANSWER_LIMIT = std::chrono::seconds(30);

// Commands that reach out of the simulated machine (sockets, threads that play in real time, a
// program of ours started) or wait on a person: read by their names only.
const std::set<std::string_view> NOT_CALLED = {"start",     "remote_start", "save_file",      "vban_scan",
                                               "peers",     "pc_call",      "install_update", "check_update",
                                               "apps",      "media",        "media_cmd",      "install_driver"};

[[noreturn]] void broken(const char* what, std::string_view detail) {
  std::fprintf(stderr, "page call property broken: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// The application on the in-memory simulated machine, made once, as start-up makes it.
vindle::AppHandle& application() {
  static vindle::AppHandle* handle = [] {
    auto* made = new vindle::AppHandle(vindle::make_sim_platform(std::nullopt));
    made->manage(std::make_unique<vindle::update::Progress>());
    made->manage(vindle::new_default_app());
    made->set_context(vindle::build_context());
    return made;
  }();
  return *handle;
}

struct Answer {
  bool handled = false;
  Reply reply;
};

// One call as the shell makes it, with its one answer.
Answer call(std::string_view name, Payload payload) {
  auto replies = std::make_shared<int>(0);
  auto answered = std::make_shared<std::promise<Reply>>();
  auto future = answered->get_future();
  vindle::Responder responder([replies, answered](Reply reply) {
    if ((*replies)++ == 0) {
      answered->set_value(std::move(reply));
    } else {
      broken("a call was answered twice", reply.json);
    }
  });
  Answer answer;
  answer.handled = vindle::dispatch_command(application(), {std::string(name), std::move(payload), std::move(responder)});
  if (answer.handled != vindle::is_command(name)) broken("handled is not whether the name is a command", name);
  if (future.wait_for(ANSWER_LIMIT) != std::future_status::ready) broken("a call was not answered", name);
  answer.reply = future.get();
  if (!answer.handled) return answer;
  auto parsed = vindle_core::parse_json(answer.reply.json);
  if (!parsed) broken("an answer is not JSON", answer.reply.json);
  if (!answer.reply.ok) {
    const Json& sentence = parsed.value();
    if (!sentence.is_string() || sentence.get_ref<const std::string&>().empty() ||
        sentence.get_ref<const std::string&>().find('\n') != std::string::npos) {
      broken("a failure is not one sentence", answer.reply.json);
    }
  }
  return answer;
}

Answer call(std::string_view name, const Json& args) { return call(name, Payload(args)); }

// A preset a command answered, normalized again, is the same preset: what the commands give,
// they can read. Where the answer was normalize's own, the text is the same too.
void check_reads_back(const Json& preset, std::string_view from, std::string_view answered_text = {}) {
  const Answer again = call("normalize", Json{{"preset", preset}});
  if (!again.reply.ok) broken("a preset answered does not read back", std::string(from) + ": " + again.reply.json);
  if (!answered_text.empty() && again.reply.json != answered_text) {
    broken("normalize answers its own answer with another text", answered_text);
  }
  if (vindle_core::parse_json(again.reply.json).value() != preset) broken("a preset reads back as another", from);
}

// The live graph the mixer renders reads back as a graph.
void check_live_graph() {
  auto app = application().state<vindle::App>();
  if (!app) broken("no App", app.error());
  auto held = app.value().get().shared->graph.lock();
  if (!held) return;  // poisoned: every command says so
  const std::string written = vindle_core::to_json_text(*held.value());
  auto parsed = vindle_core::parse_json(written);
  if (!parsed || !vindle_core::read_graph(parsed.value())) broken("the live graph does not read back", written);
}

}  // namespace

void check_command_dispatch(std::string_view input) {
  const std::size_t line_end = input.find('\n');
  const std::string_view name = input.substr(0, line_end);
  const std::string_view args = line_end == std::string_view::npos ? std::string_view() : input.substr(line_end + 1);
  if (NOT_CALLED.contains(name)) return;
  auto parsed = vindle_core::parse_json(args);
  const Answer answer = parsed ? call(name, parsed.value())
                               : call(name, Payload(vindle::RawBytes{std::vector<std::uint8_t>(args.begin(), args.end())}));
  if (!answer.handled || !answer.reply.ok) return;
  const Json value = vindle_core::parse_json(answer.reply.json).value();
  if (name == "normalize") check_reads_back(value, name, answer.reply.json);
  if ((name == "import_voicemeeter" || name == "auto_assign_cables") && value.is_array() && !value.empty()) {
    check_reads_back(value[0], name);
  }
  if (name == "set_graph") check_live_graph();
}

void check_stored_session(std::string_view input) {
  // The page reads its stored text as JSON; text that is not JSON it keeps aside unread.
  auto stored = vindle_core::parse_json(input);
  if (!stored) return;
  const Answer restored = call("normalize", Json{{"preset", stored.value()}});
  if (!restored.reply.ok) return;  // kept aside, with the sentence the call checked
  const Json session = vindle_core::parse_json(restored.reply.json).value();
  // The restored graph becomes the live mix.
  const Answer pushed = call("set_graph", Json{{"graph", session.at("graph")}});
  if (!pushed.reply.ok) broken("a restored graph is refused live", pushed.reply.json);
  check_live_graph();
  // Stored as the page holds it and restored at the next start: the same session.
  check_reads_back(session, "the stored session", restored.reply.json);
}

}  // namespace vindle_fuzz
