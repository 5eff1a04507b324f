#include "command_file.h"

#include "launcher/module_record.h"

namespace launch::detail {

LaunchFields ReadFields(std::string_view entry) {
  const launcher::ModuleRecord record = launcher::ParseModuleEntry(entry);
  return {record.number, launcher::TrimField(record.disk_label),
          launcher::TrimField(record.subdirectory), launcher::TrimField(record.program),
          record.batch_launch != 0};
}

std::string CommandSafe(std::string_view text) {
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

std::string DirectoryPath(std::string_view base_directory, std::string_view subdirectory) {
  std::string path(base_directory);
  if (!subdirectory.empty()) {
    path += '\\';
    path += subdirectory;
  }
  return path;
}

std::vector<std::string> DisketteCommandFile(const LaunchFields& module,
                                             const LaunchFields& start,
                                             std::string_view program_drive) {
  const std::string drive(program_drive);
  return {
      "ECHO OFF",
      "PAUSE  Please insert the " + CommandSafe(module.disk_label) + " in drive " + drive,
      CommandSafe(module.program),
      "PAUSE  Please insert the " + CommandSafe(start.disk_label) + " in drive " + drive,
      CommandSafe(start.program),
  };
}

std::vector<std::string> FixedDiskCommandFile(const LaunchFields& module,
                                              const LaunchFields& start,
                                              std::string_view base_directory,
                                              bool program_is_batch, std::string_view comspec) {
  std::vector<std::string> lines{"ECHO OFF"};
  const std::string directory =
      CommandSafe(DirectoryPath(base_directory, module.subdirectory));
  if (directory != ".") lines.push_back("CD " + directory);
  const std::string program = CommandSafe(module.program);
  lines.push_back(program_is_batch ? std::string(comspec) + " /C " + program : program);
  if (!module.subdirectory.empty()) lines.emplace_back("CD ..");
  lines.push_back(CommandSafe(start.program));
  return lines;
}

}  // namespace launch::detail
