/*
 * Checks the reading of the launcher's control file from memory, with no machine booted. Text goes
 * through TextLines into read_control_file, which fills a ControlSettings whose defaults stand
 * wherever the text stops, or returns an error that carries the line number. The other tests call
 * the helpers on their own: the decoder for printer control lines, the data drive rule and the
 * colour table. Most expectations rest on line positions, so a change to the layout in full_file
 * moves the numbers used by the tests after it.
 */
#include <gtest/gtest.h>

#include "common/control_file.h"
#include "core/texts.h"

namespace launcher {
namespace {

using common::code_line;
using common::ControlSettings;
using common::kColourRow;
using common::kMaxControlLine;
using common::kMonoRow;
using common::read_control_file;
using common::resolve_data_drive;
using common::TextLines;

// Builds a string byte by byte because several expected values hold a NUL, at which a plain
// literal turned into a std::string would end.
std::string chars(std::initializer_list<int> codes) {
  std::string s;
  for (int c : codes) s.push_back(static_cast<char>(c));
  return s;
}

TEST(CodeLine, Items) {
  struct Case {
    const char* line;
    std::string expected;
  };
  // A number becomes one byte, its fraction dropped and its value taken modulo 256: 300 - 256 =
  // 44, and -1 gives 255. An underscore makes the rest of its item literal text. An empty item
  // still yields a NUL, so "27," is two bytes, but a wholly empty line yields nothing.
  const std::vector<Case> cases{
      {"27,69", chars({27, 69})},
      {"_abc,13", "abc\r"},
      {"27,,69", chars({27, 0, 69})},
      {"300", chars({44})},
      {"_", ""},
      {"65.7", "A"},
      {"", ""},
      {"x", chars({0})},
      {" 66", "B"},
      {"-1", chars({255})},
      {"-256,512", chars({0, 0})},
      {"27,", chars({27, 0})},
      {"_a b,_", "a b"},
      {"1e10", chars({0})},
  };
  for (const Case& c : cases) EXPECT_EQ(code_line(c.line), c.expected) << '"' << c.line << '"';
}

// A complete control file in the usual layout, one group a line.
std::string full_file() {
  std::string f =
      "Acme Site\r\n"
      "Default\r\n"
      "PRN:\r\nLPT3:\r\nCON:\r\nREPORT.TXT\r\n"
      "1,0\r\n"
      "Yes\r\n"
      "4.25\r\n"
      "11\r\n12\r\n13\r\n-14\r\n"
      "7,7,7,7,7,7,7,7,7,7,7,7,7,7,7\r\n"
      "30,30,30,30,30,30,30,30,30,30,30,30,30,30,255\r\n";
  for (int p = 0; p < 4; ++p) {
    f += "Printer " + std::to_string(p) + "\r\n";
    for (int c = 1; c <= 14; ++c)
      f += (c == 4 ? std::string("_P") + std::to_string(p) : std::to_string(c)) + "\r\n";
  }
  f += "anything\r\n77\r\n";
  return f;
}

TEST(ControlFile, Defaults) {
  const ControlSettings s;
  EXPECT_EQ(s.control_text, "");
  EXPECT_FALSE(s.data_drive_setting);
  EXPECT_EQ(s.output_devices,
            (std::array<std::string, 4>{"LPT1:", "LPT2:", "CONS:", "OUTPUT.FIL"}));
  EXPECT_EQ(s.logo_background, -1);
  EXPECT_EQ(s.logo_palette, -1);
  EXPECT_EQ(s.reverse_video, "No");
  EXPECT_FLOAT_EQ(s.version, 3.4F);
  EXPECT_EQ(s.mono_row, kMonoRow);
  EXPECT_EQ(s.colour_row, kColourRow);
  for (std::size_t p = 0; p < 4; ++p) {
    for (std::size_t c = 0; c < 14; ++c) {
      // The first index is the control and the second the printer. Only the fourth control of the
      // first two printers has a default, a form feed.
      EXPECT_EQ(s.printer_controls[c][p], (c == 3 && p < 2) ? "\f" : "") << p << ' ' << c;
    }
  }
}

TEST(ControlFile, EveryItemInOrder) {
  TextLines lines(full_file());
  ControlSettings s;
  ASSERT_FALSE(read_control_file(lines, s));
  EXPECT_EQ(s.control_text, "Acme Site");
  EXPECT_EQ(s.data_drive_setting, "Default");
  EXPECT_EQ(s.output_devices, (std::array<std::string, 4>{"PRN:", "LPT3:", "CON:", "REPORT.TXT"}));
  EXPECT_EQ(s.logo_background, 1);
  EXPECT_EQ(s.logo_palette, 0);
  EXPECT_EQ(s.reverse_video, "Yes");
  EXPECT_FLOAT_EQ(s.version, 4.25F);
  EXPECT_EQ(s.control_numbers, (std::array<int16_t, 4>{11, 12, 13, -14}));
  EXPECT_EQ(s.mono_row[14], 7);
  EXPECT_EQ(s.colour_row[14], 255);
  EXPECT_EQ(s.printer_names[3], "Printer 3");
  EXPECT_EQ(s.printer_controls[0][2], "\x01");
  EXPECT_EQ(s.printer_controls[3][2], "P2");
  EXPECT_EQ(s.printer_controls[13][1], "\x0E");
  EXPECT_EQ(s.control_number5, 77);
}

TEST(ControlFile, ValuesMaySpreadOverLines) {
  TextLines lines("t\r\nC:\r\na\r\nb\r\nc\r\nd\r\n 2 ,\r\n 1 \r\nNo\r\n12\r\n");
  ControlSettings s;
  ASSERT_FALSE(read_control_file(lines, s));
  EXPECT_EQ(s.logo_background, 2);
  EXPECT_EQ(s.logo_palette, 1);
  EXPECT_EQ(s.reverse_video, "No");
  EXPECT_FLOAT_EQ(s.version, 12.0F);
}

TEST(ControlFile, EndingEarlyKeepsTheRestsDefaults) {
  const std::string full = full_file();
  // The cut points fall just before or after a value is complete: 7 ends with the logo colours, 9
  // with the version, 14 with the monochrome row and 20 with printer 0's fourth control. 76 stops
  // one line short of the last number, which therefore stays 0 throughout.
  for (int keep : {0, 1, 7, 9, 14, 20, 76}) {
    std::string part;
    std::size_t pos = 0;
    // Each pass moves to just after the next line end, so keep whole lines remain; with 0 the text
    // is empty, and that is no error.
    for (int k = 0; k < keep; ++k) pos = full.find('\n', pos) + 1;
    part = full.substr(0, pos);
    TextLines lines(part);
    ControlSettings s;
    ASSERT_FALSE(read_control_file(lines, s)) << keep;
    EXPECT_EQ(s.control_text, keep >= 1 ? "Acme Site" : "") << keep;
    EXPECT_EQ(s.logo_background, keep >= 7 ? 1 : -1) << keep;
    EXPECT_FLOAT_EQ(s.version, keep >= 9 ? 4.25F : 3.4F) << keep;
    EXPECT_EQ(s.mono_row[0], keep >= 14 ? 7 : kMonoRow[0]) << keep;
    EXPECT_EQ(s.printer_controls[3][0], keep >= 20 ? "P0" : "\f") << keep;
    EXPECT_EQ(s.printer_controls[3][1], keep >= 35 ? "P1" : "\f") << keep;
    EXPECT_EQ(s.control_number5, 0) << keep;
  }
}

TEST(ControlFile, BadValuesNameTheLine) {
  struct Case {
    std::string replace;  // line 7 onwards is replaced by this
    int line;
    const char* expect;
  };
  const std::string head = "t\r\nC:\r\na\r\nb\r\nc\r\nd\r\n";
  const std::vector<Case> cases{
      {"x,0\r\n", 7, "expected a number for the logo background, found \"x\""},
      {"1,\r\nNo\r\n", 8, "expected a number for the logo palette, found \"No\""},
      {"16,0\r\n", 7, "expected a number from -1 to 15 for the logo background, found \"16\""},
      {"-2,0\r\n", 7, "expected a number from -1 to 15 for the logo background, found \"-2\""},
      {"1,256\r\n", 7, "expected a number from -1 to 255 for the logo palette, found \"256\""},
      {"1,0\r\nNo\r\nabc\r\n", 9, "expected a number for the version number, found \"abc\""},
      {"1,0\r\nNo\r\n1e39\r\n", 9, "single-precision number for the version number"},
      {"1,0\r\nNo\r\n3\r\n40000\r\n", 10,
       "expected a number from -32768 to 32767 for a control number, found \"40000\""},
      {"1,0\r\nNo\r\n3\r\n1\r\n2\r\n3\r\n4\r\n7,7,-1\r\n", 14,
       "from 0 to 255 for a monochrome attribute, found \"-1\""},
      {"1,0\r\nNo\r\n3\r\n1\r\n2\r\n3\r\n4\r\n7,7,7,7,7,7,7,7,7,7,7,7,7,7,7\r\n1,2,,4\r\n", 15,
       "colour attribute, found \"\""},
      {std::string(4097, '1') + "\r\n", 7, "longer than 4,096 characters"},
      {"1,0\r\n" + std::string(4097, 'N') + "\r\n", 8, "longer than 4,096 characters"},
  };
  for (const Case& c : cases) {
    TextLines lines(head + c.replace);
    ControlSettings s;
    const auto err = read_control_file(lines, s);
    ASSERT_TRUE(err) << c.replace;
    EXPECT_EQ(err->line, c.line) << c.replace;
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(err->message.rfind("CONTROL.FIL line " + std::to_string(c.line) + ": ", 0), 0U)
        << err->message;
    EXPECT_NE(err->message.find(c.expect), std::string::npos) << err->message;
    EXPECT_EQ(err->message.find('\n'), std::string::npos);
  }
}

// Lines up to the bound are taken; a file read past its byte bound stops at the line that
// passes it, however short its lines are.
TEST(ControlFile, LongLinesUpToTheBoundsAreRead) {
  const std::string longest(kMaxControlLine, 'x');
  std::string text;
  for (int i = 0; i < 6; ++i) text += longest + "\r\n";
  text += "1,0\r\nNo\r\n3\r\n1\r\n2\r\n3\r\n4\r\n";
  text += "7,7,7,7,7,7,7,7,7,7,7,7,7,7,7\r\n7,7,7,7,7,7,7,7,7,7,7,7,7,7,7\r\n";
  {
    TextLines lines(text + longest + "\r\n");
    ControlSettings s;
    EXPECT_FALSE(read_control_file(lines, s));
    EXPECT_EQ(s.control_text, longest);
    EXPECT_EQ(s.printer_names[0], longest);
  }
  for (int i = 16; i <= 77; ++i) text += longest + "\r\n";
  TextLines lines(text);
  ControlSettings s;
  const auto err = read_control_file(lines, s);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->line, 73);
  EXPECT_EQ(err->message, "CONTROL.FIL line 73: the file goes on past 262,144 bytes");
}

TEST(ControlFile, IntegerFieldsRoundFractions) {
  // The nearest whole number is taken, and the half in 2.5 goes to 2, not 3. This differs from
  // printer control codes, where 65.7 becomes 65.
  TextLines lines("t\r\nC:\r\na\r\nb\r\nc\r\nd\r\n2.5,0.6\r\n");
  ControlSettings s;
  ASSERT_FALSE(read_control_file(lines, s));
  EXPECT_EQ(s.logo_background, 2);
  EXPECT_EQ(s.logo_palette, 1);
}

TEST(ControlFile, DataDriveRule) {
  struct Case {
    // An absent setting and an empty one differ: the first gives the program drive, the second is
    // returned as it stands.
    std::optional<std::string> setting;
    int kind;
    const char* program;
    const char* last_diskette;
    const char* expected;
  };
  const std::vector<Case> cases{
      {std::nullopt, 0, "A:", "B:", "A:"},  // no control file: the program drive, even on diskettes
      {"Default", 0, "A:", "B:", "B:"},     // two diskette drives, started from A:
      {"Default", 0, "A:", "A:", "A:"},     // one diskette drive
      {"Default", 1, "C:", "B:", "C:"},     // fixed disk
      {"default", 0, "A:", "B:", "default"},  // not exactly Default: taken literally
      {"D:\\DATA\\", 1, "C:", "A:", "D:\\DATA\\"},
      {"", 1, "C:", "A:", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_data_drive(c.setting, c.kind, c.program, c.last_diskette), c.expected)
        << c.setting.value_or("(none)") << ' ' << c.kind;
  }
}

TEST(ControlFile, ReverseVideoAndColourRows) {
  struct Case {
    const char* setting;
    int16_t flag;
  };
  // Only the exact text "Yes" sets the flag in element 0; another case or a trailing blank leaves
  // it 0.
  for (const Case& c :
       std::vector<Case>{{"Yes", 1}, {"No", 0}, {"YES", 0}, {"yes", 0}, {"", 0}, {"Yes ", 0}}) {
    std::array<int16_t, 25> t{};
    fill_colour_table(t, true, kMonoRow, kColourRow, c.setting);
    EXPECT_EQ(t[0], c.flag) << c.setting;
  }
  std::array<int16_t, 25> mono{};
  fill_colour_table(mono, false, kMonoRow, kColourRow, "No");
  std::array<int16_t, 25> colour{};
  fill_colour_table(colour, true, kMonoRow, kColourRow, "No");
  // The 15 attributes occupy elements 1 to 15, so element 8 is the row's eighth value, 112 in
  // monochrome and 30 in colour. Element 16 is beyond the row and stays 0.
  EXPECT_EQ(mono[8], 112);
  EXPECT_EQ(colour[8], 30);
  EXPECT_EQ(std::vector<int16_t>(colour.begin() + 1, colour.begin() + 16),
            std::vector<int16_t>(kColourRow.begin(), kColourRow.end()));
  EXPECT_EQ(std::vector<int16_t>(mono.begin() + 1, mono.begin() + 16),
            std::vector<int16_t>(kMonoRow.begin(), kMonoRow.end()));
  EXPECT_EQ(colour[16], 0);
}

}  // namespace
}  // namespace launcher
