#pragma once
// Waiting in a test for what other threads (a sound server's, a receiver's, the mixer) make
// true, and the output of a helper program.

#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace vindle_test {

// Polls the condition until it holds; false once the deadline has passed.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Everything a shell command writes on its standard output.
inline std::string command_output(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return output;
  std::array<char, 4096> chunk;
  while (std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe)) output.append(chunk.data(), n);
  pclose(pipe);
  return output;
}

}  // namespace vindle_test
