// A terminal the machine is shown on: raw mode and the alternate screen for as long as it is
// attached (restored by the destructor, and by every signal that ends or stops a process
// whose own terminal it is: host/host/signals.h), and the console that draws the machine's
// frames on it. Nothing here is process-wide: a server may hold many terminals at once.
#pragma once

#include <signal.h>
#include <termios.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console.h"
#include "machine/fd.h"
#include "overlay.h"
#include "picture.h"
#include "render.h"
#include "termprofile.h"

namespace host {

// What to do, said after what a terminal that cannot show the PC lacks: a run of its own can
// go without one, while a session's terminal is the point of attaching it.
inline constexpr std::string_view kHeadlessHint = "; try --headless";
inline constexpr std::string_view kSessionTermHint = "; set TERM to the terminal's type";

class Terminal {
 public:
  // How to leave this terminal and enter it again, kept where a signal handler can follow it:
  // plain data, used with async-signal-safe calls only (see leave_modes, enter_modes).
  struct Modes {
    int in = -1, out = -1;
    struct termios saved {
    }, raw{};
    // The profile's sequences, copied out of the strings that hold them.
    char enter[2048] = {}, leave[512] = {};
    size_t enter_len = 0, leave_len = 0;
    volatile sig_atomic_t active = 0;    // in raw mode on the alternate screen
    volatile sig_atomic_t mouse_on = 0;  // mouse reporting is part of the terminal's modes
  };

  // Takes over the terminal on in_fd/out_fd as its facts say; nullptr and a message when
  // they are no terminal or one that cannot show the PC (what it lacks: the caller says what
  // to do, which depends on how pchost was started). Nothing is written then. The
  // descriptors stay the caller's.
  static std::unique_ptr<Terminal> open(int in_fd, int out_fd, const TermFacts& facts,
                                        std::string& error);
  ~Terminal();  // gives the terminal back as it was found
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  int in_fd() const { return modes_.in; }
  const TermProfile& profile() const { return profile_; }
  const Modes& modes() const { return modes_; }
  // The window title while pchost runs, where the terminal can give the old one back.
  void set_title(std::string_view title);
  void write_all(std::string_view bytes);
  // Every byte sent to the terminal from now on also goes to tap, which first gets the bytes
  // the terminal was set up with. Set it before other threads write.
  void set_tap(std::function<void(std::string_view)> tap);
  uint64_t bytes_written() const { return written_.load(); }  // test seam: bytes sent so far
  bool size(int& cols, int& rows, int& px_w, int& px_h) const;
  // Hands the terminal over (the mode it was found in, the main screen) and takes it again
  // (raw mode, the alternate screen, cleared); the console redraws it after take_back().
  // Both, and the end of pchost, first turn off the modes a program may have left on: the
  // mouse reports, bracketed paste, focus reports, the keypad's and the cursor keys'
  // application modes (the cursor and autowrap are set by the profile's own sequences).
  void lend();
  void take_back();
  // The terminal is left as it is from now on, its destructor included: it hung up, or it is
  // another process's again (a client that stopped, or that goes on with its own screen).
  void forget() { modes_.active = 0; }
  // While the terminal is lent and its program has ended: those modes off, line written and
  // one key waited for in raw mode (and dropped, with whatever was typed before it). A
  // hang-up or cancel becoming readable ends the wait; false when the terminal hung up.
  bool show_and_wait_key(std::string_view line, int cancel);

  // Turns on mouse reporting: at once where terminfo names the SGR mode, else when the
  // terminal answers the mode query that open() sent (mode_answered). It stays part of the
  // terminal's modes: off whenever the terminal is left (exit, stop, a fatal signal), on again
  // when it is entered.
  void enable_mouse();
  void mode_answered(int mode, int state);
  // Lock LEDs of a Linux virtual console (bits as BIOS shift flags 4-6); false elsewhere.
  bool leds(uint8_t& shift_lock_bits) const;

