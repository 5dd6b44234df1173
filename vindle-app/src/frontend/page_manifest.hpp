#pragma once
// The page's manifest (ui/manifest.txt): each served file with the sources it is joined from,
// in order. The embed step builds the served files from it, and the tests read the same list.
//
//   name:            a served file, its path under the page root ("app.js", "icons/a.png")
//     source         a source file under the ui folder; the sources of a file are joined in order
//   stub: name       a stand-in function a later script may define again
//   # comment

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "vindle_core/result.hpp"

namespace vindle::frontend {

struct PageFile {
  std::string served;                // path under the page root, no leading "/"
  std::vector<std::string> sources;  // paths under the ui folder
};

struct PageManifest {
  std::vector<PageFile> files;
  std::vector<std::string> stubs;
};

// Reads the manifest's text. Refuses two files with one served name, a source listed twice, a
// file without sources, and a path that is absolute or climbs out with "..".
vindle_core::Result<PageManifest> read_page_manifest(std::string_view text);

// The bytes of one served file: its sources read from ui_dir and joined. A source that another
// follows must end with a line break, so that no line of one runs into the next.
vindle_core::Result<std::string> join_page_file(const PageFile& file, const std::filesystem::path& ui_dir);

}  // namespace vindle::frontend
