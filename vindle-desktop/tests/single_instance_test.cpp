/*
 * Checks that the first claim on a folder becomes the running instance and that later claims hand
 * it their arguments and end. The first claim lives on the test's own thread, while later ones run
 * through launch() on another. A test turns the main loop until the message is in and only then
 * calls get() on the future: get() blocks, so the loop would stand still if it came first. The
 * last three tests cover the choice of the folder that holds the socket.
 */
#include "single_instance.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include "session_support.hpp"
#include "vindle_testing/temp_folder.hpp"

namespace vindle::desktop {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture for each test, so each starts with a temporary folder, socket
// and lock of its own.
class SingleInstanceTest : public ::testing::Test {
 protected:
  // How long a launch may take to reach the running instance.
  static constexpr std::chrono::seconds HANDOVER_LIMIT{5};

  // A later launch runs on its own thread, as it would in its own process; it tells
  // "handed over", "running" or its failure.
  std::future<std::string> launch(InstanceMessage message) {
    // The message is captured by value because the thread may outlive launch()'s parameter. If an
    // assertion ends the test early, the future's destructor still waits for the thread, so
    // folder_ stays valid for it.
    return std::async(std::launch::async, [this, message]() -> std::string {
      auto claim =
          SingleInstance::claim(folder_, message, [](InstanceMessage) { ADD_FAILURE() << "not the instance"; });
      // A claim can succeed in two ways: with running set, this launch became the instance; with
      // it unset, another one took the message.
      if (!claim.ok()) return claim.error();
      return claim.value().running ? "running" : "handed over";
    });
  }

  // Must stay declared before folder_, which is initialised from it.
  vindle_test::TempFolder temp_;
  const std::string& folder_ = temp_.path();
};

TEST_F(SingleInstanceTest, ASecondLaunchHandsItsArgumentsToTheFirstAndEnds) {
  // Declared before the claim, so it is destroyed after the instance whose callback writes to it.
  std::vector<InstanceMessage> received;
  auto first = SingleInstance::claim(folder_, {{"auravindle"}, "/"},
                                     [&](InstanceMessage message) { received.push_back(std::move(message)); });
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(first.value().running);

  // Several arguments, one of them not ASCII, and a folder other than the first launch's "/" show
  // that the message is the second launch's and arrives unchanged.
  auto second = launch({{"auravindle", "--minimized", "ünïcode arg"}, "/home/someone"});
  ASSERT_TRUE(testing::turn_until([&] { return !received.empty(); }, HANDOVER_LIMIT));
  EXPECT_EQ(second.get(), "handed over");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].args, (std::vector<std::string>{"auravindle", "--minimized", "ünïcode arg"}));
  EXPECT_EQ(received[0].cwd, "/home/someone");

  // The instance keeps listening for further launches.
  auto third = launch({{"auravindle"}, "/tmp"});
  ASSERT_TRUE(testing::turn_until([&] { return received.size() == 2; }, HANDOVER_LIMIT));
  EXPECT_EQ(third.get(), "handed over");
}

TEST_F(SingleInstanceTest, ASocketLeftByACrashedInstanceDoesNotBlockStartUp) {
  // A bound socket nobody listens on, and an unlocked lock file, as a killed instance leaves them.
  const std::string path = folder_ + "/" + std::string(INSTANCE_SOCKET_NAME);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  std::fclose(std::fopen((folder_ + "/" + std::string(INSTANCE_LOCK_NAME)).c_str(), "w"));
  // Closing a bound socket leaves its file in place; without that file the test would not meet the
  // leftover it is about.
  ASSERT_TRUE(fs::exists(path));

  bool called = false;
  auto claim = SingleInstance::claim(folder_, {{"auravindle"}, "/"}, [&](InstanceMessage) { called = true; });
  ASSERT_TRUE(claim.ok()) << claim.error();
  ASSERT_TRUE(claim.value().running);

  auto second = launch({{"auravindle"}, "/"});
  ASSERT_TRUE(testing::turn_until([&] { return called; }, HANDOVER_LIMIT));
  EXPECT_EQ(second.get(), "handed over");
}

