// The one fixed bitmap font of the drawing layer: 5 x 7 glyphs of printable ASCII in a 6 x 8 cell,
// drawn at a whole-number scale. Our own glyphs.
#pragma once

#include <cstdint>

namespace platform::gdi {

inline constexpr int glyphColumns = 5, glyphRows = 7, cellColumns = 6, cellRows = 8;
// Row r (0 at the top) of the character's glyph, bit 4 the leftmost pixel; a character outside
// printable ASCII is drawn as '?'.
std::uint8_t glyphRow(unsigned char c, int row);

}  // namespace platform::gdi
