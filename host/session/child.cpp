#include "child.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "machine/directory.h"
#include "machine/fd.h"
#include "machine/gate.h"
#include "machine/machine.h"

using machine::Fd;

namespace host {

// Everything one start of a program needs; every program of the machine starts through
// spawn(), so how a child is made is decided in one place.
struct ChildRunner::Spec {
  std::vector<std::string> argv;  // argv[0] is the file run
  std::string cwd;                // empty: the host's
  ChildStdio io;
  int job_tty = -1;  // a terminal: the child leads a process group, the terminal's foreground
  bool own_session = false;      // the child leads a session whose terminal is its standard input
  bool capture = false;          // standard output and error to the sink
  std::vector<std::string> env;  // empty: environment()
};

// A program started ahead of time: held at its gate until released or discarded.
struct ChildRunner::Launch {
  pid_t pid = -1;
  Fd report_r, out_r, err_r;
};

struct ChildRunner::Ahead {
  Launch l;
  Fd gate;  // a byte releases the program, closing it without one ends it
  std::vector<std::string> argv, env;
  ChildStdio io;
  bool capture = false;
  struct stat file {};
};

namespace {

// Where a program started ahead of time finds its gate: descriptor 100, out of the way of those
// it is given, or the last one that a lower limit of open files (ulimit -n) lets it have, for
// dup2 refuses a number beyond it.
int gate_descriptor() {
  constexpr int kPreferred = 100;
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur > static_cast<rlim_t>(kPreferred))
    return kPreferred;
  return static_cast<int>(lim.rlim_cur) - 1;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// tcsetpgrp from a background process group raises SIGTTOU unless the caller blocks it.
void set_foreground(int tty, pid_t group) {
  sigset_t ttou, old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  ::pthread_sigmask(SIG_BLOCK, &ttou, &old);
  while (::tcsetpgrp(tty, group) != 0 && errno == EINTR) {
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// Starts argv[0] with the environment envp, killed should the host die first: the given
// standard descriptors, folder cwd (nullptr: the host's), and with tty >= 0 a process group
// of its own that is that terminal's foreground; with session, a session of its own whose
// controlling terminal is its standard input; with gate >= 0, that descriptor as gate_fd. Why
// it could not start goes to descriptor report as an errno. vfork rather than fork: copying the
// page tables of a multithreaded host costs a program start more than its own start-up does. The
// child shares the host's memory until exec, so it makes system calls only, with every signal
// blocked until its handlers are back to the defaults (handlers of the host must not run in it;
// SIGTTOU blocked is also what lets it take the terminal's foreground).
pid_t start_child(char* const* argv, char* const* envp, ChildStdio io, const char* cwd, int tty,
                  bool session, int report, int gate, int gate_fd) {
  const pid_t parent = ::getpid();
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = ::vfork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(126);
    if (tty >= 0) {
      ::setpgid(0, 0);
      ::tcsetpgrp(tty, ::getpid());
    }
    if (session) ::setsid();
    if (io.in >= 0) ::dup2(io.in, 0);
    if (io.out >= 0) ::dup2(io.out, 1);
    if (io.err >= 0) ::dup2(io.err, 2);
    // Why it cannot start goes where a failed exec's reason goes, to be shown.
    const auto fail = [report] {
      const int e = errno;
      [[maybe_unused]] ssize_t n = ::write(report, &e, sizeof e);
      ::_exit(126);
    };
    if (session && ::ioctl(0, TIOCSCTTY, 0) != 0) fail();
    if (gate >= 0 && ::dup2(gate, gate_fd) < 0) fail();  // never run unheld
    // (the copy is not close-on-exec, unlike the original)
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
      struct sigaction cur {};
      if (::sigaction(sig, nullptr, &cur) == 0 && cur.sa_handler != SIG_DFL)
        ::sigaction(sig, &dfl, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (cwd == nullptr || ::chdir(cwd) == 0) ::execve(argv[0], argv, envp);
    const int e = errno;
    [[maybe_unused]] ssize_t n = ::write(report, &e, sizeof e);
    ::_exit(e == ENOENT ? 127 : 126);
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return pid;
}

}  // namespace

const char* linux_shell() {
  static const char* const kShell = ::access("/bin/bash", X_OK) == 0 ? "/bin/bash" : "/bin/sh";
  return kShell;
}

ChildRunner::ChildRunner(machine::Machine& m, ChildStdio stdio, Environment env)
    : dir_(m.directory()), stdio_(stdio), env_(std::move(env)), pc_terminal_(m) {}

void ChildRunner::cut_short() {
  if (lender_ != nullptr) lender_->cut_short();
  pc_terminal_.cut_short();
}

ChildRunner::~ChildRunner() { discard_ahead(); }

void ChildRunner::set_environment(Environment env) {
  std::lock_guard lock(mu_);
  env_ = std::move(env);
}

ChildRunner::Spec ChildRunner::machine_program(const std::string& host_path,
                                               const std::vector<std::string>& args) const {
  Spec s;
  s.argv.push_back(host_path);
  s.argv.insert(s.argv.end(), args.begin(), args.end());
  s.io = stdio_;
  s.capture = static_cast<bool>(sink_);
  return s;
}

RunResult ChildRunner::run(const std::string& host_path, const std::vector<std::string>& args,
                           const std::function<void()>& started) {
  const Spec s = machine_program(host_path, args);
  std::unique_ptr<Ahead> a;
  {
    std::lock_guard lock(mu_);
    if (ahead_ && ahead_->argv == s.argv) a = std::move(ahead_);  // another stays for later
  }
  // Once this one runs: the next one, started after it so that its start holds nothing back.
  const auto next_ahead = [&] {
    if (started) started();
    std::unique_ptr<Spec> wished;
    {
      std::lock_guard lock(mu_);
      if (wish_ && wish_->argv != s.argv) wished = std::move(wish_);
      wish_.reset();
    }
    if (wished) start_ahead(*wished);
  };
  if (a) {
    struct stat now {};
    const bool same = a->capture == s.capture && a->io.in == s.io.in && a->io.out == s.io.out &&
                      a->io.err == s.io.err && a->env == environment() &&
                      ::stat(host_path.c_str(), &now) == 0 && same_file(now, a->file);
    if (same) {
      std::unique_lock lock(mu_);
      pid_ = a->l.pid;
      group_ = false;
      lock.unlock();
      const char go = 'g';
      if (::send(a->gate.get(), &go, 1, MSG_NOSIGNAL) == 1) {
        a->gate.reset();
        next_ahead();
        return finish(s, a->l);
      }
      lock.lock();
      pid_ = 0;
    }
    end_unseen(std::move(a));  // since changed: that copy never runs
  }
  Launch l;
  if (!launch(s, environment(), -1, l)) return {126, errno, 0};
  next_ahead();
  return finish(s, l);
}

void ChildRunner::prestart(const std::string& host_path, const std::vector<std::string>& args) {
  discard_ahead();
  std::lock_guard lock(mu_);
  wish_ = std::make_unique<Spec>(machine_program(host_path, args));
}

void ChildRunner::start_ahead(const Spec& s) {
  auto a = std::make_unique<Ahead>();
  if (::stat(s.argv[0].c_str(), &a->file) != 0 || !machine::waits_for_release(s.argv[0])) return;
  int g[2];  // a socket, so that releasing one that has died raises no SIGPIPE
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g) != 0) return;
  Fd gate_r(g[0]);
  a->gate.reset(g[1]);
  a->env = environment();
  if (!launch(s, a->env, gate_r.get(), a->l)) return;
  a->argv = s.argv;
  a->io = s.io;
  a->capture = s.capture;
  std::lock_guard lock(mu_);
  ahead_ = std::move(a);
}

void ChildRunner::discard_ahead() {
  std::unique_ptr<Ahead> a;
  {
    std::lock_guard lock(mu_);
    a = std::move(ahead_);
  }
  end_unseen(std::move(a));
}

void ChildRunner::end_unseen(std::unique_ptr<Ahead> a) {
  if (!a) return;
  // Nothing of it has run: it ends at its gate.
  ::kill(a->l.pid, SIGKILL);
  while (::waitpid(a->l.pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

RunResult ChildRunner::run_linux(std::string_view command_line, const std::string& cwd,
                                 std::string_view name) {
  if (refusal_ != HostRefusal::none) return {.status = 126, .refused = refusal_};
  // Where a HOST program runs is decided here: with the terminal, lent to it for the while;
  // without one, on a pseudo-terminal the PC's screen shows (never on the host's own standard
  // files, where no one sees or types).
  // A Linux command line may write any file, the next program's too, which a copy of it
  // waiting ahead would forbid (ETXTBSY).
  discard_ahead();
  {
    std::lock_guard lock(mu_);
    wish_.reset();
  }
  Spec s;
  s.argv = {linux_shell(), "-c", std::string(command_line)};
  s.cwd = cwd;
  if (lender_ == nullptr || !lender_->available()) {  // the PC's screen is its terminal (pcterm.h)
    const int tty = pc_terminal_.open();
    if (tty < 0) return {126, errno, 0};
    s.io = {tty, tty, tty};
    s.own_session = true;
    s.env = PcTerminal::environment(environment());
    const RunResult r = spawn(s);
    pc_terminal_.close(host_failure_line(name, r.status, true));
    return r;
  }
  s.job_tty = lender_->tty();
  lender_->lend();
  {
    std::lock_guard lock(mu_);
    there_ = true;
  }
  std::optional<RunResult> there = lender_->run_there(s.argv, s.cwd, environment());
  {
    std::lock_guard lock(mu_);
    there_ = false;
  }
  const RunResult r = there ? *there : spawn(s);
  lender_->take_back(name, r.status);
  return r;
}

std::vector<std::string> ChildRunner::environment() const {
  Environment base;
  {
    std::lock_guard lock(mu_);
    base = env_;
  }
  std::vector<std::string> env;
  for (const std::string& e : base.entries()) {
    const std::string_view v(e);
    if (v.rfind(std::string(machine::kEnvVar) + "=", 0) == 0 ||
        v.rfind(std::string(machine::kGateVar) + "=", 0) == 0 || v.rfind("PC_COMMON_FD=", 0) == 0)
      continue;
    env.emplace_back(v);
  }
  env.push_back(std::string(machine::kEnvVar) + "=" + dir_);
  return env;
}

RunResult ChildRunner::spawn(const Spec& spec) {
  Launch l;
  if (!launch(spec, spec.env.empty() ? environment() : spec.env, -1, l)) return {126, errno, 0};
  return finish(spec, l);
}

bool ChildRunner::launch(const Spec& spec, std::vector<std::string> env_strings, int gate,
                         Launch& l) {
  // Everything the child needs is built before the start: after it, only system calls.
  const int gate_fd = gate >= 0 ? gate_descriptor() : -1;
  if (gate >= 0)
    env_strings.push_back(std::string(machine::kGateVar) + "=" + std::to_string(gate_fd));
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings = spec.argv;
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  const char* cwd = spec.cwd.empty() ? nullptr : spec.cwd.c_str();
  ChildStdio io = spec.io;
  const int tty = spec.job_tty;

  // The child reports a failed exec through this pipe; a successful one closes it.
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return false;
  l.report_r.reset(p[0]);
  Fd report_w(p[1]), out_w, err_w;
  if (spec.capture) {
    if (::pipe2(p, O_CLOEXEC) != 0) return false;
    l.out_r.reset(p[0]);
    out_w.reset(p[1]);
    if (::pipe2(p, O_CLOEXEC) != 0) return false;
    l.err_r.reset(p[0]);
    err_w.reset(p[1]);
    io.out = out_w.get();
    io.err = err_w.get();
  }

  std::unique_lock lock(mu_);
  const pid_t pid = start_child(argv.data(), envp.data(), io, cwd, tty, spec.own_session,
                                report_w.get(), gate, gate_fd);
  if (pid < 0) return false;
  l.pid = pid;
  if (gate < 0) {  // held at its gate, it is nobody's to signal yet
    pid_ = pid;
    group_ = tty >= 0 || spec.own_session;
  }
  lock.unlock();
  if (tty >= 0) {
    ::setpgid(pid, pid);  // either side may be first; the other's call is then a no-op
    set_foreground(tty, pid);
  }
  return true;
}

RunResult ChildRunner::finish(const Spec& spec, Launch& launched) {
  const pid_t pid = launched.pid;
  const int tty = spec.job_tty;
  Fd& out_r = launched.out_r;
  Fd& err_r = launched.err_r;
  int start_error = 0;
  while (::read(launched.report_r.get(), &start_error, sizeof start_error) < 0 && errno == EINTR) {
  }
  {
    std::lock_guard l(mu_);
    tail_.clear();  // no earlier program's words are this one's
  }

  if (spec.capture) {
    // Until the program ends; what a process it left behind writes later is not its output.
    Fd ended(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    ::fcntl(out_r.get(), F_SETFL, O_NONBLOCK);
    ::fcntl(err_r.get(), F_SETFL, O_NONBLOCK);
    auto drain = [&](int fd, bool error) {
      char buf[4096];
      for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n == 0;
        const std::string_view text(buf, static_cast<size_t>(n));
        if (error) {
          std::lock_guard l(mu_);
          tail_.append(text);
          if (tail_.size() > kTail) {  // keep whole lines
            const size_t cut = tail_.find('\n', tail_.size() - kTail);
            tail_.erase(0, cut == std::string::npos ? tail_.size() : cut + 1);
          }
        }
        sink_(text);
      }
    };
    bool out_open = true, err_open = true;
    while (ended.ok()) {
      pollfd fds[3] = {{ended.get(), POLLIN, 0},
                       {out_open ? out_r.get() : -1, POLLIN, 0},
                       {err_open ? err_r.get() : -1, POLLIN, 0}};
      if (::poll(fds, 3, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents != 0 && drain(out_r.get(), false)) out_open = false;
      if (fds[2].revents != 0 && drain(err_r.get(), true)) err_open = false;
      if (fds[0].revents != 0) break;
    }
    if (out_open) drain(out_r.get(), false);
    if (err_open) drain(err_r.get(), true);
  }

  const int status = wait_reaped(pid, tty >= 0 || spec.own_session, !spec.capture);
  if (tty >= 0) set_foreground(tty, ::getpgrp());
  RunResult r;
  r.start_error = start_error;
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) {
    r.signal = WTERMSIG(status);
    r.status = 128 + r.signal;
  } else r.status = 126;
  return r;
}

int ChildRunner::wait_reaped(pid_t pid, bool group, bool stops) {
  // Wait without reaping, so the pid stays ours until pid_ is cleared under the lock.
  siginfo_t info{};
  for (;;) {
    std::memset(&info, 0, sizeof info);
    if (::waitid(P_PID, static_cast<id_t>(pid), &info,
                 WEXITED | WNOWAIT | (stops ? WSTOPPED : 0)) != 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (info.si_code != CLD_STOPPED) break;
    ::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED);  // take the stop off the queue
    ::kill(group ? -pid : pid, SIGCONT);
  }
  std::unique_lock lock(mu_);
  reaped_.wait(lock, [this] { return !ending_group_; });
  pid_ = 0;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  lock.unlock();
  reaped_.notify_all();
  return status;
}

void ChildRunner::terminate(int signal, std::chrono::milliseconds grace) {
  discard_ahead();
  std::unique_lock lock(mu_);
  if (there_ && lender_ != nullptr) {
    lock.unlock();
    lender_->end_there(signal);  // the grace and the SIGKILL are the other process's
    return;
  }
  if (pid_ <= 0) return;
  if (!group_) {
    ::kill(pid_, signal);
    if (reaped_.wait_for(lock, grace, [this] { return pid_ <= 0; })) return;
    ::kill(pid_, SIGKILL);
    return;
  }
  // A job of the terminal is a process group: what the shell started goes with it, and may
  // outlive the shell, so the group gets the whole grace and then SIGKILL, its leader held
  // unreaped (and its id with it) until then.
  const pid_t group = pid_;
  ending_group_ = true;
  ::kill(-group, signal);
  reaped_.wait_for(lock, grace, [] { return false; });
  ::kill(-group, SIGKILL);
  ending_group_ = false;
  lock.unlock();
  reaped_.notify_all();
}

bool ChildRunner::running() const {
  std::lock_guard lock(mu_);
  return pid_ > 0 || there_;
}

std::string ChildRunner::error_tail() const {
  std::lock_guard lock(mu_);
  return tail_;
}

std::string host_failure_line(std::string_view program, int status, bool utf8) {
  if (status == 0) return {};
  return "HOST " + std::string(program) + ": " + describe_status(status) + (utf8 ? " — " : " - ") +
         "press a key to go back";
}

std::string failure_report(std::string_view program, int status, std::string_view tail,
                           size_t max_lines) {
  if (status == 0) return {};
  std::string out = "pchost: " + std::string(program) + " ended with " + describe_status(status);
  std::vector<std::string_view> lines;
  while (!tail.empty()) {
    const size_t nl = tail.find('\n');
    std::string_view line = tail.substr(0, nl);
    tail.remove_prefix(nl == std::string_view::npos ? tail.size() : nl + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (!line.empty()) lines.push_back(line);
  }
  if (lines.size() > max_lines)
    lines.erase(lines.begin(), lines.end() - static_cast<long>(max_lines));
  out += lines.empty() ? "\n" : "; its last error output:\n";
  for (auto l : lines) out += "  " + std::string(l) + "\n";
  return out;
}

}  // namespace host
