#include "launcher/start.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "launcher_state.h"
#include "machine/bytes.h"
#include "machine/dos.h"
#include "machine/machine.h"
#include "machine/memory.h"
#include "pcservices/dosbios.h"
#include "pcservices/runtime.h"
#include "pcservices/sbclient.h"
#include "toolkit/toolkit.h"
#include "windows/windows.h"

namespace launcher {

LauncherState& state() {
  static LauncherState state;
  return state;
}

std::vector<int16_t> LauncherState::colours() const {
  return {block.colour_table.begin(), block.colour_table.end()};
}

std::vector<std::string> LauncherState::key_table() const {
  return {block.key_table.begin(), block.key_table.end()};
}

std::vector<std::string> LauncherState::module_table() const {
  return {block.module_table.begin(), block.module_table.end()};
}

bool find_file(std::string_view name, std::string& area, std::size_t area_size) {
  area.assign(area_size, '\0');
  int16_t result = 32;  // normal files only
  std::string path(name);
  path.push_back('\0');
  pc::FFIRST(result, path, area);
  return result == 0;
}

namespace {
// The find area as DOS lays it out; a short one reads as zeros past its end.
std::array<uint8_t, machine::findarea::kSize> area_bytes(const std::string& area) {
  std::array<uint8_t, machine::findarea::kSize> a{};
  std::copy_n(area.begin(), std::min(area.size(), a.size()), a.begin());
  return a;
}
}  // namespace

uint32_t found_size(const std::string& area) {
  return machine::get32(area_bytes(area), machine::findarea::kSize32);
}

uint16_t found_date(const std::string& area) {
  return machine::get16(area_bytes(area), machine::findarea::kDate);
}

void wait_for_enter() {
  std::string key;
  int16_t ascii = 0;
  int16_t scan = 0;
  do {
    toolkit::WAITKEY(key, ascii, scan, 1, 1, 0);
  } while (ascii != 13);
}

void error_screen(const Lines& lines, int status) {
  pc::ClearScreen();
  for (std::size_t k = 1; k < lines.size(); ++k) pc::WriteText(lines[k], true);
  pc::Pc().memory().touch();
  wait_for_enter();
  pc::ClearScreen();
  pc::EndProgram(status);
}

namespace {

// The block handed over by the program that chained here, or a fresh one.
void take_received_block(LauncherState& s) {
  const auto bytes = pc::ReceivedCommon();
  if (bytes.empty()) return;
  std::string why;
  if (auto block = common::decode_common(bytes, &why)) {
    s.block = std::move(*block);
    return;
  }
  std::fprintf(stderr, "start: the COMMON block handed over cannot be read (%s); starting afresh\n",
               why.c_str());
}

void make_group_a(common::CommonBlock& b) {
  b.key_table = {};
  b.colour_table = {};
  b.module_table = {};
  b.reserved_arrays = common::CommonBlock::default_reserved_arrays();
  b.reserved_arrays26 = common::CommonBlock::default_reserved_arrays26();
  b.printer_names = {};
  b.printer_controls = {};
}

// The launcher's own folder ("C:\\SITE"), remembered by a first start on a fixed disk in the
// program's environment, which ChainTo hands on; the COMMON block stays as it is. A module
// may chain back from its own folder (nothing obliges it to go back first), and a returning
// start looks for its files and the modules' folders below this one.
constexpr const char* kFolderVariable = "PCSUITE_START_FOLDER";

void remember_folder() {
  int16_t ok = 0;
  int16_t kind = 0;
  windows::DISKTYPE(0, ok, kind);
  if (ok == 0 || kind != 1) {
    ::unsetenv(kFolderVariable);
    return;
  }
  int16_t drive = 0;
  pc::GETDRV(drive);
  std::string dir(65, '\0');
  pc::GETDIR(dir);
  dir.resize(dir.find('\0'));
  const std::string folder = std::string(1, static_cast<char>('A' + drive)) + ":\\" + dir;
  ::setenv(kFolderVariable, folder.c_str(), 1);
}

void return_to_folder() {
  const char* folder = std::getenv(kFolderVariable);
  if (folder == nullptr || folder[0] < 'A' || folder[0] > 'Z' || folder[1] != ':') return;
  bool failed = false;  // a folder gone meanwhile leaves the start where it is
  pc::ErrorTrapScope trap([&failed](pc::RtError) { failed = true; });
  pc::SETDRV(static_cast<int16_t>(folder[0] - 'A'));
  pc::ChangeDirectory(folder);
}

}  // namespace

void START() {
  LauncherState& s = state();
  take_received_block(s);
  // EXEC's ChainTo hands on the block as it stands at that moment.
  pc::SetCommonSource([] { return common::encode_common(state().block); });
  common::CommonBlock& b = s.block;

  if (b.first_run == 0) make_group_a(b);
  if (b.first_run == 1) return_to_folder();
  else remember_folder();
  common::renew_work_arrays(b);
  pc::CompactStrings();
  pc::ClearScreen();
  int16_t drive = 0;
  pc::GETDRV(drive);
  b.program_drive = std::string(1, static_cast<char>('A' + drive)) + ":";
  b.start_marker = 1;

  if (b.first_run == 1) {
    s.returning = true;
  } else {
    s.returning = false;
    b.first_run = 1;
    b.control_number5 = 0;

    int16_t present = 0;
    pc::BUFCHK(present);
    if (present == 0) error_screen(abort_lines(), 0);

    int16_t printers = 0, serials = 0, diskettes = 0, colour = 0, memkb = 0;
    pc::EQUIP(printers, serials, diskettes, colour, memkb);
    b.colour_display = colour;
    s.last_diskette =
        std::string(1, static_cast<char>('A' + std::max<int>(diskettes, 1) - 1)) + ":";

    b.reserved_int14 = 0;
    b.reserved_int19 = 0;
    b.reserved_texts23 = {};
    b.reserved_ints24 = {};
    b.reserved_texts25 = {};
    b.reserved_arrays = common::CommonBlock::default_reserved_arrays();
    b.date_text = date_text_from_current_date(pc::CurrentDate());

    read_settings(s);
    pc::ClearScreen();
    show_logo(s);
    keyboard_warning(s);
    search_modules(s);
  }
  form_release_date(s);
  main_menu(s);
}

}  // namespace launcher
