// One running machine's command interpreter and scripted keyboard, each on a thread of the
// host: shared by pchost and the test harness.
#pragma once

#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "interpreter.h"
#include "keyqueue.h"
#include "keys.h"
#include "machine/machine.h"
#include "mouse.h"

namespace host {

struct SessionSettings {
  ChildStdio stdio;
  // What programs write to their standard output and error is shown on the PC console (a
  // machine in a terminal), not written to stdio's descriptors.
  bool console_output = false;
  // The real terminal for the HOST command; none: HOST command lines run on a pseudo-terminal
  // shown on the PC's screen (pcterm.h).
  TerminalLender* lender = nullptr;
  // After the command lines are closed and done: the interactive prompt (pchost --prompt).
  bool prompt_after = false;
  // An eventfd (or pipe) the session writes to whenever finished() or the script's state may
  // have changed, so the host sleeps until then instead of looking now and then; -1: none.
  int notify_fd = -1;
  // What the machine's programs' environment is made from; none: the host's own.
  std::optional<Environment> environment;
  // Each key of the live keyboard as it goes into the BIOS buffer (for --record-keys), one
  // at a time under the session's lock, on the thread that typed it or the type-ahead thread.
  std::function<void(KeyPair)> live_typed;
};

// Why a session's run is over, the weightiest first; running while it is not.
enum class Ending : uint8_t {
  running,
  power_off_asked,         // the script reached {PowerOff}
  finished,                // the interpreter ended (EXIT, commands closed and done, stop)
  keys_used_up_at_prompt,  // the keys are closed and used up while the prompt waits
  keys_used_up_waiting,    // the same while a program waits for a key
};

// Which used-up scripts end a run: browsers may still type, and only a headless run ends
// because a program waits for keys that no one will type.
struct EndRules {
  bool used_up_at_prompt = true;
  bool used_up_waiting = false;
};

class Session {
 public:
  Session(machine::Machine& m, SessionSettings settings);
  ~Session();  // stop()
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void start();
  // For a machine booted before its run was known (a spare), set as that run says before its
  // command lines are closed.
  void set_environment(Environment env) { runner_.set_environment(std::move(env)); }
  void set_prompt_after(bool prompt);
  // Every HOST command line is refused for this reason (before start()).
  void refuse_host(HostRefusal why) { runner_.refuse_host(why); }

  // Command lines, run in order as typed at the prompt.
  void enqueue(std::string line);
  // No further command lines: the interpreter ends (or goes to its prompt) once done.
  void close_commands();

  // Scripted keys, each typed when the machine waits for a key with an empty buffer.
  void add_keys(std::vector<ScriptItem> items);
  // No further scripted keys will come.
  void close_keys();

  // Keys of the live keyboard (the terminal, a browser): queued in order and moved into the
  // BIOS buffer whenever it has room, so a paste or keys typed ahead arrive whole, as a fast
  // typist's would, to whichever program reads next. A burst goes in whole or not at all;
  // false when it does not fit beside the keys already waiting (kTypeAheadKeys at most).
  // While a script still has items to type they wait, so a replay is never broken into.
  bool type_live(std::span<const KeyPair> keys);
  // While held (the PC's screen is not shown: the host menu, a notice), live keys wait.
  void hold_live(bool held);
  size_t live_waiting() const;

  // Every queued key typed, and something waits for a key or every command line is done.
  bool idle() const;
  bool done() const;      // every queued command line has finished
  bool finished() const;  // the interpreter has ended (EXIT, commands closed and done, stop)
  // The keys are closed and used up while a program (not the interactive prompt) waits.
  bool script_used_up_waiting() const;
  // The keys are closed and used up while the interactive prompt waits.
  bool script_used_up_at_prompt() const;
  size_t keys_left() const;
  int status() const { return interp_.status(); }
  int programs_run() const { return interp_.programs_run(); }
  bool running() const { return runner_.running(); }
  // Why the last program failed, for pchost to say after power-off (ask before it): for the
  // launcher's empty MAIN MENU (common::kLauncherNoModules), one line naming the folder it
  // searched and the demo; else, with error_output (in a terminal, where that output went to
  // the PC screen), the program's name, status and last lines of error output (see
  // failure_report). Empty when it ended well.
  std::string failure(bool error_output) const;
  // Dump files the script could not write, for the host to report.
  std::vector<std::string> take_errors();

  // Waits (polling the machine, which has no event for "waiting") until pred or timeout.
  bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) const;

  // Where the run stands now under rules.
  Ending ending(const EndRules& rules) const;
  // Sleeps on the notify descriptor and on more (each readable wakes it, the notify
  // descriptor is drained) until, at a wake, the run is over under rules or host_ends() is
  // true, or until the time given; returns ending(rules) then (running when only the host's
  // reason or the time holds).
  Ending wait_end(const EndRules& rules, std::span<const int> more,
                  const std::function<bool()>& host_ends,
                  std::chrono::steady_clock::time_point until =
                      std::chrono::steady_clock::time_point::max()) const;
  // The innermost program that runs now, by its DOS name: "C:\LEDGER\LEDGER.EXE" once the
  // launcher has chained to the General Ledger, not the "C:\START.EXE" the interpreter
  // started; "" while none does (the prompt, a command file between programs).
  std::string program() const;

  // Ends the running program (signal, then SIGKILL after a grace; for a HOST program its whole
  // process group) and both threads. The machine stays powered.
  void stop(int signal = SIGTERM);

  // Where every mouse event of this machine goes in (terminal reports and script clicks).
  MouseInput& mouse() { return mouse_; }

 private:
  // What the interpreter thread is doing.
  enum class Phase : uint8_t {
    waiting,   // for the next command line
    line,      // running a command line (or what it queued)
    prompt,    // at the interactive prompt after the command lines
    finished,  // ended: nothing more runs
  };

  void interpreter_main();
  void feeder_main();
  void live_main();
  // Whether live keys may go into the BIOS buffer now, and moving what fits (mu_ held).
  bool live_may_go() const;
  void push_live();
  void notify() const;

  machine::Machine& m_;
  SessionSettings settings_;
  ChildRunner runner_;
  Interpreter interp_;
  MouseInput mouse_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> power_off_asked_{false};

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> commands_;
  bool commands_closed_ = false;
  Phase phase_ = Phase::waiting;
  std::deque<ScriptItem> keys_;
  bool keys_closed_ = false;
  bool key_in_flight_ = false;
  KeyQueue live_;
  bool live_held_ = false;
  std::chrono::steady_clock::time_point last_typed_;  // feeder thread only
  std::vector<std::string> errors_;

  std::thread interp_thread_, feeder_thread_, live_thread_;
};

}  // namespace host
