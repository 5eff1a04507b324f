// The mouse driver as a program asks it (MOUSE, int 33h) and as the host feeds it.
#include <chrono>
#include <thread>

#include "fixture.h"
#include "machine/keyboard.h"
#include "machine/mouse.h"
#include "machine/video.h"
#include "pcservices/dosbios.h"

namespace {

using namespace std::chrono_literals;
using Mouse = pcstest::OnMachine;

struct Regs {
  int16_t ax = 0, bx = 0, cx = 0, dx = 0;
};
Regs call(int16_t function, int16_t bx = 0) {
  Regs r{function, bx, 0, 0};
  pc::MOUSE(r.ax, r.bx, r.cx, r.dx);
  return r;
}

constexpr uint8_t kLeft = 1, kRight = 2;

TEST_F(Mouse, ResetAnswersADriverWithThreeButtonsAndTheCountsSinceLastAsked) {
  const Regs reset = call(0);
  EXPECT_EQ(reset.ax, -1);
  EXPECT_EQ(reset.bx, 3);
  m().mouse().report(5, 10, kLeft, 0);
  m().mouse().report(6, 12, 0, 0);
  m().mouse().report(7, 20, kLeft | kRight, 0);
  const Regs left = call(5, 0);
  EXPECT_EQ(left.ax, kLeft | kRight);  // the buttons held now
  EXPECT_EQ(left.bx, 2);               // pressed twice
  EXPECT_EQ(left.cx, 160);             // last press on column 20, row 7: 8 x 8 a cell
  EXPECT_EQ(left.dx, 56);
  EXPECT_EQ(call(5, 0).bx, 0);  // asked: counted afresh
  const Regs released = call(6, 0);
  EXPECT_EQ(released.bx, 1);
  EXPECT_EQ(released.cx, 96);
  EXPECT_EQ(released.dx, 48);
  EXPECT_EQ(call(5, 1).bx, 1);  // the right button on its own count
  const Regs where = call(3);
  EXPECT_EQ(where.bx, kLeft | kRight);
  EXPECT_EQ(where.cx, 160);
  EXPECT_EQ(where.dx, 56);
  call(0);
  EXPECT_EQ(call(6, 0).bx, 0);  // a reset clears the counts
  EXPECT_EQ(call(3).cx, 320);   // and puts the pointer in the middle
  EXPECT_EQ(call(3).dx, 100);
}

TEST_F(Mouse, WheelStepsSinceLastAskedInFunctionThreeAndFive) {
  call(0);
  m().mouse().report(3, 4, 0, 3);
  m().mouse().report(3, 5, 0, -1);
  const Regs r = call(3);
  EXPECT_EQ(r.bx >> 8, 2);  // toward the user, in the high byte
  EXPECT_EQ(call(3).bx >> 8, 0);
  m().mouse().report(9, 1, 0, -300);
  const Regs w = call(5, -1);
  EXPECT_EQ(w.bx, -300);  // all 16 bits
  EXPECT_EQ(w.cx, 8);
  EXPECT_EQ(w.dx, 72);
  const Regs caps = call(0x11);
  EXPECT_EQ(caps.ax, 0x574D);
  EXPECT_EQ(caps.cx, 1);
  m().mouse().report(9, 1, 0, -200);
  EXPECT_EQ(call(3).bx >> 8 & 0xFF, 0x80);  // -128: the byte holds no more
}

TEST_F(Mouse, ThePointerShowsOnlyAtCounterZeroOnceTheHostHasPlacedIt) {
  int row = -1, column = -1;
  call(0);
  call(1);
  EXPECT_FALSE(m().mouse().pointer(row, column));  // shown, but no report has placed it yet
  m().mouse().report(4, 70, 0, 0);
  ASSERT_TRUE(m().mouse().pointer(row, column));
  EXPECT_EQ(row, 4);
  EXPECT_EQ(column, 70);
  call(1);  // no higher than 0: one hide still hides
  call(2);
  EXPECT_FALSE(m().mouse().pointer(row, column));
  call(2);
  call(1);
  EXPECT_FALSE(m().mouse().pointer(row, column));  // two hides take two shows
  call(1);
  EXPECT_TRUE(m().mouse().pointer(row, column));
  m().mouse().release();
  EXPECT_FALSE(m().mouse().pointer(row, column));
}

TEST_F(Mouse, PositionsAreInPixelsOfTheCurrentMode) {
  struct Case {
    uint8_t mode;
    int16_t x, y;
  };
  const Case cases[] = {{3, 80, 80}, {1, 80, 80}, {0x10, 80, 140}, {0x12, 80, 192}, {0x13, 80, 80}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    ASSERT_TRUE(m().video().set_mode(c.mode));
    m().mouse().report(10, 10, 0, 0);
    const Regs r = call(3);
    EXPECT_EQ(r.cx, c.x);
    EXPECT_EQ(r.dx, c.y);
  }
}

TEST_F(Mouse, AReportWakesTheKeyWaitOfTheProgramThatResetTheDriverOnly) {
  // No program has asked the mouse: a report is no input for anyone.
  m().mouse().report(1, 1, kLeft, 0);
  EXPECT_FALSE(m().mouse().pending());
  EXPECT_FALSE(m().keyboard().wait_key(0ms));
  EXPECT_TRUE(m().keyboard().waiting_for_key());

  call(0);
  std::thread host([&] {
    while (!m().keyboard().waiting_for_key()) std::this_thread::sleep_for(1ms);
    m().mouse().report(2, 2, 0, 0);
  });
  EXPECT_TRUE(m().keyboard().wait_key(10s));  // woken by the report, not the time-out
  host.join();
  EXPECT_TRUE(m().mouse().pending());
  EXPECT_FALSE(m().keyboard().waiting_for_key());  // a script's next key waits until it is asked
  call(6, 0);
  EXPECT_FALSE(m().mouse().pending());
  EXPECT_FALSE(m().keyboard().waiting_for_key());  // as a key taken: the program works on it now
  EXPECT_FALSE(m().keyboard().wait_key(0ms));
  EXPECT_TRUE(m().keyboard().waiting_for_key());
  m().mouse().report(2, 3, 0, 0);
  m().mouse().release();  // the program ended
  EXPECT_FALSE(m().mouse().pending());
}

}  // namespace
