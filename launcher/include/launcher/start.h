// The launcher `start`: its main routine. A program calls pc::Init first, then START.
#pragma once

namespace launcher {

// Brings the system up as far as the main menu and runs it. Ends in EndProgram or ChainTo.
// A COMMON block handed over that cannot be read is reported on standard error and the start
// goes on as a first start, as if none had come.
[[noreturn]] void START();

}  // namespace launcher
