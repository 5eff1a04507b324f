#include "pcservices/sbclient.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "machine/memory.h"
#include "machine/pc.h"
#include "machine/video.h"
#include "pcservices/runtime.h"
#include "rt_state.h"
#include "sbwire/sbwire.h"

namespace pc {

namespace {

using Clock = std::chrono::steady_clock;
using sbwire::SbReq;
// A service that does not answer within this long is taken as absent; callers never hang.
constexpr auto kAnswerTimeout = std::chrono::milliseconds(300);
// Once a request went unanswered, how long a probe waits before the service still counts as
// absent: a stopped service costs each later request this, not the whole bound.
constexpr int kProbePatienceMs = 10;

// The client's copy of the signature, with the NUL that marks where it starts.
constexpr std::array<uint8_t, 23> kSignatureCopy = [] {
  std::array<uint8_t, 23> s{};
  for (size_t i = 0; i < 22; ++i) s[i + 1] = static_cast<uint8_t>(kSignature[i]);
  return s;
}();
static_assert(sizeof kSignature == 23);

// SBFIND: vector 62h and the 22 bytes before its target, read afresh on every call.
bool service_installed(const machine::Machine& m) {
  uint16_t seg = 0, off = 0;
  m.memory().get_vector(machine::kScreenBufferVector, seg, off);
  if (seg == 0 && off == 0) return false;
  auto at = static_cast<uint16_t>(off - 1);
  for (size_t k = kSignatureCopy.size() - 1; kSignatureCopy[k] != 0; --k, --at)
    if (m.memory().peek(seg, at) != kSignatureCopy[k]) return false;
  return true;
}

// The one connection of this process to its machine's service, opened on first use and
// opened again when it breaks (or when this process is a fork of the one that opened it).
// Requests that answer nothing but "done" (a composition's texts) are queued and go with the
// next request that needs its answer, whose reply is read after theirs; the service serves a
// connection's requests in the order sent, so the screen sees the same effects in the same
// order, only fewer round trips. What is queued also goes when the program ends or chains.
class Link {
 public:
  ~Link() {
    flush();
    drop();
  }

  // One request and its reply, after whatever is queued. False when the service cannot be
  // reached or does not answer in time: the request is then taken as not issued.
  bool call(const machine::Machine& m, const sbwire::Registers& regs,
            std::span<const uint8_t> bytes, sbwire::ReplyHeader& reply, std::string* load) {
    const std::string path = m.socket_path();
    forget_foreign(path);
    frame_ = queued_;
    append_frame(frame_, regs, bytes);
    const size_t ahead = queued_count_;
    clear_queue();
    return exchange(path, ahead, &regs, reply, load);
  }

  // Queues a request whose reply carries nothing; it goes at the latest with the next call.
  void post(const machine::Machine& m, const sbwire::Registers& regs,
            std::span<const uint8_t> bytes) {
    const std::string path = m.socket_path();
    forget_foreign(path);
    if (queued_count_ == 0) {
      queue_owner_ = ::getpid();
      queue_path_ = path;
    }
    append_frame(queued_, regs, bytes);
    // Bounded so that the replies waiting for this client never fill its socket.
    if (++queued_count_ >= kMaxQueued || queued_.size() >= kMaxQueuedBytes) flush();
  }

  // Sends what is queued and reads its replies.
  void flush() {
    if (queued_count_ == 0) return;
    if (queue_owner_ != ::getpid()) {
      clear_queue();
      return;
    }
    frame_ = queued_;
    const size_t ahead = queued_count_;
    const std::string path = queue_path_;
    clear_queue();
    sbwire::ReplyHeader unused;
    exchange(path, ahead, nullptr, unused, nullptr);
  }

 private:
  static constexpr size_t kMaxQueued = 64;
  static constexpr size_t kMaxQueuedBytes = 16384;

  // Sends frame_ (ahead requests answered by a bare header, then the one of regs if any) and
  // reads every reply.
  bool exchange(const std::string& path, size_t ahead, const sbwire::Registers* regs,
                sbwire::ReplyHeader& reply, std::string* load) {
    if (unanswered_ && !probe(path)) return false;
    const auto deadline = Clock::now() + kAnswerTimeout;
    if (exchange_by(path, ahead, regs, reply, load, deadline)) return true;
    if (Clock::now() >= deadline) went_unanswered();
    return false;
  }

