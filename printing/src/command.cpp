/*
 * Runs a shell command with a job on its standard input and reports whether it exited with status
 * 0 within the time limit. The job and the command's error text sit in two in-memory files, so the
 * parent can wait on the process alone, with no pipes to serve. The parent fills and rewinds the
 * input, spawns the shell with a rebuilt environment, waits on a pidfd until the deadline, then
 * reaps the child. The error file is read only after that, to add a reason to a failure.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "machine/fd.h"
#include "sinks.h"

namespace printing {
namespace {

constexpr std::string_view kJobVariables[] = {
    "PCSUITE_JOB_TITLE=", "PCSUITE_JOB_USER=", "PCSUITE_JOB_PORT=", "PCSUITE_JOB_FORMAT="};

// The first line the command wrote to its standard error, for the job's failure.
std::string first_error_line(int fd) {
  // Read from offset 0 explicitly, because the child's writes moved the file offset it shares with
  // this descriptor. A first line longer than 512 bytes is cut there; text without a newline is
  // taken whole.
  char text[512];
  const ssize_t n = ::pread(fd, text, sizeof text, 0);
  if (n <= 0) return {};
  std::string line(text, static_cast<std::size_t>(n));
  line = line.substr(0, line.find('\n'));
  return line;
}

struct Spawn {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
  Spawn() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~Spawn() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  Spawn(const Spawn&) = delete;
  Spawn& operator=(const Spawn&) = delete;
};

}  // namespace

bool run_command(const std::string& command, const Job& job, Format format, std::string_view data,
                 std::chrono::milliseconds limit, std::string& error) {
  // The job as a file of its own on standard input: the command reads it at its pace, may seek
  // in it, and nothing here blocks on a pipe it does not read.
  const machine::Fd in(::memfd_create("pcsuite-job", MFD_CLOEXEC));
  const machine::Fd errors(::memfd_create("pcsuite-job-errors", MFD_CLOEXEC));
  const machine::Fd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  // The rewind matters: the child's standard input shares this offset, which the write left at the
  // end, so the command would otherwise see an empty job.
  if (!in || !errors || !null || !write_all(in.get(), data) ||
      ::lseek(in.get(), 0, SEEK_SET) != 0) {
    error = std::string("cannot hand the job over: ") + std::strerror(errno);
    return false;
  }

  Spawn spawn;
  posix_spawn_file_actions_adddup2(&spawn.actions, in.get(), 0);
  posix_spawn_file_actions_adddup2(&spawn.actions, null.get(), 1);
  posix_spawn_file_actions_adddup2(&spawn.actions, errors.get(), 2);
  posix_spawn_file_actions_addclosefrom_np(&spawn.actions, 3);
  // A session of its own: no terminal to read a password from or write over the PC's screen,
  // and one process group to end, pipeline and all. Signals as a fresh program has them, not as
  // the calling thread blocks them.
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&spawn.attributes, &none);
  posix_spawnattr_setsigdefault(&spawn.attributes, &all);
  posix_spawnattr_setflags(&spawn.attributes,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> env;
  // Inherited copies of the job variables are dropped so that each name appears once, with this
  // job's value. The '=' in the prefixes keeps a longer name such as PCSUITE_JOB_TITLE2 from
  // matching.
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view v(*e);
    bool ours = false;
    for (const std::string_view j : kJobVariables) ours = ours || v.starts_with(j);
    if (!ours) env.emplace_back(v);
  }
  env.push_back(std::string(kJobVariables[0]) + job.title);
  env.push_back(std::string(kJobVariables[1]) + job.user);
  env.push_back(std::string(kJobVariables[2]) + std::string(port_name(job.port)));
  env.push_back(std::string(kJobVariables[3]) + std::string(format_name(format)));
  std::vector<char*> envp;
  // Pointers are taken only once env is complete, since a later push_back could move the strings.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string sh = "sh";
  std::string dash_c = "-c";
  std::string line = command;
  char* argv[] = {sh.data(), dash_c.data(), line.data(), nullptr};

  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, "/bin/sh", &spawn.actions, &spawn.attributes, argv, envp.data());
  if (spawned != 0) {
    error = std::string("cannot start /bin/sh: ") + std::strerror(spawned);
    return false;
  }
  const machine::Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  bool timed_out = false;
  if (pidfd) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // Recomputed on each pass, so an interrupted poll does not restart the limit. The clamp to 0
      // below matters because poll takes a negative timeout as no limit.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{pidfd.get(), POLLIN, 0};
      const int r = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
      if (r > 0) break;
      if (r == 0) {
        timed_out = true;
        break;
      }
      if (errno != EINTR) break;
    }
  }
  // The new session makes pid the group's number too, so the negative value reaches the whole
  // group. This comes before waitpid, which would otherwise block on the hung command.
  if (timed_out) ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!timed_out && WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;

  error = "'" + command + "' ";
  if (timed_out) {
    const auto ms = limit.count();
    // Whole seconds are shown as such: 60000 gives "60 s", 1500 gives "1500 ms".
    error += "did not finish within " +
             (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms") +
             "; ended";
  } else if (WIFEXITED(status)) {
    error += "failed with status " + std::to_string(WEXITSTATUS(status));
  } else {
    error += std::string("was ended by ") + ::strsignal(WTERMSIG(status));
  }
  const std::string why = first_error_line(errors.get());
  if (!why.empty()) error += ": " + why;
  return false;
}

}  // namespace printing
