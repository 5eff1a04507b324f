// A terminal attached to a machine: the console that draws the machine on it, the thread that
// reads its keys and mouse, and the lender that hands it to a HOST program for a while.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <thread>

#include "child.h"
#include "keys.h"
#include "machine/fd.h"
#include "machine/machine.h"
#include "terminal.h"
#include "termkeys.h"

namespace host {

// What asks a machine's host to end the run, besides the session's own ending (the script's
// {PowerOff}, the interpreter done, the keys used up).
struct HostEvent {
  enum class Kind : uint8_t {
    power_off,  // the user asked: the host menu, a page's button; status 0
    hang_up,    // the terminal went away: as SIGHUP, a HOST program's group gets SIGHUP
    signal,     // a signal asked pchost to end: status 128 + signal
  };
  Kind kind = Kind::power_off;
  int signal = 0;
};

// What a terminal attached to a machine asks of it.
class SeatHost {
 public:
  virtual ~SeatHost() = default;
  virtual machine::Machine& machine() = 0;
  // Keys of one burst (a read's keys, a paste) for the PC, whole or not at all.
  virtual void type_live(std::span<const KeyPair> keys) = 0;
  // A burst of this many keys was too long to wait for the PC.
  virtual void not_typed(size_t keys) = 0;
  virtual void mouse(const MouseEvent& e) = 0;
  // While the PC's screen is not shown on the terminal, its keys wait.
  virtual void hold_live(bool held) = 0;
  virtual void post(HostEvent e) = 0;
  // The host menu's screenshot, taken now; what the menu says of it.
  virtual std::string screenshot_for_menu() = 0;
};

class TerminalSeat final : public TerminalLender {
 public:
  // The terminal the machine is shown on; its console draws from the first frame.
  explicit TerminalSeat(std::unique_ptr<Terminal> t);
  ~TerminalSeat() override;  // stop(), then the terminal is given back
  TerminalSeat(const TerminalSeat&) = delete;
  TerminalSeat& operator=(const TerminalSeat&) = delete;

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

  // TerminalLender: a HOST program gets the terminal while the reader thread is parked, so
  // the host never reads what is typed for the program (a read from the background would
  // stop the host). Parked, that thread looks only for the terminal's end: a hang-up while
  // the program has the terminal ends the run as any other does.
  int tty() const override { return t_->in_fd(); }
  void lend() override;
  void take_back(std::string_view program, int status) override;
  void cut_short() override;

 private:
  void read_loop(const std::stop_token& stop);
  void park_if_lent();
  void hung_up();
  void sync_leds();

  std::unique_ptr<Terminal> t_;
  TerminalConsole console_;
  SeatHost* host_ = nullptr;
  machine::Fd back_, cut_;  // written when the terminal is taken back / when the machine goes
  std::atomic<bool> cut_short_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  bool lent_ = false, parked_ = false, reader_ = false;
  std::jthread reader_thread_;
};

}  // namespace host
