// Programs of the machine as child processes of the host.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "environment.h"
#include "interpreter.h"
#include "machine/machine.h"
#include "pcterm.h"

namespace host {

// Descriptors a program gets as its standard input, output and error; -1 keeps the host's.
struct ChildStdio {
  int in = -1, out = -1, err = -1;
};

// The real terminal as a program that is handed it (the HOST command) needs it: lend() stops
// the console drawing and reading keys and puts the terminal back in the mode the host found
// it in; take_back() takes it again and redraws the whole PC screen. A tty() of -1 lends no
// terminal: the program gets the host's own standard files and is no terminal's job (the
// test harness, whose files are the test's). A terminal that belongs to another process (the
// pchost that passed it to a session server) runs its program there: run_there().
class TerminalLender {
 public:
  virtual ~TerminalLender() = default;
  // There is a terminal to lend now; false: HOST is refused (a session with none attached).
  virtual bool available() const { return true; }
  virtual int tty() const = 0;
  virtual void lend() = 0;
  // Between lend() and take_back(): the program started in the process whose terminal it is,
  // as that terminal's foreground job, and how it ended; nullopt when it is to run here, on
  // tty(). A job there that cannot be told to end any more ended with 128 + SIGHUP.
  virtual std::optional<RunResult> run_there(const std::vector<std::string>& /*argv*/,
                                             const std::string& /*cwd*/,
                                             const std::vector<std::string>& /*env*/) {
    return std::nullopt;
  }
  // Ends a program run there: signal to its process group, SIGKILL after a grace. Any thread.
  virtual void end_there(int /*signal*/) {}
  // After the program named program ended with status: when that is a failure (not 0), first
  // one line on the terminal as the program left it (host_failure_line) and a wait for a key,
  // so that what the program said is read before the PC's screen covers it. A hang-up, or
  // cut_short(), ends the wait at once.
  virtual void take_back(std::string_view program, int status) = 0;
  // The machine is going: no take_back() waits for a key from now on, one that waits ends.
  // Any thread.
  virtual void cut_short() = 0;
};

// "HOST nosuchprog: status 127 — press a key to go back" (a plain dash outside UTF-8), the
// line a failed HOST program leaves on the real terminal; empty for a status of 0.
std::string host_failure_line(std::string_view program, int status, bool utf8);

class ChildRunner : public ProgramRunner {
 public:
  // env: what the programs' environment is made from (PCMACHINE added).
  ChildRunner(machine::Machine& m, ChildStdio stdio, Environment env = Environment::own());
  ~ChildRunner() override;
  ChildRunner(const ChildRunner&) = delete;
  ChildRunner& operator=(const ChildRunner&) = delete;
  // Starts the program with PCMACHINE naming the machine (and no COMMON block handed over),
  // killed with the host should the host die first, and waits for it (and what it chains to).
  RunResult run(const std::string& host_path, const std::vector<std::string>& args,
                const std::function<void()>& started) override;
  // The program is to be started ahead of time, as run() would start it but held before any
  // of its own code runs (it must carry the machine library's wait, see
  // machine::waits_for_release): right after the next run() of another program has started
  // that one (from that run's started(), or before it). A later run() of the same file, unchanged,
  // with the same arguments and settings, releases it instead of starting the program then; a run()
  // of it after a change, the next prestart(), terminate() and the runner's end end it unseen. Runs
  // of other programs leave it waiting. One at a time.
  void prestart(const std::string& host_path, const std::vector<std::string>& args) override;
  // The command line through linux_shell() in host folder cwd. With a lender (set_lender):
  // with the host's own standard input, output and error, as the terminal's foreground job,
  // the terminal lent to it for the while. Without one, on a pseudo-terminal the PC's screen
  // shows (pcterm.h), as the leader of a session of its own whose controlling terminal that
  // is. Refused (status 126, RunResult::refused) after refuse_host(). A job that stops (Ctrl-Z,
  // SIGTSTP, SIGSTOP) is continued at once: the machine has no shell to hold a stopped job, and
  // would wait for it for ever.
  RunResult run_linux(std::string_view command_line, const std::string& cwd,
                      std::string_view name) override;
  // Ends the running program, if any: signal, then SIGKILL after grace. A HOST program is a
  // process group, and the whole group gets both, the SIGKILL after the full grace even when
  // its shell went first (what the shell started may still be there). Any thread.
  void terminate(int signal = SIGTERM,
                 std::chrono::milliseconds grace = std::chrono::milliseconds(300));
  bool running() const;

  // What programs write to their standard output and error goes to sink instead of the
  // descriptors of the settings (the PC console of a machine in a terminal).
  void set_output(std::function<void(std::string_view)> sink) { sink_ = std::move(sink); }
  void set_lender(TerminalLender* lender) { lender_ = lender; }
  // The environment the next programs are started with (PCMACHINE added).
  void set_environment(Environment env);
  // The machine is going: a HOST program's end waits for no key (TerminalLender::cut_short,
  // PcTerminal::cut_short). Any thread.
  void cut_short();
  // Every HOST command line from now on is refused for this reason.
  void refuse_host(HostRefusal why) { refusal_ = why; }
  // The end of what the last program wrote to its standard error while output went to the
  // sink (at most kTail bytes).
  std::string error_tail() const;
  static constexpr size_t kTail = 4096;

 private:
  struct Spec;
  struct Launch;
  struct Ahead;
  RunResult spawn(const Spec& spec);
  // The environment of a program: env_, with PCMACHINE naming the machine.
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
  Environment env_;
  std::function<void(std::string_view)> sink_;
  TerminalLender* lender_ = nullptr;
  PcTerminal pc_terminal_;  // where HOST programs run without a lender
  HostRefusal refusal_ = HostRefusal::none;
  mutable std::mutex mu_;
  std::condition_variable reaped_;
  bool group_ = false;  // pid_ leads a process group of its own
  bool there_ = false;  // a HOST program runs where its terminal is (TerminalLender::run_there)
  // terminate() is ending pid_'s process group: its leader stays unreaped until then, so that
  // the group's id cannot pass to another process before the SIGKILL.
  bool ending_group_ = false;
  pid_t pid_ = 0;  // set while the child is not yet reaped, so a signal never hits another pid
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
