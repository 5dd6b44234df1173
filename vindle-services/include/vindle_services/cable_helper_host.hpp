#pragma once
// Seam to the process side of the cable helper: a second copy of the running program that
// changes devices with the rights that needs, and the private answer file it reports through.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "vindle_core/result.hpp"

namespace vindle {

enum class HelperEnd {
  Ended,       // the helper ran and ended
  NotStarted,  // the system (or the user at its prompt) did not let it start
  TimedOut,    // it did not end in the time allowed and was stopped
};

class CableHelperHost {
 public:
  virtual ~CableHelperHost() = default;
  // Failure: the system's text "{} (os error {})".
  virtual vindle_core::Result<std::filesystem::path> running_executable() = 0;
  // A new folder that only this user can enter; failure: the system's text.
  virtual vindle_core::Result<std::filesystem::path> private_folder() = 0;
  // Starts program with these arguments (after the program's own name) and waits for its end.
  virtual HelperEnd run(const std::filesystem::path& program, const std::vector<std::string>& arguments) = 0;
  // The helper's end: creates the file with bytes, never replacing a file or following a link.
  virtual bool write_new_file(const std::filesystem::path& path, std::string_view bytes) = 0;
};

}  // namespace vindle
