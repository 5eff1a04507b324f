// The menu and input toolkit: the one key wait, the menu engine with its navigation, screen
// clearing in the suite's colours and the text helpers. A library for every program of the
// suite. Parameters by reference in the documented order; arrays are indexed from 0.
#pragma once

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

// Places the cursor (shown when cursor is 1), waits for a key and returns it as key text and
// key pair. Alt-F10 closes all files, clears the screen and ends the program.
void WAITKEY(std::string& key_text, int16_t& ascii, int16_t& scan, const int16_t& column,
             const int16_t& row, const int16_t& cursor);

// True when set (a key set: marker + key text entries) holds the key text.
bool InKeySet(const std::string& set, const std::string& key_text);

void XNUM(std::string& value, const int16_t& decimals, const int16_t& percent);
void BASPAD(std::string& s);
void BASPADL(std::string& s);
void BASPADR(std::string& s);

void SCNCLR(const std::vector<int16_t>& colours);
void SCNHEAD(const std::string& line1, const std::string& line2,
             const std::vector<int16_t>& colours);
void SCNFOOT(const std::string& text, const std::vector<int16_t>& colours);

// The menu engine. items[1..count]; an item beginning with NUL is disabled. The box's corner
// is the cursor position on entry. mode 0 draw and run, 1 run on the box on screen, 2 draw
// with the current item in colour 15 and return, 3 restore the saved copy (with 100 added:
// the save flag). result 0, 1, 2, 30, 34, 100+i, 110+i.
void MENU(const std::vector<std::string>& items, const int16_t& count, const std::string& title,
          const std::vector<std::string>& key_table, const std::vector<int16_t>& colours,
          const int16_t& key_mask, const int16_t& max_rows, const int16_t& min_width,
          const int16_t& mode, int16_t& result, int16_t& current, int16_t& position);

}  // namespace toolkit
