// The module table built from the module description files, without the file search.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace launcher {

inline constexpr int16_t kMaxModules = 32;

struct Catalogue {
  std::array<std::string, 33> table{};  // entry 0 the start-diskette entry
  int16_t count = 0;
};

// Collects records in search order. The table holds the first 32 valid records found; later
// ones are left out, since the table and the menu have no room for them.
class CatalogueBuilder {
 public:
  // The bytes of a "*.ID" file as stored (scrambled; a short file reads as far as it goes).
  // True when the record entered the table.
  bool offer(std::span<const uint8_t> file_bytes);
  bool full() const { return cat_.count >= kMaxModules; }
  // Adds entry 0 and sorts.
  Catalogue finish();

 private:
  Catalogue cat_;
};

// Ascending by module number as signed 16-bit integers; equal numbers keep their order;
// entry 0 takes no part.
void sort_module_table(std::array<std::string, 33>& table, int16_t count);

}  // namespace launcher
