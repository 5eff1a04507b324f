/*
 * Builds the lines of EXEC.BAT as plain strings and touches no file or machine. Both forms run the
 * module's program and end with the start entry's program, which brings the launcher back. Record
 * fields are trimmed first and then passed through command_safe, so that a field stays within its
 * own line.
 */
#include "command_file.h"

namespace launch::detail {

// The test is made on the unsigned value: where char is signed, a character above 127 would be
// negative and fall out as a control character.
std::string command_safe(std::string_view text) {
  std::string safe;
  safe.reserve(text.size());
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // A line end would start a command of its own; the others redirect or pipe one.
    if (u < 32 || u == 127 || c == '<' || c == '>' || c == '|') continue;
    safe.push_back(c);
  }
  return safe;
}

std::string directory_path(std::string_view base_directory, std::string_view subdirectory) {
  std::string path(base_directory);
  if (!subdirectory.empty()) {
    path += '\\';
    path += subdirectory;
  }
  return path;
}

std::vector<std::string> diskette_command_file(const common::ModuleRecord& module,
                                               const common::ModuleRecord& start,
                                               std::string_view program_drive) {
  const std::string drive(program_drive);
  auto field = [](const std::string& text) { return command_safe(common::trim_field(text)); };
  return {
      "ECHO OFF",
      "PAUSE  Please insert the " + field(module.disk_label) + " in drive " + drive,
      field(module.program),
      "PAUSE  Please insert the " + field(start.disk_label) + " in drive " + drive,
      field(start.program),
  };
}

std::vector<std::string> fixed_disk_command_file(const common::ModuleRecord& module,
                                                 const common::ModuleRecord& start,
                                                 std::string_view base_directory,
                                                 bool program_is_batch, std::string_view comspec) {
  const std::string subdirectory = common::trim_field(module.subdirectory);
  std::vector<std::string> lines{"ECHO OFF"};
  const std::string directory = command_safe(directory_path(base_directory, subdirectory));
  if (directory != ".") lines.push_back("CD " + directory);
  const std::string program = command_safe(common::trim_field(module.program));
  // DOS does not come back to a batch file that names another one directly, so the lines below
  // would be lost; a second command processor with /C returns here.
  lines.push_back(program_is_batch ? std::string(comspec) + " /C " + program : program);
  // One step up undoes the CD above only because the subdirectory is a single name.
  if (!subdirectory.empty()) lines.emplace_back("CD ..");
  lines.push_back(command_safe(common::trim_field(start.program)));
  return lines;
}

}  // namespace launch::detail
