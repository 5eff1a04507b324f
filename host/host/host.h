// One machine and everything that shows and drives it: the machine's session (its command
// interpreter and keyboards), the consoles its screen goes to (the terminals attached, the
// headless last frame, the web console), the recorders, and the threads that move frames and
// keys between them. pchost runs one Host in its own process; a session server runs many, and
// terminals attach to and detach from them while they run.
#pragma once

#include <atomic>
#include <chrono>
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
#include "environment.h"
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
#include "wire.h"

namespace web {
class WebConsole;
}

namespace host {

// What a Host is started with besides its options.
struct HostSetup {
  std::string exe_dir;  // pchost's own folder: the machine's programs, the demo, the page
  // The environment the machine's programs get, and that its settings are read from (the
  // program path, the data folder).
  Environment env = Environment::own();
  // A line for whoever started the machine, now (pchost's standard error), without "pchost: ".
  std::function<void(const std::string&)> say;
  // A session's name: the machine runs on without a terminal (a hang-up or the host menu's
  // Detach detaches the terminal instead of ending the run) and powers off after idle_off
  // with nothing attached and nothing typed (0: never). "" for a machine that ends with
  // its terminal.
  std::string session;
  std::chrono::seconds idle_off{0};
  // A machine of a site server (pchost serve): its pages come through the site's door
  // (hand_page) rather than a listener of its own, this many at once at most; 0 for none.
  // HOST is refused on it unless --allow-host: every person's machine runs as the server's
  // one user, so a Linux command on one could reach them all.
  int site_pages = 0;
};

// What the host says once the machine is off: the status pchost ends with, and the lines
// for its standard error, said once the terminal shows its own screen again.
struct Farewell {
  int status = 0;
  std::string failure;             // the last program's failure, as failure_report has it
  std::vector<std::string> notes;  // each said as "pchost: NOTE"
  // failure and the notes as pchost's standard error takes them.
  std::string text() const;
};

class Host final : public SeatHost {
 public:
  Host(Options opt, HostSetup setup);
  ~Host() override;
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // What the boot needs from the options: the key script, the program path, the demo site,
  // the output files tried. False with the message and the status to end with. Once they are
  // known the machine boots, on a thread: the boot depends on no terminal, so it runs while
  // one is set up.
  bool prepare(std::string& error, int& status);
  // The terminal the machine is first shown on, set up while the machine boots.
  void attach(std::shared_ptr<TerminalSeat> seat);
  // Takes the machine booted since prepare() and sets up its session and consoles (the web
  // console among them); false with the message and the status.
  bool boot(std::string& error, int& status);
  // The threads: the consoles' first, so that what they do at their start (a resize seen, the
  // lock-key lights) comes before the programs' first screen, not over it.
  void start();
  // Sleeps until the run is over: the session's own end (as its EndRules say), an event
  // posted, or ending_fd (a signal asked the process to end: ending_signal() is which)
  // becoming readable. A session's terminals come and go meanwhile. Then powers the machine
  // off and says how it ended; the terminals still attached are told (a client's) and given
  // back before it returns.
  Farewell run_to_end(int ending_fd, int (*ending_signal)());

  // A spare: a machine booted ahead of a run not known yet, its service installed (its first
  // command, scrbuf, run), waiting for the run that takes it, so that only the launcher's own
  // work is left before that run's first frame. nullptr with a message.
  static std::unique_ptr<Host> spare(HostSetup setup, std::string& error);
  // Its service is in: it may be taken.
  bool ready() const;
  // Whether a run of opt (in env) may take it: a run in a terminal whose commands begin with
  // scrbuf, on a machine of the same adapter, equipment and memory, scrbuf found where the
  // spare's was. A run that differs boots its own machine.
  bool fits(const Options& opt, const Environment& env) const;
  // Hands the spare to the run: the site's drives, date and lock keys, the run's environment
  // for its programs, its terminal, recorders and printers, and the rest of its commands.
  // Then run_to_end(). False with a message and the status (the spare is no use then).
  bool take(Options opt, HostSetup setup, std::shared_ptr<TerminalSeat> seat, std::string& error,
            int& status);
  // After take: returns once the run's program first waits for a key (its first screen drawn),
  // the machine ends or limit passes, whichever is first. The next spare is booted then, so
  // that its boot does not compete for the processor with the launcher's way to that screen.
  void wait_first_key_wait(std::chrono::milliseconds limit) const;

