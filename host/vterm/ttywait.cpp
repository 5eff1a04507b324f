/*
 * Tells from /proc whether the programs in a terminal's foreground process group are asleep
 * waiting for its input. The entry point asks the master side for that group and for the session
 * leader, walks down from the leader through the tasks' children lists, and classifies the threads
 * it finds in the group until one is busy. A thread's system call and arguments show what it
 * sleeps in, and the descriptors behind them are matched to the terminal by device number. Nothing
 * is kept between calls and no process is stopped, so the answer is a snapshot, and a process may
 * vanish at any step.
 */
#include "ttywait.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "machine/fd.h"

namespace host {

namespace {

// A walk of one session stops here: a terminal's programs are a handful.
constexpr size_t kMostProcesses = 4096;
// The most descriptors of one poll() or select() looked at.
constexpr unsigned long kMostPolled = 4096;

// A missing file, a failed read and an empty file all give an empty or shortened string, never an
// error. The size is tested before appending, so the result stays within 65536 + 4096 bytes.
std::string read_small(const std::string& path) {
  machine::Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  std::string out;
  if (!f) return out;
  std::array<char, 4096> buf{};
  for (;;) {
    const ssize_t n = ::read(f.get(), buf.data(), buf.size());
    if (n <= 0 || out.size() > 65536) break;
    out.append(buf.data(), static_cast<size_t>(n));
  }
  return out;
}

// Stops at the first thing that is no number in this base, a minus sign included, and keeps what
// came before it. Callers must check the count before indexing.
std::vector<long> numbers_in(std::string_view s, int base) {
  std::vector<long> out;
  while (!s.empty()) {
    const size_t start = s.find_first_not_of(" \n");
    if (start == std::string_view::npos) break;
    s.remove_prefix(start);
    if (base == 16 && s.starts_with("0x")) s.remove_prefix(2);
    unsigned long v = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    if (ec != std::errc()) break;
    out.push_back(static_cast<long>(v));
    s.remove_prefix(static_cast<size_t>(p - s.data()));
  }
  return out;
}

std::string proc(pid_t pid) { return "/proc/" + std::to_string(pid); }

// The fields of /proc/PID/stat after the name (which may hold blanks and parentheses):
// state, then parent, process group, session, ...
bool stat_fields(const std::string& path, char& state, pid_t& group) {
  const std::string s = read_small(path);
  // The last parenthesis ends the name, whatever the name holds. In "12 (sh) S 1 12 12" it is at
  // 6, so the state is at 8 and the numbers start at 10: parent 1, then group 12.
  const size_t close = s.rfind(')');
  if (close == std::string::npos || close + 4 > s.size()) return false;
  state = s[close + 2];
  const std::vector<long> n = numbers_in(std::string_view(s).substr(close + 4), 10);
  if (n.size() < 2) return false;
  group = static_cast<pid_t>(n[1]);
  return true;
}

// stat() follows the /proc link to the open file itself, so the name it was opened by does not
// matter. A closed or negative descriptor has no link and gives false.
bool is_the_tty(pid_t pid, long fd, dev_t tty) {
  struct stat st {};
  if (::stat((proc(pid) + "/fd/" + std::to_string(fd)).c_str(), &st) != 0) return false;
  // /dev/tty is each process's own controlling terminal: for these, this one.
  return S_ISCHR(st.st_mode) && (st.st_rdev == tty || st.st_rdev == makedev(5, 0));
}

// The address is valid only in the other process. A partial copy counts as failure.
bool read_remote(pid_t pid, long address, void* out, size_t size) {
  iovec local{out, size};
  iovec remote{reinterpret_cast<void*>(address), size};  // NOLINT(performance-no-int-to-ptr)
  return ::process_vm_readv(pid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

bool polls_the_tty(pid_t pid, long fds, long count, dev_t tty) {
  // The count comes from the other process, so it is bounded before it sizes a buffer.
  if (count <= 0 || static_cast<unsigned long>(count) > kMostPolled) return false;
  std::vector<pollfd> polled(static_cast<size_t>(count));
  if (!read_remote(pid, fds, polled.data(), polled.size() * sizeof(pollfd))) return false;
  for (const pollfd& p : polled)
    if ((p.events & (POLLIN | POLLRDNORM)) != 0 && is_the_tty(pid, p.fd, tty)) return true;
  return false;
}

bool selects_the_tty(pid_t pid, long count, long readfds, dev_t tty) {
  if (readfds == 0 || count <= 0 || static_cast<unsigned long>(count) > kMostPolled) return false;
  // One bit for each descriptor, rounded up to bytes: a count of 10 takes 2 bytes, and descriptor
  // 9 is bit 1 of byte 1.
  std::vector<unsigned char> bits((static_cast<size_t>(count) + 7) / 8);
  if (!read_remote(pid, readfds, bits.data(), bits.size())) return false;
  for (long fd = 0; fd < count; ++fd)
    if ((bits[static_cast<size_t>(fd / 8)] >> (fd % 8) & 1) != 0 && is_the_tty(pid, fd, tty))
      return true;
  return false;
}

bool epoll_has_the_tty(pid_t pid, long epfd, dev_t tty) {
  // Each descriptor an epoll instance watches is a line "tfd: N events: ..." of its fdinfo.
  const std::string info = read_small(proc(pid) + "/fdinfo/" + std::to_string(epfd));
  for (size_t at = info.find("tfd:"); at != std::string::npos; at = info.find("tfd:", at + 4)) {
    // Sixteen characters are enough to reach the number, and parsing ends at the word after it.
    const std::vector<long> n = numbers_in(std::string_view(info).substr(at + 4, 16), 10);
    if (!n.empty() && is_the_tty(pid, n[0], tty)) return true;
  }
  return false;
}

// One busy thread settles the whole answer as false, at least one reading is needed for true, and
// other has no say.
enum class Wait : uint8_t { busy, reading, other };

Wait thread_wait(pid_t pid, const std::string& task, dev_t tty) {
  const std::string sc = read_small(task + "/syscall");
  if (sc.empty()) {  // not ours to look into: its state alone
    char state = 0;
    pid_t group = 0;
    if (!stat_fields(task + "/stat", state, group)) return Wait::other;  // gone meanwhile
    // S is an interruptible sleep; stopped and zombie threads fall to other.
    return state == 'S' ? Wait::reading : state == 'R' || state == 'D' ? Wait::busy : Wait::other;
  }
  // The kernel writes "running" for a thread that is not blocked, and -1 for one blocked outside a
  // system call.
  if (sc.starts_with("running") || sc.starts_with("-1")) return Wait::busy;
  const std::vector<long> n = numbers_in(sc, 10);
  if (n.empty()) return Wait::busy;
  // The call number is decimal but its arguments are hexadecimal, so the line is parsed twice: "0
  // 0x3 ..." is call 0 with first argument 3.
  const std::vector<long> arg = numbers_in(std::string_view(sc).substr(sc.find(' ') + 1), 16);
  if (arg.size() < 4) return Wait::other;
  const bool reading = [&] {
    switch (n[0]) {
      case SYS_read:
      case SYS_readv:
      case SYS_pread64:
      case SYS_preadv:
      case SYS_preadv2: return is_the_tty(pid, arg[0], tty);
#ifdef SYS_poll
      // Some architectures, arm64 among them, lack the older calls. Each shares its leading
      // arguments with its newer form, so one branch serves both.
      case SYS_poll:
#endif
      case SYS_ppoll: return polls_the_tty(pid, arg[0], arg[1], tty);
#ifdef SYS_select
      case SYS_select:
#endif
      case SYS_pselect6: return selects_the_tty(pid, arg[0], arg[1], tty);
#ifdef SYS_epoll_wait
      case SYS_epoll_wait:
#endif
      case SYS_epoll_pwait:
#ifdef SYS_epoll_pwait2
      case SYS_epoll_pwait2:
#endif
        return epoll_has_the_tty(pid, arg[0], tty);
      default: return false;
    }
  }();
  return reading ? Wait::reading : Wait::other;
}

std::vector<pid_t> tasks_of(pid_t pid) {
  std::vector<pid_t> out;
  DIR* d = ::opendir((proc(pid) + "/task").c_str());
  if (d == nullptr) return out;
  while (const dirent* e = ::readdir(d)) {
    const std::vector<long> n = numbers_in(e->d_name, 10);
    if (!n.empty() && e->d_name[0] != '.') out.push_back(static_cast<pid_t>(n[0]));
  }
  ::closedir(d);
  return out;
}

}  // namespace

bool tty_waits_for_input(int master, dev_t tty) {
  pid_t foreground = 0, session = 0;
  if (::ioctl(master, TIOCGPGRP, &foreground) != 0 || ::ioctl(master, TIOCGSID, &session) != 0 ||
      foreground <= 0 || session <= 0)
    return false;
  bool reading = false, any = false;
  // Processes outside the foreground group are walked through too, since a shell in the background
  // of its own job is the way to that job.
  std::vector<pid_t> todo = {session};
  for (size_t seen = 0; !todo.empty() && seen < kMostProcesses; ++seen) {
    const pid_t pid = todo.back();
    todo.pop_back();
    char state = 0;
    pid_t group = 0;
    const bool ours = stat_fields(proc(pid) + "/stat", state, group) && group == foreground;
    for (const pid_t tid : tasks_of(pid)) {
      const std::string task = proc(pid) + "/task/" + std::to_string(tid);
      // The kernel lists children under the thread that created them, so every thread's list is
      // read, and before the group test below.
      for (const long child : numbers_in(read_small(task + "/children"), 10))
        todo.push_back(static_cast<pid_t>(child));
      if (!ours) continue;
      any = true;
      switch (thread_wait(pid, task, tty)) {
        case Wait::busy: return false;
        case Wait::reading: reading = true; break;
        case Wait::other: break;
      }
    }
  }
  return any && reading;
}

}  // namespace host
