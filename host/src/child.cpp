#include "child.h"

#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "machine/machine.h"

extern char** environ;

namespace host {

namespace {

// Starts argv[0] with the environment envp and the given standard descriptors, killed should
// the host die first. vfork rather than fork: copying the page tables of a multithreaded host
// costs a program start more than its own start-up does. The child shares the host's memory
// until exec, so it makes system calls only, with every signal blocked until its handlers are
// back to the defaults (handlers of the host must not run in it).
pid_t spawn(char* const* argv, char* const* envp, ChildStdio io) {
  const pid_t parent = ::getpid();
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = ::vfork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(126);
    if (io.in >= 0) ::dup2(io.in, 0);
    if (io.out >= 0) ::dup2(io.out, 1);
    if (io.err >= 0) ::dup2(io.err, 2);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
      struct sigaction cur {};
      if (::sigaction(sig, nullptr, &cur) == 0 && cur.sa_handler != SIG_DFL) ::sigaction(sig, &dfl, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(argv[0], argv, envp);
    ::_exit(errno == ENOENT ? 127 : 126);
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return pid;
}

}  // namespace

ChildRunner::ChildRunner(std::string machine_dir, ChildStdio stdio)
    : dir_(std::move(machine_dir)), stdio_(stdio) {}

int ChildRunner::run(const std::string& host_path, const std::vector<std::string>& args) {
  // Everything the child needs is built before the spawn: after it, only system calls.
  std::vector<std::string> env_strings;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view v(*e);
    if (v.rfind(std::string(machine::Machine::kEnvVar) + "=", 0) == 0 ||
        v.rfind("PC_COMMON_FD=", 0) == 0)
      continue;
    env_strings.emplace_back(v);
  }
  env_strings.push_back(std::string(machine::Machine::kEnvVar) + "=" + dir_);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings;
  argv_strings.push_back(host_path);
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  std::unique_lock lock(mu_);
  const pid_t pid = spawn(argv.data(), envp.data(), stdio_);
  if (pid < 0) return 126;
  pid_ = pid;
  lock.unlock();

  // Wait without reaping, so the pid stays ours until pid_ is cleared under the lock.
  siginfo_t info{};
  for (;;) {
    std::memset(&info, 0, sizeof info);
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == 0) break;
    if (errno != EINTR) break;
  }
  lock.lock();
  pid_ = 0;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  lock.unlock();
  reaped_.notify_all();
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 126;
}

void ChildRunner::terminate(std::chrono::milliseconds grace) {
  std::unique_lock lock(mu_);
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  if (reaped_.wait_for(lock, grace, [this] { return pid_ <= 0; })) return;
  ::kill(pid_, SIGKILL);
}

bool ChildRunner::running() const {
  std::lock_guard lock(mu_);
  return pid_ > 0;
}

}  // namespace host
