#include "logos.h"

#include <algorithm>
#include <string_view>

#include "pcservices/video.h"

namespace demo {
namespace {

// 5x7 capitals for the few words the logos spell; bit 4 is the leftmost column.
struct Glyph {
  char c;
  std::array<uint8_t, 7> rows;
};
constexpr Glyph kFont[] = {
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
};

bool GlyphPixel(char c, int x, int y) {
  for (const Glyph& g : kFont) {
    if (g.c == c) return (g.rows[static_cast<std::size_t>(y)] >> (4 - x) & 1) != 0;
  }
  return false;
}

// A picture of colour numbers, one byte a pixel.
class Canvas {
 public:
  Canvas(int width, int height) : w_(width), h_(height), px_(static_cast<std::size_t>(width * height)) {}
  int width() const { return w_; }
  int height() const { return h_; }
  uint8_t at(int x, int y) const { return px_[static_cast<std::size_t>(y * w_ + x)]; }
  void set(int x, int y, uint8_t colour) {
    if (x >= 0 && y >= 0 && x < w_ && y < h_) px_[static_cast<std::size_t>(y * w_ + x)] = colour;
  }
  void fill(int x0, int y0, int x1, int y1, uint8_t colour) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) set(x, y, colour);
  }
  void frame(int x0, int y0, int x1, int y1, int thickness, uint8_t colour) {
    fill(x0, y0, x1, y0 + thickness, colour);
    fill(x0, y1 - thickness, x1, y1, colour);
    fill(x0, y0, x0 + thickness, y1, colour);
    fill(x1 - thickness, y0, x1, y1, colour);
  }
  // Text centred on the picture with its top at y; each font pixel sx by sy pixels.
  void text(std::string_view s, int y, int sx, int sy, uint8_t colour) {
    const int advance = 6 * sx;
    int x = (w_ - static_cast<int>(s.size()) * advance + sx) / 2;
    for (char c : s) {
      for (int gy = 0; gy < 7; ++gy)
        for (int gx = 0; gx < 5; ++gx)
          if (GlyphPixel(c, gx, gy)) fill(x + gx * sx, y + gy * sy, x + (gx + 1) * sx, y + (gy + 1) * sy, colour);
      x += advance;
    }
  }

 private:
  int w_, h_;
  std::vector<uint8_t> px_;
};

// The same picture at any size: a framed panel, colour bands and the two words.
Canvas Draw(int width, int height, int colours, uint8_t title, uint8_t bands_from) {
  Canvas c(width, height);
  const int unit = std::max(1, height / 50);
  const int sx = std::max(1, width / 80);
  c.frame(2 * sx, 2 * unit, width - 2 * sx, height - 2 * unit, unit, title);
  const int band_top = height * 3 / 4;
  const int bands = std::max(1, colours - bands_from);
  for (int i = 0; i < bands; ++i) {
    const int x0 = 6 * sx + i * (width - 12 * sx) / bands;
    const int x1 = 6 * sx + (i + 1) * (width - 12 * sx) / bands;
    c.fill(x0, band_top, x1, band_top + 4 * unit, static_cast<uint8_t>(bands_from + i));
  }
  c.text("PC SUITE", height / 8, std::max(1, width / 64), std::max(1, height / 28), title);
  c.text("DEMO SITE", height * 9 / 20, std::max(1, width / 128), std::max(1, height / 50),
         static_cast<uint8_t>(colours - 1));
  return c;
}

}  // namespace

std::vector<uint8_t> MonoLogo() {
  std::vector<uint8_t> cells(4000, 0);
  auto put = [&cells](int row, int col, uint8_t ch, uint8_t attr) {
    const auto at = static_cast<std::size_t>((row * 80 + col) * 2);
    cells[at] = ch;
    cells[at + 1] = attr;
  };
  for (int r = 0; r < 25; ++r)
    for (int col = 0; col < 80; ++col) put(r, col, ' ', 7);
  for (int col = 1; col < 79; ++col) {
    put(0, col, 205, 15);
    put(24, col, 205, 15);
  }
  for (int r = 1; r < 24; ++r) {
    put(r, 0, 186, 15);
    put(r, 79, 186, 15);
  }
  put(0, 0, 201, 15);
  put(0, 79, 187, 15);
  put(24, 0, 200, 15);
  put(24, 79, 188, 15);
  constexpr std::string_view kTitle = "PC SUITE";
  const int left = (80 - static_cast<int>(kTitle.size()) * 6 + 1) / 2;
  for (std::size_t i = 0; i < kTitle.size(); ++i)
    for (int gy = 0; gy < 7; ++gy)
      for (int gx = 0; gx < 5; ++gx)
        if (GlyphPixel(kTitle[i], gx, gy)) put(4 + gy, left + static_cast<int>(i) * 6 + gx, 219, 15);
  auto centre = [&put](int row, std::string_view s, uint8_t attr) {
    const int col = (80 - static_cast<int>(s.size())) / 2;
    for (std::size_t i = 0; i < s.size(); ++i) put(row, col + static_cast<int>(i), static_cast<uint8_t>(s[i]), attr);
  };
  centre(14, " Demo site ", 112);
  centre(17, "A menu-driven suite of modules", 7);
  centre(21, "Strike [Enter] to continue, [Esc] to end.", 7);
  return cells;
}

EgaLogo MakeEgaLogo() {
  EgaLogo logo{};
  // The standard EGA colours of attributes 0-15.
  logo.palette = {0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63};
  const Canvas c = Draw(640, 350, 16, 14, 1);
  for (int plane = 0; plane < 4; ++plane) {
    std::vector<uint8_t> bytes(28000, 0);
    for (int y = 0; y < 350; ++y)
      for (int x = 0; x < 640; ++x)
        if ((c.at(x, y) >> plane & 1) != 0)
          bytes[static_cast<std::size_t>(y * 80 + x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
    logo.streams[static_cast<std::size_t>(plane)] = pc::picture::encode(bytes);
  }
  return logo;
}

std::vector<uint8_t> CgaLogo() {
  const Canvas c = Draw(320, 200, 4, 1, 1);
  std::vector<uint8_t> memory(16384, 0);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x) {
      const auto at = static_cast<std::size_t>((y % 2) * 8192 + (y / 2) * 80 + x / 4);
      memory[at] |= static_cast<uint8_t>((c.at(x, y) & 3) << (6 - 2 * (x % 4)));
    }
  return pc::picture::encode(memory);
}

}  // namespace demo
