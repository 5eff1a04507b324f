// Step 18 of a first start: the warning about CAPS LOCK and NUM LOCK.
#include "launcher_state.h"
#include "pcservices/dosbios.h"
#include "windows/windows.h"

namespace launcher {

void KeyboardWarning(LauncherState& s) {
  int16_t flags = 0;
  pc::KBSHIFT(flags);
  const Lines lines = KeyboardWarningLines(flags);
  if (LineCount(lines) == 0) return;
  int16_t column = 0;
  int16_t row = 0;
  windows::WIN(column, row, lines, LineCount(lines), s.Colours());
  WaitForEnter();
  windows::WINCLOSE();
}

}  // namespace launcher
