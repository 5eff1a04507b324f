// The test machine's 80x25 screen as readable text: PC box-drawing and arrow glyphs appear as
// themselves, attributes as one legend letter per cell. Goldens name the rows of interest;
// every other row must be blank in the screen's default attribute.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/testmachine.h"

namespace golden {

inline std::string glyph(uint8_t c) {
  static const std::map<uint8_t, std::string> kGlyphs{
      {24, "↑"},  {25, "↓"},  {179, "│"}, {182, "╢"}, {186, "║"}, {187, "╗"},
      {188, "╝"}, {191, "┐"}, {192, "└"}, {196, "─"}, {199, "╟"}, {200, "╚"},
      {201, "╔"}, {205, "═"}, {217, "┘"}, {218, "┌"}};
  if (auto it = kGlyphs.find(c); it != kGlyphs.end()) return it->second;
  if (c >= 32 && c < 127) return std::string(1, static_cast<char>(c));
  return "¿";  // a byte no golden expects
}

inline std::string right_trimmed(std::string s, char blank) {
  while (!s.empty() && s.back() == blank) s.pop_back();
  return s;
}

using Legend = std::map<char, uint8_t>;

inline std::string text_row(const testsupport::TestMachine& tm, int r) {
  std::string out;
  for (int c = 0; c < 80; ++c) out += glyph(tm.ch(r, c));
  return right_trimmed(out, ' ');
}

// Attribute row with the legend; '.' stands for the default attribute, '?' for one not in it.
inline std::string attr_row(const testsupport::TestMachine& tm, int r, const Legend& legend) {
  std::string out;
  for (int c = 0; c < 80; ++c) {
    char letter = '?';
    for (const auto& [l, a] : legend)
      if (a == tm.attr(r, c)) letter = l;
    out += letter;
  }
  return right_trimmed(out, '.');
}

// Rows from first_row on, each starting at first_col (both 0-based; cells left of first_col
// blank in the default attribute); text rows and attribute rows of the same count.
struct Screen {
  int first_row = 0;
  int first_col = 0;
  std::vector<std::string> text;
  std::vector<std::string> attrs;
};

inline ::testing::AssertionResult matches(const testsupport::TestMachine& tm, const Screen& g,
                                          const Legend& legend) {
  std::ostringstream diff;
  bool same = true;
  for (int r = 0; r < 25; ++r) {
    const int k = r - g.first_row;
    const bool listed = k >= 0 && k < static_cast<int>(g.text.size());
    const std::string indent(static_cast<size_t>(g.first_col), ' ');
    const std::string dots(static_cast<size_t>(g.first_col), '.');
    const std::string want_text =
        listed ? right_trimmed(indent + g.text[static_cast<size_t>(k)], ' ') : "";
    const std::string want_attr = listed && k < static_cast<int>(g.attrs.size())
                                      ? right_trimmed(dots + g.attrs[static_cast<size_t>(k)], '.')
                                      : "";
    const std::string got_text = text_row(tm, r), got_attr = attr_row(tm, r, legend);
    if (got_text != want_text || got_attr != want_attr) {
      same = false;
      diff << "row " << r << "\n  want [" << want_text << "]\n  got  [" << got_text << "]\n  want ["
           << want_attr << "]\n  got  [" << got_attr << "]\n";
    }
  }
  if (same) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << diff.str();
}

}  // namespace golden
