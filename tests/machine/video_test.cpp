/*
 * Checks the emulated display adapters from three sides: the BIOS data area and video memory after
 * set-up, the I/O ports, and the BIOS-style calls for modes, cursor, scrolling and teletype
 * output. Each test builds its own TestMachine, mostly with a chosen adapter, acts through one
 * side and looks at the result through another. A port write, for example, has to show up in the
 * BIOS data bytes, and a write to the A000h window in the planes. Several tests carry state from
 * step to step, so the order of their lines matters.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "machine/machine.h"
#include "machine/memory.h"
#include "machine/pc.h"
#include "machine/video.h"
#include "testsupport/testmachine.h"

using machine::Adapter;
using machine::Machine;
using testsupport::TestMachine;
using namespace std::chrono_literals;
namespace bda = machine::bda;

namespace {

// Changes nothing but the adapter, so differences between cases come from the adapter alone.
machine::Config with_adapter(Adapter a) {
  auto cfg = machine::Config::defaults();
  cfg.adapter = a;
  return cfg;
}

}  // namespace

TEST(Video, SetUpPerAdapter) {
  struct Case {
    Adapter adapter;
    uint16_t crt, cursor_type;
    uint8_t mode;
    uint16_t text_seg;
  };
  const Case cases[] = {
      {Adapter::mono, 0x3B4, 0x0B0C, 7, machine::kTextMonoSeg},
      {Adapter::cga, 0x3D4, 0x0607, 3, machine::kTextColourSeg},
      {Adapter::ega, 0x3D4, 0x0607, 3, machine::kTextColourSeg},
      {Adapter::vga, 0x3D4, 0x0607, 3, machine::kTextColourSeg},
  };
  for (const auto& c : cases) {
    TestMachine tm(with_adapter(c.adapter));
    const machine::Video& v = tm.m().video();
    const machine::Memory& mem = tm.m().memory();
    SCOPED_TRACE(static_cast<int>(c.adapter));
    EXPECT_EQ(v.adapter(), c.adapter);
    EXPECT_EQ(mem.peekw(machine::kBiosDataSeg, bda::kCrtPort), c.crt);
    EXPECT_EQ(mem.peekw(machine::kBiosDataSeg, bda::kCursorType), c.cursor_type);
    EXPECT_EQ(v.mode(), c.mode);
    EXPECT_EQ(v.text_segment(), c.text_seg);
    EXPECT_EQ(v.columns(), 80);
    EXPECT_EQ(v.cursor_row(), 0);
    EXPECT_EQ(v.cursor_col(), 0);
    EXPECT_EQ(mem.peek(machine::kBiosDataSeg, bda::kModeControl), 0x29);
    EXPECT_EQ(mem.peek(machine::kBiosDataSeg, bda::kCgaPalette), 0x30);
    EXPECT_TRUE(v.display_enabled());
    EXPECT_TRUE(v.cursor_visible());
    EXPECT_EQ(v.sequencer(machine::kSeqMapMask), 0x0F);
    // Both text pages blank, whichever the adapter shows.
    for (const uint16_t seg : {machine::kTextMonoSeg, machine::kTextColourSeg}) {
      const auto page = mem.raw(machine::linear(seg, 0), machine::kTextMemoryBytes);
      // A text cell is two bytes, the character and then its attribute, hence the step of 2.
      for (size_t i = 0; i < page.size(); i += 2) {
        ASSERT_EQ(page[i], ' ') << seg << " " << i;
        ASSERT_EQ(page[i + 1], 0x07) << seg << " " << i;
      }
    }
    EXPECT_EQ(v.palette(),
              (std::array<uint8_t, 16>{0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63}));
    EXPECT_EQ(v.port_writes(machine::port::kModeColour), 0u);  // the BIOS's own, not counted
  }
}

TEST(Ports, CountersStatusAndMirrors) {
  TestMachine tm(with_adapter(Adapter::cga));
  Machine& m = tm.m();
  EXPECT_EQ(m.video().port_writes(0x3D8), 0u);
  // 21h is the start value 29h with bit 3 cleared, and that bit alone decides whether the display
  // is on. The data area keeps a copy of the last value written.
  m.video().out(0x3D8, 0x21);
  EXPECT_FALSE(m.video().display_enabled());
  EXPECT_EQ(m.memory().peek(0x40, bda::kModeControl), 0x21);
  m.video().out(0x3D8, 0x29);
  EXPECT_TRUE(m.video().display_enabled());
  EXPECT_EQ(m.video().port_writes(0x3D8), 2u);
  // 7D8h and 3D8h share their low ten bits, so both name the same counter.
  EXPECT_EQ(m.video().port_writes(0x7D8), 2u);  // bits above 3FFh are not decoded
  m.video().out(0x3B8, 0x00);                   // the other adapter's port leaves ours alone
  EXPECT_TRUE(m.video().display_enabled());
  EXPECT_EQ(m.memory().peek(0x40, bda::kModeControl), 0x29);
  m.video().out(0x3D9, 0x15);
  EXPECT_EQ(m.memory().peek(0x40, bda::kCgaPalette), 0x15);
  // Retrace and display-enable toggle on every read, so any wait for one ends at once.
  const uint8_t s1 = m.video().in(0x3DA), s2 = m.video().in(0x3DA), s3 = m.video().in(0x3DA);
  // Bit 3 is the vertical retrace and bit 0 the display-enable signal. Both flip on each read, so
  // the third read equals the first.
  EXPECT_NE(s1 & 0x08, s2 & 0x08);
  EXPECT_NE(s1 & 0x01, s2 & 0x01);
  EXPECT_EQ(s1, s3);
  EXPECT_EQ(m.video().port_writes(0x3DA), 0u);
}

// Index and data go through the one port 3C0h, and a flip-flop decides which of them the next
// write is. Reading 3DAh puts it back to index, whatever state it was in.
TEST(Ports, AttributeControllerPalette) {
  TestMachine tm(with_adapter(Adapter::ega));
  Machine& m = tm.m();
  m.video().in(0x3DA);      // reset the flip-flop
  m.video().out(0x3C0, 6);  // index
  m.video().out(0x3C0, 6);  // data: brown becomes dark yellow
  m.video().out(0x3C0, 1);
  m.video().in(0x3DA);  // the read resets it: the next write is an index again
  m.video().out(0x3C0, 2);
  m.video().out(0x3C0, 0x3F);
  auto p = m.video().palette();
  EXPECT_EQ(p[6], 6);
  // Index 1 was written but the read of 3DAh came before its data. Without that reset the
  // following 2 would have been stored in entry 1.
  EXPECT_EQ(p[1], 1);
  EXPECT_EQ(p[2], 0x3F);
  // An entry holds six bits, so 7Fh is kept as 3Fh.
  m.video().set_palette(15, 0x7F);
  EXPECT_EQ(m.video().palette()[15], 0x3F);
  const std::array<uint8_t, 16> grey = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
  m.video().set_palette(grey);
  EXPECT_EQ(m.video().palette(), grey);
  EXPECT_TRUE(m.video().set_mode(3));  // the BIOS reloads the default palette
  // Brown is 20, not 6: red plus the half-strength green. The 6 written through the port earlier
  // gives dark yellow instead.
  EXPECT_EQ(m.video().palette()[6], 20);
}

TEST(Ports, PlanesThroughMapMaskAndReadMap) {
  TestMachine tm(with_adapter(Adapter::vga));
  Machine& m = tm.m();
  // The plane registers only matter in a planar mode, so the test goes to 10h before it touches
  // the A000h window.
  ASSERT_TRUE(m.video().set_mode(0x10));
  m.video().out(0x3C4, 2);
  m.video().out(0x3C5, 0x05);  // planes 0 and 2
  EXPECT_EQ(m.video().sequencer(2), 0x05);
  // One write through the window lands in each plane whose bit is set in the map mask: 05h is
  // 0101b, so planes 0 and 2 get 5Ah and the others keep their 0.
  m.memory().poke(0xA000, 0x0010, 0x5A);
  EXPECT_EQ(m.video().plane(0)[0x10], 0x5A);
  EXPECT_EQ(m.video().plane(1)[0x10], 0);
  EXPECT_EQ(m.video().plane(2)[0x10], 0x5A);
  EXPECT_EQ(m.video().plane(3)[0x10], 0);
  EXPECT_EQ(m.memory().raw(0xA0010, 1)[0], 0);  // the window is not ordinary memory
  // The sequencer index is still 2, so this is the map mask again. 08h selects plane 3 alone, and
  // the earlier bytes in planes 0 and 2 have to survive the next write.
  m.video().out(0x3C5, 0x08);
  m.memory().poke(0xA000, 0x0010, 0xC3);
  const uint8_t expected[4] = {0x5A, 0, 0x5A, 0xC3};
  for (uint8_t p = 0; p < 4; ++p) {
    // Register 4 of the graphics controller picks the plane a read returns. It is separate from
    // the map mask, which still names plane 3 during the whole loop.
    m.video().out(0x3CE, 4);
    m.video().out(0x3CF, p);
    EXPECT_EQ(m.video().graphics_controller(4), p);
    EXPECT_EQ(m.memory().peek(0xA000, 0x0010), expected[p]) << int(p);
  }
  // On a CGA the A000h segment is plain memory.
  TestMachine cga(with_adapter(Adapter::cga));
  cga.m().memory().poke(0xA000, 1, 0x77);
  EXPECT_EQ(cga.m().memory().raw(0xA0001, 1)[0], 0x77);
  EXPECT_EQ(cga.m().video().plane(0)[1], 0);
}

TEST(Bios, VideoModesPerAdapter) {
  struct Case {
    Adapter adapter;
    std::vector<int> accepted;
  };
  const Case cases[] = {
      {Adapter::mono, {7}},
      {Adapter::cga, {0, 1, 2, 3, 4, 5, 6}},
      {Adapter::ega, {0, 1, 2, 3, 4, 5, 6, 0x0D, 0x0E, 0x0F, 0x10}},
      {Adapter::vga, {0, 1, 2, 3, 4, 5, 6, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13}},
  };
  for (const auto& c : cases) {
    TestMachine tm(with_adapter(c.adapter));
    Machine& m = tm.m();
    std::vector<int> accepted;
    // The sweep ends at 14h, one past the highest mode in the table, and goes through gaps such as
    // 8 to 0Ch. A refused mode only returns false, so the sweep can go on with the same machine.
    for (int mode = 0; mode <= 0x14; ++mode)
      if (m.video().set_mode(static_cast<uint8_t>(mode))) accepted.push_back(mode);
    EXPECT_EQ(accepted, c.accepted) << static_cast<int>(c.adapter);
    EXPECT_FALSE(m.video().set_mode(0xFF));
  }
}

// The 640x200 mode draws in the colour the select register names; the BIOS makes it white.
TEST(Bios, ModeSetLoadsTheColourSelectRegister) {
  TestMachine tm(with_adapter(Adapter::cga));
  Machine& m = tm.m();
  // Mode 6 comes a second time after mode 3 has put 30h back, which shows that the value is loaded
  // on each mode set and not just on the first.
  const struct { uint8_t mode, select; } cases[] = {{6, 0x3F}, {4, 0x30}, {3, 0x30}, {6, 0x3F}};
  for (const auto& c : cases) {
    ASSERT_TRUE(m.video().set_mode(c.mode));
    EXPECT_EQ(m.memory().peek(0x40, 0x66), c.select) << int{c.mode};
  }
}

TEST(Bios, ModeSetClearsTheScreen) {
  TestMachine tm(with_adapter(Adapter::ega));
  Machine& m = tm.m();
  // The screen and cursor are disturbed first, since a fresh machine is already blank with its
  // cursor at the top left. The mode asked for is the current one, and setting it clears all the
  // same.
  tm.fill_pattern();
  m.video().set_cursor(10, 20);
  ASSERT_TRUE(m.video().set_mode(3));
  for (int r = 0; r < 25; ++r) {
    EXPECT_EQ(tm.row(r), std::string(80, ' '));
    EXPECT_EQ(tm.attr(r, 79), 0x07);
  }
  EXPECT_EQ(m.video().cursor_row(), 0);
  EXPECT_EQ(m.video().cursor_col(), 0);
  EXPECT_EQ(m.video().mode(), 3);
  m.memory().poke(0xB800, 0x100, 0x55);
  ASSERT_TRUE(m.video().set_mode(4));
  // A graphics mode is cleared to zero bytes, not to the blank and 07h pairs of a text page.
  EXPECT_EQ(m.memory().peek(0xB800, 0x100), 0);
  EXPECT_EQ(m.video().mode(), 4);
  m.memory().poke(0xA000, 5, 0x99);
  ASSERT_TRUE(m.video().set_mode(0x10));
  // The planes are read directly, so the read map register has no say in the result.
  for (int p = 0; p < 4; ++p) EXPECT_EQ(m.video().plane(p)[5], 0);
}

TEST(Bios, CursorShapeAndPosition) {
  TestMachine tm;
  Machine& m = tm.m();
  m.video().set_cursor_visible(false);
  EXPECT_FALSE(m.video().cursor_visible());
  // Hiding sets bit 5 of the start line in the high byte, 0607h becoming 2607h. The shape stays in
  // the other bits, so showing the cursor brings the same one back.
  EXPECT_EQ(m.memory().peekw(0x40, bda::kCursorType), 0x2607);
  m.video().set_cursor_visible(true);
  EXPECT_EQ(m.memory().peekw(0x40, bda::kCursorType), 0x0607);
  m.video().set_cursor(24, 79);
  EXPECT_EQ(m.memory().peek(0x40, bda::kCursorRow), 24);
  EXPECT_EQ(m.memory().peek(0x40, bda::kCursorCol), 79);
  m.video().set_cursor(-3, 500);  // kept on the screen
  EXPECT_EQ(m.video().cursor_row(), 0);
  EXPECT_EQ(m.video().cursor_col(), 79);
}

TEST(Bios, ScrollAndTeletype) {
  TestMachine tm;
  Machine& m = tm.m();
  tm.fill_screen('.', 0x1F);
  // A row is 80 cells of two bytes, so row r starts at r * 160. The first column now reads A to Y
  // downwards, which tells the rows apart after a move.
  for (int r = 0; r < 25; ++r)
    m.memory().poke(0xB800, static_cast<uint16_t>(r * 160), static_cast<uint8_t>('A' + r));
  m.video().scroll_up(0, 0, 24, 79, 1, 0x70);
  EXPECT_EQ(tm.ch(0, 0), 'B');
  EXPECT_EQ(tm.ch(23, 0), 'Y');
  EXPECT_EQ(tm.row(24), std::string(80, ' '));
  EXPECT_EQ(tm.attr(24, 0), 0x70);
  // The corners are top, left, bottom, right, both ends included: rows 2 to 4 and columns 10 to
  // 12. Row 3 still begins with E, because column 0 is outside the window.
  m.video().scroll_down(2, 10, 4, 12, 1, 0x4E);  // a window: only its cells move
  EXPECT_EQ(tm.ch(2, 10), ' ');
  EXPECT_EQ(tm.attr(2, 10), 0x4E);
  EXPECT_EQ(tm.ch(3, 0), 'E');
  EXPECT_EQ(tm.ch(2, 9), '.');
  m.video().scroll_up(5, 0, 6, 79, 0, 0x07);  // 0 lines blanks the window
  EXPECT_EQ(tm.row(5), std::string(80, ' '));
  EXPECT_EQ(tm.row(6), std::string(80, ' '));
  EXPECT_EQ(tm.ch(7, 0), 'I');

  tm.fill_screen(' ', 0x07);
  m.video().set_cursor(24, 78);
  m.video().put_char('X', 0x1E);
  m.video().put_char('Y', 0x1E);  // last cell: the screen scrolls
  // X and Y filled columns 78 and 79 of row 24. Writing the last cell scrolled at once, so they
  // are now on row 23, and the new bottom row has the attribute of the character that caused the
  // scroll.
  EXPECT_EQ(tm.row(23).substr(78), "XY");
  EXPECT_EQ(tm.attr(23, 79), 0x1E);
  EXPECT_EQ(tm.attr(24, 0), 0x1E);
  EXPECT_EQ(m.video().cursor_row(), 24);
  EXPECT_EQ(m.video().cursor_col(), 0);
  m.video().put_char('a', 0x07);
  // The cursor goes from column 1 back to 0, so the b that follows lands on the a.
  m.video().put_char('\b', 0x07);
  m.video().put_char('b', 0x07);
  m.video().put_char('\r', 0x07);
  EXPECT_EQ(m.video().cursor_col(), 0);
  EXPECT_EQ(tm.ch(24, 0), 'b');
  const uint32_t beeps = m.video().beep_count();
  m.video().teletype(0x07);
  EXPECT_EQ(m.video().beep_count(), beeps + 1);
  // Offset 3841 is the attribute byte of row 24, column 0, where the carriage return left the
  // cursor and the bell did not move it.
  m.memory().poke(0xB800, 24 * 160 + 1, 0x5A);
  m.video().teletype('t');  // keeps the cell's attribute
  EXPECT_EQ(tm.ch(24, 0), 't');
  EXPECT_EQ(tm.attr(24, 0), 0x5A);
}
