// Text frames as terminal output: colours of PC attributes, and the bytes that bring a
// terminal from one frame to the next, sending only the cells that changed.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "screen.h"

namespace host {

enum class ColourDepth : uint8_t { c16, c256, direct };

// Reads COLORTERM and TERM (and PCHOST_COLORS=16|256|direct, which wins).
ColourDepth detect_colour_depth();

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
  // erase_in_background: the terminal paints the cells an erase (ECH) clears in the current
  // background colour (terminfo bce), so a run of blanks can be one erase.
  explicit TextRenderer(ColourDepth depth, bool erase_in_background = false)
      : depth_(depth), erase_(erase_in_background) {}
  // The terminal was cleared (or its contents are unknown): the next frame sends every cell.
  // attributes_reset: an SGR 0 was the last attribute change sent, so none is needed first.
  void invalidate(bool attributes_reset = false);
  // Appends to out the bytes that turn the last frame rendered into f: the changed cells,
  // then the cursor. The 80x25 screen sits at the top left of the terminal, which has
  // autowrap off and its cursor where the last output left it.
  void render(const Frame& f, std::string& out);

 private:
  void move_to(int r, int c, std::string& out);
  // The attributes of s; with_fg false for an erase, which shows the background only.
  void set_pen(const CellStyle& s, bool with_fg, std::string& out);
  bool pen_is(const CellStyle& s) const;

  ColourDepth depth_;
  bool erase_;
  bool valid_ = false;
  std::array<uint16_t, kRows * kCols> shown_{};
  // The terminal's SGR state when known; colours -1 are the terminal's defaults.
  bool pen_known_ = false;
  int pen_fg_ = -1, pen_bg_ = -1;
  bool pen_blink_ = false, pen_underline_ = false;
  int cur_r_ = -1, cur_c_ = -1;  // terminal cursor, -1 unknown (the column alone may be)
  bool cursor_shown_known_ = false;
  bool cursor_shown_ = false;
};

}  // namespace host
