// The resource limits a machine needs, looked at before anything starts. Below them pchost and
// the machine's programs would fail later in ways that say nothing of the cause: a thread that
// cannot start (an uncaught exception), a stack that overflows (SIGSEGV), a service that cannot
// open its socket (the launcher's abort screen and a status of 0).
#pragma once

#include <sys/resource.h>

#include <string>

namespace host {

// The floors, each with a wide margin over what a demo session was measured to use: about
// 48 KB of stack, 15 descriptors in one process, 80 MB of address space in a terminal
// drawing pictures. Programs of the machine inherit the limits, so the floors are theirs too.
inline constexpr rlim_t kMinStackBytes = 128 * 1024;
inline constexpr rlim_t kMinDescriptors = 32;
inline constexpr rlim_t kMinAddressSpaceBytes = 256 * 1024 * 1024;

// Soft limits as getrlimit gives them (RLIM_INFINITY for none).
struct Limits {
  rlim_t stack_bytes = RLIM_INFINITY;
  rlim_t descriptors = RLIM_INFINITY;
  rlim_t address_space_bytes = RLIM_INFINITY;
};

Limits current_limits();

// One line naming the first limit below its floor, in the unit ulimit shows it in, and the
// floor ("the stack limit (ulimit -s) is 64 KB; a machine needs at least 128 KB"); "" when
// every limit is enough.
std::string limits_problem(const Limits& l);

}  // namespace host
