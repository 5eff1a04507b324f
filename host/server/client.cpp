#include "client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <optional>
#include <thread>

#include "channel.h"
#include "environment.h"
#include "machine/fd.h"
#include "names.h"
#include "signals.h"
#include "terminal.h"
#include "termprofile.h"
#include "wire.h"

using machine::Fd;

namespace host {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long a HOST program has after its signal before SIGKILL, as the machine's own give it.
constexpr auto kJobGrace = 300ms;
// How long a pchost waits for a server that another pchost is starting.
constexpr auto kStartWait = 5s;

void say(const std::string& line) { std::cerr << "pchost: " << line << "\n"; }

// Starts the server on the listening socket (fd 3, as systemd passes one) with the lock that
// makes it the only one (fd 4, named in PCHOST_SERVER_LOCK), in a session of its own and
// away from this terminal, as a grandchild that init adopts.
bool start_server(const std::string& exe, int listen, int lock, std::string& error) {
  const pid_t first = ::fork();
  if (first < 0) {
    error = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  if (first == 0) {
    ::setsid();
    if (::fork() != 0) ::_exit(0);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(listen, 3);
    ::dup2(lock, 4);
    for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
    for (int fd = 5; fd < 1024; ++fd) ::close(fd);
    [[maybe_unused]] const int ok = ::chdir("/");
    const std::string pid = std::to_string(::getpid());
    ::setenv("LISTEN_FDS", "1", 1);
    ::setenv("LISTEN_PID", pid.c_str(), 1);
    ::setenv("PCHOST_SERVER_LOCK", "4", 1);
    ::execl(exe.c_str(), "pchost", "session-server", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

// A connection to the user's server, started first when none answers; invalid with a
// message when there is none to be had.
Fd server_connection(const ClientSetup& setup, bool start, std::string& error) {
  if (!private_folder(setup.folder, error)) return {};
  const std::string path = server_socket_path(setup.folder);
  Fd c = connect_to(path);
  if (c || !start) {
    if (!c) error = "no session runs";
    return c;
  }
  // One pchost starts it: the one that holds the lock; the others wait for it and connect.
  const std::string lock_path = setup.folder + "/server.lock";
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) {
    error = "cannot open " + lock_path + ": " + std::strerror(errno);
    return {};
  }
  const auto give_up = Clock::now() + kStartWait;
  while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if ((c = connect_to(path))) return c;
    if (Clock::now() >= give_up) {
      error = "the session server in " + setup.folder + " does not answer";
      return {};
    }
    std::this_thread::sleep_for(10ms);
  }
  if ((c = connect_to(path))) return c;  // started meanwhile, and its lock let go of
  Fd listen = listen_at(path, error);
  if (!listen) return {};
  if (!start_server(setup.exe, listen.get(), lock.get(), error)) return {};
  c = connect_to(path);  // waits in the queue until the server accepts it
  if (!c) error = "cannot reach the session server: " + std::string(std::strerror(errno));
  return c;
}

// The terminal this pchost was started in, as it found it: given back by the server as it
// goes, and here once more, also when the server went without a word.
class OwnTerminal {
 public:
  OwnTerminal() { saved_ok_ = ::tcgetattr(0, &saved_) == 0; }
  void restore(bool modes_too) const {
    if (modes_too) {
      TermProfile p;
      std::string missing;
      if (term_profile(read_term_facts(), p, missing)) {
        const std::string bytes = leave_sequence(p);
        [[maybe_unused]] const ssize_t n = ::write(1, bytes.data(), bytes.size());
      }
    }
    if (saved_ok_) ::tcsetattr(0, TCSADRAIN, &saved_);
  }

 private:
  struct termios saved_ {};
  bool saved_ok_ = false;
};

// tcsetpgrp from a background process group raises SIGTTOU unless the caller blocks it.
void set_foreground(int tty, pid_t group) {
  sigset_t ttou, old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  ::sigprocmask(SIG_BLOCK, &ttou, &old);
  while (::tcsetpgrp(tty, group) != 0 && errno == EINTR) {
  }
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
}

// A HOST program of the machine, run here: in this terminal's session, as its foreground job.
class Job {
 public:
  // argv in cwd with env, the terminal's own variables (TERM, COLORTERM) this pchost's.
  bool start(const ServerMessage& m) {
    std::vector<std::string> env;
    const Environment own = Environment::own();
    for (const auto& e : m.env)
      if (!e.starts_with("TERM=") && !e.starts_with("COLORTERM=")) env.push_back(e);
    for (const char* name : {"TERM", "COLORTERM"})
      if (own.has(name)) env.push_back(std::string(name) + "=" + own.get(name));
    std::vector<char*> argv, envp;
    std::vector<std::string> args = m.args;
    if (args.empty()) return false;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    tty_ = ::isatty(0) ? 0 : 1;
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
      // Killed with this pchost, as the machine's own programs are with theirs.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::setpgid(0, 0);
      set_foreground(tty_, ::getpid());
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      if (!m.cwd.empty() && ::chdir(m.cwd.c_str()) != 0) ::_exit(126);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(errno == ENOENT ? 127 : 126);
    }
    ::setpgid(pid, pid);  // either side may be first
    set_foreground(tty_, pid);
    pid_ = pid;
    ended_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    kill_due_ = false;
    return true;
  }
  bool running() const { return pid_ > 0; }
  int fd() const { return ended_.get(); }
  // The group gets signal, and SIGKILL after the grace.
  void end(int signal) {
    if (pid_ <= 0) return;
    ::kill(-pid_, signal);
    if (!kill_due_) {
      kill_due_ = true;
      kill_at_ = Clock::now() + kJobGrace;
    }
  }
  int timeout_ms() const {
    if (!kill_due_) return -1;
    return static_cast<int>(std::max<int64_t>(
        0, std::chrono::ceil<std::chrono::milliseconds>(kill_at_ - Clock::now()).count()));
  }
  void tick() {
    if (kill_due_ && Clock::now() >= kill_at_ && pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      kill_due_ = false;
    }
  }
  // After fd() was readable: a stop is answered at once (there is no shell here to hold a
  // stopped job); the end gives the terminal back to this pchost's group. The wait status,
  // once it ended.
  std::optional<int> look() {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WSTOPPED | WNOHANG | WNOWAIT) !=
            0 ||
        info.si_pid == 0)
      return std::nullopt;
    if (info.si_code == CLD_STOPPED) {
      ::waitid(P_PID, static_cast<id_t>(pid_), &info, WSTOPPED);
      ::kill(-pid_, SIGCONT);
      return std::nullopt;
    }
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    set_foreground(tty_, ::getpgrp());
    pid_ = 0;
    ended_.reset();
    kill_due_ = false;
    return status;
  }

