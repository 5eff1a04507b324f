#include "terminal.h"

#include <fcntl.h>
#include <linux/kd.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "machine/fd.h"
#include "overlay.h"
#include "terminfo.h"

using machine::Fd;

namespace host {
namespace {

// Button presses and releases with the wheel (1000), moves while a button is held (1002),
// in the SGR form (1006) that has no limit on the column and tells releases apart.
constexpr char kMouseOn[] = "\x1b[?1000h\x1b[?1002h\x1b[?1006h";
constexpr char kMouseOff[] = "\x1b[?1006l\x1b[?1002l\x1b[?1000l";
constexpr char kMouseQuery[] = "\x1b[?1006$p";
// What a program given the terminal may turn on and not off again (a crash, a kill, a script
// that only prints them): every mouse report mode and form (9, 1000-1003, 1005, 1006, 1015),
// focus reports (1004), bracketed paste (2004), the cursor keys' application mode (DECCKM)
// and the keypad's (DECKPNM), xterm's modified keys (which change what Ctrl with a letter
// sends), insert mode (IRM: each character would push the rest of the row right), a screen
// in reverse video (DECSCNM) and the line-drawing set in G0 or shifted to (letters drawn as
// lines). Terminals that lack one ignore its reset. None of these moves the cursor, so they
// may precede a line written where the program's output ended.
constexpr char kProgramModesOff[] =
    "\x1b[?9l\x1b[?1000l\x1b[?1001l\x1b[?1002l\x1b[?1003l\x1b[?1004l\x1b[?1005l\x1b[?1006l"
    "\x1b[?1015l\x1b[?2004l\x1b[?1l\x1b>\x1b[>4m\x1b[4l\x1b[?5l\x1b(B\x0f";
// Origin mode (DECOM) and the scroll margins (DECSTBM), which put every row the renderer
// addresses somewhere else or nowhere. Turning either off moves the cursor home.
constexpr char kMarginsOff[] = "\x1b[?6l\x1b[r";

void write_raw(int fd, const char* s, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, s, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    s += w;
    n -= static_cast<size_t>(w);
  }
}

void notify(int fd) {
  const char b = 1;
  [[maybe_unused]] const ssize_t n = ::write(fd, &b, 1);
}

}  // namespace

void leave_modes(const Terminal::Modes& m) {
  if (!m.active) return;
  if (m.mouse_on) write_raw(m.out, kMouseOff, sizeof kMouseOff - 1);
  write_raw(m.out, kProgramModesOff, sizeof kProgramModesOff - 1);
  write_raw(m.out, kMarginsOff, sizeof kMarginsOff - 1);  // on pchost's screen, still
  write_raw(m.out, m.leave, m.leave_len);
  ::tcsetattr(m.in, TCSADRAIN, &m.saved);
}

std::string leave_sequence(const TermProfile& profile) {
  return std::string(kMouseOff) + kProgramModesOff + profile.leave;
}

void enter_modes(const Terminal::Modes& m) {
  ::tcsetattr(m.in, TCSADRAIN, &m.raw);
  write_raw(m.out, m.enter, m.enter_len);
  if (m.mouse_on) write_raw(m.out, kMouseOn, sizeof kMouseOn - 1);
}

std::unique_ptr<Terminal> Terminal::open(int in_fd, int out_fd, const TermFacts& facts,
                                         std::string& error) {
  if (!::isatty(in_fd) || !::isatty(out_fd)) {
    error = "standard input and output must be a terminal (or use --headless)";
    return nullptr;
  }
  TermProfile profile;
  std::string missing;
  if (!term_profile(facts, profile, missing)) {
    error = missing;
    return nullptr;
  }
  Modes probe;
  if (profile.enter.size() > sizeof probe.enter || profile.leave.size() > sizeof probe.leave) {
    error = "the terminal's start and end sequences are too long";
    return nullptr;
  }
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return nullptr;
  }
  std::unique_ptr<Terminal> t(new Terminal(profile, Fd(wake[0]), Fd(wake[1])));
  Modes& m = t->modes_;
  if (::tcgetattr(in_fd, &m.saved) != 0) {
    error = std::string("tcgetattr: ") + std::strerror(errno);
    return nullptr;
  }
  m.raw = m.saved;
  ::cfmakeraw(&m.raw);
  m.raw.c_cc[VMIN] = 1;
  m.raw.c_cc[VTIME] = 0;
  m.in = in_fd;
  m.out = out_fd;
  std::memcpy(m.enter, profile.enter.data(), profile.enter.size());
  m.enter_len = profile.enter.size();
  std::memcpy(m.leave, profile.leave.data(), profile.leave.size());
  m.leave_len = profile.leave.size();
  enter_modes(m);
  m.active = 1;
  switch (profile.mouse) {
    case MouseSupport::sgr: t->enable_mouse(); break;
    case MouseSupport::ask: t->write_all(kMouseQuery); break;
    case MouseSupport::none: break;
  }
  return t;
}

