// The DOS and BIOS routines of the routine library.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixture.h"
#include "machine/keyboard.h"
#include "machine/memory.h"
#include "machine/video.h"
#include "pcservices/dosbios.h"

namespace {

using pcstest::OnMachine;
using pcstest::trapped;

using Routines = OnMachine;

// The bytes FMTNUM wrote into 16 NULs, cut at the first NUL as the caller does.
std::string fmt(const std::string& num, int16_t dollar, int16_t percent, int16_t decimals) {
  // FMTNUM adds no terminator of its own, so the NULs put here mark where its text ends. The
  // longest text in the cases below fills all 16 bytes; find then gives npos and substr returns
  // the whole string.
  std::string out(16, '\0');
  pc::FMTNUM(num, out, dollar, percent, decimals);
  return out.substr(0, out.find('\0'));
}

TEST(Fmtnum, FormatsAsTheLauncherPrintsNumbers) {
  struct Case {
    std::string num;
    int16_t decimals, dollar, percent;
    std::string written;
  };
  // The leading blank of a positive number is dropped, while a minus sign stays behind the dollar
  // sign. Missing decimals are filled with zeros, and .25 gets no zero in front. The
  // thirteen-digit number gets three commas, so its first four digits stay together. An empty
  // number gives an empty text even with both signs asked for.
  const Case cases[] = {
      {" 1234.5", 2, 0, 0, "1,234.50"},
      {"-1234567", 0, 1, 0, "$-1,234,567"},
      {" 12", 2, 0, 0, "12.00"},
      {" .25", 1, 0, 1, ".2%"},
      {" 1234567890123", 0, 0, 0, "1234,567,890,123"},
      {"", 2, 1, 1, ""},
      {" 3.999", 1, 0, 0, "3.9"},  // cut, not rounded
      {" 99.5", 0, 0, 1, "99%"},
      {" 7", 0, 1, 1, "$7%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.num);
    // The fields of Case stand in another order than the parameters of fmt, so they are passed one
    // by one.
    EXPECT_EQ(fmt(c.num, c.dollar, c.percent, c.decimals), c.written);
  }
}

TEST(Fmtnum, LeavesTheRestOfOutAndNeverWritesPastIt) {
  std::string out = "##########";
  pc::FMTNUM(" 12", out, 0, 0, 0);
  EXPECT_EQ(out, "12########");
  std::string small = "..";
  pc::FMTNUM(" 1234567", small, 1, 0, 2);
  // The dollar sign and the first digit fill the two bytes; the rest of the number is dropped.
  EXPECT_EQ(small, "$1");
}

TEST(TextRoutines, FirstAndLastNonBlank) {
  struct Case {
    std::string s;
    int16_t first, last;
  };
  // Positions count from 1, and 0 means that nothing was found. Blanks and NULs are both skipped
  // at the ends, but not inside: in the last case Q is byte 3 and R byte 5, with a blank between
  // them.
  const Case cases[] = {
      {"  AB  ", 3, 4}, {"", 0, 0},
      {"   ", 0, 0},    {std::string("\0\0\0X\0\0", 6), 4, 4},
      {"A", 1, 1},      {std::string(" \0Q R\0 ", 7), 3, 5},
  };
  for (const Case& c : cases) {
    int16_t first = -1, last = -1;
    pc::FIRSTNB(c.s, first);
    pc::LASTNB(c.s, last);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(last, c.last);
  }
}

TEST(TextRoutines, FlipstrIsItsOwnInverse) {
  std::string s("\x00\x12\xFF\x0F", 4);
  pc::FLIPSTR(s);
  // Each byte is complemented and its two hex digits change places: 12h becomes EDh and then DEh.
  // 0Fh becomes F0h and so ends as 0Fh again.
  EXPECT_EQ(s, std::string("\xFF\xDE\x00\x0F", 4));
  pc::FLIPSTR(s);
  EXPECT_EQ(s, std::string("\x00\x12\xFF\x0F", 4));
}

TEST(TextRoutines, FillstrSetsEveryByteToTheLowByte) {
  std::string s = "abcd";
  pc::FILLSTR(s, 0x141);
  EXPECT_EQ(s, "AAAA");
}

TEST(TextRoutines, UnpackdtTakesThePackedFields) {
  struct Case {
    uint16_t date, time;
    int16_t month, day, year, hour, minute;
  };
  // A date holds the years since 1980 in 7 bits, the month in 4 and the day in 5: 1043h is 8, 2,
  // 3. A time holds the hour in 5 bits and the minute in 6, above 5 bits for the seconds, which
  // are not returned: 5AE0h is 11 and 23. Fields outside the calendar, such as month 15, come out
  // as they are.
  const Case cases[] = {
      {0x1043, 0x0000, 2, 3, 1988, 0, 0},
      {0xFFFF, 0xFFFF, 15, 31, 2107, 31, 63},  // the bits taken without sign
      {0x0021, 0x5AE0, 1, 1, 1980, 11, 23},
  };
  for (const Case& c : cases) {
    int16_t month, day, year, hour, minute;
    // The routine takes signed words, so FFFFh arrives as -1; a shift that kept the sign would
    // give a wrong year and hour.
    pc::UNPACKDT(static_cast<int16_t>(c.date), static_cast<int16_t>(c.time), month, day, year, hour,
                 minute);
    EXPECT_EQ(month, c.month);
    EXPECT_EQ(day, c.day);
    EXPECT_EQ(year, c.year);
    EXPECT_EQ(hour, c.hour);
    EXPECT_EQ(minute, c.minute);
  }
}

TEST_F(Routines, StuffkeyReplacesTheWaitingKeys) {
  tm().keys("zz");
  pc::STUFFKEY("LEDGER\r");
  // Seven and not nine: the two keys typed before are gone.
  ASSERT_EQ(m().keyboard().keys_waiting(), 7);
  const std::string want = "LEDGER\r";
  for (char c : want) {
    // The scan code starts at FFh so that the 0 expected below must come from pop.
    uint8_t ascii = 0, scan = 0xFF;
    ASSERT_TRUE(m().keyboard().pop(ascii, scan));
    EXPECT_EQ(ascii, static_cast<uint8_t>(c));
    EXPECT_EQ(scan, 0);
  }
  EXPECT_EQ(m().keyboard().keys_waiting(), 0);
}

TEST_F(Routines, StuffkeyOfSixteenBytesLeavesTheBufferAsItWas) {
  tm().keys("ab");
  // The head and tail words in the BIOS data area show whether the buffer was touched at all. A
  // ring of 16 slots holds 15 keys, because a full one would otherwise look empty, so a text of 16
  // is refused whole instead of being cut.
  const uint16_t head = m().memory().peekw(0x40, machine::bda::kKbdHead);
  const uint16_t tail = m().memory().peekw(0x40, machine::bda::kKbdTail);
  pc::STUFFKEY(std::string(16, 'x'));
  EXPECT_EQ(m().memory().peekw(0x40, machine::bda::kKbdHead), head);
  EXPECT_EQ(m().memory().peekw(0x40, machine::bda::kKbdTail), tail);
  EXPECT_EQ(pc::PollKey(), "a");
  EXPECT_EQ(pc::PollKey(), "b");
}

TEST_F(Routines, StuffkeyExtendedKeysAndFifteenAndNone) {
  // The literal is in two parts because a hex escape takes every hex digit that follows, and A is
  // one.
  pc::STUFFKEY(
      std::string("\xBB"
                  "A",
                  2));  // 80h + 3Bh: F1
  // An extended key is polled as two bytes, a NUL and the scan code, which is the stuffed byte
  // less 80h.
  EXPECT_EQ(pc::PollKey(), std::string("\0\x3B", 2));
  EXPECT_EQ(pc::PollKey(), "A");
  pc::STUFFKEY(std::string(15, 'k'));
  EXPECT_EQ(m().keyboard().keys_waiting(), 15);
  // An empty text stuffs nothing but still clears the 15 keys that were waiting.
  pc::STUFFKEY("");
  EXPECT_EQ(m().keyboard().keys_waiting(), 0);
}

TEST_F(Routines, EquipAndTextmodeFollowTheAdapter) {
  struct Case {
    machine::Adapter adapter;
    int diskettes;
    int16_t colour;
    uint8_t text_mode;
  };
  using A = machine::Adapter;
  for (Case c : {Case{A::mono, 1, 0, 7}, Case{A::cga, 2, 1, 3}, Case{A::vga, 4, 1, 3}}) {
    machine::Config cfg = pcstest::with_adapter(c.adapter);
    cfg.diskettes = c.diskettes;
    cfg.memory_kb = 512;
    boot(cfg);
    // The printer and serial counts are only checked to be 0 or more, so the start value of -1
    // shows whether EQUIP set them.
    int16_t printers = -1, serials = -1, diskettes = -1, colour = -1, memkb = -1;
    pc::EQUIP(printers, serials, diskettes, colour, memkb);
    EXPECT_EQ(diskettes, c.diskettes);
    EXPECT_EQ(colour, c.colour);
    EXPECT_EQ(memkb, 512);
    EXPECT_GE(printers, 0);
    EXPECT_GE(serials, 0);
    pc::TEXTMODE();
    EXPECT_EQ(m().video().mode(), c.text_mode);
  }
}

TEST_F(Routines, KbshiftReportsTheLockKeys) {
  // In the BIOS shift flags 20h is Num Lock and 40h Caps Lock.
  m().keyboard().set_shift_flags(0x60);
  int16_t flags = 0;
  pc::KBSHIFT(flags);
  EXPECT_EQ(flags & 0xFF, 0x60);
}

// A machine with two diskette drives, where B: is a temporary host directory and A: stays empty.
// The tests can so reach a fixed disk, a diskette, an empty drive and missing drives.
class Drives : public OnMachine {
 protected:
  void SetUp() override {
    // The process number keeps test processes that run side by side out of each other's directory.
    diskette_ =
        std::filesystem::temp_directory_path() / ("pcs-diskette-" + std::to_string(::getpid()));
    std::filesystem::create_directories(diskette_);
    machine::Config cfg = machine::Config::defaults();
    cfg.diskettes = 2;
    // The drives are indexed from 0 here, as in GETDRV and SETDRV, while DRVTYPE and DSKFREE count
    // A: as 1.
    cfg.drives[1] = {true, diskette_.string()};  // B: holds a diskette
    boot(cfg);
  }
  void TearDown() override { std::filesystem::remove_all(diskette_); }
  std::filesystem::path diskette_;
};

TEST_F(Drives, DrvtypeTellsFixedDisketteAndMissing) {
  struct Case {
    int16_t drive;
    int16_t kind;
  };
  // Drive 0 stands for the current drive, which is C: after the boot, so it answers like drive 3.
  // Kind 1 is a fixed disk, 0 a diskette and -1 no drive.
  for (Case c : {Case{3, 1}, Case{0, 1}, Case{2, 0}, Case{5, -1}, Case{26, -1}}) {
    SCOPED_TRACE(c.drive);
    int16_t kind = 99;
    pc::DRVTYPE(c.drive, kind);
    EXPECT_EQ(kind, c.kind);
  }
  // A: has no diskette: DOS's "not ready", which only a trap turns into an answer.
  int16_t kind = 99;
  EXPECT_EQ(trapped([&] { pc::DRVTYPE(1, kind); }), static_cast<int>(pc::RtError::disk_not_ready));
  // The error leaves the caller's variable as it was.
  EXPECT_EQ(kind, 99);
}

TEST_F(Drives, GetdrvSetdrv) {
  int16_t drive = -1;
  pc::GETDRV(drive);
  EXPECT_EQ(drive, 2);
  pc::SETDRV(1);
  pc::GETDRV(drive);
  EXPECT_EQ(drive, 1);
  pc::SETDRV(9);  // no such drive: ignored
  pc::GETDRV(drive);
  EXPECT_EQ(drive, 1);
}

TEST_F(Drives, FfirstFindsFilesAndFnextGoesOn) {
  tm().write_file(tm().c_root() + "/ALPHA.ID", "12345");
  tm().write_file(tm().c_root() + "/BETA.ID", "x");
  // The area has the layout of the DOS find record: 43 bytes, with the time at 22, the date at 24,
  // the size at 26 and the name from 30, ended by a NUL.
  std::string area(43, '\0');
  int16_t result = 32;
  pc::FFIRST(result, std::string("*.ID\0", 5), area);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(area.substr(30, 9), std::string("ALPHA.ID\0", 9));
  EXPECT_EQ(static_cast<uint8_t>(area[26]) | static_cast<uint8_t>(area[27]) << 8, 5);
  // FNEXT is given no file spec, only the area, so it has to be the one FFIRST filled.
  pc::FNEXT(area, result);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(area.substr(30, 8), std::string("BETA.ID\0", 8));
  pc::FNEXT(area, result);
  // 18 is the DOS code for no more files; a first search without a match gives 2, file not found,
  // instead.
  EXPECT_EQ(result, 18);

  result = 32;
  pc::FFIRST(result, std::string("NONE.XYZ\0", 9), area);
  EXPECT_EQ(result, 2);
}

TEST_F(Drives, FfirstReportsTheCodesOfDosFindFirst) {
  struct Case {
    const char* spec;
    int16_t result;
  };
  const Case cases[] = {
      {"NOFILE.EXE", 2},
      {"C:\\NODIR\\X.EXE", 3},
      {"Q:X.EXE", 3},  // a drive the machine lacks: DOS knows only "path not found" here
      {"Z:\\START.EXE", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    std::string area(43, '\0');
    int16_t result = 32;
    // The routine wants the name ended by a NUL, which c_str would hide from a length, so it is
    // added as a byte of the string.
    pc::FFIRST(result, std::string(c.spec) + '\0', area);
    EXPECT_EQ(result, c.result);
  }
}

TEST_F(Drives, FfirstIntoALongerOrShorterArea) {
  tm().write_file(tm().c_root() + "/CLOGO.BIN", "abc");
  std::string area(48, '\x7E');
  int16_t result = 32;
  pc::FFIRST(result, std::string("CLOGO.BIN\0", 10), area);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(area.substr(43), std::string(5, '\x7E'));  // past the 43 bytes: untouched
  std::string small(10, '\0');
  result = 32;
  pc::FFIRST(result, std::string("CLOGO.BIN\0", 10), small);
  // The search succeeds even though the name, from byte 30 on, does not fit in the area.
  EXPECT_EQ(result, 0);
  EXPECT_EQ(small.size(), 10u);
}

TEST_F(Drives, FfirstOnADisketteDriveWithoutADisketteTrapped) {
  std::string area(43, '\0');
  int16_t result = 32;
  bool flag = false;
  {
    // The trap returns, and FFIRST then goes on to set its result. The block ends the trap before
    // the checks.
    pc::ErrorTrapScope trap([&](pc::RtError e) { flag = e == pc::RtError::disk_not_ready; });
    pc::FFIRST(result, std::string("A:START.EXE\0", 12), area);
  }
  EXPECT_TRUE(flag);
  EXPECT_EQ(result, 21);  // the DOS code, so the caller's try fails
}

using DrivesDeathTest = Drives;

TEST_F(DrivesDeathTest, FfirstOnADisketteDriveWithoutADisketteUntrapped) {
  std::string area(43, '\0');
  int16_t result = 32;
  // EXPECT_EXIT makes the call in a child process, so the exit with code 71 does not end the test
  // run.
  EXPECT_EXIT(pc::FFIRST(result, std::string("A:START.EXE\0", 12), area),
              ::testing::ExitedWithCode(71), "Disk not ready");
}

TEST_F(Drives, SectorRoutinesReportDriveNotReady) {
  std::string buffer(512, 'q');
  for (int16_t d : {int16_t{0}, int16_t{1}, int16_t{0x80}}) {
    // The drive variable also carries the status back, AAh in its high byte, so it is set again
    // before each call.
    int16_t drive = d;
    pc::SECREAD(1, buffer, 0, 0, drive);
    EXPECT_EQ(static_cast<uint16_t>(drive), 0xAA00);
    drive = d;
    pc::SECWRITE(1, buffer, 0, 0, drive);
    EXPECT_EQ(static_cast<uint16_t>(drive), 0xAA00);
    drive = d;
    pc::SECVRFY(1, buffer, 0, 0, drive);
    EXPECT_EQ(static_cast<uint16_t>(drive), 0xAA00);
  }
  EXPECT_EQ(buffer, std::string(512, 'q'));
  pc::DSKRESET();
}

TEST_F(Drives, DskfreeFromTheHostFileSystem) {
  int16_t free_clusters = -1, total = -1;
  int16_t bps = -1, spc = -1;
  pc::DSKFREE(3, free_clusters, total, bps, spc);
  EXPECT_EQ(bps, 512);
  // 64 sectors of 512 bytes make clusters of 32,768 bytes; units this large help keep the counts
  // within a signed word.
  EXPECT_EQ(spc, 64);
  EXPECT_GT(total, 0);
  EXPECT_GE(free_clusters, 0);
  EXPECT_LE(free_clusters, total);
  spc = 0;
  // Drive 7 is G:, which the machine lacks; the answer is -1 in the sectors per cluster.
  pc::DSKFREE(7, free_clusters, total, bps, spc);
  EXPECT_EQ(spc, -1);
}

TEST_F(Drives, GetdirGivesTheCurrentDirectoryNulTerminated) {
  std::filesystem::create_directories(tm().c_root() + "/LEDGER/DATA");
  std::string path(64, '#');
  pc::GETDIR(path);
  // The path has neither a drive nor a leading backslash, so the root is an empty name.
  EXPECT_EQ(path[0], '\0');
  pc::ChangeDirectory("LEDGER\\DATA");
  pc::GETDIR(path);
  EXPECT_EQ(path.substr(0, 12), std::string("LEDGER\\DATA\0", 12));
  EXPECT_EQ(path.size(), 64u);
}

TEST_F(Drives, SetftimeStampsTheFile) {
  tm().write_file(tm().c_root() + "/STAMP.TXT", "x");
  pc::SETFTIME(std::string("STAMP.TXT\0", 10), 3, 5, 1991, 14, 30);
  std::string area(43, '\0');
  int16_t result = 32;
  pc::FFIRST(result, std::string("STAMP.TXT\0", 10), area);
  ASSERT_EQ(result, 0);
  auto word = [&](size_t at) {
    // Each byte goes through uint8_t first; a char of 80h or more could otherwise extend its sign
    // over the high byte.
    return static_cast<uint16_t>(static_cast<uint8_t>(area[at]) | static_cast<uint8_t>(area[at + 1])
                                                                      << 8);
  };
  // The year is kept as 1991 - 1980 = 11, so the date word is 1665h. The time word is 73C0h, with
  // seconds of 0.
  EXPECT_EQ(word(24), (11 << 9) | (3 << 5) | 5);
  EXPECT_EQ(word(22), (14 << 11) | (30 << 5));
  pc::SETFTIME(std::string("MISSING.TXT\0", 12), 3, 5, 1991, 14, 30);  // nothing happens
}

}  // namespace
