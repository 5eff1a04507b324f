// Where machines live and how a program finds its own: the variable that names a program's
// machine, what a program started outside one says, and the clean-up of machines whose host
// died. Machine::boot and Machine::attach use the same folder and the same variable.
#pragma once

#include <string>
#include <string_view>

namespace machine {

// The environment variable that names the directory of a program's machine.
inline constexpr const char* kEnvVar = "PCMACHINE";

// A program of the machine started with no machine named in its environment (from a shell,
// say) ends with this one line on standard error, naming itself, and this status: a usage
// error (EX_USAGE of sysexits.h), apart from the statuses a program gives on a PC.
bool named_in_environment();
std::string outside_message(std::string_view program);
inline constexpr int kExitOutside = 64;

// Removes the directories of machines whose host died, where Machine::boot puts machines.
// boot() from a Config does it first; a host that boots from a Machine::Blank calls it once
// its programs are on their way.
void remove_orphans();

}  // namespace machine
