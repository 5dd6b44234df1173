#pragma once
// The cables this user made on the sound server and not removed, by number and device name,
// kept in the settings folder ("made-cables", a line "0001<TAB>Auravindle Desktop" each). A
// cable that went from the server without being removed (its module unloaded, the server's
// file of cables lost) and is made again under its name takes its number, and so its node
// name, back: the server remembers programs' devices by that name. A removed cable leaves the
// record, so a new cable never takes its name.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vindle::linux_platform {

struct MadeCable {
  std::string number;       // "0001"
  std::string device_name;  // "Auravindle Desktop"

  bool operator==(const MadeCable&) const = default;
};

// The record's lines; a line without a tab or with an empty part is passed over.
std::vector<MadeCable> read_made_cables(std::string_view text);
std::string made_cables_text(const std::vector<MadeCable>& cables);

// The number of a cable made before under this device name that the server does not have now;
// none when there is none (the cable is new).
std::optional<std::string> number_to_make_again(const std::vector<MadeCable>& made, std::string_view device_name,
                                                const std::vector<std::string>& in_use);

// The record with the cable of this number under this device name (added or renamed).
void note_made_cable(std::vector<MadeCable>& made, std::string_view number, std::string_view device_name);

}  // namespace vindle::linux_platform
