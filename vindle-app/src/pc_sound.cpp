/*
 * Passes the taking and handing back of the default devices on to the audio integration, and words
 * a hand-back as one notice, or none if nothing went back.
 */
#include "vindle_app/pc_sound.hpp"

#include <fmt/format.h>

namespace vindle {

void take_back_pc_sound(AudioIntegration& audio) { (void)audio.take_back_defaults(); }

std::optional<std::string> hand_back_pc_sound(AudioIntegration& audio) {
  return handed_back_notice(audio.hand_back_defaults());
}

std::optional<std::string> handed_back_notice(const HandedBack& back) {
  std::string told;
  if (back.playback) told = fmt::format("Your PC's sound is back on {}", *back.playback);
  if (back.recording) {
    // Recording alone opens the sentence; after playback it goes on with ", and apps record from
    // ...".
    told += told.empty() ? fmt::format("Apps record from {} again", *back.recording)
                         : fmt::format(", and apps record from {} again", *back.recording);
  }
  if (told.empty()) return std::nullopt;
  const bool both = back.playback && back.recording;
  return fmt::format("{}. Auravindle takes {} over again when it starts.", told, both ? "them" : "it");
}

}  // namespace vindle
