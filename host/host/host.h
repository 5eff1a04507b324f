// One machine and everything that shows and drives it: the machine's session (its command
// interpreter and keyboards), the consoles its screen goes to (the terminals attached, the
// headless last frame, the web console), the recorders, and the threads that move frames and
// keys between them. pchost runs one Host in its own process; a session server runs many.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "castconsole.h"
#include "console.h"
#include "keys.h"
#include "machine/fd.h"
#include "machine/machine.h"
#include "monitor.h"
#include "options.h"
#include "printing/printers.h"
#include "record.h"
#include "seat.h"
#include "session.h"
#include "spooler.h"
#include "termkeys.h"

namespace web {
class WebConsole;
}

namespace host {

// What a Host is started with besides its options.
struct HostSetup {
  std::string exe_dir;  // pchost's own folder: the machine's programs, the demo, the page
  // A line for whoever started the machine, now (pchost's standard error), without "pchost: ".
  std::function<void(const std::string&)> say;
};

// What the host says once the machine is off: the status pchost ends with, and the lines
// for its standard error, said once the terminal shows its own screen again.
struct Farewell {
  int status = 0;
  std::string failure;             // the last program's failure, as failure_report has it
  std::vector<std::string> notes;  // each said as "pchost: NOTE"
};

class Host final : public SeatHost {
 public:
  Host(Options opt, HostSetup setup);
  ~Host() override;
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // What the boot needs from the options: the key script, the program path, the demo site.
  // False with the message and the status to end with. Once they are known the machine boots,
  // on a thread: the boot depends on no terminal, so it runs while one is set up.
  bool prepare(std::string& error, int& status);
  // The terminal the machine is shown on, set up while the machine boots. Taken before
  // boot(); the seat is the host's from then on.
  void attach(std::unique_ptr<TerminalSeat> seat);
  // Takes the machine booted since prepare() and sets up its session and consoles (the web
  // console among them); false with the message and the status.
  bool boot(std::string& error, int& status);
  // The threads: the consoles' first, so that what they do at their start (a resize seen, the
  // lock-key lights) comes before the programs' first screen, not over it.
  void start();
  // Sleeps until the run is over: the session's own end (as its EndRules say), an event
  // posted, or ending_fd (a signal asked the process to end: ending_signal() is which)
  // becoming readable. Then powers the machine off and says how it ended.
  Farewell run_to_end(int ending_fd, int (*ending_signal)());

  // SeatHost: what the terminals attached ask of the machine.
  machine::Machine& machine() override { return *m_; }
  void type_live(std::span<const KeyPair> keys) override;
  void not_typed(size_t keys) override;
  void mouse(const MouseEvent& e) override;
  void hold_live(bool held) override;
  void post(HostEvent e) override;
  std::string screenshot_for_menu() override;

 private:
  struct Ended;
  Ended wait_end(int ending_fd, int (*ending_signal)());
  void stdin_keys(const std::stop_token& stop);

  Options opt_;
  HostSetup setup_;
  std::thread boot_thread_;  // from prepare() to boot(): booted_ or boot_error_
  std::unique_ptr<machine::Machine> booted_;
  std::string boot_error_;
  std::vector<ScriptItem> script_;
  std::unique_ptr<machine::Machine> m_;
  machine::Fd null_in_;
  machine::Fd wake_;        // the session's news and the events posted
  machine::Fd stdin_wake_;  // ends the wait for standard input
  std::unique_ptr<TerminalSeat> seat_;
  HeadlessConsole headless_;
  ConsoleList consoles_;
  std::unique_ptr<CastWriter> cast_;
  std::unique_ptr<CastConsole> cast_console_;  // a recording without a terminal
  std::unique_ptr<KeyRecorder> key_rec_;
  std::unique_ptr<Session> session_;
  std::unique_ptr<web::WebConsole> web_;
  // The site's printers and, when there are any, the spooler that takes the programs' jobs;
  // after web_, so that it is gone (its last job told) before the web console goes.
  printing::PrinterMap printers_;
  std::atomic<web::WebConsole*> printout_pages_{nullptr};
  std::unique_ptr<Spooler> spooler_;
  std::mutex event_mu_;
  std::optional<HostEvent> event_;  // the first event posted: what ended the run
  std::jthread monitor_, stdin_;
};

}  // namespace host
