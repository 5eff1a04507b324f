// A machine that waits, measured as a user's terminal sees it. In tmux (80x25, TERM
// xterm-256color) the demo site's first start waits at its logo (a graphics mode) and then at
// the MAIN MENU (text): for 5 seconds at each, the CPU of pchost, the service and the launcher
// together and the bytes written to the terminal (goals: under 1% of one core, 0 bytes); then
// each process's wake-ups a second over a longer window (goal 0). Last, how long pchost takes
// to end after its last program ended, in a pseudo-terminal and headless, with and without the
// service, set against a floor measured in the same run: a bare parent that reaps its child and
// exits (goal: within 1 ms).
//
//   idle_bench SITE [--seconds N] [--runs N]
//     SITE         the demo site folder (build/demo/site); it is copied, never written
//     --seconds N  the window for wake-ups (default 60)
//     --runs N     runs of each exit measure, the median is printed (default 21)
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "machine/directory.h"
#include "machine/fd.h"
#include "machine/keyboard.h"
#include "machine/machine.h"
#include "machine/memory.h"
#include "machine/video.h"
#include "testsupport/tmux.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using machine::Fd;

std::string file_text(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// ---------------------------------------------------------------- what /proc says of a process

// CPU ticks of the whole process (every thread).
long ticks_of(pid_t pid) {
  const std::string s = file_text("/proc/" + std::to_string(pid) + "/stat");
  const auto close = s.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream f(s.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; f >> field; ++i) {
    if (i == 14) utime = std::atol(field.c_str());
    if (i == 15) {
      stime = std::atol(field.c_str());
      break;
    }
  }
  return utime + stime;
}

// Times each thread of the process was switched out, asleep or put aside: each is a wake-up
// to come, so over a window the difference counts its wake-ups.
std::map<std::string, long> switches_of(pid_t pid) {
  std::map<std::string, long> out;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream f(task.path() / "status");
    long& n = out[task.path().filename().string()];
    for (std::string line; std::getline(f, line);)
      if (line.find("ctxt_switches:") != std::string::npos)
        n += std::atol(line.c_str() + line.find(':') + 1);
  }
  return out;
}

// Wake-ups between two readings: of the threads there at the end (one that ended meanwhile
// took its wake-ups with it; one that began brought all of its own).
long switches_between(const std::map<std::string, long>& before,
                      const std::map<std::string, long>& after) {
  long n = 0;
  for (const auto& [tid, count] : after) {
    const auto was = before.find(tid);
    n += count - (was == before.end() ? 0 : was->second);
  }
  return n;
}

std::string name_of(pid_t pid) {
  std::string s = file_text("/proc/" + std::to_string(pid) + "/comm");
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// pchost and every process whose environment names its machine (the service, the launcher).
std::vector<pid_t> machine_processes(pid_t host, const std::string& dir) {
  std::vector<pid_t> out = {host};
  const std::string want = std::string(machine::kEnvVar) + "=" + dir + '\0';
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const pid_t p = std::atoi(e.path().filename().c_str());
    if (p <= 0 || p == host) continue;
    const std::string env = file_text(e.path() / "environ") + '\0';
    if (env.find(want) != std::string::npos) out.push_back(p);
  }
  return out;
}

// ---------------------------------------------------------------- the machine in tmux

bool wait_for(const std::function<bool()>& pred) { return testsupport::Tmux::wait_for(pred, 10s); }

bool screen_shows(const machine::Machine& m, const std::string& text) {
  std::string screen;
  for (int off = 0; off < 80 * 25 * 2; off += 2)
    screen.push_back(
        static_cast<char>(m.memory().peek(m.video().text_segment(), static_cast<uint16_t>(off))));
  return screen.find(text) != std::string::npos;
}

