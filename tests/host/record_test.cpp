// Recorded sessions: the key notation a recording is written in, the asciicast writer, and a
// session in a real terminal replayed both ways.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "keys.h"
#include "machine/cp437.h"
#include "record.h"
#include "testsupport/tempdir.h"
#include "testsupport/tmux.h"
#include "vtscreen.h"

namespace host {
namespace {

using testsupport::shell;
using testsupport::Tmux;

std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(KeyRecording, EveryPairReadsBackFromItsNotation) {
  for (int a = 0; a < 256; ++a) {
    for (int s = 0; s < 256; ++s) {
      const KeyPair k{static_cast<uint8_t>(a), static_cast<uint8_t>(s)};
      const std::string text = key_notation(k);
      std::vector<ScriptItem> items;
      std::string error;
      ASSERT_TRUE(parse_keys(text, items, error)) << text << ": " << error;
      ASSERT_EQ(items.size(), 1u) << text;
      ASSERT_EQ(items[0].key, k) << text;
    }
  }
  EXPECT_EQ(key_notation({'a', 0x1E}), "a");
  EXPECT_EQ(key_notation({'{', 0x1A}), "{{");
  EXPECT_EQ(key_notation({0, 0x8D}), "{Ctrl-Up}");
  EXPECT_EQ(key_notation({13, 0x1C}), "{Enter}");
  EXPECT_EQ(key_notation({'a', 0x30}), "{Key 97 48}");  // an 'a' on the B key
}

TEST(KeyRecording, TimedWaits) {
  std::vector<ScriptItem> items;
  std::string error;
  ASSERT_TRUE(parse_keys("{Wait 250ms}x{wait 0ms}", items, error)) << error;
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].kind, ScriptItem::Kind::wait);
  EXPECT_EQ(items[0].ms, 250u);
  EXPECT_EQ(items[2].ms, 0u);
  for (const std::string bad : {"{Wait 5}", "{Wait ms}", "{Wait -1ms}", "{Wait 2s}"})
    EXPECT_FALSE(parse_keys(bad, items, error)) << bad;
}

TEST(Asciicast, JsonStrings) {
  // clang-format off
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "\"plain\""},
      {"\x1b[0m\r\n", "\"\\u001b[0m\\u000d\\u000a\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\xE2\x94\x80", "\"\xE2\x94\x80\""},   // a box line stays UTF-8
      {"a\xFF" "b", "\"a\xEF\xBF\xBD" "b\""},  // a stray byte becomes U+FFFD
      {"\xE2\x94", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  // clang-format on
  for (const auto& [in, want] : cases) EXPECT_EQ(json_string(in), want) << in;
}

TEST(Asciicast, HeaderAndCharactersSplitAcrossWrites) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("pchost-cast-" + std::to_string(::getpid()) + ".cast");
  std::string error;
  {
    auto w = CastWriter::open(path.string(), 100, 30, "xterm-256color", error);
    ASSERT_TRUE(w) << error;
    w->output("a\xE2\x94");  // the box line's last byte comes with the next write
    w->output(
        "\x80"
        "b");
    w->resize(90, 28);
  }
  std::istringstream lines(read_text(path));
  std::string header, first, second, third;
  std::getline(lines, header);
  std::getline(lines, first);
  std::getline(lines, second);
  std::getline(lines, third);
  EXPECT_EQ(header.rfind("{\"version\": 2, \"width\": 100, \"height\": 30, \"timestamp\": ", 0), 0u)
      << header;
  EXPECT_NE(header.find("\"env\": {\"TERM\": \"xterm-256color\"}}"), std::string::npos) << header;
  EXPECT_NE(first.find(", \"o\", \"a\"]"), std::string::npos) << first;
  EXPECT_NE(second.find(", \"o\", \"\xE2\x94\x80"
                        "b\"]"),
            std::string::npos)
      << second;
  EXPECT_NE(third.find(", \"r\", \"90x28\"]"), std::string::npos) << third;
  std::filesystem::remove(path);
}

