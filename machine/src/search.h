// The directory searches a machine object has in progress: find_first lists the matches
// once, find_next hands them out through the slot and cookie kept in the caller's find area.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace machine {

struct FoundFile {
  std::string name;
  uint8_t attr;
  uint16_t date, time;
  uint32_t size;
};

struct Search {
  uint32_t cookie = 0;
  uint64_t used = 0;
  std::vector<FoundFile> files;
};

struct SearchTable {
  static constexpr size_t kSlots = 64;  // a new search beyond these reuses the least recently used
  std::mutex mu;
  std::array<Search, kSlots> slots;
  uint32_t next_cookie = 1;
  uint64_t clock = 0;
};

}  // namespace machine
