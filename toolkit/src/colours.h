// Reading the caller's colour table without trusting its length.
#pragma once

#include <cstdint>
#include <vector>

namespace toolkit {

inline int16_t colour(const std::vector<int16_t>& colours, size_t entry) {
  return entry < colours.size() ? colours[entry] : int16_t{0};
}

}  // namespace toolkit
