// The pure parts of pchost: key notation, terminal input, options, glyphs, colours, frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "child.h"
#include "frames.h"
#include "host/harness.h"
#include "interpreter.h"
#include "keys.h"
#include "machine/cp437.h"
#include "machine/memory.h"
#include "machine/video.h"
#include "options.h"
#include "render.h"
#include "screen.h"
#include "termkeys.h"

namespace host {
namespace {

using Kind = ScriptItem::Kind;
using host::Harness;

// Builds a key item as the pair ASCII code, then scan code. A key with no character has ASCII 0,
// so K(0, 59) is F1, while K('a', 0x1E) carries both halves. The text field stays empty, which the
// comparison with parsed items relies on.
ScriptItem K(int a, int s) {
  return {Kind::key, {static_cast<uint8_t>(a), static_cast<uint8_t>(s)}, {}};
}

// Row and column count from 1, as in the notation: {Click 25, 80} is the last cell of the screen.
// The mouse events further down count from 0 instead, so the two must not be mixed.
ScriptItem click(int r, int c) {
  ScriptItem i{Kind::click, {}, {}};
  i.row = r;
  i.column = c;
  return i;
}
// The sign is the direction and stays in steps: {Wheel +2} gives 2 and {wheel -10000} gives
// -10000.
ScriptItem wheel(int steps) {
  ScriptItem i{Kind::wheel, {}, {}};
  i.steps = steps;
  return i;
}

TEST(KeyNotation, NamesAndLiterals) {
  struct Case {
    std::string text;
    std::vector<ScriptItem> want;
  };
  // Names ignore case, but a literal keeps its own: 'a' and 'A' share scan code 0x1E and differ in
  // ASCII. A Ctrl letter takes its place in the alphabet as ASCII, so Ctrl-z is 26 with the scan
  // code of Z. Line ends in the text type nothing: "x\ny\r\n" is two keys, and Enter has to be
  // written {Enter}. A number after a name repeats the key, and {Key} takes decimal or hex.
  const std::vector<Case> cases = {
      {"a", {K('a', 0x1E)}},
      {"A", {K('A', 0x1E)}},
      {"1!", {K('1', 0x02), K('!', 0x02)}},
      {" ", {K(' ', 0x39)}},
      {"{Enter}", {K(13, 0x1C)}},
      {"{enter}", {K(13, 0x1C)}},
      {"{Esc}", {K(27, 0x01)}},
      {"{Tab}{Shift-Tab}", {K(9, 0x0F), K(0, 15)}},
      {"{Backspace}", {K(8, 0x0E)}},
      {"{F1}{F10}", {K(0, 59), K(0, 68)}},
      {"{Shift-F1}{Ctrl-F1}{Alt-F1}{Alt-F10}", {K(0, 84), K(0, 94), K(0, 104), K(0, 113)}},
      {"{Home}{Up}{PgUp}{Left}{Right}{End}{Down}{PgDn}{Ins}{Del}",
       {K(0, 71), K(0, 72), K(0, 73), K(0, 75), K(0, 77), K(0, 79), K(0, 80), K(0, 81), K(0, 82),
        K(0, 83)}},
      {"{Ctrl-Left}{Ctrl-Right}{Ctrl-End}{Ctrl-Home}{Ctrl-PgUp}{Ctrl-PgDn}",
       {K(0, 115), K(0, 116), K(0, 117), K(0, 119), K(0, 132), K(0, 118)}},
      {"{Ctrl-A}{Ctrl-z}", {K(1, 0x1E), K(26, 0x2C)}},
      {"{Alt-X}{Alt-1}{Alt-0}", {K(0, 0x2D), K(0, 0x78), K(0, 0x81)}},
      {"{Down 3}", {K(0, 80), K(0, 80), K(0, 80)}},
      {"{Key 0 59}{Key 0x41 0x1e}", {K(0, 59), K('A', 0x1E)}},
      {"{{}", {K('{', 0x1A), K('}', 0x1B)}},
      {"x\ny\r\n", {K('x', 0x2D), K('y', 0x15)}},
      {"\xE2\x95\x94", {K(0xC9, 0)}},  // a box corner typed as its code-page byte
      {"{Wait}", {{Kind::wait, {}, {}}}},
      {"{Dump out.txt}", {{Kind::dump, {}, "out.txt"}}},
      {"{Shot menu.PNG}{shot a.html}", {{Kind::shot, {}, "menu.PNG"}, {Kind::shot, {}, "a.html"}}},
      {"{Click 3,12}{click 25, 80}", {click(3, 12), click(25, 80)}},
      {"{Wheel +2}{wheel -10000}", {wheel(2), wheel(-10000)}},
  };
  for (const auto& c : cases) {
    std::vector<ScriptItem> got;
    std::string error;
    // ASSERT rather than EXPECT: after a failed parse there is nothing worth comparing, and the
    // message already gives the text and the parser's error.
    ASSERT_TRUE(parse_keys(c.text, got, error)) << c.text << ": " << error;
    EXPECT_EQ(got, c.want) << c.text;
  }
}

// The parser appends to the caller's list, so a failure has to leave that list as it was. In
// "ab{Enter" two good keys come before the unclosed brace, and neither may stay. The table also
// fixes the limits: rows 1 to 25, columns 1 to 80, key codes that fit a byte, and a wheel count
// with a sign and a value other than 0. "\xC3" alone is half a UTF-8 character.
TEST(KeyNotation, ErrorsAppendNothing) {
  for (const std::string bad :
       {"{Nope}",      "{F13}",        "ab{Enter",     "{Ctrl-5}",     "{Dump}",
        "{Shot}",      "{Shot a.gif}", "{Key 1}",      "{Key 300 1}",  "{Down x}",
        "\xC3",        "{Click 0,1}",  "{Click 26,1}", "{Click 1,81}", "{Click 3}",
        "{Click 3,x}", "{Wheel 2}",    "{Wheel +0}",   "{Wheel -x}",   "{Wheel}"}) {
    // One item is there beforehand, so the size check below catches a parser that clears the list
    // as well as one that adds to it.
    std::vector<ScriptItem> got = {K(1, 1)};
    std::string error;
    EXPECT_FALSE(parse_keys(bad, got, error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
    EXPECT_EQ(got.size(), 1u) << bad;
  }
}

// Feeds everything as one read to a fresh decoder. The flush stands for the silence after the last
// byte: it settles what still waits, so a lone Esc becomes a key and a report cut short is
// dropped.
std::vector<TermEvent> decode(std::string_view bytes, bool flush = true) {
  TermDecoder d;
  std::vector<TermEvent> out;
  d.feed(bytes, out);
  if (flush) d.flush(out);
  return out;
}

// The terminal side's counterpart of K. Events are compared whole, so the fields not named here
// must keep their defaults.
TermEvent E(int a, int s) {
  return {TermEvent::Kind::key, {static_cast<uint8_t>(a), static_cast<uint8_t>(s)}};
}

// In the longer sequences the second number is the modifier: 2 is Shift, 3 Alt and 5 Ctrl, so
// "\x1b[1;5P" is Ctrl-F1 (94) and "\x1b[21;3~" is Alt-F10 (113). Esc directly followed by a
// character is that character with Alt. The literal "\x1b" "5" is in two pieces because a hex
// escape takes every hex digit after it and would swallow the 5.
TEST(TerminalKeys, SequencesOfCommonTerminals) {
  struct Case {
    std::string bytes;
    std::vector<TermEvent> want;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"a", {E('a', 0x1E)}},
      {"\r", {E(13, 0x1C)}},
      {"\x7f", {E(8, 0x0E)}},
      {"\t", {E(9, 0x0F)}},
      {"\x1b[Z", {E(0, 15)}},
      {"\x01", {E(1, 0x1E)}},
      {"\x1b[A\x1b[B\x1b[C\x1b[D", {E(0, 72), E(0, 80), E(0, 77), E(0, 75)}},
      {"\x1bOA", {E(0, 72)}},
      {"\x1b[H\x1b[F\x1b[1~\x1b[4~", {E(0, 71), E(0, 79), E(0, 71), E(0, 79)}},
      {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {E(0, 82), E(0, 83), E(0, 73), E(0, 81)}},
      {"\x1bOP\x1bOS\x1b[15~\x1b[21~", {E(0, 59), E(0, 62), E(0, 63), E(0, 68)}},
      {"\x1b[[A\x1b[[E", {E(0, 59), E(0, 63)}},
      {"\x1b[1;2P\x1b[1;5P\x1b[21;3~", {E(0, 84), E(0, 94), E(0, 113)}},
      {"\x1b[1;5D\x1b[1;5C\x1b[1;5H\x1b[1;5F", {E(0, 115), E(0, 116), E(0, 119), E(0, 117)}},
      {"\x1bx\x1b" "5", {E(0, 0x2D), E(0, 0x7C)}},
      {"\xE2\x94\x80", {E(0xC4, 0)}},
      {"\x1b[24~", {{TermEvent::Kind::host_key, {}}}},
      {"\x1b[?1;2c\x1b[>41;351;0c", {}},  // terminal reports: no keys
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(decode(c.bytes), c.want) << c.bytes;
}

// Row and column count from 0 here. The wheel is -1 for up and 1 for down, and its events carry
// button 0.
TermEvent mouse(MouseEvent::Action a, int button, int row, int column, int wheel = 0) {
  TermEvent e;
  e.kind = TermEvent::Kind::mouse;
  e.mouse = {a, static_cast<uint8_t>(button), row, column, wheel};
  return e;
}

TEST(TerminalKeys, SgrMouseReports) {
  using A = MouseEvent::Action;
  // The terminal's answer to a mode query has the form Esc [ ? mode ; state $ y. State 2 means the
  // terminal knows the mode and has it switched off.
  TermEvent answer;
  answer.kind = TermEvent::Kind::mode_report;
  answer.mode = 1006;
  answer.mode_state = 2;
  struct Case {
    std::string bytes;
    std::vector<TermEvent> want;
  };
  // A report reads button; column; row, counted from 1, and ends in M for a press or m for a
  // release. So "0;12;3M" is row 2, column 11: the order turns round and each number drops by one.
  // In the button number 16 is Ctrl, 32 marks a move, and 64 and 65 are the wheel. Moves with a
  // button (32) and without one (35) give the same event, with button 0.
  const std::vector<Case> cases = {
      {"\x1b[<0;12;3M", {mouse(A::press, 0, 2, 11)}},
      {"\x1b[<0;12;3m", {mouse(A::release, 0, 2, 11)}},
      {"\x1b[<2;1;1M\x1b[<1;80;25m", {mouse(A::press, 2, 0, 0), mouse(A::release, 1, 24, 79)}},
      {"\x1b[<16;5;6M", {mouse(A::press, 0, 5, 4)}},  // with Ctrl: the same press
      {"\x1b[<32;7;8M\x1b[<35;7;9M", {mouse(A::move, 0, 7, 6), mouse(A::move, 0, 8, 6)}},
      {"\x1b[<64;2;2M\x1b[<65;2;2M", {mouse(A::wheel, 0, 1, 1, -1), mouse(A::wheel, 0, 1, 1, 1)}},
      {"\x1b[<0;300;200M", {mouse(A::press, 0, 199, 299)}},  // beyond the screen: the host's call
      {"a\x1b[<0;1;1Mb", {E('a', 0x1E), mouse(A::press, 0, 0, 0), E('b', 0x30)}},
      {"\x1b[?1006;2$y", {answer}},
      // Garbage is dropped whole and types nothing.
      {"\x1b[<66;1;1M", {}},  // a horizontal wheel
      {"\x1b[<3;1;1M", {}},   // "no button" pressed
      {"\x1b[<0;0;1M\x1b[<0;1;0M", {}},
      {"\x1b[<0;1M\x1b[<0;1;1;1M\x1b[<;1;1M\x1b[<0;1;1x", {}},
      {"\x1b[<0;99999;1M\x1b[<0:1;1;1M", {}},
      {"\x1b[<0;1;1\x1b[A", {E(0, 72)}},  // broken off: the next sequence stands
      {"\x1b[<0;12;3", {}},               // cut short at the end: nothing typed
      {"\x1b[?1006$y\x1b[?1006;;2$y", {}},
  };
  // The message leaves out the first byte, which is Esc in every row but one, so the terminal that
  // shows a failure does not take it for a live sequence.
  for (const auto& c : cases) EXPECT_EQ(decode(c.bytes), c.want) << c.bytes.substr(1);
}

// The split falls inside a number: "4" and "0" must join to column 40, which is 39 counted from 0.
// A decoder that closed the number at the end of a read would report the wrong column. No flush
// comes between the reads, as it would end the sequence.
TEST(TerminalKeys, AReportSplitAcrossReadsWaitsForItsEnd) {
  TermDecoder d;
  std::vector<TermEvent> out;
  d.feed("\x1b[<0;4", out);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(d.pending());
  d.feed("0;2M", out);
  EXPECT_EQ(out, std::vector<TermEvent>{mouse(MouseEvent::Action::press, 0, 1, 39)});
}

TEST(Frames, ThePointerIsAnInvertedCellOnTopOfTheText) {
  Frame f;
  // A cell is two bytes, the character and then its attribute, so the attributes are at the odd
  // offsets and the last cell's is kTextBytes - 1.
  for (size_t i = 0; i < kTextBytes; i += 2) {
    f.text[i] = 'x';
    f.text[i + 1] = 0x1F;
  }
  EXPECT_EQ(pointer_drawn(f), f.text);  // no pointer: the text as it is
  f.pointer_row = 24;
  f.pointer_col = 79;
  // Both expected attributes equal the old one XOR 0x77: 0x1F becomes 0x68, and 0x87 below becomes
  // 0xF0. The blink bit (0x80) and the intensity bit (0x08) are outside that mask and keep their
  // values.
  const auto shown = pointer_drawn(f);
  EXPECT_EQ(shown[kTextBytes - 1], 0x68);  // bright white on blue: grey on brown, bright
  EXPECT_EQ(shown[kTextBytes - 2], 'x');
  f.text[kTextBytes - 1] = 0x87;  // the blink bit stays
  EXPECT_EQ(pointer_drawn(f)[kTextBytes - 1], 0xF0);
  // Just one cell may change. The fill uses 'x' (0x78) and 0x1F, so no untouched byte can pass for
  // the 0x68 being counted.
  EXPECT_EQ(std::count_if(shown.begin(), shown.end(), [](uint8_t b) { return b == 0x68; }), 1);
}

// Esc is a key and also the start of every sequence, so the decoder cannot tell which it has until
// more bytes or a flush come. One decoder serves all the steps: each must leave nothing pending,
// or its bytes would run into the next.
TEST(TerminalKeys, EscAloneWaitsForTheFlushAndSplitSequencesJoin) {
  TermDecoder d;
  std::vector<TermEvent> out;
  d.feed("\x1b", out);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(d.pending());
  d.feed("[", out);
  EXPECT_TRUE(out.empty());
  d.feed("A", out);
  EXPECT_EQ(out, std::vector<TermEvent>{E(0, 72)});
  EXPECT_FALSE(d.pending());
  out.clear();
  d.feed("\x1b", out);
  d.flush(out);
  EXPECT_EQ(out, std::vector<TermEvent>{E(27, 1)});
  out.clear();
  d.feed("\xE2\x94", out);  // half a UTF-8 character
  EXPECT_TRUE(out.empty());
  d.feed("\x80", out);
  EXPECT_EQ(out, std::vector<TermEvent>{E(0xC4, 0)});
}

// A run of spaces counts as one break, and spaces at either end make no empty word. A tab is an
// ordinary character: "B32\tO" stays one argument, and "\tH" keeps its tab.
TEST(Interpreter, ArgumentsAreSplitAtSpacesOnly) {
  const struct {
    const char* tail;
    std::vector<std::string> words;
  } cases[] = {
      {"", {}}, {"   ", {}}, {" B32  O ", {"B32", "O"}}, {"B32\tO", {"B32\tO"}}, {"\tH", {"\tH"}},
  };
  for (const auto& c : cases) EXPECT_EQ(host::split_arguments(c.tail), c.words) << c.tail;
}

TEST(FailureReport, NameStatusAndTheLastLinesOfErrorOutput) {
  struct Case {
    int status;
    std::string tail;
    std::string report;
  };
  // Status 0 gives an empty report even when there was error output. A status above 128 is read as
  // 128 plus a signal number, so 139 is signal 11. With a limit of 3 lines the long tail loses
  // "a", and "b" loses the blanks after it.
  const std::vector<Case> cases = {
      {0, "warning\n", ""},
      {3, "", "pchost: C:\\START.EXE ended with status 3\n"},
      {2, "a\r\n\nb  \nc\nd",
       "pchost: C:\\START.EXE ended with status 2; its last error output:\n  b\n  c\n  d\n"},
      {139, "", "pchost: C:\\START.EXE ended with signal 11 (Segmentation fault)\n"},
  };
  for (const auto& k : cases)
    EXPECT_EQ(failure_report("C:\\START.EXE", k.status, k.tail, 3), k.report) << k.tail;
}

TEST(HostFailureLine, NameStatusAndTheDashTheLocaleCanShow) {
  struct Case {
    int status;
    bool utf8;
    std::string line;
  };
  // 127 is still a plain status, while 130 is 128 + 2 and so is named as signal 2. The flag
  // changes just the dash: a locale without UTF-8 gets a hyphen.
  const std::vector<Case> cases = {
      {0, true, ""},
      {127, true, "HOST nosuchprog: status 127 — press a key to go back"},
      {130, true, "HOST nosuchprog: signal 2 (Interrupt) — press a key to go back"},
      {1, false, "HOST nosuchprog: status 1 - press a key to go back"},
  };
  for (const auto& k : cases)
    EXPECT_EQ(host_failure_line("nosuchprog", k.status, k.utf8), k.line) << k.status;
}

TEST(Options, CommandLines) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
  };
  // Each row is a whole command line, as some options are valid only in company: --web-pages needs
  // --web, and --demo refuses a C: drive of the user's. A switch that takes no value refuses one
  // given with "=". Dates are checked against the calendar, so 29 February passes in 1992 and
  // fails in 1991, and month and day need two digits. ".png" is an ending without a name.
  const std::vector<Case> cases = {
      {{}, true},
      {{"--adapter", "mono"}, true},
      {{"--adapter=ega"}, true},
      {{"--adapter", "hercules"}, false},
      {{"--diskettes", "0"}, false},
      {{"--diskettes", "5"}, false},
      {{"--diskettes", "2"}, true},
      {{"--drive", "D:=/"}, true},
      {{"--drive", "D:=/no/such/folder/here"}, false},
      {{"--drive", "DD:=/"}, false},
      {{"--drive", "C:="}, false},  // then the boot drive C: is missing
      {{"--drive", "C:=", "--boot", "A:"}, true},
      {{"--boot", "Q:"}, false},
      {{"--date", "1991-02-29"}, false},
      {{"--date", "1992-02-29"}, true},
      {{"--date", "1992-2-9"}, false},
      {{"--caps-lock", "--num-lock", "--scroll-lock", "--prompt", "--headless"}, true},
      {{"--caps-lock=1"}, false},
      {{"--keys"}, false},
      {{"--screenshot", "menu.png"}, true},
      {{"--screenshot", "menu.html"}, true},
      {{"--screenshot", "menu.gif"}, false},
      {{"--screenshot", ".png"}, false},
      {{"--frobnicate"}, false},
      {{"--", "--not-an-option"}, true},
      {{"--demo"}, true},
      {{"--demo", "--drive", "D:=/"}, true},
      {{"--demo", "--drive", "C:=/"}, false},
      {{"--demo=1"}, false},
      {{"--programs", "/"}, true},
      {{"--programs", "/no/such/folder/here"}, false},
      {{"--programs"}, false},
      {{"--web", "0.0.0.0:8080", "--allow-host"}, true},
      {{"--allow-host=yes"}, false},
      {{"--web", "0", "--web-pages", "10", "--web-connections=300"}, true},
      {{"--web", "0", "--web-pages", "0"}, false},
      {{"--web", "0", "--web-connections", "65536"}, false},
      {{"--web", "0", "--web-pages", "many"}, false},
      {{"--web-pages", "10"}, false},  // limits of a console that is not there
  };
  for (const auto& c : cases) {
    // Fresh options for each row, so that a drive or a boot letter from one command line cannot
    // decide the next.
    Options o;
    std::string error;
    EXPECT_EQ(parse_options(c.args, "/", o, error), c.ok)
        << testing::PrintToString(c.args) << " " << error;
  }
}

TEST(Options, ValuesReachTheMachineConfig) {
  Options o;
  std::string error;
  // clang-format off
  const std::vector<std::string> args = {"--adapter", "cga", "--diskettes", "2", "--drive",
                                         "A:=/",    "--drive", "B:=",  "--boot",   "a:",
                                         "--date",  "1990-05-17", "--num-lock", "one", "two"};
  // clang-format on
  ASSERT_TRUE(parse_options(args, "/tmp", o, error)) << error;
  EXPECT_EQ(o.config.adapter, machine::Adapter::cga);
  EXPECT_EQ(o.config.diskettes, 2);
  // Drives are indexed by letter: 0 is A:, 1 is B:, 2 is C:. "B:=" leaves the drive present with
  // an empty root. C: is not on the command line, so it gets "/tmp", the folder passed to
  // parse_options.
  EXPECT_TRUE(o.config.drives[0].present);
  EXPECT_EQ(o.config.drives[0].root, "/");
  EXPECT_TRUE(o.config.drives[1].present);
  EXPECT_EQ(o.config.drives[1].root, "");
  EXPECT_EQ(o.config.drives[2].root, "/tmp");
  EXPECT_EQ(o.config.boot_drive, 0);
  // Packs the date into one number, 1990 * 10000 + 5 * 100 + 17 = 19900517, so one check covers
  // all three fields.
  EXPECT_EQ(o.config.year * 10000 + o.config.month * 100 + o.config.day, 19900517);
  EXPECT_TRUE(o.config.num_lock);
  EXPECT_FALSE(o.config.caps_lock);
  EXPECT_EQ(o.commands, (std::vector<std::string>{"one", "two"}));
  Options p;
  const std::vector<std::string> programs = {"--programs", "/", "--programs", "."};
  ASSERT_TRUE(parse_options(programs, "/tmp", p, error)) << error;
  // --programs may be repeated and keeps its order. A relative folder is put behind the folder
  // passed in as plain text, which is why "." becomes "/tmp/." and is not shortened.
  EXPECT_EQ(p.program_folders, (std::vector<std::string>{"/", "/tmp/."}));
  Options d;
  ASSERT_TRUE(parse_options({}, "/x", d, error));
  // With no commands given, these two stand in; in the first parse above, "one" and "two" replaced
  // them.
  EXPECT_EQ(d.commands, (std::vector<std::string>{"scrbuf", "start"}));
  EXPECT_FALSE(d.allow_host);
  ASSERT_TRUE(parse_options(std::vector<std::string>{"--allow-host"}, "/x", d, error));
  EXPECT_TRUE(d.allow_host);
}

TEST(Cp437, GlyphsOfEveryKindOfByte) {
  struct Case {
    uint8_t code;
    char32_t glyph;
  };
  for (const Case c : {Case{0, U' '}, Case{1, U'☺'}, Case{0x10, U'►'}, Case{0x18, U'↑'},
                       Case{0x1B, U'←'}, Case{32, U' '}, Case{'A', U'A'}, Case{0x7F, U'⌂'},
                       Case{0x80, U'Ç'}, Case{0xB0, U'░'}, Case{0xC4, U'─'}, Case{0xC9, U'╔'},
                       Case{0xDB, U'█'}, Case{0xE1, U'ß'}, Case{0xFE, U'■'}, Case{0xFF, U' '}})
    EXPECT_EQ(machine::cp437_glyph(c.code), c.glyph) << int(c.code);
  // The way back from glyph to byte must give the same byte. 0, 32 and 255 are left out: all three
  // show as blanks, so a blank cannot name one of them.
  for (int i = 1; i < 255; ++i) {
    if (i == 32) continue;
    uint8_t back = 0;
    ASSERT_TRUE(machine::cp437_from_unicode(machine::cp437_glyph(static_cast<uint8_t>(i)), back))
        << i;
    EXPECT_EQ(back, i);
  }
  EXPECT_EQ(machine::cp437_to_utf8("\xC9\xCD\xBB"), "╔═╗");
}

TEST(Colours, MonochromeAttributes) {
  struct Case {
    uint8_t attr;
    CellStyle want;
  };
  // The style's fields are foreground, background, blink, underline and hidden. Monochrome does
  // not show colours: 0x1F is bright on black, its blue background gone. Foreground 1 means
  // underline, with 0x09 its bright form. 0x70 is reverse video, and 0x00, 0x08 and 0x77 hide the
  // text.
  const std::vector<Case> cases = {
      {0x07, {7, 0, false, false, false}}, {0x0F, {15, 0, false, false, false}},
      {0x01, {7, 0, false, true, false}},  {0x09, {15, 0, false, true, false}},
      {0x70, {0, 7, false, false, false}}, {0x00, {0, 0, false, false, true}},
      {0x08, {0, 0, false, false, true}},  {0x87, {7, 0, true, false, false}},
      {0x77, {7, 7, false, false, true}},  {0x1F, {15, 0, false, false, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(cell_style(c.attr, true), c.want) << int(c.attr);
  EXPECT_EQ(cell_style(0x1E, false), (CellStyle{14, 1, false, false, false}));
  // The top bit is blink, not a bright background: 0xCF is background 4 with blink and foreground
  // 15, not background 12.
  EXPECT_EQ(cell_style(0xCF, false), (CellStyle{15, 4, true, false, false}));
}

TEST(Colours, PcOrderNotTerminalOrder) {
  // PC 1 is blue and 4 red; ANSI has them the other way round.
  EXPECT_EQ(sgr_change({}, {1, 4}, ColourDepth::c16, false), "0;34;41");
  // PC 14 is 6 with the intensity bit. 6 turns into ANSI 3 because the red and blue bits trade
  // places, and the bright range starts at 90, which gives 93.
  EXPECT_EQ(sgr_change({}, {14, 0}, ColourDepth::c16, false), "0;93;40");
  EXPECT_EQ(sgr_change({}, {1, 6}, ColourDepth::direct, false), "0;38;2;0;0;170;48;2;170;85;0");
  // With the last argument false the terminal's state is not relied on, so the sequence opens with
  // a reset (0) and sets everything. With true, just the difference from the first style is sent,
  // down to an empty string for equal styles.
  EXPECT_EQ(sgr_change({7, 0}, {7, 1}, ColourDepth::direct, true), "48;2;0;0;170");
  EXPECT_EQ(sgr_change({7, 0, true}, {7, 0}, ColourDepth::c16, true), "25");
  EXPECT_EQ(sgr_change({7, 0}, {7, 0}, ColourDepth::c256, true), "");
}

using testframes::blank;
using testframes::put;

TEST(Renderer, SendsOnlyChangedCells) {
  // The renderer remembers the last frame, the pen and the cursor between calls, so each check
  // here depends on the renders before it.
  TextRenderer r(ColourDepth::c16);
  Frame f = blank();
  put(f, 0, 0, "Hello", 0x1E);
  std::string out;
  r.render(f, out);
  EXPECT_NE(out.find("Hello"), std::string::npos);
  out.clear();
  r.render(f, out);
  EXPECT_EQ(out, "");  // nothing changed, nothing sent
  put(f, 3, 10, "X", 0x1E);
  r.render(f, out);
  // Row 3, column 10 is sent as 4;11 because terminals count from 1. The final Esc [ H puts the
  // cursor back where the frame has it, at the top left.
  EXPECT_EQ(out, "\x1b[4;11H\x1b[93;44mX\x1b[H");
  out.clear();
  f.cursor_visible = false;
  r.render(f, out);
  EXPECT_EQ(out, "\x1b[?25l");
}

TEST(Renderer, GlyphsAndHiddenCells) {
  TextRenderer r(ColourDepth::c16);
  Frame f = blank();
  f.mono = true;
  // 0x10 is a control byte on a terminal and must go out as its picture. Attribute 0x00 hides a
  // cell, so its characters may not appear in the output at all, where copying the text would
  // reveal them.
  put(f, 0, 0, "\xC9\x10", 0x07);
  put(f, 0, 2, "secret", 0x00);
  f.cursor_visible = false;
  std::string out;
  r.render(f, out);
  EXPECT_NE(out.find("╔►"), std::string::npos);
  EXPECT_EQ(out.find("secret"), std::string::npos);
}

// The launcher's main menu: 34-column items in light green on black, the bar black on grey.
Frame menu(int bar) {
  Frame f = blank();
  const char* items[] = {"General Ledger", "Notes", "Reports (through EXEC.BAT)", "Exit to DOS"};
  for (int i = 0; i < 4; ++i) {
    std::string text = items[i];
    // The padding gives the bar its full width: without it the colour would end with the text.
    text.resize(34, ' ');
    put(f, 7 + i, 22, text, i == bar ? 0x70 : 0x0A);
  }
  // The cursor sits at the start of the bar. Column 22 counted from 0 is why the sequences
  // expected below end up in column 23.
  f.cursor_row = 7 + bar;
  f.cursor_col = 22;
  return f;
}

TEST(Renderer, BarMoveBytes) {
  struct Case {
    ColourDepth depth;
    bool erase;
    int from, to;
    std::string want;
  };
  const std::string grey = "\x1b[38;2;0;0;0;48;2;170;170;170m";
  // Each item is 34 columns: "Notes" and 29 blanks, or 26 characters and 8. An erase (X) leaves
  // the cursor after the text, so Esc [ 5 D leads from the end of "Notes" back to the start of the
  // bar. "\n" has to go straight down and keep the column, or that step back would land wrong.
  // Going up there is no such short cut, and the full position is sent: item 1 is on row 8, so
  // 9;23.
  const std::vector<Case> cases = {
      // The first frame ended in grey on black: only the foreground changes for the old bar.
      {ColourDepth::direct, false, 1, 2,
       "\x1b[38;2;85;255;85mNotes" + std::string(29, ' ') + "\n\x1b[23G" + grey +
           "Reports (through EXEC.BAT)" + std::string(8, ' ') + "\x1b[23G"},
      // Erased blank rows left the pen in the items' colours: the old bar needs no SGR.
      {ColourDepth::direct, true, 1, 2,
       "Notes\x1b[29X\n\x1b[5D" + grey + "Reports (through EXEC.BAT)\x1b[8X\x1b[23G"},
      {ColourDepth::direct, true, 2, 1,
       "Reports (through EXEC.BAT)\x1b[8X\x1b[9;23H" + grey + "Notes\x1b[29X\x1b[5D"},
      {ColourDepth::c16, true, 1, 0,
       "Notes\x1b[29X\x1b[8;23H\x1b[30;47mGeneral Ledger\x1b[20X\x1b[23G"},
  };
  for (const auto& c : cases) {
    TextRenderer r(c.depth, c.erase);
    std::string out;
    // The first frame draws the whole screen and its output is thrown away; it is there to set the
    // renderer's picture, pen and cursor. What is measured is the move alone.
    r.render(menu(c.from), out);
    out.clear();
    r.render(menu(c.to), out);
    EXPECT_EQ(out, c.want) << c.erase << " " << c.from << "->" << c.to;
    EXPECT_LE(out.size(), 150u);
  }
}

TEST(Renderer, BarMoveOf34ColumnsStaysSmall) {
  for (ColourDepth depth : {ColourDepth::c16, ColourDepth::c256, ColourDepth::direct}) {
    for (bool erase : {false, true}) {
      TextRenderer r(depth, erase);
      Frame f = blank();
      for (int i = 0; i < 5; ++i)
        put(f, 5 + i, 23, " Item  choose me                  ", i == 0 ? 0x70 : 0x1F);
      f.cursor_row = 5;
      f.cursor_col = 23;
      std::string out;
      r.render(f, out);
      size_t worst = 0;
      // The same renderer goes through all four moves, so each starts from the pen and cursor the
      // last one left. The limit applies to the most expensive move.
      for (int step = 0; step < 4; ++step) {
        put(f, 5 + step, 23, " Item  choose me                  ", 0x1F);
        put(f, 6 + step, 23, " Item  choose me                  ", 0x70);
        f.cursor_row = 6 + step;
        out.clear();
        r.render(f, out);
        worst = std::max(worst, out.size());
      }
      EXPECT_LE(worst, 150u) << static_cast<int>(depth) << erase;
    }
  }
}

// Where the cursor is after an erase, a skip and the last column: the next cell lands right.
TEST(Renderer, CursorAfterErasesAndTheLastColumn) {
  struct Case {
    const char* what;
    bool erase;
    int row, col;
    std::string text;
    uint8_t attr;
    std::string want;
  };
  // An erase does not move the cursor, so blanks inside a run also need a step to the right. For
  // ten blanks that is Esc [ 10 X and Esc [ 10 C, five bytes each; a space first brings both down
  // to four. At the end of a run the step falls away. Underlined blanks have a visible line that
  // an erase would lose.
  const std::vector<Case> cases = {
      // Ten blanks cost ten bytes either way; a space and an erase of nine cost nine.
      {"blanks inside a run are erased and skipped", true, 3, 0, "A          B", 0x1E,
       "\x1b[4H\x1b[93;44mA \x1b[9X\x1b[9CB\x1b[H"},
      {"blanks at its end are erased; the cursor stays at their start", true, 3, 70, "A         ",
       0x1E, "\x1b[4;71H\x1b[93;44mA\x1b[9X\x1b[H"},
      {"without erase they are spaces", false, 3, 70, "A         ", 0x1E,
       "\x1b[4;71H\x1b[93;44mA         \x1b[H"},
      // The erases of the first frame set the background alone, after a reset.
      {"underlined blanks always are spaces", true, 3, 0, "       ", 0x01,
       "\x1b[4H\x1b[37;4m       \x1b[H"},
  };
  for (const auto& c : cases) {
    TextRenderer r(ColourDepth::c16, c.erase);
    Frame f = blank();
    // Attribute 0x01 is an underline in monochrome and blue on black in colour. This is set before
    // the first render, so that both frames are read the same way.
    f.mono = c.attr == 0x01;
    std::string out;
    r.render(f, out);
    put(f, c.row, c.col, c.text, c.attr);
    out.clear();
    r.render(f, out);
    EXPECT_EQ(out, c.want) << c.what;
  }
  // Past the last column only the row is known: a move within it needs no row.
  TextRenderer r(ColourDepth::c16, true);
  Frame f = blank();
  f.cursor_visible = false;
  std::string out;
  r.render(f, out);
  // Five characters from column 75 fill the row to its edge, and terminals differ on where the
  // cursor is then. The next cell therefore gets "\n" for the row and an absolute column, 6, with
  // no step counted from the old place. The hidden cursor spares the closing move.
  put(f, 2, 75, "12345", 0x07);
  put(f, 3, 5, "x", 0x07);
  out.clear();
  r.render(f, out);
  EXPECT_EQ(out, "\x1b[3;76H\x1b[37m12345\n\x1b[6Gx");
}

TEST(Dump, TextThenAttributes) {
  Frame f = blank();
  put(f, 0, 0, "A\xC4", 0x1E);
  f.text[4] = 0;  // NUL shows as a blank
  const std::string d = dump_text(f);
  std::vector<std::string> lines;
  size_t at = 0;
  // Each line has to end in a newline, the last included, as the search for the next one moves the
  // loop on.
  while (at < d.size()) {
    const auto nl = d.find('\n', at);
    lines.push_back(d.substr(at, nl - at));
    at = nl + 1;
  }
  // 25 rows of text, an empty line and 25 rows of attributes make 51. An attribute is two hex
  // digits, so those rows are 160 characters: "1E1E0707" is the two cells written above and two
  // blank ones.
  ASSERT_EQ(lines.size(), 51u);
  EXPECT_EQ(lines[0], "A─" + std::string(78, ' '));
  EXPECT_EQ(lines[24], std::string(80, ' '));
  EXPECT_EQ(lines[25], "");
  EXPECT_EQ(lines[26].substr(0, 8), "1E1E0707");
  EXPECT_EQ(lines[26].size(), 160u);
}

TEST(Capture, CgaAndEgaPixelsWithTheirPalettes) {
  machine::Config cfg = Harness::config();
  // An EGA also runs the CGA's mode 4, so one machine serves for both halves of the test.
  cfg.adapter = machine::Adapter::ega;
  Harness h(cfg);
  machine::Machine& m = h.m();
  ASSERT_TRUE(m.video().set_mode(4));
  // Mode 4 packs four pixels into a byte, two bits each with the leftmost on top: 0xE4 is 11 10 01
  // 00. In the second bank 0x40 is 01 00 00 00, so row 1 starts with value 1, found at
  // pixels[320].
  m.memory().poke(0xB800, 0, 0xE4);       // row 0: pixel values 3, 2, 1, 0
  m.memory().poke(0xB800, 0x2000, 0x40);  // row 1 lives in the second bank
  m.video().out(0x3D9, 0x30);             // palette 1, intense
  Frame f = capture(m);
  ASSERT_EQ(f.width, 320);
  EXPECT_EQ(f.pixels[0], 0xFFFFFFu);
  EXPECT_EQ(f.pixels[1], 0xFF55FFu);
  EXPECT_EQ(f.pixels[2], 0x55FFFFu);
  EXPECT_EQ(f.pixels[3], 0x000000u);
  EXPECT_EQ(f.pixels[320], 0x55FFFFu);
  m.video().out(0x3D9, 0x01);  // palette 0, not intense, blue background
  // The frame holds finished RGB values, so a palette change shows only in a new capture. Value 0
  // is the background and now comes out blue.
  f = capture(m);
  EXPECT_EQ(f.pixels[0], 0xAA5500u);  // brown
  EXPECT_EQ(f.pixels[3], 0x0000AAu);

  ASSERT_TRUE(m.video().set_mode(0x10));
  // Port 0x3C4 selects the register and 0x3C5 writes it. Register 2 stays selected, so the second
  // plane mask below needs just the data port. The mask decides which planes a poke reaches and
  // must be set before it.
  m.video().out(0x3C4, 2);
  m.video().out(0x3C5, 0x01);  // plane 0 only
  m.memory().poke(0xA000, 0, 0x80);
  m.video().out(0x3C5, 0x0C);         // planes 2 and 3
  m.memory().poke(0xA000, 80, 0x80);  // row 1, first pixel: value 12
  // Planes 2 and 3 make 4 + 8 = 12. Giving that entry 0x3F, all six colour bits, turns the pixel
  // white, which shows that the capture goes through the palette and not straight from value to
  // colour.
  m.video().set_palette(12, 0x3F);
  f = capture(m);
  ASSERT_EQ(f.width, 640);
  ASSERT_EQ(f.height, 350);
  EXPECT_EQ(f.pixels[0], ega_rgb(m.video().palette()[1]));
  EXPECT_EQ(f.pixels[0], 0x0000AAu);
  EXPECT_EQ(f.pixels[640], 0xFFFFFFu);
  EXPECT_EQ(f.pixels[1], 0x000000u);
  EXPECT_EQ(ega_rgb(0x14), 0xAA5500u);  // the EGA's brown: red and secondary green
}

}  // namespace
}  // namespace host
