// Jobs through a real CUPS scheduler, to a raw queue and to one that takes PDF.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <fstream>

#include "pdf_check.h"
#include "printing/deliver.h"
#include "testsupport/cupsd.h"
#include "testsupport/tempdir.h"
#include "testsupport/tmux.h"

namespace {

using printing::Format;
using printing::SinkKind;

// Sends jobs through printing::deliver to a scheduler started for the test, then reads back what
// arrived in its queues. The fixture points CUPS_SERVER at that scheduler's socket before a test
// body runs, so deliveries go there and not to the machine's own printers. Jobs carry the
// effective user's account name, and the raw test expects the same name back from the queue.
std::string me() {
  const passwd* pw = ::getpwuid(::geteuid());
  return pw != nullptr ? pw->pw_name : "";
}

class PrinterCups : public ::testing::Test {
 protected:
  // When the scheduler cannot start, an ordinary user's run is skipped, but root's run fails, so a
  // broken setup does not pass unnoticed there. The variable is set again before each test, which
  // also undoes the false address the last test leaves in the environment.
  void SetUp() override {
    if (!cupsd_.why_not().empty()) {
      if (::geteuid() != 0) GTEST_SKIP() << cupsd_.why_not();
      FAIL() << cupsd_.why_not();
    }
    ::setenv("CUPS_SERVER", cupsd_.socket().c_str(), 1);
  }
  static printing::Job job(std::string data) {
    printing::Job j;
    j.title = "LEDGER";
    j.user = me();
    j.data = std::move(data);
    return j;
  }

  testsupport::Cupsd cupsd_{{"dotmatrix", "office"}};
};

TEST_F(PrinterCups, ARawQueueGetsTheBytesAsWrittenUnderTheModulesName) {
  const std::string bytes(
      "\x1b@\x1b"
      "EDemo\x1b"
      "F\r\n\xC9\xCD\xBB\r\n\x0c",
      17);
  std::string error;
  ASSERT_TRUE(printing::deliver({SinkKind::cups, Format::raw, "dotmatrix"}, job(bytes), {}, error))
      << error;
  const auto jobs = cupsd_.wait_jobs(1);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].queue, "dotmatrix");
  EXPECT_EQ(jobs[0].title, "LEDGER");
  EXPECT_EQ(jobs[0].user, me());
  EXPECT_EQ(jobs[0].data, bytes);
}

TEST_F(PrinterCups, APdfQueueGetsThePages) {
  std::string error;
  ASSERT_TRUE(printing::deliver({SinkKind::cups, Format::pdf, "office"},
                                job("\x1b"
                                    "EPage one\x1b"
                                    "F\r\n\x0cPage two\r\n\x0c"),
                                {}, error))
      << error;
  const auto jobs = cupsd_.wait_jobs(1);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].title, "LEDGER");
  testsupport::TempDir dir("pcsuite-cups-pdf");
  std::ofstream(dir.file("job.pdf"), std::ios::binary) << jobs[0].data;
  EXPECT_EQ(printing_test::pdf_field(dir.file("job.pdf"), "Pages"), "2");
  // pdftotext ends a page with a form feed, hence the \f after the text.
  EXPECT_EQ(testsupport::shell("pdftotext -f 2 -l 2 " + dir.file("job.pdf") + " -"),
            "Page two\n\n\f");
}

// Two failures are told apart: a scheduler that answers but lacks the queue, and a socket nobody
// listens on.
TEST_F(PrinterCups, AQueueOrServerThatIsNotThereFailsTheJob) {
  std::string error;
  EXPECT_FALSE(printing::deliver({SinkKind::cups, Format::raw, "nowhere"}, job("x"), {}, error));
  EXPECT_EQ(error, "the CUPS server " + cupsd_.socket() + " has no queue nowhere");
  ::setenv("CUPS_SERVER", "/nonexistent/cups.sock", 1);
  EXPECT_FALSE(printing::deliver({SinkKind::cups, Format::raw, "dotmatrix"}, job("x"), {}, error));
  // Just the beginning is compared, because the reason after the colon comes from the system or
  // the CUPS library.
  EXPECT_EQ(error.rfind("cannot reach the CUPS server /nonexistent/cups.sock: ", 0), 0u) << error;
}

}  // namespace