  bool exchange_by(const std::string& path, size_t ahead, const sbwire::Registers* regs,
                   sbwire::ReplyHeader& reply, std::string* load, Clock::time_point deadline) {
    const bool fresh = !usable(path);
    if (fresh && !open(path)) return false;
    if (!send_frames(deadline)) {
      // A connection kept from earlier may have been closed by a service since restarted;
      // nothing of these requests reached anybody, so they can go once more on a new one.
      if (fresh || !open(path) || !send_frames(deadline)) return fail();
    }
    // The queued requests' replies are bare headers: read them in one go.
    scratch_.resize(ahead * sbwire::rep::kSize);
    if (!receive(scratch_, deadline)) return fail();
    for (size_t i = 0; i < ahead; ++i) {
      sbwire::ReplyHeader r;
      const std::span<const uint8_t, sbwire::rep::kSize> one(
          scratch_.data() + i * sbwire::rep::kSize, sbwire::rep::kSize);
      if (!sbwire::decode_reply(one, r) || r.length != 0) return fail();
    }
    std::array<uint8_t, sbwire::rep::kSize> head{};
    if (regs == nullptr) return true;
    if (!receive(head, deadline) || !sbwire::decode_reply(head, reply)) return fail();
    const size_t want =
        regs->ax == sbwire::code(SbReq::load) && reply.status == sbwire::Status::done ? regs->cx
                                                                                      : 0;
    if (reply.length != want) return fail();
    if (want) {
      scratch_.resize(want);
      if (!receive(scratch_, deadline)) return fail();
      if (load) std::memcpy(load->data(), scratch_.data(), std::min(load->size(), want));
    }
    return true;
  }

  // A service that let a request wait out the whole bound (stopped, or hung) is absent from
  // then on, until a probe finds it answering again; said once on standard error.
  void went_unanswered() {
    unanswered_ = true;
    if (said_unanswered_) return;
    said_unanswered_ = true;
    std::fprintf(stderr,
                 "%s: the screen-buffer service did not answer within %lld ms; it counts as absent "
                 "until it answers again\n",
                 detail::rt().program_name.c_str(), static_cast<long long>(kAnswerTimeout.count()));
    std::fflush(stderr);
  }

  // A size request on a fresh connection, answered within the probe's patience or not. A
  // late answer cannot be misread: the connection is dropped unless the answer came.
  bool probe(const std::string& path) {
    if (!open(path)) return false;
    frame_probe_.clear();
    sbwire::Registers size;
    size.ax = sbwire::code(SbReq::size);
    append_frame(frame_probe_, size, {});
    if (::send(fd_, frame_probe_.data(), frame_probe_.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(frame_probe_.size()))
      return fail();
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, kProbePatienceMs) != 1) return fail();
    std::array<uint8_t, sbwire::rep::kSize> head{};
    sbwire::ReplyHeader r;
    if (!receive(head, Clock::now() + kAnswerTimeout) || !sbwire::decode_reply(head, r) ||
        r.length != 0)
      return fail();
    unanswered_ = false;
    return true;
  }

  // Queued requests of another process (this one is a fork of theirs) or of another machine
  // are not this one's to send.
  void forget_foreign(const std::string& path) {
    if (queued_count_ != 0 && (queue_owner_ != ::getpid() || queue_path_ != path)) clear_queue();
  }

  void clear_queue() {
    queued_.clear();
    queued_count_ = 0;
  }

  static void append_frame(std::vector<uint8_t>& out, const sbwire::Registers& regs,
                           std::span<const uint8_t> bytes) {
    const auto head = sbwire::encode_request(regs, static_cast<uint16_t>(bytes.size()));
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), bytes.begin(), bytes.end());
  }

  bool usable(const std::string& path) const {
    return fd_ >= 0 && owner_ == ::getpid() && path_ == path;
  }

  void drop() {
    // A copy inherited through fork belongs to the parent's stream; closing ours leaves it be.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  bool fail() {
    drop();
    return false;
  }

  bool open(const std::string& path) {
    drop();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    // Bounds connect() too, should the service's backlog be full because it has stopped.
    timeval tv{0, static_cast<suseconds_t>(std::chrono::microseconds(kAnswerTimeout).count())};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return fail();
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid())
      return fail();
    owner_ = ::getpid();
    path_ = path;
    return true;
  }

  bool send_frames(Clock::time_point deadline) {
    size_t sent = 0;
    while (sent < frame_.size()) {
      const ssize_t n = ::send(fd_, frame_.data() + sent, frame_.size() - sent, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR && Clock::now() < deadline) continue;
        return false;
      }
      sent += static_cast<size_t>(n);
      if (sent < frame_.size() && Clock::now() >= deadline) return false;
    }
    return true;
  }

  bool receive(std::span<uint8_t> out, Clock::time_point deadline) {
    size_t got = 0;
    while (got < out.size()) {
      const ssize_t n = ::recv(fd_, out.data() + got, out.size() - got, 0);
      if (n == 0) return false;
      if (n < 0) {
        if (errno == EINTR && Clock::now() < deadline) continue;
        return false;  // includes the receive timeout
      }
      got += static_cast<size_t>(n);
      if (got < out.size() && Clock::now() >= deadline) return false;
    }
    return true;
  }

  int fd_ = -1;
  pid_t owner_ = 0;
  std::string path_;
  std::vector<uint8_t> frame_;
  std::vector<uint8_t> scratch_;
  std::vector<uint8_t> queued_;
  size_t queued_count_ = 0;
  pid_t queue_owner_ = 0;
  std::string queue_path_;
  std::vector<uint8_t> frame_probe_;
  bool unanswered_ = false;
  bool said_unanswered_ = false;
};

