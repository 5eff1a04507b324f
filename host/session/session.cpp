/*
 * Runs a machine's command lines on one thread, plays a script of keys, pauses, clicks and dumps
 * on a second, and moves live keystrokes into the BIOS buffer on a third. Callers hand over work
 * through queues guarded by mu_ and announced on cv_, while the keyboard's event count wakes the
 * two typing threads. The script goes first: live keys move while its queue is empty and nothing
 * of it is in flight. Progress shows in phase_ and through the notify descriptor, on which
 * wait_end() sleeps. stop() sets one flag and then has to break every kind of sleep before it can
 * join.
 */
#include "session.h"

#include "screen.h"

#include "common/launcher_status.h"
#include "machine/bytes.h"
#include "machine/dos.h"
#include "machine/keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <utility>

namespace host {

using namespace std::chrono_literals;

// The parameter is moved from before runner_ is built, so runner_ reads settings_, which must stay
// declared ahead of it in the class.
Session::Session(machine::Machine& m, SessionSettings settings)
    : m_(m),
      settings_(std::move(settings)),
      runner_(m, settings_.stdio,
              settings_.environment ? *settings_.environment : Environment::own()),
      interp_(m, runner_),
      mouse_(m) {
  interp_.set_stop_flag(&stop_);
  if (settings_.console_output)
    runner_.set_output([this](std::string_view text) { interp_.program_output(text); });
  runner_.set_lender(settings_.lender);
}

std::string Session::program() const { return running() ? m_.dos().program() : std::string(); }

std::string Session::failure(bool error_output) const {
  const std::string program = interp_.last_program();
  if (program.empty()) return {};
  // "C:\\START.EXE" from the site, "START" from the suite's own programs.
  std::string_view name = std::string_view(program).substr(program.rfind('\\') + 1);
  // Without a backslash rfind gives npos, and npos + 1 wraps to 0, so the whole string is kept; a
  // missing dot keeps it too. Both forms end as "START".
  name = name.substr(0, name.find('.'));
  if (interp_.status() == common::kLauncherNoModules && machine::ascii_upper(name) == "START") {
    // Most likely pchost was started in a folder that is no site: say which, and what to try.
    std::string where = interp_.prompt();  // "C:\>", "C:\SITE>"
    where.pop_back();
    // With the ">" gone, "C:\" has 3 characters and becomes "C:", while "C:\SITE" has 7 and stays.
    if (where.size() == 3) where.pop_back();
    std::string folder;
    if (m_.dos().resolve(".", folder, true) != machine::DosError::none) folder.clear();
    return "pchost: no module description files for the MAIN MENU in " + where +
           (folder.empty() ? "" : " (" + folder + ")") + "; try pchost --demo\n";
  }
  return error_output ? failure_report(program, interp_.status(), runner_.error_tail())
                      : std::string();
}

// The threads use this object's members, and destroying a std::thread that is still joinable ends
// the process, so they are joined first.
Session::~Session() { stop(); }

// To be called once. last_typed_ is set before the feeder exists, so it needs no lock, and a pause
// that opens the script counts from here.
void Session::start() {
  last_typed_ = std::chrono::steady_clock::now();
  interp_thread_ = std::thread([this] { interpreter_main(); });
  feeder_thread_ = std::thread([this] { feeder_main(); });
  live_thread_ = std::thread([this] { live_main(); });
}

void Session::enqueue(std::string line) {
  std::lock_guard lock(mu_);
  commands_.push_back(std::move(line));
  // Threads with different conditions share cv_, so notify_one could wake one that has no use for
  // the news and leave the right one asleep.
  cv_.notify_all();
}

// The interpreter thread reads this once, after its last command line; a later change has no
// effect.
void Session::set_prompt_after(bool prompt) {
  std::lock_guard lock(mu_);
  settings_.prompt_after = prompt;
}

void Session::close_commands() {
  std::lock_guard lock(mu_);
  commands_closed_ = true;
  cv_.notify_all();
}

void Session::add_keys(std::vector<ScriptItem> items) {
  std::lock_guard lock(mu_);
  keys_.insert(keys_.end(), items.begin(), items.end());
  cv_.notify_all();
}

// Wakes the feeder even with no key left, so that it goes on to tell the host when the machine
// next waits for a key.
void Session::close_keys() {
  std::lock_guard lock(mu_);
  keys_closed_ = true;
  cv_.notify_all();
}

// Queueing and moving share one lock, so live_main() cannot put a later key in front of an earlier
// one.
bool Session::type_live(std::span<const KeyPair> keys) {
  std::lock_guard lock(mu_);
  if (!live_.push(keys)) return false;
  // What may go in now goes from the caller's thread: a key press reaches the program that
  // waits for it without a hop through the type-ahead thread, which takes what is left.
  if (live_may_go()) push_live();
  if (!live_.empty()) cv_.notify_all();
  return true;
}

void Session::hold_live(bool held) {
  std::lock_guard lock(mu_);
  if (live_held_ == held) return;
  live_held_ = held;
  cv_.notify_all();
}

size_t Session::live_waiting() const {
  std::lock_guard lock(mu_);
  return live_.size();
}

// A line leaves the queue and phase_ changes under the same lock, so a line just taken never looks
// finished. At the interactive prompt this is false until the interpreter ends.
bool Session::done() const {
  std::lock_guard lock(mu_);
  return phase_ == Phase::finished || (commands_.empty() && phase_ == Phase::waiting);
}

bool Session::finished() const {
  std::lock_guard lock(mu_);
  return phase_ == Phase::finished;
}

bool Session::idle() const {
  {
    // Released before done() is called, which locks mu_ itself; the mutex is not recursive.
    std::lock_guard lock(mu_);
    if (!keys_.empty() || key_in_flight_ || !live_.empty()) return false;
  }
  return m_.keyboard().waiting_for_key() || done();
}

bool Session::script_used_up_waiting() const {
  {
    std::lock_guard lock(mu_);
    // key_in_flight_ covers the moment when an item has left the queue but has not yet reached the
    // machine.
    if (!keys_closed_ || !keys_.empty() || key_in_flight_ || phase_ == Phase::finished)
      return false;
  }
  return m_.keyboard().waiting_for_key() && !interp_.at_prompt();
}

bool Session::script_used_up_at_prompt() const {
  {
    std::lock_guard lock(mu_);
    if (!keys_closed_ || !keys_.empty() || key_in_flight_ || phase_ == Phase::finished)
      return false;
  }
  return m_.keyboard().waiting_for_key() && interp_.at_prompt();
}

size_t Session::keys_left() const {
  std::lock_guard lock(mu_);
  size_t n = 0;
  for (const auto& k : keys_)
    if (k.kind == ScriptItem::Kind::key) ++n;
  return n;
}

std::vector<std::string> Session::take_errors() {
  std::lock_guard lock(mu_);
  return std::exchange(errors_, {});
}

bool Session::wait_until(const std::function<bool()>& pred,
                         std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Asked before the clock, so a timeout of 0 still gives one look. mu_ is not held here, so
    // pred may call done() or idle().
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
}

// The first match wins: once the script has asked for power-off, the answer stays so even after
// the interpreter ends.
Ending Session::ending(const EndRules& rules) const {
  if (power_off_asked_) return Ending::power_off_asked;
  if (finished()) return Ending::finished;
  if (rules.used_up_at_prompt && script_used_up_at_prompt()) return Ending::keys_used_up_at_prompt;
  if (rules.used_up_waiting && script_used_up_waiting()) return Ending::keys_used_up_waiting;
  return Ending::running;
}

Ending Session::wait_end(const EndRules& rules, std::span<const int> more,
                         const std::function<bool()>& host_ends,
                         std::chrono::steady_clock::time_point until) const {
  std::vector<pollfd> fds;
  if (settings_.notify_fd >= 0) fds.push_back({settings_.notify_fd, POLLIN, 0});
  for (int fd : more) fds.push_back({fd, POLLIN, 0});
  for (;;) {
    int ms = -1;
    if (until != std::chrono::steady_clock::time_point::max()) {
      // Rounded up: 0.4 ms left cut down to 0 would end the wait early, before the time given.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return ending(rules);
      // Capped at a day, 86,400,000 ms, to fit poll's int; a later deadline just takes another
      // round.
      ms = static_cast<int>(std::min<int64_t>(left.count(), 24 * 3600 * 1000));
    }
    ::poll(fds.data(), fds.size(), ms);
    // Drained before the state is looked at, so a write that comes after the look wakes the next
    // poll. The read follows every wake, whichever descriptor caused it, so this one must be
    // non-blocking.
    if (settings_.notify_fd >= 0) {
      uint64_t news = 0;
      [[maybe_unused]] const ssize_t got = ::read(settings_.notify_fd, &news, sizeof news);
    }
    const bool host = host_ends();
    const Ending end = ending(rules);
    if (host || end != Ending::running) return end;
  }
}

void Session::notify() const {
  if (settings_.notify_fd < 0) return;
  // An eventfd takes exactly 8 bytes and adds them to its count, so several notices before a wake
  // merge into one.
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(settings_.notify_fd, &one, sizeof one);
}

void Session::stop(int signal) {
  // Set before any sleeper is woken, so that each finds it when it looks again. A second call
  // finds no joinable thread and does little more than repeat the wake-ups.
  stop_ = true;
  runner_.cut_short();
  {
    // stop_ changes outside the lock, so a thread could have tested it and be about to sleep;
    // taking mu_ here keeps that thread from missing the wake-up.
    std::lock_guard lock(mu_);
    cv_.notify_all();
  }
  m_.keyboard().wake_key_waiters();  // the interpreter's and the typist's sleeps
  // A program started just before the flag was seen still gets ended: retry until the
  // interpreter thread is out.
  while (interp_thread_.joinable()) {
    runner_.terminate(signal);
    bool running = true;
    {
      std::unique_lock lock(mu_);
      const auto ended = [this] { return phase_ == Phase::finished; };
      running = !ended();
      if (running) cv_.wait_for(lock, 20ms, ended);
      running = !ended();
    }
    if (!running) interp_thread_.join();
  }
  if (feeder_thread_.joinable()) feeder_thread_.join();
  if (live_thread_.joinable()) live_thread_.join();
}

void Session::interpreter_main() {
  for (;;) {
    std::string line, next;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return stop_ || !commands_.empty() || commands_closed_; });
      if (stop_) break;
      if (commands_.empty()) break;  // closed and done
      line = std::move(commands_.front());
      commands_.pop_front();
      // Copied, not moved: the line stays queued for its own turn. With A and B queued, A runs
      // while B is prepared, and the next round takes B.
      if (!commands_.empty()) next = commands_.front();
      phase_ = Phase::line;
    }
    // The next program of the list starts while this one runs; it waits to be reached.
    if (!next.empty()) interp_.prepare(next);
    interp_.typed(line);
    interp_.run_queued();
    {
      std::lock_guard lock(mu_);
      phase_ = Phase::waiting;
    }
    // EXIT ends the loop even with lines still queued; they are not run.
    if (interp_.exited() || stop_) break;
  }
  bool prompt = false;
  {
    std::lock_guard lock(mu_);
    prompt = settings_.prompt_after;
  }
  if (prompt && !interp_.exited() && !stop_) {
    {
      std::lock_guard lock(mu_);
      phase_ = Phase::prompt;
    }
    interp_.interactive();
  }
  {
    std::lock_guard lock(mu_);
    // Set before notify(), so a host woken by it already sees finished(). stop() waits for this
    // phase before it joins.
    phase_ = Phase::finished;
    cv_.notify_all();
  }
  notify();
}

