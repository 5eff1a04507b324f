// Printing from a module: the demo's Reports, started from the MAIN MENU of pchost, prints the
// General Ledger's entries to the site's first output device (LPT1:) with the site's printer
// definition, and pchost sends the job where --printer says: a CUPS scheduler's raw and PDF
// queues, a folder, or nowhere (the printer is not ready).
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "ledger_file.h"
#include "pdf_check.h"
#include "testsupport/cupsd.h"
#include "testsupport/files.h"
#include "testsupport/tempdir.h"
#include "testsupport/tmux.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

std::string me() {
  const passwd* pw = ::getpwuid(::geteuid());
  return pw != nullptr ? pw->pw_name : "";
}

// A copy of the demo site whose ledger has two entries.
class ModulePrinting : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy(PCSUITE_DEMO_SITE, site(), fs::copy_options::recursive);
    std::ofstream(site() / "LEDGER.DAT", std::ios::binary)
        << "2" << std::string(demo::kLedgerRecord - 3, ' ') << "\r\n"
        << demo::encode_entry({"1000", "Cash", 12345, 3})
        << demo::encode_entry({"4000", "Sales", -12345, 1});
  }
  fs::path site() const { return fs::path(dir_.path()) / "site"; }

  // Reports from the MAIN MENU, its screen dumped, then the power-off; what pchost said.
  std::string print_reports(const std::string& printer_options) {
    const std::string dump = dir_.file("reports.txt");
    return testsupport::shell(std::string(PCHOST_BIN) +
                              " --headless --date 2027-01-05 --drive C:=" + site().string() + " " +
                              printer_options + " --keys '{Enter}{Down 2}{Enter}{Wait}{Dump " +
                              dump + "}{PowerOff}' 2>&1");
  }
  std::string reports_screen() const { return testsupport::file_text(dir_.file("reports.txt")); }

  testsupport::TempDir dir_{"pcsuite-module-print"};
};

// What Reports sends for the two entries with the demo's standard printer (ESC @ to set up,
// ESC E and ESC F around bold, a form feed at the end).
const std::string kRule(72, '-');
const std::string kReport =
    "\x1b@\x1b"
    "EDemo Company Ltd.\x1b"
    "F\r\n"
    "General Ledger, 01-05-2027\r\n"
    "\r\n"
    "\x1b"
    "ENo.  Account   Name                                   Balance  Postings\x1b"
    "F\r\n" +
    kRule + "\r\n" +
    "1    1000      Cash                                    123.45         3\r\n"
    "2    4000      Sales                                  -123.45         1\r\n" +
    kRule + "\r\n" +
    "\x1b"
    "ETotal                                                    0.00\x1b"
    "F\r\n"
    "\x0c\r\n";

TEST_F(ModulePrinting, ToARawCupsQueueAsTheModuleWroteIt) {
  testsupport::Cupsd cupsd({"dotmatrix"});
  if (!cupsd.why_not().empty()) {
    if (::geteuid() != 0) GTEST_SKIP() << cupsd.why_not();
    FAIL() << cupsd.why_not();
  }
  ::setenv("CUPS_SERVER", cupsd.socket().c_str(), 1);
  const std::string said = print_reports("--printer LPT1:=cups:dotmatrix");
  EXPECT_NE(reports_screen().find("Printed         2 entries of C:\\LEDGER.DAT"), std::string::npos)
      << said << reports_screen();
  const auto jobs = cupsd.wait_jobs(1);
  ASSERT_EQ(jobs.size(), 1u) << said;
  EXPECT_EQ(jobs[0].title, "REPORTS");
  EXPECT_EQ(jobs[0].user, me());
  EXPECT_EQ(jobs[0].data, kReport);
}

TEST_F(ModulePrinting, ToAPdfQueueAsPages) {
  testsupport::Cupsd cupsd({"office"});
  if (!cupsd.why_not().empty()) {
    if (::geteuid() != 0) GTEST_SKIP() << cupsd.why_not();
    FAIL() << cupsd.why_not();
  }
  ::setenv("CUPS_SERVER", cupsd.socket().c_str(), 1);
  const std::string said = print_reports("--printer LPT1:=pdf:cups:office");
  const auto jobs = cupsd.wait_jobs(1);
  ASSERT_EQ(jobs.size(), 1u) << said;
  EXPECT_EQ(jobs[0].title, "REPORTS");
  const std::string pdf = dir_.file("job.pdf");
  std::ofstream(pdf, std::ios::binary) << jobs[0].data;
  EXPECT_EQ(printing_test::pdf_field(pdf, "Pages"), "1") << "the form feed ends the one page";
  EXPECT_EQ(printing_test::pdf_field(pdf, "Title"), "REPORTS");
  const std::string text = testsupport::shell("pdftotext -layout '" + pdf + "' -");
  EXPECT_NE(text.find("Demo Company Ltd."), std::string::npos) << text;
  EXPECT_NE(text.find("Sales"), std::string::npos) << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << "no control string shows";
  EXPECT_NE(testsupport::shell("pdffonts '" + pdf + "'").find("Bold"), std::string::npos);
}

TEST_F(ModulePrinting, IntoAFolderOrNowhere) {
  const std::string prints = dir_.file("prints");
  fs::create_directory(prints);
  const std::string said = print_reports("--printer LPT1:=text:" + prints + "/");
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(prints)) files.push_back(e.path().filename());
  ASSERT_EQ(files.size(), 1u) << said;
  EXPECT_TRUE(files[0].ends_with("-LPT1-REPORTS-" + me() + ".txt")) << files[0];
  const std::string text = testsupport::file_text(prints + "/" + files[0]);
  EXPECT_EQ(text.rfind("Demo Company Ltd.\nGeneral Ledger, 01-05-2027\n", 0), 0u) << text;

  print_reports("");
  EXPECT_NE(reports_screen().find("Not printed     the printer is not ready"), std::string::npos)
      << reports_screen();
}

}  // namespace
