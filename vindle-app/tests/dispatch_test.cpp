// Where bodies run, how often they answer, and what a failing body leaves behind.

#include <latch>

#include "vindle_testing/test_app.hpp"

using namespace vindle_test;

namespace {

// A system-audio seam whose session list reports the thread it ran on and can be held.
class ObservedAudio final : public StubAudio {
 public:
  // A plain field although a worker may write it: the tests read it after the reply has arrived,
  // and the promise that carries the reply orders the write before the read.
  std::thread::id caller;
  // A latch opens once and stays open, so a single count_down also lets later held calls through.
  std::latch release{1};
  std::atomic<bool> entered{false};
  // Set this before the call. A held body blocks its worker until the test counts the latch down.
  bool hold = false;
  bool throw_in_list = false;

  vindle_core::Result<std::vector<AppSession>> list_app_sessions() override {
    caller = std::this_thread::get_id();
    entered = true;
    if (hold) release.wait();
    if (throw_in_list) throw std::runtime_error("session list blew up");
    return std::vector<AppSession>{};
  }
  // Fails whatever it is asked, which gives media_cmd a body that returns an error instead of
  // throwing one.
  vindle_core::Result<void> send_media_command(const std::optional<std::string>&, const std::string&) override {
    return vindle_core::fail("nothing is playing");
  }
};

// The pointers must stay declared before test. Members are initialized in order, and the with_fake
// calls in test's initializer fill the pointers in; declared after it, they would be reset to null
// by their own initializers.
struct Observed {
  ObservedAudio* audio = nullptr;
  FakeShortcuts* shortcuts = nullptr;
  FakeDeviceLayer* devices = nullptr;
  TestApp test{with_fake(with_fake(with_fake(&Platform::audio, audio), &Platform::shortcuts, shortcuts),
                         &Platform::devices, devices)};
};

}  // namespace

TEST(Dispatch, SynchronousBodiesRunOnTheCallingThreadBeforeDispatchReturns) {
  Observed o;
  bool answered_before_return = false;
  bool answered = false;
  Responder responder([&](Reply) { answered = true; });
  const bool handled = dispatch_command(o.test.handle, Invocation{"set_hotkeys", Payload(json_of(R"({"accels":[]})")),
                                                                   std::move(responder)});
  // Copied right after dispatch returns, so the check below shows that the answer came during the
  // call and not at some later point.
  answered_before_return = answered;
  EXPECT_TRUE(handled);
  EXPECT_TRUE(answered_before_return);
  EXPECT_EQ(o.shortcuts->caller, std::this_thread::get_id());
}

TEST(Dispatch, AsynchronousBodiesRunOnAWorkerAndAnswerLater) {
  Observed o;
  o.audio->hold = true;
  // set_value throws on a second call, so this promise can take one answer only. The responder
  // refers to it from the worker, so it must outlive the task; the wait for the answer below sees
  // to that.
  std::promise<Reply> reply;
  auto answered = reply.get_future();
  Responder responder([&](Reply r) { reply.set_value(std::move(r)); });
  EXPECT_TRUE(dispatch_command(o.test.handle, Invocation{"apps", Payload(Json::object()), std::move(responder)}));
  // dispatch has returned while the body is still held: the page's call is pending.
  EXPECT_EQ(answered.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // The body cannot finish before this line, so the timeout above does not depend on how fast the
  // worker is. Without it the worker would stay blocked.
  o.audio->release.count_down();
  // The ten seconds are only an upper limit. ASSERT leaves the test here on a timeout, since get
  // would otherwise wait without end.
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(answered.get().json, "[]");
  EXPECT_NE(o.audio->caller, std::this_thread::get_id());
}

TEST(Dispatch, AsynchronousArgumentFailuresAreAnsweredByTheTask) {
  Observed o;
  const Outcome outcome = o.test.call("set_app_mute", R"({"pid":1})");
  // Handled means that the name was found, not that its arguments were good: those are read inside
  // the task, so their failure arrives as an ordinary reply.
  EXPECT_TRUE(outcome.handled);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.json,
            failure_json("invalid args `muted` for command `set_app_mute`: command set_app_mute missing required key muted"));
}

TEST(Dispatch, EveryKindOfOutcomeIsAnsweredExactlyOnce) {
  Observed o;
  // The start row throws inside the engine slot and leaves it poisoned for the rows after it. Only
  // handling and the reply count are checked, so the later rows do not depend on a working engine.
  o.devices->throw_in_start = true;
  o.audio->throw_in_list = true;
  const std::vector<std::pair<const char*, const char*>> calls{
      {"app_version", "{}"},                      // sync value
      {"stop", "{}"},                             // sync null
      {"set_graph", "{}"},                        // sync argument failure
      {"devices", "{}"},                          // sync value from a seam
      {"start", R"({"preset":{}})"},              // sync body that throws
      {"default_status", "{}"},                   // async value
      {"media_cmd", R"({"cmd":"next"})"},         // async body failure
      {"set_app_volume", R"({"pid":1})"},         // async argument failure
      {"apps", "{}"},                             // async body that throws
  };
  for (const auto& [name, args] : calls) {
    const Outcome outcome = o.test.call(name, args);
    EXPECT_TRUE(outcome.handled) << name;
    EXPECT_EQ(outcome.replies, 1) << name;
  }
}

