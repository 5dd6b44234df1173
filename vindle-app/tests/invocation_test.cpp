// The responder answers a page call exactly once, even when the call is dropped or unknown.

#include <gtest/gtest.h>

#include <vector>

#include "vindle_testing/test_app.hpp"

namespace vindle_test {
namespace {

using Replies = std::vector<Reply>;

// The callback keeps a reference to replies, so the vector has to outlive the responder: one that
// is still unanswered adds its rejection while it is being destroyed.
Responder recording(Replies& replies) {
  return Responder([&replies](Reply reply) { replies.push_back(std::move(reply)); });
}

TEST(Responder, TheFirstAnswerIsTheOnlyOne) {
  Replies replies;
  {
    Responder responder = recording(replies);
    std::move(responder).send(std::string("\"0.1.1\""));
    // Neither this second send nor the destructor at the closing brace may add a reply, which is
    // why the count is checked only after the block.
    std::move(responder).send(vindle_core::fail("too late"));
  }
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(replies[0].ok);
  EXPECT_EQ(replies[0].json, "\"0.1.1\"");
}

TEST(Responder, ACallDroppedUnansweredIsRejected) {
  Replies replies;
  {
    Responder responder = recording(replies);
    Responder moved = std::move(responder);  // only the last holder answers
  }
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_FALSE(replies[0].ok);
  EXPECT_EQ(replies[0].json, "\"the command ended without an answer\"");

  Replies overwritten;
  Responder first = recording(overwritten);
  // Assigning over an unanswered responder drops its call, so the rejection is expected in
  // overwritten at once. The new callback is still unanswered at the end of the test and then
  // writes to replies, declared earlier and so still alive.
  first = recording(replies);
  ASSERT_EQ(overwritten.size(), 1u);
  EXPECT_FALSE(overwritten[0].ok);
}

TEST(Responder, AnUnknownCommandIsRejectedOnceWithItsSentence) {
  TestApp test;
  for (const char* name : {"nope", "App_version"}) {
    Outcome outcome = test.call(name);
    EXPECT_FALSE(outcome.handled);
    EXPECT_FALSE(is_command(name));
  }
  Replies replies;
  EXPECT_FALSE(dispatch_command(test.handle, Invocation{"nope", Payload(Json::object()), recording(replies)}));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_FALSE(replies[0].ok);
  EXPECT_EQ(replies[0].json, "\"Command nope not found\"");
}

}  // namespace
}  // namespace vindle_test
