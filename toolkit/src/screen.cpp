/*
 * Clears the screen and paints its heading in rows 1 and 2 and its foot in row 25, each text cut
 * or padded to 80 characters so that it covers the whole row.
 */
#include <string>

#include "colours.h"
#include "pcservices/runtime.h"
#include "pcservices/video.h"
#include "toolkit/toolkit.h"

namespace toolkit {

namespace {

constexpr size_t kWidth = 80;

std::string centred(const std::string& text) {
  std::string line;
  // An odd space goes to the right: 75 characters get 2 spaces before them and 3 after.
  if (text.size() < kWidth) line.assign((kWidth - text.size()) / 2, ' ');
  line += text.substr(0, kWidth);
  line.resize(kWidth, ' ');
  return line;
}

std::string left_aligned(const std::string& text) {
  std::string line = text.substr(0, kWidth);
  line.resize(kWidth, ' ');
  return line;
}

}  // namespace

void SCNCLR(const std::vector<int16_t>& colours) {
  const int attr = colour(colours, 5) & 0xFF;
  // Attribute bit 7, blink, becomes 16 on the foreground: 0x9E sets foreground 30, background 1.
  const int foreground = (attr & 0x0F) + ((attr & 0x80) ? 16 : 0);
  pc::SetColor(foreground, (attr >> 4) & 0x07);
  pc::ClearScreen();
}

void SCNHEAD(const std::string& line1, const std::string& line2,
             const std::vector<int16_t>& colours) {
  const int16_t attr = colour(colours, 1);
  const int16_t whole_row = 0;
  pc::SetCursor(1, 1);
  pc::VIDTEXTR(centred(line1), whole_row, attr);
  pc::SetCursor(2, 1);
  pc::VIDTEXTR(centred(line2), whole_row, attr);
}

void SCNFOOT(const std::string& text, const std::vector<int16_t>& colours) {
  const int16_t whole_row = 0;
  pc::SetCursor(25, 1);
  pc::VIDTEXTR(left_aligned(text), whole_row, colour(colours, 7));
}

}  // namespace toolkit
