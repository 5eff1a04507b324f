#include "installer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "cmdline.h"
#include "image.h"
#include "machine/directory.h"
#include "machine/dos.h"
#include "machine/fd.h"
#include "machine/memory.h"
#include "machine/pc.h"
#include "machine/video.h"
#include "server.h"

using machine::Fd;

namespace scrbuf {

namespace {

// DOS function 02h: one character at a time at the cursor.
void print(machine::Machine& m, std::string_view s) {
  for (const char ch : s) {
    const auto c = static_cast<uint8_t>(ch);
    if (c == 0x07) m.video().beep();
    else m.video().teletype(c);
  }
  m.memory().touch();
}

// Moves fd to number want (closing what was there) and returns want.
int move_fd(int fd, int want) {
  if (fd == want) return fd;
  ::dup2(fd, want);
  ::close(fd);
  return want;
}

// The service that could not start tells the installer why, as 'E' and the errno, on the
// pipe that would have carried its ready byte.
[[noreturn]] void give_up(int ready_fd, int err) {
  char why[1 + sizeof err] = {'E'};
  std::memcpy(why + 1, &err, sizeof err);
  (void)!::write(ready_fd, why, sizeof why);
  _exit(1);
}

// The service process: detached from the installer's session and descriptors, it attaches
// to the machine afresh, publishes itself and serves until the machine is off.
[[noreturn]] void become_service(std::unique_ptr<machine::Machine> installer_view,
                                 const Image& image, Fd listener, Fd ready) {
  // The installer's view of the machine may hold descriptors of the installer's; leave it
  // untouched (not destroyed) and attach anew once those are closed.
  (void)installer_view.release();
  ::signal(SIGHUP, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGINT, SIG_IGN);
  ::signal(SIGQUIT, SIG_IGN);
  if (::chdir("/") != 0) give_up(ready.get(), errno);
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) give_up(ready.get(), errno);
  for (int k = 0; k <= 2; ++k) ::dup2(null, k);
  // Out of the way first (above 3 and 4), so neither lands on the other's final number.
  const int high_l = ::fcntl(listener.get(), F_DUPFD_CLOEXEC, 5);
  const int high_r = ::fcntl(ready.get(), F_DUPFD_CLOEXEC, 5);
  if (high_l < 0 || high_r < 0) give_up(ready.get(), errno);
  listener.reset();
  ready.reset();
  const int lfd = move_fd(high_l, 3);
  const int rfd = move_fd(high_r, 4);
  ::close_range(5, ~0U, 0);
  ::fcntl(lfd, F_SETFD, FD_CLOEXEC);
  ::fcntl(rfd, F_SETFD, FD_CLOEXEC);
  Fd listen_fd(lfd), ready_fd(rfd);

  std::string error;
  auto m = machine::Machine::attach_from_env(error);
  if (!m) give_up(ready_fd.get(), errno);
  m->dos().set_resident_pid(static_cast<int>(::getpid()));
  // Reachable from here on: the listener is open, and the loop below answers.
  m->memory().set_vector(machine::kScreenBufferVector, image.segment, kEntryAt);
  const char ok = 'R';
  if (::write(ready_fd.get(), &ok, 1) != 1) _exit(1);
  ready_fd.reset();
  serve(*m, image, std::move(listen_fd));
  ::unlink(m->socket_path().c_str());
  _exit(0);
}

// Starts the service in a session of its own and waits until it answers. One fork is enough:
// the service opens no terminal, so leading a session without one never gains it one, and it
// is left to whoever adopts it when the installer ends, as a grandchild would be. False with
// err set to why, where that is known (0 where not).
bool start_service(std::unique_ptr<machine::Machine>& m, const Image& image, Fd listener,
                   int& err) {
  err = 0;
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) {
    err = errno;
    return false;
  }
  Fd ready_read(p[0]), ready_write(p[1]);
  const pid_t child = ::fork();
  if (child < 0) {
    err = errno;
    return false;
  }
  if (child == 0) {
    ready_read.reset();
    if (::setsid() < 0) give_up(ready_write.get(), errno);
    become_service(std::move(m), image, std::move(listener), std::move(ready_write));
  }
  ready_write.reset();
  listener.reset();
  char answer[1 + sizeof err] = {};
  size_t got = 0;
  while (got < sizeof answer && !(got >= 1 && answer[0] == 'R')) {
    const ssize_t n = ::read(ready_read.get(), answer + got, sizeof answer - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got >= 1 && answer[0] == 'R') return true;
  if (got == sizeof answer) std::memcpy(&err, answer + 1, sizeof err);
  return false;
}

// What a failure for want of descriptors adds to its message: which limit it met.
std::string limit_note(int err) {
  if (err != EMFILE) return "";
  rlimit l{};
  ::getrlimit(RLIMIT_NOFILE, &l);
  return " (the open-file limit, ulimit -n, is " + std::to_string(l.rlim_cur) + ")";
}

// "Cannot stay resident" is all DOS has to say, and the launcher's screen covers it next: a
// service that failed for want of descriptors says so on standard error, naming the limit.
void explain(int err) {
  if (err == EMFILE || err == ENFILE)
    std::fprintf(stderr, "scrbuf: the service cannot stay resident: %s%s\n", std::strerror(err),
                 limit_note(err).c_str());
}

}  // namespace