void Session::feeder_main() {
  for (;;) {
    // Read before looking: a program that starts to wait after the look ends the sleep below.
    const uint32_t events = m_.keyboard().events();
    std::unique_lock lock(mu_);
    if (stop_) return;
    if (keys_.empty() && !keys_closed_) {
      cv_.wait(lock, [this] { return stop_ || !keys_.empty() || keys_closed_; });
      continue;
    }
    if (!m_.powered()) return;
    // A pause of 0 ms is not taken here; it waits its turn like a key and then does nothing.
    if (!keys_.empty() && keys_.front().kind == ScriptItem::Kind::wait && keys_.front().ms > 0) {
      // A recorded pause: the next key is not typed before its time, whoever waits.
      const auto until = last_typed_ + std::chrono::milliseconds(keys_.front().ms);
      // The time counts from the last key, not from now: after a key at 10.0 s, a 500 ms pause
      // reached at 10.3 s ends at 10.5 s. Marking it in flight keeps live keys out meanwhile.
      keys_.pop_front();
      key_in_flight_ = true;
      // Tests stop_ alone, so other news on cv_ does not shorten the pause.
      cv_.wait_until(lock, until, [this] { return stop_.load(); });
      key_in_flight_ = false;
      if (keys_.empty()) cv_.notify_all();
      continue;
    }
    if (!m_.keyboard().waiting_for_key()) {
      // Let go before sleeping on the keyboard, or each caller that needs mu_ would hang until the
      // machine's next key event.
      lock.unlock();
      m_.keyboard().wait_events(events);
      continue;
    }
    if (keys_.empty()) {
      // Used up while something waits: the host decides whether that ends the run.
      lock.unlock();
      notify();
      m_.keyboard().wait_events(events);
      continue;
    }
    ScriptItem item = std::move(keys_.front());
    keys_.pop_front();
    key_in_flight_ = item.kind == ScriptItem::Kind::key || item.kind == ScriptItem::Kind::click ||
                     item.kind == ScriptItem::Kind::wheel;
    lock.unlock();
    switch (item.kind) {
      case ScriptItem::Kind::key:
        m_.keyboard().push(item.key.ascii, item.key.scan);
        last_typed_ = std::chrono::steady_clock::now();
        break;
      case ScriptItem::Kind::wait: break;
      // The script counts from 1 and click() is given counts from 0: row 5, column 10 goes in as
      // 4, 9.
      case ScriptItem::Kind::click: mouse_.click(item.row - 1, item.column - 1); break;
      case ScriptItem::Kind::wheel: mouse_.wheel(item.steps); break;
      case ScriptItem::Kind::power_off:
        power_off_asked_ = true;
        notify();
        return;  // the keys after it are never typed
      case ScriptItem::Kind::shot: {
        std::string error;
        if (!write_screenshot(m_, item.file, error)) {
          // The file was written without mu_, so slow disks hold up no one; errors_ is shared with
          // take_errors() and needs it.
          std::lock_guard l(mu_);
          errors_.push_back(error);
        }
        break;
      }
      case ScriptItem::Kind::dump: {
        std::string error;
        if (!write_dump(item.file, capture(m_), error)) {
          std::lock_guard l(mu_);
          errors_.push_back(error);
        }
        break;
      }
    }
    lock.lock();
    key_in_flight_ = false;
    if (keys_.empty()) cv_.notify_all();  // live keys held behind the script may go
  }
}

