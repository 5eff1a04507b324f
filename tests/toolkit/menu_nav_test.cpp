// The menu's navigation as values: no machine, no screen.
#include "menu_nav.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toolkit/toolkit.h"

namespace {

using toolkit::MouseEvent;
using toolkit::menu_nav::Input;
using toolkit::menu_nav::Menu;
using toolkit::menu_nav::Outcome;
using toolkit::menu_nav::Paint;
using toolkit::menu_nav::State;
using Kind = Paint::Kind;

// Items 1..n beginning with A, B, C ...; element 0 is never read.
std::vector<std::string> letters(int n, const std::vector<int>& disabled = {}) {
  std::vector<std::string> items{"unused"};
  for (int i = 1; i <= n; ++i)
    items.push_back(std::string(1, static_cast<char>('A' + i - 1)) + " item");
  // A leading NUL byte marks an item as disabled, so letters(5, {2}) makes item 2 the text NUL
  // followed by "B item". The numbers must lie in 1..n, because nothing here checks them against
  // the list.
  for (int i : disabled) items[static_cast<size_t>(i)].insert(0, 1, '\0');
  return items;
}

struct Pressed {
  std::string key;
  int16_t ascii = 0, scan = 0;
  MouseEvent mouse;
};
Pressed char_key(char c) { return {std::string(1, c), static_cast<int16_t>(c), 0, {}}; }
// Mirrors what WAITKEY hands over for a key without a character: the text is NUL plus the scan
// code, and ascii is 0. The two bytes are given as a braced list because a string built from a C
// literal would end at the NUL.
Pressed extended(int16_t scan) { return {std::string{'\0', static_cast<char>(scan)}, 0, scan, {}}; }
// The arguments are row first, but MouseEvent takes the column first, hence the swap. The key text
// is empty, and an empty text is in no key set, so the click cannot also count as a key.
Pressed click(int row, int column) {
  return {"",
          0,
          0,
          {MouseEvent::Kind::click, static_cast<int16_t>(column), static_cast<int16_t>(row), 0}};
}
// Positive steps go down the list and negative ones go up, as the wheel cases below show.
Pressed wheel(int steps) {
  return {"", 0, 0, {MouseEvent::Kind::wheel, 0, 0, static_cast<int16_t>(steps)}};
}

namespace k = toolkit::key;
const std::vector<std::string> kKeys = toolkit::default_key_table();
// With the top at 5, window row 3 is screen row 10. The text starts two columns right of the
// corner, at column 22; column 21 still belongs to the frame and a click there does nothing.
constexpr int kTop = 5, kLeft = 20;  // the box's corner; window row k is screen row kTop + 2 + k

// Each case: a list of 12 rows at most, the bar at (current, position), one input.
TEST(MenuNavigation, OneInputGivesTheNewStateAndWhatToPaint) {
  // The defaults describe an input that leaves the menu open: result -1, nothing chosen, no
  // optional key enabled. A row states them only where it expects something else.
  struct Case {
    const char* name;
    std::vector<std::string> items;
    int current, position;
    Pressed input;
    int want_current, want_position;
    // Paints in the order they must happen, with the item and window row they refer to. Three
    // wheel steps from item 11 on row 11 give one unbar for the move to row 12, then a list paint
    // for each of the two scrolls, ending at item 14.
    std::vector<Paint> paints;
    // True in exactly the rows where the current item changes: the bar is then due at the new
    // position, after the paints.
    bool bar;
    int16_t result = -1;
    bool chosen = false;
    // Bit 0 stands for F1, so F2 needs the value 2; Alt-F1 is bit 10 and Space bit 15. Keys
    // enabled this way give a result but leave chosen false, unlike Enter, Tab, PgUp, PgDn and F1.
    uint16_t mask = 0;
  };
  // Twenty items in 12 rows, so the window can scroll. The first item shown is current - position
  // + 1: at item 10 on row 5 the window starts at item 6. A click on its top row picks item 6 and
  // scrolls back by one, which leaves item 6 on row 2.
  const auto twenty = letters(20);
  // Three items fit the window whole, so End and the wheel move the bar without a list paint.
  const auto abc = letters(3);
  // clang-format off
  const Case cases[] = {
      {"Down in the window", twenty, 3, 3, extended(k::kDown), 4, 4, {{Kind::unbar, 3, 3}}, true},
      {"Down on the last row scrolls", twenty, 12, 12, extended(k::kDown), 13, 12,
       {{Kind::list, 13, 12}}, true},
      {"Down on the last item", twenty, 20, 12, extended(k::kDown), 20, 12, {}, false},
      {"Up over a disabled item onto the top row", letters(20, {2}), 3, 2, extended(k::kUp), 1, 1,
       {{Kind::unbar, 3, 2}, {Kind::list, 1, 1}}, true},
      {"Home from below the window", twenty, 20, 12, extended(k::kHome), 1, 1,
       {{Kind::list, 1, 1}}, true},
      {"End with the last item in view", abc, 1, 1, extended(k::kEnd), 3, 3,
       {{Kind::unbar, 1, 1}}, true},
      {"wheel toward the user, three steps", twenty, 11, 11, wheel(3), 14, 12,
       {{Kind::unbar, 11, 11}, {Kind::list, 13, 12}, {Kind::list, 14, 12}}, true},
      {"wheel stops at the end of the list", abc, 2, 2, wheel(5), 3, 3, {{Kind::unbar, 2, 2}},
       true},
      {"wheel away at the top", twenty, 1, 1, wheel(-2), 1, 1, {}, false},
      {"click on another item", twenty, 1, 1, click(kTop + 2 + 3, kLeft + 2), 3, 3,
       {{Kind::unbar, 1, 1}}, true},
      {"click on the last row scrolls one", twenty, 1, 1, click(kTop + 2 + 12, kLeft + 21), 12,
       11, {{Kind::list, 12, 11}}, true},
      {"click on the top row scrolls one", twenty, 10, 5, click(kTop + 2 + 1, kLeft + 2), 6, 2,
       {{Kind::list, 6, 2}}, true},
      {"click on the bar chooses", twenty, 3, 3, click(kTop + 2 + 3, kLeft + 2), 3, 3, {}, false,
       toolkit::menu_result::kChoose, true},
      {"click on the frame", twenty, 1, 1, click(kTop + 2 + 3, kLeft + 1), 1, 1, {}, false},
      {"click past the text", twenty, 1, 1,
       click(kTop + 2 + 3, kLeft + 2 + toolkit::menu_nav::kScrollWidth), 1, 1, {}, false},
      {"click on a disabled item", letters(20, {3}), 1, 1, click(kTop + 2 + 3, kLeft + 2), 1, 1,
       {}, false},
      {"Enter", twenty, 4, 4, char_key(k::kEnter), 4, 4, {}, false, 0, true},
      {"Tab", twenty, 4, 4, char_key(k::kTab), 4, 4, {}, false, 0, true},
      {"PgUp", twenty, 4, 4, extended(k::kPgUp), 4, 4, {}, false, 1, true},
      {"PgDn", twenty, 4, 4, extended(k::kPgDn), 4, 4, {}, false, 2, true},
      {"F1", twenty, 4, 4, extended(k::kF1), 4, 4, {}, false, 30, true},
      {"Space with its mask bit", twenty, 4, 4, char_key(' '), 4, 4, {}, false, 34, false,
       0x8000u},
      {"Space without it", twenty, 4, 4, char_key(' '), 4, 4, {}, false},
      {"F2 with its mask bit", twenty, 4, 4, extended(k::kF2), 4, 4, {}, false, 102, false, 2u},
      {"F2 without it", twenty, 4, 4, extended(k::kF2), 4, 4, {}, false},
      {"Alt-F1 with its mask bit", twenty, 4, 4, extended(k::kAltF1), 4, 4, {}, false, 111,
       false, 1u << 10},
      {"letter below the window", twenty, 1, 1, char_key('t'), 20, 12, {{Kind::list, 20, 12}}, true},
      {"letter above the window", twenty, 20, 12, char_key('c'), 3, 1, {{Kind::list, 3, 1}}, true},
      {"letter in view", twenty, 3, 1, char_key('E'), 5, 3, {{Kind::unbar, 3, 1}}, true},
      {"letter of no item", twenty, 3, 1, char_key('z'), 3, 1, {}, false},
      {"empty list, Down", {"unused"}, 0, 0, extended(k::kDown), 0, 0, {}, false},
      {"empty list, Enter", {"unused"}, 0, 0, char_key(k::kEnter), 0, 0, {}, false, 0, true},
  };
  // clang-format on
  for (const Case& c : cases) {
    // The count is one less than the vector's size because element 0 is not an item; a list
    // holding just "unused" is an empty menu.
    const Menu menu{c.items, static_cast<int>(c.items.size()) - 1, kKeys, c.mask};
    const State before =
        toolkit::menu_nav::open(menu, c.current, c.position, 12, 20, 4, kTop, kLeft);
    // The state before the step is kept, since the last check compares against it.
    const Outcome out = toolkit::menu_nav::step(
        menu, before, Input{c.input.key, c.input.ascii, c.input.scan, c.input.mouse});
    EXPECT_EQ(out.state.current, c.want_current) << c.name;
    EXPECT_EQ(out.state.position, c.want_position) << c.name;
    EXPECT_EQ(out.paints, c.paints) << c.name;
    EXPECT_EQ(out.bar, c.bar) << c.name;
    EXPECT_EQ(out.result, c.result) << c.name;
    EXPECT_EQ(out.chosen, c.chosen) << c.name;
    // Putting the old current and position back into a copy must give the old state again, so a
    // change to another compared field of State fails here.
    State rest = out.state;
    rest.current = before.current;
    rest.position = before.position;
    EXPECT_EQ(rest, before) << c.name << ": only the bar and the window move";
  }
}

// The width is the largest of the longest shown item, the title, the minimum and, when items are
// left over, the scroll indicator. With the item "ab", a title of 9 and a minimum of 1 it is 9.
// The row count is the smaller of the item count and max_rows, with max_rows raised to at least 1.
TEST(MenuNavigation, OpenSizesTheWindow) {
  struct Case {
    const char* name;
    std::vector<std::string> items;
    int max_rows, min_width, title_size;
    int want_rows, want_width;
  };
  // clang-format off
  const Case cases[] = {
      {"longest item", {"unused", "short", "a longer item"}, 12, 5, 4, 2, 13},
      {"a disabled item's NUL is not shown", {"unused", std::string("\0abcdefgh", 9)}, 12, 1, 1,
       1, 8},
      {"title", {"unused", "ab"}, 12, 1, 9, 1, 9},
      {"minimum width", {"unused", "ab"}, 12, 15, 4, 1, 15},
      {"more items than rows leave room for the indicator", letters(20), 12, 1, 1, 12,
       toolkit::menu_nav::kScrollWidth},
      {"rows below 1 count as 1", letters(3), 0, 1, 1, 1, toolkit::menu_nav::kScrollWidth},
      {"empty list", {"unused"}, 12, 3, 1, 0, 3},
  };
  // clang-format on
  for (const Case& c : cases) {
    const Menu menu{c.items, static_cast<int>(c.items.size()) - 1, kKeys, 0};
    const State s =
        toolkit::menu_nav::open(menu, 1, 1, c.max_rows, c.min_width, c.title_size, 1, 1);
    EXPECT_EQ(s.rows, c.want_rows) << c.name;
    EXPECT_EQ(s.width, c.want_width) << c.name;
  }
}

TEST(MenuNavigation, NormaliseKeepsTheWindowRule) {
  struct Case {
    const char* name;
    std::vector<std::string> items;
    int current, position;
    int want_current, want_position;
    // For a list with items, this is true when current - position differs from what was asked for,
    // which means the window starts at another item. Item 25 on row 3 would start at 23 and
    // becomes item 20 on row 12, starting at 9. An empty list reports false.
    bool moved;
  };
  // A disabled current item gives way to an enabled one further down, then to one further up. If
  // all are disabled the bar stays where it is, so callers cannot assume that the current item is
  // enabled.
  const Case cases[] = {
      {"already in the rule", letters(20), 5, 3, 5, 3, false},
      {"current past the count", letters(20), 25, 3, 20, 12, true},
      {"current below 1, same first item", letters(20), -4, -4, 1, 1, false},
      {"position past the rows, same first item", letters(3), 2, 7, 2, 2, true},
      {"disabled current gives way below", letters(5, {2}), 2, 2, 3, 3, false},
      {"else above", letters(3, {3}), 3, 3, 2, 2, false},
      {"every item disabled", letters(3, {1, 2, 3}), 2, 2, 2, 2, false},
      {"empty list", {"unused"}, 4, 2, 0, 0, false},
  };
  for (const Case& c : cases) {
    const Menu menu{c.items, static_cast<int>(c.items.size()) - 1, kKeys, 0};
    // open must come first because it works out the number of rows, which is the limit for
    // position.
    const auto n = toolkit::menu_nav::normalise(
        menu, toolkit::menu_nav::open(menu, c.current, c.position, 12, 20, 4, 1, 1));
    EXPECT_EQ(n.state.current, c.want_current) << c.name;
    EXPECT_EQ(n.state.position, c.want_position) << c.name;
    EXPECT_EQ(n.moved, c.moved) << c.name;
  }
}

}  // namespace
