// The logo's image work: scaling, colours, packing and the files' bytes, all in memory.
#include "logo.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/logo_files.h"
#include "pcservices/video.h"

namespace pictool {

namespace {

// Perceptual weights for red, green and blue in the colour distance.
constexpr float kWr = 3.0f, kWg = 4.0f, kWb = 2.0f;

// A squared distance without the root, which is enough because results are only compared or
// summed. A difference of 10 costs 300 in red, 400 in green and 200 in blue.
float distance(float r, float g, float b, const Rgb& c) {
  float dr = r - c[0], dg = g - c[1], db = b - c[2];
  return kWr * dr * dr + kWg * dg * dg + kWb * db * db;
}

// One source pixel's share in a target pixel: its column or row, and a weight. The weights of one
// target pixel add up to 1.
struct Tap {
  int index;
  float weight;
};

// Box-filter weights of the source pixels that each target pixel covers.
std::vector<std::vector<Tap>> taps(int src, int dst) {
  std::vector<std::vector<Tap>> out(static_cast<size_t>(dst));
  double scale = static_cast<double>(src) / dst;
  for (int i = 0; i < dst; ++i) {
    // Target pixel i covers the source span lo to hi. From 3 pixels to 2 the scale is 1.5, so
    // target 0 covers 0 to 1.5: all of source pixel 0 and half of pixel 1.
    double lo = i * scale, hi = (i + 1) * scale;
    auto first = static_cast<int>(std::floor(lo));
    // hi is exclusive, hence the ceiling less one: 1.5 gives pixel 1, and 3.0 gives pixel 2. The
    // limit src - 1 keeps a hi rounded slightly above src from naming a pixel past the end.
    auto last = std::min(src - 1, static_cast<int>(std::ceil(hi)) - 1);
    double total = 0;
    auto& row = out[static_cast<size_t>(i)];
    for (int j = first; j <= last; ++j) {
      double w = std::min(hi, j + 1.0) - std::max(lo, static_cast<double>(j));
      if (w <= 0) continue;
      row.push_back({j, static_cast<float>(w)});
      total += w;
    }
    // Dividing by the sum keeps the brightness: overlaps 1 and 0.5 become 2/3 and 1/3. When
    // enlarging, a span inside one source pixel gets weight 1, a plain copy.
    for (auto& t : row) t.weight = static_cast<float>(static_cast<double>(t.weight) / total);
  }
  return out;
}

// The three weights add up to 1, so white gives 255 and the result fits a byte.
uint8_t luminance(const Rgb& c) {
  return static_cast<uint8_t>(std::lround(0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]));
}

// The limit applies to the packed stream, not to the picture's bytes. On failure nothing is added,
// but entries added by earlier calls stay in files.
bool add_stream(std::string_view name, const std::vector<uint8_t>& bytes,
                std::vector<LogoFile>& files, std::string& error) {
  auto stream = pc::picture::encode(bytes);
  if (stream.size() > kLargestStream) {
    error = std::string(name) + ": the picture packs into " + std::to_string(stream.size()) +
            " bytes, more than the 65535 the launcher reads (try without dithering)";
    return false;
  }
  files.push_back({std::string(name), std::move(stream)});
  return true;
}

// Nearest colour of every pixel in raster order, among the palette entries that allowed()
// names as bits for that pixel (it may look at the pixels already decided).
template <typename Allowed>
std::vector<uint8_t> quantise_within(const shot::Image& img, std::span<const Rgb> palette,
                                     bool dither, Allowed allowed) {
  const auto w = static_cast<size_t>(img.width), h = static_cast<size_t>(img.height);
  // A float copy, so that spread errors keep their fractions and may pass 0 or 255 until the pixel
  // is reached.
  std::vector<float> work(img.rgb.begin(), img.rgb.end());
  std::vector<uint8_t> out(w * h);
  for (size_t y = 0; y < h; ++y) {
    for (size_t x = 0; x < w; ++x) {
      size_t p = (y * w + x) * 3;
      // Clamping before the match also bounds the error handed on, so it cannot build up over a
      // large area that the palette cannot reproduce.
      float r = std::clamp(work[p], 0.0f, 255.0f), g = std::clamp(work[p + 1], 0.0f, 255.0f),
            b = std::clamp(work[p + 2], 0.0f, 255.0f);
      // Bit i permits palette entry i, so a palette may have at most 32 entries. In out, only the
      // rows above and the pixels to the left are decided yet; the rest still read 0.
      const uint32_t mask = allowed(x, y, out);
      size_t best = 0;
      float best_d = std::numeric_limits<float>::max();
      for (size_t i = 0; i < palette.size(); ++i) {
        if (!((mask >> i) & 1)) continue;
        float d = distance(r, g, b, palette[i]);
        // The strict comparison gives a tie to the lower index. If the mask permitted no entry,
        // best would stay 0.
        if (d < best_d) {
          best_d = d;
          best = i;
        }
      }
      out[y * w + x] = static_cast<uint8_t>(best);
      if (!dither) continue;
      // The difference between the wanted and the chosen colour goes to four pixels not yet
      // visited, in shares of 7, 3, 5 and 1 sixteenths; shares that fall outside the picture are
      // dropped.
      float er = r - palette[best][0], eg = g - palette[best][1], eb = b - palette[best][2];
      auto spread = [&](size_t xx, size_t yy, float f) {
        if (xx >= w || yy >= h) return;
        size_t q = (yy * w + xx) * 3;
        work[q] += er * f;
        work[q + 1] += eg * f;
        work[q + 2] += eb * f;
      };
      spread(x + 1, y, 7.0f / 16);
      spread(x - 1, y + 1, 3.0f / 16);  // x - 1 wraps to a huge value at the left edge
      spread(x, y + 1, 5.0f / 16);
      spread(x + 1, y + 1, 1.0f / 16);
    }
  }
  return out;
}

// Mono text cells: each cell shows two stacked pixels through the half-block characters.
std::vector<uint8_t> mono_cells(const shot::Image& picture, bool dither) {
  shot::Image img = resample(picture, 80, 50);
  // With all three channels equal, the colour distance depends on brightness alone.
  for (size_t i = 0; i < img.rgb.size(); i += 3) {
    uint8_t y = luminance({img.rgb[i], img.rgb[i + 1], img.rgb[i + 2]});
    img.rgb[i] = img.rgb[i + 1] = img.rgb[i + 2] = y;
  }
  static constexpr std::array<Rgb, 3> kLevels = {Rgb{0, 0, 0}, Rgb{0xAA, 0xAA, 0xAA},
                                                 Rgb{0xFF, 0xFF, 0xFF}};
  // A cell has one lit colour on black, so the lower pixel may only be black or the upper
  // pixel's level when that is lit.
  auto level = quantise_within(img, kLevels, dither,
                               [](size_t x, size_t y, const std::vector<uint8_t>& out) {
                                 // Even rows are upper halves and may take any of the three
                                 // levels, bits 0 to 2.
                                 if (y % 2 == 0) return 7u;
                                 uint8_t top = out[(y - 1) * 80 + x];
                                 // Upper level 1 gives mask 3 (black or grey), and level 2 gives
                                 // mask 5 (black or white). Grey and white therefore never meet in
                                 // one cell.
                                 return top == 0 ? 7u : 1u | 1u << top;
                               });
  std::vector<uint8_t> cells(kMonoBytes);
  for (size_t row = 0; row < 25; ++row) {
    for (size_t col = 0; col < 80; ++col) {
      // Two pixel rows of 80 make one text row, hence the step of 160: row 3, column 5 takes
      // pixels 485 and 565.
      uint8_t t = level[row * 160 + col], b = level[row * 160 + 80 + col];
      // When both halves are lit they have the same level, so the larger one stands for the cell.
      uint8_t lit = std::max(t, b);
      // In code page 437 these are the full block, the upper half, the lower half and the space.
      uint8_t ch = t && b ? 0xDB : t ? 0xDF : b ? 0xDC : 0x20;
      cells[(row * 80 + col) * 2] = ch;
      // The attribute follows its character, as in text memory: 0x0F is bright white on black,
      // 0x07 normal grey.
      cells[(row * 80 + col) * 2 + 1] = lit == 2 ? 0x0F : 0x07;
    }
  }
  return cells;
}

// Entry i is the colour of pixel value i. Palette 0 yields colours 2, 4 and 6, palette 1 yields 3,
// 5 and 7; only the background can be any of the sixteen.
std::array<Rgb, 4> cga_mode1_colours(const CgaLook& look) {
  int set = (look.palette & 1) ? 3 : 2;
  return {shot::rgbi_colour(look.background & 15), shot::rgbi_colour(set),
          shot::rgbi_colour(set + 2), shot::rgbi_colour(set + 4)};
}

const std::array<Rgb, 2> kCgaMode2Colours = {Rgb{0, 0, 0}, shot::rgbi_colour(15)};

}  // namespace

