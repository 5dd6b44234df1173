#pragma once
// One running instance per user: the first launch listens on a unix socket in the user's
// runtime folder; a later launch hands its arguments and working folder to it and ends.
// A lock file held for the running instance's life tells a live instance from a stale socket
// left by a crashed one.

#include <functional>
#include <memory>
#include <string>

#include <vindle_core/result.hpp>

#include "instance_message.hpp"

namespace vindle::desktop {

inline constexpr std::string_view INSTANCE_SOCKET_NAME = "auravindle.sock";
inline constexpr std::string_view INSTANCE_LOCK_NAME = "auravindle.lock";

// $XDG_RUNTIME_DIR when it is a folder of this user's; otherwise "auravindle-{uid}" under
// tmp_root, made private (mode 0700) and refused when another user owns it.
vindle_core::Result<std::string> instance_socket_folder(const char* xdg_runtime_dir,
                                                         const std::string& tmp_root = "/tmp");

class SingleInstance {
 public:
  using SecondLaunchHandler = std::function<void(InstanceMessage)>;

  struct Claim {
    // Set when this process is the running instance; empty when its message went to the
    // running instance and the process should end.
    std::unique_ptr<SingleInstance> running;
  };

  // The handler runs on the main thread (default GLib context) for each later launch.
  static vindle_core::Result<Claim> claim(const std::string& folder, const InstanceMessage& mine,
                                          SecondLaunchHandler on_second_launch);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

 private:
  struct Impl;
  explicit SingleInstance(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vindle::desktop
