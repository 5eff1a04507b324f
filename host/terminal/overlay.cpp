/*
 * Works out the text and sizes the console shows around the PC's screen, without writing to a
 * terminal itself. wrap_words and padded lay out both the menu box and the notice box. HostMenu
 * holds the state: key() moves the selection or switches between the items and the power-off
 * question, and lines() lays out whichever of the two is current.
 */
#include "overlay.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "machine/bytes.h"

namespace host {

// Runs of spaces count as one break, so text of spaces alone gives no lines; neither does a width
// of 0 or less.
std::vector<std::string> wrap_words(std::string_view text, int width) {
  std::vector<std::string> out;
  if (width <= 0) return out;
  const auto w = static_cast<size_t>(width);
  std::string line;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    size_t end = text.find(' ', i);
    if (end == std::string_view::npos) end = text.size();
    std::string_view word = text.substr(i, end - i);
    i = end;
    if (word.empty()) break;
    if (!line.empty() && word.size() > w && line.size() + 1 + word.size() > w) {
      // Longer than a line: what fits of it goes on this line when it can be cut at a slash.
      const size_t room = w - std::min(w, line.size() + 1);
      // With width 10, line "abc" and word "dir/file/name", room is 6 and "dir/fi" has its last
      // slash at 3: "abc dir/" goes out and "file/name" starts the next line.
      const size_t slash = room > 0 ? word.substr(0, room).rfind('/') : std::string_view::npos;
      if (slash != std::string_view::npos && slash > 0) {
        out.push_back(line + ' ' + std::string(word.substr(0, slash + 1)));
        line.clear();
        word.remove_prefix(slash + 1);
      }
    }
    while (word.size() > w) {  // longer than a line: cut after a slash where one fits
      if (!line.empty()) out.push_back(std::exchange(line, {}));
      const size_t slash = word.substr(0, w).rfind('/');
      // A cut takes 1 to w characters off a word longer than w, so the loop ends with a remainder
      // that fits a line.
      const size_t cut = slash != std::string_view::npos && slash > 0 ? slash + 1 : w;
      out.emplace_back(word.substr(0, cut));
      word.remove_prefix(cut);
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
  // A root of "/" keeps its one slash, which gives an empty name, and the title then shows the
  // drive alone.
  const std::string name = slash == std::string::npos ? root : root.substr(slash + 1);
  if (!name.empty()) title += " " + name;
  return title + (utf8 ? " — " : " - ") + "F12 host menu";
}

namespace {

// The nearest whole number of a size, which is never negative, halves up as lround has them:
// the one rounding pchost needs is not worth the maths library at every start. The fraction is
// exact (size is far below 2^52), so no sum can round a value just under a half up.
int rounded(double size) {
  const int whole = static_cast<int>(size);
  return size - whole >= 0.5 ? whole + 1 : whole;
}

}  // namespace

// In 80x25 with ratio 0.5, the full height wants 66.7 columns, which fit: 67x25. In 60x25 they
// don't, so the width rules: 60 columns and 22.5 lines, rounded to 23.
void picture_cells(int cols, int lines, double cell_ratio, int& w, int& h) {
  if (cell_ratio <= 0) cell_ratio = 0.5;
  // Columns for the full height at 4:3, and the lines for the full width.
  const double wide = lines * 4.0 / 3.0 / cell_ratio;
  if (wide <= cols) {
    w = std::max(1, rounded(wide));
    h = lines;
  } else {
    w = cols;
    h = std::max(1, std::min(lines, rounded(cols * cell_ratio * 3.0 / 4.0)));
  }
  w = std::min(w, cols);
}

HostMenu::HostMenu(std::vector<std::string> notes, HostMenuExtras extras)
    : notes_(std::move(notes)) {
  for (const Item& it : kItems) {
    if (it.choice == Choice::back && extras.take_keyboard) items_.push_back(kTakeKeyboard);
    items_.push_back(it);
    if (it.choice == Choice::power_off && extras.detach) items_.push_back(kDetach);
  }
  // Back ends kItems and the extras go in ahead of it, so the last index is Back whichever extras
  // are shown.
  selected_ = static_cast<int>(items_.size()) - 1;
}

// While the question is open it takes the keys. Choice::power_off is returned only from that
// branch; chosen among the items, it opens the question instead.
HostMenu::Choice HostMenu::key(Key k, char ch) {
  if (asking_) {
    Choice c = Choice::none;
    switch (k) {
      case Key::up:
      case Key::down: answer_ = 1 - answer_; return Choice::none;
      case Key::enter: c = kAnswers[static_cast<size_t>(answer_)].choice; break;
      case Key::esc:
      case Key::f12: break;
      case Key::other:
        ch = machine::ascii_upper(ch);
        if (ch == kAnswers[0].key) c = Choice::power_off;
        else if (ch != kAnswers[1].key) return Choice::none;  // neither: the question stays
        break;
    }
    asking_ = false;
    answer_ = 1;
    return c;
  }
  const int n = static_cast<int>(items_.size());
  Choice c = Choice::none;
  switch (k) {
    // Adding n keeps the remainder from going negative: from item 0 of 5, (0 + 5 - 1) % 5 is 4,
    // the last.
    case Key::up: selected_ = (selected_ + n - 1) % n; return Choice::none;
    case Key::down: selected_ = (selected_ + 1) % n; return Choice::none;
    case Key::enter: c = items_[static_cast<size_t>(selected_)].choice; break;
    case Key::esc:
    case Key::f12: return Choice::back;
    case Key::other:
      ch = machine::ascii_upper(ch);
      for (int i = 0; i < n; ++i) {
        if (items_[static_cast<size_t>(i)].key == ch) {
          // The selection follows the letter, so answering No leads back to the items with Power
          // off selected.
          selected_ = i;
          c = items_[static_cast<size_t>(i)].choice;
        }
      }
      break;
  }
  if (c != Choice::power_off) return c;
  asking_ = true;
  answer_ = 1;
  return Choice::none;
}

namespace {

constexpr size_t kBoxWidest = 76;

// resize cuts as well as fills: a string longer than width loses its end, which keeps the box's
// lines equally wide.
std::string padded(std::string s, size_t width) {
  s.resize(width, ' ');
  return s;
}

std::string item_line(const HostMenu::Item& it) {
  return std::string("  ") + it.key + "  " + std::string(it.text);
}

}  // namespace

std::vector<std::string> HostMenu::lines(std::string_view status) const {
  const std::string hint = "Y or N; Esc: back to the menu";
  const std::string_view shown = asking_ ? std::string_view(hint) : status;
  // 32 columns hold the title, the question and the items, the longest being Detach at 27; only
  // notes and the status or hint widen the box.
  size_t width = 32;
  for (const std::string& n : notes_) width = std::max(width, std::min(n.size() + 2, kBoxWidest));
  width = std::max(width, std::min(shown.size() + 2, kBoxWidest));
  std::vector<std::string> out;
  out.push_back(padded(" pchost - host menu", width));
  out.push_back(padded("", width));
  if (asking_) {
    out.push_back(padded(" " + std::string(kPowerOffQuestion), width));
    out.push_back(padded("", width));
    for (const Item& it : kAnswers) out.push_back(padded(item_line(it), width));
  } else {
    for (const Item& it : items_) out.push_back(padded(item_line(it), width));
  }
  out.push_back(padded("", width));
  for (const std::string& n : notes_) out.push_back(padded(" " + n, width));
  if (!notes_.empty()) out.push_back(padded("", width));
  for (const std::string& l : wrap_words(shown, static_cast<int>(width) - 1))
    out.push_back(padded(" " + l, width));
  return out;
}

std::vector<std::string> notice_lines(std::string_view text) {
  constexpr int kWidth = 50;
  std::vector<std::string> out;
  out.push_back(padded(" pchost", kWidth));
  out.push_back(padded("", kWidth));
  for (const std::string& l : wrap_words(text, kWidth - 2)) out.push_back(padded(" " + l, kWidth));
  out.push_back(padded("", kWidth));
  out.push_back(padded(" Press a key to go back to the PC.", kWidth));
  return out;
}

}  // namespace host