  // Whoever learns that the window changed size (a SIGWINCH of the process whose terminal it
  // is, a message of the client that passed it) says so here; the thread that reads the
  // terminal takes it. wake_fd() becomes readable then, and at wake_input().
  void resized();
  bool take_resized();
  int wake_fd() const { return wake_r_.get(); }
  void wake_input();
  void drain_wake();

 private:
  Terminal(TermProfile profile, machine::Fd wake_r, machine::Fd wake_w)
      : profile_(std::move(profile)), wake_r_(std::move(wake_r)), wake_w_(std::move(wake_w)) {}
  Modes modes_;
  TermProfile profile_;
  std::atomic<uint64_t> written_{0};
  std::function<void(std::string_view)> tap_;
  machine::Fd wake_r_, wake_w_;
  std::atomic<bool> resized_{false};
};

// Leaves the terminal (its program modes off, its own sequences, the mode it was found in)
// and enters it again (raw mode, its sequences, the mouse): async-signal-safe, for a handler
// of the process whose controlling terminal it is as well as for the terminal's own calls.
void leave_modes(const Terminal::Modes& m);
void enter_modes(const Terminal::Modes& m);
// What leave_modes writes for a terminal of this profile: for a process that passed its
// terminal to another and must give it back itself when that one is gone.
std::string leave_sequence(const TermProfile& profile);

class TerminalConsole : public Console {
 public:
  explicit TerminalConsole(Terminal& t);
  ~TerminalConsole() override;
  void show(const Frame& f) override;
  void bell() override;
  // Draws the last frame afresh (after a resize or a stop).
  void redraw();
  // While the terminal is lent to another program, frames are kept but not drawn; resume()
  // draws the last one whole.
  void suspend();
  void resume();

  // The PC's screen is on the terminal: not hidden by the notice of a terminal too small
  // for it, nor by the host menu or a notice. Keys typed while it is not wait.
  bool pc_shown();
  // A terminal cell (row, col from 0) as a cell of the PC's screen, beyond it where the cell
  // is (negative, or 25 and more); false while the screen is not shown.
  bool to_pc_cell(int& row, int& col);

  // The host menu, drawn over the screen until it is closed, with the extra items that apply.
  void open_menu(HostMenuExtras extras = {});
  bool menu_open();
  HostMenu::Choice menu_key(HostMenu::Key k, char ch = 0);
  void menu_status(const std::string& status);
  void close_menu();
  // Lines every host menu shows under its items from now on.
  void set_menu_notes(std::vector<std::string> notes);

  // A notice in a box over the screen (notice_lines), until close_notice(); the host menu
  // stays over it while open.
  void show_notice(std::string_view text);
  bool notice_open();
  void close_notice();

 private:
  void draw_locked(const Frame& f, bool full);
  void draw_menu_locked();
  void draw_box_locked(const std::vector<std::string>& lines, int selected_line);
  void draw_graphics_locked(const Frame& f, int cols, int rows, int pw, int ph);

  Terminal& t_;
  std::mutex mu_;
  TextRenderer text_;
  ColourDepth depth_;
  Frame last_;
  bool have_last_ = false;
  bool showing_graphics_ = false;
  // What the picture on the terminal was made from: the same again is not sent again.
  struct Picture {
    std::vector<uint32_t> pixels;
    int width = 0, height = 0, cols = 0, rows = 0, px_w = 0, px_h = 0;
    bool operator==(const Picture&) const = default;
  };
  Picture sent_;
  bool too_small_ = false;
  bool suspended_ = false;
  TextView view_;
  int picture_top_ = 0, picture_left_ = 0, picture_w_ = 0, picture_h_ = 0;
  std::unique_ptr<HostMenu> menu_;
  std::string menu_status_;
  size_t menu_width_ = 0, menu_height_ = 0;  // the largest box drawn since it opened
  std::vector<std::string> menu_notes_;
  std::vector<std::string> notice_;  // its lines; empty while none is shown
  PictureArt art_;
};

}  // namespace host
