// The machine's mouse driver (int 33h) with three buttons and a wheel: what the host reports and
// what programs ask. A program reaches it as Machine::mouse().
#pragma once

#include <cstdint>

#include "machine/keyboard.h"

namespace machine {

struct Image;
class Memory;
class Video;

// The driver's state, kept in the image beside the keyboard; its layout is part of the image
// format (src/state.h pins it). Buttons: bit 0 left, 1 right, 2 middle. Positions are the
// driver's: x and y in pixels of the current mode's screen (640 wide, 200, 350 or 480 high;
// text modes count 8 x 8 pixels a cell), column and row the text cell.
struct MouseState {
  uint32_t events;  // bumped by every report of the host
  uint32_t taken;   // events as the program last asked the driver
  uint8_t active;   // a program has reset the driver and not ended since
  uint8_t placed;   // the host has reported the mouse since that reset
  int16_t shown;    // the pointer counter: the pointer shows at 0; a reset sets -1
  uint16_t buttons;
  uint8_t column, row;
  uint16_t x, y;
  uint16_t presses[3], releases[3];  // since last asked, per button
  uint16_t press_x[3], press_y[3];   // where each button was last pressed
  uint16_t release_x[3], release_y[3];
  int16_t wheel;  // steps since last asked, positive toward the user
  uint16_t wheel_x, wheel_y;
  uint8_t reserved[2];
};
inline constexpr int kMouseButtons = 3;

// Its state is the MouseState of the image's header, read and changed with interrupts off
// (the keyboard's lock), as the driver's interrupt handler and its callers would have it. It
// sits on the keyboard's controller: a report moves the keyboard's events, and a key wait ends
// at one that waits for the program owning the driver.
class Mouse final : private Keyboard::Device {
 public:
  Mouse(const Mouse&) = delete;
  Mouse& operator=(const Mouse&) = delete;

  // A report of the host: the pointer on cell (row, column) of the 80 x 25 screen (kept on it),
  // the buttons held now, wheel steps (positive toward the user). Presses and releases are
  // counted per button; a program waiting for a key is woken.
  void report(int row, int column, uint8_t buttons, int wheel);
  // Function 0: the pointer hidden in the middle of the screen, counts cleared, the driver
  // the running program's until it ends.
  void reset();
  void show(bool visible);  // functions 1 and 2: the pointer counter up (to 0 at most) or down
  // A copy of the state; the asking functions below also mark every report as taken.
  MouseState state() const;
  // Function 3: buttons, position, and the wheel steps since last asked (-128..127, then 0).
  void position(uint16_t& buttons, uint16_t& x, uint16_t& y, int8_t& wheel);
  // Functions 5 (press) and 6 (release): the count since last asked (then 0) and where it
  // last happened. button 0-2.
  void button_info(int button, bool release, uint16_t& count, uint16_t& x, uint16_t& y);
  // Function 5 with button -1: the wheel steps since last asked (then 0) and where.
  void wheel_info(int16_t& steps, uint16_t& x, uint16_t& y);
  // A report waits that the program owning the driver has not asked about yet.
  bool pending() const override;
  // Where the console draws the pointer: false unless a program shows it and the host has
  // placed it since the program reset the driver.
  bool pointer(int& row, int& column) const;
  // The program owning the driver ended: the pointer is hidden and no program owns it.
  void release();

 private:
  friend class Machine;
  Mouse(Image& image, Memory& memory, const Video& video, Keyboard& keyboard)
      : image_(image), memory_(memory), video_(video), keyboard_(keyboard) {}
  ~Mouse() = default;
  void set_up();
  const Keyboard::Device* device() const { return this; }
  int columns() const;  // of the current mode, 1 to 80
  void take_reports();
  void redraw();

  Image& image_;
  Memory& memory_;
  const Video& video_;
  Keyboard& keyboard_;
};

}  // namespace machine
