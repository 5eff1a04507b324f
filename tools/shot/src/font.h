// The console font behind text-mode screenshots.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace shot {

struct Font {
  // 16 rows of 8 pixels (bit 7 leftmost) for each code-page 437 character.
  std::array<std::array<uint8_t, 16>, 256> glyphs{};
};

// Reads a PSF1 or PSF2 font (gzipped or plain) of 8x16 glyphs and arranges its glyphs in
// code-page 437 order, through the font's Unicode table when it has one.
bool load_font(const std::string& path, Font& font, std::string& error);

}  // namespace shot
