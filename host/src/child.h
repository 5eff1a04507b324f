// Programs of the machine as child processes of the host.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "interpreter.h"

namespace host {

// Descriptors a program gets as its standard input, output and error; -1 keeps the host's.
struct ChildStdio {
  int in = -1, out = -1, err = -1;
};

class ChildRunner : public ProgramRunner {
 public:
  ChildRunner(std::string machine_dir, ChildStdio stdio);
  // Starts the program with PCMACHINE naming the machine (and no COMMON block handed over),
  // killed with the host should the host die first, and waits for it (and what it chains to).
  int run(const std::string& host_path, const std::vector<std::string>& args) override;
  // Ends the running program, if any: SIGTERM, then SIGKILL after grace. Any thread.
  void terminate(std::chrono::milliseconds grace = std::chrono::milliseconds(300));
  bool running() const;

 private:
  std::string dir_;
  ChildStdio stdio_;
  mutable std::mutex mu_;
  std::condition_variable reaped_;
  pid_t pid_ = 0;  // set while the child is not yet reaped, so a signal never hits another pid
};

}  // namespace host
