// HELLO: the smallest module program a site can install beside the launcher. Started from
// the MAIN MENU it shows what the launcher handed over and chains back on Enter; started any
// other way it says where it belongs.
#include <cstdint>
#include <string>
#include <vector>

#include "common/common_chain.h"
#include "pcservices/runtime.h"
#include "toolkit/toolkit.h"
#include "windows/windows.h"

namespace {

void wait_for_enter() {
  std::string key;
  int16_t ascii = 0;
  int16_t scan = 0;
  while (ascii != toolkit::key::kEnter) toolkit::WAITKEY(key, ascii, scan, 1, 1, 0);
}

}  // namespace

int main(int argc, char** argv) {
  pc::Init(argc, argv);
  auto block = common::receive_common();
  if (!block) {
    pc::ClearScreen();
    pc::WriteText("HELLO is started from the MAIN MENU of START.", true);
    pc::WriteText("Strike the [Enter] key to exit.", true);
    wait_for_enter();
    pc::ClearScreen();
    pc::EndProgram();
  }

  const std::vector<int16_t> colours(block->colour_table.begin(), block->colour_table.end());
  toolkit::SCNCLR(colours);
  toolkit::SCNHEAD("Module Template", "HELLO", colours);
  toolkit::SCNFOOT("[Enter]Return to the Main Menu", colours);
  // Element 0 is not shown: lines count from 1.
  const std::vector<std::string> lines = {
      "", "Hello from module " + std::to_string(block->module_number),
      "Data drive " + block->data_drive};
  int16_t column = 0;
  int16_t row = 0;
  windows::WIN(column, row, lines, 2, colours);
  wait_for_enter();

  // Installed beside START with no subdirectory of its own, so no CD .. first.
  common::chain_with_common(*block, "START");
}