TEST_F(SingleInstanceTest, AnEndedInstanceFreesThePlaceForTheNextOne) {
  {
    // The inner scope ends the instance by destroying the claim. No callback is needed, as no
    // later launch sends anything here.
    auto first = SingleInstance::claim(folder_, {{"auravindle"}, "/"}, nullptr);
    ASSERT_TRUE(first.ok() && first.value().running);
  }
  EXPECT_FALSE(fs::exists(folder_ + "/" + std::string(INSTANCE_SOCKET_NAME)));
  auto next = SingleInstance::claim(folder_, {{"auravindle"}, "/"}, nullptr);
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_TRUE(next.value().running);
}

TEST_F(SingleInstanceTest, SilentOrGarbledConnectionsDoNotStopTheInstance) {
  std::vector<InstanceMessage> received;
  auto first = SingleInstance::claim(folder_, {{"auravindle"}, "/"},
                                     [&](InstanceMessage message) { received.push_back(std::move(message)); });
  ASSERT_TRUE(first.ok() && first.value().running);
  const std::string path = folder_ + "/" + std::string(INSTANCE_SOCKET_NAME);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  const int idle = ::socket(AF_UNIX, SOCK_STREAM, 0);
  // Connecting works before the loop turns, because the kernel queues connections for a listening
  // socket.
  ASSERT_EQ(::connect(idle, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const int garbled = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(garbled, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Both connections stay open until the end of the test, so the instance has to take the real
  // launch while they are still pending.
  ASSERT_EQ(::send(garbled, "\xff\xff\xff\xff", 4, 0), 4);

  auto second = launch({{"auravindle"}, "/"});
  ASSERT_TRUE(testing::turn_until([&] { return !received.empty(); }, HANDOVER_LIMIT));
  EXPECT_EQ(second.get(), "handed over");
  // Exactly one message: neither the idle nor the garbled connection may reach the callback.
  EXPECT_EQ(received.size(), 1u);
  ::close(idle);
  ::close(garbled);
}

TEST_F(SingleInstanceTest, TheRuntimeFolderIsUsedWhenItIsTheUsers) {
  auto folder = instance_socket_folder(folder_.c_str(), folder_);
  ASSERT_TRUE(folder.ok());
  EXPECT_EQ(folder.value(), folder_);
}

TEST_F(SingleInstanceTest, WithoutARuntimeFolderAPrivateFolderIsMade) {
  // Four unusable values: null, empty, relative and missing. The first pass makes the folder and
  // the later ones must accept it as it stands; for user 1000 its name ends in "auravindle-1000".
  for (const char* runtime : {static_cast<const char*>(nullptr), "", "relative/path", "/no/such/folder"}) {
    auto folder = instance_socket_folder(runtime, folder_);
    ASSERT_TRUE(folder.ok()) << folder.error();
    EXPECT_EQ(folder.value(), folder_ + "/auravindle-" + std::to_string(::getuid()));
    struct stat info {};
    ASSERT_EQ(::stat(folder.value().c_str(), &info), 0);
    // The mask drops the file type bits from st_mode, leaving the permissions alone to compare.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
  }
  // One that was left open to others is made private again.
  const std::string mine = folder_ + "/auravindle-" + std::to_string(::getuid());
  ::chmod(mine.c_str(), 0777);
  ASSERT_TRUE(instance_socket_folder(nullptr, folder_).ok());
  struct stat info {};
  ASSERT_EQ(::stat(mine.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(SingleInstanceTest, AFolderOfAnotherUserOrALinkIsRefused) {
  const std::string mine = folder_ + "/auravindle-" + std::to_string(::getuid());
  fs::create_directory(folder_ + "/elsewhere");
  // The link leads to a folder this user owns, so the refusal has to come from the link itself and
  // not from its target's owner.
  fs::create_directory_symlink(folder_ + "/elsewhere", mine);
  auto linked = instance_socket_folder(nullptr, folder_);
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error(), mine + " is not a folder of this user's");

  // Giving a folder to another user takes root's rights, so this half is skipped for ordinary
  // users.
  if (::getuid() == 0) {
    // Removes the link alone, not the folder it leads to, so that a real folder can take its name.
    fs::remove(mine);
    fs::create_directory(mine);
    ASSERT_EQ(::chown(mine.c_str(), 12345, 12345), 0);
    auto foreign = instance_socket_folder(nullptr, folder_);
    ASSERT_FALSE(foreign.ok());
    EXPECT_EQ(foreign.error(), mine + " is not a folder of this user's");
  }
}

}  // namespace
}  // namespace vindle::desktop
