/*
 * Turns the sorted module table into numbered menu entries, each paired with the value that
 * dispatch() later receives, and appends the exit entry as a separate step after the list is
 * built.
 */
#include "core/menu_model.h"

#include <algorithm>

#include "common/module_record.h"

namespace launcher {

MenuList build_menu_list(const std::array<std::string, 33>& table, int16_t module_count,
                         bool keeper_present) {
  MenuList m;
  const int n = std::clamp<int>(module_count, 0, 32);
  for (int i = 1; i <= n; ++i) {
    const common::ModuleRecord record =
        common::parse_module_entry(table[static_cast<std::size_t>(i)]);
    if (record.menu_flag == 0) continue;
    ++m.count;
    m.items[static_cast<std::size_t>(m.count)] = common::trim_field(record.menu_text);
    // Hidden modules make menu position and table index drift apart: if table entry 1 has flag 0,
    // entry 2 becomes item 1 and map[1] is 2.
    m.map[static_cast<std::size_t>(m.count)] = static_cast<int16_t>(i);
  }
  if (keeper_present) {
    ++m.count;
    m.items[static_cast<std::size_t>(m.count)] = "System Manager";
    m.map[static_cast<std::size_t>(m.count)] = kSystemManager;
  }
  return m;
}

void add_exit_entry(MenuList& m) {
  // Makes a repeated call harmless. The exit entry gets no map value, so has_exit is what marks
  // it.
  if (m.has_exit) return;
  ++m.count;
  m.items[static_cast<std::size_t>(m.count)] = "Exit to DOS";
  m.has_exit = true;
}

}  // namespace launcher
