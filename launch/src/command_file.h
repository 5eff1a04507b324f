// The parts of a launch that are plain text: the fields of a module record and the lines of
// the command file. Kept apart from EXEC so that they can be checked without a machine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace launch::detail {

// The fields of a module table entry that a launch reads, trimmed of blanks and NULs.
struct LaunchFields {
  int16_t number = 0;
  std::string disk_label;
  std::string subdirectory;
  std::string program;
  bool batch = false;
  bool launchable = false;  // common::launchable_names: the names are DOS names
};
LaunchFields read_fields(std::string_view entry);

// The text without the characters that would change what a command line does.
std::string command_safe(std::string_view text);

// EXEC.BAT for diskettes: the module's disk, its program, the start disk, the launcher.
std::vector<std::string> diskette_command_file(const LaunchFields& module,
                                               const LaunchFields& start,
                                               std::string_view program_drive);

// EXEC.BAT for a fixed disk: into the module's directory, the program (through the command
// processor when it is a command file itself), back out, the launcher.
std::vector<std::string> fixed_disk_command_file(const LaunchFields& module,
                                                 const LaunchFields& start,
                                                 std::string_view base_directory,
                                                 bool program_is_batch, std::string_view comspec);

// base + "\" + subdirectory, or base alone when there is no subdirectory.
std::string directory_path(std::string_view base_directory, std::string_view subdirectory);

}  // namespace launch::detail
