// The mouse driver: what the host reports and what programs ask, with interrupts off on both
// sides as the driver's interrupt handler and its callers would have it.
#include "machine/mouse.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include "image.h"
#include "machine/keyboard.h"
#include "machine/memory.h"
#include "machine/video.h"

namespace machine {

namespace {

constexpr int kScreenRows = 25, kScreenColumns = 80;
constexpr int kVirtualWidth = 640;

// Height of the driver's virtual screen in the given mode: 200 lines unless the mode has more.
int virtual_height(uint8_t mode) {
  if (mode == 0x0F || mode == 0x10) return 350;
  if (mode == 0x11 || mode == 0x12) return 480;
  return 200;
}

uint16_t count_up(uint16_t count) {
  return count == std::numeric_limits<uint16_t>::max() ? count : static_cast<uint16_t>(count + 1);
}

}  // namespace

// Nobody owns the driver at boot: the state is all zero, as the image was made.
void Mouse::set_up() { image_.st->mouse = MouseState{}; }

int Mouse::columns() const { return std::clamp<int>(video_.columns(), 1, kScreenColumns); }

// The program asked the driver: what was reported is taken. As a key taken from the buffer
// does, this clears "waiting for a key" first, since the program now works on it.
void Mouse::take_reports() {
  MouseState& ms = image_.st->mouse;
  const uint32_t events = at(ms.events).load();
  if (at(ms.taken).load() == events) return;
  keyboard_.clear_waiting();
  at(ms.taken).store(events);
}

// The console draws the pointer: a change of where or whether it shows is news for it.
void Mouse::redraw() {
  memory_.mark_changed();
  memory_.touch();
}

void Mouse::report(int row, int column, uint8_t buttons, int wheel) {
  row = std::clamp(row, 0, kScreenRows - 1);
  column = std::clamp(column, 0, kScreenColumns - 1);
  const int cols = columns();
  const auto x = static_cast<uint16_t>(column * kVirtualWidth / kScreenColumns);
  const auto y = static_cast<uint16_t>(row * virtual_height(video_.mode()) / kScreenRows);
  bool visible = false;
  {
    Keyboard::InterruptsOff lock(keyboard_);
    MouseState& ms = image_.st->mouse;
    const bool moved = ms.row != row || ms.column != column * cols / kScreenColumns;
    ms.x = x;
    ms.y = y;
    ms.row = static_cast<uint8_t>(row);
    ms.column = static_cast<uint8_t>(column * cols / kScreenColumns);
    buttons &= 7;
    for (int b = 0; b < kMouseButtons; ++b) {
      const bool was = (ms.buttons >> b) & 1, now = (buttons >> b) & 1;
      if (!was && now) {
        ms.presses[b] = count_up(ms.presses[b]);
        ms.press_x[b] = x;
        ms.press_y[b] = y;
      } else if (was && !now) {
        ms.releases[b] = count_up(ms.releases[b]);
        ms.release_x[b] = x;
        ms.release_y[b] = y;
      }
    }
    ms.buttons = buttons;
    if (wheel != 0) {
      ms.wheel = static_cast<int16_t>(std::clamp<int>(ms.wheel + wheel, INT16_MIN, INT16_MAX));
      ms.wheel_x = x;
      ms.wheel_y = y;
    }
    visible = ms.active && ms.shown == 0 && (moved || !ms.placed);
    ms.placed = 1;
    at(ms.events).fetch_add(1);
  }
  keyboard_.wake_key_waiters();
  if (visible) redraw();
}

void Mouse::reset() {
  bool was_visible = false;
  {
    Keyboard::InterruptsOff lock(keyboard_);
    MouseState& ms = image_.st->mouse;
    was_visible = ms.active && ms.placed && ms.shown == 0;
    const int cols = columns();
    ms.active = 1;
    ms.placed = 0;
    ms.shown = -1;
    ms.x = kVirtualWidth / 2;
    ms.y = static_cast<uint16_t>(virtual_height(video_.mode()) / 2);
    ms.column = static_cast<uint8_t>(cols / 2);
    ms.row = kScreenRows / 2;
    for (int b = 0; b < kMouseButtons; ++b) {
      ms.presses[b] = ms.releases[b] = 0;
      ms.press_x[b] = ms.press_y[b] = ms.release_x[b] = ms.release_y[b] = 0;
    }
    ms.wheel = 0;
    ms.wheel_x = ms.wheel_y = 0;
    at(ms.taken).store(at(ms.events).load());
  }
  if (was_visible) redraw();
}

void Mouse::show(bool visible) {
  bool changed = false;
  {
    Keyboard::InterruptsOff lock(keyboard_);
    MouseState& ms = image_.st->mouse;
    const int16_t before = ms.shown;
    if (visible && ms.shown < 0) ++ms.shown;
    if (!visible && ms.shown > INT16_MIN) --ms.shown;
    changed = ms.placed && ms.active && (before == 0) != (ms.shown == 0);
  }
  if (changed) redraw();
}

MouseState Mouse::state() const {
  Keyboard::InterruptsOff lock(keyboard_);
  return image_.st->mouse;
}

void Mouse::position(uint16_t& buttons, uint16_t& x, uint16_t& y, int8_t& wheel) {
  Keyboard::InterruptsOff lock(keyboard_);
  MouseState& ms = image_.st->mouse;
  buttons = ms.buttons;
  x = ms.x;
  y = ms.y;
  wheel = static_cast<int8_t>(std::clamp<int>(ms.wheel, INT8_MIN, INT8_MAX));
  ms.wheel = 0;
  take_reports();
}

void Mouse::button_info(int button, bool release, uint16_t& count, uint16_t& x, uint16_t& y) {
  Keyboard::InterruptsOff lock(keyboard_);
  MouseState& ms = image_.st->mouse;
  const auto b = static_cast<size_t>(std::clamp(button, 0, kMouseButtons - 1));
  uint16_t* counts = release ? ms.releases : ms.presses;
  count = counts[b];
  counts[b] = 0;
  x = release ? ms.release_x[b] : ms.press_x[b];
  y = release ? ms.release_y[b] : ms.press_y[b];
  take_reports();
}

void Mouse::wheel_info(int16_t& steps, uint16_t& x, uint16_t& y) {
  Keyboard::InterruptsOff lock(keyboard_);
  MouseState& ms = image_.st->mouse;
  steps = ms.wheel;
  ms.wheel = 0;
  x = ms.wheel_x;
  y = ms.wheel_y;
  take_reports();
}

bool Mouse::pending() const {
  MouseState& ms = image_.st->mouse;
  return at(ms.active).load() != 0 && at(ms.events).load() != at(ms.taken).load();
}

bool Mouse::pointer(int& row, int& column) const {
  const MouseState ms = state();
  if (!ms.active || !ms.placed || ms.shown != 0) return false;
  row = ms.row;
  column = ms.column * kScreenColumns / columns();
  return true;
}

void Mouse::release() {
  bool was_visible = false;
  {
    Keyboard::InterruptsOff lock(keyboard_);
    MouseState& ms = image_.st->mouse;
    if (!ms.active) return;
    was_visible = ms.placed && ms.shown == 0;
    ms.active = 0;
    ms.placed = 0;
    ms.shown = -1;
  }
  if (was_visible) redraw();
}

}  // namespace machine
