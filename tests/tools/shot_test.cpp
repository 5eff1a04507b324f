// Screenshots: colours, mono rules, fonts, graphics modes, HTML and the PNG files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>

#include "machine/cp437.h"
#include "machine/machine.h"
#include "machine/memory.h"
#include "machine/video.h"
#include "shot/shot.h"
#include "tool_run.h"

namespace {

using Rgb = std::array<uint8_t, 3>;
constexpr Rgb kBlack{0, 0, 0}, kGrey{0xAA, 0xAA, 0xAA}, kWhite{0xFF, 0xFF, 0xFF};

// Sets an environment variable for one test.
class EnvGuard {
 public:
  EnvGuard(const char* name, const std::string& value) : name_(name) {
    // The old value is copied before setenv runs, because the pointer from getenv may no longer be
    // valid afterwards.
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~EnvGuard() {
    // A variable that was not set before is removed again, not left empty; old_ is optional to
    // keep these two cases apart.
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }
  // A copy would put the old value back twice, the first time too early.
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  // Only the pointer is kept, so the name must live as long as the guard. The callers pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

// A blank 80 by 25 text screen, stored as in video memory: a character byte and then its
// attribute, 4000 bytes in all. Fields not set here keep the defaults of shot::Screen, and the
// tests change only what they are about.
shot::Screen text_screen(uint8_t fill_attr = 0x07) {
  shot::Screen s;
  s.text.assign(80 * 25 * 2, 0);
  for (size_t i = 0; i < s.text.size(); i += 2) {
    s.text[i] = ' ';
    s.text[i + 1] = fill_attr;
  }
  return s;
}

void put(shot::Screen& s, int row, int col, uint8_t ch, uint8_t attr) {
  // The row length comes from s.columns, so a test that changes the columns has to do it before
  // calling put. In 80 columns, row 3 and column 5 give (240 + 5) * 2 = 490. Nothing checks the
  // range.
  size_t at = static_cast<size_t>((row * s.columns + col) * 2);
  s.text[at] = ch;
  s.text[at + 1] = attr;
}

shot::Image draw(const shot::Screen& s) {
  shot::Image img;
  std::string error;
  // EXPECT and not ASSERT, which cannot be used in a function that returns a value. After a
  // failure the test goes on with whatever image is there.
  EXPECT_TRUE(shot::render(s, img, error)) << error;
  return img;
}

// The two numberings differ. RGBI has one bit for each colour and one for intensity, with 6 shown
// as brown and not dark yellow. An EGA number has two bits for each colour, worth AAh and 55h: 20
// is 16 + 4, some green and more red, again brown, and 36 is 32 + 4, full red.
TEST(ShotColours, PcPalettes) {
  struct Case {
    bool ega;
    int index;
    Rgb rgb;
  } cases[] = {
      {false, 0, kBlack},
      {false, 1, {0, 0, 0xAA}},
      {false, 6, {0xAA, 0x55, 0}},
      {false, 7, kGrey},
      {false, 8, {0x55, 0x55, 0x55}},
      {false, 14, {0xFF, 0xFF, 0x55}},
      {false, 15, kWhite},
      {true, 0, kBlack},
      {true, 1, {0, 0, 0xAA}},
      {true, 20, {0xAA, 0x55, 0}},
      {true, 7, kGrey},
      {true, 56, {0x55, 0x55, 0x55}},
      {true, 62, {0xFF, 0xFF, 0x55}},
      {true, 63, kWhite},
      {true, 36, {0xFF, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.ega ? shot::ega_colour(c.index) : shot::rgbi_colour(c.index), c.rgb)
        << (c.ega ? "EGA " : "RGBI ") << c.index;
  }
}

// What a full block and a blank cell look like under each attribute: the foreground and
// the background colour, whatever the font's glyph shapes.
TEST(ShotText, AttributeRules) {
  struct Case {
    bool mono;
    uint8_t attr;
    Rgb fg, bg;
    bool underline;
  } cases[] = {
      {true, 0x07, kGrey, kBlack, false},
      {true, 0x0F, kWhite, kBlack, false},
      {true, 0x70, kBlack, kGrey, false},
      {true, 0x00, kBlack, kBlack, false},
      {true, 0x88, kBlack, kBlack, false},
      {true, 0x01, kGrey, kBlack, true},
      {true, 0x09, kWhite, kBlack, true},
      {true, 0x87, kGrey, kBlack, false},  // blink: steady
      {true, 0x17, kGrey, kBlack, false},  // no background colours on a mono display
      {false, 0x1E, {0xFF, 0xFF, 0x55}, {0, 0, 0xAA}, false},
      {false, 0x9E, {0xFF, 0xFF, 0x55}, {0, 0, 0xAA}, false},  // blink bit: not a bright background
      {false, 0x70, kBlack, kGrey, false},
      {false, 0x4F, kWhite, {0xAA, 0, 0}, false},
  };
  for (const auto& c : cases) {
    auto s = text_screen();
    s.mono = c.mono;
    s.mode = c.mono ? 7 : 3;
    // A full block shows the foreground over the whole cell and a blank the background, so one
    // pixel in each line of the cell is enough to tell the colours.
    put(s, 3, 5, 0xDB, c.attr);  // full block
    put(s, 3, 6, ' ', c.attr);
    auto img = draw(s);
    SCOPED_TRACE(testing::Message() << (c.mono ? "mono " : "colour ") << std::hex << int(c.attr));
    for (int y = 0; y < 16; ++y) {
      bool line = c.underline && y == 14;
      EXPECT_EQ(img.pixel(5 * 8 + 3, 3 * 16 + y), c.fg) << "block row " << y;
      EXPECT_EQ(img.pixel(6 * 8 + 3, 3 * 16 + y), line ? c.fg : c.bg) << "blank row " << y;
    }
  }
}

// One screen is drawn twice. The palette entry changed for the first picture is still set for the
// second and has to be ignored there.
TEST(ShotText, PaletteRegistersAndCga) {
  auto s = text_screen();
  put(s, 0, 0, 0xDB, 0x01);
  s.palette[1] = 36;  // bright red in the EGA's numbering
  EXPECT_EQ(draw(s).pixel(0, 0), (Rgb{0xFF, 0, 0}));
  s.cga_rgbi = true;  // a CGA has no palette: attribute 1 stays blue
  EXPECT_EQ(draw(s).pixel(0, 0), (Rgb{0, 0, 0xAA}));
}

TEST(ShotText, FortyColumnsAndCursor) {
  auto s = text_screen();
  s.columns = 40;
  // 40 columns need 2000 bytes. Cutting the buffer keeps the pairs of character and attribute
  // intact, so the rest is still blank.
  s.text.resize(40 * 25 * 2);
  put(s, 0, 1, 0xDB, 0x0F);
  s.cursor_shown = true;
  s.cursor_row = 2;
  s.cursor_col = 3;
  auto img = draw(s);
  // The picture is as wide as with 80 columns, because every pixel of a character is drawn twice
  // side by side.
  ASSERT_EQ(img.width, 640);
  ASSERT_EQ(img.height, 400);
  EXPECT_EQ(img.pixel(15, 5), kBlack);  // cell 0 is 16 pixels wide
  EXPECT_EQ(img.pixel(16, 5), kWhite);  // cell 1 starts at 16
  EXPECT_EQ(img.pixel(31, 5), kWhite);
  EXPECT_EQ(img.pixel(32, 5), kBlack);
  EXPECT_EQ(img.pixel(3 * 16 + 4, 2 * 16 + 13), kBlack);  // the cursor is the cell's last two lines
  // The cursor takes the foreground of the cell it is on, here the grey of attribute 7.
  EXPECT_EQ(img.pixel(3 * 16 + 4, 2 * 16 + 14), kGrey);
  EXPECT_EQ(img.pixel(3 * 16 + 4, 2 * 16 + 15), kGrey);
}

// Synthetic fonts whose glyph g carries g in its first row, stored in an order that only the
// Unicode table explains.
std::string psf_font(int version, bool table, bool reversed) {
  std::string f;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) f += static_cast<char>(v >> (8 * i));
  };
  // PSF1 with a table gets 512 glyphs, so that the header bit for the larger count is tested as
  // well.
  const int glyphs = version == 1 && table ? 512 : 256;
  if (version == 1) {
    f += '\x36';
    f += '\x04';
    f += static_cast<char>((glyphs == 512 ? 1 : 0) | (table ? 2 : 0));
    f += '\x10';
  } else {
    // The PSF2 header is eight 32-bit numbers, low byte first: magic, version, header size, flags,
    // glyph count, bytes in a glyph, height and width.
    u32(0x864AB572u);
    u32(0);
    u32(32);
    u32(table ? 1 : 0);
    u32(static_cast<uint32_t>(glyphs));
    u32(16);
    u32(16);
    u32(8);
  }
  auto char_of = [&](int g) { return reversed ? 255 - g : g; };
  for (int g = 0; g < glyphs; ++g) {
    // The first row of pixels is the character code itself, so a drawn cell shows which glyph was
    // used. The other 15 rows are blank.
    f += static_cast<char>(g < 256 ? char_of(g) : 0);
    f.append(15, '\0');
  }
  if (!table) return f;
  for (int g = 0; g < glyphs; ++g) {
    char32_t u = machine::cp437_glyph(static_cast<uint8_t>(char_of(g)));
    // For these glyphs the lookup above has wrapped round to a character already used, so its
    // result is replaced. Otherwise two glyphs would claim the same character.
    if (g >= 256) u = 0x4E00 + static_cast<char32_t>(g);  // glyphs the screen never uses
    if (version == 1) {
      f += static_cast<char>(u & 0xFF);
      f += static_cast<char>(u >> 8);
      // The sequence holds an 'A' for every glyph. A reader that took it for a single character
      // would map 'A' to the wrong glyph. The length is given because the string contains a NUL.
      f += std::string("\xFE\xFF\x41\x00", 4);  // a combining sequence, not a single character
      f += "\xFF\xFF";
    } else {
      // PSF2 stores its table in UTF-8. Three bytes are enough for the characters used here:
      // U+2554, for example, becomes E2 95 94.
      if (u < 0x80) {
        f += static_cast<char>(u);
      } else if (u < 0x800) {
        f += static_cast<char>(0xC0 | (u >> 6));
        f += static_cast<char>(0x80 | (u & 0x3F));
      } else {
        f += static_cast<char>(0xE0 | (u >> 12));
        f += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        f += static_cast<char>(0x80 | (u & 0x3F));
      }
      // Two literals, because in a single one the A would be read as a further digit of the hex
      // escape.
      f += "\xFE"
           "A";
      f += '\xFF';
    }
  }
  return f;
}

TEST(ShotFont, Psf1AndPsf2WithAndWithoutUnicodeTable) {
  struct Case {
    const char* what;
    int version;
    bool table, reversed;
  } cases[] = {
      {"PSF1 in code-page order", 1, false, false},
      {"PSF1 reordered, with table", 1, true, true},
      {"PSF2 in code-page order", 2, false, false},
      {"PSF2 reordered, with table", 2, true, true},
  };
  tooltest::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = dir.file("font.psf");
    tooltest::write(path, psf_font(c.version, c.table, c.reversed));
    // The guard lives for one pass of the loop. The path is the same each time while the content
    // changes, so a font remembered by its path would make the later cases fail.
    EnvGuard env("PCSUITE_FONT", path);
    auto s = text_screen(0x0F);
    // Besides a letter, these include codes whose Unicode character has quite another number, such
    // as 01h and C9h, which only the table can lead to the right glyph.
    const uint8_t chars[] = {'A', 0x01, 0x7F, 0xC9, 0xDB, 0xFF, 0x00};
    for (int i = 0; i < 7; ++i) put(s, 0, i, chars[i], 0x0F);
    auto img = draw(s);
    for (int i = 0; i < 7; ++i) {
      uint8_t want = chars[i] == 0 ? 0 : chars[i];  // NUL is always blank
      for (int x = 0; x < 8; ++x)
        EXPECT_EQ(img.pixel(i * 8 + x, 0), (want >> (7 - x)) & 1 ? kWhite : kBlack)
            << "char " << int(chars[i]) << " pixel " << x;
    }
  }
}

TEST(ShotFont, MissingOrWrongFontIsAClearError) {
  tooltest::TempDir dir;
  struct Case {
    std::string content;  // empty: no file at all
    const char* message;
  } cases[] = {
      {"", "cannot open"},
      {"not a font at all", "not a PSF console font"},
      {std::string("\x36\x04\x00\x08", 4) + std::string(2048, '\0'), "not 8x16"},
      {std::string("\x36\x04\x00\x10", 4) + std::string(100, '\0'), "cut short"},
  };
  for (const auto& c : cases) {
    std::string path = dir.file("f.psf");
    // Clears away any file from an earlier pass, so that a case without content really finds none.
    std::remove(path.c_str());
    if (!c.content.empty()) tooltest::write(path, c.content);
    EnvGuard env("PCSUITE_FONT", path);
    shot::Image img;
    std::string error;
    EXPECT_FALSE(shot::render(text_screen(), img, error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    // The path belongs in the message, since the user may have set it in the environment.
    EXPECT_NE(error.find(path), std::string::npos) << error;
  }
}

TEST(ShotGraphics, CgaModes) {
  shot::Screen s;
  s.cga.assign(0x4000, 0);
  // Two bits make a pixel, the highest first: 1Bh is 00 01 10 11.
  s.cga[0] = 0x1B;       // row 0: pixel values 0, 1, 2, 3
  // Even rows are stored from 0 and odd rows from 2000h. C0h begins with the bits 11, so the first
  // pixel of row 1 has value 3.
  s.cga[0x2000] = 0xC0;  // row 1 comes from the second half
  struct Case {
    uint8_t mode, select;
    Rgb p0, p1, p2, p3, row1;
  } cases[] = {
      {4, 0x21, {0, 0, 0xAA}, {0, 0xAA, 0xAA}, {0xAA, 0, 0xAA}, kGrey, kGrey},  // palette 1, blue
                                                                                // background
      {4, 0x00, kBlack, {0, 0xAA, 0}, {0xAA, 0, 0}, {0xAA, 0x55, 0}, {0xAA, 0x55, 0}},  // palette 0
      {4, 0x30, kBlack, {0x55, 0xFF, 0xFF}, {0xFF, 0x55, 0xFF}, kWhite, kWhite},  // intensified
      {5, 0x00, kBlack, {0, 0xAA, 0xAA}, {0xAA, 0, 0}, kGrey, kGrey},
  };
  for (const auto& c : cases) {
    s.mode = c.mode;
    // The select byte holds the background colour in its low four bits, the bright colours in bit
    // 4 and the choice of palette in bit 5. 21h is thus palette 1 on blue. Mode 5 has its own set
    // of cyan, red and grey.
    s.cga_palette = c.select;
    auto img = draw(s);
    SCOPED_TRACE(testing::Message()
                 << "mode " << int(c.mode) << " select " << std::hex << int(c.select));
    ASSERT_EQ(img.width, 320);
    ASSERT_EQ(img.height, 200);
    EXPECT_EQ(img.pixel(0, 0), c.p0);
    EXPECT_EQ(img.pixel(1, 0), c.p1);
    EXPECT_EQ(img.pixel(2, 0), c.p2);
    EXPECT_EQ(img.pixel(3, 0), c.p3);
    EXPECT_EQ(img.pixel(0, 1), c.row1);
    // Pixel 4 is the first one of the next byte, which is zero, so it shows the background.
    EXPECT_EQ(img.pixel(4, 0), c.p0);
  }
  // In mode 6 each bit is a pixel and the select byte gives the foreground, here 15 for white. A0h
  // is 1010 0000; the C0h still stored for row 1 now lights two pixels.
  s.mode = 6;
  s.cga_palette = 0x0F;
  s.cga[0] = 0xA0;
  auto img = draw(s);
  ASSERT_EQ(img.width, 640);
  EXPECT_EQ(img.pixel(0, 0), kWhite);
  EXPECT_EQ(img.pixel(1, 0), kBlack);
  EXPECT_EQ(img.pixel(2, 0), kWhite);
  EXPECT_EQ(img.pixel(0, 1), kWhite);
  EXPECT_EQ(img.pixel(2, 1), kBlack);
}

TEST(ShotGraphics, PlanarModesUseThePalette) {
  shot::Screen s;
  s.mode = 0x10;
  for (auto& p : s.planes) p.assign(0x10000, 0);
  s.planes[0][0] = 0x80;                  // pixel 0: attribute 1
  s.planes[1][0] = 0x40;                  // pixel 1: attribute 2
  s.planes[3][0] = 0x40;                  // pixel 1: attribute 2 + 8
  // A row takes 640 / 8 = 80 bytes in each plane, so offset 80 starts row 1, and bit 0 is the last
  // pixel of its byte.
  for (auto& p : s.planes) p[80] = 0x01;  // row 1, pixel 7: attribute 15
  s.palette[1] = 36;
  // Attribute 10 is what planes 1 and 3 make together, 2 + 8. Entry 15 is left alone and has to
  // give white by default.
  s.palette[10] = 18;
  auto img = draw(s);
  ASSERT_EQ(img.width, 640);
  ASSERT_EQ(img.height, 350);
  EXPECT_EQ(img.pixel(0, 0), (Rgb{0xFF, 0, 0}));
  EXPECT_EQ(img.pixel(1, 0), shot::ega_colour(18));
  EXPECT_EQ(img.pixel(2, 0), kBlack);
  EXPECT_EQ(img.pixel(7, 1), kWhite);

  // A mode the renderer does not know must give an error with the number in hexadecimal, not an
  // empty picture.
  s.mode = 0x13;
  shot::Image out;
  std::string error;
  EXPECT_FALSE(shot::render(s, out, error));
  EXPECT_EQ(error, "video mode 13h cannot be drawn");
}

TEST(ShotHtml, TextRunsColoursAndEscapes) {
  auto s = text_screen();
  const char* text = "a<b&c>";
  // Six neighbouring cells with one attribute have to come out as a single span, with the
  // characters special to HTML escaped inside it.
  for (int i = 0; i < 6; ++i) put(s, 0, i, static_cast<uint8_t>(text[i]), 0x1E);
  put(s, 1, 0, 0xC9, 0x70);
  put(s, 1, 1, 0xCD, 0x70);
  std::string out, error;
  ASSERT_TRUE(shot::html(s, out, error)) << error;
  EXPECT_NE(out.find("<span style=\"color:#ffff55;background:#0000aa\">a&lt;b&amp;c&gt;</span>"),
            std::string::npos);
  EXPECT_NE(out.find("<span style=\"color:#000000;background:#aaaaaa\">\u2554\u2550</span>"),
            std::string::npos);
  EXPECT_NE(out.find("<meta charset=\"utf-8\">"), std::string::npos);
  size_t rows = 0;
  // Counts the line ends between the pre tags. at moves to the next one in the loop condition
  // itself, so the body only has to count.
  for (size_t at = out.find("<pre>");
       (at = out.find('\n', at + 1)) != std::string::npos && at < out.find("</pre>");)
    ++rows;
  EXPECT_EQ(rows, 25u);

  // The same attribute rules as in the pictures apply here: on a mono display attribute 1 means
  // underlined, not blue.
  s.mono = true;
  s.mode = 7;
  put(s, 2, 0, 'u', 0x01);
  ASSERT_TRUE(shot::html(s, out, error));
  EXPECT_NE(out.find("color:#aaaaaa;background:#000000;text-decoration:underline\">u</span>"),
            std::string::npos);
}

// A graphics screen has no characters to write out, so the page carries the whole picture within
// itself and needs no second file.
TEST(ShotHtml, GraphicsScreenIsEmbeddedAsPng) {
  shot::Screen s;
  s.mode = 6;
  s.cga.assign(0x4000, 0x55);
  std::string out, error;
  ASSERT_TRUE(shot::html(s, out, error)) << error;
  EXPECT_NE(out.find("<img alt=\"PC screen\" src=\"data:image/png;base64,iVBORw0KGgo"),
            std::string::npos);
}

TEST(ShotPng, SaveLoadAndBadFiles) {
  tooltest::TempDir dir;
  shot::Image img;
  img.width = 3;
  img.height = 2;
  // 3 * 2 pixels of 3 bytes, all 18 different, so that swapped colours, rows or columns cannot go
  // unnoticed.
  img.rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
  std::string error;
  ASSERT_TRUE(shot::save_png(img, dir.file("a.png"), error)) << error;
  shot::Image back;
  ASSERT_TRUE(shot::load_png(dir.file("a.png"), back, error)) << error;
  EXPECT_EQ(back.width, 3);
  EXPECT_EQ(back.height, 2);
  EXPECT_EQ(back.rgb, img.rgb);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"a.png"});  // no temporary left over

  // Half of a real file still starts with a proper PNG signature. It therefore passes the first
  // check and has to be caught while the data is being read.
  std::string png = tooltest::slurp(dir.file("a.png"));
  struct Case {
    std::string name, bytes, message;
  } cases[] = {
      {"text.png", "hello, not a picture", "not a PNG file"},
      {"empty.png", "", "not a PNG file"},
      {"cut.png", png.substr(0, png.size() / 2), "damaged PNG"},
  };
  for (const auto& c : cases) {
    tooltest::write(dir.file(c.name), c.bytes);
    EXPECT_FALSE(shot::load_png(dir.file(c.name), back, error));
    EXPECT_NE(error.find(dir.file(c.name) + ": " + c.message), std::string::npos) << error;
  }
  EXPECT_FALSE(shot::save_png(img, dir.file("no/such/folder.png"), error));
  EXPECT_NE(error.find("no/such/folder.png: cannot create"), std::string::npos) << error;
}

// A known screen on a real machine, compared pixel for pixel with the stored picture.
TEST(ShotMachine, ScreenshotMatchesStoredPicture) {
  machine::Config cfg = machine::Config::defaults();
  cfg.adapter = machine::Adapter::ega;
  std::string error;
  auto m = machine::Machine::boot(cfg, error);
  ASSERT_TRUE(m) << error;
  std::vector<uint8_t> cells(4000);
  // Blank cells in grey on blue over the whole screen, so the background of the picture does not
  // depend on what the machine shows after booting.
  for (size_t i = 0; i < 2000; ++i) {
    cells[2 * i] = ' ';
    cells[2 * i + 1] = 0x17;
  }
  // Places a string in the buffer from row and column on, one attribute for all of it. Nothing is
  // cut at the edge: a longer text would run on into the next row.
  auto text = [&](int row, int col, std::string_view s, uint8_t attr) {
    for (size_t i = 0; i < s.size(); ++i) {
      size_t at = static_cast<size_t>(row * 80 + col) * 2 + 2 * i;
      cells[at] = static_cast<uint8_t>(s[i]);
      cells[at + 1] = attr;
    }
  };
  text(0, 0, "\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB", 0x1F);
  text(1, 0, "\xBA PC screen\xBA", 0x1F);
  text(2, 0, "\xC8\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBC", 0x1F);
  text(4, 2, "Yellow on red", 0x4E);
  text(5, 2, "Blinking", 0x9A);
  text(6, 2, "\x01\x02\x03\x04\x05\x06 \xB0\xB1\xB2\xDB", 0x70);
  text(24, 0, "[F1]Help  [F2]Information", 0x30);
  // The cells go straight into text memory, so no output routine has a part in what is compared.
  m->memory().write(machine::kTextColourSeg, 0, cells);
  m->video().set_cursor_visible(false);

  tooltest::TempDir dir;
  ASSERT_TRUE(shot::write_png(*m, dir.file("shot.png"), error)) << error;
  std::string stored = std::string(TOOLS_TEST_DATA) + "/text_screen.png";
  // With this variable set, the stored picture is replaced by the new one and the comparison below
  // passes in any case. Look at the new picture before keeping it.
  if (std::getenv("TOOLS_UPDATE_PICTURES")) {
    ASSERT_TRUE(shot::write_png(*m, stored, error)) << error;
  }
  shot::Image got, want;
  ASSERT_TRUE(shot::load_png(dir.file("shot.png"), got, error)) << error;
  ASSERT_TRUE(shot::load_png(stored, want, error)) << error;
  ASSERT_EQ(got.width, 640);
  ASSERT_EQ(got.height, 400);
  // Compared as a plain condition, so a failure names the stored file instead of listing colour
  // bytes.
  EXPECT_TRUE(got.rgb == want.rgb) << "the screenshot differs from " << stored;

  ASSERT_TRUE(shot::write_html(*m, dir.file("shot.html"), error)) << error;
  std::string page = tooltest::slurp(dir.file("shot.html"));
  EXPECT_NE(page.find(">Yellow on red</span>"), std::string::npos);
  EXPECT_NE(page.find("\u2554\u2550\u2550"), std::string::npos);
  m->power_off();
}

// capture has to fetch the kind of memory the mode uses: text cells, the CGA's 16 KB or the
// planes. Each case leaves a mark in one of them and looks for it in the captured screen.
TEST(ShotMachine, CaptureFollowsAdapterAndMode) {
  struct Case {
    machine::Adapter adapter;
    uint8_t mode;
    bool mono, rgbi;
  } cases[] = {
      {machine::Adapter::mono, 7, true, false},
      {machine::Adapter::cga, 3, false, true},
      {machine::Adapter::cga, 4, false, true},
      {machine::Adapter::ega, 0x10, false, false},
  };
  for (const auto& c : cases) {
    machine::Config cfg = machine::Config::defaults();
    cfg.adapter = c.adapter;
    std::string error;
    auto m = machine::Machine::boot(cfg, error);
    ASSERT_TRUE(m) << error;
    // The mode is set before the mark is made, because setting a mode may clear the screen.
    ASSERT_TRUE(m->video().set_mode(c.mode));
    SCOPED_TRACE(testing::Message() << "mode " << int(c.mode));
    // Mono and colour text lie in different segments, so the address is asked of the video and not
    // written out.
    if (c.mode == 7 || c.mode == 3) m->memory().poke(m->video().text_segment(), 0, 'Q');
    // The mark is at the start of the odd rows, so a capture of only the first half would miss it.
    if (c.mode == 4) m->memory().poke(machine::kTextColourSeg, 0x2000, 0xE4);
    if (c.mode == 0x10) m->video().plane(2)[5] = 0x81;
    auto s = shot::capture(*m);
    EXPECT_EQ(s.mode, c.mode);
    EXPECT_EQ(s.mono, c.mono);
    EXPECT_EQ(s.cga_rgbi, c.rgbi);
    if (c.mode == 7 || c.mode == 3) {
      ASSERT_EQ(s.text.size(), 4000u);
      EXPECT_EQ(s.text[0], 'Q');
    }
    if (c.mode == 4) {
      ASSERT_EQ(s.cga.size(), 0x4000u);
      EXPECT_EQ(s.cga[0x2000], 0xE4);
    }
    if (c.mode == 0x10) {
      EXPECT_EQ(s.planes[2][5], 0x81);
    }
    shot::Image img;
    // What was captured must also be enough to draw from, without the machine adding anything.
    EXPECT_TRUE(shot::render(s, img, error)) << error;
    m->power_off();
  }
}

}  // namespace
