/*
 * Pins the rule that a command gets exactly one answer. Copies of a responder share it: the first
 * resolve or reject wins, and if the last copy goes without either, a rejection is sent.
 */
#include "platform/command_responder.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace vindle_ui::platform {
namespace {

TEST(CommandResponder, TheFirstAnswerIsTheOnlyOne) {
  std::vector<CommandAnswer> answers;
  {
    // The inner scope destroys both copies before the check, so an extra answer sent on
    // destruction would be caught.
    CommandResponder responder([&](CommandAnswer answer) { answers.push_back(std::move(answer)); });
    CommandResponder copy = responder;
    copy.resolve("\"0.1.1\"");
    responder.reject("too late");
    copy.resolve("1");
  }
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].ok);
  EXPECT_EQ(answers[0].text, "\"0.1.1\"");
}

TEST(CommandResponder, ACommandDroppedWithoutAnswerIsRejected) {
  std::vector<CommandAnswer> answers;
  {
    CommandResponder responder([&](CommandAnswer answer) { answers.push_back(std::move(answer)); });
    CommandResponder kept = responder;
  }
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].ok);
  EXPECT_EQ(answers[0].text, UNANSWERED_COMMAND);
}

TEST(CommandResponder, RacingThreadsStillAnswerOnce) {
  std::atomic<int> answers{0};
  CommandResponder responder([&](CommandAnswer) { ++answers; });
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // Each thread owns a copy; odd ones resolve and even ones reject.
    threads.emplace_back([responder, i] { i % 2 ? responder.resolve("null") : responder.reject("no"); });
  }
  // Joining first makes the count final.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(answers.load(), 1);
}

}  // namespace
}  // namespace vindle_ui::platform
