#pragma once
// Start at sign-in: the entry that starts the program minimised when the user signs in.

#include "vindle_core/result.hpp"
#include "vindle_services/autostart_store.hpp"

namespace vindle::system_audio {

vindle_core::Result<void> set_autostart_entry(AutostartStore& store, bool on);

}  // namespace vindle::system_audio
