// Step 18 of a first start: the warning about CAPS LOCK and NUM LOCK.
#include "launcher_state.h"
#include "pcservices/dosbios.h"
#include "windows/windows.h"

namespace launcher {

void keyboard_warning(LauncherState& s) {
  int16_t flags = 0;
  pc::KBSHIFT(flags);
  const Lines lines = keyboard_warning_lines(flags);
  if (line_count(lines) == 0) return;
  int16_t column = 0;
  int16_t row = 0;
  windows::WIN(column, row, lines, line_count(lines), s.colours());
  wait_for_enter();
  windows::WINCLOSE();
}

}  // namespace launcher
