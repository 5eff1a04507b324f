// The signals of a pchost process: those that end it (a descriptor becomes readable and says
// which), and those of the terminal that is its own (its controlling terminal, the one it was
// started in): a resize, a stop and the continue after it, a fatal signal. A stop or a fatal
// signal gives that terminal back from the handler itself, before the process stops or dies.
// Signals are the process's, so this is one per process; a terminal another process passed
// in is never guarded here: its client has the signals and sends them as messages.
#pragma once

#include <string>

#include "terminal.h"

namespace host::process_signals {

// Installs the handlers (also without a terminal, for --headless); false with a message.
bool install(std::string& error);
// The terminal the handlers look after from now on (nullptr: none). Its Modes are followed
// as they change; guard(nullptr) before the terminal goes.
void guard(Terminal* t);
// Readable once a signal asked the process to end; ending_signal() is which, 0 while none.
int ending_fd();
int ending_signal();

}  // namespace host::process_signals
