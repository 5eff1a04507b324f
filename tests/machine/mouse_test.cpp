#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "machine/keyboard.h"
#include "machine/machine.h"
#include "machine/mouse.h"
#include "testsupport/testmachine.h"

using testsupport::TestMachine;
using namespace std::chrono_literals;

TEST(Mouse, SetUpAtBootOwnedByNoProgram) {
  TestMachine tm;
  machine::Mouse& mouse = tm.m().mouse();
  const machine::MouseState st = mouse.state();
  EXPECT_EQ(st.active, 0);
  EXPECT_EQ(st.events, 0u);
  int row = -1, column = -1;
  EXPECT_FALSE(mouse.pointer(row, column));
  // Without a driver a report only moves the pointer: no program is told.
  mouse.report(3, 7, 1, 0);
  EXPECT_FALSE(mouse.pending());
  EXPECT_FALSE(tm.m().keyboard().wait_key(0ms));
  EXPECT_EQ(mouse.state().row, 3);
}

// The mouse sits on the keyboard's controller: a report is a keyboard event, and for the
// program owning the driver it ends a key wait until that program asks about it.
TEST(Mouse, AReportIsAKeyboardEventUntilTheOwnerAsks) {
  TestMachine tm;
  machine::Mouse& mouse = tm.m().mouse();
  machine::Keyboard& keyboard = tm.m().keyboard();
  mouse.reset();
  EXPECT_FALSE(keyboard.wait_key(1ms));  // nothing yet: the program now waits for a key
  EXPECT_TRUE(keyboard.waiting_for_key());
  const uint32_t events = keyboard.events();
  mouse.report(10, 20, 1, 0);
  EXPECT_GT(keyboard.events(), events);
  EXPECT_TRUE(mouse.pending());
  EXPECT_FALSE(keyboard.waiting_for_key());  // a scripted key waits until the click is taken
  EXPECT_TRUE(keyboard.wait_key(0ms));
  uint16_t buttons = 0, x = 0, y = 0;
  int8_t wheel = 0;
  mouse.position(buttons, x, y, wheel);
  EXPECT_EQ(buttons, 1);
  EXPECT_FALSE(mouse.pending());
  EXPECT_FALSE(keyboard.waiting_for_key());  // asking, like taking a key, ends the wait
  mouse.report(10, 21, 0, 0);
  mouse.release();  // the program ended: its reports are nobody's
  EXPECT_FALSE(mouse.pending());
  EXPECT_FALSE(keyboard.wait_key(0ms));
}
