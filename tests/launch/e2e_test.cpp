// Launches from the real main menu of the demo site: scrbuf, then start, with keys typed at
// the machine's key waits; the module programs are the demo's own, plus the probe where a
// test needs to see exactly what a program was handed.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "common/module_record.h"
#include "host/harness.h"
#include "testsupport/site.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A copy of the demo site, the machine's drive C:, removed afterwards.
class SiteCopy {
 public:
  SiteCopy() {
    std::string pattern = (fs::temp_directory_path() / "launch-site-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    path_ = pattern;
    fs::copy(PCSUITE_DEMO_SITE, path_, fs::copy_options::recursive);
  }
  ~SiteCopy() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  SiteCopy(const SiteCopy&) = delete;
  SiteCopy& operator=(const SiteCopy&) = delete;
  fs::path operator/(const std::string& rel) const { return fs::path(path_) / rel; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string extra_module() {
  common::ModuleRecord r = testsupport::site_module(5, "Extra Module", "EXTRA");
  r.disk_label = "Extra Diskette";
  return testsupport::module_file(r);
}

class LaunchFromMenu : public ::testing::Test {
 protected:
  void boot(machine::Adapter adapter = machine::Adapter::vga) {
    machine::Config cfg = host::Harness::config();
    cfg.adapter = adapter;
    cfg.drives[2].root = site_.path();
    boot(cfg);
  }
  // The site on diskette A:, booted from it; B: a drive with no diskette, no fixed disk.
  void boot_from_diskette() {
    machine::Config cfg = host::Harness::config();
    cfg.diskettes = 2;
    cfg.drives[0].present = cfg.drives[1].present = true;
    cfg.drives[0].root = site_.path();
    cfg.drives[1].root.clear();
    cfg.drives[2].present = false;
    cfg.boot_drive = 0;
    boot(cfg);
  }
  void boot(const machine::Config& cfg) {
    h_ = std::make_unique<host::Harness>(cfg);
    ASSERT_TRUE(h_->booted()) << h_->boot_error();
  }
  // Runs the service and the launcher and passes the logo.
  void start_launcher() {
    h_->run("scrbuf");
    h_->run("start");
    ASSERT_TRUE(shows("MAIN MENU", "{Enter}"));
  }
  host::Harness& h() { return *h_; }

  // Types keys and waits until the screen shows text and the machine waits for a key.
  bool shows(std::string_view text, std::string_view keys = "") {
    if (!keys.empty() && !h_->type(keys)) return false;
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (h_->wait_idle(1s) && h_->screen_utf8().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "waited for \"" << text << "\"; the screen shows:\n" << h_->screen_utf8();
    return false;
  }
  bool screen_has(std::string_view text) const {
    return h_->screen_utf8().find(text) != std::string::npos;
  }

  SiteCopy site_;

 private:
  std::unique_ptr<host::Harness> h_;
};

TEST_F(LaunchFromMenu, DemoSiteShowsItsLogoOnEveryAdapterThenTheMenu) {
  const struct {
    machine::Adapter adapter;
    uint8_t logo_mode;  // BIOS mode while the logo is up
  } cases[] = {{machine::Adapter::mono, 7},
               {machine::Adapter::cga, 4},
               {machine::Adapter::ega, 0x10},
               {machine::Adapter::vga, 0x10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.adapter));
    boot(c.adapter);
    h().run("scrbuf");
    h().run("start");
    ASSERT_TRUE(h().wait_idle());
    EXPECT_EQ(h().video_mode(), c.logo_mode);
    if (c.adapter == machine::Adapter::mono) {
      // The text logo shows the site's 2000 cells as they stand.
      const auto logo = h().read_file("C:\\MLOGO.BIN");
      ASSERT_TRUE(logo.has_value());
      std::string cells;
      for (int r = 0; r < 25; ++r)
        for (int col = 0; col < 80; ++col) {
          cells += static_cast<char>(h().ch(r, col));
          cells += static_cast<char>(h().attr(r, col));
        }
      EXPECT_EQ(cells, *logo);
    }
    ASSERT_TRUE(shows("MAIN MENU", "{Enter}"));
    for (const char* entry : {"General Ledger", "Notes", "Reports (through EXEC.BAT)",
                              "System Manager", "Exit to DOS"}) {
      EXPECT_TRUE(screen_has(entry)) << entry;
    }
    h().power_off();
  }
}

// Menu rows of the launcher: entry k at row 6 + k (from 0), its text from column 22.
int entry_row(int entry) { return 6 + entry; }

TEST_F(LaunchFromMenu, ModuleChainsBackToTheFirstStartsTable) {
  boot();
  start_launcher();
  ASSERT_TRUE(shows("Visits          1", "{Enter}"));
  EXPECT_TRUE(screen_has("General Ledger"));
  EXPECT_TRUE(screen_has("Module number   10"));
  EXPECT_TRUE(screen_has("Program drive   C:"));
  EXPECT_TRUE(screen_has("Version         3.4"));
  EXPECT_TRUE(screen_has("Work arrays     empty"));

  // Installed while the module runs: a returning start does not look for module files.
  ASSERT_TRUE(h().write_file("C:\\EXTRA.ID", extra_module()));
  ASSERT_TRUE(shows("MAIN MENU", "{Enter}"));
  EXPECT_FALSE(screen_has("Extra Module"));

  // The ledger's visit count (a simple field) survives; its journal (group B) does not.
  ASSERT_TRUE(shows("Visits          2", "{Enter}"));
  EXPECT_TRUE(screen_has("Work arrays     empty"));

  // KEEPER sees the first start's table and the name the ledger left in a group A array.
  ASSERT_TRUE(shows("MAIN MENU", "{Enter}"));
  ASSERT_TRUE(shows("Installed Modules", "{End}{Up}{Enter}"));
  EXPECT_TRUE(screen_has("Last module run: LEDGER"));
  EXPECT_TRUE(screen_has("10    General Ledger"));
  EXPECT_TRUE(screen_has("30    Reports (through EXEC.BAT)"));
  EXPECT_FALSE(screen_has("Extra Module"));
  ASSERT_TRUE(shows("MAIN MENU", "{PgUp}"));

  // A module without a subdirectory runs beside the launcher and reads the data drive.
  ASSERT_TRUE(shows("Notes in C:NOTES.TXT:", "{Home}{Down}{Enter}"));
  EXPECT_TRUE(screen_has("Module number   20"));
  ASSERT_TRUE(shows("MAIN MENU", "{Enter}"));
}

// Started from A: of two diskette drives, the data drive is B:; with no diskette in it a module
// finds no notes there and still hands back.
TEST_F(LaunchFromMenu, ModuleOnAnEmptyDataDiskette) {
  boot_from_diskette();
  start_launcher();
  ASSERT_TRUE(shows("No notes in B:NOTES.TXT", "{Home}{Down}{Enter}"));
  EXPECT_TRUE(screen_has("Data drive      B:"));
  ASSERT_TRUE(shows("MAIN MENU", "{Enter}"));
}

TEST_F(LaunchFromMenu, AbandonedLaunchBringsTheMenuBackOnTheSameEntry) {
  fs::remove(site_ / "NOTES.EXE");
  boot();
  start_launcher();
  ASSERT_TRUE(shows("The selected module cannot be found.", "{Down}{Enter}"));
  ASSERT_TRUE(shows("MAIN MENU", "{Esc}{Enter}"));
  EXPECT_FALSE(screen_has("cannot be found"));
  EXPECT_EQ(h().row(entry_row(2)).substr(22, 5), "Notes");
  EXPECT_EQ(h().attr(entry_row(2), 22), 112);  // the highlight bar
  EXPECT_EQ(h().attr(entry_row(1), 22), 10);
}

TEST_F(LaunchFromMenu, CommandFileModuleRunsAndTheLauncherComesBackWithAFirstStart) {
  boot();
  start_launcher();
  ASSERT_TRUE(shows("no COMMON block was handed over.", "{Down 2}{Enter}"));
  EXPECT_TRUE(screen_has("Directory       C:\\REPORTS"));
  EXPECT_EQ(h().read_file("C:\\EXEC.BAT"),
            "ECHO OFF\r\nCD .\\REPORTS\r\nREPORTS\r\nCD ..\r\nSTART\r\n");

  // A first start finds the module installed meanwhile, after the logo.
  ASSERT_TRUE(h().write_file("C:\\EXTRA.ID", extra_module()));
  ASSERT_TRUE(shows("MAIN MENU", "{Enter}{Wait}{Enter}"));
  EXPECT_TRUE(screen_has("Extra Module"));
}

TEST_F(LaunchFromMenu, CommandFileModuleFoundAsBatchRunsThroughTheCommandProcessor) {
  fs::remove(site_ / "REPORTS" / "REPORTS.EXE");
  fs::copy_file(fs::path(host::program_dir()) / "launch_modprobe", site_ / "REPORTS" / "PROBE.EXE");
  std::ofstream(site_ / "REPORTS/REPORTS.BAT", std::ios::binary) << "PROBE\r\n";
  boot();
  start_launcher();
  ASSERT_TRUE(shows("MAIN MENU", "{Down 2}{Enter}{Wait}{Enter}"));
  EXPECT_EQ(h().read_file("C:\\REPORTS\\RECEIVED.TXT"),
            "common=none\r\ndrive=C:\r\ndir=REPORTS\r\n");
  const auto command_file = h().read_file("C:\\EXEC.BAT");
  ASSERT_TRUE(command_file);
  EXPECT_NE(command_file->find("\r\nCD .\\REPORTS\r\n"), std::string::npos);
  EXPECT_NE(command_file->find(" /C REPORTS\r\nCD ..\r\nSTART\r\n"), std::string::npos);
}

}  // namespace
