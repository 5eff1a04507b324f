// The launcher run as a program on a booted machine: scrbuf, then start, keys typed as a user
// types them, the screen read back.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "common/launcher_status.h"
#include "common/module_record.h"
#include "host/harness.h"
#include "machine/keyboard.h"
#include "machine/memory.h"
#include "machine/video.h"
#include "pcservices/video.h"
#include "testsupport/site.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Attribute bytes as letters, so a row's colours can be written out beside its text.
std::string attr_letters(const std::string& attrs) {
  static const std::map<uint8_t, char> kLetters{{7, '.'},  {10, 'g'}, {11, 'c'}, {14, 'y'},
                                                {15, 'w'}, {30, 'b'}, {31, 'B'}, {112, 'R'}};
  std::string out;
  for (char a : attrs) {
    auto it = kLetters.find(static_cast<uint8_t>(a));
    // An attribute without a letter becomes '?', so it shows up as a mismatch in its own column.
    out.push_back(it == kLetters.end() ? '?' : it->second);
  }
  return out;
}

// Holds the machine and the steps the launcher tests share. The order is boot, then files on the
// drive, then start, then keys; start and type return once the machine is idle, so the screen can
// be read straight after them. An ASSERT that fails inside a helper leaves only that helper, and
// the test goes on.
class Launcher : public ::testing::Test {
 protected:
  // May be called again within a test: the new machine replaces the old one, so modules and files
  // have to be set up again after each boot.
  void boot(const machine::Config& cfg = host::Harness::config()) {
    h_ = std::make_unique<host::Harness>(cfg);
    ASSERT_TRUE(h_->booted()) << h_->boot_error();
  }
  // Valid only after boot, since the pointer is empty until then.
  host::Harness& h() { return *h_; }

