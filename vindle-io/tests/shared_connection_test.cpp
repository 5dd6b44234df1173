// The streams' shared server connection: handed out again while it is held and its server is
// there, prepared once per opening, opened afresh once let go or lost, and a failed opening is
// its sentence with nothing kept.

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "vindle_io/audio_host/shared_connection.hpp"

using vindle_io::SharedConnection;

namespace {

// A connection as the sound server hosts have one: opened by a static, checked under its lock.
struct FakeConnection {
  static inline int opened = 0;
  static inline std::optional<std::string> open_failure;

  static vindle_core::Result<std::unique_ptr<FakeConnection>> open(const char* thread_name) {
    if (open_failure) return vindle_core::fail(*open_failure);
    auto connection = std::make_unique<FakeConnection>();
    connection->number = ++opened;
    connection->thread_name = thread_name;
    return connection;
  }

  class Lock {
   public:
    explicit Lock(FakeConnection& connection) : connection_(connection) { connection_.locked = true; }
    ~Lock() { connection_.locked = false; }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    FakeConnection& connection_;
  };

  bool usable() const {
    EXPECT_TRUE(locked) << "usable() asked without the loop's lock";
    return server_there;
  }

  int number = 0;
  std::string thread_name;
  bool server_there = true;
  bool locked = false;
  int prepared = 0;
};

class SharedConnectionTest : public testing::Test {
 protected:
  void SetUp() override {
    FakeConnection::opened = 0;
    FakeConnection::open_failure.reset();
  }

  std::shared_ptr<FakeConnection> get() {
    auto connection = shared.get([](FakeConnection& fresh) { ++fresh.prepared; });
    EXPECT_TRUE(connection.ok()) << connection.error();
    return connection.ok() ? std::move(connection).value() : nullptr;
  }

  SharedConnection<FakeConnection> shared;
};

}  // namespace

TEST_F(SharedConnectionTest, WhileAStreamHoldsItTheSameConnectionIsHandedOutPreparedOnce) {
  const auto first = get();
  const auto second = get();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first, second);
  EXPECT_EQ(FakeConnection::opened, 1);
  EXPECT_EQ(first->prepared, 1);
  EXPECT_EQ(first->thread_name, "vindle-streams");
}

TEST_F(SharedConnectionTest, OnceTheLastHolderLetsGoANewOneIsOpenedAndPrepared) {
  auto first = get();
  ASSERT_TRUE(first);
  first.reset();
  const auto second = get();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->number, 2);
  EXPECT_EQ(second->prepared, 1);
}

TEST_F(SharedConnectionTest, AHeldConnectionWhoseServerWentAwayIsReplaced) {
  const auto first = get();
  ASSERT_TRUE(first);
  first->server_there = false;
  const auto second = get();
  ASSERT_TRUE(second);
  EXPECT_NE(first, second);
  EXPECT_EQ(second->number, 2);
  EXPECT_EQ(get(), second);  // the new one is the shared one from now on
}

TEST_F(SharedConnectionTest, AFailedOpeningIsItsSentenceAndTheNextCallTriesAgain) {
  FakeConnection::open_failure = "Connection refused";
  const auto failed = shared.get([](FakeConnection& fresh) { ++fresh.prepared; });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Connection refused");
  FakeConnection::open_failure.reset();
  const auto connection = get();
  ASSERT_TRUE(connection);
  EXPECT_EQ(connection->number, 1);
}
