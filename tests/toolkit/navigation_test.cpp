/*
 * Checks where the menu's bar and window end up after arrow keys, Home, End and letter jumps, and
 * how out-of-range starting positions and disabled items are handled. One table drives it all:
 * each case gives the items, a starting position and keys, the test adds a closing Enter and runs
 * the menu, then compares the returned position and every visible row with the items the case
 * expects. A leading NUL marks an item as disabled, both in the test data and in the check of the
 * drawn rows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "machine/keyboard.h"
#include "menu_support.h"
#include "testsupport/golden.h"
#include "toolkit/toolkit.h"

namespace {

using namespace menutest;

class Navigation : public MenuTest {};

// Returns a copy with the listed items disabled. Indexes count from 1 because entry 0 is not an
// item, and each must exist in the vector: with_disabled(abc, {2}) turns "B" into a NUL followed
// by "B".
std::vector<std::string> with_disabled(std::vector<std::string> items,
                                       const std::vector<int>& off) {
  // Uses the count and character form because a "\0" literal passed as a C string would count as
  // empty and insert nothing.
  for (int i : off) items[static_cast<size_t>(i)].insert(0, 1, '\0');
  return items;
}

// Each case ends with Enter: the menu returns 0 with the bar (entry 15) where the keys left it,
// and the window shows items first..first+V-1, each in its own colour.
TEST_F(Navigation, MovesTheBar) {
  const auto abc = list({"A", "B", "C"});
  const auto fruit = list({"Apple", "banana", "Avocado"});
  // Leaves items 1 to 5 enabled at the head of twenty, so the last enabled item lies far above the
  // last full window.
  const auto first_five =
      with_disabled(kTwenty, {6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20});
  struct Case {
    const char* name;
    std::vector<std::string> items;
    int16_t s, p;
    Keys keys;
    // The item expected on the top row. It agrees with want_s - want_p + 1, as in 13 - 12 + 1 = 2
    // after scrolling down by one.
    int16_t want_s, want_p, want_first;
    int16_t max_rows = 12;
  };
  // clang-format off
  const Case cases[] = {
      {"Up", abc, 2, 2, {kUp}, 1, 1, 1},
      {"Up at the top", abc, 2, 2, {kUp, kUp}, 1, 1, 1},
      {"End", abc, 2, 2, {kEnd}, 3, 3, 1},
      {"Home", abc, 2, 2, {kHome}, 1, 1, 1},
      {"Down at the bottom", abc, 3, 3, {kDown}, 3, 3, 1},
      {"Down scrolls by one", kTwenty, 12, 12, {kDown}, 13, 12, 2},
      {"Home from item 20", kTwenty, 20, 12, {kHome}, 1, 1, 1},
      {"End from item 1", kTwenty, 1, 1, {kEnd}, 20, 12, 9},
      {"Up scrolls by one", kTwenty, 9, 1, {kUp}, 8, 1, 8},
      {"Down over a disabled item", with_disabled(abc, {2}), 1, 1, {kDown}, 3, 3, 1},
      {"and Up back over it", with_disabled(abc, {2}), 1, 1, {kDown, kUp}, 1, 1, 1},
      {"Down scrolls past a disabled item", with_disabled(kTwenty, {13}), 12, 12, {kDown}, 14, 12,
       3},
      {"Up scrolls past a disabled item", with_disabled(kTwenty, {5}), 6, 1, {kUp}, 4, 1, 4},
      {"Up from the first enabled item brings the window to the top",
       with_disabled(kTwenty, {1, 2}), 3, 1, {kUp}, 3, 3, 1},
      {"Home with only disabled items above", with_disabled(kTwenty, {1, 2}), 3, 1, {kHome}, 3, 3,
       1},
      {"Home when item 1 is in view and disabled", with_disabled(abc, {1}), 3, 3, {kHome}, 2, 2, 1},
      {"End with only disabled items below", with_disabled(kTwenty, {19, 20}), 18, 10, {kEnd}, 18,
       10, 9},
      {"letter a", fruit, 1, 1, {char_key('a')}, 3, 3, 1},
      {"letter a twice wraps", fruit, 1, 1, {char_key('a'), char_key('a')}, 1, 1, 1},
      {"capital B", fruit, 1, 1, {char_key('B')}, 2, 2, 1},
      {"a letter no other item begins with", fruit, 1, 1, {char_key('z'), char_key('p')}, 1, 1, 1},
      {"Space never jumps", list({"Alpha", " padded"}), 1, 1, {kSpace}, 1, 1, 1},
      {"Esc jumps to a semicolon", list({"Alpha", ";semi"}), 1, 1, {kEsc}, 2, 2, 1},
      {"a letter below the window", kNato, 1, 1, {char_key('t')}, 20, 12, 9},
      {"a letter above the window", kNato, 20, 12, {char_key('c')}, 3, 1, 3},
      {"a letter in view", kNato, 3, 1, {char_key('e')}, 5, 3, 3},
      {"a disabled item never matches", with_disabled(kNato, {2}), 1, 1, {char_key('b')}, 1, 1, 1},
      // Beyond the usual contract.
      {"first enabled item beyond row V", with_disabled(kTwenty, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10,
                                                                 11, 12, 13, 14}),
       18, 12, {kHome}, 15, 12, 4},
      {"last enabled item further up than V rows from the end",
       with_disabled(kTwenty, {8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}), 2, 2, {kEnd}, 7,
       1, 7},
      {"End on the last enabled item, far up", first_five, 5, 5, {kEnd}, 5, 1, 5},
      {"and Down there", first_five, 5, 5, {kDown}, 5, 1, 5},
      {"position past the window rule", kTwenty, 20, 1, {}, 20, 12, 9},
      {"current past the count", kTwenty, 25, 3, {}, 20, 12, 9},
      {"current below 1", kTwenty, -4, -4, {}, 1, 1, 1},
      {"position beyond the visible rows", abc, 2, 7, {}, 2, 2, 1},
      {"a disabled current item", with_disabled(abc, {2}), 2, 2, {}, 3, 3, 1},
      {"a disabled last current item", list({"One", std::string("\0Two", 4)}), 2, 2, {}, 1, 1, 1},
      {"an empty item is passed over", list({"One", "", "Three"}), 1, 1, {kDown}, 3, 3, 1},
      {"every item disabled", with_disabled(abc, {1, 2, 3}), 1, 1, {kDown, kEnd, char_key('b')}, 1, 1,
       1},
      {"maximum rows 0 shows one row", abc, 1, 1, {kDown}, 2, 1, 2, 0},
  };
  // clang-format on
  for (const auto& c : cases) {
    tm().fill_screen(' ', 7);
    // Entry 0 is not counted, so a list of three items has size 4.
    const int16_t n = static_cast<int16_t>(c.items.size() - 1);
    Call call{.items = c.items,
              .count = n,
              .title = "Pick",
              .max_rows = c.max_rows,
              .min_width = 20,
              .s = c.s,
              .p = c.p};
    type(c.keys);
    // Queued after the case's own keys, so the table lists just the moves; the empty queue checked
    // below shows that none of them ended the menu early.
    type({kEnter});
    run(call);
    EXPECT_EQ(call.result, 0) << c.name;
    EXPECT_EQ(call.s, c.want_s) << c.name;
    EXPECT_EQ(call.p, c.want_p) << c.name;
    EXPECT_EQ(m().keyboard().keys_waiting(), 0) << c.name;
    // Rows the window should have: 12 allowed and 3 items give 3, and a maximum of 0 still gives
    // 1. The list must hold at least one item, because clamp needs its lower bound not to exceed
    // the upper.
    const int v = std::clamp<int>(c.max_rows, 1, n);
    for (int k = 1; k <= v; ++k) {
      const int i = c.want_first + k - 1;
      std::string shown = c.items[static_cast<size_t>(i)];
      // An empty item counts as disabled too. This has to be worked out before the next step
      // removes the NUL, which is a marker and is not drawn.
      const bool enabled = !shown.empty() && shown[0] != '\0';
      if (!shown.empty() && shown[0] == '\0') shown.erase(0, 1);
      const int row = 5 + 2 + k - 1;  // 0-based screen row of window row k
      EXPECT_EQ(tm().row(row).substr(22, shown.size()), shown) << c.name << ", window row " << k;
      // The bar is tested first because it can rest on a disabled item when no item is enabled,
      // and that row still expects 15.
      const uint8_t want_attr = k == c.want_p ? 15 : enabled ? 10 : 14;
      EXPECT_EQ(tm().attr(row, 22), want_attr) << c.name << ", window row " << k;
      // Column 41 is the last text column at width 20. Lists with a scroll line are wider, and
      // there it lies inside the row, so the colour must reach past the label in both cases.
      EXPECT_EQ(tm().attr(row, 41), want_attr) << c.name << ", window row " << k;
    }
  }
}

}  // namespace
