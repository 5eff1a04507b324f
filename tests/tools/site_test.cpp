// The tools' files on a running machine: modules written by idtool appear in the MAIN MENU,
// logos made by pictool appear at start-up exactly as pictool show draws them, and the
// screenshot of the menu is taken from the live screen.
#include <gtest/gtest.h>

#include <thread>

#include "host/harness.h"
#include "logo.h"
#include "machine/keyboard.h"
#include "shot/shot.h"
#include "tool_run.h"

namespace {

using namespace std::chrono_literals;

// Ends each of the 25 rows with a newline, so a search cannot match text that runs over the end of
// a row, and a failed check prints the screen in its layout.
std::string screen_text(host::Harness& h) {
  std::string all;
  for (int r = 0; r < 25; ++r) all += h.line(r) + "\n";
  return all;
}

TEST(SiteTools, ModulesFromIdtoolAppearInTheMainMenu) {
  host::Harness h;
  ASSERT_TRUE(h.booted()) << h.boot_error();
  std::string c = h.drive_root('C');
  // The ledger comes first in this list, by file name and by menu text, but it has the higher
  // number. Seeing the notes above it therefore points to sorting by number and not to one of
  // those other orders.
  struct Module {
    const char* file;
    const char* number;
    const char* text;
    const char* menu;
  } modules[] = {
      {"LEDGER.ID", "20", "General Ledger", "1"},
      {"NOTES.ID", "10", "Notes and Letters", "1"},
      {"HIDDEN.ID", "5", "Not In The Menu", "0"},
  };
  for (const auto& m : modules) {
    auto r =
        tooltest::run(IDTOOL_PATH, {"new", c + "/" + m.file, "--number", m.number, "--menu-text",
                                    m.text, "--program", "X", "--menu-flag", m.menu});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  h.run("scrbuf");
  h.run("start");
  ASSERT_TRUE(h.wait_idle(20s));
  std::string screen = screen_text(h);
  ASSERT_NE(screen.find("MAIN MENU"), std::string::npos) << screen;
  // The offsets run through the rows from the top, so a smaller one means higher up, or further
  // left in the same row.
  size_t notes = screen.find("Notes and Letters"), ledger = screen.find("General Ledger");
  ASSERT_NE(notes, std::string::npos) << screen;
  ASSERT_NE(ledger, std::string::npos) << screen;
  EXPECT_LT(notes, ledger);  // number 10 before number 20
  EXPECT_EQ(screen.find("Not In The Menu"), std::string::npos);

  tooltest::TempDir dir;
  std::string error;
  ASSERT_TRUE(shot::write_png(h.m(), dir.file("menu.png"), error)) << error;
  shot::Image img;
  ASSERT_TRUE(shot::load_png(dir.file("menu.png"), img, error)) << error;
  // 80 columns by 25 rows at 8 by 16 pixels a character give 640 by 400.
  EXPECT_EQ(img.width, 640);
  EXPECT_EQ(img.height, 400);
  ASSERT_TRUE(shot::write_html(h.m(), dir.file("menu.html"), error)) << error;
  EXPECT_NE(tooltest::slurp(dir.file("menu.html")).find("MAIN MENU"), std::string::npos);
  h.power_off();
}

// The launcher shows the logo; the screenshot of that screen equals pictool show's picture.
TEST(SiteTools, LogosFromPictoolAreWhatTheLauncherShows) {
  struct Case {
    const char* what;
    machine::Adapter adapter;
    const char* adapter_name;
    // The BIOS video mode expected while the logo shows. 6 and 0x10 are graphics modes, but 7 is
    // the mono text mode, so for mono the mode alone does not tell the logo from a text screen.
    uint8_t mode;
  } cases[] = {
      {"mono", machine::Adapter::mono, "mono", 7},
      {"cga, default logo colours", machine::Adapter::cga, "cga", 6},
      {"ega", machine::Adapter::ega, "ega", 0x10},
  };
  tooltest::TempDir dir;
  std::string error;
  shot::Image picture;
  picture.width = 160;
  picture.height = 100;
  // Red grows with x and green with y, both reaching 255 at the far edge, and blue switches in
  // diagonal bands 32 pixels wide. At x 80, y 10 that gives 128, 25 and 255, as 90 % 64 is 26.
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 160; ++x) {
      picture.rgb.push_back(static_cast<uint8_t>(x * 255 / 159));
      picture.rgb.push_back(static_cast<uint8_t>(y * 255 / 99));
      picture.rgb.push_back(static_cast<uint8_t>((x + y) % 64 < 32 ? 255 : 0));
    }
  ASSERT_TRUE(shot::save_png(picture, dir.file("logo.png"), error)) << error;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    machine::Config cfg = host::Harness::config();
    cfg.adapter = c.adapter;
    host::Harness h(cfg);
    ASSERT_TRUE(h.booted()) << h.boot_error();
    std::string root = h.drive_root('C');
    auto made = tooltest::run(PICTOOL_PATH, {"make", dir.file("logo.png"), "--adapter",
                                             c.adapter_name, "--dither", root});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    auto r = tooltest::run(IDTOOL_PATH, {"new", root + "/A.ID", "--number", "1", "--menu-text", "A",
                                         "--program", "A"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    h.run("scrbuf");
    h.run("start");
    ASSERT_TRUE(h.wait_idle(20s));
    shot::Screen screen;
    shot::Image live, drawn;
    // The expected picture is built from the files in the drive's folder, without asking the
    // running machine, so the comparison sets two separate ways of drawing against each other.
    ASSERT_TRUE(pictool::logo_screen(root, {}, screen, error)) << error;
    ASSERT_TRUE(shot::render(screen, drawn, error)) << error;
    // The launcher waits for its key once the whole picture is there.
    for (int tries = 0; tries < 100; ++tries) {
      // Up to 100 looks, 50 ms apart. Running out of tries is no failure here: the last picture
      // taken goes on to the checks below, which then tell how far it was off.
      if (h.m().keyboard().waiting_for_key() && h.video_mode() == c.mode) {
        ASSERT_TRUE(shot::render(shot::capture(h.m()), live, error)) << error;
        if (live.rgb == drawn.rgb) break;
      }
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(h.video_mode(), c.mode);
    // Equal sizes have to be settled first, because the loop below indexes both pictures by the
    // length of the live one.
    ASSERT_EQ(live.width, drawn.width);
    ASSERT_EQ(live.height, drawn.height);
    size_t differ = 0;
    // Counts differing colour bytes, not pixels, so one wrong pixel can add up to 3.
    for (size_t i = 0; i < live.rgb.size(); ++i) differ += live.rgb[i] != drawn.rgb[i];
    EXPECT_EQ(differ, 0u);

    // Esc at the logo ends the launcher with the text screen cleared.
    h.type("{Esc}");
    ASSERT_TRUE(h.wait_done(20s).has_value());
    EXPECT_EQ(h.video_mode(), c.adapter == machine::Adapter::mono ? 7 : 3);
    EXPECT_EQ(screen_text(h).find_first_not_of(" \n"), std::string::npos) << screen_text(h);
    h.power_off();
  }
}

}  // namespace
