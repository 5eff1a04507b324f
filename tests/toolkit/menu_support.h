// Calling MENU on the test machine: key pairs, item lists and a call with the main menu's
// arguments as defaults.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "pcservices/runtime.h"
#include "pctest.h"
#include "testsupport/golden.h"
#include "toolkit/toolkit.h"

namespace menutest {

using Keys = std::vector<std::pair<uint8_t, uint8_t>>;
// Character first, scan code second. Function and arrow keys have character 0. Enter, Tab, Esc and
// Space can leave the scan code at 0 because WAITKEY does not pass it on for ordinary keys.
inline const std::pair<uint8_t, uint8_t> kEnter{13, 0}, kTab{9, 0}, kEsc{27, 0}, kSpace{32, 0},
    kUp{0, 72}, kDown{0, 80}, kHome{0, 71}, kEnd{0, 79}, kPgUp{0, 73}, kPgDn{0, 81}, kF1{0, 59},
    kF2{0, 60}, kF3{0, 61}, kF10{0, 68}, kAltF1{0, 104}, kAltF5{0, 108}, kAltF6{0, 109};
inline std::pair<uint8_t, uint8_t> char_key(char c) { return {static_cast<uint8_t>(c), 0}; }

// Items 1..n of a list; element 0 is never read.
inline std::vector<std::string> list(std::vector<std::string> items) {
  // The extra element shifts the items to start at 1; list({}) therefore still has its element 0.
  std::vector<std::string> out(items.size() + 1);
  out[0] = "unused";
  std::move(items.begin(), items.end(), out.begin() + 1);
  return out;
}

// Item 4 is disabled by its leading NUL. The length 10 is needed, as the literal would otherwise
// end at that byte.
inline const std::vector<std::string> kMain =
    list({"General Ledger", "Accounts Receivable", "Payroll", std::string("\0Inventory", 10),
          "Exit to DOS"});
inline std::vector<std::string> numbered(const char* stem, int n) {
  std::vector<std::string> v;
  for (int i = 1; i <= n; ++i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s %02d", stem, i);
    v.emplace_back(buf);
  }
  return list(v);
}
inline const std::vector<std::string> kTwenty = numbered("Line", 20);
inline const std::vector<std::string> kNato =
    list({"Alfa",  "Bravo", "Charlie", "Delta", "Echo",   "Foxtrot", "Golf",
          "Hotel", "India", "Juliett", "Kilo",  "Lima",   "Mike",    "November",
          "Oscar", "Papa",  "Quebec",  "Romeo", "Sierra", "Tango"});

// Colours of the default colour table, as legend letters.
inline const golden::Legend kLegend{{'.', 7},  {'f', 11},  {'t', 14},
                                    {'i', 10}, {'b', 112}, {'c', 15}};

struct Call {
  std::vector<std::string> items;
  // Given apart from the items, so a test can claim more items than the list holds.
  int16_t count;
  std::string title = "Modules Available";
  int16_t mask = 2;
  int16_t max_rows = 12;
  int16_t min_width = 34;
  int16_t mode = 0;
  int16_t s = 1, p = 1;
  // A value no expected menu result uses: finding -7 after the call shows that MENU left the
  // result alone.
  int16_t result = -7;
  int row = 5, column = 21;
  std::vector<std::string> key_table = toolkit::default_key_table();
  std::vector<int16_t> colours = toolkit::default_colours(true);
};

class MenuTest : public pctest::OnMachine {
 protected:
  // Queues the keys before MENU runs, so a test needs no second thread.
  void type(const Keys& keys) {
    for (auto [a, s] : keys) tm().key(a, s);
  }
  // MENU has no arguments for its place: the box's corner comes from the cursor, counted from 1.
  // Call is changed by the run.
  void run(Call& c) {
    pc::SetCursor(c.row, c.column);
    toolkit::MENU(c.items, c.count, c.title, c.key_table, c.colours, c.mask, c.max_rows,
                  c.min_width, c.mode, c.result, c.s, c.p);
  }
  // Cell (r, c) is at r * 80 + c, without separators between rows.
  std::vector<uint8_t> attrs() {
    std::vector<uint8_t> a;
    for (int r = 0; r < 25; ++r)
      for (int c = 0; c < 80; ++c) a.push_back(tm().attr(r, c));
    return a;
  }
};

}  // namespace menutest
