// Helpers shared by the window and help-panel compositions.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "pcservices/sbclient.h"
#include "windows/windows.h"

namespace windows::detail {

// The screen the panels must stay on.
inline constexpr int kScreenColumns = 80, kScreenRows = 25;

inline int16_t colour(const std::vector<int16_t>& colours, size_t entry) {
  return entry < colours.size() ? colours[entry] : int16_t{0};
}

inline const std::string& line(const std::vector<std::string>& lines, int i) {
  static const std::string kNone;
  return i >= 0 && static_cast<size_t>(i) < lines.size() ? lines[static_cast<size_t>(i)] : kNone;
}

// One piece of a composition in the video buffer; an empty piece writes nothing.
inline void piece(int cell, const std::string& text, int16_t attr) {
  if (text.empty()) return;
  pc::SBTEXT(static_cast<int16_t>(cell), text, attr);
}

// The width of the window WIN draws for lines[1..count]: the longest line shown, plus 6.
inline int window_width(const std::vector<std::string>& lines, int count) {
  int t = 0;
  for (int i = 1; i <= std::clamp(count, 0, kMaxWindowLines); ++i)
    t = std::max(t, static_cast<int>(line(lines, i).size()));
  return std::min(t, kMaxWindowText) + 6;
}

// A framed row: left, width - 2 times fill, right.
inline std::string framed_row(char left, char fill, char right, int width) {
  return left + std::string(static_cast<size_t>(width - 2), fill) + right;
}

}  // namespace windows::detail
