// A second process of a test's machine: the tests' stand-in for another program of the PC.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "machine/machine.h"

namespace machine_test {

// Runs f in a child process that attaches to the machine named by PCMACHINE; its exit code.
template <typename F>
int in_child(F&& f) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::string error;
    auto m = machine::Machine::attach_from_env(error);
    ::_exit(m ? f(*m) : 99);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace machine_test
