// Start-up figures of the launcher: a first start up to the fully drawn MAIN MENU, and the
// module search over site folders of growing size. Prints its figures; checks nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/module_record.h"
#include "host/harness.h"
#include "launcher_state.h"
#include "machine/directory.h"
#include "pcservices/runtime.h"
#include "testsupport/site.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string id_file(int n, bool valid) {
  common::ModuleRecord r = testsupport::site_module(
      static_cast<int16_t>(n), "Module " + std::to_string(n), "M" + std::to_string(n));
  r.validity = valid ? 1 : 0;
  return testsupport::module_file(r);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Median of 21 first starts up to the MAIN MENU, with 32 module files and other_files more
// in the site folder; negative when the menu did not appear.
double first_start_to_menu(int other_files) {
  host::Harness h;
  if (!h.booted()) {
    std::printf("first start: no machine (%s)\n", h.boot_error().c_str());
    return -1;
  }
  for (int i = 0; i < 32; ++i)
    h.write_file("C:\\MOD" + std::to_string(i) + ".ID", id_file(i, true));
  for (int i = 0; i < other_files; ++i) h.write_file("C:\\DATA" + std::to_string(i) + ".DAT", "x");
  // A site folder as it is when a machine starts: last changed a while ago, not a moment
  // before (a folder's listing is only kept once its times are older than a timestamp step).
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  h.run("scrbuf");
  h.wait_done();
  std::vector<double> times;
  for (int run = 0; run < 21; ++run) {
    const auto t0 = Clock::now();
    h.run("start");
    if (!h.wait_idle() || h.line(1).find("MAIN MENU") == std::string::npos) {
      std::printf("first start: the MAIN MENU did not appear\n");
      return -1;
    }
    times.push_back(ms(Clock::now() - t0));
    if (std::getenv("LB_DEBUG")) std::printf("%d: %.2f\n", other_files, times.back());
    h.type("{PgUp}{Enter}");
    h.wait_done();
  }
  return median(times);
}

void first_starts() {
  const double base = first_start_to_menu(1000);
  std::printf(
      "first start to the MAIN MENU (32 modules, 1000 other files): median %.2f ms over 21 runs "
      "(target <= 15 ms)\n",
      base);
  const double few = first_start_to_menu(10), many = first_start_to_menu(10000);
  std::printf("first start, 10 other files: %.2f ms; 10,000: %.2f ms; ratio %.2f (target <= 1.5)\n",
              few, many, many / few);
}

void module_search() {
  for (int files : {100, 1000, 10000}) {
    for (bool all_ids : {false, true}) {
      // Every file a module description: each new file written through the machine looks
      // through the folder as it is then (it changes with every file); 10,000 take minutes.
      if (all_ids && files > 1000) continue;
      host::Harness h;
      if (!h.booted()) return;
      for (int i = 0; i < files; ++i) {
        const bool id = all_ids || i < 32;
        const std::string name =
            id ? "F" + std::to_string(i) + ".ID" : "F" + std::to_string(i) + ".DAT";
        h.write_file("C:\\" + name, id ? id_file(i, !all_ids) : std::string("x"));
      }
      // This process searches as the launcher would, attached to the harness's machine.
      setenv(machine::kEnvVar, h.m().directory().c_str(), 1);
      static char prog[] = "launcher_bench";
      static char* argv[] = {prog, nullptr};
      pc::Init(1, argv);
      std::vector<double> times;
      for (int run = 0; run < 3; ++run) {
        const auto t0 = Clock::now();
        launcher::search_modules(launcher::state());
        times.push_back(ms(Clock::now() - t0));
      }
      std::printf("module search, %5d files (%s): median %.2f ms, %d modules\n", files,
                  all_ids ? "all *.ID, none valid" : "32 valid *.ID, the rest other files",
                  median(times), launcher::state().block.module_count);
    }
  }
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  first_starts();
  module_search();
}
