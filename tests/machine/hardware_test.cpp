#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "machine/dos.h"
#include "machine/machine.h"
#include "machine/memory.h"
#include "machine/video.h"
#include "testsupport/testmachine.h"

using machine::Machine;
using testsupport::TestMachine;
using namespace std::chrono_literals;
namespace bda = machine::bda;

TEST(Keyboard, RingHoldsFifteenKeys) {
  TestMachine tm;
  Machine& m = tm.m();
  const uint32_t beeps = m.video().beep_count();
  for (int i = 0; i < 15; ++i)
    EXPECT_TRUE(m.key_push(static_cast<uint8_t>('a' + i), static_cast<uint8_t>(i))) << i;
  EXPECT_FALSE(m.key_push('z', 0));
  EXPECT_EQ(m.video().beep_count(), beeps + 1);
  EXPECT_EQ(m.keys_waiting(), 15);
  EXPECT_EQ(m.memory().peekw(0x40, bda::kKbdHead), 0x1E);
  EXPECT_EQ(m.memory().peekw(0x40, bda::kKbdTail), 0x3C);
  EXPECT_EQ(m.memory().peek(0x40, 0x1E), 'a');
  EXPECT_EQ(m.memory().peek(0x40, 0x1F), 0);
  for (int i = 0; i < 15; ++i) {
    uint8_t a = 0, s = 0;
    ASSERT_TRUE(m.key_pop(a, s));
    EXPECT_EQ(a, 'a' + i);
    EXPECT_EQ(s, i);
  }
  uint8_t a = 0, s = 0;
  EXPECT_FALSE(m.key_pop(a, s));
  // The pointers wrap around the end of the ring.
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(m.key_push('x', 0x2D));
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(m.key_pop(a, s));
  }
  EXPECT_EQ(m.keys_waiting(), 0);
  // Pointers a program scribbled over are not followed.
  m.memory().pokew(0x40, bda::kKbdHead, 0x1234);
  EXPECT_EQ(m.keys_waiting(), 0);
  EXPECT_FALSE(m.key_pop(a, s));
  EXPECT_TRUE(m.key_push('k', 0x25));
  EXPECT_EQ(m.keys_waiting(), 1);
}

TEST(Keyboard, WaitingFlagRules) {
  TestMachine tm;
  Machine& m = tm.m();
  EXPECT_FALSE(m.waiting_for_key());
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(m.wait_key(30ms));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 25ms);
  EXPECT_TRUE(m.waiting_for_key());  // still waiting: the program will ask again
  m.key_push('a', 0x1E);
  EXPECT_FALSE(m.waiting_for_key());  // a key is there
  EXPECT_TRUE(m.wait_key(0ms));
  uint8_t a = 0, s = 0;
  ASSERT_TRUE(m.key_pop(a, s));
  EXPECT_FALSE(m.waiting_for_key());  // busy with its key although the buffer is empty
  m.key_push('b', 0x30);
  EXPECT_TRUE(m.wait_key(0ms));
  EXPECT_FALSE(m.waiting_for_key());
  ASSERT_TRUE(m.key_pop(a, s));
  EXPECT_FALSE(m.wait_key(0ms));
  EXPECT_TRUE(m.waiting_for_key());
  m.clear_waiting();
  EXPECT_FALSE(m.waiting_for_key());
}

// Only the start of a wait is news: a program that asks again and again while it waits
// publishes nothing and wakes no one, unless it wrote to the screen in between.
TEST(Keyboard, AskingAgainWhileWaitingPublishesNothing) {
  TestMachine tm;
  Machine& m = tm.m();
  m.memory().touch();
  const uint32_t changes = m.memory().change_count(), events = m.keyboard_events();
  EXPECT_FALSE(m.wait_key(0ms));
  EXPECT_EQ(m.memory().change_count(), changes + 1);  // the monitor shows the finished frame
  EXPECT_EQ(m.keyboard_events(), events + 1);         // and the host may type
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(m.wait_key(0ms));
  EXPECT_EQ(m.memory().change_count(), changes + 1);
  EXPECT_EQ(m.keyboard_events(), events + 1);
  m.memory().poke(0xB800, 0, 'w');
  EXPECT_FALSE(m.wait_key(0ms));
  EXPECT_EQ(m.memory().change_count(), changes + 2);
  EXPECT_EQ(m.keyboard_events(), events + 1);
  // A key taken ends the wait; the next one is news again.
  m.key_push('a', 0x1E);
  uint8_t a = 0, s = 0;
  ASSERT_TRUE(m.key_pop(a, s));
  const uint32_t before = m.keyboard_events();
  EXPECT_FALSE(m.wait_key(0ms));
  EXPECT_EQ(m.memory().change_count(), changes + 3);
  EXPECT_EQ(m.keyboard_events(), before + 1);
}

