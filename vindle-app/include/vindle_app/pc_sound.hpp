#pragma once
// The PC's sound across the program's runs. While the program is the PC's sound device, the PC
// plays only while it runs: at quit it hands the default devices back to the user's own, and at
// its next start it takes them again. A crash leaves them with the program; the next start finds
// them there.

#include <optional>
#include <string>

#include "vindle_services/audio_integration.hpp"

namespace vindle {

// At start, once this process is the program's one instance: the devices handed back at the
// last quit become the defaults again.
void take_back_pc_sound(AudioIntegration& audio);

// At quit: hands the defaults back where they are the program's own; the sentence that tells
// the user where the PC's sound went, or none when nothing changed.
std::optional<std::string> hand_back_pc_sound(AudioIntegration& audio);

// The sentence for what was handed back; none when nothing was.
std::optional<std::string> handed_back_notice(const HandedBack& back);

}  // namespace vindle
