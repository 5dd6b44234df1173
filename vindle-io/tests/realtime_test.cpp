// Real-time scheduling of the audio threads: granted where the system allows it (the running
// engine's mixer and VBAN receiver threads included), and where it does not, said once while the
// thread carries on.

#include <linux/capability.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "eventually.hpp"
#include "net/udp_test_peer.hpp"
#include "thread_census.hpp"
#include "vindle_io/audio_host/test_host.hpp"
#include "vindle_io/engine.hpp"
#include "vindle_io/realtime.hpp"

using namespace vindle_io;

namespace {

bool real_time_policy(int policy) {
  policy &= ~SCHED_RESET_ON_FORK;
  return policy == SCHED_FIFO || policy == SCHED_RR;
}

// Takes CAP_SYS_NICE out of the calling thread's effective capabilities (capabilities belong to
// each thread), as for an ordinary user.
void drop_nice_capability() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  ASSERT_EQ(syscall(SYS_capget, &header, data), 0);
  data[CAP_SYS_NICE / 32].effective &= ~(1u << (CAP_SYS_NICE % 32));
  ASSERT_EQ(syscall(SYS_capset, &header, data), 0);
}


}  // namespace

TEST(Realtime, ARefusalIsSaidOnceAndTheThreadCarriesOn) {
  std::vector<std::string> lines;
  RealtimeRefusalNote note([&](std::string_view line) { lines.emplace_back(line); });
  bool granted[2] = {true, true};
  std::string skip;
  std::thread thread([&] {
    drop_nice_capability();
    if (make_this_thread_realtime()) {
      skip = "this machine grants real-time scheduling to anyone";
      return;
    }
    granted[0] = ask_for_realtime(note);
    granted[1] = ask_for_realtime(note);
  });
  thread.join();
  if (!skip.empty()) GTEST_SKIP() << skip;
  EXPECT_FALSE(granted[0]);
  EXPECT_FALSE(granted[1]);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("real-time scheduling refused (")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("): the audio threads run at normal priority")) << lines[0];
}

TEST(Realtime, TheMixerAndReceiverThreadsRunAtRealTimePriorityWhereAllowed) {
  bool allowed = false;
  std::thread probe([&] { allowed = make_this_thread_realtime().ok(); });
  probe.join();
  if (!allowed) GTEST_SKIP() << "real-time scheduling is not allowed here";

  TestHost host;
  vindle_core::Preset preset;
  preset.bind_ip = "127.0.0.1";
  vindle_core::VbanIn in;
  in.port = vindle_test::UdpTestPeer().port();  // free a moment ago
  preset.vban_in.push_back(in);
  auto engine = start_engine(preset, new_shared_mix(vindle_core::Graph{}), host);
  ASSERT_TRUE(engine.ok()) << engine.error();
  // Names are cut off at 15 bytes. The receivers rank below the mixer, so a flood cannot hold it up.
  const std::pair<const char*, int> threads[] = {{"vindle-mixer", AUDIO_THREAD_PRIORITY},
                                                 {"vindle-vban-rx-", NETWORK_INPUT_PRIORITY}};
  for (const auto& [name, priority] : threads) {
    std::optional<pid_t> thread;
    ASSERT_TRUE(vindle_test::eventually([&] { return (thread = vindle_test::thread_named(name)).has_value(); }))
        << name;
    // The thread asks as it starts.
    int policy = -1;
    EXPECT_TRUE(vindle_test::eventually([&] { return real_time_policy(policy = sched_getscheduler(*thread)); }))
        << name << ": " << policy;
    sched_param param{};
    ASSERT_EQ(sched_getparam(*thread, &param), 0) << name;
    EXPECT_EQ(param.sched_priority, priority) << name;
  }
}