// A host thread that reads the event count, then sleeps on it, never misses what came between.
TEST(Keyboard, HostWakeEndsEveryKeyWait) {
  TestMachine tm;
  Machine& m = tm.m();
  std::string error;
  auto other = Machine::attach(m.directory(), error);
  ASSERT_TRUE(other) << error;
  const uint32_t events = m.keyboard_events();
  m.wake_key_waiters();
  EXPECT_TRUE(other->wait_keyboard(events));  // came before the sleep: returns at once
  std::thread waker([&] {
    for (;;) {
      const uint32_t now = m.keyboard_events();
      if (m.waiting_for_key()) break;
      m.wait_keyboard(now);
    }
    m.wake_key_waiters();
  });
  EXPECT_FALSE(other->wait_key());  // woken without a key
  waker.join();
  EXPECT_TRUE(other->powered());
  EXPECT_TRUE(m.waiting_for_key());  // the program has not taken a key: it still waits
}

TEST(Keyboard, KeyReachesAWaitingProcess) {
  TestMachine tm;
  Machine& m = tm.m();
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::string error;
    auto other = Machine::attach_from_env(error);
    if (!other || !other->wait_key(10s)) ::_exit(99);
    uint8_t a = 0, s = 0;
    ::_exit(other->key_pop(a, s) ? a : 98);
  }
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!m.waiting_for_key() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(m.waiting_for_key());
  m.key_push('K', 0x25);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 'K');
}

// A program killed with interrupts off, however deep, does not leave the keyboard locked: the
// next taker gets the lock, nests in it, and hands it on whole.
TEST(Keyboard, LockOfAKilledHolderIsTakenOver) {
  TestMachine tm;
  Machine& m = tm.m();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::string error;
    auto other = Machine::attach_from_env(error);
    if (!other) ::_exit(99);
    Machine::InterruptsOff outer(*other);
    Machine::InterruptsOff inner(*other);
    const char c = 'x';
    if (::write(ready[1], &c, 1) != 1) ::_exit(98);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // In a thread of its own, so that a lock never handed on fails the test instead of hanging it.
  auto done = std::make_shared<std::promise<bool>>();
  std::future<bool> taken = done->get_future();
  std::thread([&m, done] {
    bool ok = false;
    {
      Machine::InterruptsOff lock(m);
      ok = m.key_push('A', 0x1E);  // takes the same lock again inside
    }
    std::thread([&m, done, ok] { done->set_value(ok && m.key_push('B', 0x30)); }).join();
  }).detach();
  ASSERT_EQ(taken.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(taken.get());
  EXPECT_EQ(m.keys_waiting(), 2);
}

TEST(Keyboard, PowerOffEndsAWait) {
  TestMachine tm;
  std::string error;
  auto other = Machine::attach(tm.m().directory(), error);
  ASSERT_TRUE(other) << error;
  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    tm.m().power_off();
  });
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(other->wait_key(10s));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  t.join();
  EXPECT_FALSE(other->powered());
  EXPECT_FALSE(other->wait_key(10s));
}

