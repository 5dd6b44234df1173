#pragma once
// Seam to the user's sign-in entry that starts the program, and to the path of the running
// executable that the entry names.

#include <filesystem>
#include <string>
#include <vector>

#include "vindle_core/result.hpp"

namespace vindle {

class AutostartStore {
 public:
  virtual ~AutostartStore() = default;
  // Failure: the system's error text "{} (os error {})".
  virtual vindle_core::Result<std::filesystem::path> running_executable() = 0;
  // Whether the entry exists; false also when that cannot be found out.
  virtual bool entry_exists() = 0;
  // Creates or replaces the entry: the program with these arguments. false: not done.
  virtual bool write_entry(const std::filesystem::path& program, const std::vector<std::string>& arguments) = 0;
  // false: not done.
  virtual bool remove_entry() = 0;
};

}  // namespace vindle
