// Latency: one answered request (SBSTORE of a 40-byte record) against a bare ping-pong of the
// same frames over the same kind of socket, and composing and showing a 40x20 panel, each as
// a ratio to the ping-pong of the same run. Prints medians.
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "machine/dos.h"
#include "pcservices/runtime.h"
#include "pcservices/sbclient.h"
#include "sbwire/sbwire.h"
#include "testsupport/attach.h"
#include "testsupport/testmachine.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 20000;
constexpr int kPanelEvery = 10;
constexpr size_t kTextLength = 40;

double median_us(std::vector<double>& v) {
  std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
  return v[v.size() / 2];
}

bool send_all(int fd, const uint8_t* p, size_t n) {
  while (n) {
    const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
    if (k <= 0) return false;
    p += k;
    n -= size_t(k);
  }
  return true;
}

bool recv_all(int fd, uint8_t* p, size_t n) {
  while (n) {
    const ssize_t k = ::recv(fd, p, n, 0);
    if (k <= 0) return false;
    p += k;
    n -= size_t(k);
  }
  return true;
}

// A 40x20 panel composed and shown: 20 SBTEXT and one SBSWAP.
void panel(const std::vector<std::string>& rows) {
  for (int16_t i = 0; i < 20; ++i) pc::SBTEXT(int16_t(i * 40), rows[size_t(i)], int16_t{0x1F});
  pc::SBSWAP(int16_t{2 * 80 + 20}, int16_t{40}, int16_t{20});
}

// A bare exchange, one SBSTORE round trip and, every tenth round, a panel, in turn, so that
// whatever else the machine is doing weighs on all alike. The bare partner answers each
// text frame with a reply header.
struct RoundTrips {
  double bare = -1, store = -1, panel = -1;
};

// The bare partner and the service share one CPU, the client another: a partner woken on
// the client's own CPU answers in a third of the time, which would make the floor depend on
// where the scheduler happened to put it rather than on the socket.
struct Cpus {
  int client = -1, partner = -1;
};

void pin(pid_t pid, int cpu) {
  if (cpu < 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(static_cast<size_t>(cpu), &set);
  ::sched_setaffinity(pid, sizeof set, &set);
}

Cpus choose_cpus() {
  Cpus c;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return c;
  c.client = ::sched_getcpu();
  for (int k = 0; k < CPU_SETSIZE; ++k)
    if (CPU_ISSET(static_cast<size_t>(k), &allowed) && k != c.client) {
      c.partner = k;
      break;
    }
  if (c.partner < 0) c.client = -1;
  return c;
}

RoundTrips round_trips(const Cpus& cpus) {
  RoundTrips out;
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return out;
  const pid_t echo = ::fork();
  if (echo == 0) {
    pin(0, cpus.partner);
    ::close(sv[0]);
    std::array<uint8_t, sbwire::req::kSize + kTextLength> in{};
    const auto answer = sbwire::encode_reply(sbwire::ReplyHeader{});
    while (recv_all(sv[1], in.data(), in.size()))
      if (!send_all(sv[1], answer.data(), answer.size())) break;
    _exit(0);
  }
  ::close(sv[1]);
  sbwire::Registers r;
  r.ax = sbwire::code(sbwire::SbReq::store);
  r.cx = kTextLength;
  const auto head = sbwire::encode_request(r, kTextLength);
  std::vector<uint8_t> frame(head.begin(), head.end());
  frame.resize(frame.size() + kTextLength, 'x');
  std::array<uint8_t, sbwire::rep::kSize> reply{};
  const std::string text(kTextLength, 'x');
  std::vector<std::string> rows(20);
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = std::string(40, static_cast<char>('a' + i));
  std::vector<double> bare, store, panels;
  bare.reserve(kRounds);
  store.reserve(kRounds);
  panels.reserve(kRounds / kPanelEvery);
  auto us_since = [](Clock::time_point a) {
    return std::chrono::duration<double, std::micro>(Clock::now() - a).count();
  };
  for (int i = 0; i < kRounds; ++i) {
    auto a = Clock::now();
    send_all(sv[0], frame.data(), frame.size());
    recv_all(sv[0], reply.data(), reply.size());
    bare.push_back(us_since(a));
    a = Clock::now();
    pc::SBSTORE(int16_t{0}, text);
    store.push_back(us_since(a));
    if (i % kPanelEvery == 0) {
      a = Clock::now();
      panel(rows);
      panels.push_back(us_since(a));
    }
  }
  ::close(sv[0]);
  ::waitpid(echo, nullptr, 0);
  out.bare = median_us(bare);
  out.store = median_us(store);
  out.panel = median_us(panels);
  return out;
}

}  // namespace

int main() {
  testsupport::TestMachine tm;
  if (!tm.start_service({"O"})) {
    std::fprintf(stderr, "sb_latency: the service did not start\n");
    return 1;
  }
  testsupport::attach_as("sb_latency");
  int16_t present = 0;
  pc::BUFCHK(present);
  if (present != 1) {
    std::fprintf(stderr, "sb_latency: the service does not answer\n");
    return 1;
  }
  const Cpus cpus = choose_cpus();
  pin(0, cpus.client);
  pin(static_cast<pid_t>(tm.m().dos().resident_pid()), cpus.partner);
  const RoundTrips rt = round_trips(cpus);
  const double bare = rt.bare, text = rt.store, panel_us = rt.panel;
  std::printf("bare ping-pong, median          %8.2f us\n", bare);
  std::printf("SBSTORE round trip, median      %8.2f us, ratio %.2f (target <= 1.5)\n", text,
              text / bare);
  std::printf("40x20 panel, 20 SBTEXT + SBSWAP %8.2f us, ratio %.2f (target <= 3)\n", panel_us,
              panel_us / bare);
  return 0;
}
