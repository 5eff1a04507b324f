// Site files the launcher cannot read, and a disk with no room for the command file.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "machine/keyboard.h"
#include "site.h"

namespace {

using faults::Site;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

void unreadable(Site& s, const std::string& file) {
  const std::string path = s.h().drive_root('C') + "/" + file;
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  // The point of the test: the file exists but this process (and the launcher) cannot read it.
  ASSERT_FALSE(std::ifstream(path).is_open()) << "still readable: " << path;
}

void three_modules(Site& s) {
  s.two_modules();
  s.add_module("NOTES.ID", 30, "Notes", "NOTES");
  s.program("NOTES.EXE");
}

// A module description file that cannot be read is no module: the others are listed and
// work, and the user sees no message about it.
TEST(FileFaults, UnreadableModuleFileIsLeftOut) {
  faults::in_child(faults::without_file_override, [] {
    Site s;
    ASSERT_TRUE(s.booted()) << s.h().boot_error();
    three_modules(s);
    unreadable(s, "LEDGER.ID");
    s.h().run("scrbuf");
    s.h().run("start");
    ASSERT_TRUE(s.h().wait_idle());
    ASSERT_TRUE(s.on_main_menu()) << s.h().screen_utf8();
    EXPECT_EQ(s.h().line(7), "                    │ Payroll                            │");
    EXPECT_EQ(s.h().line(8), "                    │ Notes                              │");
    EXPECT_EQ(s.h().line(9), "                    │ Exit to DOS                        │");
    EXPECT_EQ(s.find_row("General Ledger"), -1);
    ASSERT_TRUE(s.h().type("{Down}{Enter}"));  // Notes, chained to and back
    ASSERT_TRUE(s.h().wait_idle());
    EXPECT_TRUE(s.on_main_menu());
    EXPECT_TRUE(s.h().read_file("C:\\VISIT1.TXT"));
    ASSERT_TRUE(s.h().type("{PgUp}{Enter}"));
    const auto rc = s.h().wait_done(5s);
    ASSERT_TRUE(rc);
    EXPECT_EQ(*rc, 0);
  });
}

// A control file that cannot be read ends the launcher before any screen of its own, with
// the run-time's message on the screen and on standard error, and its error number.
TEST(FileFaults, UnreadableControlFileEndsWithAMessage) {
  faults::in_child(faults::without_file_override, [] {
    Site s;
    ASSERT_TRUE(s.booted()) << s.h().boot_error();
    three_modules(s);
    ASSERT_TRUE(s.h().write_file("C:\\CONTROL.FIL", "Site\r\nC:\r\n"));
    unreadable(s, "CONTROL.FIL");
    s.h().run("scrbuf");
    s.h().run("start");
    const auto rc = s.h().wait_done(5s);
    ASSERT_TRUE(rc);
    EXPECT_EQ(*rc, 70);
    EXPECT_EQ(s.h().line(0), "Permission denied (CONTROL.FIL)");
    for (int r = 1; r < 25; ++r) EXPECT_EQ(s.h().line(r), "") << r;
    EXPECT_EQ(s.h().programs_run(), 2);  // scrbuf and start, nothing after
  });
}

// The site on a full disk when the command file is written: the launcher ends with "Disk
// full" (the run-time's message, written where the cursor stood), no keys are queued, so DOS
// runs no command file, and the command file of the launch before is left as it was, with no
// half-written one beside it.
TEST(FileFaults, FullDiskWhenTheCommandFileIsWritten) {
  faults::in_child(faults::with_own_mounts, [] {
    const std::string dir =
        (fs::temp_directory_path() / ("faults-full-" + std::to_string(::getpid()))).string();
    fs::create_directories(dir);
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) {
      fs::remove(dir);
      GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    {
      machine::Config cfg = host::Harness::config();
      cfg.drives[2].root = dir;
      Site s(cfg);
      ASSERT_TRUE(s.booted()) << s.h().boot_error();
      s.add_module("TINY.ID", 5, "Tiny", "TINY", 1);
      s.add_module("OTHER.ID", 6, "Other", "TINY", 1);
      ASSERT_TRUE(s.h().write_file("C:\\TINY.BAT", "ECHO tiny ran\r\n"));
      const std::string before = "ECHO OFF\r\nOTHER\r\nSTART\r\n";
      ASSERT_TRUE(s.h().write_file("C:\\EXEC.BAT", before));
      {
        std::ofstream fill(dir + "/FILL.DAT", std::ios::binary);
        const std::string block(4096, 'x');
        while (fill.write(block.data(), static_cast<std::streamsize>(block.size()))) {
        }
      }
      s.h().run("scrbuf");
      s.h().run("start");
      ASSERT_TRUE(s.h().wait_idle());
      ASSERT_TRUE(s.on_main_menu()) << s.h().screen_utf8();
      ASSERT_TRUE(s.h().type("{Enter}"));
      const auto rc = s.h().wait_done(5s);
      ASSERT_TRUE(rc);
      EXPECT_EQ(*rc, 61);
      // The message stands at the start of the line after the cursor, over the menu.
      const int row = s.find_row("Disk full");
      ASSERT_GE(row, 0) << s.h().screen_utf8();
      EXPECT_EQ(s.h().line(row).rfind("Disk full (EXEC.BAT)", 0), 0u);
      EXPECT_EQ(s.h().programs_run(), 2);
      EXPECT_EQ(s.h().m().keyboard().keys_waiting(), 0);
      EXPECT_EQ(s.find_row("tiny ran"), -1);
      EXPECT_EQ(s.h().read_file("C:\\EXEC.BAT"), before);
      for (const auto& e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find("EXEC.BAT."), std::string::npos) << e.path();
      s.h().power_off();
    }
    ::umount2(dir.c_str(), MNT_DETACH);
    fs::remove(dir);
  });
}

}  // namespace
