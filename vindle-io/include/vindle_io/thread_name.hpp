#pragma once
// Naming the calling thread for debuggers and process listings.

#include <string_view>

namespace vindle_io {

// Linux keeps 15 bytes of a thread name, so a longer name is cut; failing to name is harmless
// and ignored.
void name_this_thread(std::string_view name);

}  // namespace vindle_io
