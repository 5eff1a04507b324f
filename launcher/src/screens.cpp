// The main menu's help window, the information screen, the exit confirmation and the
// release date they show.
#include "launcher_state.h"
#include "toolkit/toolkit.h"
#include "windows/windows.h"

namespace launcher {

// Looks START.EXE up by bare name, so START calls this only after the folder and drive are
// settled, and before main_menu.
void form_release_date(LauncherState& s) {
  std::string area;
  // The condition runs first, so found_date reads the area only after a successful search has
  // filled it.
  s.release_date = find_file("START.EXE", area) ? release_date_text(found_date(area))
                                                : release_date_text(std::nullopt);
}

void MENUHELP(bool on_exit_entry, const std::vector<int16_t>& colours) {
  const Lines lines = menu_help_lines(on_exit_entry);
  const int16_t count = line_count(lines);
  // Row plus count stays 19, so a longer text starts higher: 5 lines give row 14.
  const auto row = static_cast<int16_t>(19 - count);
  windows::HELPWIN(1, row, lines, count, std::string(kMenuHelpTitle), colours);
}

// Shows s.release_date as it stands, so form_release_date must have run before.
void show_information(const LauncherState& s, const std::vector<int16_t>& colours) {
  std::string version = number_text(s.block.version);
  toolkit::XNUM(version, 2, 0);
  const Lines lines = information_lines(version, s.release_date);
  int16_t column = 0;
  int16_t row = 0;
  windows::MESSAGES(column, row, lines, line_count(lines), colours);
}

int16_t confirm_exit(const std::vector<int16_t>& colours) {
  const Lines lines = exit_lines();
  int16_t column = 0;
  int16_t row = 0;
  // Passed for MSGASK to fill; the caller interprets the value.
  int16_t answer = 0;
  windows::MSGASK(column, row, lines, line_count(lines), colours, answer);
  return answer;
}

}  // namespace launcher
