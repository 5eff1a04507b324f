/*
 * Builds the module table from raw record bytes: offer() fills slots 1 to 32 in order of arrival,
 * and finish() adds entry 0, sorts the rest and moves the table out, so it must be the last call.
 */
#include "core/catalogue.h"

#include <utility>

#include "common/module_record.h"

namespace launcher {

bool CatalogueBuilder::offer(std::span<const uint8_t> file_bytes) {
  if (full()) return false;
  const common::ModuleRecord r = common::unscramble_module_record(file_bytes);
  if (!r.valid()) return false;
  ++cat_.count;
  cat_.table[static_cast<std::size_t>(cat_.count)] = common::module_entry(r);
  return true;
}

Catalogue CatalogueBuilder::finish() {
  cat_.table[0] = common::start_diskette_entry();
  sort_module_table(cat_.table, cat_.count);
  return std::move(cat_);
}

void sort_module_table(std::array<std::string, 33>& table, int16_t count) {
  const int n = std::min<int>(count, kMaxModules);
  // With n = 3 the highest slot touched is j + 1 = 3; a count of 0 or 1 skips the loop.
  for (int i = n - 1; i >= 1; --i) {
    for (int j = 1; j <= i; ++j) {
      auto& a = table[static_cast<std::size_t>(j)];
      auto& b = table[static_cast<std::size_t>(j + 1)];
      // The strict comparison leaves equal numbers unswapped, which keeps the sort stable.
      if (common::entry_module_number(a) > common::entry_module_number(b)) std::swap(a, b);
    }
  }
}

}  // namespace launcher
