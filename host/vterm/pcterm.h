// A HOST program's terminal where there is no real one to lend it (headless, or a machine shown
// only in pages): a pseudo-terminal of 80x25 whose screen is the PC's for as long as the
// program runs (vtscreen.h turns what it writes into the PC's text), whose keyboard and mouse
// are the PC's.
#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "machine/fd.h"
#include "machine/machine.h"
#include "screen.h"

namespace host {

class VtScreen;

class PcTerminal {
 public:
  // What the program's terminal is said to be: libvterm answers as an xterm does.
  static constexpr std::string_view kTerm = "xterm-256color";

  explicit PcTerminal(machine::Machine& m);
  ~PcTerminal();
  PcTerminal(const PcTerminal&) = delete;
  PcTerminal& operator=(const PcTerminal&) = delete;

  // A new pseudo-terminal for a program about to start, its slave side to be the program's
  // standard files and controlling terminal; -1 with errno when none can be had. From now on
  // the PC's screen shows it (what the PC showed is kept for close(); a graphics mode becomes
  // the text mode 3, or 7 on a monochrome adapter), and the keys of the PC's keyboard and the
  // reports of its mouse are typed on it. The machine waits for a key, as for a PC program,
  // whenever the terminal's programs sleep reading it (ttywait.h) with nothing typed unread,
  // so scripted keys are typed when they would be read.
  int open();
  // The environment a program on it needs: TERM, and no COLUMNS or LINES of another terminal.
  static std::vector<std::string> environment(std::vector<std::string> env);
  // The program has ended: what it wrote last is shown; when failure is not empty (the
  // program failed: host_failure_line) that line under it, as on a real terminal, and a PC key
  // waited for (and dropped); then the PC's screen as it was before open() comes back, and the
  // terminal is closed, hanging up what of the program is left on it. cut_short() (the machine
  // is going) ends the wait at once.
  void close(std::string_view failure = {});
  // The machine is going: no close() waits for a key from now on, one that waits ends. Any thread.
  void cut_short();

 private:
  void io_main();
  void key_main();
  // The programs have what was typed and sleep reading the terminal; what they wrote is read.
  bool programs_wait();
  // Reads what the programs wrote, as much as is there; true when anything was.
  bool read_output();
  bool write_input();
  void publish_locked();
  void take_input();
  void notify_io();
  void stop_threads();
  void wait_for_key();
  void save_screen();
  void restore_screen();

  machine::Machine& m_;
  machine::Fd master_, slave_, wake_;
  dev_t tty_ = 0;
  std::unique_ptr<VtScreen> vt_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string to_program_;                   // bytes for the program, not yet written
  bool reading_ = false;                     // the programs wait to read, nothing typed is unread
  bool stopping_ = false;                    // close() has begun: the threads end
  std::array<uint8_t, kTextBytes> shown_{};  // the PC text last written
  int shown_row_ = -1, shown_col_ = -1;
  bool shown_cursor_ = false;
  int mouse_row_ = -1, mouse_column_ = -1;  // where the program was last told the mouse is
  std::atomic<bool> cut_short_{false};
  std::thread io_, keys_;

  // The PC's screen before open().
  struct Saved {
    uint8_t mode = 3;
    std::array<uint8_t, kTextBytes> text{};
    int row = 0, col = 0;
    bool cursor = true;
  } saved_;
};

}  // namespace host
