// Futex waits, the locks of the image, and what is known of other processes.
#include "machine/machine.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>

#include "image.h"
#include "impl.h"
#include "machine/directory.h"
#include "machine/fd.h"
#include "state.h"

namespace machine {

// True means a wake ended the sleep; false covers a word that already differs from expected, a
// timeout or a signal, so callers reread the word. A negative timeout waits without limit; 1500 ms
// becomes 1 s and 500000000 ns.
bool futex_wait(uint32_t* word, uint32_t expected, long timeout_ms) {
  timespec ts{};
  timespec* tp = nullptr;
  if (timeout_ms >= 0) {
    ts.tv_sec = timeout_ms / 1000;
    ts.tv_nsec = (timeout_ms % 1000) * 1000000L;
    tp = &ts;
  }
  return syscall(SYS_futex, word, FUTEX_WAIT, expected, tp, nullptr, 0) == 0;
}

void futex_wake(uint32_t* word) {
  syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

namespace {
uint32_t tid() { return static_cast<uint32_t>(syscall(SYS_gettid)); }
}  // namespace

void init_lock(ImageLock& l) {
  pthread_mutexattr_t a;
  ::pthread_mutexattr_init(&a);
  ::pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
  ::pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
  ::pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
  ::pthread_mutex_init(&l.mutex, &a);
  ::pthread_mutexattr_destroy(&a);
  l.depth = 0;
}

void lock_image(ImageLock& l, uint32_t& holder) {
  if (::pthread_mutex_lock(&l.mutex) == EOWNERDEAD) {
    // A holder that died inside leaves what the lock guards as it was; the taker goes on.
    ::pthread_mutex_consistent(&l.mutex);
    // The dead holder's nesting count is stale: left at 2, the new holder's last unlock would stop
    // above 0 and never clear the holder id.
    l.depth = 0;
  }
  ++l.depth;
  at(holder).store(tid());
}

void unlock_image(ImageLock& l, uint32_t& holder) {
  // Cleared while the mutex is still held; after the unlock the next taker may have stored its own
  // id, and this would erase it.
  if (--l.depth == 0) at(holder).store(0);
  ::pthread_mutex_unlock(&l.mutex);
}

bool pid_alive(int pid) {
  if (pid <= 0) return false;
  // Signal 0 only tests for existence, and EPERM means the process exists under another user.
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  // A zombie has ended already, and one being reaped (X) too; only its parent's reaping is left.
  Fd fd(::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return true;
  char buf[512];
  const ssize_t n = ::read(fd.get(), buf, sizeof buf - 1);
  if (n <= 0) return true;
  buf[n] = '\0';
  // The process name may itself hold a ')', so the last one ends it: "42 (a) b) Z 1" still yields
  // Z.
  const char* close = std::strrchr(buf, ')');
  return !(close != nullptr && close[1] == ' ' && (close[2] == 'Z' || close[2] == 'X'));
}

// Guards against a reused pid. Only a readable environment that lacks the exact entry gives false;
// whatever cannot be read counts as a match.
bool pid_of_machine(int pid, const std::string& dir) {
  Fd fd(::open(("/proc/" + std::to_string(pid) + "/environ").c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return true;
  std::string env;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n <= 0) break;
    env.append(buf, static_cast<size_t>(n));
  }
  if (env.empty()) return true;  // not readable (or a zombie): trust the recorded pid
  const std::string want = std::string(kEnvVar) + "=" + dir;
  size_t pos = 0;
  while (pos < env.size()) {
    const size_t end = env.find('\0', pos);
    const std::string_view item(env.data() + pos,
                                (end == std::string::npos ? env.size() : end) - pos);
    if (item == want) return true;
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return false;
}

void remove_tree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

// True once the word differs from seen, even if the power is off by then; false at power-off or
// timeout. Power is looked at only when awake, so whoever switches off must also wake the word.
bool wait_word(const Image& image, uint32_t* word, uint32_t seen,
               std::chrono::milliseconds timeout) {
  const bool forever = timeout == kForever;
  // Fixed once, so early wakes do not lengthen the wait.
  const auto deadline =
      std::chrono::steady_clock::now() + (forever ? std::chrono::milliseconds(0) : timeout);
  for (;;) {
    if (at(*word).load() != seen) return true;
    if (!image.powered()) return false;
    long left_ms = -1;
    if (!forever) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      left_ms = static_cast<long>(left.count());
    }
    // The kernel compares the word with seen before sleeping, so a bump just after the load above
    // is not lost.
    futex_wait(word, seen, left_ms);
  }
}

// The count must change before the wake, or a woken waiter would find the old value and sleep
// again.
void bump(uint32_t& word) {
  at(word).fetch_add(1);
  futex_wake(&word);
}

}  // namespace machine
