#pragma once
// The QR code of a text as an SVG document: error correction level M, the smallest symbol that
// holds the text in 8-bit mode, one module per user unit, a light quiet zone of 4 modules.

#include <string>
#include <string_view>

#include "vindle_core/result.hpp"

namespace vindle::remote {

inline constexpr int QR_QUIET_MODULES = 4;

// Failure (a text too long for any symbol, or no memory): the encoder's error text.
vindle_core::Result<std::string> qr_svg(std::string_view text);

}  // namespace vindle::remote
