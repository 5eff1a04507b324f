// The printer model: what a job's bytes put on paper, as text and as PDF.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

#include "pdf_check.h"
#include "printing/convert.h"
#include "testsupport/tempdir.h"
#include "testsupport/tmux.h"

namespace {

using namespace std::string_literals;
using printing::Document;
using printing::interpret;
using printing::to_text;

// Feeds raw printer bytes through interpret, which builds a Document of pages, lines and
// positioned glyphs, and checks what comes out at several levels. The text tests flatten the
// Document with to_text, the style tests read its glyphs directly, and the PDF tests pass it to
// to_pdf and read the result back with poppler's command-line tools. The escape dialect is found
// from the job itself, so the same byte can mean different things in different cases: ESC E is
// bold in one job and a reset in another. The page length is the caller's choice, and without one
// only the job's own bytes end a page.
std::string text_of(std::string_view job) { return to_text(interpret(job)); }

// Each glyph of the first page, followed by * when bold and ~ when condensed.
std::string styles(std::string_view job) {
  // A job that prints nothing has no pages and gives an empty string. Glyphs are narrowed to char,
  // so cases using this helper must print ASCII only.
  std::string out;
  const Document doc = interpret(job);
  if (doc.pages.empty()) return out;
  for (const auto& line : doc.pages[0].lines) {
    for (const auto& g : line) {
      out += static_cast<char>(g.ch);
      if (g.bold) out += '*';
      if (g.condensed) out += '~';
    }
  }
  return out;
}

// Overprinting works by column: in "ABC\rX" the return goes back to column 0 and X replaces A,
// giving XBC, while an underscore over a letter leaves the letter. Jobs with a NUL inside need the
// s suffix, since a plain literal would stop at the NUL when it becomes a std::string. Literals
// are split after \x1b where a hex digit follows, because "\x1bE" would be read as one longer
// escape.
TEST(PrinterText, ReadsTheBytesAsAPrinterPrintsThem) {
  struct Case {
    const char* what;
    std::string job;
    std::string text;
  };
  // clang-format off
  const Case cases[] = {
      {"CR LF ends a line",          "AB\r\nCD\r\n",                    "AB\nCD\n"},
      {"LF alone returns too",       "AB\nCD",                          "AB\nCD\n"},
      {"VT is a line feed",          "A\vB",                            "A\nB\n"},
      {"code page 437 in UTF-8",     "caf\x82 \xC9\xCD\xBB \xB0",       "café ╔═╗ ░\n"},
      {"form feeds end pages",       "one\ftwo\f",                      "one\n\ftwo\n"},
      {"a page before the first",    "\fX",                             "\fX\n"},
      {"blank lines stay",           "A\r\n\r\n\r\nB",                  "A\n\n\nB\n"},
      {"trailing blanks go",         "A   \r\n",                        "A\n"},
      {"overprinting shows the last", "ABC\rX",                         "XBC\n"},
      {"underlining keeps the text", "ABC\r___",                        "ABC\n"},
      {"backspace",                  "AB\bC",                           "AC\n"},
      {"tabs every eight",           "A\tB\tC",                         "A       B       C\n"},
      {"bold strings dropped",       "\x1b" "EBold\x1b" "F",            "Bold\n"},
      {"condensed strings dropped",  "\x0fsmall\x12 \x1b\x0fmore",      "small more\n"},
      {"parameters with them",       "\x1b-\x01U\x1b-\x00 \x1b!\x08X"s,  "U X\n"},
      {"bit-image data skipped",     "\x1b*\x00\x03\x00" "ABCX"s,        "X\n"},
      {"graphics of ESC K skipped",  "\x1bK\x02\x00\xff\x41Y"s, "Y\n"},
      {"tab stops to their NUL",     "\x1b" "D\x05\x0a\x00Z"s, "Z\n"},
      {"page length ESC C NUL n",    "\x1b" "C\x00\x0bQ"s, "Q\n"},
      {"other controls dropped",     "\x07" "A\x00" "B\x7f\x0e" "C"s, "ABC\n"},
      {"reset keeps the text",       "\x1b@Hi",                         "Hi\n"},
      {"PCL bold and pitch",         "\x1b(s3BBold\x1b(s0B \x1b(s16.67Hsmall", "Bold small\n"},
      {"PCL raster data skipped",    "\x1b(s0B\x1b*b3WABCx",            "x\n"},
      {"PCL page eject",             "A\x1b&l0HB",                      "A\n\fB\n"},
      {"PCL reset ends its page",    "\x1b&k2SA\x1b" "EB\x1b" "E",      "A\n\fB\n"},
      {"PCL transparent data skipped", "\x1b&p2XZZok\x1b(s0B",          "ok\n"},
      {"nothing to print",           "\x1b@\x1b" "E\r\n",               ""},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(text_of(c.job), c.text) << c.what;
}

TEST(PrinterText, TheCarriageHoldsEightInches) {
  // 80 pica characters a line; condensed, 137.
  EXPECT_EQ(text_of(std::string(81, 'x')), std::string(80, 'x') + "\nx\n");
  // A pica character takes 12 units and a condensed one 7, so the line of 80 picas is 960 units
  // wide. 137 condensed characters need 959 and fit; the 138th would reach 966 and starts a new
  // line.
  EXPECT_EQ(text_of("\x0f" + std::string(137, 'c')), std::string(137, 'c') + "\n");
  EXPECT_EQ(text_of("\x0f" + std::string(138, 'c')), std::string(137, 'c') + "\nc\n");
}

TEST(PrinterText, APageHoldsItsLinesAndTheRestGoesOn) {
  // 70 lines on pages of 64 leave 6 for the second page. The line feed after the last line must
  // not count as a 71st line.
  std::string job;
  for (int i = 0; i < 70; ++i) job += "line\r\n";
  const Document doc = interpret(job, 64);
  ASSERT_EQ(doc.pages.size(), 2u);
  EXPECT_EQ(doc.pages[0].lines.size(), 64u);
  EXPECT_EQ(doc.pages[1].lines.size(), 6u);
  EXPECT_EQ(interpret(job).pages.size(), 1u) << "without a length only form feeds end pages";
}

// In ESC !, 0x0c sets bits 3 and 2, bold and condensed together; 0x10 is double strike, which also
// shows as bold, and it clears condensed because the byte replaces the whole style. In the
// combined PCL case the lower-case h ends one value but keeps the sequence open until the capital
// B. The PCL reset case expects just X* because ESC E ends the page, so Y lands on the second
// page, which styles does not read.
TEST(PrinterStyles, BoldAndCondensedAsTheDefinitionsSwitchThem) {
  struct Case {
    const char* what;
    std::string job;
    std::string styles;
  };
  // clang-format off
  const Case cases[] = {
      {"Epson ESC E / ESC F",        "\x1b" "EX\x1b" "FY",        "X*Y"},
      {"double strike is bold",      "\x1bGX\x1bHY",              "X*Y"},
      {"SI / DC2",                   "\x0fX\x12Y",                "X~Y"},
      {"ESC SI",                     "\x1b\x0fX",                 "X~"},
      {"ESC ! bits 3 and 2",         "\x1b!\x0cX\x1b!\x10Y\x1b!\x00Z"s, "X*~Y*Z"},
      {"ESC @ resets both",          "\x1b" "E\x0fX\x1b@Y",       "X*~Y"},
      {"PCL weight",                 "\x1b(s3BX\x1b(s0BY",        "X*Y"},
      {"PCL pitch, combined",        "\x1b(s16.67h3BX\x1b(s10h0BY", "X*~Y"},
      {"PCL pitch mode",             "\x1b&k2SX\x1b&k0SY",        "X~Y"},
      {"on PCL, ESC E is the reset", "\x1b(s3BX\x1b" "EY\x1b&k0S", "X*"},
      {"on PCL, SI is a font",       "\x1b(s0B\x0fX",             "X"},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(styles(c.job), c.styles) << c.what;
}

// A and B advance 12 units apiece, so C starts at 24 although it is condensed; its own width of 7
// puts D at 31. The column still counts characters, so D is in column 3 whatever the widths before
// it.
TEST(PrinterStyles, CondensedCharactersStepSevenUnits) {
  const Document doc = interpret(
      "AB\x0f"
      "CD");
  ASSERT_EQ(doc.pages.size(), 1u);
  const auto& line = doc.pages[0].lines[0];
  ASSERT_EQ(line.size(), 4u);
  EXPECT_EQ(line[1].x, 12);
  EXPECT_EQ(line[2].x, 24);
  EXPECT_EQ(line[3].x, 31);
  EXPECT_EQ(line[3].column, 3);
}

// ESC E occurs in both dialects and so decides nothing alone; in the PCL case it is ESC &l0H that
// settles it. ESC ( is not enough either: what follows must have the form of a PCL value and its
// closing capital, as in ESC (10U.
TEST(PrinterDialect, PclOnlyWhereAPclSequenceIs) {
  EXPECT_EQ(printing::detect_dialect("\x1b@\x1b"
                                     "E\x1b"
                                     "F\x0f"),
            printing::Dialect::escp);
  // ESC/P2's ESC ( commands carry binary lengths, not PCL values.
  EXPECT_EQ(printing::detect_dialect("\x1b(c\x04\x00"s), printing::Dialect::escp);
  EXPECT_EQ(printing::detect_dialect("\x1b"
                                     "E\x1b&l0H"),
            printing::Dialect::pcl);
  EXPECT_EQ(printing::detect_dialect("\x1b(10U"), printing::Dialect::pcl);
}

TEST(PrinterPaper, LinesBetweenHalfInchMargins) {
  // Two half-inch margins take 72 points and a line takes 12. A4 leaves 841.89 - 72 = 769.89
  // points, room for 64 whole lines; Letter leaves 720, exactly 60.
  EXPECT_EQ(printing::lines_per_page(printing::kA4), 64);
  EXPECT_EQ(printing::lines_per_page(printing::kLetter), 60);
}

// Writes real PDF files so that outside tools can judge them. The temporary folder lives as long
// as one test.
class PrinterPdf : public ::testing::Test {
 protected:
  // Every call writes the same job.pdf, so a path from an earlier call then names the newer
  // document: finish checking one PDF before making the next. The paper is used twice, for the
  // lines per page and for the sheet, and the two must agree or lines would run off the page.
  std::string make(std::string_view job, printing::Paper paper = printing::kA4) {
    std::string pdf, error;
    EXPECT_TRUE(printing::to_pdf(interpret(job, printing::lines_per_page(paper)), paper,
                                 {"LEDGER", "alice"}, pdf, error))
        << error;
    std::string path = dir_.file("job.pdf");
    // The temporary stream closes at the end of this statement, so the file is complete on disk
    // before a tool opens it.
    std::ofstream(path, std::ios::binary) << pdf;
    return path;
  }
  // The width of the first word pdftotext finds that is `word`.
  static double word_width(const std::string& pdf, const std::string& word) {
    const std::string box = testsupport::shell("pdftotext -bbox '" + pdf + "' -");
    // The word goes into the pattern unescaped, so it should hold no regex characters. A word that
    // is not found gives -1, which lies outside the tolerance of the width checks.
    const std::regex re("xMin=\"([0-9.]+)\"[^>]*xMax=\"([0-9.]+)\"[^>]*>" + word + "<");
    std::smatch m;
    if (!std::regex_search(box, m, re)) return -1;
    return std::stod(m[2]) - std::stod(m[1]);
  }

  testsupport::TempDir dir_{"pcsuite-pdf"};
};

TEST_F(PrinterPdf, OnePageAFormFeedOnThePaperAsked) {
  // Three form feeds make three pages; the last one must not open an empty fourth.
  const std::string a4 = make("one\ftwo\fthree\f");
  EXPECT_EQ(printing_test::pdf_field(a4, "Pages"), "3");
  EXPECT_EQ(printing_test::pdf_field(a4, "Page size"), "595.28 x 841.89 pts (A4)");
  EXPECT_EQ(printing_test::pdf_field(a4, "Title"), "LEDGER");
  EXPECT_EQ(printing_test::pdf_field(a4, "Author"), "alice");
  EXPECT_EQ(printing_test::pdf_field(make("x", printing::kLetter), "Page size"),
            "612 x 792 pts (letter)");
}

TEST_F(PrinterPdf, TheTextIsThereInUnicode) {
  // In code page 437, C9 CD CD BB is the top of a double-line box, BA its side and 82 the é. The
  // literal breaks after \xBA because the c of "caf" would otherwise be taken as another hex
  // digit.
  const std::string pdf = make(
      "\xC9\xCD\xCD\xBB\r\n\xBA"
      "caf\x82\xBA\r\n\fpage two");
  const std::string first = testsupport::shell("pdftotext -f 1 -l 1 -layout '" + pdf + "' -");
  EXPECT_NE(first.find("╔══╗"), std::string::npos) << first;
  EXPECT_NE(first.find("║café║"), std::string::npos) << first;
  const std::string second = testsupport::shell("pdftotext -f 2 -l 2 '" + pdf + "' -");
  EXPECT_NE(second.find("page two"), std::string::npos) << second;
}

TEST_F(PrinterPdf, BoldInTheBoldFaceAndCondensedAtItsPitch) {
  const std::string plain = make("plain");
  // A job without bold must not list the bold face at all, which gives the later search for it a
  // meaning.
  EXPECT_EQ(testsupport::shell("pdffonts '" + plain + "'").find("Bold"), std::string::npos);
  const std::string pdf = make(
      "\x1b"
      "Ebold\x1b"
      "F wide \x0f"
      "narrow\x12");
  EXPECT_NE(testsupport::shell("pdffonts '" + pdf + "'").find("DejaVuSansMono-Bold"),
            std::string::npos);
  // Six characters at ten an inch are 43.2 points wide; condensed at 120/7 an inch, 25.2.
  EXPECT_NEAR(word_width(pdf, "wide"), 4 * 7.2, 1.0);
  // At 120 units an inch, 7 units are 7 / 120 * 72 = 4.2 points and the normal 12 are 7.2. If
  // condensing were lost the word would measure 43.2 points, far outside the tolerance.
  EXPECT_NEAR(word_width(pdf, "narrow"), 6 * 4.2, 1.0);
}

TEST_F(PrinterPdf, LongReportsGoOnToTheNextSheet) {
  std::string job;
  for (int i = 1; i <= 100; ++i) job += "line " + std::to_string(i) + "\r\n";
  const std::string pdf = make(job, printing::kLetter);
  EXPECT_EQ(printing_test::pdf_field(pdf, "Pages"), "2");
  const std::string second = testsupport::shell("pdftotext -f 2 -l 2 '" + pdf + "' -");
  EXPECT_EQ(second.rfind("line 61", 0), 0u) << second;
}

}  // namespace
