#include "pcterm.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <utility>

#include "machine/keyboard.h"
#include "machine/memory.h"
#include "machine/mouse.h"
#include "machine/video.h"
#include "ttywait.h"
#include "vtscreen.h"

namespace host {

using namespace std::chrono_literals;
using machine::Fd;

namespace {

// Keys wait in the BIOS buffer (and the host's type-ahead queue behind it) while this much is
// typed that the program has not taken: a program that reads nothing holds no more than this.
constexpr size_t kMostUnwritten = 4096;
// What is read of the program's output before its keys get a turn.
constexpr size_t kMostReadAtOnce = 256 * 1024;
// While the programs are busy (running, or asleep in something else than a read of the
// terminal), whether they wait again is looked at after these times, doubling from the first:
// the kernel has no event for a program that starts to read.
constexpr std::chrono::milliseconds kFirstLook{1}, kLastLook{64};

bool text_mode(uint8_t mode) { return mode <= 3 || mode == 7; }

}  // namespace

PcTerminal::PcTerminal(machine::Machine& m) : m_(m) {}

PcTerminal::~PcTerminal() {
  if (io_.joinable() || keys_.joinable()) stop_threads();
}

std::vector<std::string> PcTerminal::environment(std::vector<std::string> env) {
  std::erase_if(env, [](const std::string& v) {
    return v.starts_with("TERM=") || v.starts_with("COLUMNS=") || v.starts_with("LINES=");
  });
  env.push_back("TERM=" + std::string(kTerm));
  return env;
}

int PcTerminal::open() {
  Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master) return -1;
  std::array<char, 64> name{};
  if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0 ||
      ::ptsname_r(master.get(), name.data(), name.size()) != 0)
    return -1;
  Fd slave(::open(name.data(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  struct stat st {};
  if (!slave || !wake || ::fstat(slave.get(), &st) != 0) return -1;
  const winsize size{static_cast<unsigned short>(kRows), static_cast<unsigned short>(kCols), 0, 0};
  termios t{};
  // UTF-8 input, so that the line editing of a program that reads lines erases a whole character.
  if (::ioctl(master.get(), TIOCSWINSZ, &size) != 0 || ::tcgetattr(slave.get(), &t) != 0) return -1;
  t.c_iflag |= IUTF8;
  if (::tcsetattr(slave.get(), TCSANOW, &t) != 0 || ::fcntl(master.get(), F_SETFL, O_NONBLOCK) != 0)
    return -1;
  master_ = std::move(master);
  slave_ = std::move(slave);
  wake_ = std::move(wake);
  tty_ = st.st_rdev;
  std::string missing;
  if (!VtScreen::available(missing)) {
    errno = ELIBACC;  // the terminal emulator's library is not there
    return -1;
  }
  save_screen();
  vt_ = std::make_unique<VtScreen>(!m_.video().colour());
  m_.mouse().reset();  // the program's mouse: reports wait for it, and scripts for it to take them
  {
    std::lock_guard lock(mu_);
    stopping_ = false;
    reading_ = false;
    to_program_.clear();
    shown_row_ = shown_col_ = mouse_row_ = mouse_column_ = -1;
    shown_.fill(0);  // every cell written: nothing on the PC's screen is the terminal's yet
    publish_locked();
  }
  try {
    io_ = std::thread([this] { io_main(); });
    keys_ = std::thread([this] { key_main(); });
  } catch (const std::system_error&) {
    close();
    errno = EAGAIN;
    return -1;
  }
  return slave_.get();
}

void PcTerminal::save_screen() {
  saved_.mode = m_.video().mode();
  m_.memory().read(m_.video().text_segment(), 0, saved_.text);
  saved_.row = m_.video().cursor_row();
  saved_.col = m_.video().cursor_col();
  saved_.cursor = m_.video().cursor_visible();
  const uint8_t mode = m_.video().colour() ? 3 : 7;
  if (saved_.mode != mode && (saved_.mode != 2 || !m_.video().colour())) m_.video().set_mode(mode);
}

void PcTerminal::restore_screen() {
  if (m_.video().mode() != saved_.mode) m_.video().set_mode(saved_.mode);
  // A picture cannot come back (the text segment is graphics memory then): as after a mode set.
  if (text_mode(saved_.mode)) m_.memory().write(m_.video().text_segment(), 0, saved_.text);
  m_.video().set_cursor(saved_.row, saved_.col);
  m_.video().set_cursor_visible(saved_.cursor);
  m_.memory().touch();
}

void PcTerminal::publish_locked() {
  const auto text = vt_->text();
  if (text != shown_) {
    shown_ = text;
    m_.memory().write(m_.video().text_segment(), 0, text);
  }
  const int row = vt_->cursor_row(), col = vt_->cursor_col();
  if (row != shown_row_ || col != shown_col_) {
    m_.video().set_cursor(row, col);
    shown_row_ = row;
    shown_col_ = col;
  }
  if (vt_->cursor_visible() != shown_cursor_ || shown_row_ < 0) {
    shown_cursor_ = vt_->cursor_visible();
    m_.video().set_cursor_visible(shown_cursor_);
  }
  for (int bells = vt_->take_bells(); bells > 0; --bells) m_.video().beep();
  m_.memory().touch();
}

void PcTerminal::notify_io() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_.get(), &one, sizeof one);
}

