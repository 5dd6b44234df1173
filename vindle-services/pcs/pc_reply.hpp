#pragma once
// Reading the whole reply of another PC's phone remote: exactly the framing that server uses
// (the body runs until it closes the connection), nothing more general.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vindle_core/json_read.hpp"
#include "vindle_core/result.hpp"

namespace vindle::pcs {

inline constexpr std::size_t MAX_ERROR_CHARACTERS = 200;

// The text before the first CR LF CR LF and the text after it; none without one.
std::optional<std::pair<std::string_view, std::string_view>> split_http_head(std::string_view reply);
// Whether a head line (split at LF), lower-cased, begins with "transfer-encoding:".
bool has_transfer_encoding(std::string_view head);
// The first 200 characters of the member "error" of an object when it is a string.
std::optional<std::string> error_member(const vindle_core::Json& value);

// The value of a whole reply: a 200 body's JSON value, null for 204; failures: "not an
// Auravindle reply", "wrong code: copy the link again from that PC's Phone remote", the
// server's own error member, or "that PC answered {}".
vindle_core::Result<vindle_core::Json> read_pc_reply(std::string_view reply_bytes);

}  // namespace vindle::pcs
