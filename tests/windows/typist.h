// Helpers of the window tests: their colours and text arrays, and looking at the screen while
// the routine under test waits for a key, then typing.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "machine/keyboard.h"
#include "machine/machine.h"
#include "machine/memory.h"
#include "machine/video.h"
#include "testsupport/golden.h"
#include "toolkit/toolkit.h"

namespace wintest {

using Keys = std::vector<std::pair<uint8_t, uint8_t>>;

// Text, frame and help-line colours told apart.
inline std::vector<int16_t> test_colours() {
  auto c = toolkit::default_colours(true);
  c[8] = 0x1A;
  c[9] = 0x1E;
  c[10] = 0x1F;
  return c;
}
inline const golden::Legend kLegend{{'.', 7}, {'F', 0x1F}, {'T', 0x1E}, {'H', 0x1A}};

// The routines' text arrays start at element 1.
inline std::vector<std::string> lines_of(const std::vector<std::string>& v) {
  std::vector<std::string> out(v.size() + 1);
  out[0] = "element 0 is never shown";
  for (size_t i = 0; i < v.size(); ++i) out[i + 1] = v[i];
  return out;
}

inline bool waiting_for_key(const machine::Machine& m) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!m.keyboard().waiting_for_key() && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return m.keyboard().waiting_for_key();
}

// A helper thread: at the first key wait it runs inspect, then types the keys.
class Typist {
 public:
  Typist(machine::Machine& m, std::function<void()> inspect, Keys keys)
      : thread_([&m, inspect = std::move(inspect), keys = std::move(keys)] {
          EXPECT_TRUE(waiting_for_key(m)) << "the routine never waited for a key";
          inspect();
          for (auto [a, s] : keys) m.keyboard().push(a, s);
        }) {}
  ~Typist() { thread_.join(); }
  Typist(const Typist&) = delete;
  Typist& operator=(const Typist&) = delete;

 private:
  std::thread thread_;
};

// The whole screen, characters and attributes.
inline std::vector<uint8_t> cells(const machine::Machine& m) {
  std::vector<uint8_t> cells(4000);
  m.memory().read(m.video().text_segment(), 0, cells);
  return cells;
}

// Cells that differ from before outside the rectangle (0-based, width x height).
inline int changed_outside(const std::vector<uint8_t>& before, const std::vector<uint8_t>& now,
                           int row, int col, int width, int height) {
  int changed = 0;
  for (int r = 0; r < 25; ++r)
    for (int c = 0; c < 80; ++c) {
      const bool inside = r >= row && r < row + height && c >= col && c < col + width;
      const size_t i = static_cast<size_t>((r * 80 + c) * 2);
      if (!inside && (before[i] != now[i] || before[i + 1] != now[i + 1])) ++changed;
    }
  return changed;
}

}  // namespace wintest
