// Step 19 of a first start: the module description files of the current directory.
#include "core/catalogue.h"
#include "launcher_state.h"
#include "machine/dos.h"
#include "machine/machine.h"
#include "pcservices/dosbios.h"
#include "pcservices/runtime.h"

namespace launcher {

void search_modules(LauncherState& s) {
  CatalogueBuilder builder;
  std::string area;
  int16_t result = 32;  // normal files only
  area.assign(machine::findarea::kSize, '\0');
  pc::FFIRST(result, std::string("*.ID") + '\0', area);
  while (result == 0 && !builder.full()) {
    constexpr std::size_t kName = machine::findarea::kName;
    const std::size_t end = area.find('\0', kName);
    const std::string name =
        area.substr(kName, end == std::string::npos ? std::string::npos : end - kName);
    const uint32_t size = found_size(area);
    bool unreadable = false;
    std::string record;
    {
      // A file that cannot be opened or read (or is deleted since the search found it) is not
      // a module description; the search goes on.
      pc::ErrorTrapScope trap([&](pc::RtError) { unreadable = true; });
      pc::OpenExisting(1, name, 94);
      if (!unreadable && size > 0) record = pc::ReadRecord(1, 1);
      pc::CloseFile(1);
    }
    if (!unreadable) {
      // What a short file lacks is missing, whatever the record read pads it with.
      if (record.size() > size) record.resize(size);
      builder.offer(
          std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(record.data()), record.size()));
    }
    pc::FNEXT(area, result);
  }
  Catalogue cat = builder.finish();
  s.block.module_table = std::move(cat.table);
  s.block.module_count = cat.count;
}

}  // namespace launcher
