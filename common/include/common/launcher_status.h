// The launcher's exit statuses, for the programs that start it (pchost names the reason) and
// for its tests. Besides these it ends with 0, and with machine::kExitOutside when
// started outside a machine.
#pragma once

namespace common {

// CONTROL.FIL cannot be read; the one line on standard error says where.
inline constexpr int kLauncherBadControlFile = 1;
// The MAIN MENU would be empty (no valid module description file with a menu entry, no
// KEEPER.EXE): after the "No simplified modules can be found." screen and Enter.
inline constexpr int kLauncherNoModules = 2;

}  // namespace common
