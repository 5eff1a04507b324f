#include "server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "handler.h"
#include "machine/memory.h"
#include "sbwire/sbwire.h"

namespace scrbuf {

namespace {

constexpr size_t kMaxConnections = 128;
// Without a pidfd of the host (old kernels), how soon the host's end is noticed. With one the
// service sleeps until a request or the host's end: power-off ends it with SIGTERM.
constexpr int kPollMs = 100;
constexpr size_t kMaxFrame = sbwire::req::kSize + sbwire::kMaxPayload;

bool make_address(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool someone_listens(const sockaddr_un& addr) {
  Fd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!probe) return false;
  return ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
}

struct Connection {
  Fd fd;
  std::vector<uint8_t> in;  // bytes of the frame being received
  size_t have = 0;
  std::vector<uint8_t> out;  // reply not yet sent
  size_t sent = 0;
  bool sending = false;      // watched for room to send rather than for a request
  uint64_t last_active = 0;  // the service's activity count when this one last received bytes
  Connection() : in(kMaxFrame) {}
  // Waits for its next request: nothing of a frame received, no reply pending.
  bool idle() const { return have == 0 && out.empty(); }
};

class Service {
 public:
  Service(machine::Machine& m, const Image& image, Fd listener)
      : m_(m), screen_(m), listener_(std::move(listener)) {
    mem_.video = m.memory().raw(image.video_linear(), kVideoBufferBytes);
    mem_.screen_buffer = m.memory().raw(image.screen_linear(), image.screen_bytes());
    mem_.capacity = image.capacity();
  }

  void run() {
    watch_host();
    spare_.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    // epoll keeps the interest set between rounds, which keeps the per-request cost close to
    // that of a bare exchange.
    poll_.reset(::epoll_create1(EPOLL_CLOEXEC));
    if (!poll_ || !add(listener_.get(), EPOLLIN, nullptr)) return;
    if (host_ && !add(host_.get(), EPOLLIN, &host_)) return;
    std::array<epoll_event, 32> events{};
    while (m_.powered() && host_alive()) {
      const int n =
          ::epoll_wait(poll_.get(), events.data(), static_cast<int>(events.size()), wait_ms());
      if (n < 0 && errno != EINTR) break;
      if (!listening_ && std::chrono::steady_clock::now() >= listen_at_) listen_again();
      bool accept = false;
      for (int k = 0; k < n; ++k) {
        void* who = events[size_t(k)].data.ptr;
        if (who == &host_) return;  // the host process has ended
        if (who == nullptr) {
          accept = true;
          continue;
        }
        auto* c = static_cast<Connection*>(who);
        if (!service(*c, events[size_t(k)].events)) close(c);
        else watch(*c);
      }
      if (accept) accept_all();
    }
  }

 private:
  void watch_host() {
    const int pid = m_.host_pid();
    if (pid <= 0) return;
    host_pid_ = pid;
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) host_.reset(static_cast<int>(fd));
    else if (errno == ESRCH) host_gone_ = true;
  }

  bool host_alive() {
    if (host_gone_) return false;
    // Without pidfds (old kernels) ask every round instead.
    if (!host_ && host_pid_ > 0 && ::kill(host_pid_, 0) != 0 && errno == ESRCH) host_gone_ = true;
    return !host_gone_;
  }

  void accept_all() {
    for (;;) {
      Fd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (!fd) {
        // The descriptor limit is met before the queue is looked at: EMFILE says nothing
        // about whether a client waits.
        if (errno == EMFILE || errno == ENFILE) {
          const bool turned_away = turn_away();
          if (!spare_) stop_listening();
          else if (turned_away) continue;
        }
        return;
      }
      ucred cred{};
      socklen_t len = sizeof cred;
      if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
          cred.uid != ::geteuid() || !make_room())
        continue;  // refused: closed at once
      auto c = std::make_unique<Connection>();
      c->fd = std::move(fd);
      c->last_active = ++activity_;
      if (add(c->fd.get(), EPOLLIN, c.get())) conns_.push_back(std::move(c));
    }
  }

  // At the connection limit, the connection that has waited longest for its next request
  // makes room for the new one (its client connects again for its next request, as after any
  // broken connection), so idle connections can never lock a new client out. False when every
  // connection is in the middle of a request.
  bool make_room() {
    if (conns_.size() < kMaxConnections) return true;
    Connection* oldest = nullptr;
    for (const auto& c : conns_)
      if (c->idle() && (oldest == nullptr || c->last_active < oldest->last_active))
        oldest = c.get();
    if (oldest == nullptr) return false;
    close(oldest);
    return true;
  }