 private:
  pid_t pid_ = 0;
  int tty_ = 0;
  Fd ended_;
  bool kill_due_ = false;  // SIGKILL at kill_at_
  Clock::time_point kill_at_{};
};

void catch_signals(const SignalPipe& signals) {
  signals.catch_signals({SIGWINCH, SIGTSTP, SIGCONT, SIGHUP, SIGINT, SIGTERM, SIGQUIT});
}

// The terminal is the machine's: wait, speaking for it, until the server says the end.
int attached(int sock, const OwnTerminal& own) {
  SignalPipe signals;
  if (std::string error; !signals.open(error)) return kExitUsage;
  catch_signals(signals);
  Job job;
  bool hung_up = false;
  auto send = [&](ServerMsg kind, uint32_t number = 0) {
    ServerMessage m;
    m.kind = kind;
    m.number = number;
    send_message(sock, m);
  };
  for (;;) {
    pollfd fds[3] = {{sock, POLLIN, 0}, {signals.fd(), POLLIN, 0}, {job.fd(), POLLIN, 0}};
    if (::poll(fds, 3, job.timeout_ms()) < 0 && errno != EINTR) break;
    job.tick();
    if (fds[2].revents != 0) {
      if (const std::optional<int> status = job.look())
        send(ServerMsg::job_ended, static_cast<uint32_t>(*status));
    }
    if (fds[1].revents & POLLIN) {
      char sigs[32];
      const ssize_t n = ::read(signals.fd(), sigs, sizeof sigs);
      for (ssize_t i = 0; i < n; ++i) {
        const int sig = static_cast<unsigned char>(sigs[i]);
        switch (sig) {
          case SIGWINCH: send(ServerMsg::resize); break;
          case SIGCONT: send(ServerMsg::resume); break;
          case SIGTSTP: send(ServerMsg::stop); break;  // stopped once the server says so
          case SIGHUP:
            // The terminal is gone: its HOST program goes as a shell's job would, and the
            // machine is told (a session detaches).
            hung_up = true;
            job.end(SIGHUP);
            send(ServerMsg::hang_up);
            break;
          default: send(ServerMsg::detach, static_cast<uint32_t>(sig)); break;
        }
      }
    }
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    ServerMessage m;
    std::vector<Fd> passed;
    const Received r = receive_message(sock, m, passed);
    if (r == Received::malformed) continue;
    if (r != Received::message) break;
    switch (m.kind) {
      case ServerMsg::print: std::cerr << m.text << "\n"; break;
      case ServerMsg::run_job:
        if (hung_up || !job.start(m)) send(ServerMsg::job_ended, 127 << 8);
        break;
      case ServerMsg::end_job: job.end(static_cast<int>(m.number)); break;
      case ServerMsg::stopped: {
        // The terminal is this pchost's again: it stops now, as asked, and says when it goes on.
        own.restore(false);
        ::signal(SIGTSTP, SIG_DFL);
        ::raise(SIGTSTP);
        catch_signals(signals);
        send(ServerMsg::resume);
        break;
      }
      case ServerMsg::exit:
        own.restore(false);
        std::cerr << m.text;
        return static_cast<int>(m.number);
      default: break;
    }
  }
  // The server went without a word: the terminal is given back here.
  if (job.running()) job.end(SIGHUP);
  own.restore(true);
  if (!hung_up) say("the session server went away");
  return hung_up ? 128 + SIGHUP : kExitUsage;
}

