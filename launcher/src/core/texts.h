// The launcher's fixed texts and the small pure rules behind its screens: dates, the version
// text, the key table, the colour rows and the lines of every box it shows.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

inline constexpr std::array<std::string_view, 12> kMonthNames{
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

// Month name + day with one leading blank + "," + year with one leading blank:
// "March 5, 1991". A month outside 1-12 has no name and gives "Unknown".
std::string month_day_year(int month, int day, int year);
// From the run-time's "MM-DD-YYYY".
std::string date_text_from_current_date(std::string_view mm_dd_yyyy);
// From a DOS directory date (day bits 0-4, month 5-8, year-1980 9-15); "Unknown" without one.
std::string release_date_text(std::optional<uint16_t> dos_date);

// A number as the run-time prints it: one leading blank (or the minus sign), then the
// shortest decimal form that reads back as the same single: " 3.4", " 12", "-0.5".
std::string number_text(float value);

std::array<std::string, 41> default_key_table();

// Entries 1-15 from the row that fits the display, entry 0 the reverse-video flag; 16-24 stay.
void fill_colour_table(std::array<int16_t, 25>& table, bool colour_display,
                       const std::array<int16_t, 15>& mono_row,
                       const std::array<int16_t, 15>& colour_row, std::string_view reverse_setting);

// Message lines are handed to the window routines as lines[1..n]; element 0 stays empty.
using Lines = std::vector<std::string>;
Lines abort_lines();                      // screen-buffer service missing
Lines no_modules_lines();                 // empty main menu
Lines keyboard_warning_lines(int shift);  // empty (count 0) when neither lock is on
Lines information_lines(std::string_view version_text, std::string_view release_date);
Lines exit_lines();
Lines menu_help_lines(bool on_exit_entry);
inline constexpr std::string_view kMenuHelpTitle =
    "MENU: Use the following keys to select one of the options.";
std::string main_menu_key_line();  // exactly 80 characters
inline int16_t line_count(const Lines& lines) { return static_cast<int16_t>(lines.size() - 1); }

}  // namespace launcher
