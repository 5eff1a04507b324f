// The host's one way in for the pointing device: the terminal's reports, script clicks and
// any other console hand their events here, in cells of the terminal; this keeps the held
// buttons and tells the machine's mouse driver.
#pragma once

#include <cstdint>
#include <mutex>

#include "machine/machine.h"
#include "termkeys.h"

namespace host {

class MouseInput {
 public:
  explicit MouseInput(machine::Machine& m) : m_(m) {}
  // The 80 x 25 screen sits at the top left of the terminal: a press or a wheel turn beyond
  // it is dropped, a release or a move there counts at the nearest cell of the screen.
  void deliver(const MouseEvent& e);
  // The left button pressed and released on a cell of the screen, rows and columns from 0.
  void click(int row, int column);
  // Wheel steps where the pointer last was.
  void wheel(int steps);

 private:
  machine::Machine& m_;
  std::mutex mu_;
  uint8_t held_ = 0;  // the driver's button bits
  int row_ = 12, column_ = 40;
};

}  // namespace host
