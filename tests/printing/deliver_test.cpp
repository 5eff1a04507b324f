// Jobs into a folder and into a command.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "printing/deliver.h"
#include "testsupport/files.h"
#include "testsupport/tempdir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using printing::Format;
using printing::Port;
using printing::SinkKind;

// Delivers jobs into folders and shell commands and checks the files, messages and processes that
// result. The helper gives its jobs one fixed port, title, user and finishing time, so the names
// of the files they become can be written out in full. Delivering the same job twice therefore
// collides on purpose, which is how the numbering of names is tested.
printing::Job job(std::string data) {
  printing::Job j;
  j.port = Port::lpt2;
  j.title = "LEDGER";
  j.user = "alice";
  std::tm tm{};
  // tm counts years from 1900 and months from 0, so 127 and 0 are January 2027.
  tm.tm_year = 127;
  tm.tm_mon = 0;
  tm.tm_mday = 5;
  tm.tm_hour = 14;
  tm.tm_min = 30;
  tm.tm_sec = 12;
  // Lets mktime decide on daylight saving. The time is local, so the expected 143012 holds in any
  // zone as long as the file name is also made from local time.
  tm.tm_isdst = -1;
  j.finished = std::mktime(&tm);
  j.data = std::move(data);
  return j;
}

printing::Target target(SinkKind kind, std::string where, Format format = Format::raw) {
  return {kind, format, std::move(where)};
}

TEST(PrinterFiles, NamesTellWhenWhereWhatAndWho) {
  EXPECT_EQ(printing::job_file_name(job(""), Format::raw), "20270105-143012-LPT2-LEDGER-alice.prn");
  auto odd = job("");
  // A leading dot, the slash and the blank each become an underscore while the second dot stays:
  // "../x y" turns into "_._x_y". The name can then neither leave the folder nor be hidden.
  odd.title = "../x y";
  odd.user = ".hidden";
  EXPECT_EQ(printing::job_file_name(odd, Format::pdf), "20270105-143012-LPT2-_._x_y-_hidden.pdf");
}

TEST(PrinterFolder, OneNewFileAJobNeverOverAnother) {
  testsupport::TempDir dir("pcsuite-prints");
  const auto t = target(SinkKind::folder, dir.path() + "/");
  // The NUL and the 0xff show that raw delivery treats the job as bytes, not as text; the s suffix
  // keeps the NUL in the string.
  const std::string bytes =
      "\x1b"
      "EBold\x1b"
      "F\r\n\x0c\x00\xff"s;
  std::string error;
  ASSERT_TRUE(printing::deliver(t, job(bytes), {}, error)) << error;
  ASSERT_TRUE(printing::deliver(t, job("second"), {}, error)) << error;
  // The "-2" file comes first because '-' sorts before '.'.
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"20270105-143012-LPT2-LEDGER-alice-2.prn",
                                                   "20270105-143012-LPT2-LEDGER-alice.prn"}));
  EXPECT_EQ(testsupport::file_text(dir.file("20270105-143012-LPT2-LEDGER-alice.prn")), bytes)
      << "raw: the bytes as written";
  EXPECT_EQ(testsupport::file_text(dir.file("20270105-143012-LPT2-LEDGER-alice-2.prn")), "second");

  // The text job ends in .txt, so it does not collide with the .prn files and gets no number.
  const auto text = target(SinkKind::folder, dir.path() + "/", Format::text);
  ASSERT_TRUE(printing::deliver(text, job("caf\x82\r\n"), {}, error)) << error;
  EXPECT_EQ(testsupport::file_text(dir.file("20270105-143012-LPT2-LEDGER-alice.txt")), "café\n");
}

