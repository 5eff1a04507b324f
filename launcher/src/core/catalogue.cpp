#include "core/catalogue.h"

#include <utility>

#include "launcher/module_record.h"

namespace launcher {

bool CatalogueBuilder::Offer(std::span<const uint8_t> file_bytes) {
  if (Full()) return false;
  const ModuleRecord r = UnscrambleModuleRecord(file_bytes);
  if (!r.Valid()) return false;
  ++cat_.count;
  cat_.table[static_cast<std::size_t>(cat_.count)] = ModuleEntry(r);
  return true;
}

Catalogue CatalogueBuilder::Finish() {
  cat_.table[0] = StartDisketteEntry();
  SortModuleTable(cat_.table, cat_.count);
  return std::move(cat_);
}

void SortModuleTable(std::array<std::string, 33>& table, int16_t count) {
  const int n = std::min<int>(count, kMaxModules);
  for (int i = n - 1; i >= 1; --i) {
    for (int j = 1; j <= i; ++j) {
      auto& a = table[static_cast<std::size_t>(j)];
      auto& b = table[static_cast<std::size_t>(j + 1)];
      if (EntryModuleNumber(a) > EntryModuleNumber(b)) std::swap(a, b);
    }
  }
}

}  // namespace launcher
