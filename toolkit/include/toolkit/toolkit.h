// The menu and input toolkit: the one key wait, the menu engine with its navigation, screen
// clearing in the suite's colours and the text helpers. A library for every program of the
// suite. Parameters by reference in the documented order; arrays are indexed from 0.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace toolkit {

// Key pairs (ASCII code, scan code) of the keys the suite uses.
namespace key {
inline constexpr int16_t kBackspace = 8, kTab = 9, kEnter = 13, kEsc = 27, kSpace = 32;
// Scan codes of extended keys (ASCII 0).
inline constexpr int16_t kShiftTab = 15, kF1 = 59, kF2 = 60, kF10 = 68, kHome = 71, kUp = 72,
                         kPgUp = 73, kLeft = 75, kRight = 77, kEnd = 79, kDown = 80, kPgDn = 81,
                         kIns = 82, kDel = 83, kAltF1 = 104, kAltF9 = 112, kAltF10 = 113,
                         kCtrlLeft = 115, kCtrlRight = 116, kCtrlEnd = 117, kCtrlHome = 119;
inline constexpr char kMarker = '\xFF';  // starts every entry of a key set
}  // namespace key

// Entries of the key table that the menu engine reads.
namespace keyset {
inline constexpr int kChoose = 0, kPageUp = 1, kPageDown = 2, kPageUpToo = 10, kHelp = 30,
                     kSpace = 34, kPrevious = 36, kNext = 37, kFirst = 38, kLast = 39;
inline constexpr int kEntries = 41;  // entries 0..40
}  // namespace keyset

// The key table as the launcher fills it at a first start (41 entries, 0..40).
std::vector<std::string> default_key_table();

// Colour rows: attributes of colour-table entries 1..15 for a monochrome and a colour display.
inline constexpr std::array<int16_t, 15> kMonoColourRow{15,  15,  7,  15, 7, 112, 15, 112,
                                                        112, 112, 15, 15, 7, 112, 15};
inline constexpr std::array<int16_t, 15> kColourColourRow{11, 14, 10, 15, 7,  112, 14, 30,
                                                          31, 31, 11, 14, 10, 112, 15};
inline constexpr int kColourEntries = 25;  // entries 0..24
// A colour table filled from the row that fits the display; entry 0 (reverse video) and
// entries 16..24 are 0.
std::vector<int16_t> default_colours(bool colour_display);

// Places the cursor (shown when cursor is 1, hidden for any other value), waits for a key and
// returns it as key text and key pair. Alt-F10 closes all files, clears the screen and ends
// the program.
void WAITKEY(std::string& key_text, int16_t& ascii, int16_t& scan, const int16_t& column,
             const int16_t& row, const int16_t& cursor);

// What the mouse did to end a wait: the left button pressed on a cell, or the wheel turned.
struct MouseEvent {
  enum class Kind : uint8_t { none, click, wheel };
  Kind kind = Kind::none;
  int16_t column = 0, row = 0;  // click: the cell pressed, from 1 (80 x 25 text)
  int16_t steps = 0;            // wheel: positive toward the user
};

// WAITKEY that also ends on the mouse while the program has reset the mouse driver (MOUSE
// function 0) and not ended since: a press of the left button or a turn of the wheel returns
// with key_text empty, ascii and scan 0 and the event; a key returns exactly as WAITKEY
// returns it, with the event's kind none. Presses and turns from before the wait count;
// releases and moves alone do not end it. Both waits take what they ignore from the driver
// (so its press and wheel counts restart), and neither asks the driver anything in a program
// that never reset it.
void WAITKEY(std::string& key_text, int16_t& ascii, int16_t& scan, const int16_t& column,
             const int16_t& row, const int16_t& cursor, MouseEvent& event);

// True when set (a key set: marker + key text entries) holds the key text. An empty key
// text is no key and belongs to no set.
bool in_key_set(const std::string& set, const std::string& key_text);

