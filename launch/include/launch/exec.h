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
// The disk labels, subdirectory and program names are written into EXEC.BAT without control
// characters (CR, LF, NUL, ...) and without '<', '>' and '|', so that a module description
// file can neither add a command to the file nor redirect one; ordinary texts are written as
// they stand. A selection outside the module table is a module that cannot be found: the
// not-found box is shown and EXEC returns.
void EXEC(const std::string& base_directory, const std::vector<std::string>& module_table,
          const int16_t& selection, const std::string& data_drive, std::string& program_drive,
          int16_t& module_number, const std::vector<int16_t>& colours);

}  // namespace launch
