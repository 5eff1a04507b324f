// What the simulated people measure and check, without a server: the screen read from the
// frames the web console's own encoder makes, the marks that tell one person's typing from
// another's, the quantiles and the memory beyond a machine's image.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crowd.h"
#include "wire.h"

namespace {

using crowd::PageScreen;

// A blank 80 by 25 screen, each cell a space in attribute 0x07. Fields not set here keep the
// defaults of web::View.
web::View text_view() {
  web::View v;
  v.cells.assign(80 * 25 * 2, 0);
  for (size_t i = 0; i < v.cells.size(); i += 2) {
    v.cells[i] = ' ';
    v.cells[i + 1] = 0x07;
  }
  return v;
}

// Row 3, column 10 is cell 250, so its character is byte 500 and its attribute byte 501. Nothing
// checks the range: the text must end inside the grid, and text too long for its row runs on into
// the next.
void put(web::View& v, int row, int column, const std::string& text, uint8_t attribute = 0x07) {
  for (size_t i = 0; i < text.size(); ++i) {
    const size_t at = (static_cast<size_t>(row) * 80 + static_cast<size_t>(column) + i) * 2;
    v.cells[at] = static_cast<uint8_t>(text[i]);
    v.cells[at + 1] = attribute;
  }
}

TEST(PageScreen, FollowsTheFramesOfTheConsolesEncoder) {
  web::View a = text_view();
  put(a, 3, 10, "Account number");
  PageScreen s;
  ASSERT_TRUE(s.apply(web::encode_update(nullptr, a)));
  ASSERT_TRUE(s.text_mode());
  int row = 0, column = 0;
  ASSERT_TRUE(s.find("number", row, column));
  EXPECT_EQ(row, 3);
  // "number" begins 8 characters into "Account number", which was put at column 10.
  EXPECT_EQ(column, 18);

  // A change of text, one of attributes alone (a bar that moves) and a cursor move.
  web::View b = a;
  put(b, 5, 12, "zq001e00");
  // The same letters in another attribute: the text read back below must still be whole after the
  // change.
  put(b, 3, 10, "Account", 0x70);
  b.cursor_shown = true;
  b.cursor_row = 5;
  b.cursor_col = 20;
  ASSERT_TRUE(s.apply(web::encode_update(&a, b)));
  EXPECT_EQ(s.row(5).substr(12, 8), "zq001e00");
  EXPECT_EQ(s.row(3).substr(10, 14), "Account number");

  // A graphics mode (the logo) has no text; a text mode after it is read afresh.
  web::View logo;
  logo.mode = 4;
  logo.width = 320;
  logo.height = 200;
  // Zero columns are what make text_mode false and leave find no rows to search.
  logo.columns = 0;
  logo.rgb.assign(320 * 200 * 3, 9);
  ASSERT_TRUE(s.apply(web::encode_update(&b, logo)));
  EXPECT_FALSE(s.text_mode());
  EXPECT_EQ(s.mode(), 4);
  EXPECT_FALSE(s.shows("zq001"));
  // The logo emptied the grid, so the text can only be back if this update carries it again.
  ASSERT_TRUE(s.apply(web::encode_update(&logo, b)));
  EXPECT_TRUE(s.shows("zq001e00"));

  // holds_ starts out false and only a status record sets it.
  EXPECT_TRUE(s.apply(web::encode_status(true, true, 1)));
  EXPECT_TRUE(s.holds_keyboard());
  EXPECT_TRUE(s.apply(web::encode_bell()));
}

TEST(PageScreen, RefusesAFrameCutShortOrOfAnUnknownKind) {
  const web::View a = text_view();
  const std::string whole = web::encode_update(nullptr, a);
  // In turn: a frame lacking its last byte, a run of 5 cells with two bytes of data, an unknown
  // kind, and a run from cell 0x07CF = 1999 for 2 cells, one past the 2000 there are. The lengths
  // are given because the strings hold NUL bytes, and "ab" stands apart so that the hex escape
  // before it does not swallow its letters.
  for (const std::string& bad : {whole.substr(0, whole.size() - 1),
                                 std::string("\x03\x00\x00\x05\x00"
                                             "ab",
                                             7),
                                 std::string("\x63", 1),
                                 std::string("\x03\xCF\x07\x02\x00"
                                             "ab",
                                             7)}) {
    PageScreen s;
    // The runs need a sized grid first; on an empty one they would be refused for that alone, and
    // the checks meant here would go untested.
    if (bad[0] == '\x03') {
      ASSERT_TRUE(s.apply(whole));
    }
    EXPECT_FALSE(s.apply(bad)) << testing::PrintToString(bad.substr(0, 8));
  }
}

TEST(Marks, AreFoundWhereverTheyStandAndOwnOnesAreNotForeign) {
  struct Case {
    std::string text, own;
    std::vector<std::string> foreign;
  };
  const std::vector<Case> cases = {
      {"Entry 3 added: zq007e01, zq007 entry 01", "zq007", {}},
      {"zq007e01 | zq012e00 |zq012", "zq007", {"zq012"}},
      {"zq00 zq0x1 zqzq013", "zq007", {"zq013"}},  // cut short, not digits, then one
      {"xzq099\nzq100", "zq007", {"zq099", "zq100"}},
      {"zq07", "zq007", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(crowd::foreign_marks(c.text, c.own), c.foreign) << c.text;
  EXPECT_EQ(crowd::mark_of(7), "zq007");
}

TEST(Quantile, IsTheNearestRank) {
  // Pushed from 100 down to 1, so the right answers need the samples sorted.
  std::vector<double> hundred;
  for (int i = 100; i >= 1; --i) hundred.push_back(i);
  EXPECT_EQ(crowd::quantile(hundred, 0.5), 50);
  EXPECT_EQ(crowd::quantile(hundred, 0.99), 99);
  EXPECT_EQ(crowd::quantile(hundred, 1.0), 100);
  // ceil(0.5 * 3) = 2, and the second of 1, 3, 4 is 3.
  EXPECT_EQ(crowd::quantile({4, 1, 3}, 0.5), 3);
  EXPECT_EQ(crowd::quantile({7}, 0.99), 7);
  EXPECT_EQ(crowd::quantile({}, 0.5), 0);
}

TEST(Memory, LeavesOutTheMachinesImage) {
  // Size and Pss_Dirty must not be counted. The image's mapping is followed by others, one without
  // a path, which shows that skipping ends at the next mapping line.
  const std::string smaps =
      "55d0c0a00000-55d0c0a21000 r--p 00000000 fe:01 1234    /usr/bin/pchost\n"
      "Size:                132 kB\n"
      "Pss:                  40 kB\n"
      "Pss_Dirty:             8 kB\n"
      "7f10a0000000-7f10a0200000 rw-s 00000000 00:1a 99      /dev/shm/c/pcmachine.Ab12/image\n"
      "Pss:                 512 kB\n"
      "VmFlags: rd wr sh mr mw me ms sd\n"
      "7ffd0e1f0000-7ffd0e211000 rw-p 00000000 00:00 0       [stack]\n"
      "Pss:                  12 kB\n"
      "7f10b0000000-7f10b0021000 rw-p 00000000 00:00 0\n"
      "Pss:                   4 kB\n";
  // Leaving the image out gives 56 kB; with an empty skip its 512 kB are counted too, 568 kB in
  // all.
  EXPECT_EQ(crowd::pss_beyond(smaps, "/dev/shm/c/"), (40 + 12 + 4) * 1024u);
  EXPECT_EQ(crowd::pss_beyond(smaps, ""), (40 + 512 + 12 + 4) * 1024u);
}

}  // namespace
