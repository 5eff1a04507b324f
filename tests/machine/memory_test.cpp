#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "child.h"
#include "machine/machine.h"
#include "machine/memory.h"
#include "machine/pc.h"
#include "testsupport/testmachine.h"

using machine::Adapter;
using machine::Machine;
using machine_test::in_child;
using testsupport::TestMachine;
using namespace std::chrono_literals;

TEST(Memory, SetUpAtBoot) {
  struct Case {
    Adapter adapter;
    int diskettes, memory_kb;
    uint16_t equipment;  // bit 0 diskettes present, 5-4 the display, 7-6 diskettes - 1
  };
  const Case cases[] = {
      {Adapter::mono, 1, 640, 0x0031},
      {Adapter::cga, 2, 512, 0x0061},
      {Adapter::vga, 4, 64, 0x00E1},
  };
  for (const Case& c : cases) {
    auto cfg = machine::Config::defaults();
    cfg.adapter = c.adapter;
    cfg.diskettes = c.diskettes;
    cfg.memory_kb = c.memory_kb;
    TestMachine tm(cfg);
    const machine::Memory& mem = tm.m().memory();
    SCOPED_TRACE(static_cast<int>(c.adapter));
    EXPECT_EQ(mem.equipment(), c.equipment);
    EXPECT_EQ(mem.size_kb(), c.memory_kb);
    for (int v = 0; v < 256; ++v) {
      uint16_t seg = 1, off = 1;
      mem.get_vector(static_cast<uint8_t>(v), seg, off);
      ASSERT_EQ(seg | off, 0) << v;  // no vector is set at boot
    }
  }
}

TEST(Memory, AddressesWrapInsideTheImage) {
  TestMachine tm;
  machine::Memory& mem = tm.m().memory();
  mem.poke(0xFFFF, 0x0010, 0xAB);  // FFFF:0010 is linear 100000h, which is 0 on an 8086
  EXPECT_EQ(mem.peek(0, 0), 0xAB);
  // The word's high byte wraps to offset 0 of the segment.
  mem.pokew(0x1000, 0xFFFF, 0x1234);
  EXPECT_EQ(mem.peek(0x1000, 0xFFFF), 0x34);
  EXPECT_EQ(mem.peek(0x1000, 0), 0x12);
  const uint8_t in[3] = {1, 2, 3};
  mem.write(0x2000, 0xFFFE, in);
  uint8_t out[3] = {};
  mem.read(0x2000, 0xFFFE, out);
  EXPECT_EQ(out[2], 3);
  EXPECT_EQ(mem.peek(0x2000, 0), 3);
  mem.write(0xFFFF, 0x000F, in);  // past the top of the 1 MiB image: on at 0
  EXPECT_EQ(mem.peek(0, 0), 2);
  EXPECT_EQ(mem.peek(0, 1), 3);
  mem.write(machine::kTextColourSeg, 0x0100, in);  // a plain run, copied whole
  mem.read(machine::kTextColourSeg, 0x0100, out);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[2], 3);
  EXPECT_TRUE(mem.raw(0xFFFFF, 2).empty());
  EXPECT_EQ(mem.raw(0xFFFFF, 1).size(), 1u);
  EXPECT_TRUE(mem.raw(0xFFFFFFFF, 1).empty());
}

TEST(Memory, TwoProcessesShareOneMachine) {
  TestMachine tm;
  Machine& m = tm.m();
  const int rc = in_child([](Machine& other) {
    other.memory().poke(machine::kTextColourSeg, 0, 'Q');
    other.memory().set_vector(machine::kScreenBufferVector, 0x9000, 0x0016);
    other.memory().touch();
    return other.is_owner() ? 1 : 0;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(tm.ch(0, 0), 'Q');
  uint16_t seg = 0, off = 0;
  m.memory().get_vector(machine::kScreenBufferVector, seg, off);
  EXPECT_EQ(seg, 0x9000);
  EXPECT_EQ(off, 0x0016);
  EXPECT_EQ(m.memory().peekw(0, 0x188), 0x0016);  // vector 62h at 0000:0188
  EXPECT_GT(m.memory().change_count(), 0u);
}

// Only what this process changed is published: a touch with nothing written moves nothing, a
// write or a register changed does.
TEST(Memory, TouchPublishesWhatChanged) {
  TestMachine tm;
  machine::Memory& mem = tm.m().memory();
  mem.touch();
  const uint32_t seen = mem.change_count();
  mem.touch();
  EXPECT_EQ(mem.change_count(), seen);
  EXPECT_FALSE(mem.wait_change(seen, 10ms));
  uint8_t ignored[4];
  mem.read(0, 0, ignored);
  static_cast<void>(mem.peek(machine::kTextColourSeg, 0));
  mem.touch();
  EXPECT_EQ(mem.change_count(), seen);  // reads change nothing
  mem.mark_changed();
  mem.touch();
  EXPECT_EQ(mem.change_count(), seen + 1);
  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    mem.poke(machine::kTextColourSeg, 0, 'w');
    mem.touch();
  });
  EXPECT_TRUE(mem.wait_change(seen + 1, 5s));
  t.join();
}
