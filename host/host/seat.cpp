#include "seat.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "overlay.h"

namespace host {
namespace {

void notify(int fd) {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
}

// What the host menu makes of a key typed while it is open.
HostMenu::Key menu_key_of(const TermEvent& e, char& ch) {
  ch = 0;
  if (e.kind == TermEvent::Kind::host_key) return HostMenu::Key::f12;
  if (e.key.ascii == 13) return HostMenu::Key::enter;
  if (e.key.ascii == 27) return HostMenu::Key::esc;
  if (e.key.ascii == 0 && e.key.scan == 72) return HostMenu::Key::up;
  if (e.key.ascii == 0 && e.key.scan == 80) return HostMenu::Key::down;
  ch = static_cast<char>(e.key.ascii);
  return HostMenu::Key::other;
}

}  // namespace

TerminalSeat::TerminalSeat(std::unique_ptr<Terminal> t)
    : t_(std::move(t)),
      console_(*t_),
      back_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      cut_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TerminalSeat::~TerminalSeat() { stop(); }

void TerminalSeat::start(SeatHost& host) {
  host_ = &host;
  {
    // Marked running before it starts, so no lend can slip in before its first round.
    std::lock_guard lock(mu_);
    reader_ = true;
  }
  reader_thread_ = std::jthread([this](const std::stop_token& stop) {
    read_loop(stop);
    std::lock_guard lock(mu_);
    reader_ = false;
    cv_.notify_all();
  });
}

void TerminalSeat::request_stop() {
  reader_thread_.request_stop();
  t_->wake_input();
}

void TerminalSeat::stop() {
  if (!reader_thread_.joinable()) return;
  request_stop();
  reader_thread_.join();
}

void TerminalSeat::show_notice(std::string_view text) {
  console_.show_notice(text);
  if (host_ != nullptr) host_->hold_live(true);
}

void TerminalSeat::lend() {
  {
    std::unique_lock lock(mu_);
    lent_ = true;
    t_->wake_input();
    cv_.wait(lock, [this] { return parked_ || !reader_; });
  }
  console_.suspend();
  t_->lend();
}

void TerminalSeat::take_back(std::string_view program, int status) {
  if (status != 0 && !cut_short_ &&
      !t_->show_and_wait_key(
          host_failure_line(program, status, t_->profile().style.glyphs == nullptr), cut_.get()))
    hung_up();
  t_->take_back();
  console_.resume();
  std::lock_guard lock(mu_);
  lent_ = false;
  notify(back_.get());
  cv_.notify_all();
}

void TerminalSeat::cut_short() {
  cut_short_ = true;
  notify(cut_.get());
}

void TerminalSeat::hung_up() {
  if (host_ != nullptr) host_->post({HostEvent::Kind::hang_up});
}

void TerminalSeat::park_if_lent() {
  std::unique_lock lock(mu_);
  if (!lent_) return;
  parked_ = true;
  cv_.notify_all();
  bool gone = false;
  while (lent_) {
    lock.unlock();
    // Only a hang-up or an error is asked for: what is typed is the program's.
    pollfd fds[2] = {{gone ? -1 : t_->in_fd(), 0, 0}, {back_.get(), POLLIN, 0}};
    ::poll(fds, 2, -1);
    if (fds[0].revents != 0) {
      gone = true;
      hung_up();
    }
    uint64_t n = 0;
    [[maybe_unused]] const ssize_t got = ::read(back_.get(), &n, sizeof n);
    lock.lock();
  }
  parked_ = false;
}

void TerminalSeat::sync_leds() {
  uint8_t bits = 0;
  if (!t_->leds(bits)) return;
  machine::Machine& m = host_->machine();
  const uint8_t flags = m.shift_flags();
  const uint8_t want = static_cast<uint8_t>((flags & ~0x70u) | bits);
  if (want != flags) m.set_shift_flags(want);
}

void TerminalSeat::read_loop(const std::stop_token& stop) {
  SeatHost& host = *host_;
  const machine::Machine& m = host.machine();
  TermDecoder dec;
  std::vector<TermEvent> events;
  std::vector<KeyPair> burst;
  uint8_t lock_bits = 0;
  const int idle_ms = t_->leds(lock_bits) ? 500 : -1;
  sync_leds();
  auto send = [&] {
    if (burst.empty()) return;
    host.type_live(burst);
    burst.clear();
  };
  auto sync_hold = [&] { host.hold_live(!console_.pc_shown()); };
  while (!stop.stop_requested() && m.powered()) {
    park_if_lent();
    if (stop.stop_requested()) break;
    pollfd fds[2] = {{t_->in_fd(), POLLIN, 0}, {t_->wake_fd(), POLLIN, 0}};
    const int n = ::poll(fds, 2, dec.pending() ? dec.pending_ms() : idle_ms);
    if (stop.stop_requested()) break;
    if (t_->take_resized()) console_.redraw();
    if (fds[1].revents & POLLIN) t_->drain_wake();
    events.clear();
    if (n > 0 && (fds[0].revents & POLLIN)) {
      char buf[4096];
      const ssize_t r = ::read(t_->in_fd(), buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        hung_up();
        break;
      }
      dec.feed(std::string_view(buf, static_cast<size_t>(r)), events);
    } else if (n > 0 && (fds[0].revents & (POLLHUP | POLLERR))) {
      hung_up();
      break;
    } else if (n == 0 && dec.pending()) {
      dec.flush(events);
    }
    for (const TermEvent& e : events) {
      switch (e.kind) {
        case TermEvent::Kind::mode_report: t_->mode_answered(e.mode, e.mode_state); continue;
        case TermEvent::Kind::paste:
          send();
          host.type_live(e.paste);
          continue;
        case TermEvent::Kind::paste_too_long:
          send();
          host.not_typed(e.paste_size);
          continue;
        default: break;
      }
      if (console_.notice_open()) {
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
            host.post({HostEvent::Kind::power_off});
            return;
          case HostMenu::Choice::redraw:
          case HostMenu::Choice::back: console_.close_menu(); break;
          case HostMenu::Choice::screenshot:
            console_.menu_status(host.screenshot_for_menu());
            break;
          case HostMenu::Choice::send_f12:
            console_.close_menu();
            burst.push_back(KeyPair{0, 0x86});
            break;
        }
        sync_hold();
        continue;
      }
      switch (e.kind) {
        case TermEvent::Kind::host_key:
          send();
          console_.open_menu();
          sync_hold();
          break;
        case TermEvent::Kind::mouse: {
          MouseEvent me = e.mouse;
          if (console_.to_pc_cell(me.row, me.column)) host.mouse(me);
          break;
        }
        case TermEvent::Kind::key: burst.push_back(e.key); break;
        default: break;
      }
    }
    send();
    sync_hold();
    sync_leds();
  }
}

}  // namespace host
