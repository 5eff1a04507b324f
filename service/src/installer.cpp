#include "installer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "cmdline.h"
#include "image.h"
#include "machine/fd.h"
#include "machine/pc.h"
#include "server.h"

using machine::Fd;

namespace scrbuf {

namespace {

// DOS function 02h: one character at a time at the cursor.
void print(machine::Machine& m, std::string_view s) {
  for (const char ch : s) {
    const auto c = static_cast<uint8_t>(ch);
    if (c == 0x07) m.beep();
    else m.teletype(c);
  }
  m.touch();
}

// Moves fd to number want (closing what was there) and returns want.
int move_fd(int fd, int want) {
  if (fd == want) return fd;
  ::dup2(fd, want);
  ::close(fd);
  return want;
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
  if (::chdir("/") != 0) _exit(1);
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) _exit(1);
  for (int k = 0; k <= 2; ++k) ::dup2(null, k);
  // Out of the way first, so neither lands on the other's final number.
  const int high_l = ::fcntl(listener.get(), F_DUPFD_CLOEXEC, 10);
  const int high_r = ::fcntl(ready.get(), F_DUPFD_CLOEXEC, 10);
  listener.reset();
  ready.reset();
  if (high_l < 0 || high_r < 0) _exit(1);
  const int lfd = move_fd(high_l, 3);
  const int rfd = move_fd(high_r, 4);
  ::close_range(5, ~0U, 0);
  ::fcntl(lfd, F_SETFD, FD_CLOEXEC);
  ::fcntl(rfd, F_SETFD, FD_CLOEXEC);
  Fd listen_fd(lfd), ready_fd(rfd);

  std::string error;
  auto m = machine::Machine::attach_from_env(error);
  if (!m) _exit(1);
  m->set_service_pid(static_cast<int>(::getpid()));
  // Reachable from here on: the listener is open, and the loop below answers.
  m->set_vector(machine::kScreenBufferVector, image.segment, kEntryAt);
  const char ok = 'R';
  if (::write(ready_fd.get(), &ok, 1) != 1) _exit(1);
  ready_fd.reset();
  serve(*m, image, std::move(listen_fd));
  ::unlink(m->socket_path().c_str());
  _exit(0);
}

// Starts the service in a session of its own and waits until it answers. One fork is enough:
// the service opens no terminal, so leading a session without one never gains it one, and it
// is left to whoever adopts it when the installer ends, as a grandchild would be.
bool start_service(std::unique_ptr<machine::Machine>& m, const Image& image, Fd listener) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return false;
  Fd ready_read(p[0]), ready_write(p[1]);
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    ready_read.reset();
    if (::setsid() < 0) _exit(1);
    become_service(std::move(m), image, std::move(listener), std::move(ready_write));
  }
  ready_write.reset();
  listener.reset();
  char c = 0;
  ssize_t n;
  while ((n = ::read(ready_read.get(), &c, 1)) < 0 && errno == EINTR) {
  }
  return n == 1 && c == 'R';
}

}  // namespace

int run_installer(const std::vector<std::string>& args) {
  if (!machine::Machine::named_in_environment()) {
    std::fprintf(stderr, "%s\n", machine::Machine::outside_message("scrbuf").c_str());
    return machine::Machine::kExitOutside;
  }
  std::string error;
  auto m = machine::Machine::attach_from_env(error);
  if (!m) {
    std::fprintf(stderr, "scrbuf: %s\n", error.c_str());
    return 255;
  }
  print(*m, text::kBanner);

  // Two installers started at once on one machine: the second waits, then finds the first.
  Fd lock(::open((m->directory() + "/scrbuf.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lock) ::flock(lock.get(), LOCK_EX);

  uint16_t seg = 0, off = 0;
  m->get_vector(machine::kScreenBufferVector, seg, off);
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
    m->set_vector(machine::kScreenBufferVector, 0, 0);
    m->release(seg);
    m->set_service_pid(0);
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
  if (m->allocate(block_paragraphs(image.buffer_kb), image.segment) != machine::DosError::none) {
    print(*m, text::kNoMemory);
    return kExitNoMemory;
  }
  Fd listener = open_listener(m->socket_path(), error);
  if (!listener) {
    m->release(image.segment);
    print(*m, text::kNotResident);
    return kExitNotResident;
  }
  lay_out(*m, image, tail);

  if (!options.o_given) print(*m, status_report(code_kb(), kVideoParagraphs / 64, image.buffer_kb));

  const uint16_t segment = image.segment;
  if (!start_service(m, image, std::move(listener))) {
    m->release(segment);
    ::unlink(m->socket_path().c_str());
    print(*m, text::kNotResident);
    return kExitNotResident;
  }
  return kExitOk;
}

}  // namespace scrbuf
