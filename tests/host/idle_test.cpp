// A machine that waits sends nothing: the terminal console sends a picture only when it
// changed, and the demo site's logo, waiting for its key, is written once.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "machine/fd.h"
#include "machine/memory.h"
#include "machine/video.h"
#include "screen.h"
#include "terminal.h"
#include "termprofile.h"
#include "testsupport/files.h"
#include "testsupport/testmachine.h"
#include "testsupport/tmux.h"

namespace {

using machine::Fd;

// A pseudo-terminal whose other end is read (and thrown away) as fast as anything comes.
class Pty {
 public:
  Pty() {
    int master = -1, slave = -1;
    winsize ws{};
    ws.ws_col = 80;
    ws.ws_row = 25;
    if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return;
    master_.reset(master);
    slave_.reset(slave);
    reader_ = std::thread([this] {
      char buf[65536];
      for (;;) {
        pollfd p{master_.get(), POLLIN, 0};
        if (::poll(&p, 1, 50) < 0 || (done_ && !(p.revents & POLLIN))) return;
        if ((p.revents & POLLIN) && ::read(master_.get(), buf, sizeof buf) <= 0) return;
      }
    });
  }
  ~Pty() {
    done_ = true;
    if (reader_.joinable()) reader_.join();
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  int slave() const { return slave_.get(); }
  void resize(int cols, int rows) const {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    ::ioctl(master_.get(), TIOCSWINSZ, &ws);
  }

 private:
  Fd master_, slave_;
  std::atomic<bool> done_{false};
  std::thread reader_;
};

// Bytes the console sends for the screen as it is now, shown again after each change below.
TEST(IdleConsole, APictureIsSentOnlyWhenItChanged) {
  ::setenv("TERM", "xterm-256color", 1);
  Pty pty;
  ASSERT_GE(pty.slave(), 0);
  std::string error;
  auto term = host::Terminal::open(pty.slave(), pty.slave(), host::read_term_facts(), error);
  ASSERT_TRUE(term) << error;
  auto console = std::make_unique<host::TerminalConsole>(*term);
  testsupport::TestMachine tm;
  machine::Machine& m = tm.m();
  ASSERT_TRUE(m.video().set_mode(0x10));
  for (uint16_t k = 0; k < 80 * 100; ++k) m.memory().poke(0xA000, k, 0xF0);
  auto sent = [&] {
    const uint64_t before = term->bytes_written();
    console->show(host::capture(m));
    return term->bytes_written() - before;
  };
  EXPECT_GT(sent(), 0u);  // the first picture
  struct Case {
    const char* what;
    std::function<void()> change;
    bool sends;
  };
  const Case cases[] = {
      {"nothing changed", [] {}, false},
      {"a cursor move, which a picture does not show", [&] { m.video().set_cursor(3, 4); }, false},
      {"a pixel", [&] { m.memory().poke(0xA000, 9000, 0x01); }, true},
      {"the palette", [&] { m.video().set_palette(15, 4); }, true},
      {"the terminal's size", [&] { pty.resize(100, 30); }, true},
      {"the mode", [&] { ASSERT_TRUE(m.video().set_mode(0x0E)); }, true},
  };
  for (const Case& c : cases) {
    c.change();
    EXPECT_EQ(sent() > 0, c.sends) << c.what;
    EXPECT_EQ(sent(), 0u) << "shown again after " << c.what;
  }
  // A redraw (after a resize, a stop, another program's output) sends it whole once more.
  const uint64_t before = term->bytes_written();
  console->redraw();
  EXPECT_GT(term->bytes_written(), before);
  EXPECT_EQ(sent(), 0u);
  console.reset();
  term.reset();
}

using testsupport::file_text;

// What pchost writes to tmux from a first start of the demo site up to the MAIN MENU, with
// `ignored` keys the logo does not take (after each one the launcher asks again) typed at the
// logo before Enter.
std::string bytes_to_main_menu(int ignored) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("pchost-idle-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::copy(PCSUITE_DEMO_SITE, dir / "site", fs::copy_options::recursive);
  std::string out;
  {
    testsupport::Tmux t("pchost-idle");
    // The shell waits for a line, so the pane's output is recorded from pchost's first byte.
    const std::string cmd = "read x; cd " + dir.string() + " && TERM=xterm-256color exec " +
                            PCHOST_BIN + " --drive C:=site";
    t.run("new-session -d -x 80 -y 25 -s t \"" + cmd + "\"");
    t.run("pipe-pane -t t 'cat >> " + (dir / "out").string() + "'");
    t.run("send-keys -t t Enter");
    // The logo is up once the pane shows its block glyphs (before it, the prompt's lines; keys
    // typed then would be read as a command line when the service's installer ends).
    if (t.shows("\u2580")) {
      for (int i = 0; i < ignored; ++i) t.run("send-keys -t t x");
      t.run("send-keys -t t Enter");
      if (testsupport::Tmux::wait_for(
              [&] { return file_text(dir / "out").find("MAIN MENU") != std::string::npos; }))
        out = file_text(dir / "out");
    }
  }
  fs::remove_all(dir);
  return out.substr(0, out.find("MAIN MENU"));
}

size_t occurrences(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

// The logo waits for Enter; what the launcher does meanwhile (asking again after each key it
// ignores, the wait itself) sends no second picture. The picture is block art here: from its
// first block glyph to the clear screen of the menu's text mode, a piece from its middle
// appears once.
TEST(IdleTmux, TheLogoIsWrittenOnceWhileItWaits) {
  if (!testsupport::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  const std::string out = bytes_to_main_menu(5);
  ASSERT_FALSE(out.empty()) << "no MAIN MENU";
  const size_t first = out.find("\xE2\x96");  // U+2580 to U+25BF, the block elements
  ASSERT_NE(first, std::string::npos);
  const size_t cleared = out.find("\x1b[2J", first);
  ASSERT_NE(cleared, std::string::npos);
  const std::string logo = out.substr(first, cleared - first);
  ASSERT_GT(logo.size(), 2000u);
  EXPECT_EQ(occurrences(logo, logo.substr(logo.size() - 1500, 1000)), 1u);
}

}  // namespace
