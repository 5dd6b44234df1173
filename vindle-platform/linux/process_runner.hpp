#pragma once
// Runs a console tool by name with an argument vector (never through a shell) and waits for it.

#include <optional>
#include <string>
#include <vector>

#include "vindle_core/result.hpp"

namespace vindle::linux_platform {

struct ProgramRun {
  int exit_code = -1;  // -1 when the program ended by a signal
  std::string output;  // its standard output
};

// The file a program name stands for in the directories of search_path ("a:b:c"); a name with
// a "/" stands for itself. None when no executable file is found.
std::optional<std::string> find_program(const std::string& name, const std::string& search_path);

// argv[0] is found in search_path; the program gets no input, its error output is dropped.
// Failure: the system's error text when it cannot be started.
vindle_core::Result<ProgramRun> run_program(const std::vector<std::string>& argv, const std::string& search_path);

// The PATH of this process.
std::string program_search_path();

}  // namespace vindle::linux_platform