bool PcTerminal::read_output() {
  std::array<char, 16384> buf{};
  size_t total = 0;
  while (total < kMostReadAtOnce) {
    const ssize_t n = ::read(master_.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard lock(mu_);
    vt_->feed(std::string_view(buf.data(), static_cast<size_t>(n)));
    total += static_cast<size_t>(n);
  }
  if (total == 0) return false;
  std::lock_guard lock(mu_);
  publish_locked();
  to_program_ += vt_->take_output();  // the terminal's answers to what the program asked
  return true;
}

bool PcTerminal::write_input() {
  std::lock_guard lock(mu_);
  if (to_program_.empty()) return false;
  const ssize_t n = ::write(master_.get(), to_program_.data(), to_program_.size());
  if (n <= 0) return false;
  to_program_.erase(0, static_cast<size_t>(n));
  cv_.notify_all();
  return true;
}

bool PcTerminal::programs_wait() {
  {
    std::lock_guard lock(mu_);
    if (!to_program_.empty()) return false;
  }
  // The kernel passes what was written on one side of a pseudo-terminal to the other later,
  // on a worker of its own; a poll of the slave side (and a read of the master side) waits
  // for that first. So unread input here is input the programs have not read.
  pollfd p{slave_.get(), POLLIN, 0};
  if (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0) return false;
  if (!tty_waits_for_input(master_.get(), tty_)) return false;
  read_output();  // what they wrote before they slept is on the screen before they are typed at
  return true;
}

void PcTerminal::io_main() {
  std::chrono::milliseconds look = kFirstLook;
  bool master_ok = true;  // the slave side stays open here, so the master side never hangs up
  for (;;) {
    bool want_write = false, reading = false;
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
      want_write = !to_program_.empty();
      reading = reading_;
    }
    pollfd fds[2] = {{master_ok ? master_.get() : -1,
                      static_cast<short>(POLLIN | (want_write ? POLLOUT : 0)), 0},
                     {wake_.get(), POLLIN, 0}};
    const int n = ::poll(fds, 2, reading ? -1 : static_cast<int>(look.count()));
    if (n < 0 && errno != EINTR) return;
    if ((fds[1].revents & POLLIN) != 0) {
      uint64_t v = 0;
      [[maybe_unused]] const ssize_t got = ::read(wake_.get(), &v, sizeof v);
    }
    bool active = false;
    if ((fds[0].revents & POLLIN) != 0) active = read_output();
    else if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) master_ok = false;
    if (write_input()) active = true;
    std::unique_lock lock(mu_);
    if (stopping_) return;
    if (reading_) continue;
    lock.unlock();
    if (programs_wait()) {
      lock.lock();
      if (!to_program_.empty()) continue;  // typed meanwhile
      reading_ = true;
      cv_.notify_all();
      lock.unlock();
      m_.keyboard()
          .wake_key_waiters();  // the key thread waits again, now as a program waiting for a key
      look = kFirstLook;
    } else {
      look = active ? kFirstLook : std::min(look * 2, kLastLook);
    }
  }
}

void PcTerminal::key_main() {
  for (;;) {
    // Read before looking: a key typed after the look ends the sleep below.
    const uint32_t seen = m_.keyboard().events();
    bool waits = false;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return stopping_ || to_program_.size() < kMostUnwritten; });
      if (stopping_) return;
      waits = reading_;
    }
    if (!m_.powered()) return;
    if (m_.keyboard().keys_waiting() > 0 || m_.mouse().pending()) {
      take_input();
      continue;
    }
    // As a PC program waits for a key: the monitor shows the screen, scripted keys are typed.
    if (waits) m_.keyboard().wait_key(0ms);
    m_.keyboard().wait_events(seen);
  }
}

