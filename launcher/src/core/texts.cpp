/*
 * Forms the launcher's texts and start-up tables from plain values, with no screen or file access.
 * Both date routes, the run-time's date string and the packed DOS date, are reduced to month, day
 * and year numbers and meet in month_day_year(), which alone decides when a date is unknown. The
 * box texts are built as line vectors whose element 0 is a placeholder, so line_count() is one
 * less than the vector's size.
 */
#include "core/texts.h"

#include <charconv>
#include <cmath>

#include "machine/decimal.h"

namespace launcher {

namespace {

// VAL of a short run of digits: leading blanks skipped, digits up to the first other character.
int digits_value(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    v = v * 10 + (c - '0');
    // Stops before v can overflow: v is at most 99999 before a multiplication, so it never exceeds
    // 999999.
    if (v > 99999) break;
  }
  return v;
}

// Guards substr(), which throws when the start lies past the end. A short date thus yields an
// empty field, which digits_value() reads as 0.
std::string sub(std::string_view s, std::size_t from, std::size_t len) {
  return from < s.size() ? std::string(s.substr(from, len)) : std::string{};
}

// Takes codes rather than a literal because many markers contain a zero byte, at which a
// conversion from a C string would stop.
std::string marker(std::initializer_list<int> codes) {
  std::string s;
  for (int c : codes) s.push_back(static_cast<char>(c));
  return s;
}

}  // namespace

std::string month_day_year(int month, int day, int year) {
  // Must come before the lookup, since month - 1 indexes the name array. A month that could not be
  // read arrives here as 0.
  if (month < 1 || month > 12) return "Unknown";
  return std::string(kMonthNames[static_cast<std::size_t>(month - 1)]) + " " + std::to_string(day) +
         ", " + std::to_string(year);
}

std::string date_text_from_current_date(std::string_view mm_dd_yyyy) {
  // The fields start at 0, 3 and 6, stepping over the separators without checking them:
  // "03-05-1991" gives 3, 5 and 1991.
  return month_day_year(digits_value(sub(mm_dd_yyyy, 0, 2)), digits_value(sub(mm_dd_yyyy, 3, 2)),
                        digits_value(sub(mm_dd_yyyy, 6, 4)));
}

std::string release_date_text(std::optional<uint16_t> dos_date) {
  if (!dos_date) return "Unknown";
  // Example: 0x1665 is 5733 = 11 * 512 + 3 * 32 + 5, so day 5, month 3 and year 1991. A date word
  // of 0 has month 0 and ends as "Unknown".
  const int day = *dos_date & 0x1F;
  const int month = (*dos_date >> 5) & 0x0F;
  const int year = (*dos_date >> 9) + 1980;
  return month_day_year(month, day, year);
}

std::string number_text(float value) {
  // Fixed notation keeps large versions readable by the thousands formatting that follows; the
  // shortest that reads back, as to_chars writes it, without the maths library to_chars needs.
  std::string s = machine::shortest_fixed(value);
  // A negative number already has its minus sign in the column that the blank fills for others.
  if (s.empty() || s.front() != '-') s.insert(s.begin(), ' ');
  return s;
}

// Slots without an assignment (10-20, 31, 33, 35 and 40) stay empty strings. Several slots share a
// marker on purpose of position, such as 3 and 36, so a change to one does not carry over to the
// other.
std::array<std::string, 41> default_key_table() {
  std::array<std::string, 41> t{};
  // The one slot that holds two sequences, each opened by its own 255.
  t[0] = marker({255, 13, 255, 9});
  t[1] = marker({255, 0, 73});
  t[2] = marker({255, 0, 81});
  t[3] = marker({255, 0, 72});
  t[4] = marker({255, 0, 80});
  t[5] = marker({255, 0, 75});
  t[6] = marker({255, 0, 77});
  t[7] = marker({255, 0, 71});
  t[8] = marker({255, 0, 79});
  t[9] = marker({255, 0, 15});
  t[21] = marker({255, 0, 115});
  t[22] = marker({255, 0, 116});
  t[23] = marker({255, 0, 119});
  t[24] = marker({255, 0, 117});
  t[25] = marker({255, 8});
  t[26] = marker({255, 0, 83});
  t[27] = marker({255, 27});
  t[28] = marker({255, 8});
  t[29] = marker({255, 32});
  t[30] = marker({255, 0, 59});
  t[32] = marker({255, 0, 82});
  t[34] = marker({255, 32});
  t[36] = marker({255, 0, 72});
  t[37] = marker({255, 0, 80});
  t[38] = marker({255, 0, 71});
  t[39] = marker({255, 0, 79});
  return t;
}

