// Starting the module chosen in the main menu: by chaining to its program (after diskette
// prompts or a change to its directory), or through the command file EXEC.BAT that DOS runs
// once the launcher has ended. Returns only when the launch is abandoned.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace launch {

// module_table[0] is the start-diskette entry; program_drive and module_number are the
// caller's COMMON variables (the COMMON source of the run-time must see them when chaining).
//
// A module is started only when its program field is a DOS name and its subdirectory empty
// or one (common::launchable_names; for a command file the start entry's program too);
// any other record, like a selection outside the module table, is a module that cannot be
// found, from a fixed disk as from diskettes: the not-found box is shown and EXEC returns. The
// disk labels are written into EXEC.BAT without control characters (CR, LF, NUL, ...) and
// without '<', '>' and '|', so that a module description file can neither add a command to
// the file nor redirect one; ordinary texts are written as they stand.
void EXEC(const std::string& base_directory, const std::vector<std::string>& module_table,
          const int16_t& selection, const std::string& data_drive, std::string& program_drive,
          int16_t& module_number, const std::vector<int16_t>& colours);

}  // namespace launch
