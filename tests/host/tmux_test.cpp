// pchost in a real terminal emulator: tmux runs it, and what tmux shows is checked.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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
    EXPECT_NE(screen.find("╔══"), std::string::npos);  // box drawing
    EXPECT_NE(screen.find("║"), std::string::npos);
    EXPECT_NE(screen.find("► choose me"), std::string::npos);  // the arrow of code 10h
    // 1Fh is bright white on blue, 70h black on light grey, in the terminal's own order.
    EXPECT_NE(screen.find("\x1b[97m\x1b[44m"), std::string::npos) << screen;
    EXPECT_NE(screen.find("\x1b[30m\x1b[47m Item 1"), std::string::npos) << screen;
    // The 80x25 screen sits in the middle of the 100x30 terminal: 10 columns and 2 lines in.
    EXPECT_EQ(t.display("#{cursor_x},#{cursor_y},#{cursor_flag}"), "33,7,1");

    t.run("send-keys -t t Down");
    ASSERT_TRUE(t.wait_for([&] { return t.display("#{cursor_y}") == "8"; }));
    const std::string moved = t.capture(true);
    EXPECT_NE(moved.find("\x1b[30m\x1b[47m Item 2"), std::string::npos);
    // The whole bar grey, blanks included, in its frame of blue; the old bar blue again.
    const std::vector<int> bar = backgrounds(line_with(moved, "Item 2"));
    const std::vector<int> old = backgrounds(line_with(moved, "Item 1"));
    ASSERT_GE(bar.size(), 68u) << moved;
    ASSERT_GE(old.size(), 68u) << moved;
    for (size_t x = 32; x <= 67; ++x) {
      EXPECT_EQ(bar[x], x == 32 || x == 67 ? 44 : 47) << x;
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
    t.run("new-session -d -x 100 -y 30 -s t \"env " + c.env + " " + PCHOST_BIN +
          " 'hprobe menu'\"");
    ASSERT_TRUE(t.wait_for([&] { return t.capture().find("Item 5") != std::string::npos; }))
        << t.capture(true);
    const std::string screen = t.capture(true);
    for (const auto& s : c.shown)
      EXPECT_NE(screen.find(s), std::string::npos) << s << "\n" << screen;
    for (const auto& s : c.not_shown)
      EXPECT_EQ(screen.find(s), std::string::npos) << s << "\n" << screen;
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
              "pchost: " + want + "; try --headless\nstatus 125\n")
        << screen;
  }
}

std::vector<std::string> lines_of(const std::string& text, size_t limit) {
  std::vector<std::string> out;
  size_t at = 0;
  while (out.size() < limit && at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out.push_back(line);
    at = end + 1;
  }
  return out;
}

std::string file_text(const std::filesystem::path& p) {
  return shell("cat '" + p.string() + "' 2>/dev/null");
}

