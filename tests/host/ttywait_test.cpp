// Whether the programs on a pseudo-terminal wait for what is typed on it, with real programs on
// a real pseudo-terminal: the moment scripted keys are typed for a HOST program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "machine/fd.h"
#include "ttywait.h"

namespace host {
namespace {

using namespace std::chrono_literals;
using machine::Fd;

// A shell command in a session of its own on a new pseudo-terminal, as HOST starts one.
class OnTty {
 public:
  explicit OnTty(const std::string& command) {
    master_.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    ::grantpt(master_.get());
    ::unlockpt(master_.get());
    const std::string name = ::ptsname(master_.get());
    struct stat st {};
    ::stat(name.c_str(), &st);
    tty_ = st.st_rdev;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      const int s = ::open(name.c_str(), O_RDWR);
      ::ioctl(s, TIOCSCTTY, 0);
      ::dup2(s, 0);
      ::dup2(s, 1);
      ::dup2(s, 2);
      ::execl("/bin/sh", "sh", "-c", ("echo ready; " + command).c_str(), nullptr);
      ::_exit(127);
    }
    // Until it has said it runs: before, the session is still the test's fork.
    std::string seen;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (seen.find("ready") == std::string::npos && std::chrono::steady_clock::now() < until) {
      pollfd p{master_.get(), POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[256];
      const ssize_t n = ::read(master_.get(), buf, sizeof buf);
      if (n > 0) seen.append(buf, static_cast<size_t>(n));
    }
  }
  ~OnTty() {
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  OnTty(const OnTty&) = delete;
  OnTty& operator=(const OnTty&) = delete;

  bool waits() const { return tty_waits_for_input(master_.get(), tty_); }
  // True as soon as it waits (within a loaded machine's time); false when it never did.
  bool comes_to_wait() const {
    for (auto until = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(5ms))
      if (waits()) return true;
    return false;
  }
  // False at every look over a while.
  bool never_waits() const {
    for (int i = 0; i < 40; ++i, std::this_thread::sleep_for(5ms))
      if (waits()) return false;
    return true;
  }

 private:
  Fd master_;
  dev_t tty_ = 0;
  pid_t pid_ = -1;
};

TEST(TtyWait, ReadingTheTerminalIsWaitingAndNothingElseIs) {
  struct Case {
    const char* command;
    bool waits;
  };
  const std::vector<Case> cases = {
      {"read -r x", true},                              // read() of standard input
      {"cat >/dev/null", true},                         // the same in another program
      {"cat </dev/tty >/dev/null", true},               // the terminal opened by its other name
      {"sleep 30 & read -r x", true},                   // one reads, the other sleeps elsewhere
      {"TERM=xterm LESSOPEN= less /etc/passwd", true},  // a pager: poll() of /dev/tty
      {"TERM=xterm top -d 30", true},                   // select() or poll() of standard input
      {"sleep 30", false},                              // asleep, but not reading
      {"sleep 30 </dev/null | cat >/dev/null", false},  // reading a pipe
      {"cat /dev/zero >/dev/null", false},              // running
      {"while :; do :; done & read -r x", false},       // one reads while another runs
  };
  for (const Case& c : cases) {
    OnTty t(c.command);
    if (c.waits) EXPECT_TRUE(t.comes_to_wait()) << c.command;
    else EXPECT_TRUE(t.never_waits()) << c.command;
  }
}

}  // namespace
}  // namespace host
