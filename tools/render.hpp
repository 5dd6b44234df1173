#pragma once
// vindle-tool render: a graph and a WAV file through the mixer's block processing, one WAV
// file per bus.

#include <span>

// args: the words after "render". Returns the process exit code; failures are one sentence on
// standard error.
int render_command(std::span<char* const> args);
