#include <string>

#include "panel.h"
#include "pcservices/runtime.h"
#include "toolkit/toolkit.h"
#include "windows/windows.h"

namespace windows {

using namespace detail;

namespace {

// The key a line of a box names for the mouse, 0 for none.
int16_t named_key(const std::string& line) {
  if (line.find("[Enter]") != std::string::npos) return toolkit::key::kEnter;
  if (line.find("[Esc]") != std::string::npos) return toolkit::key::kEsc;
  return 0;
}

// Every box parks a hidden cursor in the top-left corner while it waits. A click inside the
// frame of the window at (column, row), on a line that names a key, is that key.
int16_t wait_ascii(int column, int row, const std::vector<std::string>& lines, int count) {
  std::string key;
  int16_t ascii = 0, scan = 0;
  const int16_t park_column = 1, park_row = 1, hidden = 0;
  toolkit::MouseEvent mouse;
  toolkit::WAITKEY(key, ascii, scan, park_column, park_row, hidden, mouse);
  if (mouse.kind != toolkit::MouseEvent::Kind::click) return ascii;
  const int i = mouse.row - row - 1;  // line i is on the window's row i + 1
  const int w = window_width(lines, count);
  if (i < 1 || i > std::min(count, kMaxWindowLines) || mouse.column <= column ||
      mouse.column >= column + w - 1)
    return 0;
  return named_key(line(lines, i));
}

}  // namespace

void MESSAGES(int16_t& column, int16_t& row, const std::vector<std::string>& lines,
              const int16_t& count, const std::vector<int16_t>& colours) {
  WIN(column, row, lines, count, colours);
  int16_t code = 0;
  while (code != toolkit::key::kEnter) code = wait_ascii(column, row, lines, count);
  WINCLOSE();
}

void MSGASK(int16_t& column, int16_t& row, const std::vector<std::string>& lines,
            const int16_t& count, const std::vector<int16_t>& colours, int16_t& answer) {
  WIN(column, row, lines, count, colours);
  answer = 0;
  while (answer != toolkit::key::kEnter && answer != toolkit::key::kEsc)
    answer = wait_ascii(column, row, lines, count);
  WINCLOSE();
}

void OMP(const std::vector<int16_t>& colours) {
  std::vector<std::string> notice{"", "One Moment Please"};
  int16_t column = 0, row = 0;
  const int16_t one = 1;
  WIN(column, row, notice, one, colours);
  notice.clear();
  notice.shrink_to_fit();
  pc::CompactStrings();
}

}  // namespace windows
