// ChainTo between two programs: the same process, the COMMON bytes there and back, no
// descriptor or variable left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "chainlog.h"
#include "testsupport/testmachine.h"

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(slurp(path));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

TEST(Chain, HandsTheCommonBytesOverAndBackInTheSameProcess) {
  testsupport::TestMachine tm;
  ASSERT_EQ(tm.run("pcschna", {"300"}), 0);
  const std::string root = tm.c_root() + "/";
  const auto a1 = read_lines(root + "A1.TXT");
  const auto b = read_lines(root + "B.TXT");
  const auto a2 = read_lines(root + "A2.TXT");
  ASSERT_EQ(a1.size(), 3u);
  ASSERT_EQ(b.size(), 3u);
  ASSERT_EQ(a2.size(), 3u);

  std::vector<uint8_t> sent = chainlog::pattern(300);
  EXPECT_EQ(a1[2], "got ");
  EXPECT_EQ(b[2], "got " + chainlog::hex(sent));
  std::reverse(sent.begin(), sent.end());
  EXPECT_EQ(a2[2], "got " + chainlog::hex(sent));

  EXPECT_EQ(b[0], a1[0]);  // execve: the pid stays
  EXPECT_EQ(a2[0], a1[0]);
  for (const auto* log : {&a1, &b, &a2}) EXPECT_EQ((*log)[1], "fdvar unset");
  EXPECT_EQ(read_lines(root + "BFD.TXT"), std::vector<std::string>{"fd closed"});
  EXPECT_EQ(slurp(root + "OPEN.TXT"), "left open\r\n");  // files closed before the exec
}

TEST(Chain, AProgramStartedAnyOtherWayReceivesNone) {
  testsupport::TestMachine tm;
  ASSERT_EQ(tm.run("pcschnb", {"report"}), 0);
  EXPECT_EQ(read_lines(tm.c_root() + "/B.TXT")[2], "got ");
}

TEST(Chain, TheCurrentDirectoryComesBeforeTheProgramPath) {
  testsupport::TestMachine tm;
  // Any host executable can be NAME.EXE; this one copies the hand-over it was given.
  const std::string script = tm.c_root() + "/PCSCHNB.EXE";
  tm.write_file(script,
                "#!/bin/sh\ncat \"/dev/fd/$PC_COMMON_FD\" > \"" + tm.c_root() + "/GOT.BIN\"\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  ASSERT_EQ(tm.run("pcschna", {"5"}), 0);
  const std::vector<uint8_t> sent = chainlog::pattern(5);
  EXPECT_EQ(slurp(tm.c_root() + "/GOT.BIN"), std::string(sent.begin(), sent.end()));
  EXPECT_FALSE(std::filesystem::exists(tm.c_root() + "/B.TXT"));
}

TEST(Chain, AProgramNotFoundIsFileNotFound) {
  testsupport::TestMachine tm;
  EXPECT_EQ(tm.run("pcschna", {"missing"}), static_cast<int>(pc::RtError::file_not_found));
  // Under a trap the handler runs, and the program still ends: there is nothing to return to.
  EXPECT_EQ(tm.run("pcschna", {"trapped"}), static_cast<int>(pc::RtError::file_not_found));
  EXPECT_EQ(read_lines(tm.c_root() + "/TRAPPED.TXT"), std::vector<std::string>{"File not found"});
}

}  // namespace
