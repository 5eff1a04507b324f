// The host's spooler, with the machine's side of the printer socket played by the test.
#include "spooler.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "machine/fd.h"
#include "machine/printer_port.h"
#include "testsupport/files.h"
#include "testsupport/tempdir.h"

namespace {

using machine::Fd;
using namespace std::chrono_literals;

// Drives a real spooler over a Unix socket in a temporary folder. The done callback and the tests
// share done_, so both touch it only while holding mu_.
class SpoolerTest : public ::testing::Test {
 protected:
  // LPT1 prints into the out_ folder, which printed() reads back. LPT2 stays unmapped when lpt2 is
  // empty, and the not-ready test relies on that.
  void start(std::chrono::milliseconds idle = 0ms, const std::string& lpt2 = "") {
    host::Spooler::Settings s;
    std::string error;
    s.map.set(*printing::parse_mapping("LPT1:=" + out_.path() + "/", "/", error));
    if (!lpt2.empty()) s.map.set(*printing::parse_mapping("LPT2:=" + lpt2, "/", error));
    s.idle = idle;
    s.user = "alice";
    s.done = [this](const host::PrintedJob& j) {
      std::lock_guard lock(mu_);
      done_.push_back(j);
      cv_.notify_all();
    };
    spooler_ = host::Spooler::start(socket_, std::move(s), error);
    ASSERT_TRUE(spooler_) << error;
  }
  // The machine's side: connects, says who it is and returns the connection after the answer.
  Fd open(const std::string& header, char& answer) const {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Zeroing the address and copying at most one byte less than sun_path holds keeps the path
    // terminated, since string::copy adds no null itself.
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    socket_.copy(a.sun_path, sizeof a.sun_path - 1);
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
    // MSG_NOSIGNAL turns a connection closed by the spooler into a failed expectation instead of a
    // SIGPIPE that would end the whole test program.
    EXPECT_EQ(::send(fd.get(), header.data(), header.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(header.size()));
    answer = 0;
    // An answer of 0 means that no byte came, for instance because the spooler closed the
    // connection.
    if (::recv(fd.get(), &answer, 1, 0) != 1) answer = 0;
    return fd;
  }
  static void write(const Fd& fd, std::string_view bytes) {
    // ASSERT_EQ returns from the function on failure, so it needs a void one; open() returns an Fd
    // and has to use EXPECT_EQ.
    ASSERT_EQ(::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  std::vector<host::PrintedJob> wait_done(std::size_t n) {
    std::unique_lock lock(mu_);
    // Gives up after 20 seconds and returns whatever has arrived, so callers check the size before
    // indexing.
    cv_.wait_for(lock, 20s, [&] { return done_.size() >= n; });
    return done_;
  }
  // What the output folder's files hold, sorted.
  std::vector<std::string> printed() const {
    std::vector<std::string> out;
    for (const auto& name : out_.names()) out.push_back(testsupport::file_text(out_.file(name)));
    std::sort(out.begin(), out.end());
    return out;
  }

  testsupport::TempDir dir_{"pcsuite-spool"};
  testsupport::TempDir out_{"pcsuite-prints"};
  // Built from dir_, so it must stay declared after it.
  std::string socket_ = dir_.file(std::string(machine::printer_port::kSocketName));
  std::unique_ptr<host::Spooler> spooler_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<host::PrintedJob> done_;
};

TEST_F(SpoolerTest, AJobIsWhatAProgramWritesBetweenOpenAndClose) {
  start();
  char answer = 0;
  {
    // The inner scope closes the connection, and that close is what ends the job. The two writes
    // below therefore come out as one file.
    const Fd fd = open("LPT1 LEDGER\n", answer);
    ASSERT_EQ(answer, machine::printer_port::kReady);
    write(fd, "Page one\r\n\f");
    write(fd, "Page two\r\n\f");
  }
  {
    const Fd fd = open("PRN REPORTS\n", answer);
    ASSERT_EQ(answer, machine::printer_port::kReady) << "PRN is LPT1";
    write(fd, "second");
  }
  const auto jobs = wait_done(2);
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].title, "LEDGER");
  EXPECT_EQ(jobs[0].error, "");
  EXPECT_EQ(jobs[1].title, "REPORTS");
  EXPECT_EQ(printed(), (std::vector<std::string>{"Page one\r\n\fPage two\r\n\f", "second"}));
  EXPECT_EQ(spooler_->jobs().size(), 2u);
}

TEST_F(SpoolerTest, APortWithoutAPrinterIsNotReady) {
  start();
  char answer = 0;
  // The returned Fd is a temporary, so each of these connections closes at the end of its
  // statement.
  open("LPT2 LEDGER\n", answer);
  EXPECT_EQ(answer, machine::printer_port::kNotReady);
  open("LPT9 LEDGER\n", answer);
  EXPECT_EQ(answer, machine::printer_port::kNotReady);
  open(std::string(100, 'x'), answer);
  EXPECT_EQ(answer, 0) << "a line too long for a header is dropped without an answer";
}

TEST_F(SpoolerTest, AQuietProgramsJobEndsAfterTheIdleTime) {
  start(200ms);
  char answer = 0;
  const Fd fd = open("LPT1 NOTES\n", answer);
  ASSERT_EQ(answer, machine::printer_port::kReady);
  write(fd, "first");
  // Waiting here keeps the two writes apart: sent at once, both could fall within the same 200 ms
  // and become one job.
  ASSERT_EQ(wait_done(1).size(), 1u) << "ended while its program still holds the printer";
  // No new header is sent; the same connection simply starts a second job, which gets its own
  // file.
  write(fd, "second");
  ASSERT_EQ(wait_done(2).size(), 2u);
  EXPECT_EQ(printed(), (std::vector<std::string>{"first", "second"}));
}

TEST_F(SpoolerTest, FinishDeliversWhatIsStillOpen) {
  start();
  char answer = 0;
  const Fd fd = open("LPT1 LEDGER\n", answer);
  write(fd, "unclosed");
  // fd is still open here, so finish() has to end the job. The folder is read straight afterwards
  // without wait_done(), so the output must be complete when finish() returns.
  spooler_->finish();
  EXPECT_EQ(printed(), (std::vector<std::string>{"unclosed"}));
}

TEST_F(SpoolerTest, AFailureIsReportedAndTheJobKeptForItsPdf) {
  // The command drains its input before failing, and its stderr text and exit status both reappear
  // in the message checked below.
  start(0ms, "|cat >/dev/null; echo 'no paper' >&2; exit 1");
  char answer = 0;
  {
    const Fd fd = open("LPT2 LEDGER\n", answer);
    // The literal is split because a hex escape takes every hex digit that follows: "\x1bEB" would
    // be read as one number, while "\x1b" "EB" is the escape byte and two letters.
    write(fd,
          "\x1b"
          "EBold\x1b"
          "F\r\nline\r\n");
  }
  const auto jobs = wait_done(1);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(host::printout_failed(jobs[0]),
            "Not printed: LEDGER on LPT2. 'cat >/dev/null; echo 'no paper' >&2; exit 1' failed "
            "with status 1: no paper");
  std::string pdf, name;
  ASSERT_TRUE(spooler_->pdf(jobs[0].id, pdf, name));
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(pdf.rfind("%PDF-", 0), 0u);
  EXPECT_TRUE(name.ends_with("-LPT2-LEDGER-alice.pdf")) << name;
  EXPECT_TRUE(host::printout_label(jobs[0]).ends_with(" LEDGER on LPT2 (not printed)"));
  EXPECT_FALSE(spooler_->pdf(jobs[0].id + 1, pdf, name));
}

TEST(SpoolerMap, TheSiteFileThenTheCommandLine) {
  testsupport::TempDir site("pcsuite-site");
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before machine_printers() reads it.
  std::ofstream(site.file("printers.conf")) << "LPT1:=cups:Office\nLPT2:=cups:Back\n";
  std::string error;
  // A mapping with nothing after the equals sign still parses, and it removes the port's printer.
  const auto lpt2 = printing::parse_mapping("LPT2:=", "/", error);
  printing::PrinterMap map;
  ASSERT_TRUE(host::machine_printers(site.path(), {*lpt2}, map, error)) << error;
  ASSERT_NE(map.find(printing::Port::lpt1), nullptr);
  EXPECT_EQ(map.find(printing::Port::lpt2), nullptr) << "the command line takes it away";
  // Reopening truncates the file, so the LPT3 line is all that is left. Its relative folder is
  // resolved against the site folder, as the expected error shows.
  std::ofstream(site.file("printers.conf")) << "LPT3:=gone/\n";
  EXPECT_FALSE(host::machine_printers(site.path(), {}, map, error));
  EXPECT_EQ(error,
            site.file("printers.conf") + ": LPT3:=" + site.file("gone") + "/: no such folder");
}

}  // namespace
