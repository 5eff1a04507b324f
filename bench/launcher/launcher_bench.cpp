// Start-up figures of the launcher: a first start up to the fully drawn MAIN MENU, and the
// module search over site folders of growing size. Prints its figures; checks nothing.
#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "host/harness.h"
#include "launcher/module_record.h"
#include "launcher_state.h"
#include "pcservices/runtime.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string IdFile(int n, bool valid) {
  launcher::ModuleRecord r;
  r.number = static_cast<int16_t>(n);
  r.menu_text = "Module " + std::to_string(n);
  r.program = "M" + std::to_string(n);
  r.menu_flag = 1;
  r.validity = valid ? 1 : 0;
  const auto b = launcher::ScrambleModuleRecord(r);
  return {b.begin(), b.end()};
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void FirstStartToMenu() {
  host::Harness h;
  if (!h.booted()) {
    std::printf("first start: no machine (%s)\n", h.boot_error().c_str());
    return;
  }
  for (int i = 0; i < 32; ++i) h.write_file("C:\\MOD" + std::to_string(i) + ".ID", IdFile(i, true));
  for (int i = 0; i < 1000; ++i) h.write_file("C:\\DATA" + std::to_string(i) + ".DAT", "x");
  h.run("scrbuf");
  h.wait_done();
  std::vector<double> times;
  for (int run = 0; run < 21; ++run) {
    const auto t0 = Clock::now();
    h.run("start");
    if (!h.wait_idle() || h.line(1).find("MAIN MENU") == std::string::npos) {
      std::printf("first start: the MAIN MENU did not appear\n");
      return;
    }
    times.push_back(Ms(Clock::now() - t0));
    h.type("{PgUp}{Enter}");
    h.wait_done();
  }
  std::printf("first start to the MAIN MENU (32 modules, 1000 other files): median %.2f ms over %zu runs (target <= 15 ms)\n",
              Median(times), times.size());
}

void ModuleSearch() {
  for (int files : {100, 1000, 10000}) {
    for (bool all_ids : {false, true}) {
      // Every file a module description: each is opened, and opening a file costs the
      // machine a look through the whole directory; 10,000 of them take minutes.
      if (all_ids && files > 1000) continue;
      host::Harness h;
      if (!h.booted()) return;
      for (int i = 0; i < files; ++i) {
        const bool id = all_ids || i < 32;
        const std::string name = id ? "F" + std::to_string(i) + ".ID" : "F" + std::to_string(i) + ".DAT";
        h.write_file("C:\\" + name, id ? IdFile(i, !all_ids) : std::string("x"));
      }
      // This process searches as the launcher would, attached to the harness's machine.
      setenv(machine::Machine::kEnvVar, h.m().directory().c_str(), 1);
      static char prog[] = "launcher_bench";
      static char* argv[] = {prog, nullptr};
      pc::Init(1, argv);
      std::vector<double> times;
      for (int run = 0; run < 3; ++run) {
        const auto t0 = Clock::now();
        launcher::SearchModules(launcher::State());
        times.push_back(Ms(Clock::now() - t0));
      }
      std::printf("module search, %5d files (%s): median %.2f ms, %d modules\n", files,
                  all_ids ? "all *.ID, none valid" : "32 valid *.ID, the rest other files",
                  Median(times), launcher::State().block.module_count);
    }
  }
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  FirstStartToMenu();
  ModuleSearch();
}