Terminal::~Terminal() {
  leave_modes(modes_);
  modes_.active = 0;
  modes_.mouse_on = 0;
}

void Terminal::enable_mouse() {
  if (modes_.mouse_on) return;
  modes_.mouse_on = 1;
  write_all(kMouseOn);
}

void Terminal::mode_answered(int mode, int state) {
  // 1 and 2: the terminal has the mode, set or not; 3: it is always set.
  if (mode == 1006 && state >= 1 && state <= 3) enable_mouse();
}

void Terminal::lend() {
  leave_modes(modes_);
  modes_.active = 0;
}

void Terminal::take_back() {
  // What the program left on must not reach pchost's own screen: mouse moves reported where
  // none were asked for, cursor keys in another form, pastes wrapped in markers.
  // The cursor and autowrap too, before the alternate screen: a terminal that saves the modes
  // with the main screen (tmux) would give the program's back at the end. The margins only
  // once on it, since turning them off moves the cursor, which the main screen keeps for the
  // shell after pchost.
  const std::string reset = kProgramModesOff + profile_.shell_modes;
  write_raw(modes_.out, reset.data(), reset.size());
  enter_modes(modes_);
  write_raw(modes_.out, kMarginsOff, sizeof kMarginsOff - 1);
  modes_.active = 1;
}

bool Terminal::show_and_wait_key(std::string_view line, int cancel) {
  // On a line of its own, plain and with the cursor after it, whatever the program left.
  const std::string out =
      kProgramModesOff + profile_.shell_modes + "\x1b[0m\r\n" + std::string(line);
  write_raw(modes_.out, out.data(), out.size());
  ::tcsetattr(modes_.in, TCSADRAIN, &modes_.raw);
  // Keys typed ahead, for the program, would pass the line by unread.
  ::tcflush(modes_.in, TCIFLUSH);
  bool there = true;
  for (;;) {
    pollfd fds[2] = {{modes_.in, POLLIN, 0}, {cancel, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) break;
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      there = false;
      break;
    }
    char buf[64];
    const ssize_t n = ::read(modes_.in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) there = false;
    break;
  }
  // What the main screen keeps after pchost goes on from a line of its own.
  write_raw(modes_.out, "\r\n", 2);
  ::tcsetattr(modes_.in, TCSADRAIN, &modes_.saved);
  return there;
}

void Terminal::resized() {
  resized_ = true;
  wake_input();
}

bool Terminal::take_resized() { return resized_.exchange(false); }

void Terminal::wake_input() { notify(wake_w_.get()); }

void Terminal::drain_wake() {
  char buf[64];
  while (::read(wake_r_.get(), buf, sizeof buf) > 0) {
  }
}

void Terminal::set_title(std::string_view title) {
  if (profile_.title_start.empty()) return;
  std::string out = profile_.title_start;
  for (const char c : title)  // no control character may end the sequence early
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out += c;
  write_all(out + profile_.title_end);
}

void Terminal::write_all(std::string_view bytes) {
  write_raw(modes_.out, bytes.data(), bytes.size());
  written_ += bytes.size();
  if (tap_) tap_(bytes);
}

void Terminal::set_tap(std::function<void(std::string_view)> tap) {
  tap_ = std::move(tap);
  if (tap_) tap_(profile_.enter);
}

