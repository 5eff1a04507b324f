#include "monitor.h"
#include "machine/keyboard.h"
#include "machine/memory.h"
#include "machine/video.h"
#include "machine/wait.h"

#include <algorithm>
#include <chrono>

namespace host {

using namespace std::chrono_literals;

void ConsoleList::add(Console* c) {
  std::lock_guard lock(mu_);
  if (last_) c->show(*last_);
  consoles_.push_back(c);
}

void ConsoleList::remove(Console* c) {
  std::lock_guard lock(mu_);
  std::erase(consoles_, c);
}

void ConsoleList::show(const Frame& f) {
  std::lock_guard lock(mu_);
  last_ = f;
  for (Console* c : consoles_) c->show(f);
}

void ConsoleList::bell() {
  std::lock_guard lock(mu_);
  for (Console* c : consoles_) c->bell();
}

void monitor(const machine::Machine& m, ConsoleList& consoles, const std::stop_token& stop) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kFrame = 16ms;
  // A change after a quiet spell is shown once the program is done drawing: at its key wait,
  // or this much later for one that draws on without one. Shown at once, a menu's bar move
  // published row by row went out as two frames, the first of them half drawn.
  constexpr auto kSettle = 2ms;
  uint32_t seen = m.memory().change_count() + 1;  // the first frame is shown at once
  uint32_t beeps = m.video().beep_count();
  bool pending = true;
  Clock::time_point due = Clock::now();
  Clock::time_point shown = due - kFrame;
  while (!stop.stop_requested() && m.powered()) {
    const uint32_t now = m.memory().change_count();
    if (now != seen) {
      seen = now;
      if (!pending) due = std::max(Clock::now() + kSettle, shown + kFrame);
      pending = true;
    }
    if (m.video().beep_count() != beeps) {
      beeps = m.video().beep_count();
      consoles.bell();
    }
    // A display turned back on is a port write, which the program's next touch publishes.
    const bool showable = pending && m.video().display_enabled();
    if (showable && (m.keyboard().waiting_for_key() || Clock::now() >= due)) {
      consoles.show(capture(m));
      shown = Clock::now();
      pending = false;
      continue;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now());
    m.memory().wait_change(seen, showable ? std::max(left + 1ms, 0ms) : machine::kForever);
  }
}

}  // namespace host
