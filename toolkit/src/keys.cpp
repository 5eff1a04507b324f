#include <string>

#include "machine/mouse.h"
#include "pcservices/dosbios.h"
#include "pcservices/runtime.h"
#include "toolkit/toolkit.h"

namespace toolkit {

namespace {

std::string ordinary(char c) { return {key::kMarker, c}; }
std::string extended(int16_t scan) { return {key::kMarker, '\0', static_cast<char>(scan)}; }

}  // namespace

std::vector<std::string> default_key_table() {
  std::vector<std::string> t(keyset::kEntries);
  t[0] = ordinary(key::kEnter) + ordinary(key::kTab);
  t[1] = extended(key::kPgUp);
  t[2] = extended(key::kPgDn);
  t[3] = extended(key::kUp);
  t[4] = extended(key::kDown);
  t[5] = extended(key::kLeft);
  t[6] = extended(key::kRight);
  t[7] = extended(key::kHome);
  t[8] = extended(key::kEnd);
  t[9] = extended(key::kShiftTab);
  t[21] = extended(key::kCtrlLeft);
  t[22] = extended(key::kCtrlRight);
  t[23] = extended(key::kCtrlHome);
  t[24] = extended(key::kCtrlEnd);
  t[25] = ordinary(key::kBackspace);
  t[26] = extended(key::kDel);
  t[27] = ordinary(key::kEsc);
  t[28] = ordinary(key::kBackspace);
  t[29] = ordinary(key::kSpace);
  t[30] = extended(key::kF1);
  t[32] = extended(key::kIns);
  t[34] = ordinary(key::kSpace);
  t[36] = extended(key::kUp);
  t[37] = extended(key::kDown);
  t[38] = extended(key::kHome);
  t[39] = extended(key::kEnd);
  return t;
}

std::vector<int16_t> default_colours(bool colour_display) {
  std::vector<int16_t> c(kColourEntries, 0);
  const auto& row = colour_display ? kColourColourRow : kMonoColourRow;
  for (size_t i = 0; i < row.size(); ++i) c[i + 1] = row[i];
  return c;
}

bool in_key_set(const std::string& set, const std::string& key_text) {
  if (key_text.empty()) return false;
  std::string probe(1, key::kMarker);
  probe += key_text;
  return set.find(probe) != std::string::npos;
}

namespace {

constexpr int16_t kCellPixels = 8;  // the driver's pixels a cell of the 80 x 25 text screen

// What the driver holds since it was last asked: a press of the left button (with where the
// last one was) before a wheel turn. Asking takes the report either way.
bool take_mouse(MouseEvent& event) {
  int16_t function = 5, button = 0, x = 0, y = 0;
  pc::MOUSE(function, button, x, y);
  const int16_t presses = button;
  int16_t wheel_function = 5, steps = -1, wx = 0, wy = 0;
  pc::MOUSE(wheel_function, steps, wx, wy);
  if (presses > 0) {
    event.kind = MouseEvent::Kind::click;
    event.column = static_cast<int16_t>(x / kCellPixels + 1);
    event.row = static_cast<int16_t>(y / kCellPixels + 1);
    return true;
  }
  if (steps != 0) {
    event.kind = MouseEvent::Kind::wheel;
    event.steps = steps;
    return true;
  }
  return false;
}

// The one key wait. With event, a click or a wheel turn ends it too (key_text empty).
void wait(std::string& key_text, int16_t& ascii, int16_t& scan, const int16_t& column,
          const int16_t& row, const int16_t& cursor, MouseEvent* event) {
  const int shown = cursor == 1 ? 1 : 0;
  pc::SetCursor(row, column, shown);
  if (event != nullptr) *event = MouseEvent{};
  std::string k;
  for (;;) {
    // ReadKey sleeps until a key or a mouse report for this program is there.
    k = pc::ReadKey();
    if (!k.empty()) break;
    // A report for this program ends the key wait with no key: take it, whether or not used.
    if (!pc::Pc().mouse().pending()) continue;
    MouseEvent taken;
    if (take_mouse(taken) && event != nullptr) {
      *event = taken;
      key_text.clear();
      ascii = 0;
      scan = 0;
      if (cursor == 1) pc::SetCursor(row, column, 0);
      return;
    }
  }
  key_text = k;
  ascii = static_cast<unsigned char>(k.front());
  scan = ascii == 0 ? static_cast<int16_t>(static_cast<unsigned char>(k.back())) : int16_t{0};
  if (ascii == 0 && scan == key::kAltF10) {
    pc::CloseAllFiles();
    pc::ClearScreen();
    pc::EndProgram();
  }
  if (cursor == 1) pc::SetCursor(row, column, 0);
}

}  // namespace

void WAITKEY(std::string& key_text, int16_t& ascii, int16_t& scan, const int16_t& column,
             const int16_t& row, const int16_t& cursor) {
  wait(key_text, ascii, scan, column, row, cursor, nullptr);
}

void WAITKEY(std::string& key_text, int16_t& ascii, int16_t& scan, const int16_t& column,
             const int16_t& row, const int16_t& cursor, MouseEvent& event) {
  wait(key_text, ascii, scan, column, row, cursor, &event);
}

}  // namespace toolkit
