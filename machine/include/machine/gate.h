// A program started ahead of its turn. A program linked with the machine library and started
// with kGateVar=<descriptor> waits, before any of its own code runs, until one byte arrives on
// that descriptor; at end of file it ends at once with status 0, having done nothing. So a host
// can start the next program of its command list ahead of time and release it when its
// interpreter gets there.
#pragma once

#include <string>

namespace machine {

inline constexpr const char* kGateVar = "PCMACHINE_GATE";

// Whether the program file carries that wait (an ELF note the machine library adds).
bool waits_for_release(const std::string& host_path);

}  // namespace machine
