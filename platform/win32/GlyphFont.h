// The built-in bitmap font that text is drawn with: 5 x 7 glyphs of the printable ASCII characters.
// Internal to platform/win32.
#pragma once

#include <cstdint>

namespace Win32Platform {

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;

// Column c (0..4) of a character from 32 to 126, bit r set for row r (0 at the top); null for others.
const uint8_t* glyphColumns(char16_t c);

}  // namespace Win32Platform
