// The scrbuf program run on a booted machine: what it shows, its exit code, what it leaves.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "machine/dos.h"
#include "machine/memory.h"
#include "machine/video.h"
#include "pcservices/runtime.h"
#include "pcservices/sbclient.h"
#include "testsupport/attach.h"
#include "testsupport/testmachine.h"

namespace {

// Runs the scrbuf program on newly booted test machines and checks screen text, beeps and exit
// code together with what stays behind: the interrupt 62h vector, the memory block, the resident
// process and the socket. Expected screens are built by joining these line lists in the order the
// runs print them, since a second run goes on below the first. Where a test compares the vector
// and process id across two runs, they tell a kept installation from a new one. The pc:: client
// routines then confirm from outside that the service answers.
const std::vector<std::string> kBanner = {
    "QXL Screen Buffer V3.0",
    "Resident screen buffer on interrupt 62h",
};
const std::vector<std::string> kStatus32 = {"", "STATUS:", "2k bytes code", "4k bytes video buffer",
                                            "32k bytes screen buffer"};
const std::vector<std::string> kStatus64 = {"", "STATUS:", "2k bytes code", "4k bytes video buffer",
                                            "64k bytes screen buffer"};
const std::vector<std::string> kInvalid = {"", "System: Invalid command line.", ""};
const std::vector<std::string> kRange = {"", "System: Request out of range.", ""};
// clang-format off
const std::vector<std::string> kHelp = {"",
                                        "HELP:",
                                        "Bx  Buffer size (k bytes)",
                                        "O   Suppress output",
                                        "H   Parameter help",
                                        ""};
// clang-format on

std::string screen_of(const std::vector<std::string>& lines) {
  return testsupport::screen_text(lines, ' ');
}

// Takes the left list by value and appends to that copy, so the shared constants stay unchanged
// and several lists can be chained in one expression.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The tests here that call the pc:: routines run this first, or pc::Init, once the program has
// been run.
void attach() { testsupport::attach_as("service_tests"); }

// ASSERT_EQ leaves this helper at the first wrong cell, so a bad screen gives one failure instead
// of up to 2000; the calling test goes on.
void expect_plain_attributes(testsupport::TestMachine& tm) {
  for (int r = 0; r < 25; ++r)
    for (int c = 0; c < 80; ++c) ASSERT_EQ(tm.attr(r, c), 0x07) << r << "," << c;
}

// One command line and its full outcome. The lists in after_banner follow kBanner, which is
// expected in every case, even with output suppressed.
struct Case {
  std::vector<std::string> args;
  int exit_code;
  std::vector<std::string> after_banner;
  uint32_t beeps;
  uint16_t installed_kb;  // 0: nothing installed
};

TEST(Installer, CommandLines) {
  // Arguments may be split or run together, in either case, but a number must follow its B
  // directly, so "B 32" is invalid. Sizes run from 1 to 64. B65600 is there because 65600 is 65536
  // + 64 and would pass for 64 if cut to 16 bits; the twenty-digit number does not fit in 64 bits
  // either. H is accepted alone or after O, but not with a size or with anything but blanks behind
  // it.
  const Case runs[] = {
      {{}, 0, kStatus32, 0, 32},
      {{"B64O"}, 0, {}, 0, 64},
      {{"b64 o"}, 0, {}, 0, 64},
      {{"b64", "o"}, 0, {}, 0, 64},
      {{"  o  B1 "}, 0, {}, 0, 1},
      {{"B064"}, 0, kStatus64, 0, 64},
      {{"B"}, 1, kInvalid, 1, 0},
      {{"B 32"}, 1, kInvalid, 1, 0},
      {{"B", "32"}, 1, kInvalid, 1, 0},
      {{"B32B32"}, 1, kInvalid, 1, 0},
      {{"OO"}, 1, kInvalid, 1, 0},
      {{"B0"}, 2, kRange, 1, 0},
      {{"B65"}, 2, kRange, 1, 0},
      {{"B65600"}, 2, kRange, 1, 0},
      {{"B99999999999999999999"}, 2, kRange, 1, 0},
      {{"H"}, 0, kHelp, 0, 0},
      {{"H  "}, 0, kHelp, 0, 0},
      {{"h"}, 0, kHelp, 0, 0},
      {{"OH"}, 0, kHelp, 0, 0},
      {{"B32H"}, 1, kInvalid, 1, 0},
      {{"HB32"}, 1, kInvalid, 1, 0},
      {{"H", "O"}, 1, kInvalid, 1, 0},
      {{"/B32"}, 1, kInvalid, 1, 0},
      {{"-B32"}, 1, kInvalid, 1, 0},
      {{"\tB32"}, 1, kInvalid, 1, 0},
      {{"B32x"}, 1, kInvalid, 1, 0},
  };
  for (const auto& run : runs) {
    std::string shown;
    for (const auto& a : run.args) shown += "[" + a + "]";
    SCOPED_TRACE(shown);
    testsupport::TestMachine tm;
    const uint32_t beeps0 = tm.m().video().beep_count();
    EXPECT_EQ(tm.run("scrbuf", run.args), run.exit_code);
    const auto lines = kBanner + run.after_banner;
    EXPECT_EQ(tm.screen(), screen_of(lines));
    expect_plain_attributes(tm);
    // The cursor ends at the start of the row below the last line, and the empty strings in the
    // lists count as rows: banner and kInvalid make 2 + 3 = 5.
    EXPECT_EQ(tm.m().video().cursor_row(), int(lines.size()));
    EXPECT_EQ(tm.m().video().cursor_col(), 0);
    // Compared with the count taken before the run, so that earlier beeps do not matter.
    EXPECT_EQ(tm.m().video().beep_count() - beeps0, run.beeps);

    uint16_t seg = 0, off = 0;
    tm.m().memory().get_vector(0x62, seg, off);
    if (run.installed_kb == 0) {
      EXPECT_EQ(seg, 0);
      EXPECT_EQ(off, 0);
      EXPECT_EQ(tm.m().dos().resident_pid(), 0);
      struct stat st {};
      // stat has to fail: without an installation there must be no socket file.
      EXPECT_NE(::stat(tm.m().socket_path().c_str(), &st), 0);
      continue;
    }
    ASSERT_NE(seg, 0);
    // The block kept: code, video buffer and screen buffer paragraphs.
    EXPECT_EQ(tm.m().dos().block_paragraphs(seg), 128 + 256 + run.installed_kb * 64);
    // The signature's 22 characters lie directly before the entry point, and this zero byte comes
    // before them.
    EXPECT_EQ(tm.m().memory().peek(seg, static_cast<uint16_t>(off - 23)), 0);
    EXPECT_GT(tm.m().dos().resident_pid(), 0);
    attach();
    // Both start at values that no case expects, so a call that leaves them untouched is noticed.
    int16_t present = 0, size = 1;
    pc::BUFCHK(present);
    pc::SBSIZE(size);
    EXPECT_EQ(present, 1);
    // Compared as unsigned 16-bit values: 32 KB is 32768, negative in an int16_t, and 64 KB wraps
    // to 0.
    EXPECT_EQ(static_cast<uint16_t>(size), static_cast<uint16_t>(run.installed_kb * 1024u));
  }
}

TEST(Installer, SecondRunFindsItActive) {
  testsupport::TestMachine tm;
  ASSERT_EQ(tm.run("scrbuf"), 0);
  uint16_t seg = 0, off = 0;
  tm.m().memory().get_vector(0x62, seg, off);
  const int pid = tm.m().dos().resident_pid();
  // Whatever the command line says, it is not read.
  EXPECT_EQ(tm.run("scrbuf", {"B0"}), 0);
  EXPECT_EQ(tm.screen(), screen_of(kBanner + kStatus32 + kBanner +
                                   std::vector<std::string>{"", "System: Already active.", ""}));
  uint16_t seg2 = 0, off2 = 0;
  tm.m().memory().get_vector(0x62, seg2, off2);
  EXPECT_EQ(seg2, seg);
  EXPECT_EQ(off2, off);
  EXPECT_EQ(tm.m().dos().resident_pid(), pid);
}

// The service outlives its installer in a session of its own, with no terminal it could stop
// on or be hung up by.
TEST(Installer, ServiceLeadsItsOwnSessionWithoutTerminal) {
  testsupport::TestMachine tm;
  ASSERT_EQ(tm.run("scrbuf"), 0);
  const int pid = tm.m().dos().resident_pid();
  ASSERT_GT(pid, 0);
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  // The program name stands in parentheses and may itself contain blanks or parentheses, so the
  // fields are counted from the last closing one; the 2 skips it and the blank after it.
  const size_t after_name = stat.rfind(')');
  ASSERT_NE(after_name, std::string::npos);
  std::istringstream fields(stat.substr(after_name + 2));
  std::string state;
  // tty starts at -1 because 0 is the value for no terminal; a failed read must not look like
  // success.
  long ppid = 0, pgrp = 0, session = 0, tty = -1;
  fields >> state >> ppid >> pgrp >> session >> tty;
  EXPECT_EQ(session, pid);
  EXPECT_EQ(pgrp, pid);
  EXPECT_EQ(tty, 0);
}

// A killed service leaves its signature in memory; it is not active, and a new run takes
// its block back and installs again instead of reporting it active.
TEST(Installer, ServiceThatDiedIsInstalledAgain) {
  testsupport::TestMachine tm;
  ASSERT_EQ(tm.run("scrbuf"), 0);
  uint16_t seg = 0, off = 0;
  tm.m().memory().get_vector(0x62, seg, off);
  const int pid = tm.m().dos().resident_pid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  // Signal 0 only asks whether the process still exists. The signal takes effect asynchronously,
  // so this gives it up to 200 * 5 ms = 1 second before the next run.
  for (int i = 0; i < 200 && ::kill(pid, 0) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));

