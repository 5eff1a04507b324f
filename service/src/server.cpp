#include "server.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "handler.h"
#include "sbwire.h"

namespace scrbuf {

namespace {

constexpr size_t kMaxConnections = 128;
constexpr int kPollMs = 100;  // how soon a power-off is noticed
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
  Connection() : in(kMaxFrame) {}
};

class Service {
 public:
  Service(machine::Machine& m, const Image& image, Fd listener)
      : m_(m), screen_(m), listener_(std::move(listener)) {
    mem_.video = m.raw(image.video_linear(), kVideoBufferBytes);
    mem_.screen_buffer = m.raw(image.screen_linear(), image.screen_bytes());
    mem_.capacity = image.capacity();
  }

  void run() {
    watch_host();
    std::vector<pollfd> fds;
    while (m_.powered() && host_alive()) {
      fds.clear();
      fds.push_back({listener_.get(), POLLIN, 0});
      if (host_) fds.push_back({host_.get(), POLLIN, 0});
      const size_t first = fds.size();
      for (const auto& c : conns_)
        fds.push_back({c->fd.get(), static_cast<short>(c->out.empty() ? POLLIN : POLLOUT), 0});
      const int n = ::poll(fds.data(), fds.size(), kPollMs);
      if (n < 0 && errno != EINTR) break;
      if (n <= 0) continue;
      if (host_ && fds[1].revents) break;  // the host process has ended
      // Walk the connections backwards so closing one leaves the indexes of the rest alone.
      for (size_t k = conns_.size(); k-- > 0;) {
        const short ev = fds[first + k].revents;
        if (ev && !service(*conns_[k], ev)) conns_.erase(conns_.begin() + static_cast<ptrdiff_t>(k));
      }
      if (fds[0].revents & POLLIN) accept_all();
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
      if (!fd) return;
      ucred cred{};
      socklen_t len = sizeof cred;
      if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
          cred.uid != ::geteuid() || conns_.size() >= kMaxConnections)
        continue;  // refused: closed at once
      auto c = std::make_unique<Connection>();
      c->fd = std::move(fd);
      conns_.push_back(std::move(c));
    }
  }

  // False when the connection is to be closed.
  bool service(Connection& c, short ev) {
    if (!c.out.empty()) {
      if (!(ev & (POLLOUT | POLLERR | POLLHUP))) return true;
      return flush(c) && (c.out.empty() ? serve_buffered(c) : true);
    }
    if (!(ev & (POLLIN | POLLERR | POLLHUP))) return true;
    const ssize_t got = ::recv(c.fd.get(), c.in.data() + c.have, c.in.size() - c.have, 0);
    if (got == 0) return false;  // closed, perhaps in the middle of a frame
    if (got < 0) return errno == EAGAIN || errno == EINTR;
    c.have += static_cast<size_t>(got);
    return serve_buffered(c);
  }

  // Serves every complete request received so far, stopping while a reply is pending.
  bool serve_buffered(Connection& c) {
    size_t used = 0;
    bool ok = true;
    while (c.out.empty()) {
      const size_t avail = c.have - used;
      if (avail < sbwire::req::kSize) break;
      sbwire::RequestHeader h;
      const std::span<const uint8_t, sbwire::req::kSize> head(c.in.data() + used, sbwire::req::kSize);
      if (!sbwire::decode_request(head, h)) {
        ok = false;
        break;
      }
      if (avail < sbwire::req::kSize + h.length) break;
      Request req{h.regs, {c.in.data() + used + sbwire::req::kSize, h.length}};
      const Reply r = handle(mem_, screen_, req);
      if (screen_.changed()) {
        m_.touch();
        screen_.clear_changed();
      }
      used += sbwire::req::kSize + h.length;
      sbwire::ReplyHeader rh{r.status, r.regs, static_cast<uint16_t>(r.bytes.size())};
      const auto bytes = sbwire::encode_reply(rh);
      c.out.assign(bytes.begin(), bytes.end());
      c.out.insert(c.out.end(), r.bytes.begin(), r.bytes.end());
      c.sent = 0;
      if (!flush(c)) {
        ok = false;
        break;
      }
    }
    if (used) {
      std::memmove(c.in.data(), c.in.data() + used, c.have - used);
      c.have -= used;
    }
    return ok;
  }

  bool flush(Connection& c) {
    while (c.sent < c.out.size()) {
      const ssize_t n = ::send(c.fd.get(), c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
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
  Fd host_;
  int host_pid_ = 0;
  bool host_gone_ = false;
  std::vector<std::unique_ptr<Connection>> conns_;
};

}  // namespace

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
