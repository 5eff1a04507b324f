// pchost in a pseudo-terminal: key press to frame for a highlight-bar move and the bytes of
// that frame. Prints its figures. (What a waiting machine costs: idle_bench.)
//
//   host_bench                 a bar menu of the tests' probe program (34-column bar)
//   host_bench SITE            the launcher's main menu on the site folder SITE
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Host {
  pid_t pid = -1;
  int master = -1;
};

Host start(const std::string& colours, const std::string& term,
           const std::vector<std::string>& args) {
  Host h;
  struct winsize ws {};
  ws.ws_col = 100;
  ws.ws_row = 30;
  h.pid = ::forkpty(&h.master, nullptr, nullptr, &ws);
  if (h.pid == 0) {
    if (colours.empty()) ::unsetenv("PCHOST_COLORS");  // as the terminal's entry says
    else ::setenv("PCHOST_COLORS", colours.c_str(), 1);
    ::setenv("TERM", term.c_str(), 1);
    std::vector<std::string> a = {PCHOST_BIN};
    a.insert(a.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return h;
}

// Reads what comes; returns the bytes and the time of the last chunk, once quiet for `quiet`.
size_t drain(int fd, std::chrono::milliseconds quiet, Clock::time_point* last = nullptr) {
  size_t total = 0;
  char buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) return total;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return total;
    total += static_cast<size_t>(n);
    if (last != nullptr) *last = Clock::now();
  }
}

void stop(Host& h) {
  ::kill(h.pid, SIGTERM);
  drain(h.master, 200ms);
  int st = 0;
  ::waitpid(h.pid, &st, 0);
  ::close(h.master);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  const char* what = "probe menu (34-column bar)";
  if (argc > 1) {
    args = {"--drive", std::string("C:=") + argv[1], "--keys", "{Wait}{Enter}"};
    what = "launcher main menu";
  } else {
    args = {"hprobe menu"};
  }
  std::printf("pchost benchmark: %s, 100x30 pseudo-terminal\n", what);
  // xterm erases in the background colour; screen does not, so its blanks go as spaces. The
  // default on xterm sets its palette to the PC's colours and sends the 16-colour codes;
  // screen has 8 colours.
  struct Run {
    std::string colours, term;
  };
  for (const Run& run :
       {Run{"", "xterm-256color"}, Run{"direct", "xterm-256color"}, Run{"256", "xterm-256color"},
        Run{"16", "xterm-256color"}, Run{"", "screen"}, Run{"direct", "screen"}}) {
    const std::string& colours = run.colours;
    Host h = start(colours, run.term, args);
    drain(h.master, 1500ms);  // the logo, the menu
    std::vector<double> latency_us, bytes;
    const char* keys[] = {"\x1b[B", "\x1b[A"};
    for (int round = 0; round < 40; ++round) {
      for (int k = 0; k < 4; ++k) {
        const char* key = keys[(round & 1)];
        const auto t0 = Clock::now();
        Clock::time_point last = t0;
        if (::write(h.master, key, 3) != 3) break;
        const size_t n = drain(h.master, 20ms, &last);
        if (n == 0) continue;
        latency_us.push_back(std::chrono::duration<double, std::micro>(last - t0).count());
        bytes.push_back(static_cast<double>(n));
      }
    }
    std::printf(
        "  %-7s colours, TERM=%s: key to frame median %.0f us, bytes per bar move "
        "median %.0f max %.0f (%zu moves)\n",
        colours.empty() ? "default" : colours.c_str(), run.term.c_str(), median(latency_us),
        median(bytes), bytes.empty() ? 0.0 : *std::max_element(bytes.begin(), bytes.end()),
        bytes.size());
    stop(h);
  }
  return 0;
}