TEST(Processes, AttachRefusesAnOpenDirectory) {
  TestMachine tm;
  const std::string dir = tm.m().directory();
  struct stat sb {};
  ASSERT_EQ(::stat(dir.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0700u);
  std::string error;
  for (mode_t mode : {0777u, 0750u, 0705u, 0701u}) {
    ASSERT_EQ(::chmod(dir.c_str(), mode), 0);
    EXPECT_FALSE(Machine::attach(dir, error)) << std::oct << mode;
    EXPECT_FALSE(error.empty());
  }
  ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
  EXPECT_TRUE(Machine::attach(dir, error)) << error;
  EXPECT_FALSE(Machine::attach(tm.c_root(), error));  // no image there
  EXPECT_FALSE(Machine::attach("", error));
}

TEST(Processes, BootRemovesOrphanedMachines) {
  // Machines of this test only: a boot of another test, running at the same time, could be
  // halfway through removing the orphan when this one looks.
  std::string parent = (std::filesystem::temp_directory_path() / "pctest.parent.XXXXXX").string();
  ASSERT_NE(::mkdtemp(parent.data()), nullptr);
  const char* had = std::getenv("XDG_RUNTIME_DIR");
  const std::string before = had != nullptr ? had : "";
  const bool was_set = had != nullptr;
  ASSERT_EQ(::setenv("XDG_RUNTIME_DIR", parent.c_str(), 1), 0);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::string error;
    auto m = Machine::boot(machine::Config::defaults(), error);
    if (!m) ::_exit(1);
    const std::string& d = m->directory();
    if (::write(fds[1], d.data(), d.size()) != static_cast<ssize_t>(d.size())) ::_exit(2);
    ::_exit(0);  // dies without powering off
  }
  ::close(fds[1]);
  char buf[4096];
  const ssize_t n = ::read(fds[0], buf, sizeof buf);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_GT(n, 0);
  const std::string orphan(buf, static_cast<size_t>(n));
  EXPECT_EQ(std::filesystem::path(orphan).parent_path(), std::filesystem::path(parent));
  {
    TestMachine tm;
    EXPECT_FALSE(std::filesystem::exists(orphan));
    EXPECT_TRUE(std::filesystem::exists(tm.m().directory()));
  }
  if (was_set) ::setenv("XDG_RUNTIME_DIR", before.c_str(), 1);
  else ::unsetenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::remove(parent, ec)) << ec.message();  // nothing else left in it
}

// Without a run-time directory the machine goes where TMPDIR says, else into memory.
TEST(Processes, MachineDirectoryWithoutARunTimeDirectory) {
  struct Saved {
    std::string name;
    std::optional<std::string> value;
  };
  std::vector<Saved> saved;
  for (const char* v : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    const char* had = std::getenv(v);
    saved.push_back({v, had ? std::optional<std::string>(had) : std::nullopt});
  }
  std::string own = (std::filesystem::temp_directory_path() / "pctest.tmpdir.XXXXXX").string();
  ASSERT_NE(::mkdtemp(own.data()), nullptr);
  struct stat shm {};
  const bool shm_sticky = ::stat("/dev/shm", &shm) == 0 && (shm.st_mode & S_ISVTX) != 0;
  struct Case {
    const char* tmpdir;  // nullptr: unset
    std::string parent;
  };
  const Case cases[] = {{own.c_str(), own}, {nullptr, shm_sticky ? "/dev/shm" : "/tmp"}};
  ::unsetenv("XDG_RUNTIME_DIR");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpdir ? c.tmpdir : "no TMPDIR");
    if (c.tmpdir) ::setenv("TMPDIR", c.tmpdir, 1);
    else ::unsetenv("TMPDIR");
    std::string error;
    auto m = Machine::boot(machine::Config::defaults(), error);
    ASSERT_TRUE(m) << error;
    EXPECT_EQ(std::filesystem::path(m->directory()).parent_path(), std::filesystem::path(c.parent));
  }
  for (const Saved& v : saved) {
    if (v.value) ::setenv(v.name.c_str(), v.value->c_str(), 1);
    else ::unsetenv(v.name.c_str());
  }
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::remove(own, ec)) << ec.message();
}

TEST(Processes, PowerOffStopsTheServiceAndRemovesTheDirectory) {
  std::string error;
  auto m = Machine::boot(machine::Config::defaults(), error);
  ASSERT_TRUE(m) << error;
  const std::string dir = m->directory();
  ::setenv(Machine::kEnvVar, dir.c_str(), 1);
  // Power-off knows the service by the machine in its environment, which a forked child shows
  // only once it has exec'd; the close-on-exec pipe reads its end when that has happened.
  int exec_seen[2];
  ASSERT_EQ(::pipe2(exec_seen, O_CLOEXEC), 0);
  const pid_t svc = ::fork();
  if (svc == 0) {
    ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(exec_seen[1]);
  char byte = 0;
  EXPECT_EQ(::read(exec_seen[0], &byte, 1), 0);
  ::close(exec_seen[0]);
  ::unsetenv(Machine::kEnvVar);
  m->dos().set_resident_pid(svc);
  EXPECT_EQ(m->host_pid(), ::getpid());
  EXPECT_TRUE(m->powered());
  m->power_off();
  int status = 0;
  ::waitpid(svc, &status, WNOHANG);  // power-off may have reaped it already
  EXPECT_EQ(::kill(svc, 0), -1);
  EXPECT_FALSE(std::filesystem::exists(dir));
  EXPECT_FALSE(m->powered());
  EXPECT_EQ(m->memory().peek(0x40, 0x10), 0);  // safe to use after power-off
}
