// REPORTS: a module started through the command file EXEC.BAT. It receives no COMMON block
// and simply ends; the command file then starts the launcher again.
#include "module_screen.h"
#include "pcservices/dosbios.h"
#include "pcservices/runtime.h"
#include "toolkit/toolkit.h"
#include "windows/windows.h"

int main(int argc, char** argv) {
  pc::Init(argc, argv);
  const auto block = demo::receive_common();
  // Both kinds of start are handled: without a block the colours come from the display instead.
  const std::vector<int16_t> colours =
      block ? demo::block_colours(*block) : demo::display_colours();

  int16_t drive = 0;
  pc::GETDRV(drive);
  std::string directory(64, '\0');
  pc::GETDIR(directory);
  // Cuts the 64-byte buffer at its first NUL, so that the padding does not end up in the displayed
  // line. A four-character directory leaves a string of length 4; with no NUL the full length
  // stays.
  directory.resize(directory.find('\0') == std::string::npos ? directory.size()
                                                             : directory.find('\0'));
  // Element 0 is a placeholder that the line count passed to WIN leaves out. Without a block there
  // are six elements and five lines.
  std::vector<std::string> lines{""};
  if (block) {
    const auto received = demo::received_lines(*block);
    lines.insert(lines.end(), received.begin(), received.end());
  } else {
    lines.emplace_back("Started by the command file EXEC.BAT:");
    lines.emplace_back("no COMMON block was handed over.");
  }
  lines.emplace_back("");
  lines.push_back("Directory       " + std::string(1, static_cast<char>('A' + drive)) + ":\\" +
                  directory);
  lines.push_back("Today           " + pc::CurrentDate());

  toolkit::SCNCLR(colours);
  toolkit::SCNHEAD("Reports", "REPORTS", colours);
  toolkit::SCNFOOT("[Enter]Back to DOS and the launcher", colours);
  int16_t column = 0;
  int16_t row = 0;
  windows::WIN(column, row, lines, static_cast<int16_t>(lines.size() - 1), colours);
  demo::end_on_enter();
}
