#include <string>

#include "pcservices/runtime.h"
#include "toolkit/toolkit.h"

namespace toolkit {

namespace {

std::string Ordinary(char c) { return {key::kMarker, c}; }
std::string Extended(int16_t scan) {
  return {key::kMarker, '\0', static_cast<char>(scan)};
}

}  // namespace

std::vector<std::string> DefaultKeyTable() {
  std::vector<std::string> t(keyset::kEntries);
  t[0] = Ordinary(key::kEnter) + Ordinary(key::kTab);
  t[1] = Extended(key::kPgUp);
  t[2] = Extended(key::kPgDn);
  t[3] = Extended(key::kUp);
  t[4] = Extended(key::kDown);
  t[5] = Extended(key::kLeft);
  t[6] = Extended(key::kRight);
  t[7] = Extended(key::kHome);
  t[8] = Extended(key::kEnd);
  t[9] = Extended(key::kShiftTab);
  t[21] = Extended(key::kCtrlLeft);
  t[22] = Extended(key::kCtrlRight);
  t[23] = Extended(key::kCtrlHome);
  t[24] = Extended(key::kCtrlEnd);
  t[25] = Ordinary(key::kBackspace);
  t[26] = Extended(key::kDel);
  t[27] = Ordinary(key::kEsc);
  t[28] = Ordinary(key::kBackspace);
  t[29] = Ordinary(key::kSpace);
  t[30] = Extended(key::kF1);
  t[32] = Extended(key::kIns);
  t[34] = Ordinary(key::kSpace);
  t[36] = Extended(key::kUp);
  t[37] = Extended(key::kDown);
  t[38] = Extended(key::kHome);
  t[39] = Extended(key::kEnd);
  return t;
}

std::vector<int16_t> DefaultColours(bool colour_display) {
  std::vector<int16_t> c(kColourEntries, 0);
  const auto& row = colour_display ? kColourColourRow : kMonoColourRow;
  for (size_t i = 0; i < row.size(); ++i) c[i + 1] = row[i];
  return c;
}

bool InKeySet(const std::string& set, const std::string& key_text) {
  if (key_text.empty()) return false;
  std::string probe(1, key::kMarker);
  probe += key_text;
  return set.find(probe) != std::string::npos;
}

void WAITKEY(std::string& key_text, int16_t& ascii, int16_t& scan, const int16_t& column,
             const int16_t& row, const int16_t& cursor) {
  const int shown = cursor == 1 ? 1 : 0;
  pc::SetCursor(row, column, shown);
  std::string k;
  do {
    k = pc::PollKey();
  } while (k.empty());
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

}  // namespace toolkit
