// What the monitor shows at one moment: a snapshot of the machine's screen state, and the
// text dump written from it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "machine/machine.h"
#include "machine/replace.h"

namespace host {

inline constexpr int kRows = 25;
inline constexpr int kCols = 80;
inline constexpr size_t kTextBytes = kRows * kCols * 2;

struct Frame {
  uint8_t mode = 3;                        // BIOS video mode
  bool mono = false;                       // monochrome attribute rules
  std::array<uint8_t, kTextBytes> text{};  // page 0 of the text segment, character then attribute
  int cursor_row = 0, cursor_col = 0;
  bool cursor_visible = true;
  // The mouse pointer's cell while a program shows it, -1 when none. It is not in the text:
  // the console draws it (pointer_drawn) and dumps leave it out.
  int pointer_row = -1, pointer_col = -1;
  // Graphics modes: width x height pixels as 0xRRGGBB; empty in text modes.
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;

  bool graphics() const { return !pixels.empty(); }
  uint8_t ch(int r, int c) const { return text[static_cast<size_t>((r * kCols + c) * 2)]; }
  uint8_t attr(int r, int c) const { return text[static_cast<size_t>((r * kCols + c) * 2 + 1)]; }
};

// The mouse pointer over a cell, as a PC's text-mode pointer: the colours inverted (XOR 77h),
// the character and the blink and intensity bits kept.
constexpr uint8_t pointer_attribute(uint8_t attr) { return attr ^ 0x77; }
// The text as the console shows it: the pointer's cell with pointer_attribute.
std::array<uint8_t, kTextBytes> pointer_drawn(const Frame& f);

// The RGB of a PC colour 0-15 (CGA/EGA default), and of an EGA colour number 0-63 (rgbRGB).
uint32_t pc_rgb(int colour);
uint32_t ega_rgb(uint8_t number);

// The machine's screen now. Graphics modes 4, 5, 6 (CGA memory with the palette of port 3D9h)
// and 0Dh-10h (EGA planes through the attribute palette) fill the pixels.
Frame capture(const machine::Machine& m);

// The dump: 25 lines of the text as UTF-8 (code page 437 glyphs; characters 0, 32 and 255 as
// spaces), one empty line, then 25 lines of 80 attributes as two upper-case hex digits each.
// Every line ends with a line feed.
std::string dump_text(const Frame& f);
// The dump and the picture are output files as machine::OutputFile writes them: whole or not
// at all, never through a symbolic link, and with Existing::keep never over a file already
// there.
bool write_dump(const std::string& path, const Frame& f, std::string& error);
// True for a screenshot file name pchost can write: FILE.png, FILE.html (any case).
bool screenshot_name_ok(std::string_view name);
// A picture of the screen: PNG, or HTML for a name ending in .html or .htm.
bool write_screenshot(const machine::Machine& m, const std::string& path, std::string& error,
                      machine::Existing existing = machine::Existing::replace);

}  // namespace host
