// The main menu's entries as built from the module table, before anything is drawn.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace launcher {

inline constexpr int16_t kSystemManager = -1;  // entry map value of "System Manager"

struct MenuList {
  std::vector<std::string> items = std::vector<std::string>(41);  // 1..count used
  std::vector<int16_t> map = std::vector<int16_t>(41);            // module table index or -1
  int16_t count = 0;
  bool has_exit = false;
};

// Module entries (menu flag not 0, text trimmed of blanks and NULs) in table order, then
// "System Manager" when KEEPER.EXE is there. A module count outside 0-32, as a damaged block
// from a module program might carry, is taken as far as the table goes.
MenuList build_menu_list(const std::array<std::string, 33>& table, int16_t module_count,
                         bool keeper_present);
void add_exit_entry(MenuList& menu);

}  // namespace launcher
