// Code page 437 as Unicode: what each byte of text video memory looks like on screen, as the
// PC's character generator draws it. The monitor, screenshots and the site tools share it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace machine {

// The glyph of a screen byte: all 256, with the graphic glyphs of 1-31 and 127; 0, 32 and
// 255 show as a blank (U+0020).
char32_t cp437_glyph(uint8_t c);
// The glyph as UTF-8 (one to three bytes).
std::string_view cp437_utf8(uint8_t c);
// The byte whose glyph is u, for typing or comparing text; false when none has it.
// ASCII 32-126 maps to itself; 0 and 255 are never produced (a space gives 32).
bool cp437_from_unicode(char32_t u, uint8_t& out);
// A row of screen bytes as UTF-8.
std::string cp437_to_utf8(std::string_view bytes);
// Appends u (up to U+FFFF) as UTF-8.
void append_utf8(std::string& out, char32_t u);
// Decodes one UTF-8 code point from s at i, advancing i; false on a malformed sequence
// (i still advances by one byte, so a caller can skip it).
bool utf8_next(std::string_view s, size_t& i, char32_t& out);

}  // namespace machine
