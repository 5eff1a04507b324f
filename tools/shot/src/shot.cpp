/*
 * Copies the visible state of the machine into a Screen and turns that into pixels or an HTML
 * page. capture fills only the buffer its mode needs, and render picks the text, CGA or planar
 * painter by the same mode tests; each painter checks its buffer's size before indexing it. html
 * writes text cells as coloured spans through cell_look, which render_text uses too, so both agree
 * on colours; other modes go through render and encode_png. write_png and write_html chain these
 * steps, and after capture the machine is not consulted again.
 */
#include "shot/shot.h"

#include "machine/cp437.h"

#include <algorithm>
#include <cstdio>

#include "font.h"
#include "machine/machine.h"
#include "machine/memory.h"
#include "machine/video.h"

namespace shot {

using Rgb = std::array<uint8_t, 3>;

Rgb rgbi_colour(int index) {
  index &= 15;
  if (index == 6) return {0xAA, 0x55, 0x00};  // the monitor turns dark yellow into brown
  // Bits 2, 1 and 0 switch red, green and blue on at AA, and bit 3 adds 55 to all three: 12 gives
  // FF, 55, 55.
  auto level = [&](int bit) {
    return static_cast<uint8_t>(((index >> bit) & 1) * 0xAA + ((index >> 3) & 1) * 0x55);
  };
  return {level(2), level(1), level(0)};
}

Rgb ega_colour(int number) {
  // Red, green and blue have two bits each, worth AA and 55. Palette value 20 (bits 4 and 2) gives
  // AA, 55, 00, the same brown as RGBI colour 6.
  auto level = [&](int hi, int lo) {
    return static_cast<uint8_t>(((number >> hi) & 1) * 0xAA + ((number >> lo) & 1) * 0x55);
  };
  return {level(2, 5), level(1, 4), level(0, 3)};
}

namespace {

constexpr int kRows = 25;
constexpr size_t kCgaBytes = 0x4000;

struct Geometry {
  int width, height, bytes_per_row;
};

bool planar_geometry(uint8_t mode, Geometry& g) {
  switch (mode) {
    case 0x0D: g = {320, 200, 40}; return true;
    case 0x0E: g = {640, 200, 80}; return true;
    case 0x10: g = {640, 350, 80}; return true;
    case 0x12: g = {640, 480, 80}; return true;
    default: return false;
  }
}

bool cga_mode(uint8_t mode) { return mode >= 4 && mode <= 6; }

}  // namespace

bool text_mode(uint8_t mode) { return mode <= 3 || mode == 7; }

CellLook cell_look(const Screen& s, uint8_t attr) {
  if (s.mono) {
    constexpr Rgb kBlack{0, 0, 0}, kNormal{0xAA, 0xAA, 0xAA}, kBright{0xFF, 0xFF, 0xFF};
    int fg = attr & 7, bg = (attr >> 4) & 7;
    bool bright = (attr & 8) != 0;
    // Reverse is tested before hidden, since both have a foreground of 0. Attribute 70h is black
    // on grey, 00h invisible, 09h bright and underlined, and 71h keeps a black background because
    // only foreground 0 reverses.
    if (fg == 0 && bg == 7) return {kBlack, kNormal, false};  // reverse video
    if (fg == 0) return {kBlack, kBlack, false};              // not displayed
    return {bright ? kBright : kNormal, kBlack, fg == 1};
  }
  auto colour = [&](int index) {
    return s.cga_rgbi ? rgbi_colour(index) : ega_colour(s.palette[static_cast<size_t>(index)] & 63);
  };
  // Bit 7 is blink: the background has eight colours and the character is shown steadily.
  return {colour(attr & 15), colour((attr >> 4) & 7), false};
}

// The rows lie end to end, row r of character c at c * 16 + r, so 'A' (65) starts at byte 1040.
bool font_glyphs(std::array<uint8_t, 4096>& out, std::string& error) {
  std::string path;
  Font font;
  if (!find_font(path, error) || !load_font(path, font, error)) return false;
  for (size_t c = 0; c < 256; ++c)
    std::copy(font.glyphs[c].begin(), font.glyphs[c].end(),
              out.begin() + static_cast<long>(c * 16));
  return true;
}

namespace {

struct Canvas {
  // A reference, so the width is read at each set, and a Canvas may be made before start sizes the
  // picture, as render_cga does.
  Image& img;
  void set(int x, int y, const Rgb& c) {
    size_t at =
        (static_cast<size_t>(y) * static_cast<size_t>(img.width) + static_cast<size_t>(x)) * 3;
    img.rgb[at] = c[0];
    img.rgb[at + 1] = c[1];
    img.rgb[at + 2] = c[2];
  }
};

// Must run before the first Canvas::set, because set writes into rgb without growing it.
void start(Image& out, int w, int h) {
  out.width = w;
  out.height = h;
  out.rgb.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * 3, 0);
}

bool render_text(const Screen& s, Image& out, std::string& error) {
  std::string font_path;
  Font font;
  if (!find_font(font_path, error) || !load_font(font_path, font, error)) return false;
  const int cols = s.columns == 40 ? 40 : 80;
  // A 40-column cell has scale 2: it is 16 pixels wide, and x / scale uses each glyph bit twice.
  // Either way a row comes to 640 pixels.
  const int scale = 80 / cols;
  if (s.text.size() < static_cast<size_t>(cols * kRows * 2)) {
    error = "the text screen is incomplete";
    return false;
  }
  start(out, 640, 400);
  Canvas cv{out};
  for (int row = 0; row < kRows; ++row) {
    for (int col = 0; col < cols; ++col) {
      size_t at = static_cast<size_t>((row * cols + col) * 2);
      uint8_t ch = s.text[at], attr = s.text[at + 1];
      CellLook lk = cell_look(s, attr);
      const auto& glyph = font.glyphs[ch];
      bool cursor = s.cursor_shown && row == s.cursor_row && col == s.cursor_col;
      for (int y = 0; y < 16; ++y) {
        uint8_t bits = glyph[static_cast<size_t>(y)];
        // Scan lines run from 0 to 15 within the cell: the underline takes 14, the cursor 14 and
        // 15, both in the cell's foreground colour.
        bool line = (lk.underline && y == 14) || (cursor && y >= 14);
        for (int x = 0; x < 8 * scale; ++x) {
          bool on = line || ((bits >> (7 - x / scale)) & 1);
          cv.set(col * 8 * scale + x, row * 16 + y, on ? lk.fg : lk.bg);
        }
      }
    }
  }
  return true;
}

bool render_cga(const Screen& s, Image& out, std::string& error) {
  if (s.cga.size() < kCgaBytes) {
    error = "the graphics memory is incomplete";
    return false;
  }
  auto byte_of = [&](int x_byte, int y) {
    return s.cga[static_cast<size_t>((y & 1) * 0x2000 + (y >> 1) * 80 + x_byte)];
  };
  Canvas cv{out};
  if (s.mode == 6) {
    start(out, 640, 200);
    // In mode 6 the low four bits of cga_palette choose the foreground; in modes 4 and 5 the same
    // bits give the background.
    Rgb fg = rgbi_colour(s.cga_palette & 15), bg{0, 0, 0};
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 640; ++x) cv.set(x, y, (byte_of(x / 8, y) >> (7 - x % 8)) & 1 ? fg : bg);
    return true;
  }
  start(out, 320, 200);
  int intensity = (s.cga_palette & 0x10) ? 8 : 0;
  std::array<Rgb, 4> colours{};
  colours[0] = rgbi_colour(s.cga_palette & 15);
  static constexpr int kSets[3][3] = {{2, 4, 6}, {3, 5, 7}, {3, 4, 7}};
  // Bit 5 picks between green, red, brown and cyan, magenta, white; mode 5 has cyan, red, white
  // whatever the bit says. Bit 4 adds 8 to each, so brown 6 becomes yellow 14.
  const int* set = s.mode == 5 ? kSets[2] : kSets[(s.cga_palette >> 5) & 1];
  for (int i = 0; i < 3; ++i) colours[static_cast<size_t>(i) + 1] = rgbi_colour(set[i] + intensity);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x)
      cv.set(x, y, colours[static_cast<size_t>((byte_of(x / 4, y) >> (6 - 2 * (x % 4))) & 3)]);
  return true;
}

