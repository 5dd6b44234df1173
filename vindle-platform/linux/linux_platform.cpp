/*
 * Puts the Linux implementations into one Platform value and returns it by value. The end-program
 * call, the shortcuts and the save dialog come from the window and are moved out of the by-value
 * parameter, so this Platform becomes their owner.
 */
#include "linux_platform.hpp"

#include "linux_update_system.hpp"
#include "update/feed_updater.hpp"

namespace vindle {

Platform make_linux_platform(WindowSeams window) {
  Platform platform;
  platform.system = HostSystem::Linux;
  platform.devices = make_device_layer(vindle_io::make_audio_host(""));
  platform.audio = linux_platform::make_linux_system_audio();
  platform.network = linux_platform::make_linux_network();
  platform.voicemeeter =
      make_voicemeeter_import(linux_platform::make_linux_user_files(), linux_platform::make_proc_process_table());
  platform.updater = update::make_feed_updater(linux_platform::make_linux_update_system(std::move(window.end_program)));
  platform.shortcuts = std::move(window.shortcuts);
  platform.save_dialog = std::move(window.save_dialog);
  return platform;
}

}  // namespace vindle
