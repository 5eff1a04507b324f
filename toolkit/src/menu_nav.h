// The menu's navigation as values: where the bar and the window are, and how one input moves
// them. Nothing here touches the screen; the menu engine paints what a step asks for.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/toolkit.h"

namespace toolkit::menu_nav {

// The list and the keys the menu was called with (items[1..count]; element 0 is never shown).
struct Menu {
  std::span<const std::string> items;
  int count = 0;
  std::span<const std::string> keys;
  uint16_t mask = 0;

  // Items past the end of the array read as empty texts.
  const std::string& item(int i) const;
  // An empty text or one that begins with NUL is a disabled item.
  bool enabled(int i) const;
};

struct State {
  int current = 0;   // the item under the bar, from 1; 0 in an empty list
  int position = 0;  // its row in the window, from 1
  int rows = 0;      // rows of the window
  int width = 0;     // width of an item row
  int top = 1;       // the box's corner on the screen, from 1
  int left = 1;
  int first() const { return current - position + 1; }
  bool operator==(const State&) const = default;
};

// Width of the scroll indicator at the foot of a list longer than its window.
inline constexpr int kScrollWidth = 30;
int scroll_width(const Menu& menu, const State& state);

// The window for a box with its corner at (top, left): rows and width from the list, the
// title and the limits; current and position as given, not yet in the window rule.
State open(const Menu& menu, int current, int position, int max_rows, int min_width, int title_size,
           int top, int left);

// Current and position brought into the window rule (see MENU); moved tells whether the first
// visible item changed.
struct Normalised {
  State state;
  bool moved = false;
};
Normalised normalise(const Menu& menu, State state);

// One thing to paint, in the order given, with the bar and window where they were then.
struct Paint {
  enum class Kind : uint8_t {
    unbar,  // the current item's row back in its own colour
    list,   // every row of the window and the scroll indicator
  };
  Kind kind;
  int current = 0;
  int position = 0;
  bool operator==(const Paint&) const = default;
};

struct Input {
  std::string_view key;  // key text; empty for the mouse
  int16_t ascii = 0;
  int16_t scan = 0;
  MouseEvent mouse;
};

struct Outcome {
  State state;
  std::vector<Paint> paints;
  bool bar = false;     // after the paints, the bar is drawn on the new current item
  int16_t result = -1;  // the menu's result, -1 while it waits for more input
  bool chosen = false;  // with a result: the current item is painted in the chosen colour
};

// What one key, click or wheel turn does to a running menu.
Outcome step(const Menu& menu, const State& state, const Input& input);

}  // namespace toolkit::menu_nav
