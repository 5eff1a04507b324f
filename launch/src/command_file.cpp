#include "command_file.h"

#include <algorithm>

#include "toolkit/toolkit.h"

namespace launch::detail {
namespace {

// Positions count from 1, as in the module record; a short entry gives what it holds.
std::string Field(std::string_view entry, std::size_t position, std::size_t width) {
  if (entry.size() < position) return {};
  std::string text(entry.substr(position - 1, width));
  toolkit::BASPAD(text);
  return text;
}

uint8_t Byte(std::string_view entry, std::size_t position) {
  return entry.size() < position ? uint8_t{0} : static_cast<uint8_t>(entry[position - 1]);
}

}  // namespace

LaunchFields ReadFields(std::string_view entry) {
  LaunchFields f;
  f.number = static_cast<int16_t>(Byte(entry, 4) | (Byte(entry, 5) << 8));
  f.disk_label = Field(entry, 10, 32);
  f.subdirectory = Field(entry, 74, 8);
  f.program = Field(entry, 82, 8);
  f.batch = Byte(entry, 90) != 0;
  return f;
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
