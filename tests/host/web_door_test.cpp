// The web console's doors as a stranger meets them: pchost serving the demo site, reached with
// raw requests, measured through /proc.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/webhost.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using machine::Fd;
using testsupport::connect_local;
using testsupport::WebHost;

// The demo site at its logo, waiting for a key that never comes.
std::vector<std::string> demo_with(std::vector<std::string> more) {
  std::vector<std::string> args = {"--headless", "--drive", std::string("C:=") + PCSUITE_DEMO_SITE,
                                   "--keys", ""};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

bool send_all(int fd, const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

// Reads whatever comes within limit; false once the peer has closed (end of file or reset).
bool read_for(int fd, std::string& into, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left <= 0ms) return true;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return true;
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    into.append(buf, static_cast<size_t>(n));
  }
}

// One whole response: its status (0 for none) and whether the server closed the connection
// after it.
struct Answer {
  int status = 0;
  bool closed = false;
  std::string text;
};

Answer read_answer(int fd) {
  Answer a;
  const auto end = Clock::now() + 5s;
  size_t body_end = std::string::npos;
  while (Clock::now() < end) {
    if (const auto h = a.text.find("\r\n\r\n");
        h != std::string::npos && body_end == std::string::npos) {
      size_t length = 0;
      if (const auto cl = a.text.find("Content-Length: "); cl != std::string::npos && cl < h)
        length = std::stoul(a.text.substr(cl + 16));
      body_end = h + 4 + length;
    }
    if (body_end != std::string::npos && a.text.size() >= body_end) break;
    if (!read_for(fd, a.text, 100ms)) {
      a.closed = true;
      break;
    }
  }
  if (a.text.rfind("HTTP/1.1 ", 0) == 0) a.status = std::stoi(a.text.substr(9, 3));
  // A connection the server closes is closed right after its answer.
  if (!a.closed) a.closed = !read_for(fd, a.text, 500ms);
  return a;
}

TEST(WebDoors, EachRequestAnsweredAtOnceAndWithoutATokenClosed) {
  WebHost host(PCHOST_BIN, demo_with({"--web", "0"}));
  ASSERT_TRUE(host.ready()) << host.err();
  const std::string at = "127.0.0.1:" + std::to_string(host.port());
  const std::string h = "Host: " + at + "\r\n";
  const std::string get = " HTTP/1.1\r\n" + h + "\r\n";
  const std::string body(64 * 1024, 'x');
  // Two that take their time: one says nothing, one a byte every half second. Both are closed
  // when the time for a request is up, watched while the rest runs.
  Fd silent = connect_local(host.port());
  Fd trickle = connect_local(host.port());
  ASSERT_TRUE(silent && trickle);
  const auto opened = Clock::now();
  ASSERT_TRUE(send_all(trickle.get(), "GET /?t=" + host.control() + " HTTP/1.1\r\n"));

  struct Case {
    std::string name, request;
    int status;
    bool closed;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"script, no token", "GET /pc.js" + get, 200, true},
      {"page, token", "GET /?t=" + host.control() + get, 200, false},
      {"font, watch token", "GET /font?t=" + host.watch() + get, 200, false},
      {"page, no token", "GET /" + get, 403, true},
      {"page, wrong token", "GET /?t=0123456789abcdef0123456789abcdef" + get, 403, true},
      {"no such path", "GET /x" + get, 404, true},
      {"foreign host", "GET /?t=" + host.control() + " HTTP/1.1\r\nHost: rebound.example:" +
           std::to_string(host.port()) + "\r\n\r\n", 403, true},
      {"unfinished POST body", "POST /x HTTP/1.1\r\n" + h + "Content-Length: 1048576\r\n\r\n" +
           body, 405, true},
      {"POST with the token", "POST /?t=" + host.control() + " HTTP/1.1\r\n" + h +
           "Content-Length: 5\r\n\r\nhello", 405, true},
      {"GET with a body", "GET /x HTTP/1.1\r\n" + h + "Content-Length: 5\r\n\r\nhello", 413, true},
      {"GET chunked", "GET /?t=" + host.control() + " HTTP/1.1\r\n" + h +
           "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", 413, true},
      {"header too long", "GET /x HTTP/1.1\r\n" + h + "X-Pad: " + std::string(20000, 'a') +
           "\r\n\r\n", 431, true},
      {"no HTTP", "HELLO THERE\r\n\r\n", 400, true},
      {"upgrade, no token", "GET /live HTTP/1.1\r\n" + h + "Origin: http://" + at +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n", 403, true},
  };
  // clang-format on
  for (const auto& c : cases) {
    Fd fd = connect_local(host.port());
    ASSERT_TRUE(fd) << c.name;
    send_all(fd.get(), c.request);
    const Answer a = read_answer(fd.get());
    EXPECT_EQ(a.status, c.status) << c.name << "\n" << a.text.substr(0, 200);
    EXPECT_EQ(a.closed, c.closed) << c.name;
    // A connection that showed a token may ask again, for what needs none as well.
    if (!c.closed && !a.closed) {
      send_all(fd.get(), "GET /pc.css" + get);
      const Answer again = read_answer(fd.get());
      EXPECT_EQ(again.status, 200) << c.name;
      EXPECT_FALSE(again.closed) << c.name;
    }
  }

  for (int i = 0; trickle && Clock::now() - opened < 20s; ++i) {
    std::string got;
    if (!read_for(trickle.get(), got, 500ms) || !send_all(trickle.get(), "X")) break;
  }
  const auto trickled = Clock::now() - opened;
  std::string got;
  EXPECT_FALSE(read_for(
      silent.get(), got,
      std::chrono::duration_cast<std::chrono::milliseconds>(20s - (Clock::now() - opened))));
  const auto silenced = Clock::now() - opened;
  EXPECT_GT(trickled, 8s);
  EXPECT_LT(trickled, 15s);
  EXPECT_GT(silenced, 8s);
  EXPECT_LT(silenced, 15s);
}