TEST(Dispatch, AFailingTaskAnswersItsMessageAndTheProgramRunsOn) {
  Observed o;
  o.audio->throw_in_list = true;
  const Outcome failed = o.test.call("apps");
  EXPECT_FALSE(failed.ok);
  // The text of the exception becomes the message of the reply, unchanged.
  EXPECT_EQ(failed.json, failure_json("session list blew up"));
  o.audio->throw_in_list = false;
  EXPECT_TRUE(o.test.call("apps").ok);  // the pool still has its workers
}

TEST(Poisoning, AFailureInsideTheEngineSlotPoisonsItForGood) {
  Observed o;
  o.devices->throw_in_start = true;
  const Outcome blew = o.test.call("start", R"({"preset":{"graph":{"strips":[{"gain":0.5},{},{},{},{},{},{},{}]}}})");
  EXPECT_EQ(blew.json, failure_json("engine start blew up"));
  // With the fake working again, the failures that follow can only come from the lock.
  o.devices->throw_in_start = false;
  const std::string poisoned = failure_json("poisoned lock: another task failed inside");
  // The second round shows that meeting the poisoned slot does not clear it.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(o.test.call("start", R"({"preset":{}})").json, poisoned);
    EXPECT_EQ(o.test.call("stop").json, poisoned);
    EXPECT_EQ(o.test.call("status").json, poisoned);
  }
  // The live graph has its own lock: set_graph still works, and start had already copied its
  // graph before it reached the poisoned slot.
  EXPECT_EQ(o.test.call("set_graph", R"({"graph":{"strips":[{"gain":0.25},{},{},{},{},{},{},{}]}})").json, "null");
  // 0.25 has an exact float value, so comparing with == is sound here.
  EXPECT_EQ((*o.test.app->shared->graph.lock().value()).strips[0].gain, 0.25f);
}

TEST(Poisoning, AFailureWhileSettingHotkeysPoisonsTheMapOnly) {
  Observed o;
  o.shortcuts->throw_in_register = true;
  EXPECT_EQ(o.test.call("set_hotkeys", R"({"accels":["Ctrl+KeyA"]})").json, failure_json("shortcut layer blew up"));
  o.shortcuts->throw_in_register = false;
  // Even an empty list, with nothing to register, has to take the map's lock and so meets the
  // poison.
  EXPECT_EQ(o.test.call("set_hotkeys", R"({"accels":[]})").json,
            failure_json("poisoned lock: another task failed inside"));
  // The shortcut handler meets the same poisoned map as a fatal failure of its own.
  EXPECT_THROW(on_global_shortcut(*o.test.app->hotkeys, *o.test.app->events, 1, true), FatalFailure);
  // The handler failed at the map before it queued anything, and the queue has a lock of its own,
  // so polling still works and finds it empty.
  EXPECT_EQ(o.test.call("poll_events").json, "[]");
}

TEST(Poisoning, APoisonedEventQueueFailsItsUsersAndNothingElse) {
  TestApp test;
  try {
    // The guard must be inside the try block: the exception destroys it while unwinding, and that
    // is what marks the lock as poisoned.
    auto held = test.app->events->queue.lock();
    throw std::runtime_error("producer failed while holding the queue");
  } catch (const std::runtime_error&) {
  }
  // push_event has no reply to put a sentence in, so the poison surfaces as FatalFailure; the
  // poll_events command below answers it as a failure instead.
  EXPECT_THROW(push_event(*test.app->events, Json{{"kind", "tray"}, {"action", "toggle"}}), FatalFailure);
  const Outcome drained = test.call("poll_events");
  EXPECT_FALSE(drained.ok);
  EXPECT_EQ(drained.json, failure_json("poisoned lock: another task failed inside"));
  EXPECT_EQ(test.call("publish_state", R"({"state":1})").json, "null");
}

TEST(Poisoning, APoisonedPublishedStateAnswersTheSentenceAndKeepsItsValue) {
  TestApp test;
  EXPECT_EQ(test.call("publish_state", R"({"state":{"running":true}})").json, "null");
  try {
    auto held = test.app->published_state->lock();
    throw std::runtime_error("remote thread failed while serving");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(test.call("publish_state", R"({"state":null})").json,
            failure_json("poisoned lock: another task failed inside"));
  // An ordinary lock would be refused now, so the value is read past the poison. It is still the
  // first one: the refused null did not replace it.
  EXPECT_EQ(vindle_core::to_json_text(*test.app->published_state->lock_ignoring_poison()), R"({"running":true})");
}
