// Where the machine's screen is shown.
#pragma once

#include <cstdint>
#include <mutex>

#include "screen.h"

namespace host {

class Console {
 public:
  virtual ~Console() = default;
  // A complete frame (the monitor never passes one drawn while the display was disabled).
  virtual void show(const Frame& f) { (void)f; }
  virtual void bell() {}
};

// No terminal: keeps the last frame shown, which is what the dump of a headless run writes.
class HeadlessConsole : public Console {
 public:
  void show(const Frame& f) override {
    std::lock_guard lock(mu_);
    last_ = f;
    ++frames_;
  }
  Frame last() const {
    std::lock_guard lock(mu_);
    return last_;
  }
  uint64_t frames() const {
    std::lock_guard lock(mu_);
    return frames_;
  }

 private:
  mutable std::mutex mu_;
  Frame last_;
  uint64_t frames_ = 0;
};

}  // namespace host
