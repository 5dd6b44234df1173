#pragma once
// Finding the Voicemeeter settings files of the search folders: name, size, UTF-8 and marker
// tests, newest first, a file reached twice answered once.

#include <string_view>
#include <vector>

#include "vindle_services/user_files.hpp"
#include "vindle_services/voicemeeter_import.hpp"

namespace vindle::voicemeeter {

// The part after the last dot is "xml" in any ASCII letter case (".xml" alone has no extension).
bool has_xml_extension(std::string_view file_name);

// Every settings file directly inside the search folders, newest first; equal times keep the
// folders' order and each listing's order. Unreadable folders and files drop out silently.
std::vector<VoicemeeterFile> find_voicemeeter_files(UserFiles& files);

}  // namespace vindle::voicemeeter
