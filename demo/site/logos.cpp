#include "logos.h"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace demo {
namespace {

// The picture is drawn in blocks of 8x7 pixels, 80x50 of them: a block is half a text cell
// of the 80x25 screen, so the mono logo, made of half-block characters, keeps every shape
// the EGA shows.
constexpr int kBlocksX = 80, kBlocksY = 50, kBlockW = 8, kBlockH = 7;

// Capitals for the few words the logo spells; the highest of a font's width bits is the
// leftmost column.
struct Glyph {
  char c;
  std::array<uint8_t, 7> rows;
};
struct Font {
  int width, height;
  std::span<const Glyph> glyphs;
};
constexpr Glyph kLarge[] = {
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
};
// Three columns: one block a font pixel is the smallest the mono logo draws.
constexpr Glyph kSmall[] = {
    {'D', {0x6, 0x5, 0x5, 0x5, 0x6}}, {'E', {0x7, 0x4, 0x6, 0x4, 0x7}},
    {'I', {0x7, 0x2, 0x2, 0x2, 0x7}}, {'M', {0x5, 0x7, 0x7, 0x5, 0x5}},
    {'O', {0x7, 0x5, 0x5, 0x5, 0x7}}, {'S', {0x3, 0x4, 0x2, 0x1, 0x6}},
    {'T', {0x7, 0x2, 0x2, 0x2, 0x2}},
};
constexpr Font kLargeFont{5, 7, kLarge};
constexpr Font kSmallFont{3, 5, kSmall};

bool glyph_pixel(const Font& font, char c, int x, int y) {
  for (const Glyph& g : font.glyphs) {
    if (g.c == c) return (g.rows[static_cast<std::size_t>(y)] >> (font.width - 1 - x) & 1) != 0;
  }
  return false;
}

// A picture of colour numbers, one byte a block.
class Canvas {
 public:
  uint8_t at(int x, int y) const { return px_[static_cast<std::size_t>(y * kBlocksX + x)]; }
  void fill(int x0, int y0, int x1, int y1, uint8_t colour) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        if (x >= 0 && y >= 0 && x < kBlocksX && y < kBlocksY)
          px_[static_cast<std::size_t>(y * kBlocksX + x)] = colour;
  }
  void frame(int x0, int y0, int x1, int y1, uint8_t colour) {
    fill(x0, y0, x1, y0 + 1, colour);
    fill(x0, y1 - 1, x1, y1, colour);
    fill(x0, y0, x0 + 1, y1, colour);
    fill(x1 - 1, y0, x1, y1, colour);
  }
  // Text centred with its top at y, a column between letters; each font pixel sx by sy blocks.
  void text(std::string_view s, const Font& font, int y, int sx, int sy, uint8_t colour) {
    const int advance = (font.width + 1) * sx;
    int x = (kBlocksX - static_cast<int>(s.size()) * advance + sx) / 2;
    for (char c : s) {
      for (int gy = 0; gy < font.height; ++gy)
        for (int gx = 0; gx < font.width; ++gx)
          if (glyph_pixel(font, c, gx, gy))
            fill(x + gx * sx, y + gy * sy, x + (gx + 1) * sx, y + (gy + 1) * sy, colour);
      x += advance;
    }
  }

 private:
  std::array<uint8_t, kBlocksX * kBlocksY> px_{};
};

// A framed panel, the two words and a band of every colour but black, in the EGA's default
// colours of attributes 0-15.
Canvas draw() {
  constexpr uint8_t kYellow = 14, kWhite = 15;
  Canvas c;
  c.frame(2, 2, kBlocksX - 2, kBlocksY - 2, kYellow);
  c.text("PC SUITE", kLargeFont, 6, 1, 2, kYellow);
  c.text("DEMO SITE", kSmallFont, 25, 1, 1, kWhite);
  constexpr int kBands = 15, kBandW = 4, kBandsLeft = (kBlocksX - kBands * kBandW) / 2,
                kBandTop = 36;
  for (int i = 0; i < kBands; ++i)
    c.fill(kBandsLeft + i * kBandW, kBandTop, kBandsLeft + (i + 1) * kBandW, kBandTop + 4,
           static_cast<uint8_t>(1 + i));
  return c;
}

}  // namespace

shot::Image draw_logo() {
  constexpr std::array<uint8_t, 16> kDefaultPalette = {0,  1,  2,  3,  4,  5,  20, 7,
                                                       56, 57, 58, 59, 60, 61, 62, 63};
  const Canvas c = draw();
  shot::Image image;
  image.width = kBlocksX * kBlockW;
  image.height = kBlocksY * kBlockH;
  image.rgb.reserve(static_cast<std::size_t>(image.width * image.height * 3));
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const auto rgb = shot::ega_colour(kDefaultPalette[c.at(x / kBlockW, y / kBlockH)]);
      image.rgb.insert(image.rgb.end(), rgb.begin(), rgb.end());
    }
  return image;
}

}  // namespace demo