void fill_colour_table(std::array<int16_t, 25>& table, bool colour_display,
                       const std::array<int16_t, 15>& mono_row,
                       const std::array<int16_t, 15>& colour_row,
                       std::string_view reverse_setting) {
  const auto& row = colour_display ? colour_row : mono_row;
  // The rows count from 0 and the table's colours from 1, so row[0] lands in table[1] and row[14]
  // in table[15].
  for (std::size_t k = 0; k < row.size(); ++k) table[k + 1] = row[k];
  // The match is exact, including case: "YES" or a padded "Yes " gives 0.
  table[0] = reverse_setting == "Yes" ? int16_t{1} : int16_t{0};
}

// clang-format off
Lines abort_lines() {
  return {"", "ERROR:", "", "The screen system buffer is not active.", "Program aborted.", "",
          "Strike the [Enter] key to exit."};
}

Lines no_modules_lines() {
  return {"", "ERROR:", "", "No simplified modules can be found.", "Program aborted.", "",
          "Strike the [Enter] key to exit."};
}

Lines keyboard_warning_lines(int shift) {
  const bool caps = (shift & 64) != 0;
  const bool num = (shift & 32) != 0;
  // One empty element makes line_count() 0; an empty vector would make it -1.
  if (!caps && !num) return {""};
  Lines l{"", "KEYBOARD WARNING:", ""};
  // Each warning ends with a blank line, so the two blocks and the closing prompt stay apart in
  // any combination. With both locks on there are 16 elements and line_count() is 15.
  if (caps) {
    l.insert(l.end(), {"The CAPS LOCK key is currently on.  We recommend that",
                       "you leave the CAPS LOCK key off.  This will allow you",
                       "to enter data in upper and lower case.", ""});
  }
  if (num) {
    l.insert(l.end(), {"The NUM LOCK key is currently on.  To properly use this",
                       "system you must use the Arrow, PgUp, PgDn, Home and End",
                       "keys.  On most machines, this is not possible with the",
                       "NUM LOCK key engaged.", "",
                       "NOTE:  You can still use the numeric key pad by holding",
                       "       the shift key simultaneously.", ""});
  }
  l.emplace_back("Strike the [Enter] key to continue.");
  return l;
}

Lines information_lines(std::string_view version_text, std::string_view release_date) {
  return {"",
          "SOFTWARE INFORMATION -",
          "",
          "   Version Number: " + std::string(version_text),
          "",
          "     Release Date: " + std::string(release_date),
          "",
          "Press the [Enter] key to continue."};
}

Lines exit_lines() {
  return {"", "Are you sure you want to exit to DOS?", "",
          "Strike the [Enter] key to exit the system.", "Strike the [Esc] key to abort."};
}

Lines menu_help_lines(bool on_exit_entry) {
  // Codes 0x18 and 0x19 are the up and down arrows in the PC's text character set.
  Lines l{"",
          std::string("    [") + '\x18' + "]      - Previous Option",
          std::string("    [") + '\x19' + "]      - Next Option",
          "    [Home]   - First Option",
          "    [End]    - Last Option",
          "    [Enter]  - Select Option"};
  if (on_exit_entry) l.insert(l.end(), {"", "Exit to DOS will end this session."});
  return l;
}
// clang-format on

std::string main_menu_key_line() {
  // The 33 blanks fill the row: 25 characters before them and 22 after make 80, so a changed label
  // needs a matching change here.
  return "[F1]Help  [F2]Information" + std::string(33, ' ') + "[\x18\x19]Select  [PgUp]Exit";
}

}  // namespace launcher
