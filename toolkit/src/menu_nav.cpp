/*
 * Works out what one key, click or wheel turn does to a running menu, without drawing anything:
 * step copies the state, lets Moves change the copy and returns it with a list of paints and
 * perhaps a result. The state comes from open, which fixes rows and width, and has to pass through
 * normalise first, because the moves rely on current and position already obeying the window rule.
 * The first visible item is current - position + 1, so changing both by the same amount moves the
 * bar and leaves the window still.
 */
#include "menu_nav.h"

#include <algorithm>
#include <cstdlib>

namespace toolkit::menu_nav {

const std::string& Menu::item(int i) const {
  static const std::string kNone;
  // The static empty text gives an index out of range something to refer to that outlives the
  // call.
  return i >= 0 && static_cast<size_t>(i) < items.size() ? items[static_cast<size_t>(i)] : kNone;
}

bool Menu::enabled(int i) const {
  const std::string& t = item(i);
  return !t.empty() && t.front() != '\0';
}

int scroll_width(const Menu& menu, const State& state) {
  return menu.count > state.rows ? kScrollWidth : 0;
}

State open(const Menu& menu, int current, int position, int max_rows, int min_width, int title_size,
           int top, int left) {
  State s;
  s.current = current;
  s.position = position;
  s.top = top;
  s.left = left;
  // The empty list is split off because std::clamp needs a lower bound no greater than the upper
  // one. Rows must be set before the width, since scroll_width reads them.
  s.rows = menu.count == 0 ? 0 : std::clamp(max_rows, 1, menu.count);
  s.width = std::max({scroll_width(menu, s), title_size, min_width});
  for (int i = 1; i <= menu.count; ++i) {
    const std::string& t = menu.item(i);
    // The NUL that disables an item takes no column: NUL followed by "Print" counts as 5.
    const int shown = static_cast<int>(t.size()) - (!t.empty() && t.front() == '\0' ? 1 : 0);
    s.width = std::max(s.width, shown);
  }
  return s;
}

Normalised normalise(const Menu& menu, State state) {
  const int n = menu.count;
  if (n == 0) {
    state.current = 0;
    state.position = 0;
    return {state, false};
  }
  const int first_before = state.first();
  int s = std::clamp(state.current, 1, n);
  // The row shifts by as much as the clamp moved the item, so the first visible item stays the
  // same unless the final clamp changes it.
  int p = state.position + (s - state.current);
  if (!menu.enabled(s)) {
    int t = 0;
    for (int i = s + 1; i <= n && t == 0; ++i)
      if (menu.enabled(i)) t = i;
    for (int i = s - 1; i >= 1 && t == 0; --i)
      if (menu.enabled(i)) t = i;
    if (t != 0) {
      p += t - s;
      s = t;
    }
  }
  // The lower bound stops the window running past item n, the upper one stops it starting before
  // item 1; with rows from 1 to n they cannot cross. For n = 10, rows = 4 and s = 9 the row must
  // be 3 or 4, so the window starts at item 7 or 6.
  p = std::clamp(p, std::max(1, s - n + state.rows), std::min(state.rows, s));
  state.current = s;
  state.position = p;
  return {state, s - p + 1 != first_before};
}

namespace {

// Moves of the bar, each returning whether the bar is to be drawn again (false: nothing moved).
class Moves {
 public:
  Moves(const Menu& menu, Outcome& out) : m_(menu), n_(menu.count), s_(out.state), o_(out) {}

  // Inside the window the bar walks up over disabled items row by row; from row 1 it leaps to the
  // nearest enabled item above. The check for such an item runs on each pass and guarantees that
  // the inner search ends. With none above, the window may still scroll to show disabled items at
  // the top.
  bool previous() {
    for (;;) {
      if (s_.current <= 1) return false;
      if (!any_enabled(1, s_.current - 1)) {
        if (item_one_visible()) return false;
        return first_item();
      }
      if (s_.position == 1) {
        int s = s_.current;
        do --s;
        while (!m_.enabled(s));
        set(s, 1);
        paint(Paint::Kind::list);
        return true;
      }
      if (m_.enabled(s_.current)) paint(Paint::Kind::unbar);
      set(s_.current - 1, s_.position - 1);
      if (m_.enabled(s_.current)) return true;
    }
  }

