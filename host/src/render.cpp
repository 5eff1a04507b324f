#include "render.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "cp437.h"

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

std::string sgr_change(const CellStyle& from, const CellStyle& to, ColourDepth depth,
                       bool from_known) {
  std::string p;
  if (!from_known) {
    p = "0";
    append_colour(p, true, to.fg, depth);
    append_colour(p, false, to.bg, depth);
    if (to.blink) p += ";5";
    if (to.underline) p += ";4";
    return p;
  }
  if (from.fg != to.fg) append_colour(p, true, to.fg, depth);
  if (from.bg != to.bg) append_colour(p, false, to.bg, depth);
  if (from.blink != to.blink) p += p.empty() ? (to.blink ? "5" : "25") : (to.blink ? ";5" : ";25");
  if (from.underline != to.underline)
    p += p.empty() ? (to.underline ? "4" : "24") : (to.underline ? ";4" : ";24");
  return p;
}

void TextRenderer::invalidate() {
  valid_ = false;
  style_known_ = false;
  cur_r_ = cur_c_ = -1;
  cursor_shown_known_ = false;
}

void TextRenderer::move_to(int r, int c, std::string& out) {
  if (r == cur_r_ && c == cur_c_) return;
  if (r == cur_r_ && c > cur_c_ && cur_c_ >= 0) {
    const int n = c - cur_c_;
    out += n == 1 ? std::string("\x1b[C") : "\x1b[" + std::to_string(n) + "C";
  } else if (c == 0) {
    out += r == 0 ? std::string("\x1b[H") : "\x1b[" + std::to_string(r + 1) + "H";
  } else {
    out += "\x1b[" + std::to_string(r + 1) + ";" + std::to_string(c + 1) + "H";
  }
  cur_r_ = r;
  cur_c_ = c;
}

void TextRenderer::set_style(const CellStyle& s, std::string& out) {
  // The effects that do not change the look of the glyph need no SGR of their own.
  CellStyle want = s;
  want.hidden = false;
  if (style_known_ && style_ == want) return;
  const std::string p = sgr_change(style_, want, depth_, style_known_);
  if (!p.empty()) out += "\x1b[" + p + "m";
  style_ = want;
  style_known_ = true;
}

void TextRenderer::render(const Frame& f, std::string& out) {
  struct Run {
    int r, c0, c1;  // cells [c0, c1) of row r
  };
  std::vector<Run> runs;
  for (int r = 0; r < kRows; ++r) {
    int c = 0;
    while (c < kCols) {
      const auto i = static_cast<size_t>(r * kCols + c);
      const uint16_t cell = static_cast<uint16_t>(f.ch(r, c) | (f.attr(r, c) << 8));
      if (valid_ && shown_[i] == cell) {
        ++c;
        continue;
      }
      const int start = c;
      while (c < kCols) {
        const auto j = static_cast<size_t>(r * kCols + c);
        const uint16_t v = static_cast<uint16_t>(f.ch(r, c) | (f.attr(r, c) << 8));
        if (valid_ && shown_[j] == v) break;
        ++c;
      }
      runs.push_back({r, start, c});
    }
  }
  // Start with a run in the style the terminal is already in: one SGR fewer per frame.
  if (style_known_) {
    for (size_t k = 0; k < runs.size(); ++k) {
      CellStyle s = cell_style(f.attr(runs[k].r, runs[k].c0), f.mono);
      s.hidden = false;
      if (s == style_) {
        std::rotate(runs.begin(), runs.begin() + static_cast<std::ptrdiff_t>(k),
                    runs.begin() + static_cast<std::ptrdiff_t>(k + 1));
        break;
      }
    }
  }
  for (const Run& run : runs) {
    move_to(run.r, run.c0, out);
    for (int c = run.c0; c < run.c1; ++c) {
      const CellStyle s = cell_style(f.attr(run.r, c), f.mono);
      set_style(s, out);
      out += s.hidden ? std::string_view(" ") : cp437_utf8(f.ch(run.r, c));
      shown_[static_cast<size_t>(run.r * kCols + c)] =
          static_cast<uint16_t>(f.ch(run.r, c) | (f.attr(run.r, c) << 8));
    }
    // With autowrap off the cursor stays on the last column after the last one is written.
    cur_c_ = run.c1 >= kCols ? -1 : run.c1;
    if (cur_c_ < 0) cur_r_ = -1;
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
