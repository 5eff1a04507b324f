/*
 * Terminal events and synthetic clicks and wheel turns all pass through one locked function, which
 * turns each into a cell, the mask of held buttons and a wheel count for the machine's mouse
 * driver.
 */
#include "mouse.h"

#include <algorithm>

#include "machine/mouse.h"
#include "screen.h"

namespace host {

namespace {
// The terminal numbers the buttons left, middle, right; the driver's bits are left, right, middle.
constexpr uint8_t kDriverBit[3] = {1, 4, 2};
}  // namespace

void MouseInput::deliver(const MouseEvent& e) {
  std::lock_guard lock(mu_);
  const bool on_screen = e.row >= 0 && e.row < kRows && e.column >= 0 && e.column < kCols;
  if (!on_screen &&
      (e.action == MouseEvent::Action::press || e.action == MouseEvent::Action::wheel))
    return;
  // A release off the screen must get this far, or its bit would stay held; row 30 becomes 24.
  row_ = std::clamp(e.row, 0, kRows - 1);
  column_ = std::clamp(e.column, 0, kCols - 1);
  const uint8_t bit = kDriverBit[std::min<size_t>(e.button, 2)];
  int wheel = 0;
  switch (e.action) {
    case MouseEvent::Action::press: held_ |= bit; break;
    case MouseEvent::Action::release: held_ &= static_cast<uint8_t>(~bit); break;
    case MouseEvent::Action::move: break;
    case MouseEvent::Action::wheel: wheel = e.wheel; break;
  }
  m_.mouse().report(row_, column_, held_, wheel);
}

void MouseInput::click(int row, int column) {
  MouseEvent e{MouseEvent::Action::press, 0, row, column, 0};
  deliver(e);
  e.action = MouseEvent::Action::release;
  deliver(e);
}

void MouseInput::wheel(int steps) {
  int row = 0, column = 0;
  {
    // The lock ends with this block because deliver() takes the same non-recursive mutex.
    std::lock_guard lock(mu_);
    row = row_;
    column = column_;
  }
  deliver({MouseEvent::Action::wheel, 0, row, column, steps});
}

}  // namespace host
