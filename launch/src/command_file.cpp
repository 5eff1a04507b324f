#include "command_file.h"

#include "common/module_record.h"

namespace launch::detail {

LaunchFields read_fields(std::string_view entry) {
  const common::ModuleRecord record = common::parse_module_entry(entry);
  return {record.number,
          common::trim_field(record.disk_label),
          common::trim_field(record.subdirectory),
          common::trim_field(record.program),
          record.batch_launch != 0,
          common::launchable_names(record)};
}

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

std::vector<std::string> diskette_command_file(const LaunchFields& module,
                                               const LaunchFields& start,
                                               std::string_view program_drive) {
  const std::string drive(program_drive);
  return {
      "ECHO OFF",
      "PAUSE  Please insert the " + command_safe(module.disk_label) + " in drive " + drive,
      command_safe(module.program),
      "PAUSE  Please insert the " + command_safe(start.disk_label) + " in drive " + drive,
      command_safe(start.program),
  };
}

std::vector<std::string> fixed_disk_command_file(const LaunchFields& module,
                                                 const LaunchFields& start,
                                                 std::string_view base_directory,
                                                 bool program_is_batch, std::string_view comspec) {
  std::vector<std::string> lines{"ECHO OFF"};
  const std::string directory = command_safe(directory_path(base_directory, module.subdirectory));
  if (directory != ".") lines.push_back("CD " + directory);
  const std::string program = command_safe(module.program);
  lines.push_back(program_is_batch ? std::string(comspec) + " /C " + program : program);
  if (!module.subdirectory.empty()) lines.emplace_back("CD ..");
  lines.push_back(command_safe(start.program));
  return lines;
}

}  // namespace launch::detail