  // At the descriptor limit the listener stays readable, and the service would spin on it: the
  // spare descriptor makes room to accept the waiting client and close it at once (it counts
  // the service as absent). True when a client was turned away.
  bool turn_away() {
    if (!spare_) return false;
    spare_.reset();
    Fd refused(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    spare_.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    return static_cast<bool>(refused);
  }

  // How long a round may sleep: until the listener is due back, else until something comes
  // (or, without a pidfd of the host, until the host is asked again).
  int wait_ms() const {
    if (!listening_) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          listen_at_ - std::chrono::steady_clock::now());
      return static_cast<int>(std::clamp<long>(left.count(), 0, kPollMs));
    }
    return host_ ? -1 : kPollMs;
  }

  // Without a spare, the listener leaves the watched set for a round, so the service sleeps.
  void stop_listening() {
    if (::epoll_ctl(poll_.get(), EPOLL_CTL_DEL, listener_.get(), nullptr) != 0) return;
    listening_ = false;
    listen_at_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPollMs);
  }

  void listen_again() {
    if (!spare_) spare_.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (add(listener_.get(), EPOLLIN, nullptr)) listening_ = true;
  }

  bool add(int fd, uint32_t events, void* who) {
    epoll_event ev{};
    ev.events = events;
    ev.data.ptr = who;
    return ::epoll_ctl(poll_.get(), EPOLL_CTL_ADD, fd, &ev) == 0;
  }

  // Waits for the reply to drain before reading the connection's next request.
  void watch(Connection& c) {
    const bool sending = !c.out.empty();
    if (sending == c.sending) return;
    c.sending = sending;
    epoll_event ev{};
    ev.events = sending ? EPOLLOUT : EPOLLIN;
    ev.data.ptr = &c;
    ::epoll_ctl(poll_.get(), EPOLL_CTL_MOD, c.fd.get(), &ev);
  }

  void close(Connection* c) {
    for (auto it = conns_.begin(); it != conns_.end(); ++it)
      if (it->get() == c) {
        conns_.erase(it);  // closing the descriptor takes it out of the epoll set
        return;
      }
  }

  // False when the connection is to be closed.
  bool service(Connection& c, uint32_t ev) {
    if (!c.out.empty()) {
      if (!(ev & (EPOLLOUT | EPOLLERR | EPOLLHUP))) return true;
      return flush(c) && (c.out.empty() ? serve_buffered(c) : true);
    }
    if (!(ev & (EPOLLIN | EPOLLERR | EPOLLHUP))) return true;
    const ssize_t got = ::recv(c.fd.get(), c.in.data() + c.have, c.in.size() - c.have, 0);
    if (got == 0) return false;  // closed, perhaps in the middle of a frame
    if (got < 0) return errno == EAGAIN || errno == EINTR;
    c.have += static_cast<size_t>(got);
    c.last_active = ++activity_;
    return serve_buffered(c);
  }

  // Serves every complete request received so far and sends their replies together (a
  // client may send a composition's requests back to back); nothing more is read while
  // replies are still pending.
  bool serve_buffered(Connection& c) {
    if (!c.out.empty()) return true;
    size_t used = 0;
    bool ok = true;
    bool broken = false;
    c.sent = 0;
    while (c.out.size() < kMaxFrame) {
      const size_t avail = c.have - used;
      if (avail < sbwire::req::kSize) break;
      sbwire::RequestHeader h;
      const std::span<const uint8_t, sbwire::req::kSize> head(c.in.data() + used,
                                                              sbwire::req::kSize);
      if (!sbwire::decode_request(head, h)) {
        broken = true;
        break;
      }
      if (avail < sbwire::req::kSize + h.length) break;
      Request req{h.regs, {c.in.data() + used + sbwire::req::kSize, h.length}};
      const Reply r = handle(mem_, screen_, req);
      if (screen_.changed()) {
        m_.memory().touch();
        screen_.clear_changed();
      }
      used += sbwire::req::kSize + h.length;
      sbwire::ReplyHeader rh{r.status, r.regs, static_cast<uint16_t>(r.bytes.size())};
      const auto bytes = sbwire::encode_reply(rh);
      c.out.insert(c.out.end(), bytes.begin(), bytes.end());
      c.out.insert(c.out.end(), r.bytes.begin(), r.bytes.end());
    }
    if (!c.out.empty()) ok = flush(c);
    if (used) {
      std::memmove(c.in.data(), c.in.data() + used, c.have - used);
      c.have -= used;
    }
    // The replies to the requests before a broken frame go out first; the broken frame then
    // ends the connection (at once, or once the rest of those replies is sent).
    return ok && !(broken && c.out.empty());
  }

  bool flush(Connection& c) {
    while (c.sent < c.out.size()) {
      const ssize_t n =
          ::send(c.fd.get(), c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
      if (n < 0) return errno == EAGAIN || errno == EINTR;
      c.sent += static_cast<size_t>(n);
    }
    c.out.clear();
    c.sent = 0;
    return true;
  }

  machine::Machine& m_;
  Memories mem_;
  Screen screen_;
  Fd listener_;
  Fd poll_;
  Fd host_;
  int host_pid_ = 0;
  bool host_gone_ = false;
  std::vector<std::unique_ptr<Connection>> conns_;
  uint64_t activity_ = 0;
  Fd spare_;  // given up for a moment at the descriptor limit
  bool listening_ = true;
  std::chrono::steady_clock::time_point listen_at_;
};

}  // namespace

bool service_answers(const std::string& path) {
  sockaddr_un addr{};
  return make_address(path, addr) && someone_listens(addr);
}

Fd open_listener(const std::string& path, std::string& error) {
  sockaddr_un addr{};
  if (!make_address(path, addr)) {
    error = "socket path too long";
    return {};
  }
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) {
    error = std::strerror(errno);
    return {};
  }
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EADDRINUSE) {
      error = std::strerror(errno);
      return {};
    }
    if (someone_listens(addr)) {
      error = "another service answers on the socket";
      return {};
    }
    ::unlink(path.c_str());
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      error = std::strerror(errno);
      return {};
    }
  }
  if (::listen(fd.get(), SOMAXCONN) != 0) {
    error = std::strerror(errno);
    ::unlink(path.c_str());
    return {};
  }
  return fd;
}

void serve(machine::Machine& m, const Image& image, Fd listener) {
  Service(m, image, std::move(listener)).run();
}

}  // namespace scrbuf
