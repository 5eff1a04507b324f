// The console, screen modes, palette, keyboard poll and the error trap.
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "machine/keyboard.h"
#include "machine/memory.h"
#include "machine/video.h"

namespace {

using pcstest::OnMachine;
using pcstest::trapped;

std::string blank(size_t n) { return std::string(n, ' '); }

// Starts each test with a blank screen in grey on black and the cursor at row 1, column 1. The
// colour is set before the clearing, because ClearScreen fills the cells with the current
// attribute. Tests that call boot themselves get a new machine after this set-up.
class Console : public OnMachine {
 protected:
  void SetUp() override {
    OnMachine::SetUp();
    pc::SetColor(7, 0);
    pc::ClearScreen();
  }
};

// One run of WriteText calls from a given position. The bool with each text says whether a line
// end follows it. Start and end positions count from 1 as in BASIC, the expected rows from 0 as
// TestMachine does. Rows that are not listed are not checked.
struct WriteCase {
  const char* name;
  int row, col;  // start, from 1
  std::vector<std::pair<std::string, bool>> writes;
  std::vector<std::pair<int, std::string>> rows;  // expected rows, 0-based, padded with blanks
  int end_row, end_col;
};

// A wrap waits until another character needs the room. After 80 characters on row 1, a line end
// therefore goes to row 2 and not row 3, and a Z in the bottom-right cell leaves the cursor at 25,
// 80 without a scroll. ABC from 25, 79 puts A and B in the last two cells; only C scrolls the
// screen and ends up in column 1, with the cursor at 25, 2.
TEST_F(Console, WriteTextGoesAtTheCursorAndWrapsAsBasicDoes) {
  const std::string full(80, 'x');
  // clang-format off
  const std::vector<WriteCase> cases = {
      {"plain", 1, 1, {{"Hello", false}}, {{0, "Hello"}}, 1, 6},
      {"line end", 3, 5, {{"Hi", true}, {"Yo", false}}, {{2, "    Hi"}, {3, "Yo"}}, 4, 3},
      {"full row then line end gives no blank row", 1, 1, {{full, true}, {"next", false}},
       {{0, full}, {1, "next"}}, 2, 5},
      {"wrap at column 80", 2, 78, {{"ABCDE", false}}, {{1, blank(77) + "ABC"}, {2, "DE"}}, 3, 3},
      {"bottom-right cell does not scroll", 25, 80, {{"Z", false}}, {{24, blank(79) + "Z"}}, 25,
       80},
      {"writing on from the last cell scrolls", 25, 79, {{"ABC", false}},
       {{23, blank(78) + "AB"}, {24, "C"}}, 25, 2},
      {"line end on the last row scrolls", 25, 1, {{"last", true}}, {{23, "last"}, {24, ""}}, 25,
       1},
      {"CR LF is one line end", 1, 1, {{"a\r\nb\nc", false}}, {{0, "a"}, {1, "b"}, {2, "c"}}, 3,
       2},
  };
  // clang-format on
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    pc::ClearScreen();
    pc::SetCursor(c.row, c.col);
    for (const auto& [text, end] : c.writes) pc::WriteText(text, end);
    for (const auto& [r, text] : c.rows) {
      std::string want = text;
      // Padding to the full width means that stray characters to the right of the text fail the
      // comparison too.
      want.resize(80, ' ');
      EXPECT_EQ(tm().row(r), want) << "row " << r;
    }
    EXPECT_EQ(pc::CursorRow(), c.end_row);
    EXPECT_EQ(pc::CursorColumn(), c.end_col);
  }
}

TEST_F(Console, ColoursGoWithTheTextAndTheClearedScreen) {
  struct Case {
    int fg, bg;
    uint8_t attr;
  };
  // The attribute is background * 16 + foreground, with two twists. A foreground from 16 up sets
  // the blink bit, so 20 on 2 is 80h + 20h + 4 = A4h. A background from 8 up loses its high bit,
  // so 7 on 9 is the same as 7 on 1, 17h.
  for (Case c : {Case{14, 1, 0x1E}, Case{0, 7, 0x70}, Case{20, 2, 0xA4}, Case{7, 9, 0x17}}) {
    // Puts both colours in one number for the failure message: 14 on 1 shows as 1401.
    SCOPED_TRACE(c.fg * 100 + c.bg);
    pc::SetColor(c.fg, c.bg);
    EXPECT_EQ(pc::CurrentAttribute(), c.attr);
    pc::ClearScreen();
    EXPECT_EQ(tm().attr(0, 0), c.attr);
    EXPECT_EQ(tm().attr(24, 79), c.attr);
    EXPECT_EQ(tm().ch(12, 40), ' ');
    EXPECT_EQ(pc::CursorRow(), 1);
    EXPECT_EQ(pc::CursorColumn(), 1);
    pc::WriteText("A", false);
    EXPECT_EQ(tm().attr(0, 0), c.attr);
  }
}

