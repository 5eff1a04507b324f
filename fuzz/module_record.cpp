// The module-record reader: the bytes of a "*.ID" file, and the table the catalogue makes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "common/module_record.h"
#include "core/catalogue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  const common::ModuleRecord r = common::unscramble_module_record(bytes);
  // A whole record builds back byte for byte; the scramble is its own inverse.
  if (size >= common::kModuleRecordSize) {
    const auto again = common::scramble_module_record(r);
    if (!std::equal(again.begin(), again.end(), data)) std::abort();
  }
  const std::string entry = common::module_entry(r);
  if (entry.size() != common::kModuleEntrySize) std::abort();
  if (!(common::parse_module_entry(entry) == r)) std::abort();
  if (common::entry_module_number(entry) != r.number) std::abort();
  (void)common::entry_module_number(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)common::trim_field(r.menu_text);

  // The input cut into files of one catalogue: the table stays sorted and within its 32.
  launcher::CatalogueBuilder b;
  size_t at = 0;
  while (at < size) {
    const size_t n = std::min<size_t>(size - at, 1 + data[at] % 120);
    b.offer(bytes.subspan(at, n));
    at += n;
  }
  const launcher::Catalogue cat = b.finish();
  if (cat.count < 0 || cat.count > launcher::kMaxModules) std::abort();
  if (cat.table[0] != common::start_diskette_entry()) std::abort();
  for (int16_t k = 1; k < cat.count; ++k) {
    const auto i = static_cast<size_t>(k);
    if (common::entry_module_number(cat.table[i]) > common::entry_module_number(cat.table[i + 1]))
      std::abort();
    if (cat.table[i].size() != common::kModuleEntrySize) std::abort();
  }
  return 0;
}
