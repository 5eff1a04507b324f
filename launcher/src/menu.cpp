// The main menu: building the entries, the MAIN MENU screen and the loop on MENU's answers.
#include "common/launcher_status.h"
#include "launcher_state.h"
#include "pcservices/dosbios.h"
#include "pcservices/runtime.h"
#include "toolkit/toolkit.h"

namespace launcher {

namespace {

void draw_main_menu_screen(const std::vector<int16_t>& colours, int16_t& mode, int16_t& current,
                           int16_t& position) {
  toolkit::SCNCLR(colours);
  toolkit::SCNHEAD("Module Selection", "MAIN MENU", colours);
  mode = 0;
  current = 1;
  position = 1;
  toolkit::SCNFOOT(main_menu_key_line(), colours);
}

}  // namespace

void main_menu(LauncherState& s) {
  common::CommonBlock& b = s.block;
  b.work_text.clear();
  b.module_number = 0;

  std::string area;
  const bool keeper = find_file("KEEPER.EXE", area, 48);
  MenuList menu = build_menu_list(b.module_table, b.module_count, keeper);
  if (menu.count == 0) error_screen(no_modules_lines(), common::kLauncherNoModules);

  const std::vector<int16_t> colours = s.colours();
  const std::vector<std::string> keys = s.key_table();
  int16_t mode = 0;
  int16_t current = 1;
  int16_t position = 1;

  if (menu.count == 1) {
    if (s.returning) {
      // The one module has been and gone: there is nothing left to choose.
      pc::ClearScreen();
      pc::EndProgram();
    }
    dispatch(s, menu.map[1]);
    // The launch was abandoned: fall through to the full menu with that entry and the exit.
  }
  add_exit_entry(menu);
  // The menu and its boxes answer the mouse: the driver is this program's from here on.
  int16_t reset = 0, buttons = 0, unused_x = 0, unused_y = 0;
  pc::MOUSE(reset, buttons, unused_x, unused_y);
  int16_t show = 1;
  pc::MOUSE(show, buttons, unused_x, unused_y);
  draw_main_menu_screen(colours, mode, current, position);

  for (;;) {
    pc::SetCursor(5, 21);
    int16_t result = 0;
    toolkit::MENU(menu.items, menu.count, "Modules Available", keys, colours, 2, 12, 34, mode,
                  result, current, position);
    mode = 1;
    const bool on_exit = current == menu.count;
    if (result == 30) {
      MENUHELP(on_exit, colours);
    } else if (result == 102) {
      show_information(s, colours);
    } else if (result == 1 || ((result == 0 || result == 2) && on_exit)) {
      if (confirm_exit(colours) != 27) {
        pc::ClearScreen();
        pc::EndProgram();
      }
    } else {
      dispatch(s, menu.map[static_cast<std::size_t>(current)]);
    }
  }
}

}  // namespace launcher
