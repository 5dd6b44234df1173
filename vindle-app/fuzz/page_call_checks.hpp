#pragma once
// What the fuzz targets of the page's calls check, for any bytes: the command dispatcher and the
// session the page stores and restores. Each check aborts the process when a property breaks,
// so that libFuzzer, or a unit test replaying the cases, reports it.

#include <string_view>

namespace vindle_fuzz {

// Any bytes as one page call: the command name up to the first line feed, the argument payload
// after it. Every call of a command is answered exactly once, with JSON text or one sentence;
// a name that is no command is not handled; a preset it answers reads back as the same text.
void check_command_dispatch(std::string_view input);

// Any bytes as the text stored under the page's session key, restored as the page restores it:
// normalize, the restored graph pushed live, the session stored and restored again. A session
// that reads is restored to the same text every time; one that does not is refused with one
// sentence (the page keeps it aside).
void check_stored_session(std::string_view input);

}  // namespace vindle_fuzz