TEST_F(Console, OutOfRangeValuesAreIllegalFunctionCalls) {
  constexpr int kIllegal = static_cast<int>(pc::RtError::illegal_function_call);
  // A position and colour that no failing call below uses, so a call that changed something before
  // raising its error would be noticed.
  pc::SetCursor(5, 6);
  pc::SetColor(7, 0);
  EXPECT_EQ(trapped([] { pc::SetCursor(26, 1); }), kIllegal);
  EXPECT_EQ(trapped([] { pc::SetCursor(1, 81); }), kIllegal);
  EXPECT_EQ(trapped([] { pc::SetCursor(0, 1); }), kIllegal);
  // The third argument is the cursor's visibility, which is 0 or 1.
  EXPECT_EQ(trapped([] { pc::SetCursor(1, 1, 2); }), kIllegal);
  EXPECT_EQ(trapped([] { pc::SetColor(32, 0); }), kIllegal);
  EXPECT_EQ(trapped([] { pc::SetColor(1, 16); }), kIllegal);
  EXPECT_EQ(trapped([] { pc::SetScreenMode(3); }), kIllegal);
  EXPECT_EQ(trapped([] { pc::SetTextSize(40, 25); }), kIllegal);
  // Each failing call left everything as it was.
  EXPECT_EQ(pc::CursorRow(), 5);
  EXPECT_EQ(pc::CursorColumn(), 6);
  EXPECT_EQ(pc::CurrentAttribute(), 7);
  EXPECT_EQ(m().video().mode(), 3);
}

TEST_F(Console, SetCursorKeepsOmittedValuesAndShowsOrHides) {
  pc::SetCursor(10, 20, 1);
  EXPECT_TRUE(m().video().cursor_visible());
  pc::SetCursor(pc::kKeep, 30, 0);
  EXPECT_EQ(pc::CursorRow(), 10);
  EXPECT_EQ(pc::CursorColumn(), 30);
  EXPECT_FALSE(m().video().cursor_visible());
  // The visibility is left out here as well, so the cursor stays hidden from the call before.
  pc::SetCursor(12, pc::kKeep);
  EXPECT_EQ(pc::CursorRow(), 12);
  EXPECT_EQ(pc::CursorColumn(), 30);
  EXPECT_FALSE(m().video().cursor_visible());
}

TEST_F(Console, ScreenModesFollowTheAdapter) {
  struct Case {
    machine::Adapter adapter;
    int mode;
    int bios;  // -1: the adapter lacks it
  };
  using A = machine::Adapter;
  // BASIC mode numbers against the BIOS modes they set: 1 is 4, 2 is 6 and 9 is 10h. Mode 0 is the
  // text mode of the adapter, 7 on a mono and 3 on a CGA.
  const Case cases[] = {
      {A::vga, 9, 0x10}, {A::vga, 1, 4},  {A::vga, 2, 6},  {A::ega, 9, 0x10},
      {A::cga, 1, 4},    {A::cga, 2, 6},  {A::cga, 9, -1}, {A::mono, 1, -1},
      {A::mono, 9, -1},  {A::mono, 0, 7}, {A::cga, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.adapter)) + " mode " + std::to_string(c.mode));
    boot(pcstest::with_adapter(c.adapter));
    // Taken after the boot, because the starting mode depends on the adapter. A refused mode must
    // leave it alone.
    const uint8_t before = m().video().mode();
    int err = trapped([&] { pc::SetScreenMode(c.mode); });
    if (c.bios < 0) {
      EXPECT_EQ(err, static_cast<int>(pc::RtError::illegal_function_call));
      EXPECT_EQ(m().video().mode(), before);
    } else {
      EXPECT_EQ(err, 0);
      EXPECT_EQ(m().video().mode(), c.bios);
    }
  }
}

