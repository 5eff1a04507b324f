/*
 * Turns what arrives from one terminal into keys, mouse events and menu choices for a machine, and
 * lets that terminal be handed to another program and back. A single reader thread polls the
 * terminal, a wake descriptor and, for a remote seat, the client's socket, then passes decoded
 * events to an open notice, the open menu or the PC. lend() waits on cv_ until that thread is
 * parked, and take_back() releases it through back_. The parked thread still reads the client's
 * messages, which is how run_there(), blocked on another thread, learns that its job ended. The
 * state of lending and jobs is guarded by mu_.
 */
#include "seat.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "channel.h"
#include "machine/keyboard.h"
#include "overlay.h"

namespace host {
namespace {

// An eventfd adds up its writes, so repeated calls before a drain leave one readable descriptor.
// The descriptor does not block, and a full counter is readable anyway, so the result can be
// ignored.
void notify(int fd) {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
}

// One read resets the counter to zero, however many writes came before it. With nothing written it
// returns at once, because the descriptor does not block.
void drain(int fd) {
  uint64_t n = 0;
  [[maybe_unused]] const ssize_t got = ::read(fd, &n, sizeof n);
}

// What the host menu makes of a key typed while it is open.
HostMenu::Key menu_key_of(const TermEvent& e, char& ch) {
  ch = 0;
  if (e.kind == TermEvent::Kind::host_key) return HostMenu::Key::f12;
  if (e.key.ascii == 13) return HostMenu::Key::enter;
  if (e.key.ascii == 27) return HostMenu::Key::esc;
  // The ascii test matters: keypad 8 with Num Lock on also has scan code 72, but ascii 56, and
  // must reach the menu as the character 8.
  if (e.key.ascii == 0 && e.key.scan == 72) return HostMenu::Key::up;
  if (e.key.ascii == 0 && e.key.scan == 80) return HostMenu::Key::down;
  ch = static_cast<char>(e.key.ascii);
  return HostMenu::Key::other;
}

}  // namespace

// console_ is built on *t_, not on the parameter, which is null once moved from. This relies on t_
// being declared before console_.
TerminalSeat::TerminalSeat(std::unique_ptr<Terminal> t)
    : t_(std::move(t)),
      console_(*t_),
      back_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      cut_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TerminalSeat::TerminalSeat(std::unique_ptr<Terminal> t, machine::Fd in, machine::Fd out,
                           machine::Fd client)
    : in_(std::move(in)),
      out_(std::move(out)),
      client_(std::move(client)),
      t_(std::move(t)),
      console_(*t_),
      back_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      cut_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

// The reader uses the terminal, the console and the descriptors, so it is joined before any member
// is destroyed.
TerminalSeat::~TerminalSeat() {
  stop();
  // A terminal that is gone takes nothing more; one stopped with its client is the client's.
  if (gone_ || stopped_) t_->forget();
}

void TerminalSeat::start(SeatHost& host) {
  // Set before the thread exists, because read_loop() dereferences host_ without a check.
  host_ = &host;
  {
    // Marked running before it starts, so no lend can slip in before its first round.
    std::lock_guard lock(mu_);
    reader_ = true;
  }
  reader_thread_ = std::jthread([this](const std::stop_token& stop) {
    read_loop(stop);
    std::lock_guard lock(mu_);
    // However read_loop() returns, this releases a lend() that would otherwise wait for a reader
    // that can no longer park.
    reader_ = false;
    cv_.notify_all();
  });
}

void TerminalSeat::request_stop() {
  reader_thread_.request_stop();
  // The stop flag alone does not interrupt a poll without a timeout. A parked reader does not poll
  // this wake-up, so it ends only after take_back().
  t_->wake_input();
}

void TerminalSeat::stop() {
  // Makes stop() harmless before start() and on a second call, as when farewell() is followed by
  // the destructor.
  if (!reader_thread_.joinable()) return;
  request_stop();
  reader_thread_.join();
}

void TerminalSeat::show_notice(std::string_view text) {
  console_.show_notice(text);
  if (host_ != nullptr) host_->hold_live(*this, true);
}

bool TerminalSeat::record(const std::string& path, const std::string& term, std::string& error) {
  int cols = 80, rows = 25, pw = 0, ph = 0;
  t_->size(cols, rows, pw, ph);
  cast_ = CastWriter::open(path, cols, rows, term, error);
  if (!cast_) return false;
  Terminal* t = t_.get();
  CastWriter* cast = cast_.get();
  // The lambda keeps the last size it saw. If the terminal goes from 80x25 to 100x30, the resize
  // is recorded before the bytes that follow it, so a replay has the new size when it draws them.
  t->set_tap([t, cast, cols, rows](std::string_view bytes) mutable {
    int c = cols, r = rows, xp = 0, yp = 0;
    if (t->size(c, r, xp, yp) && (c != cols || r != rows)) {
      cols = c;
      rows = r;
      cast->resize(c, r);
    }
    cast->output(bytes);
  });
  return true;
}

std::string TerminalSeat::record_failure() { return cast_ ? cast_->failure() : std::string(); }

bool TerminalSeat::send(const ServerMessage& m) {
  // The reader's replies and other threads' messages share one socket; the lock keeps each message
  // whole.
  std::lock_guard lock(send_mu_);
  return client_ && send_message(client_.get(), m);
}

void TerminalSeat::tell(const std::string& line) {
  ServerMessage m;
  m.kind = ServerMsg::print;
  m.text = line;
  send(m);
}

void TerminalSeat::farewell(int status, bool detached, const std::string& text) {
  stop();
  // The terminal as it was found, before the client says anything on it.
  if (!gone_ && !stopped_) t_->lend();
  t_->forget();
  ServerMessage m;
  m.kind = ServerMsg::exit;
  m.number = static_cast<uint32_t>(status);
  m.flags = detached ? 1 : 0;
  m.text = text;
  send(m);
}

void TerminalSeat::lost(HostEvent::Kind why, int signal) {
  // Set before the event is posted, so whoever handles it already finds hung_up() true. Nothing
  // clears it again, and a detach leaves it alone.
  if (why == HostEvent::Kind::hang_up) gone_ = true;
  if (host_ != nullptr) host_->post({why, signal, this});
}

void TerminalSeat::lend() {
  {
    std::unique_lock lock(mu_);
    lent_ = true;
    t_->wake_input();
    // The wait gives up mu_, which the reader needs to set parked_. Only after it returns is
    // nobody else reading the terminal; a reader that never started or has ended counts as parked.
    cv_.wait(lock, [this] { return parked_ || !reader_; });
  }
  console_.suspend();
  if (!gone_) t_->lend();
}

std::optional<RunResult> TerminalSeat::run_there(const std::vector<std::string>& argv,
                                                 const std::string& cwd,
                                                 const std::vector<std::string>& env) {
  if (!remote()) return std::nullopt;
  ServerMessage m;
  m.kind = ServerMsg::run_job;
  m.args = argv;
  m.cwd = cwd;
  m.env = env;
  // Held from the reset to the wait, so the reader cannot store a job's end before this call is
  // ready for it.
  std::unique_lock lock(mu_);
  job_status_.reset();
  // If the client is gone or the send fails, this is false, the wait below returns at once and the
  // result is the hang-up one, status 129.
  job_running_ = !client_gone_ && send(m);
  // The reader thread, parked, reads the client's messages and hands the end over.
  cv_.wait(lock, [this] { return job_status_.has_value() || client_gone_ || !job_running_; });
  job_running_ = false;
  RunResult r;
  if (!job_status_) {
    r.status = 128 + SIGHUP;  // the client went with its terminal, and the job with both
    r.signal = SIGHUP;
    return r;
  }
  // This is a raw wait status: an exit with 3 gives status 3, and death by SIGTERM (15) gives
  // signal 15 and status 143. Anything else becomes 126.
  const int ws = *job_status_;
  if (WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
  else if (WIFSIGNALED(ws)) {
    r.signal = WTERMSIG(ws);
    r.status = 128 + r.signal;
  } else r.status = 126;
  return r;
}

void TerminalSeat::end_there(int signal) {
  {
    std::lock_guard lock(mu_);
    if (!job_running_) return;
  }
  ServerMessage m;
  m.kind = ServerMsg::end_job;
  m.number = static_cast<uint32_t>(signal);
  send(m);
}

void TerminalSeat::take_back(std::string_view program, int status) {
  // lent_ is still true here, so the reader stays parked and cannot swallow the key this waits
  // for.
  if (status != 0 && !cut_short_ && !gone_ &&
      !t_->show_and_wait_key(
          host_failure_line(program, status, t_->profile().style.glyphs == nullptr), cut_.get()))
    lost(HostEvent::Kind::hang_up);
  if (!gone_) t_->take_back();
  console_.resume();
  std::lock_guard lock(mu_);
  // Cleared only after the terminal and console are restored, so the reader does not resume on a
  // terminal still set up for the program.
  lent_ = false;
  // The parked reader sleeps in poll, where a condition variable cannot wake it.
  notify(back_.get());
  cv_.notify_all();
}

void TerminalSeat::cut_short() {
  // The flag covers a take_back() that has not yet reached its wait, the descriptor one already
  // waiting. Setting the flag first leaves no gap between them.
  cut_short_ = true;
  notify(cut_.get());
}

bool TerminalSeat::client_news() {
  ServerMessage m;
  std::vector<machine::Fd> fds;
  const Received r = receive_message(client_.get(), m, fds);
  if (r == Received::malformed) return true;  // dropped: nothing of it is trusted
  if (r != Received::message) {
    {
      std::lock_guard lock(mu_);
      // Set under mu_ so that run_there() cannot miss it between testing its condition and going
      // to sleep.
      client_gone_ = true;
      cv_.notify_all();
    }
    lost(HostEvent::Kind::detach);
    return false;
  }
  switch (m.kind) {
    case ServerMsg::resize: t_->resized(); break;
    case ServerMsg::stop: {
      // The client stops once the terminal is its own again; a terminal lent to a HOST
      // program is the program's, which the client stops with itself.
      bool lent = false;
      {
        std::lock_guard lock(mu_);
        lent = lent_;
      }
      if (!lent && !stopped_ && !gone_) {
        console_.suspend();
        t_->lend();
        stopped_ = true;
      }
      ServerMessage ok;
      ok.kind = ServerMsg::stopped;
      send(ok);
      break;
    }
    case ServerMsg::resume:
      // A stop that came while the terminal was lent never set stopped_, so its resume leaves the
      // program's terminal alone.
      if (stopped_) {
        stopped_ = false;
        t_->take_back();
        console_.resume();
      }
      break;
    case ServerMsg::hang_up: lost(HostEvent::Kind::hang_up); break;
    // Despite its name, this message carries a signal number and is posted as a signal event, not
    // as a detach.
    case ServerMsg::detach: lost(HostEvent::Kind::signal, static_cast<int>(m.number)); break;
    case ServerMsg::job_ended: {
      std::lock_guard lock(mu_);
      // A report that arrives with no job running is dropped.
      if (job_running_) job_status_ = static_cast<int>(m.number);
      cv_.notify_all();
      break;
    }
    default: break;  // no other message is the client's to send now
  }
  return true;
}

void TerminalSeat::park_if_lent() {
  std::unique_lock lock(mu_);
  if (!lent_) return;
  parked_ = true;
  cv_.notify_all();
  bool client = remote() && !client_gone_;
  while (lent_) {
    // Released while polling, since take_back() and client_news() both lock mu_.
    lock.unlock();
    // Only a hang-up or an error is asked of the terminal: what is typed is the program's.
    // A client's terminal is watched by the client, which says what becomes of it.
    const bool watch = !remote() && !gone_;
    // No events are requested, yet poll still reports a hang-up or an error. An entry with
    // descriptor -1 is ignored and its revents stay 0.
    pollfd fds[3] = {{watch ? t_->in_fd() : -1, 0, 0},
                     {back_.get(), POLLIN, 0},
                     {client ? client_.get() : -1, POLLIN, 0}};
    ::poll(fds, 3, -1);
    // lost() sets gone_, so the next round stops watching the terminal; otherwise poll would
    // return at once each time and post the event again.
    if (fds[0].revents != 0) lost(HostEvent::Kind::hang_up);
    if (fds[2].revents != 0) client = client_news();
    drain(back_.get());
    lock.lock();
  }
  // If lend() comes again before the loop sees lent_ false, it finds parked_ still true and the
  // loop simply goes on.
  parked_ = false;
}

void TerminalSeat::sync_leds() {
  uint8_t bits = 0;
  if (!t_->leds(bits)) return;
  machine::Machine& m = host_->machine();
  const uint8_t flags = m.keyboard().shift_flags();
  // Mask 0x70 covers the Scroll, Num and Caps Lock bits. With flags 0x23 and bits 0x40 the result
  // is 0x43: the lock bits are replaced and the held shift keys kept.
  const uint8_t want = static_cast<uint8_t>((flags & ~0x70u) | bits);
  if (want != flags) m.keyboard().set_shift_flags(want);
}

void TerminalSeat::read_loop(const std::stop_token& stop) {
  SeatHost& host = *host_;
  const machine::Machine& m = host.machine();
  TermDecoder dec;
  std::vector<TermEvent> events;
  std::vector<KeyPair> burst;
  uint8_t lock_bits = 0;
  const int idle_ms = t_->leds(lock_bits) ? 500 : -1;
  bool client = remote();
  sync_leds();
  // Called before a paste or the menu opening as well, so that keys typed earlier in the same read
  // reach the host first.
  auto send_burst = [&] {
    if (burst.empty()) return;
    host.type_live(*this, burst);
    burst.clear();
  };
  auto sync_hold = [&] { host.hold_live(*this, !console_.pc_shown()); };
  while (!stop.stop_requested() && m.powered()) {
    park_if_lent();
    if (stop.stop_requested()) break;
    // A terminal gone, or one its stopped client has, is not read.
    const bool read = !gone_ && !stopped_;
    pollfd fds[3] = {{read ? t_->in_fd() : -1, POLLIN, 0},
                     {t_->wake_fd(), POLLIN, 0},
                     {client ? client_.get() : -1, POLLIN, 0}};
    // An unfinished sequence sets the shortest wait, so that a lone Esc is flushed when it runs
    // out. Otherwise the wait is 500 ms if lock lights can be read, or endless.
    const int n = ::poll(fds, 3, dec.pending() && read ? dec.pending_ms() : read ? idle_ms : -1);
    if (stop.stop_requested()) break;
    if (t_->take_resized() && !stopped_) console_.redraw();
    if (fds[1].revents & POLLIN) t_->drain_wake();
    if (fds[2].revents != 0) client = client_news();
    if (!read) continue;
    events.clear();
    if (n > 0 && (fds[0].revents & POLLIN)) {
      char buf[4096];
      const ssize_t r = ::read(t_->in_fd(), buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      // End of input and a read error both mean the terminal is gone.
      if (r <= 0) {
        lost(HostEvent::Kind::hang_up);
        if (remote()) continue;  // the client says the rest
        break;
      }
      dec.feed(std::string_view(buf, static_cast<size_t>(r)), events);
    } else if (n > 0 && (fds[0].revents & (POLLHUP | POLLERR))) {
      lost(HostEvent::Kind::hang_up);
      if (remote()) continue;
      break;
    } else if (n == 0 && dec.pending()) {
      dec.flush(events);
    }
    for (const TermEvent& e : events) {
      switch (e.kind) {
        // Handled ahead of the notice and the menu, as pastes are, so neither an answer from the
        // terminal nor a paste closes a notice or acts as a menu key.
        case TermEvent::Kind::mode_report: t_->mode_answered(e.mode, e.mode_state); continue;
        case TermEvent::Kind::paste:
          send_burst();
          host.type_live(*this, e.paste);
          continue;
        case TermEvent::Kind::paste_too_long:
          send_burst();
          host.not_typed(*this, e.paste_size);
          continue;
        default: break;
      }
      if (console_.notice_open()) {
        // The key that closes the notice is used up and does not reach the PC; mouse events leave
        // the notice open.
        if (e.kind != TermEvent::Kind::mouse) console_.close_notice();
        sync_hold();
        continue;
      }
      if (console_.menu_open()) {
        if (e.kind == TermEvent::Kind::mouse) continue;
        char ch = 0;
        const HostMenu::Key k = menu_key_of(e, ch);
        switch (console_.menu_key(k, ch)) {
          case HostMenu::Choice::none: break;
          case HostMenu::Choice::power_off:
            console_.close_menu();  // a recording of the session ends on the PC's screen
            host.post({HostEvent::Kind::power_off, 0, this});
            return;
          case HostMenu::Choice::detach:
            console_.close_menu();
            host.post({HostEvent::Kind::detach, 0, this});
            return;
          case HostMenu::Choice::take_keyboard:
            console_.close_menu();
            host.take_keyboard(*this);
            break;
          case HostMenu::Choice::redraw:
          case HostMenu::Choice::back: console_.close_menu(); break;
          case HostMenu::Choice::screenshot:
            console_.menu_status(host.screenshot_for_menu());
            break;
          case HostMenu::Choice::send_f12:
            console_.close_menu();
            // This pair is the PC's code for F12, which the host otherwise keeps for its menu. It
            // leaves with the next burst, after the hold is lifted below.
            burst.push_back(KeyPair{0, 0x86});
            break;
        }
        sync_hold();
        continue;
      }
      switch (e.kind) {
        case TermEvent::Kind::host_key:
          send_burst();
          console_.open_menu(host.menu_extras(*this));
          sync_hold();
          break;
        case TermEvent::Kind::mouse: {
          MouseEvent me = e.mouse;
          if (console_.to_pc_cell(me.row, me.column)) host.mouse(*this, me);
          break;
        }
        case TermEvent::Kind::key: burst.push_back(e.key); break;
        default: break;
      }
    }
    send_burst();
    sync_hold();
    sync_leds();
  }
}

}  // namespace host
