// The main menu's help window, the information screen, the exit confirmation and the
// release date they show.
#include "launcher_state.h"
#include "toolkit/toolkit.h"
#include "windows/windows.h"

namespace launcher {

void FormReleaseDate(LauncherState& s) {
  std::string area;
  s.release_date = FindFile("START.EXE", area) ? ReleaseDateText(FoundDate(area))
                                               : ReleaseDateText(std::nullopt);
}

void MENUHELP(bool on_exit_entry, const std::vector<int16_t>& colours) {
  const Lines lines = MenuHelpLines(on_exit_entry);
  const int16_t count = LineCount(lines);
  const auto row = static_cast<int16_t>(19 - count);
  windows::HELPWIN(1, row, lines, count, std::string(kMenuHelpTitle), colours);
}

void ShowInformation(const LauncherState& s, const std::vector<int16_t>& colours) {
  std::string version = NumberText(s.block.version);
  toolkit::XNUM(version, 2, 0);
  const Lines lines = InformationLines(version, s.release_date);
  int16_t column = 0;
  int16_t row = 0;
  windows::MESSAGES(column, row, lines, LineCount(lines), colours);
}

int16_t ConfirmExit(const std::vector<int16_t>& colours) {
  const Lines lines = ExitLines();
  int16_t column = 0;
  int16_t row = 0;
  int16_t answer = 0;
  windows::MSGASK(column, row, lines, LineCount(lines), colours, answer);
  return answer;
}

}  // namespace launcher
