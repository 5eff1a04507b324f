// pchost: boots a virtual PC, shows it in this terminal (or headless), types its keys and runs
// its command lines, and powers it off when they are done.
#include <fcntl.h>
#include <malloc.h>
#include <sys/file.h>
#include <unistd.h>

#include <climits>
#include <exception>
#include <iostream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "channel.h"
#include "client.h"
#include "host.h"
#include "options.h"
#include "passwd.h"
#include "paths.h"
#include "pcsuite_version.h"
#include "rlimits.h"
#include "seat.h"
#include "serve.h"
#include "session_server.h"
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

ClientSetup client_setup() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return {own_executable(), server_folder(runtime != nullptr ? runtime : ""), current_folder()};
}

// pchost attach [--record FILE.cast] [NAME], or attach [--record FILE.cast] --new [NAME] [OPTIONS]
int attach_command(std::span<const std::string> args) {
  AttachOptions a;
  std::string error;
  if (!parse_attach(args, current_folder(), a, error)) {
    std::cerr << "pchost: " << error << "\nTry 'pchost --help'.\n";
    return kExitUsage;
  }
  if (a.help) {
    std::cout << usage_text();
    return 0;
  }
  if (a.make_new) {
    if (const std::string low = limits_problem(current_limits()); !low.empty()) {
      say(low);
      return kExitCannotBoot;
    }
  }
  return attach_session(client_setup(), a);
}

// pchost session-server: the server of this user's sessions, on the socket systemd passes (socket
// activation) or a pchost that started it passed, or on one of its own.
int server_command(std::span<const std::string> args) {
  if (!args.empty()) {
    if (args[0] == "--help" || args[0] == "-h") {
      std::cout << usage_text();
      return 0;
    }
    std::cerr << "pchost: session-server takes no arguments\nTry 'pchost --help'.\n";
    return kExitUsage;
  }
  if (const std::string low = limits_problem(current_limits()); !low.empty()) {
    say(low);
    return kExitCannotBoot;
  }
  const ClientSetup where = client_setup();
  std::string error;
  if (!private_folder(where.folder, error)) {
    say(error);
    return kExitUsage;
  }
  machine::Fd listen, lock;
  const char* pid = std::getenv("LISTEN_PID");
  const char* fds = std::getenv("LISTEN_FDS");
  if (pid != nullptr && fds != nullptr && std::to_string(::getpid()) == pid &&
      std::string(fds) == "1") {
    listen.reset(3);
    if (const char* l = std::getenv("PCHOST_SERVER_LOCK"); l != nullptr && std::string(l) == "4")
      lock.reset(4);
  } else {
    const std::string lock_path = where.folder + "/server.lock";
    lock.reset(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
      say("a session server runs already in " + where.folder);
      return 1;
    }
    listen = listen_at(server_socket_path(where.folder), error);
    if (!listen) {
      say(error);
      return kExitUsage;
    }
  }
  // Nothing of how it was started reaches the machines' programs.
  for (const int fd : {listen.get(), lock.get()})
    if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  for (const char* var : {"LISTEN_PID", "LISTEN_FDS", "LISTEN_FDNAMES", "PCHOST_SERVER_LOCK"})
    ::unsetenv(var);
  // A socket this server made goes with it, while its lock keeps the next one from binding;
  // systemd's stays, for the next start.
  const std::string own = lock.ok() ? server_socket_path(where.folder) : "";
  return serve({own_folder(), std::move(listen), where.folder, own});
}

int run(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty()) {
    const std::span<const std::string> rest(args.begin() + 1, args.end());
    if (args[0] == "passwd") return site::passwd_main(rest);
    if (args[0] == "attach") return attach_command(rest);
    if (args[0] == "session-server") return server_command(rest);
    if (args[0] == "serve") return serve_main(rest, current_folder());
    if (args[0] == "list") {
      if (!rest.empty() && (rest[0] == "--help" || rest[0] == "-h")) {
        std::cout << usage_text();
        return 0;
      }
      if (!rest.empty()) {
        std::cerr << "pchost: list takes no arguments\nTry 'pchost --help'.\n";
        return kExitUsage;
      }
      return list_sessions(client_setup());
    }
  }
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
  if (opt.session) return open_session(client_setup(), args, opt);
  // A spare machine of the user's session server, where one runs and fits the run.
  if (!opt.headless && !opt.web) {
    int status = 0;
    if (warm_run(client_setup(), args, status)) return status;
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
      say(error + std::string(kHeadlessHint));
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
  // One heap for all of pchost's threads: an arena of its own would cost each thread's first
  // allocation the reservation of 128 MB and its trimming, on the way to the first frame
  // (the boot, the interpreter), and pages of memory besides. They allocate seldom.
  ::mallopt(M_ARENA_MAX, 1);
  // Nothing here throws on purpose; what the C++ library throws when the system refuses it
  // something (a thread, memory) ends the run with one line, not an abort.
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "pchost: " << e.what() << "\n";
    return kExitCannotBoot;
  }
}