TEST_F(Console, ScreenOneColoursGoThroughTheCgaColourPort) {
  boot(pcstest::with_adapter(machine::Adapter::cga));
  pc::SetScreenMode(1);
  struct Case {
    int background, palette;
    uint8_t port;
  };
  // In this mode the two arguments are the background and the palette number. The background fills
  // the low four bits, and an odd palette sets bit 5: 15 with 3 gives 0Fh + 20h = 2Fh, while 0
  // with 2 gives 0.
  for (Case c : {Case{1, 0, 0x01}, Case{2, 1, 0x22}, Case{15, 3, 0x2F}, Case{0, 2, 0x00}}) {
    const uint32_t writes = m().video().port_writes(0x3D9);
    pc::SetColor(c.background, c.palette);
    // Exactly one write for each call, so the two values go out together.
    EXPECT_EQ(m().video().port_writes(0x3D9), writes + 1);
    EXPECT_EQ(m().memory().peek(0x40, machine::bda::kCgaPalette), c.port);
  }
  EXPECT_EQ(trapped([] { pc::SetColor(16, 0); }),
            static_cast<int>(pc::RtError::illegal_function_call));
  pc::SetScreenMode(2);
  EXPECT_EQ(trapped([] { pc::SetColor(1, 0); }),
            static_cast<int>(pc::RtError::illegal_function_call));
}

TEST_F(Console, ClearScreenInGraphicsModesBlanksGraphicsMemory) {
  boot(pcstest::with_adapter(machine::Adapter::ega));
  pc::SetScreenMode(1);
  m().memory().poke(0xB800, 100, 0x55);
  pc::ClearScreen();
  EXPECT_EQ(m().memory().peek(0xB800, 100), 0);
  pc::SetScreenMode(9);
  // Writes into one plane directly, past the map mask. ClearScreen has to reach each plane by
  // itself, since mode 9 keeps its picture there and not at B800h.
  m().video().plane(2)[500] = 0xFF;
  pc::ClearScreen();
  EXPECT_EQ(m().video().plane(2)[500], 0);
}

TEST_F(Console, PaletteTableChangesAllSixteenAtOnce) {
  boot(pcstest::with_adapter(machine::Adapter::ega));
  pc::SetScreenMode(9);
  // All entries start from 0, so an entry that is skipped later can be told from one that is set:
  // entry 3 must stay 0, where its place in the table would have given 12.
  for (int a = 0; a < 16; ++a) pc::SetPalette(a, 0);
  EXPECT_EQ(m().video().palette(), (std::array<uint8_t, 16>{}));

  std::array<int16_t, 16> table{};
  for (size_t i = 0; i < 16; ++i) table[i] = static_cast<int16_t>(i * 4);
  table[3] = -1;  // left as it is
  const uint32_t changes = m().memory().change_count();
  pc::SetPalette(table);
  std::array<uint8_t, 16> want{};
  for (size_t i = 0; i < 16; ++i) want[i] = static_cast<uint8_t>(i * 4);
  want[3] = 0;
  EXPECT_EQ(m().video().palette(), want);
  // A palette change counts as a memory change, although it alters no byte of the picture.
  EXPECT_GT(m().memory().change_count(), changes);

  // One bad entry: nothing changes.
  table[7] = 64;
  // Colours run from 0 to 63, so 64 is the first bad one.
  EXPECT_EQ(trapped([&] { pc::SetPalette(table); }),
            static_cast<int>(pc::RtError::illegal_function_call));
  EXPECT_EQ(m().video().palette(), want);
  EXPECT_EQ(trapped([] { pc::SetPalette(16, 1); }),
            static_cast<int>(pc::RtError::illegal_function_call));
}

TEST_F(Console, PaletteNeedsAnEgaOrVga) {
  boot(pcstest::with_adapter(machine::Adapter::cga));
  EXPECT_EQ(trapped([] { pc::SetPalette(1, 2); }),
            static_cast<int>(pc::RtError::illegal_function_call));
}

TEST_F(Console, PollKeyGivesKeyTextsInTypingOrder) {
  EXPECT_EQ(pc::PollKey(), "");
  tm().key('a', 0x1E);
  tm().key(0, 0x3B);     // F1
  tm().key(0xE0, 0x48);  // grey Up
  tm().key(13, 0x1C);
  EXPECT_EQ(pc::PollKey(), "a");
  // The length is given because the text begins with a NUL, and a plain literal would end there.
  // Keys without a character come as NUL plus scan code, whether the keyboard reported 0 or E0h as
  // the character.
  EXPECT_EQ(pc::PollKey(), std::string("\0\x3B", 2));
  EXPECT_EQ(pc::PollKey(), std::string("\0\x48", 2));
  EXPECT_EQ(pc::PollKey(), "\r");
  EXPECT_EQ(pc::PollKey(), "");
}

TEST_F(Console, TextSizeEightyByTwentyFiveIsAccepted) {
  pc::SetTextSize(80, 25);
  EXPECT_EQ(m().video().mode(), 3);
}

using ConsoleDeathTest = Console;

// A poll does not wait, so it is called in a loop until one of the calls notices that the power is
// off and ends the program with code 1.
TEST_F(ConsoleDeathTest, PollKeyEndsTheProgramWhenTheMachinePowersOff) {
  EXPECT_EXIT(
      {
        pc::Pc().power_off();
        for (;;) pc::PollKey();
      },
      ::testing::ExitedWithCode(1), "");
}

