// What the terminal console draws of its own, over or instead of the PC's screen: the notice of
// a terminal too small for it and the host menu. Pure: text in, lines and choices out.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "machine/machine.h"

namespace host {

// The terminal's title while the machine runs: what it is and how to leave it, such as
// "pcsuite C: site — F12 host menu" (the boot drive and its folder's name).
std::string window_title(const machine::Config& config, bool utf8);

// text in lines of at most width characters, broken at spaces; a word longer than a line is
// cut. ASCII text only (every byte one column).
std::vector<std::string> wrap_words(std::string_view text, int width);

// The notice shown while the terminal is smaller than the text screen needs.
std::string too_small_notice(int cols, int lines);

// The cells a picture of the PC's 4:3 screen takes in a terminal of cols x lines whose cells
// are cell_ratio (width / height) as wide as they are high: as large as fits at that aspect.
void picture_cells(int cols, int lines, double cell_ratio, int& w, int& h);

// The host menu: F12 opens it over the screen, each item has a key of its own.
class HostMenu {
 public:
  enum class Choice { none, power_off, redraw, screenshot, send_f12, back };
  struct Item {
    Choice choice;
    char key;
    std::string_view text;
  };
  static constexpr std::array<Item, 5> kItems = {{
      {Choice::power_off, 'P', "Power off"},
      {Choice::redraw, 'R', "Redraw the screen"},
      {Choice::screenshot, 'S', "Screenshot to a file"},
      {Choice::send_f12, 'F', "Send F12 to the PC"},
      {Choice::back, 'B', "Back to the PC"},
  }};
  enum class Key { up, down, enter, esc, f12, other };

  // notes: lines shown under the items, such as the browser console's address, which
  // would otherwise be hidden behind the console's screen. The box widens to them, up to 76.
  explicit HostMenu(std::vector<std::string> notes = {}) : notes_(std::move(notes)) {}

  int selected() const { return selected_; }
  // A key of the menu: Up and Down move, Enter takes the selected item, an item's letter
  // takes it, Esc and F12 go back.
  Choice key(Key k, char ch = 0);
  // The box's lines (the same width each); line 0 the title, status the line under the items.
  std::vector<std::string> lines(std::string_view status) const;

 private:
  int selected_ = 0;
  std::vector<std::string> notes_;
};

}  // namespace host