// Applying it twice restores the bytes, so the same call serves for storing and for showing.
void complement(std::vector<uint8_t>& bytes) {
  for (auto& b : bytes) b = static_cast<uint8_t>(~b);
}

// Scales columns and rows separately, each with its own taps. Both sizes must be positive, because
// taps divides by the target size and a picture without pixels has nothing to weigh.
shot::Image resample(const shot::Image& src, int width, int height) {
  if (src.width == width && src.height == height) return src;
  auto tx = taps(src.width, width), ty = taps(src.height, height);
  // Horizontal pass into floats, then vertical.
  std::vector<float> mid(static_cast<size_t>(width) * static_cast<size_t>(src.height) * 3);
  // Only the width changes in this pass, so mid has the new width and the old height. Its values
  // stay unrounded, and rounding happens once, at the end.
  for (int y = 0; y < src.height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) {
        float v = 0;
        for (const auto& t : tx[static_cast<size_t>(x)])
          v += t.weight * src.rgb[(static_cast<size_t>(y) * static_cast<size_t>(src.width) +
                                   static_cast<size_t>(t.index)) *
                                      3 +
                                  static_cast<size_t>(c)];
        mid[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3 +
            static_cast<size_t>(c)] = v;
      }
  shot::Image out;
  out.width = width;
  out.height = height;
  out.rgb.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) {
        float v = 0;
        for (const auto& t : ty[static_cast<size_t>(y)])
          v += t.weight * mid[(static_cast<size_t>(t.index) * static_cast<size_t>(width) +
                               static_cast<size_t>(x)) *
                                  3 +
                              static_cast<size_t>(c)];
        out.rgb[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3 +
                static_cast<size_t>(c)] =
            static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
      }
  return out;
}