// The power goes while ReadKey is already waiting, which a second thread makes sure of. Should
// ReadKey return, the program would end with code 3 and the test would fail.
TEST_F(ConsoleDeathTest, ReadKeyEndsTheProgramWhenTheMachinePowersOffUnderIt) {
  EXPECT_EXIT(
      {
        // ReadKey may see the power go before power_off has returned; the program's end then
        // waits for it, or its exit would unmap the image under the powering-off thread.
        static std::atomic<bool> off_done{false};
        std::atexit([] {
          while (!off_done) std::this_thread::yield();
        });
        std::thread off([] {
          machine::Machine& pc = pc::Pc();
          for (;;) {
            // The count is taken before the check, so that an event arriving between the check and
            // the wait is not missed.
            const uint32_t events = pc.keyboard().events();
            if (pc.keyboard().waiting_for_key()) break;
            pc.keyboard().wait_events(events);
          }
          pc.power_off();
          // Set only after power_off has returned, which is what the exit handler is waiting for.
          off_done = true;
        });
        off.detach();
        pc::ReadKey();
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(1), "");
}

TEST_F(ConsoleDeathTest, AnUntrappedErrorEndsTheProgramWithItsMessage) {
  // The text leaves the cursor in the middle of row 3, so the message has to begin a new line.
  // That is row 4, or index 3 in the check below.
  pc::SetCursor(3, 10);
  pc::WriteText("partial", false);
  // The death test runs this in a child process, yet its message can be read from this process
  // afterwards, because both use the same machine image. The exit code is the number of the error.
  EXPECT_EXIT(pc::RaiseError(pc::RtError::disk_not_ready), ::testing::ExitedWithCode(71),
              "Disk not ready");
  // The message went on a line of its own on the shared screen.
  std::string want = "Disk not ready";
  want.resize(80, ' ');
  EXPECT_EQ(tm().row(3), want);
}

TEST_F(ConsoleDeathTest, AnUntrappedErrorInGraphicsModeShowsInTextMode) {
  pc::SetScreenMode(1);
  EXPECT_EXIT(pc::RaiseError(pc::RtError::illegal_function_call), ::testing::ExitedWithCode(5),
              "Illegal function call");
  // The child put the screen back in text mode before writing; the parent had left it in mode 1.
  EXPECT_EQ(m().video().mode(), 3);
  EXPECT_EQ(tm().row(0).substr(0, 21), "Illegal function call");
}

// An error raised by the handler does not go to the handler again, which would never end. The
// program stops with the second error, overflow, and not with disk full.
TEST_F(ConsoleDeathTest, AnErrorInsideTheHandlerEndsTheProgram) {
  EXPECT_EXIT(
      {
        pc::ErrorTrap([](pc::RtError) { pc::RaiseError(pc::RtError::overflow); });
        pc::RaiseError(pc::RtError::disk_full);
      },
      ::testing::ExitedWithCode(6), "Overflow");
}

// The inner trap hides the outer one only while its scope lasts. Each list holds just the error
// raised during its own turn, so neither handler saw both.
TEST_F(Console, TrapRunsTheHandlerAndScopesRestoreThePreviousOne) {
  std::vector<pc::RtError> outer_seen;
  pc::ErrorTrap([&](pc::RtError e) { outer_seen.push_back(e); });
  {
    std::vector<pc::RtError> inner_seen;
    pc::ErrorTrapScope inner([&](pc::RtError e) { inner_seen.push_back(e); });
    pc::RaiseError(pc::RtError::disk_not_ready);
    EXPECT_EQ(inner_seen, std::vector<pc::RtError>{pc::RtError::disk_not_ready});
  }
  pc::RaiseError(pc::RtError::bad_file_mode);
  EXPECT_EQ(outer_seen, std::vector<pc::RtError>{pc::RtError::bad_file_mode});
  // The handler refers to outer_seen, a local of this test, so it must not stay installed after
  // the return.
  pc::ErrorTrap(nullptr);
}

TEST(ErrorMessages, ReadAsBasicUsersKnowThem) {
  EXPECT_EQ(pc::ErrorMessage(pc::RtError::disk_not_ready), "Disk not ready");
  EXPECT_EQ(pc::ErrorMessage(pc::RtError::bad_record_number), "Bad record number");
  EXPECT_EQ(pc::ErrorMessage(pc::RtError::input_past_end), "Input past end of file");
  // A number without a message of its own gets this general text.
  EXPECT_EQ(pc::ErrorMessage(static_cast<pc::RtError>(200)), "Unprintable error");
}

}  // namespace