  // While it runs, from any thread: a terminal a client passed in, shown the screen as it is
  // and holding the keyboard from now on. False when the machine is ending.
  bool attach_live(std::shared_ptr<TerminalSeat> seat);
  // A site server's request for this machine (HostSetup::site_pages), passed on to its web
  // console: web::WebConsole::take. False when the machine has no such console.
  bool hand_page(machine::Fd connection, std::string read, std::string what);
  // The machine's directory (PCMACHINE of its programs), "" before boot().
  std::string directory() const;
  // What pchost list shows of it.
  SessionRow row() const;
  const std::string& session() const { return setup_.session; }

  // SeatHost: what the terminals attached ask of the machine.
  machine::Machine& machine() override { return *m_; }
  void type_live(TerminalSeat& seat, std::span<const KeyPair> keys) override;
  void not_typed(TerminalSeat& seat, size_t keys) override;
  void mouse(TerminalSeat& seat, const MouseEvent& e) override;
  void hold_live(TerminalSeat& seat, bool held) override;
  void post(HostEvent e) override;
  std::string screenshot_for_menu() override;
  HostMenuExtras menu_extras(TerminalSeat& seat) override;
  void take_keyboard(TerminalSeat& seat) override;

 private:
  struct Ended;
  // HOST programs are lent the terminal that holds the keyboard, or else the one attached
  // last; with none attached they are refused.
  class Lender final : public TerminalLender {
   public:
    explicit Lender(Host& h) : h_(h) {}
    bool available() const override;
    int tty() const override;
    void lend() override;
    std::optional<RunResult> run_there(const std::vector<std::string>& argv, const std::string& cwd,
                                       const std::vector<std::string>& env) override;
    void end_there(int signal) override;
    void take_back(std::string_view program, int status) override;
    void cut_short() override;

   private:
    std::shared_ptr<TerminalSeat> current() const;
    Host& h_;
    mutable std::mutex mu_;
    mutable std::shared_ptr<TerminalSeat> seat_;  // from tty() to take_back()
  };

  Ended wait_end(int ending_fd, int (*ending_signal)());
  // The options made ready to boot with (the key script parsed, the program path, the demo
  // site, the site's printers, the output files tried).
  bool settle(Options& opt, std::vector<ScriptItem>& script, printing::PrinterMap& printers,
              std::string& error, int& status) const;
  bool start_printers(std::string& error);
  // Takes the event's seat off the machine (a session's terminal that leaves).
  void detach(TerminalSeat* seat, int status);
  std::shared_ptr<TerminalSeat> lender_seat() const;
  void stdin_keys(const std::stop_token& stop);
  // A page's burst too long to wait: said on the first terminal, else to whoever started it.
  void not_typed_anywhere(size_t keys);
  // A word for the people at the machine: a notice on the first terminal, else a line for
  // whoever started it.
  void show_where_seen(const std::string& text);
  // Where keys from a console may go now; who typed takes the keyboard when nobody holds it.
  bool may_type(const void* who, bool take);
  void keyboard_to(const void* who);
  void touched();  // something was typed or attached: the idle time starts again

  Options opt_;
  HostSetup setup_;
  bool spare_ = false;       // booted ahead, for a run not known yet
  std::thread boot_thread_;  // from prepare() to boot(): booted_ or boot_error_
  std::unique_ptr<machine::Machine> booted_;
  std::string boot_error_;
  std::vector<ScriptItem> script_;
  std::unique_ptr<machine::Machine> m_;
  machine::Fd null_in_;
  machine::Fd wake_;        // the session's news and the events posted
  machine::Fd stdin_wake_;  // ends the wait for standard input
  mutable std::mutex seats_mu_;
  std::vector<std::shared_ptr<TerminalSeat>> seats_;
  bool ending_ = false;  // no more seats attach
  HeadlessConsole headless_;
  ConsoleList consoles_;
  std::unique_ptr<CastWriter> cast_;
  std::unique_ptr<CastConsole> cast_console_;  // a recording without a terminal
  std::unique_ptr<KeyRecorder> key_rec_;
  Lender lender_{*this};
  std::unique_ptr<Session> session_;
  std::unique_ptr<web::WebConsole> web_;
  // The site's printers and, when there are any, the spooler that takes the programs' jobs;
  // after web_, so that it is gone (its last job told) before the web console goes.
  printing::PrinterMap printers_;
  std::atomic<web::WebConsole*> printout_pages_{nullptr};
  std::unique_ptr<Spooler> spooler_;
  std::vector<std::string> menu_notes_;  // under the host menu's items: the web's addresses
  mutable std::mutex keyboard_mu_;
  const void* holder_ = nullptr;  // the console that holds the keyboard: a seat, or web_
  std::mutex event_mu_;
  std::vector<HostEvent> events_;       // posted, not yet handled
  std::atomic<int64_t> last_touch_{0};  // steady clock, ms
  std::jthread monitor_, stdin_;
};

}  // namespace host
