// The screen-buffer service's frame decoder, as it runs: the real service loop on a socket of
// a booted machine, fed any byte stream a client can send. It answers exactly the complete,
// well-formed requests before the first broken frame, in order, and writes nothing outside
// its two memories and the text page.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "fuzz_machine.h"
#include "handler.h"
#include "image.h"
#include "machine/dos.h"
#include "machine/memory.h"
#include "machine/pc.h"
#include "server.h"

namespace {

struct Service {
  machine::Machine& m;
  scrbuf::Image image;
  std::thread thread;
  std::atomic<bool> served{false};
  std::vector<uint8_t> before;

  explicit Service(machine::Machine& mach) : m(mach) {
    image.buffer_kb = 32;
    if (m.dos().allocate(scrbuf::block_paragraphs(image.buffer_kb), image.segment) !=
        machine::DosError::none) {
      std::fprintf(stderr, "no memory for the service\n");
      std::_Exit(2);
    }
    scrbuf::lay_out(m, image, "");
    std::string error;
    scrbuf::Fd listener = scrbuf::open_listener(m.socket_path(), error);
    if (!listener) {
      std::fprintf(stderr, "cannot listen: %s\n", error.c_str());
      std::_Exit(2);
    }
    const auto all = m.memory().raw(0, machine::kImageSize);
    before.assign(all.begin(), all.end());
    thread = std::thread([this, l = std::move(listener)]() mutable {
      scrbuf::serve(m, image, std::move(l));
      served = true;
    });
  }
  // The loop ends with the machine's power, looked at when its sleep ends. A real service is
  // woken by its host's signal; here a signal to the loop's thread (no SA_RESTART) does it,
  // sent again until the loop has seen it, since one may come just before the sleep.
  ~Service() {
    m.power_off();
    struct sigaction sa {};
    sa.sa_handler = [](int) {};
    ::sigaction(SIGUSR1, &sa, nullptr);
    while (!served) {
      ::pthread_kill(thread.native_handle(), SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    thread.join();
  }
};

Service& service() {
  machine::Machine& m = fuzzpc::machine_for_run();
  static Service s(m);
  return s;
}

int connect_to(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    std::perror("connect");
    std::_Exit(2);
  }
  return fd;
}

// Sends everything (or until the service stops reading) and reads until it closes.
std::vector<uint8_t> exchange(int fd, std::span<const uint8_t> out) {
  std::vector<uint8_t> in;
  size_t sent = 0;
  bool writing = true;
  if (out.empty()) {
    ::shutdown(fd, SHUT_WR);
    writing = false;
  }
  for (;;) {
    pollfd p{fd, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
    const int ready = ::poll(&p, 1, 10000);
    if (ready < 0 && errno == EINTR) continue;  // libFuzzer's timer
    if (ready <= 0) {
      std::fprintf(stderr, "the service stopped answering: %zu of %zu bytes sent, %zu received\n",
                   sent, out.size(), in.size());
      if (std::getenv("PCFUZZ_STALL_WAIT")) ::pause();  // leaves the threads for a debugger
      std::abort();
    }
    if (writing && (p.revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<size_t>(n);
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || sent == out.size()) {
        ::shutdown(fd, SHUT_WR);
        writing = false;
      }
    }
    if (p.revents & (POLLIN | POLLERR | POLLHUP)) {
      uint8_t buf[65536];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n > 0) in.insert(in.end(), buf, buf + n);
      else if (n == 0 || (errno != EAGAIN && errno != EINTR)) return in;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Service& s = service();
  const std::span<const uint8_t> stream(data, size);

  // The requests the service must answer: complete and well-formed, up to the first that is not.
  std::vector<sbwire::RequestHeader> expected;
  for (size_t at = 0; at + sbwire::req::kSize <= size;) {
    sbwire::RequestHeader h;
    if (!sbwire::decode_request(stream.subspan(at).first<sbwire::req::kSize>(), h)) break;
    if (at + sbwire::req::kSize + h.length > size) break;
    expected.push_back(h);
    at += sbwire::req::kSize + h.length;
  }

  const int fd = connect_to(s.m.socket_path());
  const std::vector<uint8_t> replies = exchange(fd, stream);
  ::close(fd);

  size_t at = 0;
  for (const sbwire::RequestHeader& q : expected) {
    sbwire::ReplyHeader h;
    if (at + sbwire::rep::kSize > replies.size() ||
        !sbwire::decode_reply(
            std::span<const uint8_t>(replies).subspan(at).first<sbwire::rep::kSize>(), h))
      std::abort();
    const bool load = q.regs.ax == sbwire::code(sbwire::SbReq::load) && q.regs.cx > 0 &&
                      h.status == sbwire::Status::done;
    if (h.length != (load ? q.regs.cx : 0)) std::abort();
    if (h.regs.ax != q.regs.ax || h.regs.cx != q.regs.cx || h.regs.si != q.regs.si ||
        h.regs.di != q.regs.di || (q.regs.ax != 0 && h.regs.bx != q.regs.bx))
      std::abort();
    at += sbwire::rep::kSize + h.length;
  }
  if (at != replies.size()) std::abort();  // nothing more than those replies

  const auto image = s.m.memory().raw(0, machine::kImageSize);
  for (const auto& [from, len] :
       {std::pair<uint32_t, size_t>{s.image.video_linear(), scrbuf::kVideoBufferBytes},
        {s.image.screen_linear(), s.image.screen_bytes()},
        {machine::linear(machine::kTextColourSeg, 0), scrbuf::kScreenPageBytes}})
    std::memcpy(s.before.data() + from, image.data() + from, len);
  if (std::memcmp(s.before.data(), image.data(), image.size()) != 0) std::abort();
  return 0;
}
