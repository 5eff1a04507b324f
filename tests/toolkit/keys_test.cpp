#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "machine/keyboard.h"
#include "machine/memory.h"
#include "machine/mouse.h"
#include "machine/video.h"
#include "pcservices/runtime.h"
#include "pctest.h"
#include "toolkit/toolkit.h"

namespace {

using toolkit::WAITKEY;

TEST(KeyTable, DefaultEntriesAsBytes) {
  const auto t = toolkit::default_key_table();
  ASSERT_EQ(t.size(), 41u);
  EXPECT_EQ(t[0], std::string("\xFF\x0D\xFF\x09"));
  EXPECT_EQ(t[1], std::string("\xFF\x00\x49", 3));
  EXPECT_EQ(t[30], std::string("\xFF\x00\x3B", 3));
  EXPECT_EQ(t[37], std::string("\xFF\x00\x50", 3));
  for (int empty : {10, 11, 20, 31, 33, 35, 40})
    EXPECT_EQ(t[static_cast<size_t>(empty)], "") << empty;
}

TEST(KeyTable, SetsHoldingAKey) {
  struct Case {
    std::string key;
    std::vector<int> sets;
  };
  const Case cases[] = {
      {"\x1B", {27}},                       // Esc
      {" ", {29, 34}},                      // Space
      {"\x08", {25, 28}},                   // Backspace
      {"\x09", {0}},                        // Tab
      {std::string("\0\x48", 2), {3, 36}},  // Up
      {"I", {}},                            // the letter whose code is PgUp's scan code
      {"", {}},
  };
  const auto t = toolkit::default_key_table();
  for (const auto& c : cases) {
    std::vector<int> found;
    for (int k = 0; k < 41; ++k)
      if (toolkit::in_key_set(t[static_cast<size_t>(k)], c.key)) found.push_back(k);
    EXPECT_EQ(found, c.sets) << "key of " << c.key.size() << " bytes, first "
                             << (c.key.empty() ? -1 : static_cast<unsigned char>(c.key[0]));
  }
}

TEST(DefaultColours, RowsByDisplay) {
  const auto mono = toolkit::default_colours(false), colour = toolkit::default_colours(true);
  ASSERT_EQ(mono.size(), 25u);
  ASSERT_EQ(colour.size(), 25u);
  const std::vector<int16_t> mono_want{0, 15,  15, 7, 15, 7, 112, 15, 112, 112, 112, 15, 15,
                                       7, 112, 15, 0, 0,  0, 0,   0,  0,   0,   0,   0};
  const std::vector<int16_t> colour_want{0,  11,  14, 10, 15, 7, 112, 14, 30, 31, 31, 11, 14,
                                         10, 112, 15, 0,  0,  0, 0,   0,  0,  0,  0,  0};
  EXPECT_EQ(mono, mono_want);
  EXPECT_EQ(colour, colour_want);
}

class WaitKey : public pctest::OnMachine {};

TEST_F(WaitKey, KeyPairs) {
  struct Case {
    const char* name;
    uint8_t ascii_in, scan_in;
    std::string text;
    int16_t ascii, scan;
  };
  const Case cases[] = {
      {"Enter", 13, 28, "\x0D", 13, 0},  // an ordinary key's scan code is not passed on
      {"F2", 0, 60, std::string("\0\x3C", 2), 0, 60},
      {"Alt-F9", 0, 112, std::string("\0\x70", 2), 0, 112},
      {"Alt-F1", 0, 104, std::string("\0\x68", 2), 0, 104},
      {"small a", 97, 30, "a", 97, 0},
      {"character 255", 255, 0, "\xFF", 255, 0},
  };
  for (const auto& c : cases) {
    tm().key(c.ascii_in, c.scan_in);
    std::string text;
    int16_t ascii = -1, scan = -1;
    const int16_t column = 1, row = 1, cursor = 0;
    WAITKEY(text, ascii, scan, column, row, cursor);
    EXPECT_EQ(text, c.text) << c.name;
    EXPECT_EQ(ascii, c.ascii) << c.name;
    EXPECT_EQ(scan, c.scan) << c.name;
  }
  EXPECT_EQ(m().keyboard().keys_waiting(), 0);
}

// The cursor as the monitor sees it while the program waits, and after the key.
TEST_F(WaitKey, CursorDuringAndAfterTheWait) {
  struct Case {
    int16_t cursor;
    bool shown_while_waiting;
  };
  for (const Case c : {Case{1, true}, Case{0, false}}) {
    std::atomic<bool> seen_shown{!c.shown_while_waiting};
    std::atomic<int> seen_row{-1}, seen_col{-1};
    std::thread typist([&] {
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!m().keyboard().waiting_for_key() && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      seen_shown = m().video().cursor_visible();
      seen_row = m().video().cursor_row();
      seen_col = m().video().cursor_col();
      m().keyboard().push(13, 0);
    });
    std::string text;
    int16_t ascii = 0, scan = 0;
    const int16_t column = 33, row = 7;
    WAITKEY(text, ascii, scan, column, row, c.cursor);
    typist.join();
    EXPECT_EQ(seen_shown.load(), c.shown_while_waiting) << "cursor " << c.cursor;
    EXPECT_EQ(seen_row.load(), 6) << "cursor " << c.cursor;
    EXPECT_EQ(seen_col.load(), 32) << "cursor " << c.cursor;
    EXPECT_FALSE(m().video().cursor_visible()) << "cursor " << c.cursor;
    EXPECT_EQ(m().video().cursor_row(), 6);
    EXPECT_EQ(m().video().cursor_col(), 32);
  }
}

// What /proc says of one thread of this process: its state letter, and how often it was
// switched out (slept or was put aside).
struct ThreadRecord {
  char state = '?';
  long switches = 0;
};
ThreadRecord record_of(pid_t tid) {
  const std::string dir = "/proc/self/task/" + std::to_string(tid);
  ThreadRecord r;
  std::ifstream stat(dir + "/stat");
  std::string text;
  std::getline(stat, text);
  if (const auto close = text.rfind(')'); close != std::string::npos && close + 2 < text.size())
    r.state = text[close + 2];
  std::ifstream status(dir + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.find("ctxt_switches:") != std::string::npos)
      r.switches += std::atol(line.c_str() + line.find(':') + 1);
  return r;
}

// A program waiting for a key sleeps until the key comes: it does not wake to look, and it
// publishes nothing, so the monitor and the host's typist sleep as well. A mouse report that
// the program (which owns the mouse) has not asked about does not wake it either.
TEST_F(WaitKey, SleepsUntilTheKeyComes) {
  for (const bool mouse : {false, true}) {
    SCOPED_TRACE(mouse ? "a mouse report waits" : "no mouse");
    if (mouse) {
      m().mouse().reset();
      m().mouse().report(3, 4, 0, 0);
    }
    std::atomic<pid_t> tid{0};
    std::string text;
    std::thread program([&] {
      tid = ::gettid();
      int16_t ascii = 0, scan = 0;
      const int16_t column = 1, row = 1, cursor = 0;
      WAITKEY(text, ascii, scan, column, row, cursor);
    });
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((tid == 0 || record_of(tid).state != 'S' ||
            (!mouse && !m().keyboard().waiting_for_key())) &&
           std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const ThreadRecord asleep = record_of(tid);
    EXPECT_EQ(asleep.state, 'S');
    const uint32_t changes = m().memory().change_count(), events = m().keyboard().events();
    // Long enough for a wait that looks up now and then to look several times.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(record_of(tid).switches, asleep.switches);
    EXPECT_EQ(m().memory().change_count(), changes);
    EXPECT_EQ(m().keyboard().events(), events);
    m().keyboard().push(13, 0x1C);
    program.join();
    EXPECT_EQ(text, "\r");
  }
}

class WaitKeyDeathTest : public pctest::OnMachine {};

// Alt-F10 ends the program: the open file is closed with all it was given, the screen is
// blank, and nothing the caller would do after the wait happens.
TEST_F(WaitKeyDeathTest, AltF10EndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "fast");
  tm().fill_pattern();
  tm().key(0, 113);
  tm().key('x', 0);
  auto wait_then_write = [] {
    pc::OpenFile(1, "C:\\NOTES.TXT", 'O');
    pc::WriteFileLine(1, "kept on close");
    std::string text;
    int16_t ascii = 0, scan = 0;
    const int16_t column = 1, row = 1, cursor = 0;
    WAITKEY(text, ascii, scan, column, row, cursor);
    pc::WriteText("after the wait", true);
    pc::Pc().memory().touch();
    std::_Exit(3);
  };
  EXPECT_EXIT(wait_then_write(), ::testing::ExitedWithCode(0), "");
  std::ifstream notes(tm().c_root() + "/NOTES.TXT", std::ios::binary);
  std::stringstream content;
  content << notes.rdbuf();
  EXPECT_EQ(content.str(), "kept on close\r\n");
  for (int r = 0; r < 25; ++r) EXPECT_EQ(tm().row(r), std::string(80, ' ')) << r;
  EXPECT_EQ(m().keyboard().keys_waiting(), 1);  // the key after Alt-F10 was never read
}

}  // namespace
