#include <gtest/gtest.h>

#include <cstdint>

#include "machine/machine.h"
#include "machine/memory.h"
#include "machine/pc.h"
#include "testsupport/testmachine.h"

namespace bda = machine::bda;

TEST(Keyboard, SetUpAtBoot) {
  struct Case {
    bool caps, num, scroll;
    uint8_t flags;
  };
  const Case cases[] = {
      {false, false, false, 0x00}, {true, false, false, 0x40}, {false, true, true, 0x30}};
  for (const Case& c : cases) {
    auto cfg = machine::Config::defaults();
    cfg.caps_lock = c.caps;
    cfg.num_lock = c.num;
    cfg.scroll_lock = c.scroll;
    testsupport::TestMachine tm(cfg);
    machine::Machine& m = tm.m();
    EXPECT_EQ(m.shift_flags(), c.flags);
    EXPECT_EQ(m.memory().peekw(machine::kBiosDataSeg, bda::kKbdHead), bda::kKbdBuffer);
    EXPECT_EQ(m.memory().peekw(machine::kBiosDataSeg, bda::kKbdTail), bda::kKbdBuffer);
    EXPECT_EQ(m.keys_waiting(), 0);
    EXPECT_FALSE(m.waiting_for_key());
  }
}
