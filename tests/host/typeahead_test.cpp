// Keys typed ahead of the PC: the bounded queue, the decoder's bracketed paste, and the
// session that feeds the live keyboard's keys into the BIOS buffer as a program drains it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "keyqueue.h"
#include "keys.h"
#include "machine/keyboard.h"
#include "session.h"
#include "termkeys.h"
#include "testsupport/testmachine.h"

namespace host {
namespace {

using namespace std::chrono_literals;

std::vector<KeyPair> keys_of(std::string_view text) {
  std::vector<KeyPair> out;
  for (const char c : text) {
    KeyPair k;
    if (c == '\n') k = {13, 0x1C};
    else EXPECT_TRUE(ascii_key(static_cast<uint8_t>(c), k)) << c;
    out.push_back(k);
  }
  return out;
}

TEST(KeyQueue, ABurstGoesInWholeOrNotAtAll) {
  KeyQueue q(8);
  EXPECT_TRUE(q.push(keys_of("abcde")));
  EXPECT_FALSE(q.push(keys_of("fghi")));  // one too many: none of it
  EXPECT_EQ(q.size(), 5u);
  EXPECT_TRUE(q.push(keys_of("fgh")));
  EXPECT_FALSE(q.push(keys_of("i")));
  std::string order;
  for (; !q.empty(); q.pop()) order += static_cast<char>(q.front().ascii);
  EXPECT_EQ(order, "abcdefgh");
  EXPECT_TRUE(q.push({}));
  EXPECT_EQ(KeyQueue().capacity(), 65536u);  // 64 KB of pasted text
  EXPECT_EQ(type_ahead_full(70000, 0),
            "Not typed: 70000 keys. At most 65536 keys wait for the PC, and 0 do now.");
  EXPECT_EQ(type_ahead_full(1, 1, 1),
            "Not typed: 1 key. At most 1 keys wait for the PC, and 1 does now.");
}

TermEvent key(int a, int s) {
  return {TermEvent::Kind::key, {static_cast<uint8_t>(a), static_cast<uint8_t>(s)}};
}

TermEvent paste(std::string_view text) {
  TermEvent e;
  e.kind = TermEvent::Kind::paste;
  e.paste = keys_of(text);
  e.paste_size = e.paste.size();
  return e;
}

TEST(TerminalKeys, BracketedPasteIsTextInOneEvent) {
  struct Case {
    const char* what;
    std::vector<std::string> reads;  // each fed alone
    std::vector<TermEvent> want;
  };
  const std::string cmd = "HOST echo rm -rf ./build-old";
  // clang-format off
  const std::vector<Case> cases = {
      {"a command, whole", {"\x1b[200~" + cmd + "\x1b[201~"}, {paste(cmd)}},
      {"keys around it", {"x\x1b[200~y\x1b[201~z"}, {key('x', 0x2D), paste("y"), key('z', 0x2C)}},
      {"line ends: CR, LF, CR LF, each one Enter",
       {"\x1b[200~a\rb\nc\r\nd\x1b[201~"}, {paste("a\nb\nc\nd")}},
      {"a tab stays, other control bytes go", {"\x1b[200~a\tb\x07\x7f\x01" "c\x1b[201~"},
       {paste("a\tbc")}},
      {"the code page's pictures of control codes go, a no-break space is a blank",
       {"\x1b[200~a\xE2\x98\xBA\xC2\xA0" "b\x1b[201~"}, {paste("a b")}},
      {"no pasted sequence is a key: F12, an arrow",
       {"\x1b[200~a\x1b[24~\x1b[A\x1b[201~"}, {paste("a[24~[A")}},
      {"markers split across reads", {"\x1b[20", "0~ab", "c\x1b[2", "01~"}, {paste("abc")}},
      {"CR and LF split across reads", {"\x1b[200~a\r", "\nb\x1b[201~"}, {paste("a\nb")}},
      {"a control byte between them changes nothing", {"\x1b[200~a\r\x1b", "\x07\nb\x1b[201~"},
       {paste("a\nb")}},
      {"an empty paste is nothing", {"\x1b[200~\x1b[201~"}, {}},
  };
  // clang-format on
  for (const Case& c : cases) {
    TermDecoder d;
    std::vector<TermEvent> out;
    for (const std::string& r : c.reads) d.feed(r, out);
    EXPECT_EQ(out, c.want) << c.what;
    EXPECT_FALSE(d.pending()) << c.what;
  }

  TermDecoder d;
  std::vector<TermEvent> out;
  d.feed("\x1b[200~\xC3\xA9", out);  // é, code page 437's 82h
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(d.pending());
  EXPECT_EQ(d.pending_ms(), 1000);  // longer than a lone Esc's 25
  d.flush(out);                     // its end never came: the paste ends there
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].paste, (std::vector<KeyPair>{{0x82, 0}}));
  EXPECT_EQ(d.pending_ms(), -1);
}

