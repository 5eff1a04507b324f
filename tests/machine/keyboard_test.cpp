#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "machine/keyboard.h"
#include "machine/machine.h"
#include "machine/memory.h"
#include "machine/pc.h"
#include "machine/video.h"
#include "testsupport/testmachine.h"

using machine::Machine;
using testsupport::TestMachine;
using namespace std::chrono_literals;
namespace bda = machine::bda;

TEST(Keyboard, SetUpAtBoot) {
  struct Case {
    bool caps, num, scroll;
    uint8_t flags;
  };
  const Case cases[] = {
      {false, false, false, 0x00}, {true, false, false, 0x40}, {false, true, true, 0x30}};
  for (const Case& c : cases) {
    auto cfg = machine::Config::defaults();
    cfg.caps_lock = c.caps;
    cfg.num_lock = c.num;
    cfg.scroll_lock = c.scroll;
    TestMachine tm(cfg);
    Machine& m = tm.m();
    EXPECT_EQ(m.keyboard().shift_flags(), c.flags);
    EXPECT_EQ(m.memory().peekw(machine::kBiosDataSeg, bda::kKbdHead), bda::kKbdBuffer);
    EXPECT_EQ(m.memory().peekw(machine::kBiosDataSeg, bda::kKbdTail), bda::kKbdBuffer);
    EXPECT_EQ(m.keyboard().keys_waiting(), 0);
    EXPECT_FALSE(m.keyboard().waiting_for_key());
  }
}

// The spare a host booted ahead takes its run's lock keys; the shift keys held stay.
TEST(Keyboard, TakeLocksKeepsTheOtherShiftFlags) {
  TestMachine tm;
  machine::Keyboard& k = tm.m().keyboard();
  k.set_shift_flags(0x43);  // CAPS LOCK, and both shift keys down
  auto cfg = machine::Config::defaults();
  cfg.num_lock = true;
  cfg.scroll_lock = true;
  k.take_locks(cfg);
  EXPECT_EQ(k.shift_flags(), 0x33);
}

TEST(Keyboard, RingHoldsFifteenKeys) {
  TestMachine tm;
  Machine& m = tm.m();
  const uint32_t beeps = m.video().beep_count();
  for (int i = 0; i < 15; ++i)
    EXPECT_TRUE(m.keyboard().push(static_cast<uint8_t>('a' + i), static_cast<uint8_t>(i))) << i;
  EXPECT_FALSE(m.keyboard().push('z', 0));
  EXPECT_EQ(m.video().beep_count(), beeps + 1);
  EXPECT_EQ(m.keyboard().keys_waiting(), 15);
  EXPECT_EQ(m.memory().peekw(0x40, bda::kKbdHead), 0x1E);
  EXPECT_EQ(m.memory().peekw(0x40, bda::kKbdTail), 0x3C);
  EXPECT_EQ(m.memory().peek(0x40, 0x1E), 'a');
  EXPECT_EQ(m.memory().peek(0x40, 0x1F), 0);
  for (int i = 0; i < 15; ++i) {
    uint8_t a = 0, s = 0;
    ASSERT_TRUE(m.keyboard().pop(a, s));
    EXPECT_EQ(a, 'a' + i);
    EXPECT_EQ(s, i);
  }
  uint8_t a = 0, s = 0;
  EXPECT_FALSE(m.keyboard().pop(a, s));
  // The pointers wrap around the end of the ring.
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(m.keyboard().push('x', 0x2D));
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(m.keyboard().pop(a, s));
  }
  EXPECT_EQ(m.keyboard().keys_waiting(), 0);
  // Pointers a program scribbled over are not followed.
  m.memory().pokew(0x40, bda::kKbdHead, 0x1234);
  EXPECT_EQ(m.keyboard().keys_waiting(), 0);
  EXPECT_FALSE(m.keyboard().pop(a, s));
  EXPECT_TRUE(m.keyboard().push('k', 0x25));
  EXPECT_EQ(m.keyboard().keys_waiting(), 1);
}

