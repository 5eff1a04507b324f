#include "render.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "machine/cp437.h"

namespace host {
namespace {

// PC colour order is BGR, the terminal's RGB: PC 1 is blue, ANSI 1 red.
int ansi_of(int pc) { return ((pc & 1) << 2) | (pc & 2) | ((pc & 4) >> 2); }

int nearest_256(uint32_t rgb) {
  static constexpr int kLevels[6] = {0, 95, 135, 175, 215, 255};
  const int r = static_cast<int>(rgb >> 16), g = static_cast<int>((rgb >> 8) & 255),
            b = static_cast<int>(rgb & 255);
  int best = 16;
  long best_d = -1;
  for (int i = 16; i < 256; ++i) {
    int cr, cg, cb;
    if (i < 232) {
      cr = kLevels[(i - 16) / 36];
      cg = kLevels[((i - 16) / 6) % 6];
      cb = kLevels[(i - 16) % 6];
    } else {
      cr = cg = cb = 8 + 10 * (i - 232);
    }
    const long d = (cr - r) * (cr - r) + (cg - g) * (cg - g) + (cb - b) * (cb - b);
    if (best_d < 0 || d < best_d) {
      best_d = d;
      best = i;
    }
  }
  return best;
}

void append_colour(std::string& out, bool fg, int pc, ColourDepth depth) {
  if (!out.empty()) out += ';';
  switch (depth) {
    case ColourDepth::direct: {
      const uint32_t rgb = pc_rgb(pc);
      out += fg ? "38;2;" : "48;2;";
      out += std::to_string(rgb >> 16) + ';' + std::to_string((rgb >> 8) & 255) + ';' +
             std::to_string(rgb & 255);
      return;
    }
    case ColourDepth::c256: {
      static const auto kTable = [] {
        std::array<int, 16> t{};
        for (int i = 0; i < 16; ++i) t[static_cast<size_t>(i)] = nearest_256(pc_rgb(i));
        return t;
      }();
      out += fg ? "38;5;" : "48;5;";
      out += std::to_string(kTable[static_cast<size_t>(pc & 15)]);
      return;
    }
    case ColourDepth::c16:
    case ColourDepth::c8:
    case ColourDepth::none:
      if (fg) out += std::to_string((pc & 8 ? 90 : 30) + ansi_of(pc & 7));
      else out += std::to_string((pc & 8 ? 100 : 40) + ansi_of(pc & 7));
      return;
  }
}

int luminance(int pc) {
  const uint32_t rgb = pc_rgb(pc);
  return static_cast<int>((rgb >> 16) * 299 + ((rgb >> 8) & 255) * 587 + (rgb & 255) * 114);
}

}  // namespace

CellStyle cell_style(uint8_t attr, bool mono) {
  CellStyle s;
  s.blink = (attr & 0x80) != 0;
  if (!mono) {
    s.fg = attr & 0x0F;
    s.bg = (attr >> 4) & 0x07;
    return s;
  }
  const int fg = attr & 0x07;
  const int bg = (attr >> 4) & 0x07;
  const bool intense = (attr & 0x08) != 0;
  if (bg == 0 && fg == 0) {
    s = {0, 0, false, false, true};
  } else if (bg == 7 && fg == 0) {
    s.fg = 0;
    s.bg = 7;
  } else if (bg == 7 && fg == 7) {  // white on white: a lit block with nothing readable
    s = {7, 7, false, false, true};
  } else {
    s.fg = intense ? 15 : 7;
    s.bg = 0;
    s.underline = fg == 1;
  }
  return s;
}

namespace {

using Pen = TextRenderer::Pen;

// What the terminal needs to show s at depth.
Pen pen_for(const CellStyle& s, ColourDepth depth) {
  switch (depth) {
    case ColourDepth::none:
      return {-1, -1, (s.fg & 8) != 0, s.blink, s.underline, luminance(s.bg) > luminance(s.fg)};
    case ColourDepth::c8: return {s.fg & 7, s.bg, (s.fg & 8) != 0, s.blink, s.underline, false};
    default: return {s.fg, s.bg, false, s.blink, s.underline, false};
  }
}

void flag(std::string& p, bool want, const char* on, const char* off) {
  if (!p.empty()) p += ';';
  p += want ? on : off;
}

// The parameters that take pen to want; the foreground only where the glyph shows it.
// Without colours the terminal may be a VT100, which turns attributes off by a reset only:
// then the change is impossible and ok is false.
std::string pen_change(const Pen& pen, const Pen& want, bool with_fg, ColourDepth depth, bool& ok) {
  std::string p;
  ok = true;
  if (depth == ColourDepth::none &&
      ((pen.bold && !want.bold) || (pen.blink && !want.blink) ||
       (pen.underline && !want.underline) || (pen.reverse && !want.reverse))) {
    ok = false;
    return p;
  }
  if (with_fg && pen.fg != want.fg) append_colour(p, true, want.fg, depth);
  if (pen.bg != want.bg) append_colour(p, false, want.bg, depth);
  if (pen.bold != want.bold) flag(p, want.bold, "1", "22");
  if (pen.blink != want.blink) flag(p, want.blink, "5", "25");
  if (pen.underline != want.underline) flag(p, want.underline, "4", "24");
  if (pen.reverse != want.reverse) flag(p, want.reverse, "7", "27");
  return p;
}

// The shorter of a change from pen (nullptr: unknown) and a reset followed by the change from
// the defaults; reset tells which it is.
std::string pen_sgr(const Pen* pen, const Pen& want, bool with_fg, ColourDepth depth, bool& reset) {
  bool ok = true;
  std::string from_defaults = "0";
  const std::string after = pen_change(Pen{}, want, with_fg, depth, ok);
  if (!after.empty()) from_defaults += ';' + after;
  reset = true;
  if (pen == nullptr) return from_defaults;
  std::string diff = pen_change(*pen, want, with_fg, depth, ok);
  if (!ok || diff.size() > from_defaults.size()) return from_defaults;
  reset = false;
  return diff;
}

std::string number(int n) { return std::to_string(n); }

// The cheapest sequence that takes the cursor from (r0, c0) to (r, c); r0 or c0 is -1 where
// unknown. Line feed and carriage return are plain moves: the terminal is in raw output mode,
// and the target row is never below the screen's last, so a line feed never scrolls.
// column_moves: the terminal moves to a column of its row (CHA).
std::string cursor_move(int r0, int c0, int r, int c, bool column_moves) {
  std::string best = c == 0 ? (r == 0 ? std::string("\x1b[H") : "\x1b[" + number(r + 1) + "H")
                            : "\x1b[" + number(r + 1) + ";" + number(c + 1) + "H";
  if (r0 < 0) return best;
  std::string v;
  const int dr = r - r0;
  if (dr == 1) v = "\n";
  else if (dr > 1) v = "\x1b[" + number(dr) + "B";
  else if (dr == -1) v = "\x1b[A";
  else if (dr < -1) v = "\x1b[" + number(-dr) + "A";
  std::string h;
  if (c != c0) {
    if (column_moves) h = "\x1b[" + number(c + 1) + "G";
    else if (c != 0 && c0 < 0) return best;
    auto consider = [&h](std::string s) {
      if (h.empty() || s.size() < h.size()) h = std::move(s);
    };
    if (c == 0) consider("\r");
    if (c0 >= 0) {
      const int dc = c - c0;
      if (dc == 1) consider("\x1b[C");
      else if (dc > 1) consider("\x1b[" + number(dc) + "C");
      else if (dc == -1) consider("\b");
      else consider("\x1b[" + number(-dc) + "D");
    }
  }
  return v.size() + h.size() < best.size() ? v + h : best;
}

bool blank_glyph(uint8_t ch) { return machine::cp437_glyph(ch) == U' '; }

}  // namespace

std::string sgr_change(const CellStyle& from, const CellStyle& to, ColourDepth depth,
                       bool from_known) {
  bool reset = false;
  const Pen want = pen_for(to, depth);
  if (!from_known) return pen_sgr(nullptr, want, true, depth, reset);
  const Pen pen = pen_for(from, depth);
  return pen_sgr(&pen, want, true, depth, reset);
}

bool text_view(const Frame& f, int cols, int lines, TextView& out) {
  if (cols < kCols || lines < kRows - 1) return false;
  out = TextView{};
  out.left = (cols - kCols) / 2;
  if (lines >= kRows) {
    out.top = (lines - kRows) / 2;
    return true;
  }
  const int cursor = f.cursor_visible ? f.cursor_row : -1;
  auto same_rows = [&f](int a, int b) {
    return std::equal(f.text.begin() + a * kCols * 2, f.text.begin() + (a + 1) * kCols * 2,
                      f.text.begin() + b * kCols * 2);
  };
  int drop = cursor == 0 ? kRows - 1 : 0;
  for (int r = 1; r < kRows; ++r) {
    if (r != cursor && same_rows(r, r - 1)) {
      drop = r;
      break;
    }
  }
  out.count = kRows - 1;
  for (int i = 0, r = 0; r < kRows; ++r)
    if (r != drop) out.rows[static_cast<size_t>(i++)] = static_cast<int8_t>(r);
  out.rows[kRows - 1] = -1;
  return true;
}

void TextRenderer::invalidate(bool attributes_reset) {
  valid_ = false;
  pen_known_ = attributes_reset;
  pen_ = Pen{};
  cur_r_ = cur_c_ = -1;
  cursor_shown_known_ = false;
  if (attributes_reset) in_acs_ = false;
}

void TextRenderer::set_view(const TextView& v) {
  // Another row left out needs no more than the rows that now show other cells.
  if (v.top != view_.top || v.left != view_.left || v.count != view_.count) valid_ = false;
  view_ = v;
}

void TextRenderer::leave_acs(std::string& out) {
  if (!in_acs_) return;
  out += style_.rmacs;
  in_acs_ = false;
}

void TextRenderer::move_to(int r, int c, std::string& out) {
  if (r == cur_r_ && c == cur_c_) return;
  out += cursor_move(cur_r_, cur_c_, r, c, style_.column_moves);
  cur_r_ = r;
  cur_c_ = c;
}

void TextRenderer::set_pen(const CellStyle& s, bool with_fg, std::string& out) {
  Pen want = pen_for(s, style_.depth);
  if (!with_fg) {
    want.fg = pen_.fg;
    want.bold = pen_.bold;
    want.blink = want.underline = false;
  }
  if (pen_known_ && pen_ == want) return;
  bool reset = false;
  const std::string p = pen_sgr(pen_known_ ? &pen_ : nullptr, want, with_fg, style_.depth, reset);
  if (!p.empty()) out += "\x1b[" + p + "m";
  if (reset && !with_fg) {  // a reset gave the terminal's own foreground, not bold
    want.fg = -1;
    want.bold = false;
  }
  pen_ = want;
  pen_known_ = true;
}

bool TextRenderer::pen_is(const CellStyle& s) const {
  return pen_known_ && pen_ == pen_for(s, style_.depth);
}

void TextRenderer::render(const Frame& f, std::string& out) {
  struct Run {
    int v, c0, c1;  // cells [c0, c1) of the view's row v
  };
  const TextView& view = view_;
  auto src = [&view](int v) { return static_cast<int>(view.rows[static_cast<size_t>(v)]); };
  auto cell_of = [&f](int r, int c) {
    return static_cast<uint16_t>(f.ch(r, c) | (f.attr(r, c) << 8));
  };
  auto same = [&](int v, int c) {
    return valid_ && shown_[static_cast<size_t>(v * kCols + c)] == cell_of(src(v), c);
  };
  std::vector<Run> runs;
  for (int v = 0; v < view.count; ++v) {
    int c = 0;
    while (c < kCols) {
      if (same(v, c)) {
        ++c;
        continue;
      }
      const int start = c;
      while (c < kCols && !same(v, c)) ++c;
      runs.push_back({v, start, c});
    }
  }
  // Start with a run in the style the terminal is already in: one SGR fewer per frame.
  for (size_t k = 0; k < runs.size(); ++k) {
    if (pen_is(cell_style(f.attr(src(runs[k].v), runs[k].c0), f.mono))) {
      std::rotate(runs.begin(), runs.begin() + static_cast<std::ptrdiff_t>(k),
                  runs.begin() + static_cast<std::ptrdiff_t>(k + 1));
      break;
    }
  }
  // A cell that shows no glyph and no underline; where the terminal erases in the background
  // colour, a run of them is one erase instead of a space each. A reverse blank is no
  // background colour an erase could paint.
  auto erasable = [&f, this](int r, int c) {
    const CellStyle s = cell_style(f.attr(r, c), f.mono);
    return !s.underline && (s.hidden || blank_glyph(f.ch(r, c))) &&
           !pen_for(s, style_.depth).reverse;
  };
  const GlyphTable* glyphs = style_.glyphs.get();
  for (const Run& run : runs) {
    const int r = src(run.v);
    const int tr = view.top + run.v;
    move_to(tr, view.left + run.c0, out);
    int c = run.c0;
    while (c < run.c1) {
      const CellStyle s = cell_style(f.attr(r, c), f.mono);
      if (style_.erase && erasable(r, c)) {
        int e = c + 1;
        while (e < run.c1 && erasable(r, e) && cell_style(f.attr(r, e), f.mono).bg == s.bg) ++e;
        const int n = e - c;
        const std::string ech = "\x1b[" + number(n) + "X";
        const std::string skip = e < run.c1 ? "\x1b[" + number(n) + "C" : std::string();
        if (ech.size() + skip.size() < static_cast<size_t>(n)) {
          set_pen(s, false, out);
          out += ech;
          out += skip;
          for (int k = c; k < e; ++k)
            shown_[static_cast<size_t>(run.v * kCols + k)] = cell_of(r, k);
          if (e < run.c1) cur_c_ = view.left + e;
          c = e;
          continue;
        }
      }
      set_pen(s, true, out);
      const uint8_t ch = s.hidden ? ' ' : f.ch(r, c);
      const bool acs = glyphs != nullptr && glyphs->acs[ch];
      if (acs != in_acs_) {
        out += acs ? style_.smacs : style_.rmacs;
        in_acs_ = acs;
      }
      out += glyphs != nullptr ? std::string_view(glyphs->text[ch]) : machine::cp437_utf8(ch);
      shown_[static_cast<size_t>(run.v * kCols + c)] = cell_of(r, c);
      ++c;
      // Autowrap is off: after the last column the cursor stays on this row, but at column 80
      // or beyond as wide as the terminal is.
      cur_c_ = c < kCols ? view.left + c : -1;
    }
  }
  valid_ = true;
  int cursor_v = -1;
  for (int v = 0; v < view.count; ++v)
    if (src(v) == f.cursor_row) cursor_v = v;
  const bool show = f.cursor_visible && cursor_v >= 0 && f.cursor_col >= 0 && f.cursor_col < kCols;
  if (show) move_to(view.top + cursor_v, view.left + f.cursor_col, out);
  if (!cursor_shown_known_ || cursor_shown_ != show) {
    out += show ? style_.cursor_on : style_.cursor_off;
    cursor_shown_ = show;
    cursor_shown_known_ = true;
  }
}

}  // namespace host