TEST(TerminalKeys, APasteLongerThanTheQueueIsKeptNone) {
  TermDecoder d(4);
  std::vector<TermEvent> out;
  d.feed("\x1b[200~abcd\x1b[201~\x1b[200~ab", out);
  d.feed("cde\x1b[201~x", out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], paste("abcd"));
  EXPECT_EQ(out[1].kind, TermEvent::Kind::paste_too_long);
  EXPECT_EQ(out[1].paste_size, 5u);
  EXPECT_TRUE(out[1].paste.empty());
  EXPECT_EQ(out[2], key('x', 0x2D));
}

// The test process is the program: it waits for keys as a program of the machine does.
class LiveKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    SessionSettings s;
    s.live_typed = [this](KeyPair k) {
      std::lock_guard lock(mu_);
      recorded_ += static_cast<char>(k.ascii);
      recorded_cv_.notify_all();
    };
    session_ = std::make_unique<Session>(tm_.m(), s);
    session_->start();
  }
  void TearDown() override { session_->stop(); }

  // Keys as a program reads them, until n have come or nothing came for a while; the most
  // the BIOS buffer held at once goes to most.
  std::string read(size_t n, int* most = nullptr, std::chrono::milliseconds quiet = 2s) {
    machine::Machine& m = tm_.m();
    std::string got;
    while (got.size() < n && m.keyboard().wait_key(quiet)) {
      if (most != nullptr) *most = std::max(*most, m.keyboard().keys_waiting());
      uint8_t a = 0, s = 0;
      if (m.keyboard().pop(a, s)) got += static_cast<char>(a);
    }
    return got;
  }
  // The keys recorded so far, once there are at least n: the type-ahead thread records a key
  // after it is in the buffer, where the program may have taken it already.
  std::string recorded(size_t n = 0) {
    std::unique_lock lock(mu_);
    recorded_cv_.wait_for(lock, 10s, [&] { return recorded_.size() >= n; });
    return recorded_;
  }

  testsupport::TestMachine tm_;
  std::unique_ptr<Session> session_;
  std::mutex mu_;
  std::condition_variable recorded_cv_;
  std::string recorded_;
};

TEST_F(LiveKeys, APasteArrivesWholeAndInOrderAsTheBufferDrains) {
  std::string text;
  for (int i = 0; text.size() < 200; ++i) text += "ECHO line " + std::to_string(i) + "\n";
  std::string want;
  for (const KeyPair k : keys_of(text)) want += static_cast<char>(k.ascii);
  ASSERT_TRUE(session_->type_live(keys_of(text)));
  int most = 0;
  EXPECT_EQ(read(want.size(), &most), want);
  EXPECT_LE(most, 15);
  EXPECT_EQ(recorded(want.size()), want);  // each recorded as it goes into the buffer
  EXPECT_EQ(session_->live_waiting(), 0u);
}

// A key press goes into the BIOS buffer before type_live returns, on the typing thread: the
// program that waits for it has it without a hop through the type-ahead thread. What does
// not fit waits in the queue for that thread.
TEST_F(LiveKeys, KeysThatFitAreInTheBufferWhenTypeLiveReturns) {
  ASSERT_TRUE(session_->type_live(keys_of("x")));
  EXPECT_EQ(tm_.m().keyboard().keys_waiting(), 1);
  EXPECT_EQ(recorded(), "x");
  const std::string twenty(20, 'a');
  ASSERT_TRUE(session_->type_live(keys_of(twenty)));
  EXPECT_EQ(tm_.m().keyboard().keys_waiting(), 15);  // the buffer's ring is full
  EXPECT_EQ(read(21), "x" + twenty);
}

TEST_F(LiveKeys, HeldKeysWaitForThePcScreen) {
  session_->hold_live(true);
  ASSERT_TRUE(session_->type_live(keys_of("dir")));
  EXPECT_EQ(read(1, nullptr, 200ms), "");
  EXPECT_EQ(session_->live_waiting(), 3u);
  session_->hold_live(false);
  EXPECT_EQ(read(3), "dir");
}

TEST_F(LiveKeys, AScriptIsTypedWholeBeforeTheLiveKeys) {
  std::vector<ScriptItem> script;
  for (const KeyPair k : keys_of("abc")) script.push_back({ScriptItem::Kind::key, k, {}});
  script.insert(script.begin() + 1, ScriptItem{ScriptItem::Kind::wait, {}, {}, 100});
  session_->add_keys(script);
  ASSERT_TRUE(session_->type_live(keys_of("xy")));
  EXPECT_EQ(read(5), "abcxy");
}

}  // namespace
}  // namespace host
