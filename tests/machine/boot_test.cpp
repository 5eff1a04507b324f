#include <gtest/gtest.h>

#include "machine/machine.h"
#include "machine/memory.h"
#include "testsupport/testmachine.h"

using machine::Adapter;
using machine::Machine;
namespace bda = machine::bda;

TEST(Boot, BiosDataAreaPerAdapter) {
  struct Case {
    Adapter adapter;
    uint16_t equipment_video, crt, cursor_type;
    uint8_t mode;
    uint16_t text_seg;
  };
  const Case cases[] = {
      {Adapter::mono, 0x30, 0x3B4, 0x0B0C, 7, machine::kTextMonoSeg},
      {Adapter::cga, 0x20, 0x3D4, 0x0607, 3, machine::kTextColourSeg},
      {Adapter::ega, 0x20, 0x3D4, 0x0607, 3, machine::kTextColourSeg},
      {Adapter::vga, 0x20, 0x3D4, 0x0607, 3, machine::kTextColourSeg},
  };
  for (const auto& c : cases) {
    auto cfg = machine::Config::defaults();
    cfg.adapter = c.adapter;
    cfg.diskettes = 2;
    cfg.caps_lock = true;
    cfg.memory_kb = 512;
    testsupport::TestMachine tm(cfg);
    Machine& m = tm.m();
    SCOPED_TRACE(static_cast<int>(c.adapter));
    EXPECT_EQ(m.memory().equipment() & 0x30, c.equipment_video);
    EXPECT_EQ(m.memory().equipment() & 0xC1, 0x41);  // two diskette drives, diskettes present
    EXPECT_EQ(m.memory().peekw(0x40, bda::kCrtPort), c.crt);
    EXPECT_EQ(m.memory().peekw(0x40, bda::kCursorType), c.cursor_type);
    EXPECT_EQ(m.video_mode(), c.mode);
    EXPECT_EQ(m.text_segment(), c.text_seg);
    EXPECT_EQ(m.memory().size_kb(), 512);
    EXPECT_EQ(m.shift_flags(), 0x40);
    EXPECT_EQ(m.memory().peekw(0x40, bda::kKbdHead), 0x1E);
    EXPECT_EQ(m.memory().peekw(0x40, bda::kKbdTail), 0x1E);
    EXPECT_EQ(m.memory().peekw(0x40, bda::kColumns), 80);
    EXPECT_EQ(m.memory().peek(0x40, bda::kModeControl), 0x29);
    EXPECT_TRUE(m.display_enabled());
    EXPECT_TRUE(m.cursor_visible());
    EXPECT_EQ(tm.row(24), std::string(80, ' '));
    EXPECT_EQ(tm.attr(12, 40), 0x07);
    uint16_t seg = 1, off = 1;
    m.memory().get_vector(0x62, seg, off);
    EXPECT_EQ(seg, 0);
    EXPECT_EQ(off, 0);
    EXPECT_EQ(m.palette(),
              (std::array<uint8_t, 16>{0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63}));
  }
}
