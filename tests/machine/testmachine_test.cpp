#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "testsupport/testmachine.h"

using testsupport::TestMachine;

TEST(TestMachine, RunsProgramsInTheMachine) {
  TestMachine tm;
  const std::string dir = tm.m().directory();
  EXPECT_EQ(std::getenv(machine::Machine::kEnvVar), dir);
  EXPECT_EQ(tm.run("/bin/sh", {"-c", "exit 3"}), 3);
  EXPECT_EQ(tm.run("/bin/sh", {"-c", "test \"$PCMACHINE\" = \"$0\"", dir}), 0);
  EXPECT_EQ(tm.run("/bin/sh", {"-c", "kill -9 $$"}), 128 + 9);
  EXPECT_EQ(tm.run("/nonexistent/program"), 127);
}

TEST(TestMachine, ScreenHelpersAndFolders) {
  std::string c_root, extra, dir;
  {
    TestMachine tm;
    c_root = tm.c_root();
    dir = tm.m().directory();
    EXPECT_NE(c_root, std::filesystem::current_path().string());
    extra = tm.make_dir("extra");
    tm.write_file(extra + "/sub/F.TXT", "abc");
    EXPECT_EQ(std::filesystem::file_size(extra + "/sub/F.TXT"), 3u);
    tm.fill_pattern();
    EXPECT_NE(tm.ch(0, 0), tm.ch(0, 1));
    EXPECT_NE(tm.row(0), tm.row(1));
    tm.fill_screen('#', 0x4F);
    EXPECT_EQ(tm.row(7), std::string(80, '#'));
    EXPECT_EQ(tm.attr(24, 79), 0x4F);
    EXPECT_EQ(tm.screen().size(), 25u * 81u - 1u);
    tm.keys("ab");
    tm.key(0, 0x3B);
    EXPECT_EQ(tm.m().keys_waiting(), 3);
  }
  EXPECT_FALSE(std::filesystem::exists(c_root));
  EXPECT_FALSE(std::filesystem::exists(extra));
  EXPECT_FALSE(std::filesystem::exists(dir));
  EXPECT_EQ(std::getenv(machine::Machine::kEnvVar), nullptr);
}