// Once the terminal has had all of the screen: nothing more for quiet.
void settle(const fs::path& out, std::chrono::milliseconds quiet) {
  std::error_code ec;
  auto size = fs::file_size(out, ec);
  auto since = Clock::now();
  while (Clock::now() - since < quiet) {
    std::this_thread::sleep_for(10ms);
    const auto now = fs::file_size(out, ec);
    if (now != size) {
      size = now;
      since = Clock::now();
    }
  }
}

struct Idle {
  double cpu_percent = 0;
  uintmax_t bytes = 0;
  double seconds = 0;
};

Idle measure_idle(const std::vector<pid_t>& procs, const fs::path& out, std::chrono::seconds span) {
  std::error_code ec;
  long before = 0, after = 0;
  for (pid_t p : procs) before += ticks_of(p);
  const uintmax_t bytes_before = fs::file_size(out, ec);
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(span);
  for (pid_t p : procs) after += ticks_of(p);
  Idle r;
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  r.bytes = fs::file_size(out, ec) - bytes_before;
  r.cpu_percent = 100.0 * static_cast<double>(after - before) /
                  static_cast<double>(::sysconf(_SC_CLK_TCK)) / r.seconds;
  return r;
}

std::map<pid_t, double> wakeups(const std::vector<pid_t>& procs, std::chrono::seconds span) {
  std::map<pid_t, std::map<std::string, long>> before;
  for (pid_t p : procs) before[p] = switches_of(p);
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(span);
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  std::map<pid_t, double> rate;
  for (pid_t p : procs)
    rate[p] = static_cast<double>(switches_between(before[p], switches_of(p))) / secs;
  return rate;
}

void print_idle(const char* where, const Idle& r, const std::vector<pid_t>& procs) {
  std::string names;
  for (pid_t p : procs) names += (names.empty() ? "" : ", ") + name_of(p);
  std::printf("  %-22s %.2f%% of one core (%s), %ju bytes to the terminal in %.1f s\n", where,
              r.cpu_percent, names.c_str(), r.bytes, r.seconds);
}

void print_wakeups(const char* where, const std::map<pid_t, double>& rate) {
  std::printf("  %-22s", where);
  for (const auto& [pid, r] : rate) std::printf(" %s %.2f", name_of(pid).c_str(), r);
  std::printf("\n");
}

int idle_in_tmux(const fs::path& site, std::chrono::seconds wake_window) {
  const fs::path dir = fs::temp_directory_path() / ("idle-bench-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "run");
  fs::permissions(dir / "run", fs::perms::owner_all);
  fs::copy(site, dir / "site", fs::copy_options::recursive);
  const fs::path out = dir / "out";
  testsupport::Tmux t("idle-bench");
  // The shell waits for a line, so the pane's output is recorded from pchost's first byte; a
  // run-time folder of its own makes the machine the only one there.
  const std::string cmd = "read x; cd " + dir.string() +
                          " && exec env XDG_RUNTIME_DIR=" + (dir / "run").string() +
                          " TERM=xterm-256color " + PCHOST_BIN + " --drive C:=site";
  t.run("new-session -d -x 80 -y 25 -s t \"" + cmd + "\"");
  t.run("pipe-pane -t t 'cat >> " + out.string() + "'");
  t.run("send-keys -t t Enter");
  std::string machine_dir;
  wait_for([&] {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir / "run", ec))
      if (e.path().filename().string().rfind("pcmachine.", 0) == 0) machine_dir = e.path();
    return !machine_dir.empty() && fs::exists(fs::path(machine_dir) / "image");
  });
  std::string error;
  std::unique_ptr<machine::Machine> m;
  wait_for([&] { return (m = machine::Machine::attach(machine_dir, error)) != nullptr; });
  if (!m) {
    std::fprintf(stderr, "idle_bench: no machine to watch: %s\n", error.c_str());
    return 1;
  }
  const pid_t host = m->host_pid();
  std::printf("idle machine in tmux (80x25, TERM=xterm-256color), the demo site's first start\n");

  struct Stop {
    const char* where;
    bool graphics;
    std::string text;
  };
  const Stop stops[] = {{"at the logo", true, ""}, {"at the MAIN MENU", false, "MAIN MENU"}};
  std::vector<std::pair<const char*, std::map<pid_t, double>>> rates;
  for (const Stop& s : stops) {
    if (!s.graphics) t.run("send-keys -t t Enter");
    const bool there = wait_for([&] {
      const bool graphics = m->video().mode() >= 4 && m->video().mode() != 7;
      return m->keyboard().waiting_for_key() && graphics == s.graphics &&
             (s.text.empty() || screen_shows(*m, s.text));
    });
    if (!there) {
      std::fprintf(stderr, "idle_bench: the machine did not come to wait %s\n", s.where);
      return 1;
    }
    settle(out, 300ms);
    const auto procs = machine_processes(host, machine_dir);
    print_idle(s.where, measure_idle(procs, out, 5s), procs);
    rates.emplace_back(s.where, wakeups(procs, wake_window));
  }
  std::printf("wake-ups a second over %lld s (context switches of all threads; goal 0)\n",
              static_cast<long long>(wake_window.count()));
  for (const auto& [where, rate] : rates) print_wakeups(where, rate);
  m.reset();
  t.run("kill-server");
  fs::remove_all(dir);
  return 0;
}