  bool next() {
    for (;;) {
      if (s_.current >= n_) return false;
      if (!any_enabled(s_.current + 1, n_)) {
        if (item_n_visible()) return false;
        return last_item();
      }
      if (s_.position == s_.rows) {
        int s = s_.current;
        do ++s;
        while (!m_.enabled(s));
        set(s, s_.rows);
        paint(Paint::Kind::list);
        return true;
      }
      if (m_.enabled(s_.current)) paint(Paint::Kind::unbar);
      set(s_.current + 1, s_.position + 1);
      if (m_.enabled(s_.current)) return true;
    }
  }

  bool first_item() {
    if (s_.current <= 1) return false;
    int t = 0;
    for (int i = 1; i < s_.current && t == 0; ++i)
      if (m_.enabled(i)) t = i;
    if (t == 0 && item_one_visible()) return false;
    if (t == 0) t = s_.current;
    // With item 1 on screen an item's row equals its number, so the window can stay and only the
    // old bar row needs repainting.
    if (item_one_visible()) {
      paint(Paint::Kind::unbar);
      set(t, t);
      return true;
    }
    // A first enabled item beyond row V keeps the bar on it with the window as high as it goes.
    set(t, std::min(t, s_.rows));
    paint(Paint::Kind::list);
    return true;
  }

  bool last_item() {
    if (s_.current >= n_) return false;
    int t = 0;
    for (int i = n_; i > s_.current && t == 0; --i)
      if (m_.enabled(i)) t = i;
    if (t == 0 && item_n_visible()) return false;
    if (t == 0) t = s_.current;
    // With item n on screen, item t lies on row t - n + rows: for n = 10 and rows = 4, item 9 is
    // on row 3.
    if (item_n_visible()) {
      paint(Paint::Kind::unbar);
      set(t, t - n_ + s_.rows);
      return true;
    }
    set(t, std::max(1, t - n_ + s_.rows));
    paint(Paint::Kind::list);
    return true;
  }

  // The enabled item whose text the cell (from 1) lies on, 0 for any other cell.
  int item_at(int row, int column) const {
    // Item rows begin three below the corner: with top = 5, screen row 8 gives k = 1.
    const int k = row - (s_.top + 2);
    if (n_ == 0 || k < 1 || k > s_.rows || column < s_.left + 2 || column > s_.left + 1 + s_.width)
      return 0;
    const int t = s_.first() + k - 1;
    return m_.enabled(t) ? t : 0;
  }

  // The bar to visible item t; on an edge row with items beyond, the list scrolls one toward them.
  bool click_on(int t) {
    const int k = t - s_.first() + 1;
    // A one-row window is excluded because one row in from its edge would be row 0 or row 2, both
    // outside it.
    if (s_.rows > 1 && k == s_.rows && !item_n_visible()) {
      set(t, s_.rows - 1);
      paint(Paint::Kind::list);
    } else if (s_.rows > 1 && k == 1 && !item_one_visible()) {
      set(t, 2);
      paint(Paint::Kind::list);
    } else {
      paint(Paint::Kind::unbar);
      set(t, k);
    }
    return true;
  }

  // Each step toward the user as Down, away as Up.
  bool turn(int steps) {
    bool moved = false;
    for (int i = 0; i < std::abs(steps); ++i) {
      if (!(steps > 0 ? next() : previous())) break;
      moved = true;
    }
    return moved;
  }

  bool jump(int16_t ascii) {
    // Clearing bit 0x20 folds ASCII case: m (109) and M (77) both give 77. Space and the 0 of
    // extended keys give 0 and are turned away, so a disabled item beginning with NUL can never
    // match.
    const int letter = ascii & ~0x20;
    if (letter == 0 || n_ == 0) return false;
    auto matches = [&](int i) {
      const std::string& t = m_.item(i);
      return !t.empty() && (static_cast<unsigned char>(t.front()) & ~0x20) == letter;
    };
    int t = 0;
    // The search runs below the bar, then wraps to item 1; the current item is not tried, so
    // repeated presses cycle through items sharing a letter.
    for (int i = s_.current + 1; i <= n_ && t == 0; ++i)
      if (matches(i)) t = i;
    for (int i = 1; i < s_.current && t == 0; ++i)
      if (matches(i)) t = i;
    if (t == 0) return false;
    const int d = t - s_.current;
    // With current 5, position 2 and rows 4, item 7 lands on row 4 and the window stays; item 9
    // would need row 6, so the list is repainted with it on row 4.
    if (s_.position + d < 1) {
      set(t, 1);
      paint(Paint::Kind::list);
    } else if (s_.position + d > s_.rows) {
      set(t, s_.rows);
      paint(Paint::Kind::list);
    } else {
      paint(Paint::Kind::unbar);
      set(t, s_.position + d);
    }
    return true;
  }

