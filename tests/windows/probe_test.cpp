/*
 * Checks the routines that search the drives for a program file, tell what kind a drive is, and
 * report on the display adapter while clearing the screen. Drives, current drive and adapter
 * belong to the configuration a machine is booted with, so each table row boots its own, with
 * temporary folders standing as drive roots. Numeric results come back through reference
 * parameters, which are first set to values that no case expects, so that a routine leaving one
 * untouched is noticed.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "machine/video.h"
#include "pctest.h"
#include "testsupport/tempdir.h"
#include "typist.h"
#include "windows/windows.h"

namespace {

// A host folder that is a drive's root for one test.
class TempDir : public testsupport::TempDir {
 public:
  TempDir() : testsupport::TempDir("probe") {}
  // The stream is a temporary, closed at the end of the statement, so the file is complete on disk
  // before the machine boots.
  void put(const std::string& name) const { std::ofstream(file(name)) << "MZ"; }
};

class Probe : public pctest::OnMachine {
 protected:
  void SetUp() override {}  // each case boots its own machine
};

TEST_F(Probe, FindLooksOnTheDrivesInOrder) {
  struct Case {
    const char* name;
    int diskettes;
    bool a_has_diskette;
    int current;     // 0 = A:
    std::string on;  // drive letters holding the file
    // Passed in and handed back in one string: the drive to try first goes in, and the drive where
    // the file was found comes out. When the file is missing, the two such cases expect it
    // unchanged.
    std::string drive_in;
    int16_t want_missing;
    std::string want_drive;
  };
  const Case cases[] = {
      {"no drive given: the current drive first", 2, true, 2, "CAB", "", 0, "C:"},
      {"then A: before B:", 2, true, 2, "AB", "", 0, "A:"},
      {"then B:", 2, true, 2, "B", "", 0, "B:"},
      {"the given drive before the current one", 2, true, 0, "AB", "B:", 0, "B:"},
      {"then the current drive", 2, true, 0, "A", "B:", 0, "A:"},
      {"the given drive when it is the current one", 2, true, 2, "AC", "C:", 0, "C:"},
      {"found elsewhere than the given drive", 2, true, 2, "A", "C:", 0, "A:"},
      {"a drive without a diskette fails silently", 2, false, 2, "B", "", 0, "B:"},
      {"a drive letter the machine lacks", 2, true, 2, "B", "Q:", 0, "B:"},
      {"one diskette drive: neither B: nor C: is searched", 1, true, 0, "BC", "", 1, ""},
      {"nowhere", 2, true, 2, "", "A:", 1, "A:"},
  };
  for (const auto& c : cases) {
    // Made anew for each case, so a file put on a drive for one case cannot be found in the next.
    TempDir a, b, cdir;
    machine::Config cfg = machine::Config::defaults();
    cfg.diskettes = c.diskettes;
    cfg.drives[0] = {true, c.a_has_diskette ? a.path() : ""};
    cfg.drives[1] = {true, b.path()};
    cfg.drives[2] = {true, cdir.path()};
    cfg.boot_drive = c.current;
    // Letters other than A and B go to the folder of C:. "CAB" puts the file on all three drives,
    // so the drive reported shows which one was searched first.
    for (char d : c.on) (d == 'A' ? a : d == 'B' ? b : cdir).put("LEDGER.EXE");
    boot(cfg);
    const auto before = wintest::cells(m());
    std::string drive = c.drive_in;
    int16_t missing = -1;
    windows::FIND("LEDGER.EXE", drive, missing);
    EXPECT_EQ(missing, c.want_missing) << c.name;
    EXPECT_EQ(drive, c.want_drive) << c.name;
    EXPECT_TRUE(wintest::cells(m()) == before) << c.name << ": nothing is shown";
  }
}

TEST_F(Probe, DiskType) {
  struct Case {
    const char* name;
    int current;
    bool a_has_diskette;
    // 0 stands for the current drive, 1 for A: and 3 for C:.
    int16_t drive;
    // The expected kind is 0 for A:, 1 for C: and -1 for a drive the machine lacks. That last case
    // still counts as an answered query, with ok 1; ok is 0 when the query itself fails.
    int16_t want_ok, want_kind;
  };
  const Case cases[] = {
      {"current drive, started from C:", 2, true, 0, 1, 1},
      {"current drive, started from A:", 0, true, 0, 1, 0},
      {"A: by number", 2, true, 1, 1, 0},
      {"C: by number", 0, true, 3, 1, 1},
      {"a drive the machine lacks", 2, true, 10, 1, -1},
      {"A: without a diskette: the query fails", 2, false, 1, 0, 0},
  };
  for (const auto& c : cases) {
    TempDir a;
    machine::Config cfg = machine::Config::defaults();
    cfg.drives[0] = {true, c.a_has_diskette ? a.path() : ""};
    cfg.drives[2].root = "";
    cfg.boot_drive = c.current;
    boot(cfg);
    // -1 would not do as the starting value, because it is a valid kind here.
    int16_t ok = -9, kind = -9;
    windows::DISKTYPE(c.drive, ok, kind);
    EXPECT_EQ(ok, c.want_ok) << c.name;
    EXPECT_EQ(kind, c.want_kind) << c.name;
  }
}

TEST_F(Probe, ScreenTypeLeavesABlankTextScreen) {
  struct Case {
    machine::Adapter adapter;
    int16_t want;
    uint8_t text_mode;
  };
  const Case cases[] = {
      {machine::Adapter::mono, 0, 7},
      {machine::Adapter::cga, 0, 3},
      {machine::Adapter::ega, 1, 3},
      {machine::Adapter::vga, 1, 3},
  };
  for (const auto& c : cases) {
    machine::Config cfg = machine::Config::defaults();
    cfg.adapter = c.adapter;
    cfg.drives[2].root = "";
    boot(cfg);
    // Without the pattern, the blank rows checked below could simply be left from booting.
    tm().fill_pattern();
    int16_t available = -1;
    windows::STYPE(available);
    const int name = static_cast<int>(c.adapter);
    EXPECT_EQ(available, c.want) << "adapter " << name;
    EXPECT_EQ(m().video().mode(), c.text_mode) << "adapter " << name;
    for (int r = 0; r < 25; ++r)
      EXPECT_EQ(tm().row(r), std::string(80, ' ')) << name << " row " << r;
  }
}

}  // namespace
