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
      static const auto table = [] {
        std::array<int, 16> t{};
        for (int i = 0; i < 16; ++i) t[static_cast<size_t>(i)] = nearest_256(pc_rgb(i));
        return t;
      }();
      out += fg ? "38;5;" : "48;5;";
      out += std::to_string(table[static_cast<size_t>(pc & 15)]);
      return;
    }
    case ColourDepth::c16:
      if (fg) out += std::to_string((pc & 8 ? 90 : 30) + ansi_of(pc & 7));
      else out += std::to_string((pc & 8 ? 100 : 40) + ansi_of(pc & 7));
      return;
  }
}

}  // namespace

ColourDepth detect_colour_depth() {
  auto env = [](const char* n) {
    const char* v = std::getenv(n);
    return std::string_view(v != nullptr ? v : "");
  };
  const std::string_view forced = env("PCHOST_COLORS");
  if (forced == "16") return ColourDepth::c16;
  if (forced == "256") return ColourDepth::c256;
  if (forced == "direct") return ColourDepth::direct;
  const std::string_view ct = env("COLORTERM");
  if (ct == "truecolor" || ct == "24bit") return ColourDepth::direct;
  const std::string_view term = env("TERM");
  if (term.find("direct") != std::string_view::npos) return ColourDepth::direct;
  if (term.find("256") != std::string_view::npos) return ColourDepth::c256;
  return ColourDepth::c16;
}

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

// What the terminal's SGR state is known to be: after a reset its colours are the terminal's
// own defaults (-1), which no PC colour matches.
struct Pen {
  int fg = -1, bg = -1;
  bool blink = false, underline = false;
};

// The parameters that take pen to want; the foreground only where the glyph shows it.
std::string pen_change(const Pen& pen, const Pen& want, bool with_fg, ColourDepth depth) {
  std::string p;
  if (with_fg && pen.fg != want.fg) append_colour(p, true, want.fg, depth);
  if (pen.bg != want.bg) append_colour(p, false, want.bg, depth);
  if (pen.blink != want.blink) p += p.empty() ? (want.blink ? "5" : "25") : (want.blink ? ";5" : ";25");
  if (pen.underline != want.underline)
    p += p.empty() ? (want.underline ? "4" : "24") : (want.underline ? ";4" : ";24");
  return p;
}

// The shorter of a change from pen (nullptr: unknown) and a reset followed by the change from
// the defaults; reset tells which it is.
std::string pen_sgr(const Pen* pen, const Pen& want, bool with_fg, ColourDepth depth,
                    bool& reset) {
  std::string from_defaults = "0";
  const std::string after = pen_change(Pen{}, want, with_fg, depth);
  if (!after.empty()) from_defaults += ';' + after;
  reset = true;
  if (pen == nullptr) return from_defaults;
  std::string diff = pen_change(*pen, want, with_fg, depth);
  if (diff.size() > from_defaults.size()) return from_defaults;
  reset = false;
  return diff;
}

Pen pen_of(const CellStyle& s) { return {s.fg, s.bg, s.blink, s.underline}; }

std::string number(int n) { return std::to_string(n); }