  // Writes the module's record to the root of C:, whatever subdirectory it names; the subdirectory
  // only tells where the program lies. A menu_flag of 0 keeps the module off the menu.
  void add_module(const std::string& file, int16_t number, const std::string& text,
                  const std::string& subdir = "", const std::string& program = "PROG",
                  uint8_t menu_flag = 1) {
    common::ModuleRecord r = testsupport::site_module(number, text, program);
    r.disk_label = text + " Disk";
    r.subdirectory = subdir;
    r.menu_flag = menu_flag;
    ASSERT_TRUE(h().write_file("C:\\" + file, testsupport::module_file(r)));
  }
  // The stand-in module program at a DOS path of C: ("C:\\SUB\\PROG.EXE").
  void program(std::string dos_path) {
    // The slashes are turned for the host, and substr(3) then drops the "C:\" part:
    // C:\LEDGER\LEDGER.EXE becomes LEDGER/LEDGER.EXE below the drive's root.
    std::replace(dos_path.begin(), dos_path.end(), '\\', '/');
    testsupport::copy_program(host::program_dir() + "/launcher_chainback",
                              h().drive_root('C') + "/" + dos_path.substr(3));
  }
  // Reads the name=value lines of the nth VISIT file in the root of C:. A missing file gives an
  // empty map, which the tests take to mean that there was no nth visit.
  std::map<std::string, std::string> visit(int n) {
    std::map<std::string, std::string> out;
    auto text = h().read_file("C:\\VISIT" + std::to_string(n) + ".TXT");
    if (!text) return out;
    std::istringstream in(*text);
    std::string line;
    while (std::getline(in, line)) {
      // getline splits at the line feed alone, so the carriage return has to be taken off or it
      // would end up in the value.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // The first '=' divides the line, so a value may contain more of them; lines without one are
      // skipped.
      const auto eq = line.find('=');
      if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
  }

  // Without the service the launcher stops at its abort screen, which one test wants. Where the
  // launcher ends with no key typed, the tests call run() themselves and then wait for the end
  // instead of for idleness.
  void start(bool service = true) {
    if (service) h().run("scrbuf");
    h().run("start");
    ASSERT_TRUE(h().wait_idle());
  }
  // Names in braces are special keys and the rest are typed as characters. The wait afterwards
  // lets the launcher deal with all of them before the screen is looked at.
  void type(std::string_view keys) {
    ASSERT_TRUE(h().type(keys)) << keys;
    ASSERT_TRUE(h().wait_idle()) << keys;
  }
  // The launcher ended: its exit code, the screen blank.
  void expect_ended(int code = 0) {
    // The result is empty if the launcher has not ended in time, so it is tested before it is
    // read.
    const auto rc = h().wait_done(10s);
    ASSERT_TRUE(rc);
    EXPECT_EQ(*rc, code);
  }
  // A row of blanks reads as an empty string. Only the text counts here, not the colours left
  // behind.
  bool screen_blank() {
    for (int r = 0; r < 25; ++r) {
      if (!h().line(r).empty()) return false;
    }
    return true;
  }
  // Gives the first of the 25 rows that holds the text, or -1. Row 0 is a valid answer, so callers
  // compare with 0 or -1 and do not test for truth.
  int find_row(std::string_view text) {
    for (int r = 0; r < 25; ++r) {
      if (h().line(r).find(text) != std::string::npos) return r;
    }
    return -1;
  }
  // Looks at the heading on row 1 alone, so it remains true while a confirmation window is open
  // over the menu.
  bool on_main_menu() { return h().line(1).find("MAIN MENU") != std::string::npos; }

  // The higher number is added first on purpose: the menu is ordered by module number, so Payroll
  // (10) comes before General Ledger (20). One program lies in a subfolder and the other in the
  // root, which covers both places.
  void two_modules() {
    add_module("LEDGER.ID", 20, "General Ledger", "LEDGER", "LEDGER");
    add_module("PAYROLL.ID", 10, "Payroll", "", "PAYROLL");
    program("C:\\LEDGER\\LEDGER.EXE");
    program("C:\\PAYROLL.EXE");
  }

 private:
  std::unique_ptr<host::Harness> h_;
};

TEST_F(Launcher, AbortScreenWithoutTheService) {
  boot();
  start(false);
  const std::vector<std::string> expected{
      "ERROR:",           "", "The screen system buffer is not active.",
      "Program aborted.", "", "Strike the [Enter] key to exit."};
  // Checks all 25 rows, the six of the message and the 19 that must be empty, so that it can be
  // repeated after keys which must change nothing.
  auto check = [&] {
    for (int r = 0; r < 6; ++r) EXPECT_EQ(h().line(r), expected[static_cast<std::size_t>(r)]) << r;
    for (int r = 6; r < 25; ++r) EXPECT_EQ(h().line(r), "") << r;
  };
  check();
  // None of these keys may leave the screen; only Enter does.
  type("x{Esc}{F1}{Tab} ");
  check();
  type("{Enter}");
  expect_ended();
  EXPECT_TRUE(screen_blank());
}

TEST_F(Launcher, MainMenuScreen) {
  boot();
  two_modules();
  start();
  // text, then the colours: . grey, c cyan, y yellow, g green, R black on grey
  const std::vector<std::pair<std::string, std::string>> golden{
      {"                                Module Selection",
       "cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc"},
      {"                                   MAIN MENU",
       "cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc"},
      {"", "................................................................................"},
      {"", "................................................................................"},
      {"                    ┌────────────────────────────────────┐",
       "....................cccccccccccccccccccccccccccccccccccccc......................"},
      {"                    │         Modules Available          │",
       "....................ccyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyycc......................"},
      {"                    │                                    │",
       "....................cccccccccccccccccccccccccccccccccccccc......................"},
      {"                    │ Payroll                            │",
       "....................ccRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRcc......................"},
      {"                    │ General Ledger                     │",
       "....................ccggggggggggggggggggggggggggggggggggcc......................"},
      {"                    │ Exit to DOS                        │",
       "....................ccggggggggggggggggggggggggggggggggggcc......................"},
      {"                    │                                    │",
       "....................cccccccccccccccccccccccccccccccccccccc......................"},
      {"                    │                                    │",
       "....................ccyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyycc......................"},
      {"                    └────────────────────────────────────┘",
       "....................cccccccccccccccccccccccccccccccccccccc......................"},
  };
  // The text holds box glyphs of several bytes each, while the attributes have one byte per
  // column. The two are therefore compared separately, and a byte offset in the text is not a
  // column.
  for (std::size_t r = 0; r < golden.size(); ++r) {
    EXPECT_EQ(h().line(static_cast<int>(r)), golden[r].first) << r;
    EXPECT_EQ(attr_letters(h().attrs(static_cast<int>(r))), golden[r].second) << r;
  }
  // The box ends on row 12 and the key line is on row 24; everything between them is empty.
  for (int r = 13; r < 24; ++r) EXPECT_EQ(h().line(r), "") << r;
  EXPECT_EQ(h().line(24),
            "[F1]Help  [F2]Information                                 [↑↓]Select  [PgUp]Exit");
  EXPECT_EQ(attr_letters(h().attrs(24)), std::string(80, 'y'));
}

TEST_F(Launcher, ExitPaths) {
  boot();
  two_modules();
  start();
  struct Step {
    const char* keys;
    bool confirmation;  // shown after the keys
  };
  // The steps depend on each other. After {End} the highlight stays on "Exit to DOS" through Esc,
  // which is why the later {PgDn} asks for confirmation instead of starting a module. The stray
  // keys in the last group must leave the confirmation open.
  const std::vector<Step> steps{
      {"{PgUp}", true},       {"{Esc}", false},  // PgUp on a module entry
      {"{End}{Enter}", true}, {"{Esc}", false},  // Enter on "Exit to DOS"
      {"{PgDn}", true},       {"x{F1}{Tab}", true}, {"{Esc}", false},
  };
  for (const Step& s : steps) {
    type(s.keys);
    EXPECT_EQ(find_row("Are you sure you want to exit to DOS?") >= 0, s.confirmation) << s.keys;
    EXPECT_TRUE(on_main_menu()) << s.keys;
  }
  EXPECT_NE(h().line(9).find("Exit to DOS"), std::string::npos);
  // The frame is at column 20 and the bar begins at column 22, so this is the bar's first cell.
  EXPECT_EQ(h().attrs(9)[22], 112);  // the bar stayed on the last entry
  type("{PgUp}");
  EXPECT_GE(find_row("Strike the [Enter] key to exit the system."), 0);
  type("{Enter}");
  expect_ended();
  EXPECT_TRUE(screen_blank());
}

// Folder listings are kept and shared between the machine's programs: every first start
// still finds the modules as the folder holds them right then, however soon after a change
// and whether or not the folder had settled before it.
TEST_F(Launcher, EveryFirstStartSeesTheFolderAsItIsNow) {
  boot();
  two_modules();
  const std::string c = h().drive_root('C');
  // Runs one whole session, from start to a confirmed exit, and returns the entries it saw.
  // Because the launcher ends each time, the next call is a first start again and not a return
  // from a module.
  auto menu = [&] {
    h().run("start");
    EXPECT_TRUE(h().wait_idle());
    EXPECT_TRUE(on_main_menu());
    std::vector<std::string> entries;
    // Rows 7 to 11 lie inside the box, with the entries from row 7 on and blank rows after them.
    for (int r = 7; r < 12; ++r) {
      const std::string line = h().line(r), bar = "│";
      const size_t from = line.find(bar), to = line.rfind(bar);
      // Skips a row that lacks two separate frame bars, since there is nothing between them to cut
      // out.
      if (from == std::string::npos || to <= from) continue;
      // The bar is several bytes long in UTF-8, so its size is used in place of 1.
      std::string e = line.substr(from + bar.size(), to - from - bar.size());
      // On a blank row find_first_not_of finds nothing and the erase empties the string; the next
      // line then works on an empty string, and the row is left out.
      e.erase(0, e.find_first_not_of(' '));
      e.erase(e.find_last_not_of(' ') + 1);
      if (!e.empty()) entries.push_back(e);
    }
    type("{PgUp}{Enter}");
    expect_ended();
    return entries;
  };
  // Written straight into the host folder, not through the harness, and with a lower-case name
  // that must still be found. Number 15 places it before General Ledger (20).
  auto notes = [&] {
    std::ofstream(c + "/notes.id", std::ios::binary)
        << testsupport::module_file(testsupport::site_module(15, "Notes", "NOTES"));
  };
  // The service is run once and serves every later start in this test.
  h().run("scrbuf");
  ASSERT_TRUE(h().wait_done());
  for (bool settled : {true, false}) {
    SCOPED_TRACE(settled ? "settled" : "just changed");
    // The pause gives the folder time to settle after its last change. In the second round there
    // is none, so each listing is asked for right after a change.
    if (settled) std::this_thread::sleep_for(60ms);
    EXPECT_EQ(menu(), (std::vector<std::string>{"Payroll", "General Ledger", "Exit to DOS"}));
    notes();
    // The new extension takes Payroll off the menu in the same step that Notes comes in, so the
    // number of entries stays the same and only their names tell a stale listing.
    fs::rename(c + "/PAYROLL.ID", c + "/payroll.old");
    EXPECT_EQ(menu(), (std::vector<std::string>{"Notes", "General Ledger", "Exit to DOS"}));
    if (settled) std::this_thread::sleep_for(60ms);
    // Nothing has changed since the last start, so a kept listing must give the same answer as a
    // fresh one.
    EXPECT_EQ(menu(), (std::vector<std::string>{"Notes", "General Ledger", "Exit to DOS"}));
    // Puts the folder back as it was, since the second round expects the same menus.
    fs::remove(c + "/notes.id");
    fs::rename(c + "/payroll.old", c + "/PAYROLL.ID");
  }
}

// A row of the help panel: the frame, the text from column 4, blanks to the frame.
std::string framed(const std::string& text, std::size_t glyph_bytes = 0) {
  // The row is 80 columns: a frame, two blanks, 76 columns of text and a frame. glyph_bytes is the
  // number of bytes beyond one per column. An arrow takes three bytes in UTF-8, so the "[↑]" row
  // passes 2: its 32 bytes are 30 columns, and 46 blanks follow. The text may not exceed 76
  // columns, as the unsigned subtraction would wrap.
  return "║  " + text + std::string(76 - (text.size() - glyph_bytes), ' ') + "║";
}

TEST_F(Launcher, HelpWindowRows) {
  boot();
  two_modules();
  start();
  struct Case {
    const char* move;
    int top;  // 0-based row of the panel's top edge
    // Help rows counted from the third row below the top edge: five end at top + 7, seven at top +
    // 9.
    int lines;
  };
  // The help for "Exit to DOS" has two more lines, and the panel grows upwards for them. Its
  // bottom edge stays on row 23: 13 + 5 + 5 and 11 + 7 + 5.
  for (const Case& c : std::vector<Case>{{"", 13, 5}, {"{End}", 11, 7}}) {
    type(c.move);
    type("{F1}");
    // 201 and 200 are the left corners of a double frame in the PC character set. ch() gives the
    // cell's raw code, where line() gives UTF-8.
    EXPECT_EQ(h().ch(c.top, 0), 201) << c.move;
    EXPECT_EQ(h().line(c.top + 1),
              framed("MENU: Use the following keys to select one of the options."));
    EXPECT_EQ(h().line(c.top + 3), framed("    [↑]      - Previous Option", 2));
    EXPECT_EQ(h().line(c.top + 7), framed("    [Enter]  - Select Option"));
    EXPECT_EQ(h().ch(c.top + c.lines + 5, 0), 200) << c.move;
    EXPECT_EQ(c.top + c.lines + 5, 23);
    if (c.lines == 7) {
      EXPECT_EQ(h().line(c.top + 9), framed("Exit to DOS will end this session."));
    }
    type("{Enter}{Esc}");
    EXPECT_EQ(h().ch(c.top, 0), 201);  // only F1 closes it
    type("{F1}");
    EXPECT_EQ(h().ch(c.top, 0), ' ');
    EXPECT_TRUE(on_main_menu());
  }
}

TEST_F(Launcher, InformationScreen) {
  struct Case {
    // The release date shown is the file date of START.EXE; without that file the screen says
    // "Unknown".
    bool start_exe;
    const char* release;
    const char* version_line;  // line 9 of the control file; nullptr: no control file
    // The version is shown with two decimals and a comma for thousands, and the default 3.4
    // appears as 3.40.
    const char* version;
  };
  for (const Case& c : std::vector<Case>{{false, "Unknown", nullptr, "3.40"},
                                         {true, "March 5, 1991", nullptr, "3.40"},
                                         {false, "Unknown", "12", "12.00"},
                                         {false, "Unknown", "1234.5", "1,234.50"}}) {
    boot();
    two_modules();
    if (c.version_line) {
      ASSERT_TRUE(h().write_file("C:\\CONTROL.FIL",
                                 std::string("Site\r\nC:\r\na\r\nb\r\nc\r\nd\r\n-1,-1\r\nNo\r\n") +
                                     c.version_line + "\r\n"));
    }
    if (c.start_exe) {
      const std::string path = h().host_path("C:\\START.EXE", false);
      fs::copy_file(host::program_dir() + "/start", path);
      fs::permissions(path, fs::perms::owner_all);
      // tm counts years from 1900 and months from 0, so 91, 2 and 5 mean March 5, 1991. Noon keeps
      // the day the same if the local time is off by an hour.
      std::tm t{};
      t.tm_year = 91;
      t.tm_mon = 2;
      t.tm_mday = 5;
      t.tm_hour = 12;
      const utimbuf times{std::mktime(&t), std::mktime(&t)};
      ASSERT_EQ(utime(path.c_str(), &times), 0);
    }
    start();
    type("{F2}");
    const int r = find_row("SOFTWARE INFORMATION -");
    ASSERT_GE(r, 0);
    // The blank after the version makes the match cover the whole number, so extra digits would
    // fail.
    EXPECT_NE(h().line(r + 2).find(std::string("   Version Number: ") + c.version + " "),
              std::string::npos)
        << h().line(r + 2);
    EXPECT_NE(h().line(r + 4).find(std::string("     Release Date: ") + c.release),
              std::string::npos)
        << h().line(r + 4);
    EXPECT_NE(h().line(r + 6).find("Press the [Enter] key to continue."), std::string::npos);
    // Neither key may close the screen; the row is compared as well, so it must not have moved.
    type("{Esc}x");
    EXPECT_EQ(find_row("SOFTWARE INFORMATION -"), r);
    type("{Enter}");
    EXPECT_EQ(find_row("SOFTWARE INFORMATION -"), -1);
    EXPECT_TRUE(on_main_menu());
  }
}

TEST_F(Launcher, ReturningStartKeepsTheFirstStartsState) {
  boot();
  two_modules();
  start();
  type("{PgDn}");  // PgDn on Payroll starts it, as Enter does
  ASSERT_TRUE(on_main_menu());
  auto v1 = visit(1);
  ASSERT_FALSE(v1.empty());
  EXPECT_EQ(v1["received"], "1");
  EXPECT_EQ(v1["first_run"], "1");
  EXPECT_EQ(v1["module_number"], "10");
  EXPECT_EQ(v1["program_drive"], "C:");
  EXPECT_EQ(v1["data_drive"], "C:");
  EXPECT_EQ(v1["handover"], "0,0");
  EXPECT_EQ(v1["grid"], "1,2,0");
  EXPECT_EQ(v1["module_fields"], "0,0");

  // Back in the launcher: the highlight starts at the top again; start General Ledger.
  type("{Down}{Enter}");
  ASSERT_TRUE(on_main_menu());
  auto v2 = visit(2);
  ASSERT_FALSE(v2.empty());
  EXPECT_EQ(v2["module_number"], "20");
  EXPECT_EQ(v2["grid"], "1,2,0");       // group B made afresh
  EXPECT_EQ(v2["work_text"], "");       // emptied
  EXPECT_EQ(v2["work_integer"], "41");  // left alone
  EXPECT_EQ(v2["reserved_text"], "kept 1");
  EXPECT_EQ(v2["reserved_int20"], "2001");
  EXPECT_EQ(v2["handover"], "0,0");
  // These were 0,0 at the first visit, so this shows that the second visit finds a changed state
  // and not a fresh one.
  EXPECT_EQ(v2["module_fields"], "1,3");
  // Compared with the first visit's value, since a return must hand on the same date text.
  EXPECT_EQ(v2["date_text"], v1["date_text"]);
  type("{PgUp}{Enter}");
  expect_ended();
}

// The stand-in module chains back from LEDGER without changing directory: the returning
// start finds its own folder again, with its files and the modules' folders below it.
TEST_F(Launcher, ReturningStartFromAModuleThatStayedInItsFolder) {
  boot();
  two_modules();
  // The release date is START.EXE's; the menu's System Manager entry is there for KEEPER.EXE.
  fs::copy_file(host::program_dir() + "/start", h().drive_root('C') + "/START.EXE");
  // The file only has to exist to bring in the menu entry; this test does not choose it.
  ASSERT_TRUE(h().write_file("C:\\KEEPER.EXE", "#!/bin/sh\n"));
  start();
  type("{Enter}");
  ASSERT_TRUE(on_main_menu());
  // The row is kept so that the menu can be compared after the module in LEDGER has come back.
  const int keeper = find_row("System Manager");
  ASSERT_GT(keeper, 0);
  type("{Down}{Enter}");  // General Ledger, in LEDGER
  ASSERT_TRUE(on_main_menu());
  ASSERT_FALSE(visit(1).empty());
  // The entry depends on KEEPER.EXE in the launcher's own folder. It would vanish if the returning
  // start looked in LEDGER.
  EXPECT_EQ(find_row("System Manager"), keeper);
  type("{F2}");
  // "Unknown" would stand for the release date if START.EXE had not been found from the folder the
  // module stayed in.
  EXPECT_EQ(find_row("Unknown"), -1) << h().screen_utf8();
  // The first Enter only closes the information screen; Down and Enter then act on the menu.
  type("{Enter}{Down}{Enter}");  // General Ledger again: found below the launcher's folder
  EXPECT_EQ(find_row("cannot be found"), -1) << h().screen_utf8();
  ASSERT_TRUE(on_main_menu());
  EXPECT_FALSE(visit(2).empty());
  type("{PgUp}{Enter}");
  expect_ended();
}

TEST_F(Launcher, OneEntryRules) {
  {
    SCOPED_TRACE("one module: started at once; when it hands back, the launcher ends");
    boot();
    add_module("ONLY.ID", 5, "Only");
    program("C:\\PROG.EXE");
    // Run directly and not through start(), because the launcher goes from here to its end without
    // waiting for a key.
    h().run("scrbuf");
    h().run("start");
    expect_ended();
    EXPECT_EQ(visit(1)["module_number"], "5");
    // The returning start must not launch the only module a second time, or module and launcher
    // would go round without end.
    EXPECT_TRUE(visit(2).empty());
    EXPECT_TRUE(screen_blank());
  }
  {
    SCOPED_TRACE("KEEPER.EXE alone: the system manager at once");
    boot();
    // No module record is written here. The system manager is started as the single entry and sees
    // module number 0.
    program("C:\\KEEPER.EXE");
    h().run("scrbuf");
    h().run("start");
    expect_ended();
    EXPECT_EQ(visit(1)["module_number"], "0");
    EXPECT_TRUE(screen_blank());
  }
  {
    SCOPED_TRACE("one module whose program is missing: the menu after the box");
    boot();
    // The record is there but its program is not copied, so starting it at once fails. The
    // launcher must then offer the menu, so that the user can leave.
    add_module("ONLY.ID", 5, "Only");
    start();
    EXPECT_GE(find_row("The selected module cannot be found."), 0);
    type("{Enter}");
    ASSERT_TRUE(on_main_menu());
    EXPECT_EQ(h().line(7), "                    │ Only                               │");
    EXPECT_EQ(h().line(8), "                    │ Exit to DOS                        │");
    type("{Enter}");
    EXPECT_GE(find_row("The selected module cannot be found."), 0);
    // The first Enter closes the box, Down moves from the one module to "Exit to DOS", and the
    // second Enter asks for confirmation.
    type("{Enter}{Down}{Enter}");
    EXPECT_GE(find_row("Are you sure you want to exit to DOS?"), 0);
    type("{Enter}");
    expect_ended();
  }
  {
    SCOPED_TRACE("no entries: the error screen");
    boot();
    // The record exists with a menu_flag of 0, so it gives no entry, and no KEEPER.EXE is there to
    // supply one.
    add_module("HIDDEN.ID", 5, "Hidden", "", "PROG", 0);
    start();
    const std::vector<std::string> expected{
        "ERROR:",           "", "No simplified modules can be found.",
        "Program aborted.", "", "Strike the [Enter] key to exit."};
    for (int r = 0; r < 6; ++r) EXPECT_EQ(h().line(r), expected[static_cast<std::size_t>(r)]) << r;
    type("{Esc}");
    EXPECT_EQ(h().line(2), expected[2]);
    type("{Enter}");
    // This ending has its own exit code, while the abort for the missing service ends with 0.
    expect_ended(common::kLauncherNoModules);
    EXPECT_TRUE(screen_blank());
  }
}

TEST_F(Launcher, KeyboardWarning) {
  struct Case {
    bool caps, num, scroll;
    // Rows from the heading to the line that asks for Enter, both included, so that line is at top
    // + lines - 1. With both locks on there is one window of 15 rows, not two of 7 and 11.
    int lines;  // 0: no window
    // The text on the window's third row. With both locks on, CAPS LOCK is named first.
    const char* third;
  };
  const std::vector<Case> cases{
      {true, false, false, 7, "The CAPS LOCK key is currently on.  We recommend that"},
      {false, true, false, 11, "The NUM LOCK key is currently on.  To properly use this"},
      {true, true, false, 15, "The CAPS LOCK key is currently on.  We recommend that"},
      {false, false, true, 0, ""},
  };
  for (const Case& c : cases) {
    machine::Config cfg = host::Harness::config();
    cfg.caps_lock = c.caps;
    cfg.num_lock = c.num;
    cfg.scroll_lock = c.scroll;
    boot(cfg);
    two_modules();
    // Taken before the launcher runs and compared at the end: the warning may tell the user about
    // the locks but must not switch them.
    const uint8_t flags = h().m().keyboard().shift_flags();
    start();
    const int top = find_row("KEYBOARD WARNING:");
    if (c.lines == 0) {
      // Scroll lock alone gives no warning, and the menu comes up directly.
      EXPECT_EQ(top, -1);
      EXPECT_TRUE(on_main_menu());
      continue;
    }
    ASSERT_GE(top, 0) << c.lines;
    EXPECT_NE(h().line(top + 2).find(c.third), std::string::npos) << h().line(top + 2);
    EXPECT_NE(h().line(top + c.lines - 1).find("Strike the [Enter] key to continue."),
              std::string::npos);
    // The warning stands in front of the menu, which is drawn only after Enter.
    EXPECT_FALSE(on_main_menu());
    type("{Esc} ");
    EXPECT_EQ(find_row("KEYBOARD WARNING:"), top);
    type("{Enter}");
    EXPECT_TRUE(on_main_menu());
    EXPECT_EQ(h().m().keyboard().shift_flags(), flags);
  }
}

TEST_F(Launcher, ControlFileFaultEndsWithItsLine) {
  boot();
  two_modules();
  ASSERT_TRUE(h().write_file("C:\\CONTROL.FIL",
                             "Site\r\nC:\r\na\r\nb\r\nc\r\nd\r\n-1,-1\r\nNo\r\nabc\r\n"));
  // The fault ends the launcher before it waits for a key, so the test waits for the end, not for
  // idleness.
  h().run("scrbuf");
  h().run("start");
  const auto rc = h().wait_done(10s);
  ASSERT_TRUE(rc);
  EXPECT_EQ(*rc, common::kLauncherBadControlFile);
  // The reader's message is left on the top row after the program has ended, so it must not be
  // cleared on the way out.
  EXPECT_EQ(h().line(0),
            "CONTROL.FIL line 9: expected a number for the version number, found \"abc\"");
}

// A gigabyte without a line end (a sparse file: NULs) is refused at its first line, having
// cost the launcher no more than the bound's worth of memory.
TEST_F(Launcher, ControlFileWithoutLineEndsIsRefusedAtItsBound) {
  boot();
  two_modules();
  const std::string host = h().host_path("C:\\CONTROL.FIL", false);
  // The file is created empty and then extended by truncate. The added range reads as NULs without
  // being written, so the gigabyte costs the test neither time nor disk space.
  std::ofstream(host, std::ios::binary).close();
  ASSERT_EQ(::truncate(host.c_str(), 1L << 30), 0);
  h().run("scrbuf");
  h().run("start");
  // The time limit is part of the test: a launcher that gathered the whole line before judging it
  // would do far more work than this error needs.
  const auto rc = h().wait_done(10s);
  ASSERT_TRUE(rc);
  EXPECT_EQ(*rc, common::kLauncherBadControlFile);
  EXPECT_EQ(h().line(0), "CONTROL.FIL line 1: longer than 4,096 characters");
}

// A diskette's folder, made before the machine boots and removed afterwards.
class DisketteFolder {
 public:
  DisketteFolder() {
    // mkdtemp overwrites the six X's in place, so it needs the string's own writable buffer. The
    // path is stored only on success; if the call fails, path_ stays empty.
    std::string pattern = (fs::temp_directory_path() / "launcher-disk-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~DisketteFolder() {
    // The error_code form of remove_all reports a failure without throwing, which a destructor
    // must not do.
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  // One object owns the folder. A copy would delete it while the other still used it.
  DisketteFolder(const DisketteFolder&) = delete;
  DisketteFolder& operator=(const DisketteFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The data drive a module finds, from the drive the launcher starts on, the number of diskette
// drives the equipment word reports and line 2 of the control file.
TEST_F(Launcher, DataDriveFromTheStartDriveAndTheControlFile) {
  struct Case {
    char start;  // drive the launcher is started from
    int diskettes;
    const char* line2;  // nullptr: no control file
    const char* data_drive;
  };
  const std::vector<Case> cases{
      {'A', 2, "Default", "B:"},
      {'A', 1, "Default", "A:"},
      {'C', 2, "Default", "C:"},
      {'A', 2, nullptr, "A:"},
  };
  // Each case boots its own machine with a single module, which the launcher starts at once, so no
  // keys are needed. With "Default" and a start from A:, two diskette drives give B: and one gives
  // A:; a start from C: gives C: however many there are.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.start) + " " + std::to_string(c.diskettes) + " " +
                 (c.line2 ? c.line2 : "(none)"));
    DisketteFolder a;
    machine::Config cfg = host::Harness::config();
    cfg.diskettes = c.diskettes;
    cfg.drives[0] = {true, c.start == 'A' ? a.path() : std::string()};
    if (c.diskettes == 2) cfg.drives[1] = {true, std::string()};
    // Drives are numbered from 0, so A is 0 and C is 2.
    cfg.boot_drive = c.start - 'A';
    boot(cfg);
    const std::string root = std::string(1, c.start) + ":\\";
    ASSERT_TRUE(h().write_file(root + "ONLY.ID",
                               testsupport::module_file(testsupport::site_module(3, "Only"))));
    testsupport::copy_program(host::program_dir() + "/launcher_chainback",
                              h().drive_root(c.start) + "/PROG.EXE");
    if (c.line2) {
      ASSERT_TRUE(h().write_file(root + "CONTROL.FIL", std::string("Site\r\n") + c.line2 + "\r\n"));
    }
    h().run("scrbuf");
    h().run("start");
    expect_ended();  // the one module ran and handed back
    // Read by hand because the fixture's visit() looks only on C:, and the launcher may have
    // started from A:.
    const auto visit = h().read_file(root + "VISIT1.TXT");
    ASSERT_TRUE(visit);
    // The match runs on through the line end, so the drive must be the whole value.
    EXPECT_NE(visit->find("program_drive=" + std::string(1, c.start) + ":\r\n"), std::string::npos)
        << *visit;
    EXPECT_NE(visit->find(std::string("data_drive=") + c.data_drive + "\r\n"), std::string::npos)
        << *visit;
  }
}

// Logos: a picture for each adapter, then Enter, Esc or another key.
class Logo : public Launcher {
 protected:
  // Makes test bytes that differ by position and by seed. The k / 80 term adds one for each 80
  // bytes, so with seed 1 byte 0 is 31 and byte 80 is 592 modulo 256, which is 80. Data that lands
  // at a wrong offset or in the wrong plane therefore shows up.
  static std::string pattern(std::size_t n, int seed) {
    std::string s(n, '\0');
    for (std::size_t k = 0; k < n; ++k)
      s[k] = static_cast<char>((k * 7 + static_cast<std::size_t>(seed) * 31 + k / 80) & 0xFF);
    return s;
  }
  // Encodes a picture as the CLOGO and ELOGO files hold it. The monochrome logo is written as
  // plain cells and does not go through here.
  static std::string stream(const std::string& bytes) {
    const auto enc = pc::picture::encode(
        std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    return {enc.begin(), enc.end()};
  }
  void boot_with(machine::Adapter adapter) {
    machine::Config cfg = host::Harness::config();
    cfg.adapter = adapter;
    boot(cfg);
    two_modules();
  }
  void control(const char* logo_colours, const char* reverse) {
    ASSERT_TRUE(h().write_file(
        "C:\\CONTROL.FIL", std::string("Site\r\nC:\r\nLPT1:\r\nLPT2:\r\nCONS:\r\nOUTPUT.FIL\r\n") +
                               logo_colours + "\r\n" + reverse + "\r\n"));
  }
  // Reads the 16,384 bytes of CGA display memory at segment B800 just as they lie, with no regard
  // to the order of the scan lines.
  std::string cga() {
    std::string out(16384, '\0');
    for (std::size_t k = 0; k < out.size(); ++k)
      out[k] = static_cast<char>(h().m().memory().peek(0xB800, static_cast<uint16_t>(k)));
    return out;
  }
  std::string plane(int n) {
    const auto p = std::as_const(h().m()).video().plane(n);
    // 28,000 bytes are one plane of a 640 by 350 picture: 80 bytes a line for 350 lines.
    return {reinterpret_cast<const char*>(p.data()), 28000};
  }
  // The files stand in plane order, blue, green, red and intensity for planes 0 to 3. Each gets
  // its own seed, 10 + p, so exchanged planes are noticed. The file at index missing is left out,
  // and -1 writes all four.
  void planes(int missing = -1) {
    const char* names[] = {"C:\\ELOGO.B", "C:\\ELOGO.G", "C:\\ELOGO.R", "C:\\ELOGO.I"};
    for (int p = 0; p < 4; ++p) {
      if (p != missing) {
        ASSERT_TRUE(h().write_file(names[p], stream(pattern(28000, 10 + p))));
      }
    }
  }
  static std::string complement(std::string s) {
    for (char& c : s) c = static_cast<char>(~c);
    return s;
  }
  // After the key: Enter leads to the menu in text mode, Esc ends with a cleared text screen,
  // any other key leaves the picture.
  void check_keys(uint8_t text_mode) {
    // These keys must leave the picture up. Only after that does Enter lead on, with the adapter's
    // text mode restored.
    type("a{F1}");
    EXPECT_FALSE(on_main_menu());
    type("{Enter}");
    EXPECT_TRUE(on_main_menu());
    EXPECT_EQ(h().video_mode(), text_mode);
  }
};

TEST_F(Logo, Monochrome) {
  // Each key ends or changes the session, so every one gets a fresh machine.
  for (const char* key : {"{Enter}", "{Esc}", "x"}) {
    boot_with(machine::Adapter::mono);
    // 80 columns by 25 rows with two bytes a cell make 4,000 bytes.
    const std::string cells = pattern(4000, 1);
    ASSERT_TRUE(h().write_file("C:\\MLOGO.BIN", cells));
    control("-1,-1", "Yes");  // reverse video leaves the text logo alone
    start();
    for (int r = 0; r < 25; ++r) {
      for (int c = 0; c < 80; ++c) {
        // A row takes 160 bytes and a cell two, the character first and then its attribute: row 1,
        // column 2 is at 164, its attribute at 165.
        const std::size_t at = static_cast<std::size_t>(r * 160 + c * 2);
        ASSERT_EQ(h().ch(r, c), static_cast<uint8_t>(cells[at])) << r << ',' << c;
        ASSERT_EQ(h().attr(r, c), static_cast<uint8_t>(cells[at + 1])) << r << ',' << c;
      }
    }
    type(key);
    if (std::string(key) == "{Enter}") {
      EXPECT_TRUE(on_main_menu());
    } else if (std::string(key) == "{Esc}") {
      expect_ended();
      EXPECT_TRUE(screen_blank());
      // The text mode of the monochrome adapter, where the colour adapters return to mode 3.
      EXPECT_EQ(h().video_mode(), 7);
    } else {
      EXPECT_EQ(h().ch(0, 0), static_cast<uint8_t>(cells[0]));
      EXPECT_FALSE(on_main_menu());
    }
  }
}

TEST_F(Logo, Cga) {
  struct Case {
    const char* colours;
    const char* reverse;
    uint8_t mode;
    bool complemented;
  };
  // A background of -1 gives the two-colour mode 6 even when a palette is set, and a background of
  // 0 or more, here 1, gives mode 4. The picture is inverted for "Yes" but not for "YES", the same
  // exact match the colour table uses.
  const std::vector<Case> cases{{"-1,-1", "No", 6, false},
                                {"1,0", "No", 4, false},
                                {"-1,0", "Yes", 6, true},
                                {"-1,-1", "YES", 6, false}};
  for (const Case& c : cases) {
    boot_with(machine::Adapter::cga);
    const std::string pic = pattern(16384, 2);
    ASSERT_TRUE(h().write_file("C:\\CLOGO.BIN", stream(pic)));
    ASSERT_TRUE(h().write_file("C:\\ELOGO.PAL", std::string(16, '\x01')));  // no EGA mode here
    // A full set of EGA files lies beside the CGA picture, so the adapter must decide which logo
    // is shown, not the files found.
    planes();
    control(c.colours, c.reverse);
    start();
    EXPECT_EQ(h().video_mode(), c.mode) << c.colours;
    EXPECT_EQ(cga(), c.complemented ? complement(pic) : pic) << c.colours << ' ' << c.reverse;
    check_keys(3);
  }
}

TEST_F(Logo, Ega) {
  for (bool reverse : {false, true}) {
    boot_with(machine::Adapter::ega);
    std::string pal;
    // The values run from 1 to 61 in steps of 4. All 16 differ and fit the six bits of a palette
    // register, so they can be read back unchanged.
    for (int a = 0; a < 16; ++a) pal.push_back(static_cast<char>(a * 4 + 1));
    ASSERT_TRUE(h().write_file("C:\\ELOGO.PAL", pal));
    planes();
    control("-1,-1", reverse ? "Yes" : "No");
    start();
    EXPECT_EQ(h().video_mode(), 0x10);
    const auto shown = h().m().video().palette();
    // Reverse video inverts the planes only; the palette is the file's in both rounds.
    EXPECT_EQ(std::string(shown.begin(), shown.end()), pal);
    for (int p = 0; p < 4; ++p) {
      const std::string want = pattern(28000, 10 + p);
      EXPECT_EQ(plane(p), reverse ? complement(want) : want) << p;
    }
    check_keys(3);
  }
}

TEST_F(Logo, EgaPlaneMissing) {
  for (bool cga_present : {true, false}) {
    boot_with(machine::Adapter::ega);
    ASSERT_TRUE(h().write_file("C:\\ELOGO.PAL", std::string(16, '\x07')));
    // Leaves out ELOGO.R. One missing plane rules out the whole EGA picture, and no partial one
    // may be shown.
    planes(2);
    if (cga_present) {
      ASSERT_TRUE(h().write_file("C:\\CLOGO.BIN", stream(pattern(16384, 4))));
    }
    start();
    if (cga_present) {
      // The CGA picture takes its place. There is no control file, so the background keeps its
      // default of -1, which means mode 6.
      EXPECT_EQ(h().video_mode(), 6);
      check_keys(3);
    } else {
      // With no usable picture the launcher goes straight to the menu and does not wait for a key.
      EXPECT_TRUE(on_main_menu());
      EXPECT_EQ(h().video_mode(), 3);
    }
  }
}

}  // namespace