TEST(PrinterFolder, ALinkWhereTheJobWouldGoIsLeftAlone) {
  testsupport::TempDir dir("pcsuite-prints");
  testsupport::TempDir victim("pcsuite-victim");
  const std::string precious = victim.file("precious");
  std::ofstream(precious) << "keep";
  // The link occupies the name the job would get first. Opening that name in the ordinary way
  // would follow the link and overwrite the other file; the job must treat the name as taken and
  // move on to "-2".
  fs::create_symlink(precious, dir.file("20270105-143012-LPT2-LEDGER-alice.prn"));
  std::string error;
  ASSERT_TRUE(printing::deliver(target(SinkKind::folder, dir.path() + "/"), job("job"), {}, error))
      << error;
  EXPECT_EQ(testsupport::file_text(precious), "keep");
  EXPECT_EQ(testsupport::file_text(dir.file("20270105-143012-LPT2-LEDGER-alice-2.prn")), "job");
}

TEST(PrinterFolder, FailuresNameTheFolderAndLeaveNothing) {
  testsupport::TempDir dir("pcsuite-prints");
  std::string error;
  EXPECT_FALSE(
      printing::deliver(target(SinkKind::folder, dir.file("none") + "/"), job("x"), {}, error));
  EXPECT_EQ(error, dir.file("none") + "/: No such file or directory");
  // The folder is still missing here, so success shows that an empty job is finished before its
  // target matters.
  EXPECT_TRUE(
      printing::deliver(target(SinkKind::folder, dir.file("none") + "/"), job(""), {}, error))
      << "an empty job goes nowhere, and fails nowhere";
  EXPECT_TRUE(dir.names().empty());
}

TEST(PrinterCommand, TheJobOnStandardInputItsNamesInTheEnvironment) {
  testsupport::TempDir dir("pcsuite-cmd");
  const std::string out = dir.file("out");
  auto j = job("hello\r\n");
  // If the title were pasted into the command line, the shell would run the touch and the file
  // would appear. Passed as an environment variable and expanded inside double quotes, it stays
  // plain text.
  j.title = "$(touch " + dir.file("pwned") + ")";
  const auto t =
      target(SinkKind::command,
             "cat >'" + out +
                 "'; printf '%s|%s|%s|%s' \"$PCSUITE_JOB_TITLE\" "
                 "\"$PCSUITE_JOB_USER\" \"$PCSUITE_JOB_PORT\" \"$PCSUITE_JOB_FORMAT\" >'" +
                 out + ".env'");
  std::string error;
  ASSERT_TRUE(printing::deliver(t, j, {}, error)) << error;
  EXPECT_EQ(testsupport::file_text(out), "hello\r\n");
  EXPECT_EQ(testsupport::file_text(out + ".env"), j.title + "|alice|LPT2|raw");
  EXPECT_FALSE(fs::exists(dir.file("pwned"))) << "a title is data, never part of the command";
}

TEST(PrinterCommand, AFailureSaysWhy) {
  std::string error;
  EXPECT_FALSE(printing::deliver(
      target(SinkKind::command, "cat >/dev/null; echo 'lpr: no such queue' >&2; exit 3"), job("x"),
      {}, error));
  // The message joins the command, its exit status and what it wrote to standard error, without
  // the closing newline.
  EXPECT_EQ(error,
            "'cat >/dev/null; echo 'lpr: no such queue' >&2; exit 3' failed with status 3: lpr: no "
            "such queue");
}

TEST(PrinterCommand, OneThatHangsIsEndedWithItsChildren) {
  testsupport::TempDir dir("pcsuite-cmd");
  const std::string late = dir.file("late");
  printing::DeliverOptions options;
  options.command_time = std::chrono::milliseconds(200);
  std::string error;
  // The subshell in the background would create the file after one second, well past the limit of
  // 200 ms. Ending just the shell would leave it running, so the test sleeps until 1.5 seconds
  // have gone by before it looks for the file.
  const auto t = target(SinkKind::command, "(sleep 1; touch '" + late + "') & wait");
  EXPECT_FALSE(printing::deliver(t, job("x"), options, error));
  EXPECT_EQ(error, "'" + t.where + "' did not finish within 200 ms; ended");
  ::usleep(1'500'000);
  EXPECT_FALSE(fs::exists(late)) << "the pipeline's processes went with it";
}

}  // namespace