// Every entry is permitted for every pixel, within the 32 entries that the mask can name.
std::vector<uint8_t> quantise(const shot::Image& img, std::span<const Rgb> palette, bool dither) {
  return quantise_within(img, palette, dither,
                         [](size_t, size_t, const std::vector<uint8_t>&) { return ~0u; });
}

// Groups similar pixels, takes the sixteen most used EGA colours and improves that set by trial
// swaps. The sixteen numbers are always distinct, since a swap never brings in a colour already
// chosen.
std::array<uint8_t, 16> choose_ega_palette(const shot::Image& img) {
  // The picture's colours, 4 bits a channel, with their mean colour and weight.
  struct Point {
    float r = 0, g = 0, b = 0, weight = 0;
  };
  std::vector<Point> bins(4096);
  for (size_t i = 0; i + 2 < img.rgb.size(); i += 3) {
    // The upper four bits of each channel form the index: 0x12, 0xAB, 0xFF falls into bin 0x1AF.
    size_t k = static_cast<size_t>((img.rgb[i] >> 4) << 8 | (img.rgb[i + 1] >> 4) << 4 |
                                   (img.rgb[i + 2] >> 4));
    bins[k].r += img.rgb[i];
    bins[k].g += img.rgb[i + 1];
    bins[k].b += img.rgb[i + 2];
    bins[k].weight += 1;
  }
  std::vector<Point> points;
  // Later work runs over these at most 4096 weighted means instead of over every pixel.
  for (auto& p : bins)
    if (p.weight > 0) points.push_back({p.r / p.weight, p.g / p.weight, p.b / p.weight, p.weight});

  std::array<Rgb, 64> ega;
  for (int n = 0; n < 64; ++n) ega[static_cast<size_t>(n)] = shot::ega_colour(n);
  auto nearest_ega = [&](const Point& p) {
    size_t best = 0;
    float best_d = std::numeric_limits<float>::max();
    for (size_t n = 0; n < 64; ++n) {
      float d = distance(p.r, p.g, p.b, ega[n]);
      if (d < best_d) {
        best_d = d;
        best = n;
      }
    }
    return best;
  };
  // Start from the sixteen EGA colours most pixels are nearest to.
  std::array<float, 64> use{};
  for (const auto& p : points) use[nearest_ega(p)] += p.weight;
  std::vector<size_t> order(64);
  for (size_t n = 0; n < 64; ++n) order[n] = n;
  // The stable sort keeps equal counts in number order, so a picture with fewer than sixteen
  // colours is filled up with the lowest unused numbers and the result is repeatable.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return use[a] > use[b]; });
  std::array<size_t, 16> chosen{};
  std::copy_n(order.begin(), 16, chosen.begin());

  // The error of a set: each point's distance to its nearest member, multiplied by the number of
  // pixels it stands for.
  auto cost = [&](const std::array<size_t, 16>& set) {
    double total = 0;
    for (const auto& p : points) {
      float best = std::numeric_limits<float>::max();
      for (size_t n : set) best = std::min(best, distance(p.r, p.g, p.b, ega[n]));
      total += static_cast<double>(best * p.weight);
    }
    return total;
  };
  // More than sixteen colours in use: swap colours in and out while the error drops.
  if (use[order[16]] > 0) {
    double current = cost(chosen);
    for (int pass = 0; pass < 4; ++pass) {
      bool improved = false;
      for (size_t slot = 0; slot < 16; ++slot) {
        for (size_t n = 0; n < 64; ++n) {
          if (std::find(chosen.begin(), chosen.end(), n) != chosen.end()) continue;
          auto trial = chosen;
          trial[slot] = n;
          double c = cost(trial);
          // A better set is adopted at once and later trials start from it. The error must
          // strictly drop, so equal sets cannot alternate; the passes end after four or when one
          // brings nothing.
          if (c < current) {
            current = c;
            chosen = trial;
            improved = true;
          }
        }
      }
      if (!improved) break;
    }
  }
  std::array<uint8_t, 16> out{};
  for (size_t i = 0; i < 16; ++i) out[i] = static_cast<uint8_t>(chosen[i]);
  // Sorted before any pixel is mapped, because a position in this array becomes the pixel value;
  // sorting later would give the pixels wrong colours.
  std::stable_sort(out.begin(), out.end(),
                   [&](uint8_t a, uint8_t b) { return luminance(ega[a]) < luminance(ega[b]); });
  return out;
}

