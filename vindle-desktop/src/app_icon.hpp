#pragma once
// The program's icon, drawn in code (a teal tile with three mixer faders) at the sizes the
// window and the tray ask for; the build draws the installed icon files with the same code.

#include <cairo.h>

#include <cstdint>
#include <vector>

namespace vindle::desktop {

struct IconImage {
  int size = 0;                     // width and height in pixels
  std::vector<std::uint32_t> argb;  // straight (not premultiplied) alpha, row by row
};

// Draws the icon over the square from the origin to (size, size), on any cairo surface.
void draw_app_icon(cairo_t* cr, double size);

// 16, 22, 24, 32, 48, 64, 128 and 256 pixels.
std::vector<IconImage> app_icon_images();

}  // namespace vindle::desktop
