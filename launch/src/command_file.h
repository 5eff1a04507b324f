// The lines of the command file, in both of its forms, from the module records they name.
// Kept apart from EXEC so that they can be checked without a machine.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/module_record.h"

namespace launch::detail {

// The text without the characters that would change what a command line does.
std::string command_safe(std::string_view text);

// EXEC.BAT for diskettes: the module's disk, its program, the start disk, the launcher. The
// records' fields are used trimmed of their blanks and NULs.
std::vector<std::string> diskette_command_file(const common::ModuleRecord& module,
                                               const common::ModuleRecord& start,
                                               std::string_view program_drive);

// EXEC.BAT for a fixed disk: into the module's directory, the program (through the command
// processor when it is a command file itself), back out, the launcher.
std::vector<std::string> fixed_disk_command_file(const common::ModuleRecord& module,
                                                 const common::ModuleRecord& start,
                                                 std::string_view base_directory,
                                                 bool program_is_batch, std::string_view comspec);

// base + "\" + subdirectory, or base alone when there is no subdirectory.
std::string directory_path(std::string_view base_directory, std::string_view subdirectory);

}  // namespace launch::detail