bool Terminal::size(int& cols, int& rows, int& px_w, int& px_h) const {
  struct winsize ws {};
  if (::ioctl(modes_.out, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return false;
  cols = ws.ws_col;
  rows = ws.ws_row;
  px_w = ws.ws_xpixel;
  px_h = ws.ws_ypixel;
  return true;
}

bool Terminal::leds(uint8_t& bits) const {
  char flags = 0;
  if (::ioctl(modes_.in, KDGKBLED, &flags) != 0) return false;
  bits = static_cast<uint8_t>(((flags & LED_SCR) ? 0x10 : 0) | ((flags & LED_NUM) ? 0x20 : 0) |
                              ((flags & LED_CAP) ? 0x40 : 0));
  return true;
}

// ---------------------------------------------------------------- console

TerminalConsole::TerminalConsole(Terminal& t)
    : t_(t),
      text_(t.profile().style),
      depth_(t.profile().style.depth),
      art_(depth_, t.profile().style.glyphs == nullptr, true) {
  text_.invalidate(true);  // entering the terminal reset its attributes
}

TerminalConsole::~TerminalConsole() = default;

void TerminalConsole::show(const Frame& f) {
  std::lock_guard lock(mu_);
  last_ = f;
  have_last_ = true;
  if (!suspended_) draw_locked(f, false);
}

void TerminalConsole::bell() {
  std::lock_guard lock(mu_);
  if (!suspended_) t_.write_all("\a");
}

void TerminalConsole::suspend() {
  std::lock_guard lock(mu_);
  suspended_ = true;
}

void TerminalConsole::resume() {
  {
    std::lock_guard lock(mu_);
    suspended_ = false;
  }
  redraw();
}

void TerminalConsole::redraw() {
  std::lock_guard lock(mu_);
  if (suspended_) return;
  t_.write_all(t_.profile().clear);
  text_.invalidate(true);
  too_small_ = false;
  showing_graphics_ = false;
  if (menu_) draw_menu_locked();
  else if (!notice_.empty()) draw_box_locked(notice_, -1);
  else if (have_last_) draw_locked(last_, true);
}

bool TerminalConsole::pc_shown() {
  std::lock_guard lock(mu_);
  return !too_small_ && !menu_ && notice_.empty();
}

bool TerminalConsole::to_pc_cell(int& row, int& col) {
  std::lock_guard lock(mu_);
  if (too_small_ || menu_ || !notice_.empty()) return false;
  if (showing_graphics_) {
    if (picture_w_ <= 0 || picture_h_ <= 0) return false;
    row = (row - picture_top_) * kRows / picture_h_;
    col = (col - picture_left_) * kCols / picture_w_;
    return true;
  }
  const int v = row - view_.top;
  row = v >= 0 && v < view_.count ? view_.rows[static_cast<size_t>(v)]
        : v < 0                   ? v
                                  : kRows + v - view_.count;
  col -= view_.left;
  return true;
}

void TerminalConsole::draw_locked(const Frame& f, bool full) {
  // The menu and a notice stay on top; the frame is drawn when they close.
  if (menu_ || !notice_.empty()) return;
  int cols = 80, rows = 25, pw = 0, ph = 0;
  t_.size(cols, rows, pw, ph);
  if (f.graphics()) {
    if (too_small_) {
      too_small_ = false;
      t_.wake_input();
      t_.write_all(t_.profile().clear);
      text_.invalidate(true);
      showing_graphics_ = false;
    }
    draw_graphics_locked(f, cols, rows, pw, ph);
    return;
  }
  TextView view;
  if (!text_view(f, cols, rows, view)) {
    if (too_small_ && !full) return;
    if (!too_small_) t_.wake_input();  // keys wait from now on
    too_small_ = true;
    showing_graphics_ = false;
    std::string out = t_.profile().clear + t_.profile().style.cursor_off;
    const auto lines = wrap_words(too_small_notice(cols, rows), cols);
    for (size_t i = 0; i < lines.size() && i < static_cast<size_t>(rows); ++i)
      out += "\x1b[" + std::to_string(i + 1) + "H" + lines[i];
    t_.write_all(out);
    text_.invalidate();
    return;
  }
  std::string out;
  if (too_small_) t_.wake_input();  // keys held while it was too small may go now
  if (too_small_ || showing_graphics_) {
    too_small_ = showing_graphics_ = false;
    out = t_.profile().clear;
    text_.invalidate(true);
  }
  view_ = view;
  text_.set_view(view);
  if (f.pointer_row >= 0) {
    Frame with_pointer = f;
    with_pointer.text = pointer_drawn(f);
    text_.render(with_pointer, out);
  } else {
    text_.render(f, out);
  }
  if (!out.empty()) t_.write_all(out);
}

void TerminalConsole::open_menu(HostMenuExtras extras) {
  std::lock_guard lock(mu_);
  menu_ = std::make_unique<HostMenu>(menu_notes_, extras);
  menu_width_ = menu_height_ = 0;
  menu_status_ = "Enter or a letter; Esc: back";
  draw_menu_locked();
}

HostMenu::Choice TerminalConsole::menu_key(HostMenu::Key k, char ch) {
  std::lock_guard lock(mu_);
  if (!menu_) return HostMenu::Choice::none;
  const HostMenu::Choice c = menu_->key(k, ch);
  if (c == HostMenu::Choice::none) draw_menu_locked();
  return c;
}

void TerminalConsole::set_menu_notes(std::vector<std::string> notes) {
  std::lock_guard lock(mu_);
  menu_notes_ = std::move(notes);
}

void TerminalConsole::menu_status(const std::string& status) {
  std::lock_guard lock(mu_);
  if (!menu_) return;
  menu_status_ = status;
  draw_menu_locked();
}

void TerminalConsole::close_menu() {
  {
    std::lock_guard lock(mu_);
    if (!menu_) return;
    menu_.reset();
  }
  redraw();
}

bool TerminalConsole::menu_open() {
  std::lock_guard lock(mu_);
  return menu_ != nullptr;
}

void TerminalConsole::show_notice(std::string_view text) {
  std::lock_guard lock(mu_);
  notice_ = notice_lines(text);
  if (!menu_) draw_box_locked(notice_, -1);
}

bool TerminalConsole::notice_open() {
  std::lock_guard lock(mu_);
  return !notice_.empty();
}

void TerminalConsole::close_notice() {
  {
    std::lock_guard lock(mu_);
    if (notice_.empty()) return;
    notice_.clear();
  }
  redraw();
}

void TerminalConsole::draw_menu_locked() {
  // The box never shrinks while the menu is open: what it covered is drawn again only when
  // it closes.
  std::vector<std::string> lines = menu_->lines(menu_status_);
  menu_width_ = std::max(menu_width_, lines[0].size());
  menu_height_ = std::max(menu_height_, lines.size());
  lines.resize(menu_height_);
  for (std::string& l : lines) l.resize(menu_width_, ' ');
  draw_box_locked(lines, menu_->selected_line());
}

void TerminalConsole::draw_box_locked(const std::vector<std::string>& lines, int selected_line) {
  int cols = 80, rows = 25, pw = 0, ph = 0;
  t_.size(cols, rows, pw, ph);
  const bool utf8 = t_.profile().style.glyphs == nullptr;
  const int w = static_cast<int>(lines[0].size()) + 2, h = static_cast<int>(lines.size()) + 2;
  const int top = std::max(0, (rows - h) / 2), left = std::max(0, (cols - w) / 2);
  const std::string hline = utf8 ? "─" : "-", vline = utf8 ? "│" : "|";
  auto frame_line = [&](const char* l, const char* r) {
    std::string s = utf8 ? l : "+";
    for (int i = 0; i + 2 < w; ++i) s += hline;
    return s + (utf8 ? r : "+");
  };
  // Reverse video shows on every terminal, with or without colours.
  std::string out = "\x1b[0m";
  text_.leave_acs(out);
  auto row_at = [&](int i, const std::string& body, bool selected) {
    if (top + i >= rows) return;
    out += "\x1b[" + std::to_string(top + i + 1) + ";" + std::to_string(left + 1) + "H";
    out += selected ? "\x1b[0m" : "\x1b[0;7m";
    out += body;
  };
  row_at(0, frame_line("┌", "┐"), false);
  for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
    const bool sel = i == selected_line;
    row_at(i + 1, vline, false);
    out += sel ? "\x1b[0m" : "";
    out += lines[static_cast<size_t>(i)];
    out += sel ? "\x1b[0;7m" : "";
    out += vline;
  }
  row_at(h - 1, frame_line("└", "┘"), false);
  out += "\x1b[0m" + t_.profile().style.cursor_off;
  t_.write_all(out);
  text_.invalidate(true);
}

void TerminalConsole::draw_graphics_locked(const Frame& f, int cols, int rows, int pw, int ph) {
  Picture picture{f.pixels, f.width, f.height, cols, rows, pw, ph};
  if (showing_graphics_ && picture == sent_) return;  // the terminal shows it already
  const double cell_ratio =
      pw > 0 && ph > 0 ? (static_cast<double>(pw) / cols) / (static_cast<double>(ph) / rows) : 0.5;
  int w = cols, h = rows;
  picture_cells(cols, rows, cell_ratio, w, h);
  const int top = (rows - h) / 2, left = (cols - w) / 2;
  std::string art, why;
  if (!art_.draw(f, w, h, top, left, pw > 0 ? pw / cols : 0, ph > 0 ? ph / rows : 0, art, why)) {
    // Said once, where the picture would be; the machine runs on.
    if (!showing_graphics_)
      t_.write_all("\x1b[0m" + t_.profile().clear + "pchost: pictures cannot be shown: " + why);
    showing_graphics_ = true;
    sent_ = std::move(picture);
    text_.invalidate();
    return;
  }
  // Picture size and place may change with the terminal: the old picture goes first.
  const bool same_place = showing_graphics_ && top == picture_top_ && left == picture_left_ &&
                          w == picture_w_ && h == picture_h_;
  std::string out = "\x1b[0m";
  text_.leave_acs(out);
  if (!same_place) out += t_.profile().clear;
  out += t_.profile().style.cursor_off;
  out += art;
  picture_top_ = top;
  picture_left_ = left;
  picture_w_ = w;
  picture_h_ = h;
  t_.write_all(out);
  showing_graphics_ = true;
  sent_ = std::move(picture);
  text_.invalidate();
}

}  // namespace host
