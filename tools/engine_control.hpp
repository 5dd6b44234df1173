#pragma once
// vindle-tool engine: runs an audio engine from a preset file until a signal stops it, printing
// its meters and status as JSON lines, so the engine can be checked from outside.

#include <span>

// args: the words after "engine". Returns the process exit code; a failed start is one
// sentence on standard error.
int engine_command(std::span<char* const> args);
