// Direct video: cell blocks at the cursor and at offsets, and the logo pictures.
#include <string>
#include <vector>

#include "fixture.h"
#include "machine/memory.h"
#include "machine/video.h"
#include "pcservices/video.h"

namespace {

using pcstest::OnMachine;

// Lays text out as text memory holds it, each character followed by its attribute.
std::string cells(std::string_view text, char attr) {
  std::string cells;
  for (char c : text) {
    cells.push_back(c);
    cells.push_back(attr);
  }
  return cells;
}

class Video : public OnMachine {
 protected:
  void SetUp() override {
    // The base set-up comes first because the fill needs a booted machine. Dots in attribute 07h
    // make a cell that a routine wrongly wrote or skipped stand out.
    OnMachine::SetUp();
    tm().fill_screen('.', 0x07);
  }
  // Row r from column c on, n characters.
  std::string text(int r, int c, int n) {
    return tm().row(r).substr(static_cast<size_t>(c), static_cast<size_t>(n));
  }
};

TEST_F(Video, VidinfoReadsTheBiosDataArea) {
  struct Case {
    machine::Adapter adapter;
    uint16_t segment, port;
  };
  for (Case c :
       {Case{machine::Adapter::vga, 0xB800, 0x3D4}, Case{machine::Adapter::mono, 0xB000, 0x3B4}}) {
    boot(pcstest::with_adapter(c.adapter));
    m().video().set_cursor(2, 5);
    pc::VideoInfo v{};
    pc::VIDINFO(v);
    EXPECT_EQ(v.segment, c.segment);
    EXPECT_EQ(v.crt_port, c.port);
    // A row takes 160 bytes and a cell 2, so row 2, column 5 is at offset 330.
    EXPECT_EQ(v.cursor_offset, 160 * 2 + 2 * 5);
  }
}

TEST_F(Video, VidputWritesRowsOfWidthCellsAtTheCursor) {
  struct Case {
    const char* name;
    int row, col;
    std::string text;
    int16_t width;
    std::vector<std::pair<int, std::string>> rows;  // row, text from col
  };
  // The dots at the ends of the expected rows check that nothing was written past the text. In the
  // last case the three cells do not fill the width of 80, and the row simply ends early.
  const Case cases[] = {
      {"rows of three", 2, 10, "ABCDEFGH", 3, {{2, "ABC."}, {3, "DEF."}, {4, "GH.."}}},
      {"width 0 is one run into the next row", 0, 78, "WXYZ", 0, {{0, "WX"}, {1, "YZ.."}}},
      {"one row", 24, 0, "end", 80, {{24, "end."}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tm().fill_screen('.', 0x07);
    m().video().set_cursor(c.row, c.col);
    pc::VIDPUT(cells(c.text, '\x1E'), c.width);
    for (const auto& [r, want] : c.rows) {
      // With width 0 the text runs on from column 79 to column 0 of the next row; with a width,
      // every row begins under the start column.
      const int col = r == c.row ? c.col : (c.width == 0 ? 0 : c.col);
      EXPECT_EQ(text(r, col, static_cast<int>(want.size())), want) << "row " << r;
      EXPECT_EQ(tm().attr(r, col), 0x1E);
    }
  }
}

TEST_F(Video, VidputBlanksAColourDisplayAroundTheWrite) {
  m().video().set_cursor(0, 0);
  // The register is written at other times too, so the checks compare with this count and not with
  // 0.
  const uint32_t before = m().video().port_writes(0x3D8);
  pc::VIDPUT(cells("ab", '\x07'), 2);
  // Port 3D8h is the CGA mode control register. Bit 08h turns the picture on: 21h lacks it and 29h
  // has it.
  EXPECT_EQ(m().video().port_writes(0x3D8), before + 2);  // 21h, then 29h
  EXPECT_TRUE(m().video().display_enabled());
  std::string back(4, '\0');
  // Reads back what was just written without setting the cursor again, which works because VIDPUT
  // leaves it where it was.
  pc::VIDGET(back, 2);
  EXPECT_EQ(m().video().port_writes(0x3D8), before + 4);
  EXPECT_EQ(back, cells("ab", '\x07'));
  pc::VIDPUT("", 2);  // an empty text touches no port
  EXPECT_EQ(m().video().port_writes(0x3D8), before + 4);
  const std::string screen = tm().screen();
  // The port is written whenever the text has any byte at all, even when no whole cell comes of
  // it.
  pc::VIDPUT("x", 2);  // a lone odd byte is no cell, but the text is not empty
  EXPECT_EQ(m().video().port_writes(0x3D8), before + 6);
  EXPECT_TRUE(m().video().display_enabled());
  EXPECT_EQ(tm().screen(), screen);
}

TEST_F(Video, VidputOnMonoTouchesNoPort) {
  boot(pcstest::with_adapter(machine::Adapter::mono));
  m().video().set_cursor(1, 1);
  // Both mode control ports are counted, that of the mono adapter and that of the colour one, and
  // neither count may change.
  const uint32_t mono = m().video().port_writes(0x3B8), colour = m().video().port_writes(0x3D8);
  pc::VIDPUT(cells("mono", '\x70'), 4);
  std::string back(8, '\0');
  pc::VIDGET(back, 4);
  EXPECT_EQ(back, cells("mono", '\x70'));
  EXPECT_EQ(tm().ch(1, 1), 'm');
  // Offset 162 is row 1, column 1, in the mono segment B000h.
  EXPECT_EQ(m().memory().peek(0xB000, 160 + 2), 'm');
  EXPECT_EQ(m().video().port_writes(0x3B8), mono);
  EXPECT_EQ(m().video().port_writes(0x3D8), colour);
}

TEST_F(Video, VidgetReadsRowsOfWidthCells) {
  m().video().set_cursor(5, 0);
  // With width 2 the six cells go to rows 5, 6 and 7 as ab, cd and ef. Reading four cells from row
  // 6 in the same width gives cdef.
  pc::VIDPUT(cells("abcdef", '\x02'), 2);
  m().video().set_cursor(6, 0);
  std::string block(8, '\0');
  pc::VIDGET(block, 2);
  EXPECT_EQ(block, cells("cdef", '\x02'));
  std::string odd(5, 'z');  // an odd last byte is left alone
  m().video().set_cursor(5, 0);
  pc::VIDGET(odd, 0);
  EXPECT_EQ(odd, cells("ab", '\x02') + "z");
}

TEST_F(Video, VidtextrWritesCharactersWithOneAttribute) {
  struct Case {
    const char* name;
    int row, col;
    int16_t width;
    std::vector<std::pair<int, std::string>> rows;  // from column 0
  };
  // In the first case 0 to 3 fill columns 76 to 79 of row 0, and the other six digits go on from
  // column 0 of row 1.
  const Case cases[] = {
      // Width 0: on along the row and into the next rows, never back to the start column.
      {"width 0", 0, 76, 0, {{0, std::string(76, '.') + "0123"}, {1, "456789...."}}},
      {"width 4", 3, 2, 4, {{3, "..0123...."}, {4, "..4567...."}, {5, "..89......"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tm().fill_screen('.', 0x07);
    m().video().set_cursor(c.row, c.col);
    const uint32_t mode_writes = m().video().port_writes(0x3D8);
    pc::VIDTEXTR("0123456789", c.width, 0x4F);
    EXPECT_EQ(m().video().port_writes(0x3D8), mode_writes);  // never blanks
    for (const auto& [r, want] : c.rows) EXPECT_EQ(text(r, 0, static_cast<int>(want.size())), want);
    EXPECT_EQ(tm().attr(c.row, c.col), 0x4F);
    // The cell before the start keeps its old attribute; the test on column 0 avoids asking for
    // column -1.
    EXPECT_EQ(tm().attr(c.row, c.col == 0 ? 79 : c.col - 1), 0x07);
  }
}

TEST_F(Video, VidtextBlanksInsteadOfWaiting) {
  m().video().set_cursor(0, 0);
  const uint32_t before = m().video().port_writes(0x3D8);
  pc::VIDTEXT("hi", 0, 0x21);
  // VIDTEXT takes the same arguments as VIDTEXTR but writes the mode port twice, off and on again.
  EXPECT_EQ(m().video().port_writes(0x3D8), before + 2);
  EXPECT_EQ(text(0, 0, 3), "hi.");
  EXPECT_EQ(tm().attr(0, 1), 0x21);
}

TEST_F(Video, VidputatAndVidgetatUseByteOffsets) {
  const uint32_t before = m().video().port_writes(0x3D8);
  // The offset is 3996: X and Y take the last two cells of the page, and Z falls on 4000, the
  // first byte after 25 rows of 160. The cursor plays no part.
  pc::VIDPUTAT(cells("XYZ", '\x5A'), 160 * 24 + 2 * 78);
  EXPECT_EQ(text(24, 77, 3), ".XY");
  EXPECT_EQ(m().memory().peek(0xB800, 4000), 'Z');  // on past the page, in one run
  std::string back(6, '\0');
  pc::VIDGETAT(back, 160 * 24 + 2 * 78);
  EXPECT_EQ(back, cells("XYZ", '\x5A'));
  EXPECT_EQ(m().video().port_writes(0x3D8), before);
}

TEST_F(Video, TheWholeMonoLogoScreenInOneRun) {
  boot(pcstest::with_adapter(machine::Adapter::mono));
  std::string screen;
  for (int i = 0; i < 2000; ++i) {
    // Characters repeat after 26 cells and attributes after 256, so a block that lands shifted
    // shows up in the last cell. Cell 1999 holds X with attribute 207.
    screen.push_back(static_cast<char>('A' + i % 26));
    screen.push_back(static_cast<char>(i % 256));
  }
  pc::VIDPUTAT(screen, 0);
  EXPECT_EQ(tm().ch(24, 79), 'A' + 1999 % 26);
  EXPECT_EQ(tm().attr(24, 79), 1999 % 256);
  EXPECT_EQ(tm().ch(0, 0), 'A');
}

TEST(CellTexts, MkcellsAndSetcellsFillPairs) {
  std::string cells(8, '-');
  pc::MKCELLS("abc", cells, 0x17);
  // Three characters fill six bytes and the last two stay as they were. The literal is split
  // because b and c would be read as further digits of the hex escape.
  EXPECT_EQ(cells, std::string("a\x17"
                               "b\x17"
                               "c\x17--"));
  std::string into(8, '-');
  // The offset counts bytes from 0: x and y take bytes 4 to 7, and z would need 8 and 9.
  pc::SETCELLS("xyz", into, 0x70, 4);
  EXPECT_EQ(into, std::string("----x\x70y\x70"));  // what would pass the end is dropped
}

}  // namespace