// Connections that start a request and never finish it hold the places of those who have
// shown no token, each for the time a request may take, and come back when closed: they must
// not keep out the person with the address, whose request comes whole at once.
TEST(WebDoors, StrangersWhoNeverFinishARequestKeepNobodyOut) {
  WebHost host(PCHOST_BIN, demo_with({"--web", "0"}));
  ASSERT_TRUE(host.ready()) << host.err();
  const std::string h = "Host: 127.0.0.1:" + std::to_string(host.port()) + "\r\n";
  std::vector<Fd> slow;
  for (int i = 0; i < 64 + 8; ++i) {
    slow.push_back(connect_local(host.port()));
    ASSERT_TRUE(slow.back()) << i;
    ASSERT_TRUE(send_all(slow.back().get(), "GET / HTTP/1.1\r\n" + h));
  }
  std::this_thread::sleep_for(300ms);  // all taken in
  for (int i = 0; i < 3; ++i) {
    Fd fd = connect_local(host.port());
    ASSERT_TRUE(fd);
    send_all(fd.get(), "GET /font?t=" + host.control() + " HTTP/1.1\r\n" + h + "\r\n");
    const Answer a = read_answer(fd.get());
    EXPECT_EQ(a.status, 200) << i << "\n" << a.text.substr(0, 200);
    EXPECT_FALSE(a.closed) << i;
  }
  // Those closed to make room are the first that came, without a word: one for each of the
  // eight strangers beyond 64, one for the first request with the token (which then no
  // longer counts among the strangers, nor do the two after it).
  int closed = 0;
  for (size_t i = 0; i < slow.size(); ++i) {
    std::string got;
    const bool open = read_for(slow[i].get(), got, 10ms);
    EXPECT_EQ(open, i >= 9) << i;
    EXPECT_EQ(got, "") << i;
    closed += open ? 0 : 1;
  }
  EXPECT_EQ(closed, 9);
}

// Whoever has the watching address cannot keep the person who types out by filling the
// pages: the page that may type opens, and the oldest watching page gives way to it.
TEST(WebDoors, WatchingPagesGiveWayToThePageThatTypes) {
  WebHost host(PCHOST_BIN, demo_with({"--web", "0", "--web-pages", "2"}));
  ASSERT_TRUE(host.ready()) << host.err();
  const std::string at = "127.0.0.1:" + std::to_string(host.port());
  const auto upgrade = [&](const std::string& token, Fd& fd) {
    fd = connect_local(host.port());
    send_all(fd.get(), "GET /live?t=" + token + " HTTP/1.1\r\nHost: " + at + "\r\nOrigin: http://" +
                           at +
                           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Version: 13\r\n"
                           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
    std::string head;
    char c = 0;
    while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd.get(), &c, 1, 0) == 1) head += c;
    return head.substr(0, 12);
  };
  Fd first, second, third, typing;
  ASSERT_EQ(upgrade(host.watch(), first), "HTTP/1.1 101");
  ASSERT_EQ(upgrade(host.watch(), second), "HTTP/1.1 101");
  EXPECT_EQ(upgrade(host.watch(), third), "HTTP/1.1 503");
  Fd page = connect_local(host.port());
  send_all(page.get(), "GET /?t=" + host.control() + " HTTP/1.1\r\nHost: " + at + "\r\n\r\n");
  EXPECT_EQ(read_answer(page.get()).status, 200) << "the page that may type is served";
  EXPECT_EQ(upgrade(host.control(), typing), "HTTP/1.1 101");
  std::string got;
  EXPECT_FALSE(read_for(first.get(), got, 2s)) << "the oldest watching page is closed";
  got.clear();
  EXPECT_TRUE(read_for(second.get(), got, 200ms)) << "the other stays";
}

