// Starting a main-menu entry. Kept alone: it is the launcher's only call into the launch layer.
#include "launch/exec.h"
#include "launcher_state.h"
#include "pcservices/runtime.h"

namespace launcher {

void dispatch(LauncherState& s, int16_t map_value) {
  if (map_value == kSystemManager) pc::ChainTo("KEEPER");
  common::CommonBlock& b = s.block;
  b.handover1 = 0;
  b.handover2 = 0;
  const std::vector<std::string> table = s.module_table();
  const std::vector<int16_t> colours = s.colours();
  // EXEC writes the module number and program drive straight into the block that the COMMON
  // source hands on when it chains.
  launch::EXEC(".", table, map_value, b.data_drive, b.program_drive, b.module_number, colours);
}

}  // namespace launcher
