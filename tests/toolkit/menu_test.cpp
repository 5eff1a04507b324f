/*
 * Runs the toolkit's menu on an emulated machine and checks what it leaves behind: screen cells
 * and attributes, the cursor, the returned result and position, and the keys still queued. Keys
 * are queued before run, since a menu that takes input does not return until a key ends it. The
 * last test has to look at a menu that is still waiting, so it feeds keys and reads video memory
 * from a second thread. The screen carries over between cases and calls, so table-driven tests
 * refill it first, and the saved-copy test relies on that carry-over.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "machine/keyboard.h"
#include "machine/memory.h"
#include "machine/video.h"
#include "menu_support.h"
#include "pcservices/runtime.h"
#include "pctest.h"
#include "testsupport/golden.h"
#include "toolkit/toolkit.h"

namespace {

using namespace menutest;
class Menu : public MenuTest {};

// An expected screen is a 0-based corner and two grids of equal size, first the characters, then
// attribute letters that kLegend resolves. The calls count from 1, so .row = 3, .column = 10 goes
// with the corner 2, 9. A box is 4 columns wider than its text and 6 rows higher than its visible
// items: main5 is 34 + 4 = 38 by 5 + 6 = 11.
TEST_F(Menu, Drawing) {
  // clang-format off
  const golden::Screen main5{
      4, 20,
      {
          R"(┌────────────────────────────────────┐)",
          R"(│         Modules Available          │)",
          R"(│                                    │)",
          R"(│ General Ledger                     │)",
          R"(│ Accounts Receivable                │)",
          R"(│ Payroll                            │)",
          R"(│ Inventory                          │)",
          R"(│ Exit to DOS                        │)",
          R"(│                                    │)",
          R"(│                                    │)",
          R"(└────────────────────────────────────┘)",
      },
      {
          "ffffffffffffffffffffffffffffffffffffff",
          "ffttttttttttttttttttttttttttttttttttff",
          "ffffffffffffffffffffffffffffffffffffff",
          "ffiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiff",
          "ffccccccccccccccccccccccccccccccccccff",
          "ffiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiff",
          "ffttttttttttttttttttttttttttttttttttff",
          "ffiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiff",
          "ffffffffffffffffffffffffffffffffffffff",
          "ffttttttttttttttttttttttttttttttttttff",
          "ffffffffffffffffffffffffffffffffffffff",
      }};
  // Twelve of the thirteen items fit, so the scroll line appears with the down mark. That line
  // also sets the width: the minimum is 0 and the labels have 7 characters, yet the text area is
  // 30 wide, which makes 34 columns with frame and margins.
  const golden::Screen thirteen{
      2, 9,
      {
          R"(┌────────────────────────────────┐)",
          R"(│              Pick              │)",
          R"(│                                │)",
          R"(│ Item 01                        │)",
          R"(│ Item 02                        │)",
          R"(│ Item 03                        │)",
          R"(│ Item 04                        │)",
          R"(│ Item 05                        │)",
          R"(│ Item 06                        │)",
          R"(│ Item 07                        │)",
          R"(│ Item 08                        │)",
          R"(│ Item 09                        │)",
          R"(│ Item 10                        │)",
          R"(│ Item 11                        │)",
          R"(│ Item 12                        │)",
          R"(│                                │)",
          R"(│ Scroll [↓]                     │)",
          R"(└────────────────────────────────┘)",
      },
      {
          "ffffffffffffffffffffffffffffffffff",
          "ffttttttttttttttttttttttttttttttff",
          "ffffffffffffffffffffffffffffffffff",
          "ffccccccccccccccccccccccccccccccff",
          "ffiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiff",
          "ffiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiff",
          "ffiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiff",
          "ffiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiff",
          "ffiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiff",
          "ffiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiff",
          "ffiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiff",
          "ffiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiff",
          "ffiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiff",
          "ffiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiff",
          "ffiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiff",
          "ffffffffffffffffffffffffffffffffff",
          "ffttttttttttttttttttttttttttttttff",
          "ffffffffffffffffffffffffffffffffff",
      }};
  // The call starts with s and p at 12 and one Down makes s 13 while p stays 12, so the top row
  // shows item 13 - 12 + 1 = 2 and the bar remains on the bottom row. Item 1 is hidden above and
  // items 14 to 20 below, hence both marks.
  const golden::Screen scrolled{
      3, 24,
      {
          R"(┌────────────────────────────────┐)",
          R"(│             Twenty             │)",
          R"(│                                │)",
          R"(│ Line 02                        │)",
          R"(│ Line 03                        │)",
          R"(│ Line 04                        │)",
          R"(│ Line 05                        │)",
          R"(│ Line 06                        │)",
          R"(│ Line 07                        │)",
          R"(│ Line 08                        │)",
          R"(│ Line 09                        │)",
          R"(│ Line 10                        │)",
          R"(│ Line 11                        │)",
          R"(│ Line 12                        │)",
          R"(│ Line 13                        │)",
          R"(│                                │)",
          R"(│ Scroll [↓] [↑]                 │)",
          R"(└────────────────────────────────┘)",
      },
      {
          "ffffffffffffffffffffffffffffffffff",
          "ffttttttttttttttttttttttttttttttff",
          "ffffffffffffffffffffffffffffffffff",
          "ffiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiff",
          "ffiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiff",
          "ffiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiff",
          "ffiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiff",
          "ffiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiff",
          "ffiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiff",
          "ffiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiff",
          "ffiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiff",
          "ffiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiff",
          "ffiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiff",
          "ffiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiff",
          "ffccccccccccccccccccccccccccccccff",
          "ffffffffffffffffffffffffffffffffff",
          "ffttttttttttttttttttttttttttttttff",
          "ffffffffffffffffffffffffffffffffff",
      }};
  // Wider than the indicator: the indicator stands at the right end of the scroll line.
  const golden::Screen bottom_of_thirteen{
      2, 9,
      {
          R"(┌────────────────────────────────────┐)",
          R"(│                Pick                │)",
          R"(│                                    │)",
          R"(│ Item 11                            │)",
          R"(│ Item 12                            │)",
          R"(│ Item 13                            │)",
          R"(│                                    │)",
          R"(│     Scroll     [↑]                 │)",
          R"(└────────────────────────────────────┘)",
      },
      {
          "ffffffffffffffffffffffffffffffffffffff",
          "ffttttttttttttttttttttttttttttttttttff",
          "ffffffffffffffffffffffffffffffffffffff",
          "ffiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiff",
          "ffiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiff",
          "ffccccccccccccccccccccccccccccccccccff",
          "ffffffffffffffffffffffffffffffffffffff",
          "ffttttttttttttttttttttttttttttttttttff",
          "ffffffffffffffffffffffffffffffffffffff",
      }};
  // With no items and a minimum width of 0 the title sets the width, 7 + 4 = 11 columns, and the 6
  // rows are what is left of a box without item rows. Down has nothing to move to, and Enter still
  // ends the menu with 0, s and p coming back as 0.
  const golden::Screen empty{9, 29,
                             {
                                 R"(┌─────────┐)",
                                 R"(│ Nothing │)",
                                 R"(│         │)",
                                 R"(│         │)",
                                 R"(│         │)",
                                 R"(└─────────┘)",
                             },
                             {
                                 "fffffffffff",
                                 "fftttttttff",
                                 "fffffffffff",
                                 "fffffffffff",
                                 "fftttttttff",
                                 "fffffffffff",
                             }};
  // clang-format on

  struct Case {
    const char* name;
    Call call;
    Keys keys;
    // Expected values after the call. A result of -7 stands in the cases where the menu must leave
    // the caller's variable untouched.
    int16_t result, s, p;
    // A reference, so the screens above must outlive the table; copying a case in the loop below
    // still leaves it bound to the same screen.
    const golden::Screen& want;
    // Keys the menu must leave in the queue. Mode 2 returns after drawing, so the one key typed
    // for it is still there.
    int keys_left = 0;
  };
  // clang-format off
  const Case cases[] = {
      {"five items, Enter", {.items = kMain, .count = 5, .s = 2, .p = 2}, {kEnter}, 0, 2, 2,
       main5},
      {"mode 3 without the save flag draws and runs",
       {.items = kMain, .count = 5, .mode = 3, .s = 2, .p = 2}, {kEnter}, 0, 2, 2, main5},
      {"mode 2 reads no key and leaves the result",
       {.items = numbered("Item", 13), .count = 13, .title = "Pick", .min_width = 0, .mode = 2,
        .row = 3, .column = 10},
       {char_key('z')}, -7, 1, 1, thirteen, 1},
      {"scrolled by one: both arrow marks",
       {.items = kTwenty, .count = 20, .title = "Twenty", .min_width = 0, .s = 12, .p = 12,
        .row = 4, .column = 25},
       {kDown, kEnter}, 0, 13, 12, scrolled},
      {"last items of thirteen in W 34: the up mark only, at the right",
       {.items = numbered("Item", 13), .count = 13, .title = "Pick", .max_rows = 3, .mode = 2,
        .s = 13, .p = 3, .row = 3, .column = 10},
       {}, -7, 13, 3, bottom_of_thirteen},
      {"count 0: an empty box",
       {.items = list({}), .count = 0, .title = "Nothing", .min_width = 0, .row = 10,
        .column = 30},
       {kDown, kEnter}, 0, 0, 0, empty},
  };
  // clang-format on
  for (auto c : cases) {
    // Wipes the previous case's box, which could otherwise make a menu that draws too little look
    // right.
    tm().fill_screen(' ', 7);
    type(c.keys);
    // run writes the result and position back into the call, which is why the loop takes each case
    // by value from the const table.
    run(c.call);
    EXPECT_TRUE(golden::matches(tm(), c.want, kLegend)) << c.name;
    EXPECT_EQ(c.call.result, c.result) << c.name;
    EXPECT_EQ(c.call.s, c.s) << c.name;
    EXPECT_EQ(c.call.p, c.p) << c.name;
    EXPECT_EQ(m().keyboard().keys_waiting(), c.keys_left) << c.name;
    // Empties the queue after it has been counted; a key left by a mode 2 case would otherwise be
    // the first input of the next menu.
    while (m().keyboard().keys_waiting() > 0) {
      uint8_t a = 0, s = 0;
      m().keyboard().pop(a, s);
    }
  }
}

// A function key ends the menu when its mask bit is set, with 101 plus the bit number: bit 1 gives
// 102 for F2, bit 9 gives 110 for F10, bit 10 gives 111 for Alt-F1 and bit 14 gives 115 for
// Alt-F5. F1 stands apart and returns 30 whether or not bit 0 is set. Cases with an ignored key
// add a second one that does end the menu, as run would not return otherwise.
TEST_F(Menu, ResultCodes) {
  struct Case {
    const char* name;
    Keys keys;
    // Signed 16 bits, so -1 sets every bit and 0x7FFF every bit but 15, the one that lets Space
    // end the menu.
    int16_t mask;
    int16_t result;
    // Keys enabled through the mask leave 112, the attribute the bar has while the menu waits;
    // Enter, Tab, PgUp, PgDn and F1 leave 15.
    uint8_t bar;  // attribute of the current item's row on return
    int16_t s = 1;
  };
  const Case cases[] = {
      {"Enter", {kEnter}, 2, 0, 15},
      {"Tab", {kTab}, 2, 0, 15},
      {"PgUp", {kPgUp}, 2, 1, 15},
      {"PgDn", {kPgDn}, 2, 2, 15},
      {"F1", {kF1}, 2, 30, 15},
      {"F1 with every function key enabled", {kF1}, 0x03FF, 30, 15},
      {"F3 ignored, F2", {kF3, kF2}, 2, 102, 112},
      {"F2 ignored without its bit", {kF2, kEnter}, 0, 0, 15},
      {"F10", {kF10}, 0x0200, 110, 112},
      {"Space with bit 15", {kSpace}, toolkit::kMaskSpace, 34, 112},
      {"Space without bit 15 moves nothing", {kSpace, kPgDn}, 0x7FFF, 2, 15},
      {"Alt-F1", {kAltF1}, 0x0400, 111, 112},
      {"Alt-F5", {kAltF5}, 0x4000, 115, 112},
      {"Alt-F6 never ends the menu", {kAltF6, kEnter}, -1, 0, 15},
      {"a key of no set moves and ends nothing", {char_key('q'), kDown, kEnter}, 2, 0, 15, 2},
  };
  for (const auto& c : cases) {
    tm().fill_screen(' ', 7);
    Call call{.items = kMain, .count = 5, .mask = c.mask};
    type(c.keys);
    run(call);
    EXPECT_EQ(call.result, c.result) << c.name;
    EXPECT_EQ(call.s, c.s) << c.name;
    // Turns the 1-based corner 5, 21 into the 0-based cell where the bar begins. Below the corner
    // come the title, a blank row and then the items, so p = 2 gives row 5 + 2 + 2 - 1 = 8; frame
    // and margin put the text at column 22.
    const int bar_row = 5 + 2 + call.p - 1, bar_col = 21 + 2 - 1;
    for (int col = bar_col; col < bar_col + 34; ++col)
      ASSERT_EQ(tm().attr(bar_row, col), c.bar) << c.name << " column " << col;
    // The hidden cursor is left on the first cell of the bar, so its position follows p as well.
    EXPECT_EQ(m().video().cursor_row(), bar_row) << c.name;
    EXPECT_EQ(m().video().cursor_col(), bar_col) << c.name;
    EXPECT_FALSE(m().video().cursor_visible()) << c.name;
    // An empty queue shows that ignored keys were taken and dropped, not left for the caller.
    EXPECT_EQ(m().keyboard().keys_waiting(), 0) << c.name;
  }
}

TEST_F(Menu, SetTenIsASecondPageUpSet) {
  Call call{.items = kMain, .count = 5};
  // The hex escape stops at FF because q is not a hex digit, so the string holds two characters.
  // With the default table q does nothing, as ResultCodes checks; listed in entry 10 it ends the
  // menu with 1, the result of PgUp.
  call.key_table[10] = std::string("\xFFq");
  type({char_key('q')});
  run(call);
  EXPECT_EQ(call.result, 1);
}

// Item lists and colour tables shorter than the call says: missing items are blank rows the
// bar passes over, missing colours 0; nothing is read past either.
TEST_F(Menu, ShortInputsAreSafe) {
  // Item 3 lies on 0-based row 5 + 2 + 3 - 1 = 9, and its text area is columns 22 to 31 because
  // the minimum width is 10.
  Call call{.items = list({"Alpha", "Beta"}), .count = 4, .title = "Short", .min_width = 10};
  call.colours.resize(12);   // entries 12 to 15 missing
  call.key_table.resize(3);  // no movement sets: Down jumps by letter and finds nothing
  type({kDown, char_key('b'), kEnter});
  run(call);
  EXPECT_EQ(call.result, 0);
  EXPECT_EQ(call.s, 2);
  EXPECT_EQ(tm().row(9).substr(22, 10), std::string(10, ' '));  // item 3: blank
  EXPECT_EQ(tm().attr(9, 22), 0);
  EXPECT_EQ(tm().attr(4, 20), 11);  // the frame still has its colour
}

// Mode 100 keeps a copy of the cells under the box and mode 103 puts it back. The four calls
// depend on their order: the first takes the copy, the second draws while it is held, the third
// uses it up and the fourth finds none.
TEST_F(Menu, SavedCopyPutsBackTheCellsUnderTheBox) {
  tm().fill_pattern();
  const std::string before = tm().screen();
  const auto before_attrs = attrs();

  Call first{.items = kMain, .count = 5, .mode = 100};
  type({kEnter});
  run(first);
  // Without a visible box the comparison after the restore would pass even if nothing had been put
  // back.
  ASSERT_NE(tm().screen(), before);

  // A second box drawn while the copy is held takes no copy of its own.
  Call second{.items = kMain, .count = 5, .min_width = 10, .mode = 100, .row = 2, .column = 2};
  type({kEnter});
  run(second);
  const uint8_t second_corner = tm().ch(1, 1);
  EXPECT_EQ(second_corner, 0xDA);

  // Restored with other parameters, the copy still goes back with the width it was taken with.
  Call restore{
      .items = list({"x"}), .count = 1, .min_width = 3, .mode = 103, .row = 20, .column = 70};
  // No key is typed, so this call must return without running a menu; the untouched -7 confirms
  // that.
  run(restore);
  EXPECT_EQ(restore.result, -7);
  // The cursor goes to the first box's corner, 5, 21 counted from 1, and not to the 20, 70 passed
  // here.
  EXPECT_EQ(m().video().cursor_row(), 4);
  EXPECT_EQ(m().video().cursor_col(), 20);
  EXPECT_FALSE(m().video().cursor_visible());
  const std::string after = tm().screen();
  const auto after_attrs = attrs();
  for (int r = 0; r < 25; ++r)
    for (int col = 0; col < 80; ++col) {
      const size_t i = static_cast<size_t>(r * 80 + col);
      const size_t t = static_cast<size_t>(r * 81 + col);  // screen() joins rows with '\n'
      // The first box covers rows 4 to 14 and columns 20 to 57. The second is 23 wide, 19 for
      // "Accounts Receivable" plus 4, so the two overlap on rows 4 to 11, columns 20 to 23.
      const bool under_first = r >= 4 && r < 4 + 11 && col >= 20 && col < 20 + 38;
      const bool under_second = r >= 1 && r < 1 + 11 && col >= 1 && col < 1 + 23;
      // The overlap must show the original screen again although the second box was drawn over it
      // last. Cells under the second box alone are skipped, since nothing saved them.
      if (under_first || !under_second) {
        ASSERT_EQ(after[t], before[t]) << r << "," << col;
        ASSERT_EQ(after_attrs[i], before_attrs[i]) << r << "," << col;
      }
    }
  EXPECT_EQ(tm().ch(1, 1), 0xDA);  // the second box is still there outside the first

  // The copy is gone: mode 103 now draws and runs like mode 0.
  ASSERT_EQ(golden::text_row(tm(), 5).find("Modules Available"), std::string::npos);
  // This call waits for input, so Enter has to be queued first; a result of 0 instead of -7 tells
  // that a menu really ran.
  Call again{.items = kMain, .count = 5, .mode = 103};
  type({kEnter});
  run(again);
  EXPECT_EQ(again.result, 0);
  EXPECT_NE(golden::text_row(tm(), 5).find("Modules Available"), std::string::npos);
}

// While the menu waits, the bar is moved by rewriting only two item rows in video memory;
// the box itself appears by one show request and a scroll by one more.
TEST_F(Menu, BarMoveRewritesTwoRowsAndTheBoxShowsOnce) {
  constexpr uint16_t kModeControl = 0x3D8;
  const int r0 = 4, c0 = 20, w = 34;                  // corner (5, 21), 0-based
  auto item_row = [&](int k) { return r0 + 2 + k; };  // window row k, 0-based screen row
  // Polls every millisecond for up to 10 seconds and returns the final state of the condition, so
  // a menu that never gets there fails the test instead of blocking the typist.
  auto wait_for = [&](auto ready) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ready() && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return ready();
  };
  const uint32_t writes_before = m().video().port_writes(kModeControl);
  // Shared by the two threads. The plain vector needs no lock because the test thread reads it
  // after join.
  std::atomic<uint32_t> writes_at_first_wait{0}, writes_after_move{0}, writes_after_scroll{0};
  std::vector<int> rewritten;
  std::atomic<bool> ok{true};

  // run blocks the test thread until Enter, so the checks on a waiting menu need this thread. A
  // failed wait clears ok and skips later waits, but the keys are still pushed so that run can
  // end.
  std::thread typist([&] {
    const uint16_t seg = m().video().text_segment();
    ok = ok && wait_for([&] { return m().keyboard().waiting_for_key(); });
    writes_at_first_wait = m().video().port_writes(kModeControl);
    for (int k = 1; k <= 12; ++k)
      for (int col = c0 + 2; col < c0 + 2 + w; ++col) {
        // A text row takes 160 bytes, two for each of 80 cells, with the character first and its
        // attribute after it. Window row 4 is screen row 10, so column 22 is at 10 * 160 + 44 =
        // 1644. Whatever the menu draws again loses its '#'.
        const uint16_t off = static_cast<uint16_t>(item_row(k) * 160 + col * 2);
        m().memory().poke(seg, off, '#');
        m().memory().poke(seg, static_cast<uint16_t>(off + 1), 0x77);
      }
    m().keyboard().push(0, 80);  // Down: from window row 3 to 4
    // The keyboard may still report the wait from before the push, so an empty queue and the bar's
    // 112 on row 4 are required too before the counters are read.
    ok = ok && wait_for([&] {
           return m().keyboard().waiting_for_key() && m().keyboard().keys_waiting() == 0 &&
                  m().memory().peek(
                      seg, static_cast<uint16_t>(item_row(4) * 160 + (c0 + 2) * 2 + 1)) == 112;
         });
    writes_after_move = m().video().port_writes(kModeControl);
    for (int k = 1; k <= 12; ++k)
      if (m().memory().peek(seg, static_cast<uint16_t>(item_row(k) * 160 + (c0 + 2) * 2)) != '#')
        rewritten.push_back(k);
    // Eight presses take the bar from window row 4 to 12, and the ninth scrolls once, giving s =
    // 13 and p = 12.
    for (int i = 0; i < 9; ++i) m().keyboard().push(0, 80);  // on to the bottom row and one past it
    m().keyboard().push(13, 0);
  });
  Call call{.items = kTwenty, .count = 20, .title = "Twenty", .s = 3, .p = 3};
  run(call);
  // Must come before any ASSERT: those return early, and destroying a thread that has not been
  // joined terminates the program.
  typist.join();
  writes_after_scroll = m().video().port_writes(kModeControl);
  ASSERT_TRUE(ok.load());
  EXPECT_EQ(writes_at_first_wait - writes_before, 2u);  // display off, on: one show
  // Equal counts mean the move went straight to video memory with no show request.
  EXPECT_EQ(writes_after_move.load(), writes_at_first_wait.load());
  EXPECT_EQ(rewritten, (std::vector<int>{3, 4}));
  EXPECT_EQ(writes_after_scroll - writes_after_move, 2u);
  EXPECT_EQ(call.s, 13);
  EXPECT_EQ(call.p, 12);
}

}  // namespace