// The sockets of pchost's own that a process of the machine it started has too.
std::vector<std::string> shared_sockets(pid_t host, const std::string& child_name) {
  namespace fs = std::filesystem;
  const auto sockets = [](const std::string& pid) {
    std::set<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it("/proc/" + pid + "/fd", ec), end; !ec && it != end;
         it.increment(ec)) {
      const std::string target = fs::read_symlink(it->path(), ec).string();
      if (target.rfind("socket:", 0) == 0) out.insert(target);
    }
    return out;
  };
  const auto mine = sockets(std::to_string(host));
  std::vector<std::string> shared;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string pid = it->path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(it->path() / "stat");
    std::string line;
    std::getline(stat, line);
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent != host || line.substr(open + 1, close - open - 1) != child_name) continue;
    for (const auto& s : sockets(pid))
      if (mine.contains(s)) shared.push_back(s);
    shared.push_back("(" + child_name + " seen)");
  }
  return shared;
}

// A program of the machine (with --allow-host any Linux command) must not hold the port nor a
// browser's connection, which it could answer, or keep open after pchost has closed it.
TEST(WebDoors, ProgramsOfTheMachineHoldNoneOfItsSockets) {
  WebHost host(PCHOST_BIN, {"--headless", "--drive", std::string("C:=") + PCSUITE_DEMO_SITE,
                            "--prompt", "--web", "0", "REM"});
  ASSERT_TRUE(host.ready()) << host.err();
  Fd page = connect_local(host.port());
  ASSERT_TRUE(page);
  send_all(page.get(), "GET /?t=" + host.control() + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                           std::to_string(host.port()) + "\r\n\r\n");
  ASSERT_EQ(read_answer(page.get()).status, 200);
  const std::string keys = "hprobe key{Enter}\n";  // started now, then waits for a key
  ASSERT_EQ(::write(host.keys(), keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  std::vector<std::string> shared;
  for (const auto end = Clock::now() + 10s; Clock::now() < end; std::this_thread::sleep_for(20ms))
    if (!(shared = shared_sockets(host.pid(), "hprobe")).empty()) break;
  EXPECT_EQ(shared, (std::vector<std::string>{"(hprobe seen)"}));
}

// Four hundred strangers each send the start of a 1 MB body and never its end: pchost reads
// no body, holds at most the few unauthenticated places open, and stays small.
TEST(WebDoors, UnfinishedBodiesOfManyConnectionsHoldLittle) {
  WebHost host(PCHOST_BIN, demo_with({"--web", "0"}));
  ASSERT_TRUE(host.ready()) << host.err();
  std::this_thread::sleep_for(500ms);  // the launcher's logo is up
  const long rss_before = testsupport::rss_kib(host.pid());
  const int fds_before = testsupport::descriptor_count(host.pid());
  constexpr int kConnections = 400;
  constexpr size_t kBody = 1024 * 1024;
  const std::string head = "POST /x HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host.port()) +
                           "\r\nContent-Length: " + std::to_string(kBody) + "\r\n\r\n";
  const std::string body(kBody - 1, 'x');  // one byte short: never finished
  struct Sender {
    Fd fd;
    size_t sent = 0;
    bool done = false;
  };
  std::vector<Sender> senders;
  long rss_most = rss_before;
  int fds_most = fds_before;
  const auto measure = [&] {
    rss_most = std::max(rss_most, testsupport::rss_kib(host.pid()));
    fds_most = std::max(fds_most, testsupport::descriptor_count(host.pid()));
  };
  for (int i = 0; i < kConnections; ++i) {
    Fd fd = connect_local(host.port());
    ASSERT_TRUE(fd) << i;
    ::fcntl(fd.get(), F_SETFL, O_NONBLOCK);
    if (::send(fd.get(), head.data(), head.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(head.size()))
      continue;
    senders.push_back({std::move(fd)});
    if (i % 50 == 0) measure();
  }
  const auto end = Clock::now() + 20s;
  for (bool busy = true; busy && Clock::now() < end;) {
    busy = false;
    std::vector<pollfd> wait;
    for (auto& s : senders) {
      if (s.done) continue;
      const ssize_t n =
          ::send(s.fd.get(), body.data() + s.sent,
                 std::min<size_t>(body.size() - s.sent, 256 * 1024), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) s.sent += static_cast<size_t>(n);
      if ((n < 0 && errno != EAGAIN) || s.sent == body.size()) s.done = true;
      if (!s.done) {
        busy = true;
        wait.push_back({s.fd.get(), POLLOUT, 0});
      }
    }
    measure();
    if (busy) ::poll(wait.data(), wait.size(), 100);
  }
  // What the kernel still buffers is pchost's to read, or not, for a while yet.
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(100ms);
    measure();
  }
  EXPECT_LT(rss_most - rss_before, 64 * 1024)
      << "KiB: " << rss_before << " before, " << rss_most << " at most";
  // The unauthenticated are let in 64 at a time; a connection turned away is closed as soon as
  // it is accepted.
  EXPECT_LE(fds_most - fds_before, 64 + 2);
}

// A page that never reads: the compressor of its connection and nothing else. Beyond the cap
// pages are refused, and what the pages held goes back when they leave.
TEST(WebDoors, PagesCappedAndTheirMemoryGivenBack) {
  constexpr int kPages = 100;
  WebHost host(PCHOST_BIN, demo_with({"--web", "0", "--web-pages", std::to_string(kPages)}));
  ASSERT_TRUE(host.ready()) << host.err();
  std::this_thread::sleep_for(500ms);  // the launcher's logo is up: the largest picture
  const long rss_before = testsupport::rss_kib(host.pid());
  const std::string at = "127.0.0.1:" + std::to_string(host.port());
  const std::string upgrade =
      "GET /live?t=" + host.watch() + " HTTP/1.1\r\nHost: " + at + "\r\nOrigin: http://" + at +
      "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
      "Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits\r\n\r\n";
  // A page that asks to watch, and the head of its answer.
  const auto open_page = [&](Fd& fd) {
    fd = connect_local(host.port());
    if (!fd) return std::string();
    // The least the kernel allows: the page's own buffer is soon full, its writes stuck.
    const int small = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    if (!send_all(fd.get(), upgrade)) return std::string();
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
      char c = 0;
      if (::recv(fd.get(), &c, 1, 0) != 1) break;
      head += c;
    }
    return head;
  };
  std::vector<Fd> pages;
  int refused = 0;
  for (int i = 0; i < kPages + 50; ++i) {
    Fd fd;
    const std::string head = open_page(fd);
    ASSERT_FALSE(head.empty()) << i;
    if (head.rfind("HTTP/1.1 101 ", 0) == 0) pages.push_back(std::move(fd));
    else if (head.rfind("HTTP/1.1 503 ", 0) == 0) ++refused;
  }
  EXPECT_EQ(pages.size(), static_cast<size_t>(kPages));
  EXPECT_EQ(refused, 50);
  // The page itself says why rather than showing a page that cannot connect.
  Fd late = connect_local(host.port());
  send_all(late.get(), "GET /?t=" + host.watch() + " HTTP/1.1\r\nHost: " + at + "\r\n\r\n");
  const Answer full = read_answer(late.get());
  EXPECT_EQ(full.status, 503);
  EXPECT_NE(full.text.find("Too many pages watch this machine already (100)"), std::string::npos)
      << full.text;
  std::this_thread::sleep_for(1s);  // their first pictures written, as far as they go
  const long rss_open = testsupport::rss_kib(host.pid());
  pages.clear();
  // Their places too: a page is let in again once they are gone.
  std::string again;
  for (const auto end = Clock::now() + 10s; Clock::now() < end; std::this_thread::sleep_for(50ms)) {
    Fd fd;
    if ((again = open_page(fd)).rfind("HTTP/1.1 101 ", 0) == 0) break;
  }
  EXPECT_EQ(again.rfind("HTTP/1.1 101 ", 0), 0u) << again;
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer's allocator puts red zones around every block and keeps freed ones in a
  // quarantine it never gives back to the system: the resident size measures it, not the pages.
  (void)rss_before;
  (void)rss_open;
#else
  EXPECT_LT(rss_open - rss_before, kPages * 256) << "KiB: " << rss_before << " before";
  long rss_after = rss_open;
  for (const auto end = Clock::now() + 10s; Clock::now() < end; std::this_thread::sleep_for(100ms))
    if ((rss_after = testsupport::rss_kib(host.pid())) < rss_before + 4 * 1024) break;
  EXPECT_LT(rss_after - rss_before, 4 * 1024)
      << "KiB: " << rss_before << " before, " << rss_open << " with the pages";
#endif
}

}  // namespace