void PcTerminal::take_input() {
  std::vector<MouseEvent> mouse;
  if (m_.mouse().pending()) {
    const machine::MouseState st = m_.mouse().state();
    uint16_t buttons = 0, x = 0, y = 0;
    int8_t wheel = 0;
    int16_t steps = 0;
    m_.mouse().wheel_info(steps, x, y);
    // The driver's buttons are left, right, middle; a terminal's left, middle, right.
    constexpr std::array<uint8_t, machine::kMouseButtons> kButton = {0, 2, 1};
    std::array<uint16_t, machine::kMouseButtons> presses{}, releases{};
    for (int b = 0; b < machine::kMouseButtons; ++b) {
      m_.mouse().button_info(b, false, presses[static_cast<size_t>(b)], x, y);
      m_.mouse().button_info(b, true, releases[static_cast<size_t>(b)], x, y);
    }
    m_.mouse().position(buttons, x, y, wheel);
    if (st.row != mouse_row_ || st.column != mouse_column_) {
      mouse.push_back({MouseEvent::Action::move, 0, st.row, st.column, 0});
      mouse_row_ = st.row;
      mouse_column_ = st.column;
    }
    // Only counts are kept between two looks: a button released since is first released
    // again when it was held before, then pressed and released, and left pressed when held.
    for (size_t b = 0; b < kButton.size(); ++b) {
      int p = presses[b], r = releases[b];
      auto event = [&](MouseEvent::Action a) {
        mouse.push_back({a, kButton[b], st.row, st.column, 0});
      };
      if (r > p) {
        event(MouseEvent::Action::release);
        --r;
      }
      for (; p > 0 && r > 0; --p, --r) {
        event(MouseEvent::Action::press);
        event(MouseEvent::Action::release);
      }
      if (p > 0) event(MouseEvent::Action::press);
    }
    if (steps != 0) mouse.push_back({MouseEvent::Action::wheel, 0, st.row, st.column, steps});
  }
  std::vector<KeyPair> keys;
  uint8_t ascii = 0, scan = 0;
  while (keys.size() < 64 && m_.keyboard().pop(ascii, scan)) keys.push_back({ascii, scan});
  {
    std::lock_guard lock(mu_);
    for (const MouseEvent& e : mouse) vt_->mouse(e);
    for (const KeyPair k : keys) vt_->key(k);
    std::string bytes = vt_->take_output();
    if (bytes.empty()) return;  // a key no terminal sends, a mouse the program did not ask for
    to_program_ += bytes;
    reading_ = false;
  }
  notify_io();
}

void PcTerminal::stop_threads() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    cv_.notify_all();
  }
  if (wake_) notify_io();
  m_.keyboard().wake_key_waiters();
  if (keys_.joinable()) keys_.join();
  if (io_.joinable()) io_.join();
}

void PcTerminal::wait_for_key() {
  m_.keyboard().wait_key(0ms);  // a key may be typed now
  for (;;) {
    const uint32_t seen = m_.keyboard().events();
    if (cut_short_ || !m_.powered()) return;
    uint8_t ascii = 0, scan = 0;
    if (m_.keyboard().pop(ascii, scan)) return;
    m_.keyboard().wait_events(seen);
  }
}

void PcTerminal::close(std::string_view failure) {
  stop_threads();
  if (!vt_) return;
  read_output();         // its last words
  m_.mouse().release();  // a click now is nobody's, and holds no script up
  if (!failure.empty() && !cut_short_) {
    {
      std::lock_guard lock(mu_);
      // On a line of its own, plain and with the cursor after it, whatever the program left.
      vt_->feed("\x1b[0m\x1b[?25h\r\n" + std::string(failure));
      publish_locked();
    }
    wait_for_key();
  }
  restore_screen();
  m_.keyboard().clear_waiting();
  vt_.reset();
  wake_.reset();
  slave_.reset();
  master_.reset();  // what is left on the terminal is hung up
}

void PcTerminal::cut_short() {
  cut_short_ = true;
  m_.keyboard().wake_key_waiters();
}

}  // namespace host
