#include "signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "machine/fd.h"
#include "machine/image_fault.h"
#include "machine/machine.h"
#include "options.h"

namespace host::process_signals {
namespace {

// What the handlers may touch: plain data and a lock-free pointer, with async-signal-safe
// calls only.
std::atomic<Terminal*> g_terminal{nullptr};
volatile sig_atomic_t g_ending = 0;
volatile sig_atomic_t g_in_stop = 0;
int g_ending_r = -1, g_ending_w = -1;
machine::Fd g_pipe[2];

static_assert(std::atomic<Terminal*>::is_always_lock_free);

void on_ending(int sig) {
  const int saved_errno = errno;
  g_ending = sig;
  const char b = static_cast<char>(sig);
  if (g_ending_w >= 0) [[maybe_unused]]
    ssize_t n = ::write(g_ending_w, &b, 1);
  errno = saved_errno;
}

void on_winch(int) {
  const int saved_errno = errno;
  if (Terminal* t = g_terminal.load()) t->resized();
  errno = saved_errno;
}

void on_cont(int) {
  const int saved_errno = errno;
  if (Terminal* t = g_terminal.load()) {
    if (t->modes().active && !g_in_stop) enter_modes(t->modes());
    t->resized();
  }
  errno = saved_errno;
}

void on_stop(int sig) {
  const int saved_errno = errno;
  g_in_stop = 1;
  Terminal* t = g_terminal.load();
  if (t != nullptr) leave_modes(t->modes());
  // The handler is reset to the default (SA_RESETHAND) and not blocked (SA_NODEFER): this
  // stops the process; it continues right here. In an orphaned process group the stop does
  // not happen at all and raise returns at once: either way the terminal is taken back.
  ::raise(sig);
  if (t != nullptr) {
    if (t->modes().active) enter_modes(t->modes());
    t->resized();
  }
  g_in_stop = 0;
  struct sigaction sa {};
  sa.sa_handler = on_stop;
  sa.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER | SA_RESTART);
  ::sigaction(SIGTSTP, &sa, nullptr);
  errno = saved_errno;
}

void on_fatal(int sig, siginfo_t* info, void*) {
  if (Terminal* t = g_terminal.load()) leave_modes(t->modes());
  // A page of the machine's image its file system had no room for: one line, said once the
  // terminal is back, and the status of a machine that cannot boot.
  if (sig == SIGBUS) machine::report_image_fault(info->si_addr, kExitCannotBoot);
  ::raise(sig);  // default action now (SA_RESETHAND)
}

}  // namespace

bool install(std::string& error) {
  if (g_ending_r < 0) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) {
      error = std::string("pipe: ") + std::strerror(errno);
      return false;
    }
    g_pipe[0].reset(p[0]);
    g_pipe[1].reset(p[1]);
    g_ending_r = p[0];
    g_ending_w = p[1];
  }
  auto set = [](int sig, void (*fn)(int), int flags) {
    struct sigaction sa {};
    sa.sa_handler = fn;
    sa.sa_flags = flags;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
  };
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) set(sig, on_ending, SA_RESTART);
  set(SIGWINCH, on_winch, SA_RESTART);
  set(SIGCONT, on_cont, SA_RESTART);
  set(SIGTSTP, on_stop, static_cast<int>(SA_RESETHAND | SA_NODEFER | SA_RESTART));
  for (int sig : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL}) {
    struct sigaction sa {};
    sa.sa_sigaction = on_fatal;
    sa.sa_flags = static_cast<int>(SA_SIGINFO | SA_RESETHAND | SA_NODEFER);
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
  }
  ::signal(SIGPIPE, SIG_IGN);
  return true;
}

void guard(Terminal* t) { g_terminal.store(t); }
int ending_fd() { return g_ending_r; }
int ending_signal() { return g_ending; }

}  // namespace host::process_signals

namespace host {
namespace {

volatile sig_atomic_t g_signal_pipe_w = -1;

void on_piped_signal(int sig) {
  const int saved_errno = errno;
  const char b = static_cast<char>(sig);
  [[maybe_unused]] const ssize_t n = ::write(g_signal_pipe_w, &b, 1);
  errno = saved_errno;
}

}  // namespace

bool SignalPipe::open(std::string& error) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  read_.reset(p[0]);
  write_.reset(p[1]);
  return true;
}

void SignalPipe::catch_signals(std::initializer_list<int> signals) const {
  g_signal_pipe_w = write_.get();
  struct sigaction sa {};
  sa.sa_handler = on_piped_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : signals) ::sigaction(sig, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace host