// A folder of its own for a test, removed after it.
struct Folder {
  std::filesystem::path path;
  explicit Folder(const std::string& name)
      : path(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {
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

// Each screen of the suite on an 80x24 terminal: the 25 rows but one, the one left out a
// repeat of the row above it (or row 1), so every row that tells the user something stays.
TEST(Tmux, EveryScreenOfTheSuiteAt80x24) {
  if (!testsupport::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  SiteFolder dir("pchost-80x24");
  const std::string site = (dir.path / "site").string();
  // A site whose Notes program is missing: the not-found box, and from a diskette the prompt.
  const auto broken = dir.path / "broken";
  std::filesystem::copy(site, broken, std::filesystem::copy_options::recursive);
  std::filesystem::remove(broken / "NOTES.EXE");
  struct Case {
    const char* what;
    std::string args, keys;
    const char* shows;
  };
  const std::string c = "--drive C:=" + site;
  const std::vector<Case> cases = {
      {"MAIN MENU", c, "{Enter}", "[PgUp]Exit"},
      {"help panel", c, "{Enter}{Wait}{F1}", "resume work"},
      {"information box", c, "{Enter}{Wait}{F2}", "Release Date"},
      {"exit confirmation", c, "{Enter}{Wait}{PgUp}", "exit to DOS?"},
      {"keyboard warning", c + " --caps-lock", "{Enter}", "CAPS LOCK"},
      {"Ledger module", c, "{Enter}{Wait}{Enter}", "General Ledger"},
      {"Notes module", c, "{Enter}{Wait}{Down}{Enter}", "Return to the Main Menu"},
      {"Reports module (through EXEC.BAT)", c, "{Enter}{Wait}{Down 2}{Enter}",
       "Back to DOS and the launcher"},
      {"System Manager module", c, "{Enter}{Wait}{Down 4}{Enter}", "[Enter]Details"},
      {"not-found box", "--drive C:=" + broken.string(), "{Enter}{Wait}{Down}{Enter}",
       "cannot be found"},
      {"diskette prompt", "--drive A:=" + broken.string() + " --drive C:= --boot A:",
       "{Enter}{Wait}{Down}{Enter}", "Please insert"},
      {"C:\\> prompt", c + " --prompt", "{Enter}{Wait}{End}{Enter}{Wait}{Enter}{Wait}dir",
       "C:\\>dir"},
  };
  for (size_t k = 0; k < cases.size(); ++k) {
    const Case& cs = cases[k];
    SCOPED_TRACE(cs.what);
    const auto dump = dir.path / ("screen" + std::to_string(k) + ".txt");
    Tmux t("pchost-24-" + std::to_string(k));
    const std::string cmd = "cd " + dir.path.string() + " && TERM=xterm-256color " + PCHOST_BIN +
                            " " + cs.args + " --keys '" + cs.keys + "{Wait}{Dump " +
                            dump.filename().string() + "}'";
    t.run("new-session -d -x 80 -y 24 -s t \"" + cmd + "\"");
    ASSERT_TRUE(Tmux::wait_for([&] { return std::filesystem::exists(dump); })) << t.capture();
    // The dump's 25 text rows, then after an empty line their 25 rows of attributes.
    const std::vector<std::string> lines = lines_of(file_text(dump), 51);
    ASSERT_EQ(lines.size(), 51u);
    const std::vector<std::string> rows(lines.begin(), lines.begin() + 25);
    ASSERT_NE(file_text(dump).find(cs.shows), std::string::npos) << file_text(dump);
    size_t drop = 0;
    for (size_t r = 1; r < rows.size(); ++r)
      if (rows[r] == rows[r - 1] && lines[26 + r] == lines[25 + r]) {
        drop = r;
        break;
      }
    std::vector<std::string> want = rows;
    want.erase(want.begin() + static_cast<std::ptrdiff_t>(drop));
    EXPECT_TRUE(t.wait_for([&] { return lines_of(t.capture(), 24) == want; }))
        << t.capture() << "\nwanted the rows of\n"
        << file_text(dump);
  }
}

// Every kind of terminal at every size: the menu where the size puts it, the notice where it
// is too small, the refusal where there is no cursor addressing.
TEST(Tmux, EachTermAtEachSize) {
  if (!testsupport::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  struct Size {
    int cols, lines;
    const char* cursor;  // where the menu's cursor is: its PC cell (23, 5) in the view
  };
  const std::vector<Size> sizes = {
      {80, 24, "23,4"}, {80, 25, "23,5"}, {120, 40, "43,12"}, {70, 20, ""}};
  int n = 0;
  for (const std::string term : {"xterm-256color", "screen", "vt100", "dumb"}) {
    for (const Size& z : sizes) {
      SCOPED_TRACE(term + " " + std::to_string(z.cols) + "x" + std::to_string(z.lines));
      Tmux t("pchost-each-" + std::to_string(n++));
      t.run("new-session -d -x " + std::to_string(z.cols) + " -y " + std::to_string(z.lines) +
            " -s t \"TERM=" + term + " " + PCHOST_BIN +
            " 'hprobe menu'; echo status \\$?; sleep 5\"");
      if (term == "dumb") {
        ASSERT_TRUE(t.shows("status 125")) << t.capture();
        EXPECT_NE(t.capture().find("no cursor addressing"), std::string::npos);
        continue;
      }
      if (*z.cursor == '\0') {
        ASSERT_TRUE(t.shows("at least 80 columns")) << t.capture();
        EXPECT_EQ(t.capture().find("Item"), std::string::npos);
        continue;
      }
      ASSERT_TRUE(t.shows("Item 5")) << t.capture();
      EXPECT_TRUE(t.wait_for([&] { return t.display("#{cursor_x},#{cursor_y}") == z.cursor; }))
          << t.display("#{cursor_x},#{cursor_y}");
      t.run("send-keys -t t Down");
      t.run("send-keys -t t Enter");
      ASSERT_TRUE(t.shows("status 2")) << t.capture();
    }
  }
}

// Under 80x24 the notice wraps at the terminal's width and keys wait for the screen; F12 still
// opens the host menu. Grown again, the screen comes back whole and the keys arrive.
TEST(Tmux, SmallTerminalHoldsKeysUntilTheScreenComesBack) {
  if (!testsupport::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  Folder dir("pchost-small");
  Tmux t("pchost-small");
  t.run("new-session -d -x 70 -y 20 -s t \"cd " + dir.path.string() + " && " + PCHOST_BIN +
        " --dump last.txt 'hprobe text:ready key'; echo status \\$?; sleep 5\"");
  ASSERT_TRUE(t.wait_for([&] { return t.capture().find("at least 80") != std::string::npos; }))
      << t.capture();
  std::string joined;
  for (const auto& l : lines_of(t.capture(), 20)) {
    EXPECT_LE(l.size(), 70u) << l;
    if (!l.empty()) joined += (joined.empty() ? "" : " ") + l;
  }
  EXPECT_NE(joined.find("this one has 70x20."), std::string::npos) << joined;
  t.run("send-keys -t t x");
  t.run("send-keys -t t F12");  // read after the x: the x has been held by then
  ASSERT_TRUE(t.shows("host menu")) << t.capture();
  EXPECT_EQ(t.capture().find("key 120"), std::string::npos);
  t.run("send-keys -t t Escape");
  ASSERT_TRUE(t.shows("at least 80")) << t.capture();
  t.run("resize-window -t t -x 80 -y 24");
  ASSERT_TRUE(t.shows("status 0")) << t.capture();
  EXPECT_EQ(lines_of(file_text(dir.path / "last.txt"), 2),
            (std::vector<std::string>{"C:\\>hprobe text:ready key", "readykey 120 45"}));
}

// F12's menu: it opens on Back, so F12 Enter goes back to the PC; a screenshot into the
// user's pictures folder (here none: the data folder), named whole; F12 for the PC; and a
// power-off that asks first and is a normal end.
TEST(Tmux, HostMenu) {
  if (!testsupport::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  Folder dir("pchost-menu");
  Tmux t("pchost-menu");
  const std::string home = (dir.path / "home").string();
  t.run("new-session -d -x 80 -y 25 -s t \"cd " + dir.path.string() + " && HOME=" + home +
        " XDG_CONFIG_HOME= XDG_DATA_HOME= TERM=xterm-256color " + PCHOST_BIN +
        " 'hprobe text:ready key key'; echo status \\$? >status\"");
  t.run("set-option -t t remain-on-exit on");
  ASSERT_TRUE(t.shows("ready")) << t.capture();
  EXPECT_EQ(t.display("#{pane_title}"),
            "pcsuite C: " + dir.path.filename().string() + " — F12 host menu");
  t.run("send-keys -t t F12");
  ASSERT_TRUE(t.shows("host menu")) << t.capture();
  t.run("send-keys -t t Enter");  // Back
  ASSERT_TRUE(t.wait_for([&] { return t.capture().find("host menu") == std::string::npos; }));
  EXPECT_NE(t.capture().find("ready"), std::string::npos);  // the screen back as it was
  EXPECT_EQ(t.display("#{pane_dead}"), "0");

  t.run("send-keys -t t F12");
  ASSERT_TRUE(t.shows("host menu")) << t.capture();
  t.run("send-keys -t t s");
  ASSERT_TRUE(t.shows(".png")) << t.capture();
  const auto shots = dir.path / "home/.local/share/pcsuite/screenshots";
  std::vector<std::string> pngs;
  for (const auto& e : std::filesystem::directory_iterator(shots))
    if (e.path().extension() == ".png" && e.path().filename().string().starts_with("pcsuite-"))
      pngs.push_back(e.path().string());
  ASSERT_EQ(pngs.size(), 1u);
  std::string shown;  // the message as the box wraps it, its lines joined
  for (const std::string& l : lines_of(t.capture(), 25)) {
    const auto from = l.find("│ "), to = l.rfind("│");
    if (from != std::string::npos && to > from) {
      std::string inner = l.substr(from + 4, to - from - 4);
      inner.erase(inner.find_last_not_of(' ') + 1);
      shown += inner;
    }
  }
  EXPECT_NE(shown.find("Saved " + pngs[0]), std::string::npos) << t.capture();
  for (const auto& e : std::filesystem::directory_iterator(dir.path))
    EXPECT_NE(e.path().extension(), ".png") << e.path();  // never the current folder
  t.run("send-keys -t t Escape");
  ASSERT_TRUE(t.wait_for([&] { return t.capture().find("host menu") == std::string::npos; }));
  t.run("send-keys -t t F12");
  ASSERT_TRUE(t.shows("host menu"));
  t.run("send-keys -t t f");
  ASSERT_TRUE(t.shows("key 0 134")) << t.capture();  // F12 as the PC's key
  t.run("send-keys -t t F12");
  ASSERT_TRUE(t.shows("host menu"));
  t.run("send-keys -t t p");
  ASSERT_TRUE(t.shows("Power the PC off?")) << t.capture();
  t.run("send-keys -t t Enter");  // No, selected
  ASSERT_TRUE(t.shows("P  Power off")) << t.capture();
  EXPECT_EQ(t.display("#{pane_dead}"), "0");
  t.run("send-keys -t t p y");
  ASSERT_TRUE(t.wait_for([&] { return t.display("#{pane_dead}") == "1"; }));
  EXPECT_EQ(file_text(dir.path / "status"), "status 0\n");
  EXPECT_EQ(t.display("#{alternate_on}"), "0");
  EXPECT_NE(t.display("#{pane_title}").find("F12"), 0u);
}

// A paste at C:\> arrives whole, however the terminal brings it: bracketed (tmux's
// paste-buffer -p, which brackets only for a program that asked) or as one burst of bytes.
// 200 characters are more than the BIOS buffer's 15; once that cut a command short and what
// was left of it ran.
TEST(Tmux, APasteAtThePromptArrivesWhole) {
  if (!testsupport::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  std::vector<std::string> lines;
  std::string text;
  for (int i = 1; text.size() < 170; ++i) {
    lines.push_back("pasted line " + std::to_string(i) + " " +
                    std::string(30, static_cast<char>('a' + i)));
    text += "ECHO " + lines.back() + "\n";
  }
  lines.emplace_back("rm -rf ./build-old");
  text += "ECHO " + lines.back() + "\n";
  ASSERT_GE(text.size(), 200u);
  Folder dir("pchost-paste");
  std::ofstream(dir.path / "paste.txt") << text;
  for (const std::string flags : {"-p", ""}) {
    SCOPED_TRACE(flags.empty() ? "a burst" : "bracketed");
    Tmux t("pchost-paste");
    t.run("new-session -d -x 80 -y 25 -s t \"TERM=tmux-256color " + std::string(PCHOST_BIN) +
          " --prompt REM\"");
    ASSERT_TRUE(t.wait_for([&] {
      return t.capture().find("C:\\>REM\nC:\\>") != std::string::npos;
    })) << t.capture();
    t.run("load-buffer -b p " + (dir.path / "paste.txt").string());
    t.run("paste-buffer -b p -t t " + flags);
    ASSERT_TRUE(t.shows("C:\\>ECHO rm -rf ./build-old")) << t.capture();
    ASSERT_TRUE(t.wait_for([&] {
      const auto shown = lines_of(t.capture(), 25);
      return std::find(shown.begin(), shown.end(), "rm -rf ./build-old") != shown.end();
    })) << t.capture();
    const auto shown = lines_of(t.capture(), 25);
    for (const std::string& l : lines)  // each echoed whole, on a line of its own
      EXPECT_NE(std::find(shown.begin(), shown.end(), l), shown.end()) << l << "\n" << t.capture();
  }
}

// With a browser console the address printed at start is behind the screen: the host menu
// shows it, and shows no token while the session is recorded.
TEST(Tmux, HostMenuShowsTheBrowserAddress) {
  if (!testsupport::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  Folder dir("pchost-menu-web");
  for (const bool recording : {false, true}) {
    Tmux t("pchost-menu-web");
    t.run("new-session -d -x 80 -y 25 -s t \"cd " + dir.path.string() + " && TERM=xterm-256color " +
          PCHOST_BIN + " --web 127.0.0.1:0" + (recording ? " --record s.cast" : "") +
          " 'hprobe text:ready key' 2>/dev/null\"");
    ASSERT_TRUE(t.shows("ready")) << t.capture();
    t.run("send-keys -t t F12");
    ASSERT_TRUE(t.shows("host menu")) << t.capture();
    const std::string screen = t.capture();
    const size_t at = screen.find("Browser:    http://127.0.0.1:");
    if (recording) {
      EXPECT_EQ(at, std::string::npos) << screen;
      EXPECT_NE(screen.find("not shown while recording"), std::string::npos) << screen;
      EXPECT_EQ(screen.find("?t="), std::string::npos) << screen;
    } else {
      ASSERT_NE(at, std::string::npos) << screen;
      EXPECT_NE(screen.find("Watch only: http://127.0.0.1:"), std::string::npos) << screen;
      const size_t t_at = screen.find("?t=", at);
      ASSERT_NE(t_at, std::string::npos) << screen;
      EXPECT_EQ(screen.substr(t_at + 3, 32).find_first_not_of("0123456789abcdef"),
                std::string::npos)
          << screen;
    }
    t.run("send-keys -t t p y");
  }
}

// At the prompt the PC's cursor shows where the typing goes, though the last program hid it.
TEST(Tmux, CursorAtThePrompt) {
  if (!testsupport::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  Tmux t("pchost-cursor");
  t.run(std::string("new-session -d -x 80 -y 25 -s t \"") + PCHOST_BIN +
        " --prompt 'hprobe cursor:3,0 hide'\"");
  ASSERT_TRUE(t.wait_for([&] {
    return t.capture().find("C:\\>") != std::string::npos && t.display("#{cursor_flag}") == "1";
  })) << t.capture()
      << t.display("#{cursor_x},#{cursor_y},#{cursor_flag}");
  t.run("send-keys -t t d i r");
  ASSERT_TRUE(t.wait_for([&] { return t.display("#{cursor_x},#{cursor_flag}") == "7,1"; }))
      << t.display("#{cursor_x},#{cursor_y},#{cursor_flag}");
}

// A stop in an orphaned process group does not stop (a session leader started by tmux): the
// terminal is taken back and drawn again at once.
TEST(Tmux, StopThatDoesNotStopTakesTheTerminalBack) {
  if (!testsupport::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  Tmux t("pchost-tstp");
  t.run(std::string("new-session -d -x 80 -y 25 -s t \"exec ") + PCHOST_BIN +
        " 'hprobe text:ready key key'\"");
  ASSERT_TRUE(t.shows("ready")) << t.capture();
  const std::string pid = t.display("#{pane_pid}");
  // The pane emptied first: only a redraw after the signal shows the screen again.
  t.run("send-keys -t t -R");
  ASSERT_TRUE(t.wait_for([&] { return t.capture().find("ready") == std::string::npos; }));
  shell("kill -TSTP " + pid);
  ASSERT_TRUE(t.wait_for([&] {
    return t.display("#{alternate_on}") == "1" && t.capture().find("ready") != std::string::npos;
  })) << t.capture();
  EXPECT_EQ(shell("ps -o stat= -p " + pid).substr(0, 1), "S");  // running, not stopped
  t.run("send-keys -t t q");  // raw mode again: the key reaches the PC at once
  ASSERT_TRUE(t.shows("key 113 16")) << t.capture();
}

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
  EXPECT_EQ(t.display("#{alternate_on}"), "0");              // the terminal as it was found
  EXPECT_EQ(t.capture().find("before"), std::string::npos);  // no PC screen drawn over it
  EXPECT_EQ(t.display("#{cursor_flag}"), "1");
  EXPECT_EQ(t.display("#{mouse_sgr_flag}#{mouse_button_flag}#{mouse_standard_flag}"), "000");
  t.run("send-keys -t t -l World");
  t.run("send-keys -t t Enter");
  ASSERT_TRUE(t.wait_for([&] { return t.shows("Hello, World.") && t.shows("ready"); }))
      << t.capture();
  // Ctrl-Z stops the job, which is continued at once; Ctrl-C is the program's to handle. It
  // ends with 5, and its last words stay until a key.
  t.run("send-keys -t t C-z");
  t.run("send-keys -t t C-c");
  ASSERT_TRUE(t.shows("HOST ./ask.sh: status 5 — press a key to go back")) << t.capture();
  EXPECT_TRUE(t.shows("interrupted"));
  t.run("send-keys -t t Space");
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
}

// Served to other machines, HOST is refused on the PC's screen unless --allow-host is given; on
// loopback, or with it, the command runs with the terminal.
TEST(Tmux, HostOnAMachineServedToTheNetworkRunsOnlyWithAllowHost) {
  if (!testsupport::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    const char* args;
    bool runs;
  };
  const Case cases[] = {{"--web 0.0.0.0:0", false},
                        {"--web 0.0.0.0:0 --allow-host", true},
                        {"--web 127.0.0.1:0", true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.args);
    Folder dir("pchost-tmux-allow");
    Tmux t("pchost-allow");
    const std::string cmd = "cd " + dir.path.string() + " && " + PCHOST_BIN + " " + k.args +
                            " --dump screen.txt 'HOST echo ran >ran.txt' 2>err; echo \\$? >status";
    t.run("new-session -d -x 80 -y 25 -s t \"" + cmd + "\"");
    ASSERT_TRUE(Tmux::wait_for([&] { return !file_text(dir.path / "status").empty(); }))
        << t.capture();
    EXPECT_EQ(file_text(dir.path / "status"), k.runs ? "0\n" : "126\n");
    EXPECT_EQ(file_text(dir.path / "ran.txt"), k.runs ? "ran\n" : "");
    const std::string refusal = "Cannot run echo: HOST is off while the PC is on the network";
    EXPECT_EQ(file_text(dir.path / "screen.txt").find(refusal) != std::string::npos, !k.runs)
        << file_text(dir.path / "screen.txt");
  }
}

// A HOST program that fails leaves the terminal as it was, what it said and one line more,
// until a key (which the PC never sees); one that ends well gives the PC its screen back at once.
TEST(Tmux, AFailedHostProgramLeavesItsWordsOnTheTerminalUntilAKey) {
  if (!testsupport::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    const char* command;
    const char* keys;  // typed once it said what it says, or nullptr
    const char* said;  // by the program, on the real terminal
    const char* line;  // pchost's line after it; "" when none
  };
  const Case cases[] = {
      {"nosuchprog", nullptr, "nosuchprog: command not found",
       "HOST nosuchprog: status 127 — press a key to go back"},
      {"echo bye; sleep 30", "C-c", "bye",
       "HOST echo: signal 2 (Interrupt) — press a key to go back"},
      {"echo fine", nullptr, "fine", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.command);
    Tmux t("pchost-hostfail");
    t.run(std::string("new-session -d -x 80 -y 25 -s t \"") + PCHOST_BIN + " --prompt 'HOST " +
          k.command + "'\"");
    if (k.keys != nullptr) {
      ASSERT_TRUE(t.shows(k.said)) << t.capture();
      t.run(std::string("send-keys -t t ") + k.keys);
    }
    const std::string back = std::string("C:\\>HOST ") + k.command + "\n";
    if (*k.line != '\0') {
      ASSERT_TRUE(t.shows(k.line)) << t.capture();
      EXPECT_TRUE(t.shows(k.said)) << t.capture();
      std::this_thread::sleep_for(300ms);  // it waits: the PC's screen does not come back
      EXPECT_EQ(t.display("#{alternate_on}"), "0");
      EXPECT_NE(t.capture().find(k.line), std::string::npos);
      t.run("send-keys -t t x");
    }
    ASSERT_TRUE(t.wait_for([&] {
      return t.display("#{alternate_on}") == "1" && t.capture().find(back) != std::string::npos;
    })) << t.capture();
    // The key that went back is nobody's: the prompt after it is empty.
    EXPECT_EQ(t.capture().find("C:\\>x"), std::string::npos) << t.capture();
  }
}

// Modes a HOST program turns on and leaves on (mouse reports of every kind, the keypad's and
// the cursor keys' application modes, autowrap off, bracketed paste, a hidden cursor, insert
// and origin modes, scroll margins, the line-drawing character set, its own alternate screen)
// are off once pchost has the terminal back, and after it has ended: whether the program ended
// well, failed or was killed; under an xterm's entry and under tmux's own, which has no smam.
// Like a full-screen program cut short, it leaves its own alternate screen on.
TEST(Tmux, ModesAHostProgramLeavesOnAreOffWhenPchostTakesTheTerminalBack) {
  if (!testsupport::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  Folder dir("pchost-tmux-modes");
  struct Case {
    const char* term;     // an xterm, or tmux's own entry, which has no smam
    const char* program;  // typed at C:\> (the BIOS buffer holds 15 keys)
    const char* end;      // how it ends
    bool waits;           // for a key before pchost takes the terminal back
  };
  const Case cases[] = {{"xterm-256color", "ok.sh", "exit 0", false},
                        {"xterm-256color", "fail.sh", "exit 3", true},
                        {"xterm-256color", "kill.sh", "kill -KILL $$", true},
                        {"tmux-256color", "ok.sh", "exit 0", false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.term) + " " + k.program);
    dir.program(k.program,
                std::string("#!/bin/sh\nprintf '\\033[?1049h\\033[?1000h\\033[?1002h\\033[?1003h"
                            "\\033[?1006h\\033=\\033[?1h\\033[?7l\\033[?2004h\\033[?25l"
                            "\\033[4h\\033[?6h\\033[3;10r\\033(0'\n") +
                    k.end + "\n");
    Tmux t("pchost-modes");
    const auto bytes = dir.path / (std::string(k.program) + ".bytes");
    const std::string cmd = "cd " + dir.path.string() + " && TERM=" + k.term + " " + PCHOST_BIN +
                            " --prompt CLS; echo \\$? >status; exec sleep 60";
    std::filesystem::remove(dir.path / "status");
    // The shell stays: tmux shows a dead pane's cursor as hidden.
    t.run("new-session -d -x 80 -y 25 -s t \"" + cmd + "\"");
    ASSERT_TRUE(t.shows("C:\\>")) << t.capture();
    t.run("pipe-pane -t t -o 'cat >" + bytes.string() + "'");
    const std::string line = std::string("HOST ./") + k.program;
    t.run("send-keys -t t -l '" + line + "'");
    t.run("send-keys -t t Enter");
    if (k.waits) {
      ASSERT_TRUE(t.shows("press a key to go back")) << t.capture();
      t.run("send-keys -t t x");
    }
    ASSERT_TRUE(t.wait_for([&] {
      return t.display("#{alternate_on}") == "1" && t.shows("C:\\>" + line);
    })) << t.capture();
    // pchost's own modes are back (presses and drags, SGR form), the program's are not.
    EXPECT_EQ(t.display("#{mouse_all_flag}#{keypad_flag}#{keypad_cursor_flag}"), "000");
    EXPECT_EQ(t.display("#{mouse_button_flag}#{mouse_sgr_flag}"), "11");
    EXPECT_EQ(
        t.display("#{insert_flag}#{origin_flag} #{scroll_region_upper}-#{scroll_region_lower}"),
        "00 0-24");
    t.run("send-keys -t t -l EXIT");
    t.run("send-keys -t t Enter");
    ASSERT_TRUE(t.wait_for([&] { return std::filesystem::exists(dir.path / "status"); }))
        << t.capture();
    EXPECT_EQ(t.display("#{mouse_any_flag}#{mouse_all_flag}#{mouse_button_flag}"
                        "#{mouse_standard_flag}#{mouse_sgr_flag}"),
              "00000");
    EXPECT_EQ(t.display("#{keypad_flag}#{keypad_cursor_flag}"), "00");
    EXPECT_EQ(t.display("#{wrap_flag}#{cursor_flag}#{alternate_on}"), "110");
    EXPECT_EQ(
        t.display("#{insert_flag}#{origin_flag} #{scroll_region_upper}-#{scroll_region_lower}"),
        "00 0-24");
    // tmux shows no flag for bracketed paste: the bytes say it is turned off after the program.
    t.run("pipe-pane -t t");
    const std::string sent = file_text(bytes);
    const auto on = sent.rfind("\x1b[?2004h");
    ASSERT_NE(on, std::string::npos) << sent.size();
    EXPECT_NE(sent.find("\x1b[?2004l", on), std::string::npos);
  }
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

// pchost started in a folder that is no site: the launcher's screen for an empty MAIN MENU as
// ever, then, once the terminal is the shell's again, one line that says why and what to try,
// and a status that says it failed.
TEST(Tmux, AFolderWithoutModulesSaysSoAfterTheScreen) {
  if (!testsupport::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  Folder dir("pchost-tmux-nosite");
  Tmux t("pchost-nosite");
  const std::string cmd = "cd " + dir.path.string() + " && " + PCHOST_BIN + "; echo \\$? >" +
                          (dir.path / "status").string();
  t.run("new-session -d -x 80 -y 25 -s t \"" + cmd + "\"");
  t.run("set-option -t t remain-on-exit on");
  ASSERT_TRUE(t.wait_for([&] { return t.shows("No simplified modules can be found."); }))
      << t.capture();
  EXPECT_TRUE(t.shows("Strike the [Enter] key to exit."));
  t.run("send-keys -t t Enter");
  ASSERT_TRUE(t.wait_for([&] { return t.display("#{pane_dead}") == "1"; })) << t.capture();
  EXPECT_EQ(shell("cat " + (dir.path / "status").string()), "2\n");
  const std::string after = t.run("capture-pane -t t -p -J -S -100");  // wrapped lines joined
  const std::string line = "pchost: no module description files for the MAIN MENU in C: (" +
                           dir.path.string() + "); try pchost --demo\n";
  ASSERT_NE(after.find(line), std::string::npos) << after;
  EXPECT_EQ(after.find("ended with status"), std::string::npos) << after;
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
// bar starts the module, and reporting is off again once pchost has ended. tmux's own
// terminal type names no SGR mouse and tmux does not answer the mode query; it takes SGR
// reports all the same.
TEST(Tmux, AClickOnTheMainMenuStartsTheModule) {
  if (!testsupport::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  SiteFolder dir("pchost-tmux-mouse");
  for (const std::string term : {"xterm-256color", "tmux-256color"}) {
    SCOPED_TRACE(term);
    Tmux t("pchost-mouse");
    const std::string cmd =
        "cd " + dir.path.string() + " && TERM=" + term + " " + PCHOST_BIN + " --drive C:=site";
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
      for (const char c :
           "\x1b[<0;25;" + std::to_string(row) + "M\x1b[<0;25;" + std::to_string(row) + "m") {
        char b[4];
        std::snprintf(b, sizeof b, " %02x", static_cast<unsigned char>(c));
        hex += b;
      }
      t.run("send-keys -t t -H" + hex);
    };
    click();
    // The bar moved there, its cursor at the bar's start; with xterm's colours, the bar
    // black on grey and the pointer's cell inverted, grey on black.
    ASSERT_TRUE(t.wait_for([&] { return t.display("#{cursor_y}") == std::to_string(row - 1); }))
        << t.capture();
    if (term == "xterm-256color") {
      ASSERT_TRUE(t.wait_for([&] {
        return t.capture(true).find("\x1b[30m\x1b[47mNo\x1b[37m\x1b[40mt\x1b[30m\x1b[47mes") !=
               std::string::npos;
      })) << t.capture(true);
    }
    click();
    ASSERT_TRUE(t.shows("Notes in C:NOTES.TXT")) << t.capture();
    t.run("send-keys -t t F12");  // the host menu's power-off
    t.run("send-keys -t t p y");
    ASSERT_TRUE(t.wait_for([&] { return t.display("#{pane_dead}") == "1"; })) << t.capture();
    EXPECT_EQ(t.display("#{mouse_sgr_flag}#{mouse_button_flag}#{mouse_standard_flag}"), "000");
  }
}

}  // namespace
