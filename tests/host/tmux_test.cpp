// pchost in a real terminal emulator: tmux runs it, and what tmux shows is checked.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/tmux.h"

namespace {

using namespace std::chrono_literals;

using testsupport::shell;
using testsupport::Tmux;

// The background SGR code of each cell of a captured line (tmux writes one code a sequence).
std::vector<int> backgrounds(const std::string& line) {
  std::vector<int> out;
  int bg = 49;
  for (size_t i = 0; i < line.size();) {
    if (line[i] == '\x1b') {
      const size_t m = line.find('m', i);
      const int code = std::atoi(line.c_str() + i + 2);
      if ((code >= 40 && code <= 49) || (code >= 100 && code <= 107)) bg = code;
      if (code == 0) bg = 49;
      i = m + 1;
      continue;
    }
    if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) out.push_back(bg);
    ++i;
  }
  return out;
}

std::string line_with(const std::string& screen, const std::string& text) {
  const auto at = screen.find(text);
  if (at == std::string::npos) return "";
  const auto start = screen.rfind('\n', at);
  return screen.substr(start == std::string::npos ? 0 : start + 1,
                       screen.find('\n', at) - (start == std::string::npos ? 0 : start + 1));
}

// screen has no back-colour erase, so blanks are spaces; with xterm-256color they are erases.
TEST(Tmux, GlyphsColoursAndCursorOfTheMenu) {
  if (!testsupport::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  for (const std::string term : {"screen", "xterm-256color"}) {
    SCOPED_TRACE(term);
    const auto dir =
        std::filesystem::temp_directory_path() / ("pchost-tmux-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    Tmux t("pchost-test-" + term);
    // The shell keeps the exit status: tmux does not always learn it when the pane closes.
    const std::string cmd = "cd " + dir.string() + " && TERM=" + term + " PCHOST_COLORS=16 " +
                            PCHOST_BIN + " 'hprobe menu'; echo \\$? >status";
    t.run("new-session -d -x 100 -y 30 -s t \"" + cmd + "\"");
    t.run("set-option -t t remain-on-exit on");
    ASSERT_TRUE(t.wait_for([&] { return t.capture(true).find("Item 5") != std::string::npos; }))
        << t.capture(true);
    const std::string screen = t.capture(true);
    EXPECT_NE(screen.find("╔══"), std::string::npos);        // box drawing
    EXPECT_NE(screen.find("║"), std::string::npos);
    EXPECT_NE(screen.find("► choose me"), std::string::npos);  // the arrow of code 10h
    // 1Fh is bright white on blue, 70h black on light grey, in the terminal's own order.
    EXPECT_NE(screen.find("\x1b[97m\x1b[44m"), std::string::npos) << screen;
    EXPECT_NE(screen.find("\x1b[30m\x1b[47m Item 1"), std::string::npos) << screen;
    EXPECT_EQ(t.display("#{cursor_x},#{cursor_y},#{cursor_flag}"), "23,5,1");

    t.run("send-keys -t t Down");
    ASSERT_TRUE(t.wait_for([&] { return t.display("#{cursor_y}") == "6"; }));
    const std::string moved = t.capture(true);
    EXPECT_NE(moved.find("\x1b[30m\x1b[47m Item 2"), std::string::npos);
    // The whole bar grey, blanks included, in its frame of blue; the old bar blue again.
    const std::vector<int> bar = backgrounds(line_with(moved, "Item 2"));
    const std::vector<int> old = backgrounds(line_with(moved, "Item 1"));
    ASSERT_GE(bar.size(), 58u) << moved;
    ASSERT_GE(old.size(), 58u) << moved;
    for (size_t x = 22; x <= 57; ++x) {
      EXPECT_EQ(bar[x], x == 22 || x == 57 ? 44 : 47) << x;
      EXPECT_EQ(old[x], 44) << x;
    }

    t.run("send-keys -t t Enter");
    ASSERT_TRUE(t.wait_for([&] { return t.display("#{pane_dead}") == "1"; }));
    EXPECT_EQ(shell("cat " + (dir / "status").string()), "2\n");
    EXPECT_EQ(t.display("#{alternate_on}"), "0");  // the terminal is given back
    std::filesystem::remove_all(dir);
  }
}

// What each kind of terminal gets: colour codes as terminfo has them, line drawing as the
// locale and terminfo allow, and a plain refusal where there is no cursor addressing.
TEST(Tmux, ColoursAndGlyphsFollowTermNoColorAndTheLocale) {
  if (!testsupport::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    std::string env;
    std::vector<std::string> shown, not_shown;
  };
  const std::string bright_on_blue = "\x1b[1m\x1b[37m\x1b[44m";
  const std::vector<Case> cases = {
      // 8 colours: bright white is bold white; no bright codes.
      {"TERM=screen", {"╔══", bright_on_blue, "\x1b[30m\x1b[47m Item 1"}, {"\x1b[97m"}},
      // No colours at all: the box bold, the bar reverse; the lines from the alternate set
      // (tmux gives them back as the VT100 characters).
      {"TERM=vt100 LC_ALL=C", {"lqqqq", "7m\x1b[39m\x1b[49m Item 1"}, {"╔"}},
      {"TERM=xterm-256color NO_COLOR=1", {"╔══", "\x1b[1m", "7m\x1b[39m\x1b[49m Item 1"}, {}},
  };
  const std::regex colour_code("\x1b\\[(3[0-7]|4[0-7]|9[0-7]|10[0-7])m");
  for (size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.env);
    Tmux t("pchost-term" + std::to_string(k));
    t.run("new-session -d -x 100 -y 30 -s t \"env " + c.env + " " + PCHOST_BIN + " 'hprobe menu'\"");
    ASSERT_TRUE(t.wait_for([&] { return t.capture().find("Item 5") != std::string::npos; }))
        << t.capture(true);
    const std::string screen = t.capture(true);
    for (const auto& s : c.shown) EXPECT_NE(screen.find(s), std::string::npos) << s << "\n" << screen;
    for (const auto& s : c.not_shown) EXPECT_EQ(screen.find(s), std::string::npos) << s << "\n" << screen;
    if (c.env.find("screen") == std::string::npos) {
      EXPECT_FALSE(std::regex_search(screen, colour_code)) << screen;
    }
  }
  for (const std::string term : {"dumb", "nosuch"}) {
    SCOPED_TRACE(term);
    Tmux t("pchost-" + term);
    t.run("new-session -d -x 100 -y 30 -s t \"TERM=" + term + " " + PCHOST_BIN +
          " 'hprobe menu'; echo status \\$?; sleep 5\"");
    ASSERT_TRUE(t.wait_for([&] { return t.capture().find("status") != std::string::npos; }))
        << t.capture();
    const std::string screen = t.capture();
    // One line naming what is missing, then the shell's: nothing else was drawn.
    const std::string want = term == "dumb" ? "TERM=dumb has no cursor addressing (terminfo cup)"
                                            : "no terminfo entry for TERM=nosuch";
    EXPECT_EQ(screen.substr(0, screen.find('\n', screen.find("status")) + 1),
              "pchost: " + want + "; try --headless\nstatus 125\n") << screen;
  }
}

TEST(Tmux, HostKeyPowersOffAndSmallTerminalIsTold) {
  if (!testsupport::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  const auto dir = std::filesystem::temp_directory_path() / ("pchost-tmux2-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  Tmux t("pchost-test");
  const std::string cmd = "cd " + dir.string() + " && exec " + std::string(PCHOST_BIN) +
                          " 'hprobe text:ready key'";
  t.run("new-session -d -x 60 -y 20 -s t \"" + cmd + "\"");
  t.run("set-option -t t remain-on-exit on");
  ASSERT_TRUE(t.wait_for([&] { return t.capture(true).find("at least 80") != std::string::npos; }))
      << t.capture(true);
  t.run("resize-window -t t -x 100 -y 30");
  ASSERT_TRUE(t.wait_for([&] { return t.capture(true).find("ready") != std::string::npos; }))
      << t.capture(true);
  t.run("send-keys -t t F12");
  ASSERT_TRUE(t.wait_for([&] { return t.display("#{pane_dead}") == "1"; }));
  EXPECT_EQ(t.display("#{alternate_on}"), "0");
  std::filesystem::remove_all(dir);
}

// A folder of its own for a test, removed after it.
struct Folder {
  std::filesystem::path path;
  explicit Folder(const std::string& name)
      : path(std::filesystem::temp_directory_path() /
             (name + "-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(path);
  }
  ~Folder() { std::filesystem::remove_all(path); }
  void program(const std::string& name, const std::string& text) const {
    const auto p = path / name;
    std::ofstream(p) << text;
    std::filesystem::permissions(p, std::filesystem::perms::owner_all);
  }
};

// A folder with a copy of the demo site in "site" (the launcher writes EXEC.BAT into it).
struct SiteFolder : Folder {
  explicit SiteFolder(const std::string& name) : Folder(name) {
    std::filesystem::copy(PCSUITE_DEMO_SITE, path / "site",
                          std::filesystem::copy_options::recursive);
  }
};

TEST(Tmux, HostCommandHandsTheTerminalToALinuxProgramAndTakesItBack) {
  if (!testsupport::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  Folder dir("pchost-tmux-host");
  dir.program("ask.sh",
              "#!/bin/sh\nprintf 'What is your name? '\nread name\necho \"Hello, $name.\"\n"
              "trap 'echo interrupted; exit 5' INT\nprintf 'ready\\n'\n"
              "while :; do sleep 0.05; done\n");
  Tmux t("pchost-host");
  // A terminal that reports the mouse: reporting is off while the program has the terminal.
  const std::string cmd = "cd " + dir.path.string() + " && TERM=xterm-256color " + PCHOST_BIN +
                          " --prompt 'ECHO before'; echo \\$? >status";
  t.run("new-session -d -x 80 -y 25 -s t \"" + cmd + "\"");
  t.run("set-option -t t remain-on-exit on");
  ASSERT_TRUE(t.wait_for([&] { return t.shows("C:\\>"); })) << t.capture();
  EXPECT_EQ(t.display("#{mouse_sgr_flag}"), "1");
  t.run("send-keys -t t -l 'HOST ./ask.sh'");
  t.run("send-keys -t t Enter");
  ASSERT_TRUE(t.wait_for([&] { return t.shows("What is your name?"); })) << t.capture();
  EXPECT_EQ(t.display("#{alternate_on}"), "0");  // the terminal as it was found
  EXPECT_EQ(t.capture().find("before"), std::string::npos);  // no PC screen drawn over it
  EXPECT_EQ(t.display("#{cursor_flag}"), "1");
  EXPECT_EQ(t.display("#{mouse_sgr_flag}#{mouse_button_flag}#{mouse_standard_flag}"), "000");
  t.run("send-keys -t t -l World");
  t.run("send-keys -t t Enter");
  ASSERT_TRUE(t.wait_for([&] { return t.shows("Hello, World.") && t.shows("ready"); }))
      << t.capture();
  // Ctrl-Z stops the job, which is continued at once; Ctrl-C is the program's to handle.
  t.run("send-keys -t t C-z");
  t.run("send-keys -t t C-c");
  ASSERT_TRUE(t.wait_for([&] { return t.shows("C:\\>HOST ./ask.sh"); })) << t.capture();
  EXPECT_EQ(t.display("#{alternate_on}"), "1");
  EXPECT_EQ(t.display("#{mouse_sgr_flag}"), "1");
  const std::string back = t.capture();
  EXPECT_NE(back.find("C:\\>ECHO before\nbefore\nC:\\>HOST ./ask.sh\nC:\\>"), std::string::npos)
      << back;
  EXPECT_EQ(back.find("Hello"), std::string::npos);
  t.run("send-keys -t t -l EXIT");
  t.run("send-keys -t t Enter");
  ASSERT_TRUE(t.wait_for([&] { return t.display("#{pane_dead}") == "1"; }));
  EXPECT_EQ(shell("cat " + (dir.path / "status").string()), "5\n");  // the program's status
  EXPECT_TRUE(t.shows("interrupted"));
}

TEST(Tmux, WhatProgramsWriteIsOnThePcScreenAndAFailureIsRepeatedAfterPowerOff) {
  if (!testsupport::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  Folder dir("pchost-tmux-out");
  dir.program("BAD.EXE",
              "#!/bin/sh\necho 'line one out'\n"
              "echo 'CONTROL.FIL line 9: expected a number' >&2\nexit 3\n");
  Tmux t("pchost-out");
  const std::string cmd = "cd " + dir.path.string() + " && " + PCHOST_BIN + " BAD 'hprobe key'; " +
                          PCHOST_BIN + " BAD; echo \\$? >status";
  t.run("new-session -d -x 80 -y 25 -s t \"" + cmd + "\"");
  t.run("set-option -t t remain-on-exit on");
  ASSERT_TRUE(t.wait_for([&] { return t.shows("C:\\>hprobe key"); })) << t.capture();
  EXPECT_NE(t.capture().find("C:\\>BAD\nline one out\nCONTROL.FIL line 9: expected a number\n"
                             "C:\\>hprobe key"),
            std::string::npos)
      << t.capture();
  t.run("send-keys -t t x");  // hprobe ends with 0: no report
  ASSERT_TRUE(t.wait_for([&] { return t.display("#{pane_dead}") == "1"; })) << t.capture();
  EXPECT_EQ(shell("cat " + (dir.path / "status").string()), "3\n");
  const std::string after = t.run("capture-pane -t t -p -S -100");  // with the scrollback
  EXPECT_EQ(t.display("#{alternate_on}"), "0");
  const std::string report =
      "pchost: C:\\BAD.EXE ended with status 3; its last error output:\n"
      "  CONTROL.FIL line 9: expected a number\n";
  ASSERT_NE(after.find(report), std::string::npos) << after;
  EXPECT_EQ(after.find(report), after.rfind(report));  // once: the first run ended well
}

// The demo site's Linux module, from the MAIN MENU through ASK.BAT and HOST and back through
// EXEC.BAT, on a copy of the site.
TEST(Tmux, ALinuxProgramFromTheMainMenuAndTheMenuBackWhole) {
  if (!testsupport::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  SiteFolder dir("pchost-tmux-ask");
  Tmux t("pchost-ask");
  const std::string cmd = "cd " + dir.path.string() + " && " + PCHOST_BIN + " --drive C:=site";
  t.run("new-session -d -x 80 -y 25 -s t \"" + cmd + "\"");
  auto pass_logo = [&] {
    ASSERT_TRUE(t.shows("▀▀▀▀")) << t.capture();
    t.run("send-keys -t t Enter");
    ASSERT_TRUE(t.shows("Exit to DOS")) << t.capture();
  };
  pass_logo();
  const std::string menu = t.capture(true);
  ASSERT_NE(menu.find("Ask (a Linux program)"), std::string::npos) << menu;
  t.run("send-keys -t t Down Down Down Enter");
  ASSERT_TRUE(t.shows("What is your name?")) << t.capture();
  EXPECT_EQ(t.display("#{alternate_on}"), "0");
  t.run("send-keys -t t -l Ann");
  t.run("send-keys -t t Enter");
  ASSERT_TRUE(t.shows("Hello, Ann. This answer came from a shell script in")) << t.capture();
  // Its folder is the module's subdirectory (the line wraps; -J joins it).
  EXPECT_NE(t.run("capture-pane -t t -p -J").find((dir.path / "site" / "ASK.").string()),
            std::string::npos);
  t.run("send-keys -t t Enter");
  pass_logo();  // EXEC.BAT starts the launcher again: a first start
  EXPECT_EQ(t.display("#{alternate_on}"), "1");
  EXPECT_EQ(t.capture(true), menu);
}

// The MAIN MENU with the mouse as a terminal reports it: pchost turns SGR reporting on, a
// click on an entry moves the bar there (the pointer an inverted cell on it), a click on the
// bar starts the module, and reporting is off again once pchost has ended.
TEST(Tmux, AClickOnTheMainMenuStartsTheModule) {
  if (!testsupport::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  SiteFolder dir("pchost-tmux-mouse");
  Tmux t("pchost-mouse");
  const std::string cmd = "cd " + dir.path.string() + " && TERM=xterm-256color " + PCHOST_BIN +
                          " --drive C:=site";
  t.run("new-session -d -x 80 -y 25 -s t \"" + cmd + "\"");
  t.run("set-option -t t remain-on-exit on");
  ASSERT_TRUE(t.shows("▀▀▀▀")) << t.capture();
  t.run("send-keys -t t Enter");
  ASSERT_TRUE(t.shows("Exit to DOS")) << t.capture();
  EXPECT_EQ(t.display("#{mouse_sgr_flag}"), "1");

  const std::string screen = t.capture();
  const auto at = screen.find("│ Notes ");
  ASSERT_NE(at, std::string::npos) << screen;
  const auto row = std::count(screen.begin(), screen.begin() + static_cast<long>(at), '\n') + 1;
  auto click = [&] {  // the left button down and up on column 25, the 't' of "Notes"
    std::string hex;
    for (const char c : "\x1b[<0;25;" + std::to_string(row) + "M\x1b[<0;25;" +
                            std::to_string(row) + "m") {
      char b[4];
      std::snprintf(b, sizeof b, " %02x", static_cast<unsigned char>(c));
      hex += b;
    }
    t.run("send-keys -t t -H" + hex);
  };
  click();
  // The bar (black on grey) moved there, its cursor at the bar's start; the pointer's cell
  // shows inverted, grey on black.
  ASSERT_TRUE(t.wait_for([&] { return t.display("#{cursor_y}") == std::to_string(row - 1); }))
      << t.capture();
  ASSERT_TRUE(t.wait_for([&] {
    return t.capture(true).find("\x1b[30m\x1b[47mNo\x1b[37m\x1b[40mt\x1b[30m\x1b[47mes") !=
           std::string::npos;
  })) << t.capture(true);
  click();
  ASSERT_TRUE(t.shows("Notes in C:NOTES.TXT")) << t.capture();
  t.run("send-keys -t t F12");
  ASSERT_TRUE(t.wait_for([&] { return t.display("#{pane_dead}") == "1"; })) << t.capture();
  EXPECT_EQ(t.display("#{mouse_sgr_flag}#{mouse_button_flag}#{mouse_standard_flag}"), "000");
}

}  // namespace
