/*
 * Checks that a TestMachine is a machine other programs can find and run in, and that nothing of
 * it stays behind. The first two tests use the helpers in process and then look at the environment
 * and the file system. The last one forks, because only a second process can end without
 * destructors and still be examined from outside, with its paths coming back through a pipe.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "machine/directory.h"
#include "machine/keyboard.h"
#include "testsupport/testmachine.h"

using testsupport::TestMachine;

TEST(TestMachine, RunsProgramsInTheMachine) {
  TestMachine tm;
  const std::string dir = tm.m().directory();
  EXPECT_EQ(std::getenv(machine::kEnvVar), dir);
  EXPECT_EQ(tm.run("/bin/sh", {"-c", "exit 3"}), 3);
  EXPECT_EQ(tm.run("/bin/sh", {"-c", "test \"$PCMACHINE\" = \"$0\"", dir}), 0);
  // A program killed by a signal reports 128 plus the signal number, here 137, and one that cannot
  // be started reports 127.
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
    // 25 rows of 80 characters with 24 separators between them: 2000 + 24 = 2024.
    EXPECT_EQ(tm.screen().size(), 25u * 81u - 1u);
    tm.keys("ab");
    tm.key(0, 0x3B);
    EXPECT_EQ(tm.m().keyboard().keys_waiting(), 3);
  }
  EXPECT_FALSE(std::filesystem::exists(c_root));
  EXPECT_FALSE(std::filesystem::exists(extra));
  EXPECT_FALSE(std::filesystem::exists(dir));
  EXPECT_EQ(std::getenv(machine::kEnvVar), nullptr);
}

TEST(TestMachine, ExitWithoutDestructorsLeavesNothingBehind) {
  TestMachine parent;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    auto* tm = new TestMachine();  // never destroyed: the process ends with exit()
    const std::string both = tm->c_root() + "\n" + tm->m().directory();
    if (::write(fds[1], both.data(), both.size()) < 0) ::_exit(2);
    std::exit(0);
  }
  ::close(fds[1]);
  char buf[8192];
  // The parent's write end is closed by now, so a child that dies before writing gives n = 0 here
  // instead of a read that never returns.
  const ssize_t n = ::read(fds[0], buf, sizeof buf);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_GT(n, 0);
  const std::string both(buf, static_cast<size_t>(n));
  const std::string c_root = both.substr(0, both.find('\n'));
  const std::string dir = both.substr(both.find('\n') + 1);
  EXPECT_FALSE(std::filesystem::exists(c_root));
  EXPECT_FALSE(std::filesystem::exists(dir));
  // The parent's machine, inherited by the child, is still there.
  EXPECT_TRUE(std::filesystem::exists(parent.m().directory()));
  EXPECT_TRUE(std::filesystem::exists(parent.c_root()));
  EXPECT_TRUE(parent.m().powered());
}
