// The signals of a pchost process: those that end it (a descriptor becomes readable and says
// which), and those of the terminal that is its own (its controlling terminal, the one it was
// started in): a resize, a stop and the continue after it, a fatal signal. A stop or a fatal
// signal gives that terminal back from the handler itself, before the process stops or dies.
// Signals are the process's, so this is one per process; a terminal another process passed
// in is never guarded here: its client has the signals and sends them as messages.
#pragma once

#include <initializer_list>
#include <string>

#include "machine/fd.h"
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

namespace host {

// The signals of a process that only waits for them beside its sockets (a session server, the
// site server, a client speaking for its terminal), as bytes on a pipe: each signal caught
// writes its number, which the process reads where it polls. SIGPIPE is ignored. The handlers
// are the process's, so there is one of these per process, used in place of
// process_signals::install.
class SignalPipe {
 public:
  // Makes the pipe (non-blocking, close-on-exec); false with a message.
  bool open(std::string& error);
  // These signals write to the pipe from now on; again after something else had them.
  void catch_signals(std::initializer_list<int> signals) const;
  // Readable once a signal came; each byte read is one signal's number.
  int fd() const { return read_.get(); }

 private:
  machine::Fd read_, write_;
};

}  // namespace host
