// KEEPER, the system manager: lists the module table of the COMMON block in a menu and shows
// one module's record in a box. PgUp goes back to the launcher.
#include <algorithm>

#include "module_screen.h"
#include "pcservices/runtime.h"
#include "toolkit/toolkit.h"
#include "windows/windows.h"

namespace {

std::string menu_line(const common::ModuleRecord& r) {
  return demo::padded(std::to_string(r.number), 6) + common::trim_field(r.menu_text);
}

// The first element is a filler, because the message box is given the index of the last line as
// its count.
std::vector<std::string> details(const common::ModuleRecord& r) {
  const std::string sub = common::trim_field(r.subdirectory);
  return {
      "",
      "Module number   " + std::to_string(r.number),
      "Menu text       " + common::trim_field(r.menu_text),
      "Disk label      " + common::trim_field(r.disk_label),
      "Directory       " + (sub.empty() ? std::string("(none)") : sub),
      "Program         " + common::trim_field(r.program),
      std::string("Started by      ") + (r.batch_launch != 0 ? "the command file" : "chaining"),
      std::string("In the menu     ") + (r.menu_flag != 0 ? "yes" : "no"),
      "",
      "Press the [Enter] key to continue.",
  };
}

}  // namespace

// Takes the COMMON block, builds the menu from its module table, then alternates between menu and
// detail box until the user returns to the launcher. The code after the block check dereferences
// it, so it relies on not_from_menu not coming back.
int main(int argc, char** argv) {
  pc::Init(argc, argv);
  auto block = demo::receive_common();
  if (!block) demo::not_from_menu("KEEPER");

  const std::vector<int16_t> colours = demo::block_colours(*block);
  const std::vector<std::string> keys = demo::block_key_table(*block);
  // Clamping comes before the cast, since a negative count would turn into a huge unsigned one; -1
  // gives 0 and 40 gives 32. The count bounds the table index below.
  const auto count = static_cast<std::size_t>(std::clamp<int>(block->module_count, 0, 32));
  std::vector<common::ModuleRecord> records;
  // Menu items count from 1, so slot 0 is a filler and items[i] belongs to records[i - 1].
  std::vector<std::string> items{""};
  for (std::size_t i = 1; i <= count; ++i) {
    records.push_back(common::parse_module_entry(block->module_table[i]));
    items.push_back(menu_line(records.back()));
  }

  toolkit::SCNCLR(colours);
  const common::Array& last_run = block->reserved_arrays[0];
  const std::string last =
      last_run.texts.empty() || last_run.texts[0].empty() ? "none" : last_run.texts[0];
  toolkit::SCNHEAD("System Manager", "MODULE TABLE", colours);
  const std::string received = "Module " + std::to_string(block->module_number) + "   Data " +
                               block->data_drive + "   Program " + block->program_drive + "   " +
                               block->date_text + "   Version " +
                               demo::version_text(block->version);
  // Centres the text around column 40: 60 characters start at column 10. Capping the length at 78
  // before halving keeps the start at column 1 or more.
  pc::SetCursor(3, static_cast<int>(40 - std::min<std::size_t>(received.size(), 78) / 2));
  pc::WriteText(received.substr(0, 78), false);
  const std::string keys_line =
      "[Enter]Details  [PgUp]Return to the Main Menu    Last module run: " + last;
  toolkit::SCNFOOT(keys_line.substr(0, 80), colours);
  if (records.empty()) {
    int16_t column = 0;
    int16_t row = 0;
    const std::vector<std::string> lines{"", "No modules are installed.", "",
                                         "Press the [Enter] key to continue."};
    windows::MESSAGES(column, row, lines, 3, colours);
    // The menu loop needs at least one record, so this call must end the program here.
    demo::return_to_launcher(*block, demo::Caller::keeper);
  }

  const auto entries = static_cast<int16_t>(records.size());
  int16_t mode = 0;
  int16_t result = 0;
  // The selection lives outside the loop, so each MENU call gets back the values the previous one
  // left.
  int16_t current = 1;
  int16_t position = 1;
  for (;;) {
    pc::SetCursor(5, 21);
    toolkit::MENU(items, entries, "Installed Modules", keys, colours, 0, 12, 34, mode, result,
                  current, position);
    // The first MENU call gets mode 0 and later calls get 1.
    mode = 1;
    if (result == 1) break;
    // Results other than 0, 1 and 2 show nothing and go round to the menu again.
    if (result == 0 || result == 2) {
      int16_t column = 0;
      int16_t row = 0;
      // MENU's selection counts from 1, so entry 1 is records[0].
      const auto lines = details(records[static_cast<std::size_t>(current - 1)]);
      windows::MESSAGES(column, row, lines, static_cast<int16_t>(lines.size() - 1), colours);
    }
  }
  demo::return_to_launcher(*block, demo::Caller::keeper);
}
