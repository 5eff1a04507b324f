// pchost in a real terminal emulator: tmux runs it, and what tmux shows is checked.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

std::string sh(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

class Tmux {
 public:
  Tmux() : sock_("pchost-test-" + std::to_string(::getpid())) {}
  ~Tmux() { sh(tmux() + " kill-server 2>/dev/null"); }
  std::string tmux() const { return "tmux -L " + sock_ + " -f /dev/null"; }
  std::string run(const std::string& args) const { return sh(tmux() + " " + args + " 2>&1"); }
  std::string capture() const { return run("capture-pane -t t -p -e"); }
  std::string display(const std::string& fmt) const {
    std::string s = run("display -p -t t '" + fmt + "'");
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  // Waits until the pane shows text (the screen is drawn asynchronously).
  bool wait_for(const std::function<bool()>& pred) const {
    for (int i = 0; i < 500; ++i) {
      if (pred()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

 private:
  std::string sock_;
};

TEST(Tmux, GlyphsColoursAndCursorOfTheMenu) {
  if (sh("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
  const auto dir = std::filesystem::temp_directory_path() / ("pchost-tmux-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  Tmux t;
  const std::string cmd = "cd " + dir.string() + " && PCHOST_COLORS=16 exec " + PCHOST_BIN +
                          " 'hprobe menu'";
  t.run("new-session -d -x 100 -y 30 -s t \"" + cmd + "\"");
  t.run("set-option -t t remain-on-exit on");
  ASSERT_TRUE(t.wait_for([&] { return t.capture().find("Item 5") != std::string::npos; }))
      << t.capture();
  const std::string screen = t.capture();
  EXPECT_NE(screen.find("╔══"), std::string::npos);        // box drawing
  EXPECT_NE(screen.find("║"), std::string::npos);
  EXPECT_NE(screen.find("► choose me"), std::string::npos);  // the arrow of code 10h
  // 1Fh is bright white on blue, 70h black on light grey, in the terminal's own order.
  EXPECT_NE(screen.find("\x1b[97m\x1b[44m"), std::string::npos) << screen;
  EXPECT_NE(screen.find("\x1b[30m\x1b[47m Item 1"), std::string::npos) << screen;
  EXPECT_EQ(t.display("#{cursor_x},#{cursor_y},#{cursor_flag}"), "23,5,1");

  t.run("send-keys -t t Down");
  ASSERT_TRUE(t.wait_for([&] { return t.display("#{cursor_y}") == "6"; }));
  EXPECT_NE(t.capture().find("\x1b[30m\x1b[47m Item 2"), std::string::npos);

  t.run("send-keys -t t Enter");
  ASSERT_TRUE(t.wait_for([&] { return t.display("#{pane_dead}") == "1"; }));
  EXPECT_EQ(t.display("#{pane_dead_status}"), "2");
  EXPECT_EQ(t.display("#{alternate_on}"), "0");  // the terminal is given back
  std::filesystem::remove_all(dir);
}

TEST(Tmux, HostKeyPowersOffAndSmallTerminalIsTold) {
  if (sh("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
  const auto dir = std::filesystem::temp_directory_path() / ("pchost-tmux2-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  Tmux t;
  const std::string cmd = "cd " + dir.string() + " && exec " + std::string(PCHOST_BIN) +
                          " 'hprobe text:ready key'";
  t.run("new-session -d -x 60 -y 20 -s t \"" + cmd + "\"");
  t.run("set-option -t t remain-on-exit on");
  ASSERT_TRUE(t.wait_for([&] { return t.capture().find("at least 80") != std::string::npos; }))
      << t.capture();
  t.run("resize-window -t t -x 100 -y 30");
  ASSERT_TRUE(t.wait_for([&] { return t.capture().find("ready") != std::string::npos; }))
      << t.capture();
  t.run("send-keys -t t F12");
  ASSERT_TRUE(t.wait_for([&] { return t.display("#{pane_dead}") == "1"; }));
  EXPECT_EQ(t.display("#{alternate_on}"), "0");
  std::filesystem::remove_all(dir);
}

}  // namespace