// The cheapest sequence that takes the cursor from (r0, c0) to (r, c); r0 or c0 is -1 where
// unknown. Line feed and carriage return are plain moves: the terminal is in raw output mode,
// and the target row is never below the screen's last, so a line feed never scrolls.
std::string cursor_move(int r0, int c0, int r, int c) {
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
    h = "\x1b[" + number(c + 1) + "G";
    auto consider = [&h](std::string s) {
      if (s.size() < h.size()) h = std::move(s);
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
  return from_known ? pen_change(pen_of(from), pen_of(to), true, depth)
                    : pen_sgr(nullptr, pen_of(to), true, depth, reset);
}

void TextRenderer::invalidate(bool attributes_reset) {
  valid_ = false;
  pen_known_ = attributes_reset;
  pen_fg_ = pen_bg_ = -1;
  pen_blink_ = pen_underline_ = false;
  cur_r_ = cur_c_ = -1;
  cursor_shown_known_ = false;
}

void TextRenderer::move_to(int r, int c, std::string& out) {
  if (r == cur_r_ && c == cur_c_) return;
  out += cursor_move(cur_r_, cur_c_, r, c);
  cur_r_ = r;
  cur_c_ = c;
}

void TextRenderer::set_pen(const CellStyle& s, bool with_fg, std::string& out) {
  const Pen want{with_fg ? s.fg : pen_fg_, s.bg, with_fg && s.blink, with_fg && s.underline};
  const Pen pen{pen_fg_, pen_bg_, pen_blink_, pen_underline_};
  if (pen_known_ && pen.fg == want.fg && pen.bg == want.bg && pen.blink == want.blink &&
      pen.underline == want.underline)
    return;
  bool reset = false;
  const std::string p = pen_sgr(pen_known_ ? &pen : nullptr, want, with_fg, depth_, reset);
  if (!p.empty()) out += "\x1b[" + p + "m";
  pen_fg_ = reset && !with_fg ? -1 : want.fg;  // a reset gave the terminal's own foreground
  pen_bg_ = want.bg;
  pen_blink_ = want.blink;
  pen_underline_ = want.underline;
  pen_known_ = true;
}

bool TextRenderer::pen_is(const CellStyle& s) const {
  return pen_known_ && pen_fg_ == s.fg && pen_bg_ == s.bg && pen_blink_ == s.blink &&
         pen_underline_ == s.underline;
}

void TextRenderer::render(const Frame& f, std::string& out) {
  struct Run {
    int r, c0, c1;  // cells [c0, c1) of row r
  };
  auto cell_of = [&f](int r, int c) {
    return static_cast<uint16_t>(f.ch(r, c) | (f.attr(r, c) << 8));
  };
  std::vector<Run> runs;
  for (int r = 0; r < kRows; ++r) {
    int c = 0;
    while (c < kCols) {
      if (valid_ && shown_[static_cast<size_t>(r * kCols + c)] == cell_of(r, c)) {
        ++c;
        continue;
      }
      const int start = c;
      while (c < kCols && !(valid_ && shown_[static_cast<size_t>(r * kCols + c)] == cell_of(r, c)))
        ++c;
      runs.push_back({r, start, c});
    }
  }
  // Start with a run in the style the terminal is already in: one SGR fewer per frame.
  for (size_t k = 0; k < runs.size(); ++k) {
    if (pen_is(cell_style(f.attr(runs[k].r, runs[k].c0), f.mono))) {
      std::rotate(runs.begin(), runs.begin() + static_cast<std::ptrdiff_t>(k),
                  runs.begin() + static_cast<std::ptrdiff_t>(k + 1));
      break;
    }
  }
  // A cell that shows no glyph and no underline; where the terminal erases in the background
  // colour, a run of them is one erase instead of a space each.
  auto erasable = [&f](int r, int c) {
    const CellStyle s = cell_style(f.attr(r, c), f.mono);
    return !s.underline && (s.hidden || blank_glyph(f.ch(r, c)));
  };
  for (const Run& run : runs) {
    move_to(run.r, run.c0, out);
    int c = run.c0;
    while (c < run.c1) {
      const CellStyle s = cell_style(f.attr(run.r, c), f.mono);
      if (erase_ && erasable(run.r, c)) {
        int e = c + 1;
        while (e < run.c1 && erasable(run.r, e) && cell_style(f.attr(run.r, e), f.mono).bg == s.bg)
          ++e;
        const int n = e - c;
        const std::string ech = "\x1b[" + number(n) + "X";
        const std::string skip = e < run.c1 ? "\x1b[" + number(n) + "C" : std::string();
        if (ech.size() + skip.size() < static_cast<size_t>(n)) {
          set_pen(s, false, out);
          out += ech;
          out += skip;
          for (int k = c; k < e; ++k) shown_[static_cast<size_t>(run.r * kCols + k)] = cell_of(run.r, k);
          if (e < run.c1) cur_c_ = e;
          c = e;
          continue;
        }
      }
      set_pen(s, true, out);
      out += s.hidden ? std::string_view(" ") : machine::cp437_utf8(f.ch(run.r, c));
      shown_[static_cast<size_t>(run.r * kCols + c)] = cell_of(run.r, c);
      ++c;
      // Autowrap is off: after the last column the cursor stays on this row, but at column 80
      // or beyond as wide as the terminal is.
      cur_c_ = c < kCols ? c : -1;
    }
  }
  valid_ = true;
  const bool show = f.cursor_visible && f.cursor_row >= 0 && f.cursor_row < kRows &&
                    f.cursor_col >= 0 && f.cursor_col < kCols;
  if (show) move_to(f.cursor_row, f.cursor_col, out);
  if (!cursor_shown_known_ || cursor_shown_ != show) {
    out += show ? "\x1b[?25h" : "\x1b[?25l";
    cursor_shown_ = show;
    cursor_shown_known_ = true;
  }
}

}  // namespace host
