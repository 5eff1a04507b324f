// Screenshots of the virtual PC: the screen as it is shown, written as a PNG or as HTML.
//
// Text modes are drawn with the code-page 437 8x16 console font (PSF, gzipped or not),
// 8x16 pixels a cell (a 40-column cell is drawn twice as wide), so 80x25 gives 640x400.
// Colour attributes use the PC's sixteen colours through the adapter's palette, mono
// attributes the monochrome display's rules (invisible, underline, bright, reverse);
// blinking characters are shown steadily. Graphics modes are drawn pixel for pixel with
// the current palette. Nothing throws: the entry points return false with a one-line error.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "machine/replace.h"

namespace machine {
class Machine;
}

namespace shot {

// What the display shows, taken out of the machine (or built by a tool from files).
struct Screen {
  uint8_t mode = 3;       // BIOS video mode: 0-3 and 7 text, 4-6 CGA, 0Dh/0Eh/10h/12h planar
  bool mono = false;      // monochrome attribute rules (mode 7 or a mono adapter)
  bool cga_rgbi = false;  // text colours straight from RGBI (a CGA has no palette registers)
  int columns = 80;       // text modes: 40 or 80
  std::array<uint8_t, 16> palette{0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63};
  uint8_t cga_palette = 0;  // last value written to the CGA colour-select port 3D9h
  bool cursor_shown = false;
  int cursor_row = 0, cursor_col = 0;
  std::vector<uint8_t> text;  // text modes: columns x 25 cells of character, attribute
  std::vector<uint8_t> cga;   // modes 4-6: the 16,384 bytes at B800h
  std::array<std::vector<uint8_t>, 4> planes;  // planar modes: the four bit planes
};

struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // 3 bytes a pixel, rows top to bottom
  std::array<uint8_t, 3> pixel(int x, int y) const;
};

// The sixteen colours of an RGBI display and the EGA's 64 (bit 0-2 blue, green, red at
// two thirds, bits 3-5 the same at one third).
std::array<uint8_t, 3> rgbi_colour(int index);
std::array<uint8_t, 3> ega_colour(int number);

Screen capture(const machine::Machine& m);

// The console font: the path in the environment variable PCSUITE_FONT when set, else the
// first of the usual console-font places that holds an 8x16 code-page 437 font.
bool find_font(std::string& path, std::string& error);

bool render(const Screen& screen, Image& out, std::string& error);

// How a text cell of attribute attr looks on s, as render draws it (blink bit aside).
struct CellLook {
  std::array<uint8_t, 3> fg, bg;
  bool underline;
};
CellLook cell_look(const Screen& s, uint8_t attr);
bool text_mode(uint8_t mode);
// The glyphs render draws text with: 16 rows of 8 pixels (bit 7 leftmost) a character, in
// code-page 437 order.
bool font_glyphs(std::array<uint8_t, 4096>& out, std::string& error);
// Text screens become a <pre> of coloured runs (UTF-8); a graphics screen becomes the PNG
// embedded as an image.
bool html(const Screen& screen, std::string& out, std::string& error);

// The screen of m into path, as write_file_whole writes it.
bool write_png(const machine::Machine& m, const std::string& path, std::string& error,
               machine::Existing existing = machine::Existing::replace);
bool write_html(const machine::Machine& m, const std::string& path, std::string& error,
                machine::Existing existing = machine::Existing::replace);

// PNG files. load_png composites any transparency onto black.
bool encode_png(const Image& image, std::vector<uint8_t>& out, std::string& error);
bool save_png(const Image& image, const std::string& path, std::string& error);
bool load_png(const std::string& path, Image& image, std::string& error);

// Writes bytes to path as a machine::OutputFile: a new or regular file through a temporary
// file in the same folder, renamed into place, so that a failure leaves no partial file; a
// device or pipe as it is; a symbolic link to a file, or a folder, refused. With
// Existing::keep a name already taken is refused too. The error names the path.
bool write_file_whole(const std::string& path, std::span<const uint8_t> bytes, std::string& error,
                      machine::Existing existing = machine::Existing::replace);

// A regular file, at most `most` bytes of it: a FIFO, a device or a folder is refused (so a
// read never blocks or goes on without end). Without whole_size a longer file is refused
// ("more than N bytes"); with it, the first `most` bytes are read and whole_size is the
// file's size. The error names the path.
inline constexpr size_t kWholeFile = static_cast<size_t>(-1);
bool read_file(const std::string& path, std::vector<uint8_t>& bytes, std::string& error,
               size_t most = kWholeFile, uint64_t* whole_size = nullptr);

}  // namespace shot
