// A terminal attached to a machine: the console that draws the machine on it, the thread that
// reads its keys and mouse, and the lender that hands it to a HOST program for a while. The
// terminal is this process's own (its signals tell of a resize or a stop), or one another
// pchost passed in with its descriptors (SCM_RIGHTS): that pchost, its client, sends the
// signals as messages, runs the HOST programs in the terminal's own session, and is told how
// the machine ended.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "keys.h"
#include "machine/fd.h"
#include "machine/machine.h"
#include "overlay.h"
#include "record.h"
#include "terminal.h"
#include "termkeys.h"
#include "wire.h"

namespace host {

class TerminalSeat;

// What asks a machine's host to act, besides the session's own ending (the script's
// {PowerOff}, the interpreter done, the keys used up).
struct HostEvent {
  enum class Kind : uint8_t {
    power_off,  // the user asked: the host menu, a page's button; status 0
    hang_up,    // seat's terminal went away
    signal,     // a signal asked to end: of this process (no seat), or of seat's client
    detach,     // seat leaves: its host menu's Detach, or its client went away
    idle,       // nothing attached and nothing typed for the idle time of a session
  };
  Kind kind = Kind::power_off;
  int signal = 0;
  TerminalSeat* seat = nullptr;
};

// What a terminal attached to a machine asks of it.
class SeatHost {
 public:
  virtual ~SeatHost() = default;
  virtual machine::Machine& machine() = 0;
  // Keys of one burst (a read's keys, a paste) for the PC, whole or not at all, from seat.
  virtual void type_live(TerminalSeat& seat, std::span<const KeyPair> keys) = 0;
  // A burst of this many keys was too long to wait for the PC.
  virtual void not_typed(TerminalSeat& seat, size_t keys) = 0;
  virtual void mouse(TerminalSeat& seat, const MouseEvent& e) = 0;
  // While the PC's screen is not shown on seat's terminal, seat's keys wait.
  virtual void hold_live(TerminalSeat& seat, bool held) = 0;
  virtual void post(HostEvent e) = 0;
  // The host menu's screenshot, taken now; what the menu says of it.
  virtual std::string screenshot_for_menu() = 0;
  // The items the host menu shows seat besides the usual ones, and Take the keyboard's act.
  virtual HostMenuExtras menu_extras(TerminalSeat& seat) = 0;
  virtual void take_keyboard(TerminalSeat& seat) = 0;
};

class TerminalSeat final : public TerminalLender {
 public:
  // The terminal the machine is shown on; its console draws from the first frame. With a
  // client, the terminal is the one it passed in (in, out: its descriptors, the seat's now),
  // and client is the socket it speaks for the terminal on.
  explicit TerminalSeat(std::unique_ptr<Terminal> t);
  TerminalSeat(std::unique_ptr<Terminal> t, machine::Fd in, machine::Fd out, machine::Fd client);
  ~TerminalSeat() override;  // stop(), then the terminal is given back
  TerminalSeat(const TerminalSeat&) = delete;
  TerminalSeat& operator=(const TerminalSeat&) = delete;

  bool ok() const { return back_.ok() && cut_.ok(); }
  bool remote() const { return client_.ok(); }
  Terminal& terminal() { return *t_; }
  TerminalConsole& console() { return console_; }
  // Reads the terminal for host on a thread of its own until stop(). Esc alone arrives once
  // no sequence follows within 25 ms. F12 opens the host menu. Keys go to the PC through
  // host.type_live, a read's keys (or a bracketed paste) as one burst; while the PC's screen
  // is not shown the host holds them. Keys typed while the menu is open are the menu's, and
  // any key closes a notice; a paste always waits for the PC. Sleeps until input or a
  // wake-up; only a Linux virtual console, whose lock keys change its LEDs without sending
  // anything, is looked at twice a second. A terminal seen gone is a hang_up event.
  void start(SeatHost& host);
  // Asks the thread to end (it ends once a HOST program gives the terminal back), and waits
  // for its end.
  void request_stop();
  void stop();
  // A box over the screen until a key is pressed; the PC's keys wait meanwhile.
  void show_notice(std::string_view text);
  // What this terminal is sent, from now on, as an asciicast (--record), the terminal's name
  // (TERM) in its header; false with a message. Before start().
  bool record(const std::string& path, const std::string& term, std::string& error);
  // Why the recording stopped before the end ("" when it did not, or there is none).
  std::string record_failure();
  // The terminal hung up: nothing more is written to it or read from it.
  bool hung_up() const { return gone_; }

  // A client's: a line for its standard error now, and the end: the terminal given back,
  // then the client's status, whether the machine runs on without it, and text for its
  // standard error.
  void tell(const std::string& line);
  void farewell(int status, bool detached, const std::string& text);

  // TerminalLender: a HOST program gets the terminal while the reader thread is parked, so
  // the host never reads what is typed for the program (a read from the background would
  // stop the host). Parked, that thread looks only for the terminal's end: a hang-up while
  // the program has the terminal is a hang_up event. A client's terminal runs the program
  // in the client, the only process of the terminal's session: there it can be the
  // terminal's foreground job, with Ctrl-C, Ctrl-Z and a hang-up's SIGHUP as a shell's job.
  int tty() const override { return remote() ? -1 : t_->in_fd(); }
  void lend() override;
  std::optional<RunResult> run_there(const std::vector<std::string>& argv, const std::string& cwd,
                                     const std::vector<std::string>& env) override;
  void end_there(int signal) override;
  void take_back(std::string_view program, int status) override;
  void cut_short() override;

 private:
  void read_loop(const std::stop_token& stop);
  void park_if_lent();
  // Reads one message of the client; false once the client is gone.
  bool client_news();
  void lost(HostEvent::Kind why, int signal = 0);
  void sync_leds();
  bool send(const ServerMessage& m);

  // The descriptors outlive the terminal, which gives them back as it goes.
  machine::Fd in_, out_, client_;
  std::unique_ptr<Terminal> t_;
  TerminalConsole console_;
  std::unique_ptr<CastWriter> cast_;
  SeatHost* host_ = nullptr;
  machine::Fd back_, cut_;  // written when the terminal is taken back / when the machine goes
  std::atomic<bool> cut_short_{false};
  std::atomic<bool> gone_{false};     // the terminal hung up
  std::atomic<bool> stopped_{false};  // the client stopped (SIGTSTP): the terminal is its own
  std::mutex send_mu_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool lent_ = false, parked_ = false, reader_ = false;
  bool client_gone_ = false;
  bool job_running_ = false;
  std::optional<int> job_status_;  // a job run there: its wait status once it ended
  std::jthread reader_thread_;
};

}  // namespace host
