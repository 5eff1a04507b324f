// A page of the memory image that its file system has no room for: the SIGBUS a program gets
// when it touches one, said in one line instead of a crash.
#include "machine/image_fault.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

#include "impl.h"
#include "state.h"

namespace machine {

namespace {

// The images this process has mapped, each with the line its fault says. Read by the signal
// handler: fixed storage, a slot published by its base (release) only once its line is written.
struct Watched {
  std::atomic<uintptr_t> base{0};
  std::array<char, 512> line{};
  size_t length = 0;
};
constexpr size_t kSlots = 16;
std::array<Watched, kSlots> g_watched;
std::atomic<bool> g_installed{false};

// What SIGBUS did before any code of the program ran. Handlers are not inherited across exec,
// so one found here is a run-time's (a sanitizer's, which reports a crash), not the program's.
struct AtLoad {
  struct sigaction action {};
  bool known = ::sigaction(SIGBUS, nullptr, &action) == 0;
};
AtLoad g_at_load;
// What a fault outside every image goes back to.
struct sigaction g_previous {};

bool same_action(const struct sigaction& a, const struct sigaction& b) {
  const bool info = (a.sa_flags & SA_SIGINFO) != 0;
  if (info != ((b.sa_flags & SA_SIGINFO) != 0)) return false;
  return info ? a.sa_sigaction == b.sa_sigaction : a.sa_handler == b.sa_handler;
}

void on_bus(int sig, siginfo_t* info, void*) {
  report_image_fault(info->si_addr, kExitImageFull);
  // No image's page: as if this handler had never been there. A fault happens again when the
  // instruction does and takes what was there before; a signal someone sent is raised again.
  ::sigaction(sig, &g_previous, nullptr);
  if (info->si_code <= 0) ::raise(sig);
}

void install_once() {
  if (g_installed.exchange(true)) return;
  struct sigaction now {};
  if (::sigaction(SIGBUS, nullptr, &now) != 0) return;
  // A program with a handler of its own calls report_image_fault() from it; a run-time's
  // handler, still in place from before the program ran, gets every fault that is not an
  // image's.
  const bool by_default = (now.sa_flags & SA_SIGINFO) == 0 && now.sa_handler == SIG_DFL;
  if (!by_default && !(g_at_load.known && same_action(now, g_at_load.action))) return;
  g_previous = now;
  struct sigaction sa {};
  sa.sa_sigaction = on_bus;
  sa.sa_flags = SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGBUS, &sa, nullptr);
}

}  // namespace

void watch_image(const void* base, const std::string& parent) {
  if (base == nullptr) return;
  install_once();
  const std::string line = std::string(program_invocation_short_name) + ": " +
                           image_full_message(parent) + ": its file system is full\n";
  for (Watched& w : g_watched) {
    uintptr_t free = 0;
    // Claimed with a marker that matches no address, so the handler skips it until published.
    if (!w.base.compare_exchange_strong(free, 1)) continue;
    w.length = std::min(line.size(), w.line.size());
    std::memcpy(w.line.data(), line.data(), w.length);
    w.base.store(reinterpret_cast<uintptr_t>(base), std::memory_order_release);
    return;
  }
}

void unwatch_image(const void* base) {
  if (base == nullptr) return;
  for (Watched& w : g_watched) {
    uintptr_t b = reinterpret_cast<uintptr_t>(base);
    if (w.base.compare_exchange_strong(b, 0)) return;
  }
}

std::string image_full_message(const std::string& parent) {
  return "no room for the memory image (1,441,792 bytes) in " + parent;
}

void report_image_fault(const void* address, int status) {
  const auto a = reinterpret_cast<uintptr_t>(address);
  for (const Watched& w : g_watched) {
    const uintptr_t b = w.base.load(std::memory_order_acquire);
    if (b <= 1 || a < b || a - b >= kFileSize) continue;
    const char* s = w.line.data();
    for (size_t left = w.length; left > 0;) {
      const ssize_t n = ::write(2, s, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      s += n;
      left -= static_cast<size_t>(n);
    }
    ::_exit(status);
  }
}

}  // namespace machine
