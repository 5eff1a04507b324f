// pchost: boots a virtual PC, shows it in this terminal (or headless), types its keys and runs
// its command lines, and powers it off when they are done.
#include <unistd.h>

#include <climits>
#include <exception>
#include <iostream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "host.h"
#include "options.h"
#include "passwd.h"
#include "paths.h"
#include "pcsuite_version.h"
#include "rlimits.h"
#include "seat.h"
#include "signals.h"
#include "terminal.h"
#include "termprofile.h"

namespace {

using namespace host;

std::string current_folder() {
  char buf[PATH_MAX];
  return ::getcwd(buf, sizeof buf) != nullptr ? std::string(buf) : std::string(".");
}

void say(const std::string& line) { std::cerr << "pchost: " << line << "\n"; }

int run(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "passwd")
    return site::passwd_main(std::span<const std::string>(args).subspan(1));
  Options opt;
  std::string error;
  if (!parse_options(args, current_folder(), opt, error)) {
    std::cerr << "pchost: " << error << "\nTry 'pchost --help'.\n";
    return kExitUsage;
  }
  if (opt.help) {
    std::cout << usage_text();
    return 0;
  }
  if (opt.version) {
    std::cout << "pchost " << PCSUITE_VERSION << "\n";
    return 0;
  }
  if (const std::string low = limits_problem(current_limits()); !low.empty()) {
    say(low);
    return kExitCannotBoot;
  }
  const bool headless = opt.headless;
  HostSetup setup;
  setup.exe_dir = own_folder();
  setup.say = say;
  auto host = std::make_unique<Host>(std::move(opt), std::move(setup));
  int status = kExitUsage;
  if (!host->prepare(error, status) || !process_signals::install(error)) {
    say(error);
    return status;
  }
  if (!headless) {
    auto term = Terminal::open(0, 1, read_term_facts(), error);
    if (!term) {
      say(error);
      return kExitUsage;
    }
    auto seat = std::make_unique<TerminalSeat>(std::move(term));
    process_signals::guard(&seat->terminal());
    host->attach(std::move(seat));
  }
  // The terminal is given back before anything is said: the alternate screen would hide it.
  auto fail = [&](const std::string& why) {
    process_signals::guard(nullptr);
    host.reset();
    say(why);
    return status;
  };
  if (!host->boot(error, status)) return fail(error);
  host->start();
  const Farewell bye =
      host->run_to_end(process_signals::ending_fd(), process_signals::ending_signal);
  process_signals::guard(nullptr);
  host.reset();
  // The screen that showed why is gone with the alternate screen: say it where it stays.
  std::cerr << bye.failure;
  for (const auto& n : bye.notes) say(n);
  return bye.status;
}

}  // namespace

int main(int argc, char** argv) {
  // Nothing here throws on purpose; what the C++ library throws when the system refuses it
  // something (a thread, memory) ends the run with one line, not an abort.
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "pchost: " << e.what() << "\n";
    return kExitCannotBoot;
  }
}
