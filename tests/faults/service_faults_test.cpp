// The screen-buffer service killed while the launcher shows the MAIN MENU.
//
// What the user sees afterwards: the menu as it was drawn, and the highlight bar still moves
// (the launcher writes the bar rows itself). Everything composed in the service's video
// buffer is no longer shown: F1's help panel, F2's information window and the exit
// confirmation stay invisible, yet each still waits for its own key, so the keys the user
// knows still lead back to the menu and out. A module chained to and back comes back to a
// menu without its box: only the bar's row is written. The launcher neither hangs nor
// crashes, and Enter on the confirmation ends it normally.
#include <signal.h>

#include <string>
#include <thread>
#include <vector>

#include "machine/dos.h"
#include "site.h"

namespace {

using faults::Site;
using namespace std::chrono_literals;

struct Step {
  const char* keys;
  int bar;           // row of the highlight bar afterwards, -1 none
  const char* row7;  // text of row 7 (the first entry) afterwards
  bool box;          // the menu's frame still on the screen
};

TEST(ServiceFaults, ServiceKilledAtTheMainMenu) {
  Site s;
  ASSERT_TRUE(s.booted()) << s.h().boot_error();
  s.two_modules();
  s.h().run("scrbuf");
  s.h().run("start");
  ASSERT_TRUE(s.h().wait_idle());
  ASSERT_TRUE(s.on_main_menu());
  ASSERT_EQ(s.bar_row(), 7);
  const int pid = s.h().m().dos().resident_pid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  for (int i = 0; i < 200 && !faults::process_gone(pid); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(faults::process_gone(pid));

  const std::string payroll = "                    │ Payroll                            │";
  const std::vector<Step> steps{
      {"{Down}", 8, payroll.c_str(), true},
      {"{F1}", -1, payroll.c_str(), true},  // help: nothing shown, waits for F1
      {"x{Enter}{F1}", 8, payroll.c_str(), true},
      {"{F2}", 8, payroll.c_str(), true},  // information: nothing shown, waits for Enter
      {"{Esc}{Enter}", 8, payroll.c_str(), true},
      {"{Up}", 7, payroll.c_str(), true},
      {"{Enter}", 7, "                      Payroll", false},  // chained to PAYROLL and back
      {"{Down}{Up}", 7, "                      Payroll", false},
      {"{PgUp}", -1, "                      Payroll", false},  // confirmation: waits unseen
  };
  for (const Step& st : steps) {
    ASSERT_TRUE(s.h().type(st.keys));
    ASSERT_TRUE(s.h().wait_idle(5s)) << "hangs after " << st.keys;
    EXPECT_TRUE(s.on_main_menu()) << st.keys;
    EXPECT_EQ(s.bar_row(), st.bar) << st.keys;
    EXPECT_EQ(s.h().line(7), st.row7) << st.keys;
    EXPECT_EQ(s.h().line(4).find("┌") != std::string::npos, st.box) << st.keys;
    EXPECT_EQ(s.h().line(24),
              "[F1]Help  [F2]Information                                 [↑↓]Select  [PgUp]Exit")
        << st.keys;
  }
  // The module ran once, with the block the launcher handed over.
  const auto visit = s.h().read_file("C:\\VISIT1.TXT");
  ASSERT_TRUE(visit);
  EXPECT_NE(visit->find("received=1"), std::string::npos);
  EXPECT_FALSE(s.h().read_file("C:\\VISIT2.TXT"));

  ASSERT_TRUE(s.h().type("{Enter}"));
  const auto rc = s.h().wait_done(5s);
  ASSERT_TRUE(rc);
  EXPECT_EQ(*rc, 0);
  for (int r = 0; r < 25; ++r) EXPECT_EQ(s.h().line(r), "") << r;
}

}  // namespace
