// The client routines against an installed service, and the service's socket end.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "machine/dos.h"
#include "machine/memory.h"
#include "pcservices/runtime.h"
#include "pcservices/sbclient.h"
#include "sbwire/sbwire.h"
#include "testsupport/attach.h"
#include "testsupport/testmachine.h"

namespace {

using Clock = std::chrono::steady_clock;

void attach() { testsupport::attach_as("service_tests"); }

std::string rows_of(const std::vector<std::string>& lines) {
  return testsupport::screen_text(lines, '.');
}

struct Installed {
  Installed() {
    EXPECT_TRUE(tm.start_service({"O"}));
    attach();
  }
  void signature_byte_back(uint16_t back, uint8_t v) {
    uint16_t seg = 0, off = 0;
    tm.m().memory().get_vector(0x62, seg, off);
    tm.m().memory().poke(seg, static_cast<uint16_t>(off - back), v);
  }
  uint8_t signature_byte(uint16_t back) {
    uint16_t seg = 0, off = 0;
    tm.m().memory().get_vector(0x62, seg, off);
    return tm.m().memory().peek(seg, static_cast<uint16_t>(off - back));
  }
  testsupport::TestMachine tm;
};

bool gone(int pid) {
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string field;
  for (int i = 0; i < 3 && stat >> field; ++i) {
  }
  return field == "Z";  // ended, waiting for its new parent to reap it
}

bool gone_within(int pid, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (gone(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return gone(pid);
}

TEST(Client, AbsentServiceLeavesEverythingAlone) {
  testsupport::TestMachine tm;
  attach();
  tm.fill_pattern();
  const std::string before = tm.screen();
  int16_t present = 7, size = 1234;
  pc::BUFCHK(present);
  pc::SBSIZE(size);
  std::string data = "keep";
  pc::SBLOAD(int16_t{0}, data);
  pc::SBTEXT(int16_t{0}, std::string("XYZ"), int16_t{0x1F});
  pc::SBSHOW(int16_t{0}, int16_t{3}, int16_t{1});
  pc::SBSWAP(int16_t{0}, int16_t{3}, int16_t{1});
  EXPECT_EQ(present, 0);
  EXPECT_EQ(size, 1234);
  EXPECT_EQ(data, "keep");
  EXPECT_EQ(tm.screen(), before);
}

TEST(Client, PresenceReadsTheSignatureBackwards) {
  Installed s;
  // Bytes counted back from the entry point: 1 is the last character, 23 the NUL.
  const std::pair<uint16_t, int16_t> cases[] = {{1, 0}, {4, 0}, {22, 0}, {23, 1}, {24, 1}};
  for (const auto& [back, present] : cases) {
    SCOPED_TRACE(back);
    const uint8_t saved = s.signature_byte(back);
    s.signature_byte_back(back, static_cast<uint8_t>(saved ^ 0x20));
    int16_t p = -1;
    pc::BUFCHK(p);
    EXPECT_EQ(p, present);
    s.signature_byte_back(back, saved);
    pc::BUFCHK(p);
    EXPECT_EQ(p, 1);
  }
}

TEST(Client, PopUpSwapAndBack) {
  Installed s;
  s.tm.fill_screen('.', 0x07);
  const std::vector<std::string> panel = {"+----------+", "|  Hello!  |", "+----------+"};
  for (int16_t i = 0; i < 3; ++i) pc::SBTEXT(int16_t(i * 12), panel[size_t(i)], int16_t{0x701F});
  const int16_t cell = 5 * 80 + 10, width = 12, height = 3;
  pc::SBSWAP(cell, width, height);
  // clang-format off
  EXPECT_EQ(s.tm.screen(), rows_of({"", "", "", "", "",
                                    "..........+----------+",
                                    "..........|  Hello!  |",
                                    "..........+----------+"}));
  // clang-format on
  for (int r = 0; r < 25; ++r)
    for (int c = 0; c < 80; ++c) {
      const bool inside = r >= 5 && r < 8 && c >= 10 && c < 22;
      ASSERT_EQ(s.tm.attr(r, c), inside ? 0x1F : 0x07) << r << "," << c;
    }
  pc::SBBACK();
  EXPECT_EQ(s.tm.screen(), rows_of({}));
  // The saved text is still in the video buffer: showing it again changes nothing.
  pc::SBBACK();
  EXPECT_EQ(s.tm.screen(), rows_of({}));
}

TEST(Client, WholeScreenSwapAndBackRestoresIt) {
  Installed s;
  s.tm.fill_pattern();
  const std::string before = s.tm.screen();
  pc::SBTEXT(int16_t{0}, std::string(2000, '#'), int16_t{0x4E});
  pc::SBSWAP(int16_t{0}, int16_t{80}, int16_t{25});
  EXPECT_EQ(s.tm.row(0), std::string(80, '#'));
  EXPECT_EQ(s.tm.row(24), std::string(80, '#'));
  EXPECT_EQ(s.tm.attr(24, 79), 0x4E);
  pc::SBBACK();
  EXPECT_EQ(s.tm.screen(), before);
}

TEST(Client, SwapWhileAbsentIsNotRemembered) {
  Installed s;
  s.tm.fill_screen('.', 0x07);
  pc::SBTEXT(int16_t{0}, std::string("AB"), int16_t{0x07});
  pc::SBSWAP(int16_t{0}, int16_t{2}, int16_t{1});  // remembered: cell 0, 2x1
  s.signature_byte_back(1, '1');
  pc::SBSWAP(int16_t{100}, int16_t{5}, int16_t{5});
  s.signature_byte_back(1, '0');
  pc::SBTEXT(int16_t{0}, std::string("CD"), int16_t{0x07});
  pc::SBBACK();
  EXPECT_EQ(s.tm.screen(), rows_of({"CD"}));
}

// Texts go to the service in the order written, however many are composed before a show.
TEST(Client, ManyTextsBeforeAShowLandInOrder) {
  Installed s;
  s.tm.fill_screen('.', 0x07);
  // Each text overlaps the one before by one cell, so any reordering leaves a wrong cell.
  std::string want(80, '.');
  for (int16_t i = 0; i < 300; ++i) {
    const int16_t cell = static_cast<int16_t>(i % 76);
    const std::string text(5, static_cast<char>('A' + i % 26));
    pc::SBTEXT(cell, text, int16_t{0x07});
    want.replace(size_t(cell), 5, text);
  }
  pc::SBSHOW(int16_t{0}, int16_t{80}, int16_t{1});
  EXPECT_EQ(s.tm.row(0), want);
}

// A program that ends after composing leaves its texts done for the next; a forked copy of
// a composing program does not send its parent's texts.
TEST(Client, ComposedTextsOutliveTheProgramButNotAFork) {
  Installed s;
  s.tm.fill_screen('.', 0x07);
  pc::SBTEXT(int16_t{0}, std::string("PARENT"), int16_t{0x07});
  const pid_t child = ::fork();
  if (child == 0) {
    pc::SBSHOW(int16_t{0}, int16_t{6}, int16_t{1});  // without the parent's text
    pc::SBTEXT(int16_t{80}, std::string("CHILD"), int16_t{0x07});
    std::exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_NE(s.tm.row(0).substr(0, 6), "PARENT");
  pc::SBSHOW(int16_t{0}, int16_t{80}, int16_t{2});
  EXPECT_EQ(s.tm.row(0).substr(0, 6), "PARENT");
  EXPECT_EQ(s.tm.row(1).substr(0, 5), "CHILD");
}

TEST(Client, StoreAndLoadRecords) {
  Installed s;
  std::string rec(4000, '\0');
  for (size_t i = 0; i < rec.size(); ++i) rec[i] = static_cast<char>(i * 13 + 1);
  pc::SBSTORE(int16_t{3}, rec);
  std::string back(4000, 'x');
  pc::SBLOAD(int16_t{3}, back);
  EXPECT_EQ(back, rec);
  // Beyond the 32 KB buffer: refused, the caller's text stays as it was.
  std::string far(4000, 'k');
  pc::SBLOAD(int16_t{8}, far);
  EXPECT_EQ(far, std::string(4000, 'k'));
  int16_t size = 0;
  pc::SBSIZE(size);
  EXPECT_EQ(static_cast<uint16_t>(size), 32768);
}

TEST(Client, ScrollRoutines) {
  testsupport::TestMachine tm;  // no service needed
  attach();
  tm.fill_screen('.', 0x07);
  for (int c = 0; c < 4; ++c)
    tm.m().memory().poke(machine::kTextColourSeg, uint16_t(2 * (80 + c)), uint8_t('a' + c));
  // Window rows 1-3, columns 0-3: down one line, then blank it whole with 1Eh.
  pc::SCROLLDN(int16_t{0x0100}, int16_t{0x0303}, int16_t{1}, int16_t{0x0770});
  EXPECT_EQ(tm.screen(), rows_of({"", "    ", "abcd"}));
  EXPECT_EQ(tm.attr(1, 0), 0x70);
  pc::SCROLLUP(int16_t{0x0100}, int16_t{0x0303}, int16_t{0}, int16_t{0x1E});
  EXPECT_EQ(tm.screen(), rows_of({"", "    ", "    ", "    "}));
  EXPECT_EQ(tm.attr(3, 3), 0x1E);
  EXPECT_EQ(tm.attr(3, 4), 0x07);
}

TEST(Client, KilledServiceIsAbsentAtOnce) {
  Installed s;
  int16_t present = 0;
  pc::BUFCHK(present);
  ASSERT_EQ(present, 1);
  ASSERT_EQ(::kill(s.tm.m().dos().resident_pid(), SIGKILL), 0);
  ASSERT_TRUE(gone_within(s.tm.m().dos().resident_pid(), std::chrono::seconds(2)));
  const auto t0 = Clock::now();
  pc::BUFCHK(present);
  int16_t size = 99;
  pc::SBSIZE(size);
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(1));
  EXPECT_EQ(present, 0);
  EXPECT_EQ(size, 99);
}

// A stopped service: the first request waits out the bound, the ones after it do not (a help
// panel is some twenty requests), and the client says once why the windows are missing.
TEST(Client, StoppedServiceIsAbsentWithinASecond) {
  Installed s;
  const int pid = s.tm.m().dos().resident_pid();
  int16_t present = 0;
  pc::BUFCHK(present);
  ASSERT_EQ(present, 1);
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  std::FILE* said = std::tmpfile();
  std::fflush(stderr);
  const int saved_stderr = ::dup(2);
  ::dup2(::fileno(said), 2);
  const auto t0 = Clock::now();
  pc::BUFCHK(present);
  EXPECT_EQ(present, 0);
  for (int i = 0; i < 20; ++i) {
    pc::SBTEXT(0, "panel row", 0x1F);
    pc::SBSWAP(0, 10, 2);
  }
  pc::BUFCHK(present);
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(1));  // 41 requests; 12 s at 300 ms each
  EXPECT_EQ(present, 0);
  std::fflush(stderr);
  ::dup2(saved_stderr, 2);
  ::close(saved_stderr);
  std::rewind(said);
  std::string text;
  for (int c; (c = std::fgetc(said)) != EOF;) text.push_back(static_cast<char>(c));
  std::fclose(said);
  EXPECT_EQ(text,
            "service_tests: the screen-buffer service did not answer within 300 ms; it counts as "
            "absent until it answers again\n");
  ::kill(pid, SIGCONT);
  pc::BUFCHK(present);  // a fresh connection: the late reply of the old one is not misread
  EXPECT_EQ(present, 1);
  int16_t size = 0;
  pc::SBSIZE(size);
  EXPECT_EQ(static_cast<uint16_t>(size), 32768);
}

// --- the socket end

int connect_to(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

void send_all(int fd, const std::vector<uint8_t>& b) {
  ASSERT_EQ(::send(fd, b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size()));
}

std::vector<uint8_t> frame(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t length) {
  sbwire::Registers r;
  r.ax = ax;
  r.bx = bx;
  r.cx = cx;
  const auto h = sbwire::encode_request(r, length);
  return {h.begin(), h.end()};
}

// Reads one reply; false when the service closed the connection instead.
bool reply(int fd, sbwire::ReplyHeader& h) {
  std::array<uint8_t, sbwire::rep::kSize> b{};
  size_t got = 0;
  while (got < b.size()) {
    const ssize_t n = ::recv(fd, b.data() + got, b.size() - got, 0);
    if (n <= 0) return false;
    got += size_t(n);
  }
  return sbwire::decode_reply(b, h);
}

// Closed without a reply; a peer that closes with our bytes unread resets the connection.
bool closed_by_service(int fd) {
  uint8_t b;
  const ssize_t n = ::recv(fd, &b, 1, 0);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

TEST(Service, BadFramesCloseOnlyTheirConnection) {
  Installed s;
  const std::string path = s.tm.m().socket_path();
  const int steady = connect_to(path);
  ASSERT_GE(steady, 0);
  std::vector<uint8_t> bad_magic = frame(0, 0, 0, 0);
  bad_magic[0] ^= 0xFF;
  std::vector<uint8_t> reserved = frame(0, 0, 0, 0);
  reserved[14] = 1;
  // clang-format off
  const std::vector<std::vector<uint8_t>> bad = {
      bad_magic,
      reserved,
      frame(1, 7, 3, 2),  // text of 3 characters carrying 2
      frame(2, 1, 1, 4),  // show carrying bytes
      frame(5, 0, 8, 8),  // load carrying bytes
  };
  // clang-format on
  for (const auto& f : bad) {
    const int fd = connect_to(path);
    ASSERT_GE(fd, 0);
    send_all(fd, f);
    EXPECT_TRUE(closed_by_service(fd));
    ::close(fd);
  }
  // A request and a broken frame in one send: the request is answered, then the connection ends.
  {
    const int fd = connect_to(path);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> both = frame(0, 0, 0, 0);
    both.insert(both.end(), bad_magic.begin(), bad_magic.end());
    send_all(fd, both);
    sbwire::ReplyHeader h;
    EXPECT_TRUE(reply(fd, h));
    EXPECT_TRUE(closed_by_service(fd));
    ::close(fd);
  }
  // A frame cut short, then the caller goes away.
  {
    const int fd = connect_to(path);
    auto f = frame(4, 0, 100, 100);
    f.resize(f.size() + 40, 'z');
    send_all(fd, f);
    ::close(fd);
  }
  // The service goes on, for a kept connection as for a new one.
  sbwire::ReplyHeader h;
  send_all(steady, frame(0, 0, 0, 0));
  ASSERT_TRUE(reply(steady, h));
  EXPECT_EQ(h.regs.bx, 32768);
  // Nothing of the cut-short store arrived.
  auto load = frame(5, 0, 100, 0);
  send_all(steady, load);
  ASSERT_TRUE(reply(steady, h));
  ASSERT_EQ(h.length, 100);
  std::vector<uint8_t> bytes(100);
  ASSERT_EQ(::recv(steady, bytes.data(), 100, MSG_WAITALL), 100);
  EXPECT_NE(bytes, std::vector<uint8_t>(100, 'z'));
  ::close(steady);
}

TEST(Service, RefusalsAndUnknownCodesKeepTheConnection) {
  Installed s;
  const int fd = connect_to(s.tm.m().socket_path());
  ASSERT_GE(fd, 0);
  sbwire::ReplyHeader h;
  auto big = frame(1, 7, 0xFFFF, 0xFFFF);
  big.resize(big.size() + 0xFFFF, 'q');
  send_all(fd, big);
  ASSERT_TRUE(reply(fd, h));
  EXPECT_EQ(h.status, sbwire::Status::refused);
  send_all(fd, frame(9, 1, 2, 0));
  ASSERT_TRUE(reply(fd, h));
  EXPECT_EQ(h.status, sbwire::Status::unknown);
  EXPECT_EQ(h.regs.bx, 1);
  EXPECT_EQ(h.regs.cx, 2);
  send_all(fd, frame(5, 8, 4096, 0));  // record past the buffer: no bytes come back
  ASSERT_TRUE(reply(fd, h));
  EXPECT_EQ(h.status, sbwire::Status::refused);
  EXPECT_EQ(h.length, 0);
  ::close(fd);
}

// The service's CPU time in clock ticks, user and system.
long cpu_ticks(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

// At its descriptor limit the service cannot accept the clients that wait, and their
// connections keep the listener readable: it turns them away and sleeps rather than spin,
// and the connections it has go on being served.
TEST(Service, AtItsDescriptorLimitItTurnsClientsAwayAndSleeps) {
  Installed s;
  const int pid = s.tm.m().dos().resident_pid();
  const std::string path = s.tm.m().socket_path();
  const int kept = connect_to(path);
  sbwire::ReplyHeader h;
  send_all(kept, frame(0, 0, 0, 0));
  ASSERT_TRUE(reply(kept, h));
  const rlimit few{16, 16};
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &few, nullptr), 0);
  std::vector<int> clients;
  for (int i = 0; i < 40; ++i) clients.push_back(connect_to(path));
  send_all(kept, frame(0, 0, 0, 0));  // served after the new ones are dealt with
  ASSERT_TRUE(reply(kept, h));
  const long before = cpu_ticks(pid);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LE(cpu_ticks(pid) - before, 3);  // a spinning service takes all 30
  int turned_away = 0;
  for (const int fd : clients) {
    const auto f = frame(0, 0, 0, 0);
    if (::send(fd, f.data(), f.size(), MSG_NOSIGNAL) != ssize_t(f.size()) || !reply(fd, h))
      ++turned_away;
    ::close(fd);
  }
  EXPECT_GT(turned_away, 0);
  send_all(kept, frame(0, 0, 0, 0));
  EXPECT_TRUE(reply(kept, h));
  ::close(kept);
}

// 128 connections that wait for their next request do not lock out a client that comes
// next: the one idle longest makes room, and the library client reconnects transparently.
TEST(Service, IdleConnectionsMakeRoomForANewClient) {
  Installed s;
  const std::string path = s.tm.m().socket_path();
  std::vector<int> idle;
  sbwire::ReplyHeader h;
  for (int i = 0; i < 128; ++i) {
    idle.push_back(connect_to(path));
    send_all(idle.back(), frame(0, 0, 0, 0));
    ASSERT_TRUE(reply(idle.back(), h)) << i;
  }
  const int next = connect_to(path);
  send_all(next, frame(0, 0, 0, 0));
  ASSERT_TRUE(reply(next, h));
  EXPECT_TRUE(closed_by_service(idle[0]));
  int16_t present = 0;
  pc::BUFCHK(present);
  EXPECT_EQ(present, 1);
  pc::BUFCHK(present);  // the library's own connection was the oldest idle one by now
  EXPECT_EQ(present, 1);
  for (const int fd : idle) ::close(fd);
  ::close(next);
}

TEST(Service, AnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  Installed s;
  const std::string path = s.tm.m().socket_path();
  const pid_t child = ::fork();
  if (child == 0) {
    // Another user by effective id (which the peer credentials carry), still able to reach
    // the socket in its 0700 directory through the filesystem id.
    if (::setegid(65534) != 0 || ::seteuid(65534) != 0) _exit(2);
    ::setfsuid(0);
    const int fd = connect_to(path);
    if (fd < 0) _exit(3);
    const auto f = frame(0, 0, 0, 0);
    ::send(fd, f.data(), f.size(), MSG_NOSIGNAL);
    _exit(closed_by_service(fd) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  int16_t present = 0;
  pc::BUFCHK(present);
  EXPECT_EQ(present, 1);
}

TEST(Service, EndsWhenTheMachinePowersOff) {
  auto tm = std::make_unique<testsupport::TestMachine>();
  ASSERT_TRUE(tm->start_service({"O"}));
  const int pid = tm->m().dos().resident_pid();
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(gone_within(pid, std::chrono::milliseconds(300)));
  tm.reset();
  EXPECT_TRUE(gone_within(pid, std::chrono::seconds(2)));
}

// A host whose programs are done ends the service first and powers off after: the machine
// stays on meanwhile, and the power-off still waits for the service and removes the folder.
TEST(Service, EndsWhenAskedBeforeThePowerOff) {
  auto tm = std::make_unique<testsupport::TestMachine>();
  ASSERT_TRUE(tm->start_service({"O"}));
  const int pid = tm->m().dos().resident_pid();
  ASSERT_GT(pid, 0);
  const std::string dir = tm->m().directory();
  tm->m().end_service();
  EXPECT_TRUE(gone_within(pid, std::chrono::seconds(2)));
  EXPECT_TRUE(tm->m().powered());
  EXPECT_EQ(tm->m().dos().resident_pid(), 0);
  tm->m().power_off();
  EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST(Service, NeverOutlivesAKilledHost) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  const pid_t host = ::fork();
  if (host == 0) {
    ::close(p[0]);
    testsupport::TestMachine tm;
    int pid = tm.start_service({"O"}) ? tm.m().dos().resident_pid() : 0;
    if (::write(p[1], &pid, sizeof pid) != sizeof pid) _exit(1);
    ::pause();
    _exit(0);
  }
  ::close(p[1]);
  int pid = 0;
  ASSERT_EQ(::read(p[0], &pid, sizeof pid), ssize_t(sizeof pid));
  ::close(p[0]);
  ASSERT_GT(pid, 0);
  ::kill(host, SIGKILL);
  ::waitpid(host, nullptr, 0);
  EXPECT_TRUE(gone_within(pid, std::chrono::seconds(2)));
}

}  // namespace