bool render_planar(const Screen& s, const Geometry& g, Image& out, std::string& error) {
  size_t need = static_cast<size_t>(g.bytes_per_row * g.height);
  for (const auto& p : s.planes) {
    if (p.size() < need) {
      error = "the graphics planes are incomplete";
      return false;
    }
  }
  start(out, g.width, g.height);
  Canvas cv{out};
  std::array<Rgb, 16> colours;
  for (size_t i = 0; i < 16; ++i) colours[i] = ega_colour(s.palette[i] & 63);
  for (int y = 0; y < g.height; ++y) {
    for (int x = 0; x < g.width; ++x) {
      size_t at = static_cast<size_t>(y * g.bytes_per_row + x / 8);
      int bit = 7 - x % 8, attr = 0;
      // Plane k supplies bit k of the palette index. Pixel x = 10 is bit 5 of byte 1 on its line;
      // set in planes 0 and 2 alone, it gives index 5.
      for (int k = 0; k < 4; ++k) attr |= ((s.planes[static_cast<size_t>(k)][at] >> bit) & 1) << k;
      cv.set(x, y, colours[static_cast<size_t>(attr)]);
    }
  }
  return true;
}

std::string hex(const Rgb& c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c[0], c[1], c[2]);
  return buf;
}

void append_html_char(std::string& out, uint8_t ch) {
  switch (ch) {
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    case '&': out += "&amp;"; break;
    default: out += machine::cp437_utf8(ch);
  }
}

