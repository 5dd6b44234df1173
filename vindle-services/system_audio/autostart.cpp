/*
 * Writes or removes the sign-in entry in the given store, and turns a false answer from it into
 * one failure message.
 */
#include "autostart.hpp"

namespace vindle::system_audio {

vindle_core::Result<void> set_autostart_entry(AutostartStore& store, bool on) {
  bool done = false;
  if (on) {
    // Without a known executable the call ends before the store is changed.
    auto program = store.running_executable();
    if (!program) return program.failure();
    done = store.write_entry(program.value(), {"--minimized"});
  } else {
    // Nothing to remove is success.
    done = !store.entry_exists() || store.remove_entry();
  }
  if (!done) return vindle_core::fail("could not change the sign-in setting");
  return {};
}

}  // namespace vindle::system_audio
