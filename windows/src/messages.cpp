#include <string>

#include "pcservices/runtime.h"
#include "toolkit/toolkit.h"
#include "windows/windows.h"

namespace windows {

namespace {

// Every box parks a hidden cursor in the top-left corner while it waits.
int16_t WaitAscii() {
  std::string key;
  int16_t ascii = 0, scan = 0;
  const int16_t column = 1, row = 1, hidden = 0;
  toolkit::WAITKEY(key, ascii, scan, column, row, hidden);
  return ascii;
}

}  // namespace

void MESSAGES(int16_t& column, int16_t& row, const std::vector<std::string>& lines,
              const int16_t& count, const std::vector<int16_t>& colours) {
  WIN(column, row, lines, count, colours);
  int16_t code = 0;
  while (code != toolkit::key::kEnter) code = WaitAscii();
  WINCLOSE();
}

void MSGASK(int16_t& column, int16_t& row, const std::vector<std::string>& lines,
            const int16_t& count, const std::vector<int16_t>& colours, int16_t& answer) {
  WIN(column, row, lines, count, colours);
  answer = 0;
  while (answer != toolkit::key::kEnter && answer != toolkit::key::kEsc) answer = WaitAscii();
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
