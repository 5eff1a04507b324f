// What the site tools' command lines share: the usage error, the failure line, and the
// commands every tool answers the same way (help and version).
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "pcsuite_version.h"

namespace tool_cli {

inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

struct Tool {
  const char* name;   // "idtool", as each message starts
  const char* usage;  // the whole usage text, ending in a line end

  // "<tool>: <what>" and the usage on standard error.
  int usage_error(const std::string& what) const {
    std::fprintf(stderr, "%s: %s\n%s", name, what.c_str(), usage);
    return kExitUsage;
  }
  int failed(const std::string& error) const {
    std::fprintf(stderr, "%s: %s\n", name, error.c_str());
    return kExitFailed;
  }
  // No command, help (--help, -h, help) or --version: the exit status, the text printed.
  // Nothing for any other command, which the tool goes on to run.
  std::optional<int> standard_command(int argc, char** argv) const {
    if (argc < 2) return usage_error("no command");
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
      std::fputs(usage, stdout);
      return 0;
    }
    if (command == "--version") {
      std::printf("%s %s\n", name, PCSUITE_VERSION);
      return 0;
    }
    return std::nullopt;
  }
};

}  // namespace tool_cli