// ---------------------------------------------------------------- time to exit

Fd pidfd(pid_t pid) { return Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))); }

pid_t read_pid(const fs::path& p) { return std::atoi(file_text(p).c_str()); }

// Sends the key, then times from the moment the program's process is gone to the moment the
// parent's is: both seen through pidfds in the same poll. The parent is reaped after.
double time_to_exit(pid_t parent, pid_t program, int key_fd, const std::string& key, int drain_fd) {
  Fd prog = pidfd(program), host = pidfd(parent);
  if (!prog || !host) return -1;
  if (::write(key_fd, key.data(), key.size()) != static_cast<ssize_t>(key.size())) return -1;
  Clock::time_point ended{}, gone{};
  bool prog_open = true;
  while (gone == Clock::time_point{}) {
    std::vector<pollfd> fds = {{host.get(), POLLIN, 0}};
    if (prog_open) fds.push_back({prog.get(), POLLIN, 0});
    if (drain_fd >= 0) fds.push_back({drain_fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), 5000) <= 0) return -1;
    const auto now = Clock::now();
    if (fds[0].revents & POLLIN) gone = now;
    if (prog_open && (fds[1].revents & POLLIN)) {
      ended = now;
      prog_open = false;
    }
    for (const pollfd& p : fds) {
      if (p.fd != drain_fd || !(p.revents & (POLLIN | POLLHUP))) continue;
      char buf[65536];
      if (::read(drain_fd, buf, sizeof buf) <= 0) drain_fd = -1;
    }
  }
  int st = 0;
  ::waitpid(parent, &st, 0);
  if (ended == Clock::time_point{}) ended = gone;
  return std::chrono::duration<double, std::milli>(gone - ended).count();
}

// A child that writes its pid and ends at the first byte on its standard input.
[[noreturn]] void waiting_child(const fs::path& pid_file, int in) {
  std::ofstream(pid_file) << ::getpid() << "\n";
  char c;
  [[maybe_unused]] const ssize_t n = ::read(in, &c, 1);
  ::_exit(0);
}

// The floor: a parent that only waits for its child and exits.
double floor_once(const fs::path& pid_file) {
  fs::remove(pid_file);
  int p[2];
  if (::pipe(p) != 0) return -1;
  const pid_t parent = ::fork();
  if (parent == 0) {
    ::close(p[1]);
    const pid_t child = ::fork();
    if (child == 0) waiting_child(pid_file, p[0]);
    int st = 0;
    ::waitpid(child, &st, 0);
    ::_exit(0);
  }
  ::close(p[0]);
  wait_for([&] { return read_pid(pid_file) > 0; });
  const double ms = time_to_exit(parent, read_pid(pid_file), p[1], "x", -1);
  ::close(p[1]);
  return ms;
}