// The first 25 lines without their trailing blanks: of a dump's text, or of a pane, as a
// terminal shows them.
std::string screen_lines(const std::string& text) {
  std::istringstream in(text);
  std::string line, out;
  for (int r = 0; r < 25 && std::getline(in, line); ++r) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  return out;
}

// A session on the demo site in tmux, recorded both ways: the keys replayed headless end on
// the same dump, and the asciicast played in another terminal ends on the same screen.
TEST(KeyRecording, ClicksAndWheelStepsAsReplayTypesThem) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("pchost-record-mouse-" + std::to_string(::getpid()));
  std::string error;
  {
    auto rec = KeyRecorder::open(path.string(), error);
    ASSERT_TRUE(rec) << error;
    using A = MouseEvent::Action;
    for (const MouseEvent& e :
         std::vector<MouseEvent>{{A::press, 0, 4, 9, 0},
                                 {A::release, 0, 4, 9, 0},  // a click
                                 {A::wheel, 0, 4, 9, 1},
                                 {A::wheel, 0, 4, 9, -1},  // two steps
                                 {A::press, 0, 5, 5, 0},
                                 {A::move, 0, 5, 6, 0},  // a drag
                                 {A::release, 0, 5, 6, 0},
                                 {A::press, 2, 1, 1, 0},
                                 {A::release, 2, 1, 1, 0},  // the right button
                                 {A::press, 0, 30, 90, 0},
                                 {A::release, 0, 30, 90, 0},  // beyond the screen
                                 {A::press, 0, 24, 79, 0},
                                 {A::move, 0, 24, 79, 0},
                                 {A::release, 0, 24, 79, 0}})
      rec->mouse(e);
  }
  const std::string text = read_text(path);
  std::filesystem::remove(path);
  std::vector<ScriptItem> items;
  ASSERT_TRUE(parse_keys(text, items, error)) << text << error;
  std::vector<ScriptItem> gestures;
  for (const auto& i : items)
    if (i.kind != ScriptItem::Kind::wait) gestures.push_back(i);
  ASSERT_EQ(gestures.size(), 4u) << text;
  EXPECT_EQ(gestures[0].kind, ScriptItem::Kind::click);
  EXPECT_EQ(gestures[0].row, 5);
  EXPECT_EQ(gestures[0].column, 10);
  EXPECT_EQ(gestures[1].steps, 1);
  EXPECT_EQ(gestures[2].steps, -1);
  EXPECT_EQ(gestures[3].row, 25);
  EXPECT_EQ(gestures[3].column, 80);
}

