// Programs of the machine as child processes of the host.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "interpreter.h"

namespace host {

// Descriptors a program gets as its standard input, output and error; -1 keeps the host's.
struct ChildStdio {
  int in = -1, out = -1, err = -1;
};

// The real terminal as a program that is handed it (the HOST command) needs it: lend() stops
// the console drawing and reading keys and puts the terminal back in the mode the host found
// it in; take_back() takes it again and redraws the whole PC screen. Without a terminal,
// tty() is -1 and lending only keeps the host off its standard input.
class TerminalLender {
 public:
  virtual ~TerminalLender() = default;
  virtual int tty() const = 0;
  virtual void lend() = 0;
  virtual void take_back() = 0;
};

class ChildRunner : public ProgramRunner {
 public:
  ChildRunner(std::string machine_dir, ChildStdio stdio);
  ~ChildRunner() override;
  ChildRunner(const ChildRunner&) = delete;
  ChildRunner& operator=(const ChildRunner&) = delete;
  // Starts the program with PCMACHINE naming the machine (and no COMMON block handed over),
  // killed with the host should the host die first, and waits for it (and what it chains to).
  RunResult run(const std::string& host_path, const std::vector<std::string>& args,
                const std::function<void()>& started) override;
  // The program is to be started ahead of time, as run() would start it but held before any
  // of its own code runs (it must carry the machine library's wait, see
  // Machine::waits_for_release): right after the next run() of another program has started
  // that one (from that run's started(), or before it). A later run() of the same file, unchanged,
  // with the same arguments and settings, releases it instead of starting the program then; a run()
  // of it after a change, the next prestart(), terminate() and the runner's end end it unseen. Runs
  // of other programs leave it waiting. One at a time.
  void prestart(const std::string& host_path, const std::vector<std::string>& args) override;
  // The command line through linux_shell() in host folder cwd, with the host's own standard
  // input, output and error, as the terminal's foreground job when there is a terminal.
  // A job that stops (Ctrl-Z, SIGTSTP, SIGSTOP), in a terminal or headless, is continued at
  // once: the machine has no shell to hold a stopped job, and would wait for it for ever.
  RunResult run_linux(std::string_view command_line, const std::string& cwd) override;
  // Ends the running program, if any: SIGTERM, then SIGKILL after grace. Any thread.
  void terminate(std::chrono::milliseconds grace = std::chrono::milliseconds(300));
  bool running() const;

  // What programs write to their standard output and error goes to sink instead of the
  // descriptors of the settings (the PC console of a machine in a terminal).
  void set_output(std::function<void(std::string_view)> sink) { sink_ = std::move(sink); }
  void set_lender(TerminalLender* lender) { lender_ = lender; }
  // The end of what the last program wrote to its standard error while output went to the
  // sink (at most kTail bytes).
  std::string error_tail() const;
  static constexpr size_t kTail = 4096;

 private:
  struct Spec;
  struct Launch;
  struct Ahead;
  RunResult spawn(const Spec& spec);
  // The environment of a program: the host's, with PCMACHINE naming the machine.
  std::vector<std::string> environment() const;
  // Starts spec's program (held at its gate when gate >= 0); false with errno when it could not.
  bool launch(const Spec& spec, std::vector<std::string> env, int gate, Launch& l);
  // Waits for a launched program (taking its output to the sink) and reaps it.
  RunResult finish(const Spec& spec, Launch& l);
  Spec machine_program(const std::string& host_path, const std::vector<std::string>& args) const;
  void start_ahead(const Spec& s);
  void discard_ahead();
  static void end_unseen(std::unique_ptr<Ahead> a);
  // Waits for pid to end and reaps it. With stops, a stop is answered by SIGCONT (to the
  // process group when group): the machine has no shell to hold a stopped program.
  int wait_reaped(pid_t pid, bool group, bool stops);

  std::string dir_;
  ChildStdio stdio_;
  std::function<void(std::string_view)> sink_;
  TerminalLender* lender_ = nullptr;
  mutable std::mutex mu_;
  std::condition_variable reaped_;
  bool group_ = false;  // pid_ leads a process group of its own
  pid_t pid_ = 0;       // set while the child is not yet reaped, so a signal never hits another pid
  std::string tail_;
  std::unique_ptr<Ahead> ahead_;  // the program started ahead of time, if any
  std::unique_ptr<Spec> wish_;    // the one to start ahead with the next run
};

// The shell of HOST command lines: bash, which on Ctrl-C waits for the program it started
// (so a program that handles the interrupt and goes on keeps the terminal, and one that
// ends on it is seen ending), where it is installed; /bin/sh elsewhere.
const char* linux_shell();

// What pchost prints on the real terminal after a machine powered off because its last
// program failed: its name and status, then the last lines of its error output (at most
// max_lines, each indented). Empty for a status of 0.
std::string failure_report(std::string_view program, int status, std::string_view error_tail,
                           size_t max_lines = 10);

}  // namespace host
