// The launcher's state across the steps of a start and the main menu, and the steps.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/common_block.h"
#include "common/control_file.h"
#include "core/menu_model.h"
#include "core/texts.h"
#include "machine/dos.h"
#include "machine/machine.h"

namespace launcher {

struct LauncherState {
  common::CommonBlock block;  // what ChainTo hands on
  bool returning = false;
  std::string last_diskette = "A:";
  common::ControlSettings settings;  // the logo colours and the reverse-video setting live on here
  std::string release_date = "Unknown";

  // The tables as the toolkit and window routines take them.
  std::vector<int16_t> colours() const;
  std::vector<std::string> key_table() const;
  std::vector<std::string> module_table() const;
};

LauncherState& state();

// Finds a file of the current directory; the find area holds the result.
bool find_file(std::string_view name, std::string& area,
               std::size_t area_size = machine::findarea::kSize);
uint32_t found_size(const std::string& area);
uint16_t found_date(const std::string& area);

// Full-screen error: the lines from row 1, Enter, a cleared screen and the end with status.
[[noreturn]] void error_screen(const Lines& lines, int status);
void wait_for_enter();

void read_settings(LauncherState& s);  // defaults, control file, key and colour tables
// The EGA picture only when "ELOGO.PAL" and all four plane files are there, else the CGA
// picture if present; picture files are read whole, even at 64 KB and more.
void show_logo(LauncherState& s);
void keyboard_warning(LauncherState& s);
// Keeps the first 32 valid records in search order; a short file's missing bytes are 0 after
// unscrambling, and a file that cannot be read is skipped.
void search_modules(LauncherState& s);
void form_release_date(LauncherState& s);
[[noreturn]] void main_menu(LauncherState& s);

void MENUHELP(bool on_exit_entry, const std::vector<int16_t>& colours);
void show_information(const LauncherState& s, const std::vector<int16_t>& colours);
int16_t confirm_exit(const std::vector<int16_t>& colours);

// Starts a menu entry: KEEPER, or the module through EXEC. Returns when a launch is abandoned.
void dispatch(LauncherState& s, int16_t map_value);

}  // namespace launcher