Link& link() {
  static Link l;
  return l;
}

// The rectangle of the last exchange, for SBBACK: screen offset, width, height.
struct Remembered {
  uint16_t offset = 0, width = 0, height = 0;
};
Remembered g_remembered;

uint16_t u16(int16_t v) { return static_cast<uint16_t>(v); }
uint16_t offset_of(int16_t cell) { return static_cast<uint16_t>(u16(cell) * 2u); }

// Presence test, then the request. False when the service is absent or does not answer.
bool request(const sbwire::Registers& regs, std::span<const uint8_t> bytes = {},
             sbwire::ReplyHeader* reply = nullptr, std::string* load = nullptr) {
  const machine::Machine& m = Pc();
  if (!service_installed(m)) return false;
  sbwire::ReplyHeader r;
  if (!link().call(m, regs, bytes, r, load)) return false;
  if (reply) *reply = r;
  return true;
}

std::span<const uint8_t> bytes_of(const std::string& s, uint16_t count) {
  return {reinterpret_cast<const uint8_t*>(s.data()), count};
}

void rectangle(SbReq code, int16_t cell, int16_t width, int16_t height) {
  sbwire::Registers r;
  r.ax = sbwire::code(code);
  r.cx = u16(width);
  r.bx = u16(height);
  if (code == SbReq::grab) r.si = offset_of(cell);
  else r.di = offset_of(cell);
  request(r);
}

}  // namespace

void detail::flush_service_requests() { link().flush(); }

void BUFCHK(int16_t& present) {
  // Installed and answering: a service that has died or hangs counts as absent.
  sbwire::Registers r;
  r.ax = sbwire::code(SbReq::size);
  present = request(r) ? 1 : 0;
}

void SBSIZE(int16_t& size) {
  sbwire::Registers r;
  r.ax = sbwire::code(SbReq::size);
  sbwire::ReplyHeader reply;
  if (request(r, {}, &reply)) size = static_cast<int16_t>(reply.regs.bx);
}

void SBTEXT(const int16_t& cell, const std::string& text, const int16_t& attr) {
  sbwire::Registers r;
  r.ax = sbwire::code(SbReq::text);
  r.di = offset_of(cell);
  r.cx = static_cast<uint16_t>(text.size());
  r.bx = u16(attr) & 0xFFu;
  const machine::Machine& m = Pc();
  if (service_installed(m)) link().post(m, r, bytes_of(text, r.cx));
}

void SBSHOW(const int16_t& cell, const int16_t& width, const int16_t& height) {
  rectangle(SbReq::show, cell, width, height);
}

void SBSWAP(const int16_t& cell, const int16_t& width, const int16_t& height) {
  sbwire::Registers r;
  r.ax = sbwire::code(SbReq::swap);
  r.di = offset_of(cell);
  r.cx = u16(width);
  r.bx = u16(height);
  if (request(r)) g_remembered = {r.di, r.cx, r.bx};
}

void SBBACK() {
  sbwire::Registers r;
  r.ax = sbwire::code(SbReq::show);
  r.di = g_remembered.offset;
  r.cx = g_remembered.width;
  r.bx = g_remembered.height;
  request(r);
}

void SBGRAB(const int16_t& cell, const int16_t& width, const int16_t& height) {
  rectangle(SbReq::grab, cell, width, height);
}

void SBSTORE(const int16_t& record, const std::string& data) {
  sbwire::Registers r;
  r.ax = sbwire::code(SbReq::store);
  r.bx = u16(record);
  r.cx = static_cast<uint16_t>(data.size());
  request(r, bytes_of(data, r.cx));
}

void SBLOAD(const int16_t& record, std::string& data) {
  sbwire::Registers r;
  r.ax = sbwire::code(SbReq::load);
  r.bx = u16(record);
  r.cx = static_cast<uint16_t>(data.size());
  request(r, {}, nullptr, &data);
}

namespace {
void scroll(bool up, int16_t top_left, int16_t bottom_right, int16_t lines, int16_t attr) {
  machine::Machine& m = Pc();
  const uint16_t tl = u16(top_left), br = u16(bottom_right);
  const int top = tl >> 8, left = tl & 0xFF, bottom = br >> 8, right = br & 0xFF;
  const int n = u16(lines) & 0xFF;
  const auto a = static_cast<uint8_t>(u16(attr) & 0xFF);
  if (up) m.video().scroll_up(top, left, bottom, right, n, a);
  else m.video().scroll_down(top, left, bottom, right, n, a);
  m.memory().touch();
}
}  // namespace

void SCROLLUP(const int16_t& top_left, const int16_t& bottom_right, const int16_t& lines,
              const int16_t& attr) {
  scroll(true, top_left, bottom_right, lines, attr);
}

void SCROLLDN(const int16_t& top_left, const int16_t& bottom_right, const int16_t& lines,
              const int16_t& attr) {
  scroll(false, top_left, bottom_right, lines, attr);
}

}  // namespace pc
