// The machine's command interpreter: the DOS prompt, command lines, command files (.BAT),
// and the keys a program leaves in the keyboard buffer read as the next typed line.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "keys.h"
#include "machine/machine.h"

namespace host {

// A command file read whole when it starts, so a program that rewrites the file while it
// runs (the launcher writes EXEC.BAT afresh) changes the next run, not this one. Lines end in
// CR LF or LF; a Ctrl-Z ends the text.
class FileLineReader {
 public:
  bool open(const std::string& host_path);
  void set_text(std::string_view text);
  bool next(std::string& line);

 private:
  std::string text_;
  size_t pos_ = 0;
};

// Why a HOST command line was not run.
enum class HostRefusal : uint8_t {
  none,
  network,  // the machine is served beyond this computer (--web) and --allow-host was not given
  site,     // a machine of a site server (pchost serve), which runs every person's machine as
            // its one user, and --allow-host was not given
};

// The status of a command line whose program was not found, as a shell gives it.
inline constexpr int kExitNotFound = 127;

// How a program ended. status: its exit code, 128 + n when signal n ended it (signal is
// then n), 126 or 127 when it could not be started (start_error is then the errno why), 126
// when a HOST command line was refused (refused says why).
struct RunResult {
  int status = 0;
  int start_error = 0;
  int signal = 0;
  HostRefusal refused = HostRefusal::none;
};

// Starts a program of the machine and waits for it.
class ProgramRunner {
 public:
  virtual ~ProgramRunner() = default;
  // started() is called once the program runs, before the wait: the time to look ahead.
  virtual RunResult run(const std::string& host_path, const std::vector<std::string>& args,
                        const std::function<void()>& started) = 0;
  // A hint that run(host_path, args) may come next: a runner may start it ahead of time,
  // provided nothing of the program happens before that run().
  virtual void prestart(const std::string& /*host_path*/,
                        const std::vector<std::string>& /*args*/) {}
  // A Linux command line, in host folder cwd, with a terminal (the HOST command); name
  // is what the user knows it by (its first word), for what is said when it fails.
  virtual RunResult run_linux(std::string_view command_line, const std::string& cwd,
                              std::string_view name) = 0;
};

class Interpreter {
 public:
  Interpreter(machine::Machine& m, ProgramRunner& runner);

  // Waits for keys give up when *stop becomes true (or the machine powers off).
  void set_stop_flag(const std::atomic<bool>* stop) { stop_ = stop; }

  // A command line typed at the prompt: the prompt and the line are shown, then it runs.
  void typed(std::string_view line);
  // While keys wait in the keyboard buffer: the prompt, a line read from them (and from keys
  // typed after, up to the carriage return), and that line run.
  void run_queued();
  // The interactive prompt until EXIT, a stop or power-off.
  void interactive();
  // A command line that is to be typed later: when it names a program, the runner may start
  // that program ahead of time, once the next program run before it has started (looking it
  // up sooner would hold that one back). Nothing is shown and nothing runs.
  void prepare(std::string_view line);

  int status() const { return status_.load(); }
  bool exited() const { return mode_.load() == Mode::exited; }
  int programs_run() const { return programs_.load(); }
  // True while the interpreter itself reads a line at its interactive prompt.
  bool at_prompt() const { return mode_.load() == Mode::at_prompt; }

  // DOS console output at the cursor (CR, LF, BS, BEL as the BIOS treats them).
  void write(std::string_view text);
  // What a running program writes to its standard output or error, shown as DOS shows what
  // a program writes to the console device: a Linux line end (LF alone) starts a new line.
  void program_output(std::string_view text);
  // The DOS name of the last program started ("C:\START.EXE"; as typed for a HOST command);
  // empty once a command line named no program.
  std::string last_program() const;
  std::string prompt() const;  // "C:\>", "C:\LEDGER>"
  // Reads a line from the keyboard with echo; Backspace edits, Esc starts the line over.
  // False when stopped or powered off.
  bool read_line(std::string& line);

 private:
  enum class Flow { next, chain, exit };
  enum class Mode : uint8_t {
    running,    // a command line, a command file or a program
    at_prompt,  // reading a line at the interactive prompt
    exited,     // EXIT of the outermost interpreter: nothing more runs
  };
  // ECHO as a command file or a second interpreter sets it, put back when that ends.
  class EchoScope {
   public:
    explicit EchoScope(bool& echo) : echo_(echo), saved_(echo) {}
    EchoScope(bool& echo, bool value) : EchoScope(echo) { echo = value; }
    ~EchoScope() { echo_ = saved_; }
    EchoScope(const EchoScope&) = delete;
    EchoScope& operator=(const EchoScope&) = delete;

   private:
    bool& echo_;
    bool saved_;
  };
  // An internal command: its word, the characters besides a blank or the line's end that end
  // the word ("CD.." is CD), and what it does with the rest of the line.
  struct Internal {
    std::string_view verb;
    std::string_view also_ends;
    Flow (Interpreter::*run)(std::string_view after, bool in_batch);
  };
  static const Internal kInternal[];

  Flow execute(std::string_view raw, bool in_batch, std::string& chain_to);
  Flow cmd_rem(std::string_view after, bool in_batch);
  Flow cmd_echo(std::string_view after, bool in_batch);
  Flow cmd_pause(std::string_view after, bool in_batch);
  Flow cmd_cd(std::string_view after, bool in_batch);
  Flow cmd_cls(std::string_view after, bool in_batch);
  Flow cmd_host(std::string_view after, bool in_batch);
  Flow cmd_exit(std::string_view after, bool in_batch);
  void run_batch(std::string host_path);
  Flow run_program(std::string_view name, std::string_view tail, bool in_batch,
                   std::string& chain_to);
  void run_linux(std::string_view command_line);
  void not_found();
  void report(const RunResult& r, const std::string& name, bool signals);
  bool wait_key(KeyPair& k);
  bool stopped() const;
  void new_line_if_needed();
  void show_prompt();  // on a line of its own, with the cursor shown
  bool is_comspec(std::string_view name) const;
  std::string find(std::string_view name, std::string& ext) const;
  void look_ahead();

  machine::Machine& m_;
  ProgramRunner& runner_;
  const std::atomic<bool>* stop_ = nullptr;
  bool echo_ = true;
  std::atomic<Mode> mode_{Mode::running};
  int interactive_depth_ = 0;
  std::atomic<int> status_{0};
  std::atomic<int> programs_{0};
  bool output_cr_ = false;  // the last program output ended in CR
  mutable std::mutex name_mu_;
  std::string last_program_;
  std::string ahead_line_;  // prepare()'s line, looked up when the next program has started
};

// How a program's status reads to a user: "status 2", "signal 11 (Segmentation fault)".
std::string describe_status(int status);

// Why a program could not be started, in a DOS message's words ("not a program").
std::string start_error_text(int error);

// Why a HOST command line was refused, after "Cannot run NAME: " on the PC screen.
std::string_view refusal_text(HostRefusal why);

// Splits a DOS command tail into the words a program receives as its arguments, at spaces
// only: a program that reads its tail as DOS gives it (the service's installer does) must see
// a tab where it was typed, so a tab stays inside its word.
std::vector<std::string> split_arguments(std::string_view tail);

}  // namespace host
