/*
 * Lays out the text of the console's own notices and host menu and sizes the picture, working only
 * from its arguments and the menu's own state. HostMenu keeps the selected item between calls:
 * key() moves it or turns a key into a Choice for the caller to act on, and lines() builds the box
 * anew each time from the item table, the notes and a status text.
 */
#include "overlay.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "machine/bytes.h"

namespace host {

std::vector<std::string> wrap_words(std::string_view text, int width) {
  std::vector<std::string> out;
  if (width <= 0) return out;
  const auto w = static_cast<size_t>(width);
  std::string line;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    // The search starts past the spaces skipped above, so runs of spaces collapse to one and
    // trailing spaces end in an empty word.
    size_t end = text.find(' ', i);
    if (end == std::string_view::npos) end = text.size();
    std::string_view word = text.substr(i, end - i);
    i = end;
    if (word.empty()) break;
    // With width 4, "abcdefghij" gives "abcd" and "efgh"; the rest, "ij", starts the next line and
    // later words may join it.
    while (word.size() > w) {  // longer than a line: cut
      if (!line.empty()) out.push_back(std::exchange(line, {}));
      out.emplace_back(word.substr(0, w));
      word.remove_prefix(w);
    }
    if (word.empty()) continue;
    if (!line.empty() && line.size() + 1 + word.size() > w) out.push_back(std::exchange(line, {}));
    if (!line.empty()) line += ' ';
    line += word;
  }
  if (!line.empty()) out.push_back(line);
  return out;
}

std::string too_small_notice(int cols, int lines) {
  return "The virtual PC needs a terminal of at least 80 columns and 24 lines; this one has " +
         std::to_string(cols) + "x" + std::to_string(lines) +
         ". Enlarge it to go on: what you type meanwhile waits. F12 opens the host menu.";
}

std::string window_title(const machine::Config& config, bool utf8) {
  const int d = config.boot_drive;
  std::string title = "pcsuite ";
  title += static_cast<char>('A' + d);
  title += ':';
  std::string root = d >= 0 && d < 26 ? config.drives[static_cast<size_t>(d)].root : "";
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  const auto slash = root.rfind('/');
  const std::string name = slash == std::string::npos ? root : root.substr(slash + 1);
  if (!name.empty()) title += " " + name;
  return title + (utf8 ? " — " : " - ") + "F12 host menu";
}

// At ratio 0.5, 80x24 gives 24 * 4/3 / 0.5 = 64 columns by 24 lines. With 40 columns 64 is too
// wide, so the width rules: 40x15.
void picture_cells(int cols, int lines, double cell_ratio, int& w, int& h) {
  if (cell_ratio <= 0) cell_ratio = 0.5;
  // Columns for the full height at 4:3, and the lines for the full width.
  const double wide = lines * 4.0 / 3.0 / cell_ratio;
  if (wide <= cols) {
    w = std::max(1, static_cast<int>(std::lround(wide)));
    h = lines;
  } else {
    w = cols;
    h = std::max(1, std::min(lines, static_cast<int>(std::lround(cols * cell_ratio * 3.0 / 4.0))));
  }
  w = std::min(w, cols);
}

HostMenu::Choice HostMenu::key(Key k, char ch) {
  const int n = static_cast<int>(kItems.size());
  switch (k) {
    // Adding n keeps the remainder from going negative: Up on item 0 selects the last.
    case Key::up: selected_ = (selected_ + n - 1) % n; return Choice::none;
    case Key::down: selected_ = (selected_ + 1) % n; return Choice::none;
    case Key::enter: return kItems[static_cast<size_t>(selected_)].choice;
    case Key::esc:
    case Key::f12: return Choice::back;
    case Key::other: break;
  }
  ch = machine::ascii_upper(ch);
  for (int i = 0; i < n; ++i) {
    if (kItems[static_cast<size_t>(i)].key == ch) {
      selected_ = i;
      return kItems[static_cast<size_t>(i)].choice;
    }
  }
  return Choice::none;
}

std::vector<std::string> HostMenu::lines(std::string_view status) const {
  size_t width = 32;
  for (const std::string& n : notes_) width = std::max(width, std::min<size_t>(n.size() + 2, 76));
  // Cuts as well as fills, so a note too long for the box cannot break its right edge.
  auto pad = [width](std::string s) {
    s.resize(width, ' ');
    return s;
  };
  std::vector<std::string> out;
  out.push_back(pad(" pchost - host menu"));
  out.push_back(pad(""));
  for (const Item& it : kItems)
    out.push_back(pad(std::string("  ") + it.key + "  " + std::string(it.text)));
  out.push_back(pad(""));
  for (const std::string& n : notes_) out.push_back(pad(" " + n));
  if (!notes_.empty()) out.push_back(pad(""));
  out.push_back(pad(" " + std::string(status.substr(0, width - 1))));
  return out;
}

}  // namespace host
