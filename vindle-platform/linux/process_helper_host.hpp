#pragma once
// The cable helper as a child process of the running program: started directly with the same
// environment (the cable devices belong to the user's own sound server, which a process with
// other rights could not reach), waited for at most a bounded time, and its answer file made
// in a private folder.

#include <chrono>

#include "vindle_services/cable_helper_host.hpp"

namespace vindle::linux_platform {

inline constexpr std::chrono::milliseconds HELPER_TIME_LIMIT{60000};

class ProcessHelperHost : public CableHelperHost {
 public:
  explicit ProcessHelperHost(std::chrono::milliseconds time_limit = HELPER_TIME_LIMIT) : time_limit_(time_limit) {}

  vindle_core::Result<std::filesystem::path> running_executable() override;
  // A new folder (mode 0700) in $XDG_RUNTIME_DIR, else $TMPDIR, else /tmp.
  vindle_core::Result<std::filesystem::path> private_folder() override;
  HelperEnd run(const std::filesystem::path& program, const std::vector<std::string>& arguments) override;
  // Created with O_EXCL and O_NOFOLLOW, mode 0600.
  bool write_new_file(const std::filesystem::path& path, std::string_view bytes) override;

 private:
  std::chrono::milliseconds time_limit_;
};

}  // namespace vindle::linux_platform
