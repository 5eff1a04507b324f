// A test or benchmark process as a program of a machine. Header-only, for those that link the
// run-time services.
#pragma once

#include <string>

#include "pcservices/runtime.h"

namespace testsupport {

// This process as the program `name` of the machine PCMACHINE names, as a program of the
// machine attaches at its start (pc::Init, which copies what it keeps).
inline void attach_as(const char* name) {
  std::string program = name;
  char* argv[] = {program.data(), nullptr};
  pc::Init(1, argv);
}

}  // namespace testsupport
