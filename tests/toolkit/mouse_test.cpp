// The mouse in the menu engine and the boxes: a program of the machine that reset the driver,
// clicks and wheel turns typed through the harness as pchost types them.
#include <gtest/gtest.h>

#include <string>

#include "host/harness.h"

namespace {

using host::Harness;
using namespace std::chrono_literals;

// The menu's corner is row 3, column 11: window row k is screen row 5 + k, the item text
// starts at column 13 (a width of 20, 30 with a scroll line).
std::string run_menu(Harness& h, const std::string& args, const std::string& keys) {
  h.run("scrbuf");
  h.run("menuprob " + args);
  EXPECT_TRUE(h.type(keys)) << keys;
  EXPECT_EQ(h.wait_done(), 0) << args << " " << keys;
  return h.read_file("C:\\RESULT.TXT").value_or("none");
}

TEST(MenuMouse, ClicksAndTheWheel) {
  struct Case {
    const char* name;
    std::string args;  // N V S P [disabled]
    std::string keys;
    std::string result;
    int first = 1;  // the first item in view when the menu returned
  };
  const Case cases[] = {
      {"a click moves the bar", "5 12 1 1", "{Click 8,15}{Enter}", "result 0 s 3 p 3"},
      {"a click on the bar chooses", "5 12 1 1", "{Click 8,15}{Click 8,32}", "result 0 s 3 p 3"},
      {"a disabled item", "5 12 1 1 3", "{Click 8,15}{Enter}", "result 0 s 1 p 1"},
      {"frame, title, margins and outside", "5 12 2 2",
       "{Click 3,15}{Click 4,15}{Click 8,11}{Click 8,12}{Click 8,33}{Click 12,15}{Click 20,60}"
       "{Enter}",
       "result 0 s 2 p 2"},
      {"the bottom edge scrolls", "20 5 1 1", "{Click 10,15}{Enter}", "result 0 s 5 p 4", 2},
      {"the top edge scrolls", "20 5 10 3", "{Click 6,15}{Enter}", "result 0 s 8 p 2", 7},
      {"an edge with nothing beyond", "20 5 20 3", "{Click 10,15}{Enter}", "result 0 s 20 p 5", 16},
      {"the wheel as Down and Up", "5 12 1 1", "{Wheel +3}{Wheel -1}{Enter}", "result 0 s 3 p 3"},
      {"the wheel scrolls at the edge", "20 5 5 5", "{Wheel +2}{Enter}", "result 0 s 7 p 5", 3},
      {"the wheel skips a disabled item", "5 12 1 1 2", "{Wheel +1}{Enter}", "result 0 s 3 p 3"},
      {"keys still work", "5 12 1 1", "{Down}{Click 6,15}{Down 2}{Enter}", "result 0 s 3 p 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    ASSERT_TRUE(h.booted()) << h.boot_error();
    EXPECT_EQ(run_menu(h, c.args, c.keys), c.result + "\r\n");
    const std::string first =
        "│ Item " + std::string(c.first < 10 ? "0" : "") + std::to_string(c.first) + " ";
    EXPECT_NE(h.line(5).find(first), std::string::npos) << h.screen_utf8();
  }
}

// The screen a click leaves is the one the arrow keys leave, byte for byte: at the edge, Down
// into the hidden item and Up back.
TEST(MenuMouse, AClickDrawsWhatTheKeysDraw) {
  std::string by_keys, by_mouse;
  for (const auto& [keys, out] :
       {std::pair<std::string, std::string*>{"{Down 5}{Up}{Wait}", &by_keys},
        {"{Click 10,15}{Wait}", &by_mouse}}) {
    Harness h;
    h.run("scrbuf");
    h.run("menuprob 20 5 1 1");
    ASSERT_TRUE(h.type(keys));
    ASSERT_TRUE(h.wait_idle());
    *out = h.dump();
    h.type("{Enter}");
    ASSERT_EQ(h.wait_done(), 0);
  }
  EXPECT_EQ(by_mouse, by_keys);
}

TEST(BoxMouse, AClickOnALineThatNamesTheKeyIsThatKey) {
  struct Case {
    const char* name;
    std::string args;
    std::string keys;
    int exit;
  };
  // The exit confirmation is 48 x 8 at row 8, column 16, its lines on rows 10 to 13; the help
  // panel covers rows 17 to 24.
  const Case cases[] = {
      {"Esc's line", "ask", "{Click 10,30}{Click 11,30}{Click 8,30}{Click 13,30}", 27},
      {"Enter's line, inside the frame", "ask", "{Click 12,16}{Click 12,63}{Click 12,62}", 13},
      {"keys still answer", "ask", "{Click 2,2}{Esc}", 27},
      {"the help panel's instruction", "help",
       "{Click 18,10}{Click 20,10}{Click 23,1}{Click 23,80}{Click 23,40}", 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.run("scrbuf");
    h.run("menuprob " + c.args);
    ASSERT_TRUE(h.type(c.keys));
    EXPECT_EQ(h.wait_done(), c.exit) << h.screen_utf8();
  }
}

// A program that never resets the driver sees nothing of the mouse.
TEST(BoxMouse, AProgramThatNeverAsksSeesNoClick) {
  Harness h;
  h.run("hprobe menu");
  ASSERT_TRUE(h.type("{Click 6,30}{Wheel +2}{Down}{Click 8,30}{Enter}"));
  EXPECT_EQ(h.wait_done(), 2);
}

}  // namespace
