/*
 * Takes a snapshot of the machine's display and turns it into pixels, text dumps and image files.
 * capture() reads the mode, text cells, cursor and pointer into a Frame and, in the graphics modes
 * handled here, has cga_pixels() or ega_pixels() decode video memory to RGB. pointer_drawn() and
 * the dump functions work on such a Frame alone, while write_screenshot() goes back to the machine
 * itself.
 */
#include "screen.h"

#include <cstring>
#include <span>

#include "machine/cp437.h"
#include "machine/memory.h"
#include "machine/mouse.h"
#include "machine/video.h"
#include "shot/shot.h"

namespace host {

uint32_t pc_rgb(int colour) {
  static constexpr std::array<uint32_t, 16> kPc = {
      0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
      0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
  // The mask keeps the index inside the table, so 17 gives the same blue as 1.
  return kPc[static_cast<size_t>(colour & 15)];
}

uint32_t ega_rgb(uint8_t n) {
  // Bits 0-2 are the primary blue, green, red (2/3 of full), bits 3-5 the secondary (1/3).
  auto level = [&](int primary, int secondary) {
    // Each channel is the sum of its two bits, giving 0x00, 0x55, 0xAA or 0xFF. For n = 0x14 red
    // has its primary bit and green its secondary one, which makes 0xAA5500, the brown of
    // pc_rgb(6).
    return static_cast<uint32_t>(((n >> primary) & 1) * 0xAA + ((n >> secondary) & 1) * 0x55);
  };
  return (level(2, 5) << 16) | (level(1, 4) << 8) | level(0, 3);
}

namespace {

void cga_pixels(const machine::Machine& m, Frame& f) {
  // The low four bits are a colour: the foreground in mode 6, the background in the four-colour
  // modes. There bit 4 picks the bright set and bit 5 the palette.
  const uint8_t select = m.memory().peek(machine::kBiosDataSeg, machine::bda::kCgaPalette);
  auto base = m.memory().raw(machine::linear(machine::kTextColourSeg, 0), 0x4000);
  if (base.size() < 0x4000) return;
  if (f.mode == 6) {
    f.width = 640;
    f.height = 200;
    const uint32_t fg = pc_rgb(select & 0x0F);
    f.pixels.assign(640 * 200, 0);
    for (int y = 0; y < 200; ++y) {
      const size_t row = static_cast<size_t>((y & 1) * 0x2000 + (y >> 1) * 80);
      for (int x = 0; x < 640; ++x) {
        const uint8_t b = base[row + static_cast<size_t>(x >> 3)];
        if ((b >> (7 - (x & 7))) & 1) f.pixels[static_cast<size_t>(y * 640 + x)] = fg;
      }
    }
    return;
  }
  f.width = 320;
  f.height = 200;
  // Adding 8 moves a colour to its bright twin in the table of 16; the background in pal[0] is not
  // shifted.
  const int bright = (select & 0x10) ? 8 : 0;
  std::array<uint32_t, 4> pal{};
  pal[0] = pc_rgb(select & 0x0F);
  // Mode 5 has a fixed set of cyan, red and white, so it is tested before the palette bit, which
  // has no effect in it.
  if (f.mode == 5) {
    pal[1] = pc_rgb(3 + bright);
    pal[2] = pc_rgb(4 + bright);
    pal[3] = pc_rgb(7 + bright);
  } else if (select & 0x20) {
    pal[1] = pc_rgb(3 + bright);
    pal[2] = pc_rgb(5 + bright);
    pal[3] = pc_rgb(7 + bright);
  } else {
    pal[1] = pc_rgb(2 + bright);
    pal[2] = pc_rgb(4 + bright);
    pal[3] = pc_rgb(6 + bright);
  }
  f.pixels.assign(320 * 200, 0);
  for (int y = 0; y < 200; ++y) {
    const size_t row = static_cast<size_t>((y & 1) * 0x2000 + (y >> 1) * 80);
    for (int x = 0; x < 320; ++x) {
      const uint8_t b = base[row + static_cast<size_t>(x >> 2)];
      // Four pixels share a byte, the leftmost in the top two bits: x = 1 shifts by 4, x = 3 by 0.
      const int v = (b >> (6 - 2 * (x & 3))) & 3;
      f.pixels[static_cast<size_t>(y * 320 + x)] = pal[static_cast<size_t>(v)];
    }
  }
}

void ega_pixels(const machine::Machine& m, Frame& f) {
  f.width = f.mode == 0x0D ? 320 : 640;
  // Modes 0x0D and 0x0E have 200 lines, 0x0F and 0x10 have 350.
  f.height = f.mode <= 0x0E ? 200 : 350;
  const auto pal = m.video().palette();
  std::array<uint32_t, 16> rgb{};
  // A pixel's value is an index into the palette, whose entries are the six-bit colours ega_rgb()
  // takes; converting the 16 once saves doing it for each pixel.
  for (size_t i = 0; i < 16; ++i) rgb[i] = ega_rgb(pal[i]);
  std::array<std::span<const uint8_t>, 4> planes = {m.video().plane(0), m.video().plane(1),
                                                    m.video().plane(2), m.video().plane(3)};
  const size_t stride = static_cast<size_t>(f.width / 8);
  f.pixels.assign(static_cast<size_t>(f.width * f.height), 0);
  for (int y = 0; y < f.height; ++y) {
    for (int x = 0; x < f.width; ++x) {
      const size_t at = static_cast<size_t>(y) * stride + static_cast<size_t>(x >> 3);
      const int bit = 7 - (x & 7);
      size_t v = 0;
      // Plane p supplies bit p of the index, so a pixel set in planes 0 and 2 has value 5. An
      // offset past a plane's end reads as 0.
      for (size_t p = 0; p < 4; ++p)
        if (at < planes[p].size() && ((planes[p][at] >> bit) & 1)) v |= 1u << p;
      f.pixels[static_cast<size_t>(y * f.width + x)] = rgb[v];
    }
  }
}

}  // namespace

Frame capture(const machine::Machine& m) {
  Frame f;
  f.mode = m.video().mode();
  f.mono = m.video().adapter() == machine::Adapter::mono;
  auto text = m.memory().raw(machine::linear(m.video().text_segment(), 0), kTextBytes);
  // The text is copied only when the whole screen could be had; otherwise the frame keeps the
  // contents it was created with.
  if (text.size() == kTextBytes) std::memcpy(f.text.data(), text.data(), kTextBytes);
  f.cursor_row = m.video().cursor_row();
  f.cursor_col = m.video().cursor_col();
  f.cursor_visible = m.video().cursor_visible();
  // A row of -1 is how a frame says that there is no pointer to draw.
  if (!m.mouse().pointer(f.pointer_row, f.pointer_col)) f.pointer_row = f.pointer_col = -1;
  // Other modes leave the pixels empty.
  if (f.mode >= 4 && f.mode <= 6 && !f.mono) cga_pixels(m, f);
  else if (f.mode >= 0x0D && f.mode <= 0x10) ega_pixels(m, f);
  return f;
}

std::array<uint8_t, kTextBytes> pointer_drawn(const Frame& f) {
  std::array<uint8_t, kTextBytes> text = f.text;
  if (f.pointer_row >= 0 && f.pointer_row < kRows && f.pointer_col >= 0 && f.pointer_col < kCols) {
    // A cell is a character byte followed by its attribute, hence the + 1: row 1, column 2 has its
    // attribute at byte 165.
    uint8_t& a = text[static_cast<size_t>((f.pointer_row * kCols + f.pointer_col) * 2 + 1)];
    a = pointer_attribute(a);
  }
  return text;
}

std::string dump_text(const Frame& f) {
  std::string out;
  // Room for up to three UTF-8 bytes a character and two hex digits an attribute, with the line
  // feeds and the blank line between the two blocks.
  out.reserve(kRows * (kCols * 3 + 1) + 1 + kRows * (kCols * 2 + 1));
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kCols; ++c) out += machine::cp437_utf8(f.ch(r, c));
    out += '\n';
  }
  out += '\n';
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kCols; ++c) {
      const uint8_t a = f.attr(r, c);
      // High half first, so an attribute of 0x1F is written as 1F.
      out += kHex[a >> 4];
      out += kHex[a & 15];
    }
    out += '\n';
  }
  return out;
}

bool write_dump(const std::string& path, const Frame& f, std::string& error) {
  const std::string text = dump_text(f);
  return shot::write_file_whole(
      path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), error);
}

}  // namespace host

namespace host {

bool write_screenshot(const machine::Machine& m, const std::string& path, std::string& error,
                      machine::Existing existing) {
  const auto dot = path.find_last_of('.');
  // Letter case is ignored, and a path with no extension or one not known here gets a PNG.
  std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (ext == "html" || ext == "htm") return shot::write_html(m, path, error, existing);
  return shot::write_png(m, path, error, existing);
}

bool screenshot_name_ok(std::string_view name) {
  const auto ends = [&](std::string_view ext) {
    // Something must stand before the extension, so ".png" alone is refused.
    if (name.size() <= ext.size()) return false;
    for (size_t i = 0; i < ext.size(); ++i) {
      char c = name[name.size() - ext.size() + i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != ext[i]) return false;
    }
    return true;
  };
  return ends(".png") || ends(".html") || ends(".htm");
}

}  // namespace host
