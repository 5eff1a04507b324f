#include "child.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "machine/machine.h"

extern char** environ;

namespace host {

ChildRunner::ChildRunner(std::string machine_dir, ChildStdio stdio)
    : dir_(std::move(machine_dir)), stdio_(stdio) {}

int ChildRunner::run(const std::string& host_path, const std::vector<std::string>& args) {
  // Everything the child needs is built before fork: after it, only async-signal-safe calls.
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
  const pid_t parent = ::getpid();
  const ChildStdio io = stdio_;

  std::unique_lock lock(mu_);
  const pid_t pid = ::fork();
  if (pid < 0) return 126;
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(126);
    if (io.in >= 0) ::dup2(io.in, 0);
    if (io.out >= 0) ::dup2(io.out, 1);
    if (io.err >= 0) ::dup2(io.err, 2);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGTTOU, SIGTTIN,
                    SIGWINCH, SIGCHLD})
      ::signal(sig, SIG_DFL);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(errno == ENOENT ? 127 : 126);
  }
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