// Sends the request and waits for its answer, saying what the server says meanwhile.
int request(int sock, const ServerMessage& m, std::span<const int> fds, ServerMessage& answer) {
  if (!send_message(sock, m, fds)) {
    say(std::string("cannot reach the session server: ") + std::strerror(errno));
    return kExitUsage;
  }
  for (;;) {
    std::vector<Fd> passed;
    const Received r = receive_message(sock, answer, passed);
    if (r != Received::message) {
      say("the session server went away");
      return kExitUsage;
    }
    if (answer.kind == ServerMsg::print) {
      std::cerr << answer.text << "\n";
      continue;
    }
    if (answer.kind == ServerMsg::refused) {
      if ((answer.flags & kNoSpare) == 0) say(answer.text);
      return static_cast<int>(answer.number);
    }
    return -1;
  }
}

bool on_a_terminal(std::string& error) {
  if (::isatty(0) && ::isatty(1)) return true;
  error = "standard input and output must be a terminal";
  return false;
}

}  // namespace

int open_session(const ClientSetup& setup, const std::vector<std::string>& args,
                 const Options& opt) {
  std::string error;
  if (!opt.detached && !on_a_terminal(error)) {
    say(error + " (or start the session --detached)");
    return kExitUsage;
  }
  Fd sock = server_connection(setup, true, error);
  if (!sock) {
    say(error);
    return kExitUsage;
  }
  ServerMessage m;
  m.kind = ServerMsg::open;
  m.args = args;
  m.cwd = setup.cwd;
  m.env = Environment::own().entries();
  const int tty[2] = {0, 1};
  OwnTerminal own;
  ServerMessage answer;
  const int status = request(sock.get(), m, opt.detached ? std::span<const int>() : tty, answer);
  if (status >= 0) return status;
  if (opt.detached) {
    say("the session " + answer.name + " runs; pchost attach " + answer.name +
        " brings it to a terminal");
    return 0;
  }
  return attached(sock.get(), own);
}

int attach_session(const ClientSetup& setup, const AttachOptions& a) {
  std::string error;
  if (!on_a_terminal(error)) {
    say(error);
    return kExitUsage;
  }
  if (!private_folder(setup.folder, error)) {
    say(error);
    return kExitUsage;
  }
  Fd sock = server_connection(setup, a.make_new, error);
  if (!sock) {
    say(error);
    return a.make_new ? kExitUsage : 1;
  }
  ServerMessage m;
  m.kind = ServerMsg::attach;
  m.name = a.name;
  if (a.make_new) {
    m.flags = kMakeMachine;
    m.args = a.open_args;
  }
  m.cwd = setup.cwd;
  m.env = Environment::own().entries();
  m.text = a.record.empty() || a.record[0] == '/' ? a.record : setup.cwd + "/" + a.record;
  const int tty[2] = {0, 1};
  OwnTerminal own;
  ServerMessage answer;
  const int status = request(sock.get(), m, tty, answer);
  if (status >= 0) return status;
  return attached(sock.get(), own);
}

bool warm_run(const ClientSetup& setup, const std::vector<std::string>& args, int& status) {
  if (!::isatty(0) || !::isatty(1)) return false;
  // Only a server that runs already: a plain run neither starts one nor makes its folder.
  struct stat st {};
  if (::lstat(setup.folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 077) != 0)
    return false;
  Fd sock = connect_to(server_socket_path(setup.folder));
  if (!sock) return false;
  ServerMessage m;
  m.kind = ServerMsg::open;
  m.args = args;
  m.cwd = setup.cwd;
  m.env = Environment::own().entries();
  m.text = setup.exe;
  const int tty[2] = {0, 1};
  OwnTerminal own;
  ServerMessage answer;
  status = request(sock.get(), m, tty, answer);
  if (status >= 0) return answer.kind != ServerMsg::refused || (answer.flags & kNoSpare) == 0;
  status = attached(sock.get(), own);
  return true;
}

int list_sessions(const ClientSetup& setup) {
  std::string error;
  if (!private_folder(setup.folder, error)) {
    say(error);
    return kExitUsage;
  }
  Fd sock = server_connection(setup, false, error);
  ServerMessage answer;
  if (sock) {
    ServerMessage m;
    m.kind = ServerMsg::list;
    const int status = request(sock.get(), m, {}, answer);
    if (status >= 0) return status;
  }
  if (answer.rows.empty()) {
    say("no session runs");
    return 0;
  }
  std::cout << session_table(answer.rows);
  return 0;
}

}  // namespace host