// Formats a printed number: thousands separators, exactly `decimals` fraction digits (cut,
// not rounded), "%" when percent is not 0. A result of 16 characters or more comes back
// whole rather than cut at a fixed work-area size.
void XNUM(std::string& value, const int16_t& decimals, const int16_t& percent);
// Remove leading and trailing (BASPAD), leading (BASPADL) or trailing (BASPADR) spaces and
// NULs; inner ones stay.
void BASPAD(std::string& s);
void BASPADL(std::string& s);
void BASPADR(std::string& s);

// Clears the screen in colour-table entry 5. An entry with the blink bit (128 or more)
// clears in exactly that attribute: blinking foreground over background bits 4-6.
void SCNCLR(const std::vector<int16_t>& colours);
// SCNHEAD: rows 1 and 2 hold the two lines centred, in entry 1. SCNFOOT: row 25 holds the
// text from column 1, in entry 7. A text longer than 80 characters is cut to 80 so that it
// never runs into the next row.
void SCNHEAD(const std::string& line1, const std::string& line2,
             const std::vector<int16_t>& colours);
void SCNFOOT(const std::string& text, const std::vector<int16_t>& colours);

// Results of MENU.
namespace menu_result {
inline constexpr int16_t kChoose = 0, kPageUp = 1, kPageDown = 2, kHelp = 30, kSpace = 34,
                         kFunction = 100,  // + i for Fi, i = 1..10
    kAltFunction = 110;                    // + i for Alt-Fi, i = 1..5
}  // namespace menu_result
// Modes of MENU; kSaveFlag added to a mode keeps (or puts back) the screen under the box.
namespace menu_mode {
inline constexpr int16_t kDrawAndRun = 0, kRun = 1, kDrawOnly = 2, kRestore = 3, kSaveFlag = 100;
}  // namespace menu_mode
// Key-mask bits: bit i-1 enables Fi, bit 9+i Alt-Fi, bit 15 (a negative mask) Space.
inline constexpr int16_t kMaskSpace = static_cast<int16_t>(0x8000);

// The menu engine. items[1..count]; an item beginning with NUL is disabled.
//
// With the mouse (a program that reset the driver): a click on the text of an enabled item
// moves the bar there, as Up and Down would, with no result; at the edge of a window with
// items beyond it (the top or bottom row, a window of two rows or more) the list also scrolls
// by one toward them, leaving the bar one row in. A click on the item under the bar chooses
// it as a key of set 0 does (result 0). Each wheel step moves the bar as Up (away from the
// user) or Down (toward) would. Clicks on a disabled item, the frame, the title, the margins
// or outside the box change nothing. The box's corner
// is the cursor position on entry. mode 0 draw and run, 1 run on the box on screen, 2 draw
// with the current item in colour 15 and return, 3 restore the saved copy (with 100 added:
// the save flag). result 0, 1, 2, 30, 34, 100+i, 110+i.
//
// Inputs outside the usual contract are made safe rather than trusted:
// - count 0 (or less): an empty box (title, no item rows, no bar); result keys still return
//   their results, with current and position set to 0; movement keys do nothing.
// - an empty item text is treated as a disabled item: a blank row the bar never stops on.
// - items or colours shorter than the count or the entries read: missing items are empty
//   texts, missing colours 0.
// - maximum rows below 1 counts as 1.
// - current and position that break the window rule (1 <= p <= V, s - p + 1 >= 1,
//   s - p + V <= N) are brought back into it, keeping the current item as close to its row
//   as the rule allows; a disabled current item gives way to the next enabled item below
//   it, else the nearest above. The corrected values come back in the parameters.
// - when Home or End would put the bar more than V rows from the edge of the list (disabled
//   items at the top or the bottom), the window moves as far as it can while the bar stays
//   on its item.
// - when every item is disabled the bar rests on the current item as it is shown.
// - mode 3 puts the saved cells back with the width they were taken with, so a restoring
//   call with other parameters still puts back exactly the cells under the box.
void MENU(const std::vector<std::string>& items, const int16_t& count, const std::string& title,
          const std::vector<std::string>& key_table, const std::vector<int16_t>& colours,
          const int16_t& key_mask, const int16_t& max_rows, const int16_t& min_width,
          const int16_t& mode, int16_t& result, int16_t& current, int16_t& position);

}  // namespace toolkit
