// Figures of the menu engine on a booted machine with the screen-buffer service:
// - a highlight-bar move in a 12-row menu: CPU time in the program (median) and the number of
//   item rows of video memory it rewrites;
// - a list redraw after a scroll, and a first draw of the 34-wide main-menu box: the number of
//   show requests each makes and the median wall time of each.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "machine/keyboard.h"
#include "machine/memory.h"
#include "machine/pc.h"
#include "machine/video.h"
#include "pcservices/runtime.h"
#include "pcservices/sbclient.h"
#include "testsupport/attach.h"
#include "testsupport/testmachine.h"
#include "toolkit/toolkit.h"

namespace {

// Written twice by every show on a colour adapter.
constexpr uint16_t kModeControl = machine::port::kModeColour;
constexpr int kRuns = 201;
constexpr int kMovesPerRun = 14;  // with the closing key, as many as the BIOS buffer holds

double thread_cpu_micros() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}
double wall_micros() {
  return std::chrono::duration<double, std::micro>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Menu {
  std::vector<std::string> items;
  int16_t count;
  std::string title = "Modules Available";
  std::vector<std::string> keys = toolkit::default_key_table();
  std::vector<int16_t> colours = toolkit::default_colours(true);
  int16_t mask = 2, max_rows = 12, min_width = 34;
  int16_t result = 0, s = 1, p = 1;

  void call(int16_t mode) {
    pc::SetCursor(5, 21);
    toolkit::MENU(items, count, title, keys, colours, mask, max_rows, min_width, mode, result, s,
                  p);
  }
};

std::vector<std::string> items(int n) {
  std::vector<std::string> v{""};
  for (int i = 1; i <= n; ++i) v.push_back("Module number " + std::to_string(i));
  return v;
}

void push(testsupport::TestMachine& tm, uint8_t ascii, uint8_t scan) { tm.key(ascii, scan); }

// Rows of the window rewritten by one move of the bar, seen while the menu waits.
int rows_rewritten_by_a_move(testsupport::TestMachine& tm, Menu& menu) {
  machine::Machine& m = tm.m();
  const int top = 5 + 2, column = 21 + 2 - 1;  // 0-based row of window row 1 is top
  auto cell = [&](int k) { return static_cast<uint16_t>((top + k - 1) * 160 + column * 2); };
  auto wait = [&](auto ready) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ready() && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
  };
  int rewritten = 0;
  std::thread typist([&] {
    const uint16_t seg = m.video().text_segment();
    wait([&] { return m.keyboard().waiting_for_key(); });
    for (int k = 1; k <= 12; ++k)
      for (int c = 0; c < 34; ++c)
        m.memory().poke(seg, static_cast<uint16_t>(cell(k) + 2 * c), '#');
    m.keyboard().push(0, toolkit::key::kDown);
    wait([&] {
      return m.keyboard().keys_waiting() == 0 && m.keyboard().waiting_for_key() &&
             m.memory().peek(seg, static_cast<uint16_t>(cell(6) + 1)) == 112;  // the bar on row 6
    });
    for (int k = 1; k <= 12; ++k)
      if (m.memory().peek(seg, cell(k)) != '#') ++rewritten;
    m.keyboard().push(0, toolkit::key::kF1);
  });
  menu.s = 5;
  menu.p = 5;  // Down takes the bar from window row 5 to 6
  menu.call(toolkit::menu_mode::kDrawAndRun);
  typist.join();
  return rewritten;
}

}  // namespace

int main() {
  testsupport::TestMachine tm;
  if (!tm.start_service()) {
    std::fprintf(stderr, "the screen-buffer service did not start\n");
    return 1;
  }
  testsupport::attach_as("menu_bench");
  machine::Machine& m = tm.m();

  Menu twenty{items(20), 20};
  twenty.call(toolkit::menu_mode::kDrawOnly);

  // Bar moves: a run of Down, Up pairs inside the window, less the same call without them.
  std::vector<double> per_move;
  for (int run = 0; run < kRuns; ++run) {
    twenty.s = 5;
    twenty.p = 5;
    push(tm, 0, toolkit::key::kF1);
    double t0 = thread_cpu_micros();
    twenty.call(toolkit::menu_mode::kRun);
    const double base = thread_cpu_micros() - t0;
    for (int i = 0; i < kMovesPerRun / 2; ++i) {
      push(tm, 0, toolkit::key::kDown);
      push(tm, 0, toolkit::key::kUp);
    }
    push(tm, 0, toolkit::key::kF1);
    t0 = thread_cpu_micros();
    twenty.call(toolkit::menu_mode::kRun);
    const double moves = thread_cpu_micros() - t0;
    per_move.push_back((moves - base) / kMovesPerRun);
  }
  const int rows = rows_rewritten_by_a_move(tm, twenty);

  // The floor: one request that waits for its answer, timed beside each redraw and draw so
  // that the machine's other load weighs on both alike.
  std::vector<double> per_request;
  auto floor_request = [&] {
    int16_t size = 0;
    const double t0 = wall_micros();
    pc::SBSIZE(size);
    per_request.push_back(wall_micros() - t0);
  };

  // List redraws: End and Home alternately from the top of a 20-item list redraw the list.
  std::vector<double> per_redraw;
  uint32_t shows = 0;
  for (int run = 0; run < kRuns; ++run) {
    twenty.s = 1;
    twenty.p = 1;
    push(tm, 0, toolkit::key::kF1);
    double t0 = wall_micros();
    twenty.call(toolkit::menu_mode::kRun);
    const double base = wall_micros() - t0;
    push(tm, 0, toolkit::key::kEnd);
    push(tm, 0, toolkit::key::kF1);
    const uint32_t before = m.video().port_writes(kModeControl);
    t0 = wall_micros();
    twenty.call(toolkit::menu_mode::kRun);
    per_redraw.push_back(wall_micros() - t0 - base);
    shows = (m.video().port_writes(kModeControl) - before) / 2;
    floor_request();
  }

  // First draws of the main menu's box: five modules, 34 wide.
  Menu main_menu{items(5), 5};
  std::vector<double> per_draw;
  uint32_t draw_shows = 0;
  for (int run = 0; run < kRuns; ++run) {
    tm.fill_screen(' ', 7);
    const uint32_t before = m.video().port_writes(kModeControl);
    const double t0 = wall_micros();
    main_menu.call(toolkit::menu_mode::kDrawOnly);
    per_draw.push_back(wall_micros() - t0);
    draw_shows = (m.video().port_writes(kModeControl) - before) / 2;
    floor_request();
  }

  const double request = median(per_request);
  std::printf(
      "bar move, 12-row menu: median CPU %.1f us (target <= 100), item rows rewritten %d "
      "(expected 2)\n",
      median(per_move), rows);
  std::printf("one answered service request (the floor): median %.1f us\n", request);
  std::printf(
      "list redraw after a scroll: median %.1f us (%.1f requests' time), show requests %u "
      "(expected 1)\n",
      median(per_redraw), median(per_redraw) / request, shows);
  std::printf(
      "first draw of the 34-wide main-menu box: median %.1f us (%.1f requests' time), show "
      "requests %u "
      "(expected 1)\n",
      median(per_draw), median(per_draw) / request, draw_shows);
  return 0;
}
