// Text frames for the renderer's tests: all blank, and text put in at a place.
#pragma once

#include <string_view>

#include "screen.h"

namespace host::testframes {

inline Frame blank() {
  Frame f;
  for (size_t i = 0; i < kTextBytes; i += 2) {
    f.text[i] = ' ';
    f.text[i + 1] = 0x07;
  }
  return f;
}

inline void put(Frame& f, int r, int c, std::string_view s, uint8_t attr) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto at = static_cast<size_t>((r * kCols + c + static_cast<int>(i)) * 2);
    f.text[at] = static_cast<uint8_t>(s[i]);
    f.text[at + 1] = attr;
  }
}

}  // namespace host::testframes