TEST(Keyboard, WaitingFlagRules) {
  TestMachine tm;
  Machine& m = tm.m();
  EXPECT_FALSE(m.keyboard().waiting_for_key());
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(m.keyboard().wait_key(30ms));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 25ms);
  EXPECT_TRUE(m.keyboard().waiting_for_key());  // still waiting: the program will ask again
  m.keyboard().push('a', 0x1E);
  EXPECT_FALSE(m.keyboard().waiting_for_key());  // a key is there
  EXPECT_TRUE(m.keyboard().wait_key(0ms));
  uint8_t a = 0, s = 0;
  ASSERT_TRUE(m.keyboard().pop(a, s));
  EXPECT_FALSE(m.keyboard().waiting_for_key());  // busy with its key although the buffer is empty
  m.keyboard().push('b', 0x30);
  EXPECT_TRUE(m.keyboard().wait_key(0ms));
  EXPECT_FALSE(m.keyboard().waiting_for_key());
  ASSERT_TRUE(m.keyboard().pop(a, s));
  EXPECT_FALSE(m.keyboard().wait_key(0ms));
  EXPECT_TRUE(m.keyboard().waiting_for_key());
  m.keyboard().clear_waiting();
  EXPECT_FALSE(m.keyboard().waiting_for_key());
}

// Only the start of a wait is news: a program that asks again and again while it waits
// publishes nothing and wakes no one, unless it wrote to the screen in between.
TEST(Keyboard, AskingAgainWhileWaitingPublishesNothing) {
  TestMachine tm;
  Machine& m = tm.m();
  m.memory().touch();
  const uint32_t changes = m.memory().change_count(), events = m.keyboard().events();
  EXPECT_FALSE(m.keyboard().wait_key(0ms));
  EXPECT_EQ(m.memory().change_count(), changes + 1);  // the monitor shows the finished frame
  EXPECT_EQ(m.keyboard().events(), events + 1);       // and the host may type
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(m.keyboard().wait_key(0ms));
  EXPECT_EQ(m.memory().change_count(), changes + 1);
  EXPECT_EQ(m.keyboard().events(), events + 1);
  m.memory().poke(0xB800, 0, 'w');
  EXPECT_FALSE(m.keyboard().wait_key(0ms));
  EXPECT_EQ(m.memory().change_count(), changes + 2);
  EXPECT_EQ(m.keyboard().events(), events + 1);
  // A key taken ends the wait; the next one is news again.
  m.keyboard().push('a', 0x1E);
  uint8_t a = 0, s = 0;
  ASSERT_TRUE(m.keyboard().pop(a, s));
  const uint32_t before = m.keyboard().events();
  EXPECT_FALSE(m.keyboard().wait_key(0ms));
  EXPECT_EQ(m.memory().change_count(), changes + 3);
  EXPECT_EQ(m.keyboard().events(), before + 1);
}

// A host thread that reads the event count, then sleeps on it, never misses what came between.
TEST(Keyboard, HostWakeEndsEveryKeyWait) {
  TestMachine tm;
  Machine& m = tm.m();
  std::string error;
  auto other = Machine::attach(m.directory(), error);
  ASSERT_TRUE(other) << error;
  const uint32_t events = m.keyboard().events();
  m.keyboard().wake_key_waiters();
  EXPECT_TRUE(other->keyboard().wait_events(events));  // came before the sleep: returns at once
  std::thread waker([&] {
    for (;;) {
      const uint32_t now = m.keyboard().events();
      if (m.keyboard().waiting_for_key()) break;
      m.keyboard().wait_events(now);
    }
    m.keyboard().wake_key_waiters();
  });
  EXPECT_FALSE(other->keyboard().wait_key());  // woken without a key
  waker.join();
  EXPECT_TRUE(other->powered());
  EXPECT_TRUE(m.keyboard().waiting_for_key());  // the program has not taken a key: it still waits
}

TEST(Keyboard, KeyReachesAWaitingProcess) {
  TestMachine tm;
  Machine& m = tm.m();
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::string error;
    auto other = Machine::attach_from_env(error);
    if (!other || !other->keyboard().wait_key(10s)) ::_exit(99);
    uint8_t a = 0, s = 0;
    ::_exit(other->keyboard().pop(a, s) ? a : 98);
  }
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!m.keyboard().waiting_for_key() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(m.keyboard().waiting_for_key());
  m.keyboard().push('K', 0x25);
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
    machine::Keyboard::InterruptsOff outer(other->keyboard());
    machine::Keyboard::InterruptsOff inner(other->keyboard());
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
      machine::Keyboard::InterruptsOff lock(m.keyboard());
      ok = m.keyboard().push('A', 0x1E);  // takes the same lock again inside
    }
    std::thread([&m, done, ok] { done->set_value(ok && m.keyboard().push('B', 0x30)); }).join();
  }).detach();
  ASSERT_EQ(taken.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(taken.get());
  EXPECT_EQ(m.keyboard().keys_waiting(), 2);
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
  EXPECT_FALSE(other->keyboard().wait_key(10s));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  t.join();
  EXPECT_FALSE(other->powered());
  EXPECT_FALSE(other->keyboard().wait_key(10s));
}