// Expects 320 x 200 pixel values for mode 1 and 640 x 200 for any other mode, one per byte.
std::vector<uint8_t> cga_pack(std::span<const uint8_t> pixels, int mode) {
  std::vector<uint8_t> mem(kCgaBytes, 0);
  const int width = mode == 1 ? 320 : 640, per_byte = mode == 1 ? 4 : 8, bits = mode == 1 ? 2 : 1;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < width; ++x) {
      size_t at = static_cast<size_t>((y & 1) * 0x2000 + (y >> 1) * 80 + x / per_byte);
      // The leftmost pixel takes the highest bits: for x 5 in mode 1 the shift is 8 - 2 * 2 = 4.
      int shift = 8 - bits * (x % per_byte + 1);
      mem[at] = static_cast<uint8_t>(
          mem[at] | (pixels[static_cast<size_t>(y * width + x)] & ((1 << bits) - 1)) << shift);
    }
  return mem;
}

// Starts from an empty list. If an EGA plane is too large, the palette and any earlier planes
// remain in files, so the list is usable only after true.
bool make_logo(const shot::Image& picture, const MakeOptions& o, std::vector<LogoFile>& files,
               std::string& error) {
  files.clear();
  if (picture.width <= 0 || picture.height <= 0) {
    error = "empty picture";
    return false;
  }
  switch (o.adapter) {
    case LogoKind::mono:
      // The launcher copies the text logo as it stands; reverse video does not touch it.
      files.push_back({"MLOGO.BIN", mono_cells(picture, o.dither)});
      return true;
    case LogoKind::cga: {
      std::vector<uint8_t> mem;
      if (o.cga.mode == 1) {
        auto colours = cga_mode1_colours(o.cga);
        mem = cga_pack(quantise(resample(picture, 320, 200), colours, o.dither), 1);
      } else {
        mem = cga_pack(quantise(resample(picture, 640, 200), kCgaMode2Colours, o.dither), 2);
      }
      // The expanded memory is inverted before packing; inverting the packed stream would damage
      // its structure.
      if (o.reverse) complement(mem);
      return add_stream("CLOGO.BIN", mem, files, error);
    }
    case LogoKind::ega: {
      // 640 x 350 pixels at one bit each make the 28000 bytes of a plane.
      shot::Image img = resample(picture, 640, 350);
      auto pal = choose_ega_palette(img);
      std::array<Rgb, 16> colours;
      for (size_t i = 0; i < 16; ++i) colours[i] = shot::ega_colour(pal[i]);
      auto attrs = quantise(img, colours, o.dither);
      files.push_back({"ELOGO.PAL", std::vector<uint8_t>(pal.begin(), pal.end())});
      for (size_t k = 0; k < common::kEgaPlaneFiles.size(); ++k) {
        std::vector<uint8_t> plane(kPlaneBytes, 0);
        // Plane k collects bit k of every pixel value, leftmost pixel in the highest bit. Value 5
        // sets planes 0 and 2; pixel 9 is bit 0x40 of byte 1.
        for (size_t p = 0; p < attrs.size(); ++p)
          if ((attrs[p] >> k) & 1)
            plane[p / 8] = static_cast<uint8_t>(plane[p / 8] | 0x80 >> (p % 8));
        // Only the planes are inverted; the palette file keeps its colour numbers.
        if (o.reverse) complement(plane);
        if (!add_stream(common::kEgaPlaneFiles[k], plane, files, error)) return false;
      }
      return true;
    }
  }
  error = "unknown adapter";
  return false;
}

}  // namespace pictool
