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

// The items of the host menu that are shown only where they apply.
struct HostMenuExtras {
  bool detach = false;         // the machine runs on without the terminal: a session
  bool take_keyboard = false;  // another terminal or a page holds the keyboard
};

// The host menu: F12 opens it over the screen, each item has a key of its own. It opens on
// Back, and Power off asks first, so that no key pressed by habit (Enter) powers the PC off.
class HostMenu {
 public:
  enum class Choice { none, power_off, redraw, screenshot, send_f12, back, detach, take_keyboard };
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
  // Shown where they apply: Detach on a machine that runs on without the terminal (a session),
  // after Power off; Take the keyboard where another terminal or a page holds it, before Back.
  static constexpr Item kDetach = {Choice::detach, 'D', "Detach: the PC runs on"};
  static constexpr Item kTakeKeyboard = {Choice::take_keyboard, 'K', "Take the keyboard"};
  // What Power off asks, in the words of the browser page's button, and its answers.
  static constexpr std::string_view kPowerOffQuestion = "Power the PC off?";
  static constexpr std::array<Item, 2> kAnswers = {{
      {Choice::power_off, 'Y', "Yes, power off"},
      {Choice::none, 'N', "No"},
  }};
  enum class Key { up, down, enter, esc, f12, other };

  // notes: lines shown under the items, such as the browser console's address, which
  // would otherwise be hidden behind the console's screen. The box widens to them, up to 76.
  explicit HostMenu(std::vector<std::string> notes = {}, HostMenuExtras extras = {});

  // The items shown: kItems with the extras asked for.
  const std::vector<Item>& items() const { return items_; }
  // The selected item of items(), or while the question is asked, of kAnswers.
  int selected() const { return asking_ ? answer_ : selected_; }
  bool asking() const { return asking_; }
  // A key of the menu: Up and Down move, Enter takes the selected item, an item's letter
  // takes it, Esc and F12 go back. Power off (P, or Enter on it) asks kPowerOffQuestion,
  // with No selected: Y, or Enter on Yes, powers off; N, Esc, F12 or Enter on No go back to
  // the items.
  Choice key(Key k, char ch = 0);
  // The box's lines (the same width each); line 0 the title, status under the items,
  // wrapped to the box, which widens to it (up to 76). While the question is asked, its
  // lines stand in place of the items and its own hint in place of status.
  std::vector<std::string> lines(std::string_view status) const;
  // The line of lines() that shows the selection.
  int selected_line() const { return asking_ ? 4 + answer_ : 2 + selected_; }

 private:
  std::vector<Item> items_;
  int selected_ = 0;  // Back to the PC, the last item, where the menu opens
  bool asking_ = false;
  int answer_ = 1;  // No
  std::vector<std::string> notes_;
};

// A notice the console shows in a box over the screen until a key is pressed: its lines,
// wrapped, the same width each.
std::vector<std::string> notice_lines(std::string_view text);

}  // namespace host