bool Session::live_may_go() const {
  return !live_.empty() && !live_held_ && keys_.empty() && !key_in_flight_ && !stop_ &&
         m_.powered();
}

// With 12 keys in the buffer there is room for 3, so of 5 live keys three go in and two stay
// queued.
void Session::push_live() {
  // The BIOS buffer's ring has 16 slots, one always free.
  constexpr int kBiosKeys = 15;
  // One by one, so that a key the buffer refuses (a program filled it since the look) stays
  // first in the queue.
  for (int room = kBiosKeys - m_.keyboard().keys_waiting(); room > 0 && !live_.empty(); --room) {
    const KeyPair k = live_.front();
    if (!m_.keyboard().push(k.ascii, k.scan)) break;
    live_.pop();
    // Called with mu_ held, so the callback must not call back into methods of the session that
    // lock it.
    if (settings_.live_typed) settings_.live_typed(k);
  }
}

void Session::live_main() {
  for (;;) {
    // Read before looking: a key taken after the look ends the sleep below.
    const uint32_t events = m_.keyboard().events();
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] {
      return stop_ || (!live_.empty() && !live_held_ && keys_.empty() && !key_in_flight_);
    });
    // Power is tested after the wait, not in its condition: keys queued for a machine that is off
    // end this thread.
    if (stop_ || !m_.powered()) return;
    push_live();
    if (live_.empty()) continue;
    lock.unlock();
    m_.keyboard().wait_events(events);  // full: until a program takes a key
  }
}

}  // namespace host