// pchost with the probe program waiting for a key as its last command (after the service when
// asked): in a pseudo-terminal (the key typed there) or headless (the key on standard input).
double pchost_once(const fs::path& dir, bool terminal, bool service) {
  const fs::path pid_file = dir / "probe.pid";
  fs::remove(pid_file);
  std::vector<std::string> args = {PCHOST_BIN};
  if (!terminal) args.push_back("--headless");
  if (service) args.push_back("scrbuf");
  args.push_back("hprobe pid:" + pid_file.string() + " key");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int key_fd = -1, drain_fd = -1;
  pid_t host = -1;
  if (terminal) {
    winsize ws{};
    ws.ws_col = 80;
    ws.ws_row = 25;
    int master = -1;
    host = ::forkpty(&master, nullptr, nullptr, &ws);
    if (host == 0) {
      ::setenv("TERM", "xterm-256color", 1);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    key_fd = drain_fd = master;
  } else {
    int p[2];
    if (::pipe(p) != 0) return -1;
    host = ::fork();
    if (host == 0) {
      ::dup2(p[0], 0);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::close(p[1]);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(p[0]);
    key_fd = p[1];
  }
  // The probe is there and waits (the terminal drawn meanwhile is read away).
  wait_for([&] {
    if (drain_fd >= 0) {
      pollfd p{drain_fd, POLLIN, 0};
      char buf[65536];
      while (::poll(&p, 1, 0) > 0 && ::read(drain_fd, buf, sizeof buf) > 0) {
      }
    }
    return read_pid(pid_file) > 0;
  });
  std::this_thread::sleep_for(20ms);
  // One key: a second one would stay in the keyboard buffer as the next command line. On
  // standard input the line break only ends the line of key notation.
  const double ms =
      time_to_exit(host, read_pid(pid_file), key_fd, terminal ? "x" : "x\n", drain_fd);
  ::close(key_fd);
  return ms;
}

void time_to_exit_report(int runs) {
  const fs::path dir =
      fs::temp_directory_path() / ("idle-bench-exit-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::vector<double> floor;
  for (int i = 0; i < runs; ++i) floor.push_back(floor_once(dir / "floor.pid"));
  const double f = median(floor);
  std::printf("time to exit after the last program ended, median of %d (goal within 1 ms)\n", runs);
  std::printf("  %-34s %.3f ms\n", "floor: a parent reaping its child", f);
  struct Case {
    const char* what;
    bool terminal, service;
  };
  for (const Case c : {Case{"terminal, the program alone", true, false},
                       Case{"terminal, the service and the program", true, true},
                       Case{"headless, the program alone", false, false},
                       Case{"headless, the service and the program", false, true}}) {
    std::vector<double> v;
    for (int i = 0; i < runs; ++i) v.push_back(pchost_once(dir, c.terminal, c.service));
    const double ms = median(v);
    std::printf("  %-34s %.3f ms (%.1fx the floor)\n", c.what, ms, f > 0 ? ms / f : 0.0);
  }
  fs::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: idle_bench SITE [--seconds N] [--runs N]\n");
    return 2;
  }
  const fs::path site = argv[1];
  long seconds = 60, runs = 21;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--seconds") seconds = std::max(1L, std::atol(argv[i + 1]));
    else if (opt == "--runs") runs = std::max(1L, std::atol(argv[i + 1]));
  }
  ::signal(SIGPIPE, SIG_IGN);
  if (!testsupport::have_tmux()) {
    std::printf("tmux is not installed: no idle figures\n");
  } else if (const int rc = idle_in_tmux(site, std::chrono::seconds(seconds)); rc != 0) {
    return rc;
  }
  time_to_exit_report(static_cast<int>(runs));
  return 0;
}