  EXPECT_EQ(tm.run("scrbuf"), 0);
  EXPECT_EQ(tm.screen(), screen_of(kBanner + kStatus32 + kBanner + kStatus32));
  uint16_t seg2 = 0, off2 = 0;
  tm.m().memory().get_vector(0x62, seg2, off2);
  EXPECT_EQ(seg2, seg);  // the dead service's block, given back and taken again
  EXPECT_EQ(off2, off);
  // With vector and block the same as before, the new process id is what shows that a second
  // service was started.
  EXPECT_NE(tm.m().dos().resident_pid(), pid);
  pc::Init(0, nullptr);
  int16_t present = 0;
  pc::BUFCHK(present);
  EXPECT_EQ(present, 1);
}

// The presence test compares all 22 characters before the entry point, and only those.
TEST(Installer, OneChangedSignatureByteIsAConflict) {
  const struct {
    uint16_t back;  // counted back from the entry point: 1 the last character, 23 the NUL
    int exit_code;
    const char* message;
  } cases[] = {{1, 128, "System: Interrupt conflict."},
               {12, 128, "System: Interrupt conflict."},
               {22, 128, "System: Interrupt conflict."},
               {23, 0, "System: Already active."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.back);
    testsupport::TestMachine tm;
    ASSERT_EQ(tm.run("scrbuf", {"O"}), 0);
    uint16_t seg = 0, off = 0;
    tm.m().memory().get_vector(0x62, seg, off);
    const auto at = static_cast<uint16_t>(off - c.back);
    // Flipping the lowest bit guarantees a different value whatever the byte was.
    tm.m().memory().poke(seg, at, static_cast<uint8_t>(tm.m().memory().peek(seg, at) ^ 0x01));
    // The first run left its banner, so screen and cursor are reset to have the second run's
    // output start in row 0.
    tm.fill_screen(' ', 0x07);
    tm.m().video().set_cursor(0, 0);
    EXPECT_EQ(tm.run("scrbuf", {"B32"}), c.exit_code);
    EXPECT_EQ(tm.screen(), screen_of(kBanner + std::vector<std::string>{"", c.message, ""}));
    uint16_t seg2 = 0, off2 = 0;
    tm.m().memory().get_vector(0x62, seg2, off2);
    EXPECT_EQ(seg2, seg);
    EXPECT_EQ(off2, off);
  }
}