TEST(Recording, ASessionReplaysToTheSameScreen) {
  if (!testsupport::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  const auto dir =
      std::filesystem::temp_directory_path() / ("pchost-record-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string d = dir.string();
  const std::string site = PCSUITE_DEMO_SITE;
  {
    Tmux t("pchost-record");
    const std::string cmd = "cd " + d + " && TERM=xterm-256color " + PCHOST_BIN +
                            " --drive C:=" + site +
                            " --record live.cast --record-keys live.keys --dump live.dump";
    t.run("new-session -d -x 80 -y 25 -s t \"" + cmd + "\"");
    t.run("set-option -t t remain-on-exit on");
    ASSERT_TRUE(t.shows("\u2580")) << t.capture();  // the logo, not the prompt before it
    t.run("send-keys -t t Down");                   // ignored by the logo
    t.run("send-keys -t t Enter");
    ASSERT_TRUE(t.shows("MAIN MENU")) << t.capture();
    t.run("send-keys -t t Down");
    t.run("send-keys -t t Enter");
    ASSERT_TRUE(t.shows("NOTES")) << t.capture();
    t.run("send-keys -t t F12");  // the host menu, then its power-off
    t.run("send-keys -t t p y");
    ASSERT_TRUE(t.wait_for([&] { return t.display("#{pane_dead}") == "1"; }));
  }
  const std::string live = read_text(dir / "live.dump");
  ASSERT_NE(live.find("NOTES"), std::string::npos) << live;
  const std::string keys = read_text(dir / "live.keys");
  EXPECT_NE(keys.find("{Down}\n"), std::string::npos) << keys;
  EXPECT_NE(keys.find("ms}{PowerOff}\n"), std::string::npos) << keys;  // as the user ended it

  const std::string status =
      shell("cd " + d + " && " + PCHOST_BIN + " --headless --drive C:=" + site +
            " --keys @live.keys --dump replay.dump 2>/dev/null; echo $?");
  EXPECT_EQ(status, "0\n");  // powered off where the user did, not out of keys
  EXPECT_EQ(read_text(dir / "replay.dump"), live);

  if (shell("command -v asciinema").empty()) GTEST_SKIP() << "asciinema is not installed";
  Tmux p("pchost-play");
  p.run("new-session -d -x 80 -y 25 -s t \"cd " + d +
        " && asciinema play -i 0.2 live.cast; touch played; sleep 60\"");
  ASSERT_TRUE(Tmux::wait_for([&] { return std::filesystem::exists(dir / "played"); },
                             std::chrono::seconds(30)));
  EXPECT_EQ(screen_lines(p.capture()), screen_lines(live));
  std::filesystem::remove_all(dir);
}

// The text of one asciicast event line, [time, "o", "text"], its JSON string decoded; empty for
// another kind of line.
std::string cast_output(const std::string& line) {
  const size_t at = line.find(", \"o\", \"");
  if (at == std::string::npos) return {};
  std::string out;
  for (size_t i = at + 8; i < line.size() && line[i] != '"'; ++i) {
    if (line[i] != '\\') {
      out += line[i];
      continue;
    }
    const char e = line[++i];
    if (e == 'u') {
      machine::append_utf8(out,
                           static_cast<char32_t>(std::stoul(line.substr(i + 1, 4), nullptr, 16)));
      i += 4;
    } else {
      out += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e == 'b' ? '\b' : e;
    }
  }
  return out;
}

// Headless, the cast is what an 80x25 xterm would have been sent: played on a terminal emulator
// up to the end of the session (the last write gives the terminal back), it shows the PC's
// last screen cell for cell, a HOST program's screens on the way.
TEST(Recording, AHeadlessCastIsThePcsScreenAsATerminalShowsIt) {
  testsupport::TempDir dir;
  std::ofstream(dir.file("ask.sh"))
      << "printf '\\033[1;33mName?\\033[0m '\nread -r n\nprintf '\\342\\224\\214 Hi %s\\n' \"$n\"\n"
         "read -r _\n";
  const std::string status =
      shell("cd " + dir.path() + " && " + PCHOST_BIN +
            " --headless --prompt --record s.cast --dump end.dump --keys "
            "'Bob{Enter}{Wait 300ms}{Enter}ECHO done{Enter}{Wait 300ms}{PowerOff}' "
            "'HOST sh ask.sh' 2>&1; echo $?");
  ASSERT_EQ(status, "0\n");
  std::ifstream cast(dir.file("s.cast"));
  std::string header;
  std::getline(cast, header);
  EXPECT_NE(header.find("\"width\": 80, \"height\": 25"), std::string::npos) << header;
  EXPECT_NE(header.find("\"TERM\": \"xterm-256color\""), std::string::npos) << header;
  std::vector<std::string> writes;
  for (std::string line; std::getline(cast, line);) writes.push_back(cast_output(line));
  ASSERT_GT(writes.size(), 2u);
  std::string all;
  for (const std::string& w : writes) all += w;
  EXPECT_NE(all.find("Hi\x1b[CBob"), std::string::npos) << "the HOST program's screen";
  VtScreen played;
  for (size_t i = 0; i + 1 < writes.size(); ++i) played.feed(writes[i]);
  const auto text = played.text();
  std::string want = read_text(dir.file("end.dump")), got;
  for (int r = 0; r < 25; ++r) {
    for (int c = 0; c < 80; ++c)
      got += machine::cp437_utf8(text[static_cast<size_t>((r * 80 + c) * 2)]);
    got += "\n";
  }
  got += "\n";
  char hex[3];
  for (int r = 0; r < 25; ++r) {
    for (int c = 0; c < 80; ++c) {
      std::snprintf(hex, sizeof hex, "%02X", text[static_cast<size_t>((r * 80 + c) * 2 + 1)]);
      got += hex;
    }
    got += "\n";
  }
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace host