 private:
  bool item_one_visible() const { return s_.current == s_.position; }
  bool item_n_visible() const { return s_.first() - 1 + s_.rows == n_; }
  bool any_enabled(int from, int to) const {
    for (int i = from; i <= to; ++i)
      if (m_.enabled(i)) return true;
    return false;
  }
  void set(int s, int p) {
    s_.current = s;
    s_.position = p;
  }
  // Takes current and position as they are now, so an unbar must be recorded before set and a list
  // after it.
  void paint(Paint::Kind kind) { o_.paints.push_back({kind, s_.current, s_.position}); }

  const Menu& m_;
  int n_;
  State& s_;
  Outcome& o_;
};

bool in_set(const Menu& menu, int entry, std::string_view key) {
  return static_cast<size_t>(entry) < menu.keys.size() &&
         in_key_set(menu.keys[static_cast<size_t>(entry)], std::string(key));
}

}  // namespace

Outcome step(const Menu& menu, const State& state, const Input& input) {
  Outcome out;
  out.state = state;
  Moves moves(menu, out);
  if (input.mouse.kind == MouseEvent::Kind::wheel) {
    out.bar = moves.turn(input.mouse.steps);
    return out;
  }
  const auto in = [&](int entry) { return in_set(menu, entry, input.key); };
  if (input.mouse.kind == MouseEvent::Kind::click) {
    const int t = moves.item_at(input.mouse.row, input.mouse.column);
    if (t == 0) return out;
    if (t != state.current) {
      out.bar = moves.click_on(t);
      return out;
    }
    out.result = menu_result::kChoose;
  } else if (in(keyset::kChoose)) {
    out.result = menu_result::kChoose;
  } else if (in(keyset::kPageUp) || in(keyset::kPageUpToo)) {
    out.result = menu_result::kPageUp;
  } else if (in(keyset::kPageDown)) {
    out.result = menu_result::kPageDown;
  } else if (in(keyset::kHelp)) {
    out.result = menu_result::kHelp;
  } else if ((menu.mask & 0x8000u) != 0 && in(keyset::kSpace)) {
    out.result = menu_result::kSpace;
    // Returns before chosen is set, unlike the results above.
    return out;
  }
  if (out.result >= 0) {
    out.chosen = true;
    return out;
  }
  const auto bit = [&](int b) { return ((menu.mask >> b) & 1u) != 0; };
  if (input.ascii == 0) {
    // F3 has scan code 61, so i = 3, mask bit 2 is tested and the result is 103.
    for (int i = 1; i <= 10; ++i)
      if (input.scan == key::kF1 - 1 + i && bit(i - 1))
        out.result = static_cast<int16_t>(menu_result::kFunction + i);
    for (int i = 1; i <= 5; ++i)
      if (input.scan == key::kAltF1 - 1 + i && bit(9 + i))
        out.result = static_cast<int16_t>(menu_result::kAltFunction + i);
    if (out.result > menu_result::kFunction) return out;
  }
  // A function key whose mask bit is clear gets this far and can still move the bar if the key
  // table lists it.
  if (in(keyset::kPrevious)) {
    out.bar = moves.previous();
  } else if (in(keyset::kNext)) {
    out.bar = moves.next();
  } else if (in(keyset::kFirst)) {
    out.bar = moves.first_item();
  } else if (in(keyset::kLast)) {
    out.bar = moves.last_item();
  } else {
    out.bar = moves.jump(input.ascii);
  }
  return out;
}

}  // namespace toolkit::menu_nav