int run_installer(const std::vector<std::string>& args) {
  if (!machine::named_in_environment()) {
    std::fprintf(stderr, "%s\n", machine::outside_message("scrbuf").c_str());
    return machine::kExitOutside;
  }
  std::string error;
  auto m = machine::Machine::attach_from_env(error);
  if (!m) {
    const int err = errno;
    std::fprintf(stderr, "scrbuf: %s%s\n", error.c_str(), limit_note(err).c_str());
    return 255;
  }
  print(*m, text::kBanner);

  // Two installers started at once on one machine: the second waits, then finds the first.
  Fd lock(::open((m->directory() + "/scrbuf.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lock) ::flock(lock.get(), LOCK_EX);

  uint16_t seg = 0, off = 0;
  m->memory().get_vector(machine::kScreenBufferVector, seg, off);
  if (seg != 0 || off != 0) {
    if (!signature_before(*m, seg, off)) {
      print(*m, text::kConflict);
      return kExitConflict;
    }
    if (service_answers(m->socket_path())) {
      print(*m, text::kAlreadyActive);
      return kExitOk;
    }
    // Here the resident service is a process, and one that was killed leaves its signature
    // behind: take its block back and install afresh rather than call a dead service active.
    m->memory().set_vector(machine::kScreenBufferVector, 0, 0);
    m->dos().release(seg);
    m->dos().set_resident_pid(0);
  }

  const std::string tail = command_tail(args);
  Options options;
  switch (parse_command_line(tail, options)) {
    case Outcome::install: break;
    case Outcome::help: print(*m, text::kHelp); return kExitOk;
    case Outcome::invalid: print(*m, text::kInvalid); return kExitInvalid;
    case Outcome::out_of_range: print(*m, text::kOutOfRange); return kExitRange;
  }

  Image image;
  image.buffer_kb = options.buffer_kb;
  if (m->dos().allocate(block_paragraphs(image.buffer_kb), image.segment) !=
      machine::DosError::none) {
    print(*m, text::kNoMemory);
    return kExitNoMemory;
  }
  Fd listener = open_listener(m->socket_path(), error);
  if (!listener) {
    const int err = errno;
    m->dos().release(image.segment);
    print(*m, text::kNotResident);
    explain(err);
    return kExitNotResident;
  }
  lay_out(*m, image, tail);

  if (!options.o_given) print(*m, status_report(code_kb(), kVideoParagraphs / 64, image.buffer_kb));

  const uint16_t segment = image.segment;
  if (int err = 0; !start_service(m, image, std::move(listener), err)) {
    m->dos().release(segment);
    ::unlink(m->socket_path().c_str());
    print(*m, text::kNotResident);
    explain(err);
    return kExitNotResident;
  }
  return kExitOk;
}

}  // namespace scrbuf
