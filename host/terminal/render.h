// Text frames as terminal output: colours of PC attributes, and the bytes that bring a
// terminal from one frame to the next, sending only the cells that changed.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <string>

#include "screen.h"

namespace host {

// none: no colour codes at all, the screen shown as a monochrome adapter would (intensity as
// bold, light on dark or dark on light as reverse). c8: bright foregrounds as bold.
enum class ColourDepth : uint8_t { none, c8, c16, c256, direct };

// What each screen byte is sent as: text, in the terminal's alternate character set where
// the acs bit is set.
struct GlyphTable {
  std::array<std::string, 256> text;
  std::bitset<256> acs;
};

// What the renderer may send. The defaults are an xterm-like terminal with UTF-8.
struct RenderStyle {
  ColourDepth depth = ColourDepth::c16;
  // The terminal paints the cells an erase (ECH) clears in the current background colour
  // (terminfo bce), so a run of blanks can be one erase.
  bool erase = false;
  bool column_moves = true;                  // cursor to a column of the same row (terminfo hpa)
  std::shared_ptr<const GlyphTable> glyphs;  // nullptr: code page 437 glyphs as UTF-8
  std::string smacs, rmacs;                  // into and out of the alternate character set
  std::string cursor_on = "\x1b[?25h", cursor_off = "\x1b[?25l";  // "" where it cannot
};

// Where the 80x25 screen sits in the terminal: rows[i] is the PC row shown on the terminal's
// row top + i, for i < count.
struct TextView {
  int top = 0, left = 0, count = kRows;
  std::array<int8_t, kRows> rows = [] {
    std::array<int8_t, kRows> r{};
    for (int i = 0; i < kRows; ++i) r[static_cast<size_t>(i)] = static_cast<int8_t>(i);
    return r;
  }();
  bool operator==(const TextView&) const = default;
};

// The view of f on a terminal of cols x lines, false when it has fewer than 80 columns or 24
// lines. 25 lines and more: the screen centred. 24: one PC row is left out, the first row
// that repeats the row above it cell for cell (a blank row under a blank row, a box's empty
// inside), never the cursor's; with no such row, row 1 (row 25 when the cursor is on row 1).
bool text_view(const Frame& f, int cols, int lines, TextView& out);

// How one cell looks: PC colours 0-15 and the text effects.
struct CellStyle {
  uint8_t fg = 7, bg = 0;
  bool blink = false, underline = false, hidden = false;
  bool operator==(const CellStyle&) const = default;
};

// Colour adapters: foreground bits 0-3, background 4-6, blink bit 7. Monochrome: 07h normal,
// 0Fh intense, 01h underline, 70h reverse, 00h and 08h invisible; in general a foreground of
// 1 underlines, background 7 with foreground 0 is reverse, black on black is invisible.
CellStyle cell_style(uint8_t attr, bool mono);

// The SGR parameters for a change of style, "" when none is needed.
std::string sgr_change(const CellStyle& from, const CellStyle& to, ColourDepth depth,
                       bool from_known);

class TextRenderer {
 public:
  explicit TextRenderer(RenderStyle style) : style_(std::move(style)) {}
  TextRenderer(ColourDepth depth, bool erase_in_background = false)
      : TextRenderer(style_of(depth, erase_in_background)) {}
  static RenderStyle style_of(ColourDepth depth, bool erase) {
    RenderStyle s;
    s.depth = depth;
    s.erase = erase;
    return s;
  }
  // Where frames go from now on; a change sends every cell again.
  void set_view(const TextView& v);
  // The terminal was cleared (or its contents are unknown): the next frame sends every cell.
  // attributes_reset: an SGR 0 was the last attribute change sent, so none is needed first.
  void invalidate(bool attributes_reset = false);
  // Appends to out the bytes that turn the last frame rendered into f: the changed cells,
  // then the cursor. The terminal has autowrap off and its cursor where the last output left
  // it; it is in its normal character set unless this renderer switched it.
  void render(const Frame& f, std::string& out);
  // Leaves the alternate character set if it is in it (before others write).
  void leave_acs(std::string& out);

  // The terminal's SGR state; colours -1 are the terminal's defaults.
  struct Pen {
    int fg = -1, bg = -1;
    bool bold = false, blink = false, underline = false, reverse = false;
    bool operator==(const Pen&) const = default;
  };

 private:
  void move_to(int r, int c, std::string& out);
  // The attributes of s; with_fg false for an erase, which shows the background only.
  void set_pen(const CellStyle& s, bool with_fg, std::string& out);
  bool pen_is(const CellStyle& s) const;

  RenderStyle style_;
  TextView view_;
  bool valid_ = false;
  std::array<uint16_t, kRows * kCols> shown_{};  // by the view's row, not the PC's
  bool pen_known_ = false;
  Pen pen_;
  bool in_acs_ = false;
  int cur_r_ = -1, cur_c_ = -1;  // terminal cursor, -1 unknown (the column alone may be)
  bool cursor_shown_known_ = false;
  bool cursor_shown_ = false;
};

}  // namespace host