std::string base64(std::span<const uint8_t> in) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  for (size_t i = 0; i < in.size(); i += 3) {
    // Three bytes become four digits, with = standing in for missing bytes: the single byte 4Dh
    // becomes TQ==.
    uint32_t v = static_cast<uint32_t>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<uint32_t>(in[i + 1]) << 8;
    if (i + 2 < in.size()) v |= in[i + 2];
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += i + 1 < in.size() ? kDigits[(v >> 6) & 63] : '=';
    out += i + 2 < in.size() ? kDigits[v & 63] : '=';
  }
  return out;
}

constexpr const char* kHtmlHead =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>PC screen</title>\n"
    "<style>pre{display:inline-block;margin:0;padding:0;background:#000;"
    "font-family:\"DejaVu Sans Mono\",monospace;line-height:1.15}</style></head>\n<body>\n";

}  // namespace

bool render(const Screen& s, Image& out, std::string& error) {
  Geometry g{};
  if (text_mode(s.mode)) return render_text(s, out, error);
  if (cga_mode(s.mode)) return render_cga(s, out, error);
  if (planar_geometry(s.mode, g)) return render_planar(s, g, out, error);
  char buf[64];
  std::snprintf(buf, sizeof buf, "video mode %02Xh cannot be drawn", s.mode);
  error = buf;
  return false;
}

bool html(const Screen& s, std::string& out, std::string& error) {
  out = kHtmlHead;
  if (!text_mode(s.mode)) {
    Image img;
    std::vector<uint8_t> png;
    if (!render(s, img, error) || !encode_png(img, png, error)) return false;
    out += "<img alt=\"PC screen\" src=\"data:image/png;base64," + base64(png) + "\">\n";
    out += "</body></html>\n";
    return true;
  }
  const int cols = s.columns == 40 ? 40 : 80;
  if (s.text.size() < static_cast<size_t>(cols * kRows * 2)) {
    error = "the text screen is incomplete";
    return false;
  }
  out += "<pre>";
  for (int row = 0; row < kRows; ++row) {
    int col = 0;
    while (col < cols) {
      // One span for each run of cells that look alike.
      CellLook first = cell_look(s, s.text[static_cast<size_t>((row * cols + col) * 2 + 1)]);
      out += "<span style=\"color:" + hex(first.fg) + ";background:" + hex(first.bg) +
             (first.underline ? ";text-decoration:underline" : "") + "\">";
      // Compares looks, not attributes, so 07h and 87h share a span. The first cell matches
      // itself, so each pass of the outer loop advances by at least one column.
      while (col < cols) {
        size_t at = static_cast<size_t>((row * cols + col) * 2);
        CellLook lk = cell_look(s, s.text[at + 1]);
        if (lk.fg != first.fg || lk.bg != first.bg || lk.underline != first.underline) break;
        append_html_char(out, s.text[at]);
        ++col;
      }
      out += "</span>";
    }
    out += '\n';
  }
  out += "</pre>\n</body></html>\n";
  return true;
}

Screen capture(const machine::Machine& m) {
  Screen s;
  s.mode = m.video().mode();
  s.mono = m.video().adapter() == machine::Adapter::mono || s.mode == 7;
  s.cga_rgbi = m.video().adapter() == machine::Adapter::cga;
  // A width other than 40 is taken as 80, which keeps the buffer size below in step with what
  // render_text and html expect.
  s.columns = m.memory().peekw(machine::kBiosDataSeg, machine::bda::kColumns) == 40 ? 40 : 80;
  s.palette = m.video().palette();
  s.cga_palette = m.memory().peek(machine::kBiosDataSeg, machine::bda::kCgaPalette);
  s.cursor_shown = m.video().cursor_visible();
  s.cursor_row = m.video().cursor_row();
  s.cursor_col = m.video().cursor_col();
  Geometry g{};
  if (text_mode(s.mode)) {
    s.text.resize(static_cast<size_t>(s.columns * kRows * 2));
    m.memory().read(m.video().text_segment(), 0, s.text);
  } else if (cga_mode(s.mode)) {
    s.cga.resize(kCgaBytes);
    m.memory().read(machine::kTextColourSeg, 0, s.cga);
  } else if (planar_geometry(s.mode, g)) {
    // The planes are copied at whatever length the adapter gives; render_planar checks that they
    // are long enough for the mode.
    for (int k = 0; k < 4; ++k) {
      auto p = m.video().plane(k);
      s.planes[static_cast<size_t>(k)].assign(p.begin(), p.end());
    }
  }
  return s;
}

bool write_png(const machine::Machine& m, const std::string& path, std::string& error,
               machine::Existing existing) {
  Image img;
  std::vector<uint8_t> bytes;
  // The file is not opened until the picture is complete, so a failed render leaves an existing
  // one alone. write_file_whole names the path in its own errors, so it is added only here.
  if (!render(capture(m), img, error) || !encode_png(img, bytes, error)) {
    error = path + ": " + error;
    return false;
  }
  return write_file_whole(path, bytes, error, existing);
}

bool write_html(const machine::Machine& m, const std::string& path, std::string& error,
                machine::Existing existing) {
  std::string text;
  if (!html(capture(m), text, error)) {
    error = path + ": " + error;
    return false;
  }
  return write_file_whole(
      path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), error, existing);
}

}  // namespace shot