TEST(Installer, TwoAtOnceInstallOne) {
  // Which run gets there first depends on scheduling, so the race is repeated on a new machine
  // each time. Either order must give one installation and one "Already active", both with exit
  // code 0.
  for (int round = 0; round < 5; ++round) {
    testsupport::TestMachine tm;
    int first = -1, second = -1;
    std::thread a([&] { first = tm.run("scrbuf", {"O"}); });
    std::thread b([&] { second = tm.run("scrbuf", {"O"}); });
    // The exit codes are written by the threads and may be read only after both joins.
    a.join();
    b.join();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 0);
    const std::string screen = tm.screen();
    EXPECT_NE(screen.find("System: Already active."), std::string::npos);
    attach();
    int16_t present = 0;
    pc::BUFCHK(present);
    EXPECT_EQ(present, 1);
  }
}

// Too little conventional memory for the block: a message of the installer's own kind, exit
// code 8 (DOS's "insufficient memory"), nothing installed; a smaller buffer still fits.
TEST(Installer, BufferTooLargeForTheMemoryInstallsNothing) {
  machine::Config cfg = machine::Config::defaults();
  // B64 needs 2 + 4 + 64 = 70 KB, more than the whole machine has, while the B1 run further down
  // needs only 7 KB.
  cfg.memory_kb = 64;
  testsupport::TestMachine tm(cfg);
  const uint32_t beeps0 = tm.m().video().beep_count();
  EXPECT_EQ(tm.run("scrbuf", {"B64"}), 8);
  EXPECT_EQ(tm.screen(),
            screen_of(kBanner + std::vector<std::string>{"", "System: Insufficient memory.", ""}));
  EXPECT_EQ(tm.m().video().beep_count() - beeps0, 1u);
  uint16_t seg = 0, off = 0;
  tm.m().memory().get_vector(0x62, seg, off);
  EXPECT_EQ(seg, 0);
  EXPECT_EQ(off, 0);
  EXPECT_EQ(tm.m().dos().resident_pid(), 0);
  EXPECT_EQ(tm.run("scrbuf", {"B1O"}), 0);
  tm.m().memory().get_vector(0x62, seg, off);
  EXPECT_NE(seg, 0);
}

TEST(Installer, ForeignVectorIsAConflict) {
  testsupport::TestMachine tm;
  // A vector that is set but has no signature in front of it belongs to someone else: the
  // installer must report it and leave it exactly as it was.
  tm.m().memory().set_vector(0x62, 0x2000, 0x0100);
  const uint32_t beeps0 = tm.m().video().beep_count();
  EXPECT_EQ(tm.run("scrbuf", {"B32"}), 128);
  EXPECT_EQ(tm.screen(),
            screen_of(kBanner + std::vector<std::string>{"", "System: Interrupt conflict.", ""}));
  EXPECT_EQ(tm.m().video().beep_count() - beeps0, 1u);
  uint16_t seg = 0, off = 0;
  tm.m().memory().get_vector(0x62, seg, off);
  EXPECT_EQ(seg, 0x2000);
  EXPECT_EQ(off, 0x0100);
  EXPECT_EQ(tm.m().dos().resident_pid(), 0);
}

}  // namespace
