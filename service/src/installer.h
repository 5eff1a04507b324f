// The scrbuf program: banner, presence test, command line, status report, and on success a
// resident service process of this machine.
#pragma once

#include <string>
#include <vector>

namespace scrbuf {

// Runs the program on the machine named by PCMACHINE; returns the exit code.
int run_installer(const std::vector<std::string>& args);

}  // namespace scrbuf
