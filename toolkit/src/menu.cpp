#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "colours.h"
#include "pcservices/runtime.h"
#include "pcservices/sbclient.h"
#include "pcservices/video.h"
#include "toolkit/toolkit.h"

namespace toolkit {

namespace {

constexpr char kTopLeft = '\xDA', kTopRight = '\xBF', kBottomLeft = '\xC0',
               kBottomRight = '\xD9', kHorizontal = '\xC4', kVertical = '\xB3';
constexpr char kArrowUp = '\x18', kArrowDown = '\x19';
constexpr int kScrollWidth = 30;

// Attribute entries of the colour table.
constexpr size_t kFrame = 11, kTitle = 12, kItem = 13, kBar = 14, kChosen = 15;

// The screen under a box drawn with the save flag, kept until a restoring call.
struct SavedCopy {
  std::string cells;
  int row = 0;
  int column = 0;
  int16_t width = 0;
};
SavedCopy g_saved;

enum class Next { show, wait };

class Menu {
 public:
  Menu(const std::vector<std::string>& items, int count, const std::string& title,
       const std::vector<std::string>& keys, const std::vector<int16_t>& colours,
       int16_t key_mask, int max_rows, int min_width, int16_t& result, int16_t& s,
       int16_t& p)
      : items_(items),
        n_(std::max(count, 0)),
        title_(title),
        keys_(keys),
        colours_(colours),
        mask_(static_cast<uint16_t>(key_mask)),
        result_(result),
        s_(s),
        p_(p) {
    r_ = pc::CursorRow();
    c_ = pc::CursorColumn();
    v_ = n_ == 0 ? 0 : std::clamp(max_rows, 1, n_);
    scroll_width_ = n_ > v_ ? kScrollWidth : 0;
    w_ = std::max({scroll_width_, static_cast<int>(title.size()), min_width});
    for (int i = 1; i <= n_; ++i) w_ = std::max(w_, static_cast<int>(Shown(i).size()));
  }

  int row() const { return r_; }
  int column() const { return c_; }
  int16_t box_width() const { return static_cast<int16_t>(w_ + 4); }
  int box_height() const { return v_ + 6; }

  // Brings s and p into the window rule; true when the first visible item changed.
  bool Normalise() {
    if (n_ == 0) {
      s_ = 0;
      p_ = 0;
      return false;
    }
    const int first_before = s_ - p_ + 1;
    int s = std::clamp<int>(s_, 1, n_);
    int p = p_ + (s - s_);
    if (!Enabled(s)) {
      int t = 0;
      for (int i = s + 1; i <= n_ && t == 0; ++i)
        if (Enabled(i)) t = i;
      for (int i = s - 1; i >= 1 && t == 0; --i)
        if (Enabled(i)) t = i;
      if (t != 0) {
        p += t - s;
        s = t;
      }
    }
    p = std::clamp(p, std::max(1, s - n_ + v_), std::min(v_, s));
    s_ = static_cast<int16_t>(s);
    p_ = static_cast<int16_t>(p);
    return s - p + 1 != first_before;
  }

  void DrawBox(bool save) {
    const int bw = w_ + 4;
    const std::string blank_row = kVertical + std::string(static_cast<size_t>(w_ + 2), ' ') +
                                  kVertical;
    const std::string rule(static_cast<size_t>(w_ + 2), kHorizontal);
    Text(0, kTopLeft + rule + kTopRight, kFrame);
    for (int r = 1; r <= v_ + 4; ++r) Text(r * bw, blank_row, kFrame);
    Text((v_ + 5) * bw, kBottomLeft + rule + kBottomRight, kFrame);
    const int g = (w_ - static_cast<int>(title_.size())) / 2;
    Text(bw + 2, Padded(std::string(static_cast<size_t>(g), ' ') + title_), kTitle);
    Text((v_ + 4) * bw + 2, ScrollLine(), kTitle);
    for (int k = 1; k <= v_; ++k) ItemText((k + 2) * bw + 2, First() + k - 1);
    if (save && g_saved.cells.empty()) {
      g_saved.row = r_;
      g_saved.column = c_;
      g_saved.width = box_width();
      g_saved.cells.assign(static_cast<size_t>(bw * box_height() * 2), '\0');
      pc::VIDGET(g_saved.cells, g_saved.width);
    }
    pc::SBSHOW(Cell(r_ - 1, c_ - 1), box_width(), static_cast<int16_t>(box_height()));
  }

  // The current item in the colour of a chosen item, the cursor at the start of the bar.
  void MarkChosen() { Bar(kChosen); }

  void RunKeyLoop() {
    Next next = Next::show;
    for (;;) {
      if (next == Next::show) Bar(kBar);
      std::string key;
      int16_t ascii = 0, scan = 0;
      const int16_t bar_column = static_cast<int16_t>(c_ + 2);
      const int16_t bar_row = static_cast<int16_t>(BarRow());
      const int16_t shown = 1;
      MouseEvent mouse;
      WAITKEY(key, ascii, scan, bar_column, bar_row, shown, mouse);
      result_ = -1;
      if (mouse.kind == MouseEvent::Kind::wheel) {
        next = Turn(mouse.steps);
        continue;
      }
      if (mouse.kind == MouseEvent::Kind::click) {
        const int t = ItemAt(mouse.row, mouse.column);
        if (t == 0) {
          next = Next::wait;
          continue;
        }
        if (t != s_) {
          next = ClickOn(t);
          continue;
        }
        result_ = menu_result::kChoose;
      } else if (InSet(keyset::kChoose, key)) {
        result_ = menu_result::kChoose;
      } else if (InSet(keyset::kPageUp, key) || InSet(keyset::kPageUpToo, key)) {
        result_ = menu_result::kPageUp;
      } else if (InSet(keyset::kPageDown, key)) {
        result_ = menu_result::kPageDown;
      } else if (InSet(keyset::kHelp, key)) {
        result_ = menu_result::kHelp;
      } else if ((mask_ & 0x8000u) != 0 && InSet(keyset::kSpace, key)) {
        result_ = menu_result::kSpace;
        return;
      }
      if (result_ >= 0) {
        MarkChosen();
        return;
      }
      if (ascii == 0) {
        for (int i = 1; i <= 10; ++i)
          if (scan == key::kF1 - 1 + i && Bit(i - 1))
            result_ = static_cast<int16_t>(menu_result::kFunction + i);
        for (int i = 1; i <= 5; ++i)
          if (scan == key::kAltF1 - 1 + i && Bit(9 + i))
            result_ = static_cast<int16_t>(menu_result::kAltFunction + i);
        if (result_ > menu_result::kFunction) return;
      }
      if (InSet(keyset::kPrevious, key)) {
        next = Previous();
      } else if (InSet(keyset::kNext, key)) {
        next = NextItem();
      } else if (InSet(keyset::kFirst, key)) {
        next = FirstItem();
      } else if (InSet(keyset::kLast, key)) {
        next = LastItem();
      } else {
        next = Jump(ascii);
      }
    }
  }

  void ListRedraw() {
    for (int j = 0; j < v_; ++j) ItemText(j * w_, First() + j);
    Text(v_ * w_, std::string(static_cast<size_t>(w_), ' '), kFrame);
    Text((v_ + 1) * w_, ScrollLine(), kTitle);
    pc::SBSHOW(Cell(r_ + 2, c_ + 1), static_cast<int16_t>(w_), static_cast<int16_t>(v_ + 2));
  }

 private:
  static int16_t Cell(int row0, int column0) { return static_cast<int16_t>(row0 * 80 + column0); }

  const std::string& Item(int i) const {
    static const std::string kNone;
    return i >= 0 && static_cast<size_t>(i) < items_.size() ? items_[static_cast<size_t>(i)]
                                                             : kNone;
  }
  bool Enabled(int i) const {
    const std::string& t = Item(i);
    return !t.empty() && t.front() != '\0';
  }
  // The text as the box shows it: a disabled item without its leading NUL.
  std::string Shown(int i) const {
    const std::string& t = Item(i);
    return !t.empty() && t.front() == '\0' ? t.substr(1) : t;
  }
  std::string Padded(std::string text) const {
    if (text.size() < static_cast<size_t>(w_)) text.resize(static_cast<size_t>(w_), ' ');
    return text;
  }
  bool InSet(int entry, const std::string& key) const {
    return static_cast<size_t>(entry) < keys_.size() &&
           InKeySet(keys_[static_cast<size_t>(entry)], key);
  }
  bool Bit(int b) const { return (mask_ >> b) & 1u; }

  int First() const { return s_ - p_ + 1; }
  int BarRow() const { return r_ + 2 + p_; }
  bool ItemOneVisible() const { return s_ == p_; }
  bool ItemNVisible() const { return s_ - p_ + v_ == n_; }
  bool AnyEnabled(int from, int to) const {
    for (int i = from; i <= to; ++i)
      if (Enabled(i)) return true;
    return false;
  }

  void Text(int cell, const std::string& text, size_t entry) const {
    pc::SBTEXT(static_cast<int16_t>(cell), text, Colour(colours_, entry));
  }
  void ItemText(int cell, int i) const {
    Text(cell, Padded(Shown(i)), Enabled(i) ? kItem : kTitle);
  }

  std::string ScrollLine() const {
    std::string indicator(static_cast<size_t>(scroll_width_), ' ');
    if (scroll_width_ > 0) {
      if (s_ - p_ + v_ < n_) {
        indicator.replace(0, 6, "Scroll");
        indicator.replace(7, 3, std::string{'[', kArrowDown, ']'});
      }
      if (s_ - p_ > 0) {
        indicator.replace(0, 6, "Scroll");
        indicator.replace(11, 3, std::string{'[', kArrowUp, ']'});
      }
    }
    return std::string(static_cast<size_t>(w_ - scroll_width_), ' ') + indicator;
  }

  // Writes item s's row straight into video memory, in the given attribute.
  void Bar(size_t entry) const {
    pc::SetCursor(BarRow(), c_ + 2);
    if (n_ == 0) return;
    const int16_t whole_run = 0;
    pc::VIDTEXTR(Padded(Shown(s_)), whole_run, Colour(colours_, entry));
  }
  // Puts item s's row back as the box shows it.
  void RemoveBar() const {
    pc::SetCursor(BarRow(), c_ + 2);
    const int16_t whole_run = 0;
    pc::VIDTEXTR(Padded(Shown(s_)), whole_run, Colour(colours_, Enabled(s_) ? kItem : kTitle));
  }

  void Set(int s, int p) {
    s_ = static_cast<int16_t>(s);
    p_ = static_cast<int16_t>(p);
  }

  Next Previous() {
    for (;;) {
      if (s_ <= 1) return Next::wait;
      if (!AnyEnabled(1, s_ - 1)) {
        if (ItemOneVisible()) return Next::wait;
        return FirstItem();
      }
      if (p_ == 1) {
        int s = s_;
        do --s;
        while (!Enabled(s));
        Set(s, 1);
        ListRedraw();
        return Next::show;
      }
      if (Enabled(s_)) RemoveBar();
      Set(s_ - 1, p_ - 1);
      if (Enabled(s_)) return Next::show;
    }
  }

  Next NextItem() {
    for (;;) {
      if (s_ >= n_) return Next::wait;
      if (!AnyEnabled(s_ + 1, n_)) {
        if (ItemNVisible()) return Next::wait;
        return LastItem();
      }
      if (p_ == v_) {
        int s = s_;
        do ++s;
        while (!Enabled(s));
        Set(s, v_);
        ListRedraw();
        return Next::show;
      }
      if (Enabled(s_)) RemoveBar();
      Set(s_ + 1, p_ + 1);
      if (Enabled(s_)) return Next::show;
    }
  }

  Next FirstItem() {
    if (s_ <= 1) return Next::wait;
    int t = 0;
    for (int i = 1; i < s_ && t == 0; ++i)
      if (Enabled(i)) t = i;
    if (t == 0 && ItemOneVisible()) return Next::wait;
    if (t == 0) t = s_;
    if (ItemOneVisible()) {
      RemoveBar();
      Set(t, t);
      return Next::show;
    }
    // A first enabled item beyond row V keeps the bar on it with the window as high as it goes.
    Set(t, std::min(t, v_));
    ListRedraw();
    return Next::show;
  }

  Next LastItem() {
    if (s_ >= n_) return Next::wait;
    int t = 0;
    for (int i = n_; i > s_ && t == 0; --i)
      if (Enabled(i)) t = i;
    if (t == 0 && ItemNVisible()) return Next::wait;
    if (t == 0) t = s_;
    if (ItemNVisible()) {
      RemoveBar();
      Set(t, t - n_ + v_);
      return Next::show;
    }
    Set(t, std::max(1, t - n_ + v_));
    ListRedraw();
    return Next::show;
  }

  // The enabled item whose text the cell (from 1) lies on, 0 for any other cell.
  int ItemAt(int row, int column) const {
    const int k = row - (r_ + 2);
    if (n_ == 0 || k < 1 || k > v_ || column < c_ + 2 || column > c_ + 1 + w_) return 0;
    const int t = First() + k - 1;
    return Enabled(t) ? t : 0;
  }

  // The bar to visible item t; on an edge row with items beyond, the list scrolls one toward them.
  Next ClickOn(int t) {
    const int k = t - First() + 1;
    if (v_ > 1 && k == v_ && !ItemNVisible()) {
      Set(t, v_ - 1);
      ListRedraw();
    } else if (v_ > 1 && k == 1 && !ItemOneVisible()) {
      Set(t, 2);
      ListRedraw();
    } else {
      RemoveBar();
      Set(t, k);
    }
    return Next::show;
  }

  // Each step toward the user as Down, away as Up.
  Next Turn(int steps) {
    Next next = Next::wait;
    for (int i = 0; i < std::abs(steps); ++i) {
      if ((steps > 0 ? NextItem() : Previous()) == Next::wait) break;
      next = Next::show;
    }
    return next;
  }

  Next Jump(int16_t ascii) {
    const int letter = ascii & ~0x20;
    if (letter == 0 || n_ == 0) return Next::wait;
    auto matches = [&](int i) {
      const std::string& t = Item(i);
      return !t.empty() && (static_cast<unsigned char>(t.front()) & ~0x20) == letter;
    };
    int t = 0;
    for (int i = s_ + 1; i <= n_ && t == 0; ++i)
      if (matches(i)) t = i;
    for (int i = 1; i < s_ && t == 0; ++i)
      if (matches(i)) t = i;
    if (t == 0) return Next::wait;
    const int d = t - s_;
    if (p_ + d < 1) {
      Set(t, 1);
      ListRedraw();
    } else if (p_ + d > v_) {
      Set(t, v_);
      ListRedraw();
    } else {
      RemoveBar();
      Set(t, p_ + d);
    }
    return Next::show;
  }

  const std::vector<std::string>& items_;
  int n_;
  const std::string& title_;
  const std::vector<std::string>& keys_;
  const std::vector<int16_t>& colours_;
  uint16_t mask_;
  int16_t& result_;
  int16_t& s_;
  int16_t& p_;
  int r_ = 1, c_ = 1, v_ = 0, w_ = 0, scroll_width_ = 0;
};

}  // namespace

void MENU(const std::vector<std::string>& items, const int16_t& count, const std::string& title,
          const std::vector<std::string>& key_table, const std::vector<int16_t>& colours,
          const int16_t& key_mask, const int16_t& max_rows, const int16_t& min_width,
          const int16_t& mode, int16_t& result, int16_t& current, int16_t& position) {
  Menu menu(items, count, title, key_table, colours, key_mask, max_rows, min_width, result,
            current, position);
  const bool save = mode >= menu_mode::kSaveFlag;
  const int m = mode % 100;
  const bool moved = menu.Normalise();

  if (m == menu_mode::kRun) {
    if (moved) menu.ListRedraw();
    menu.RunKeyLoop();
    return;
  }
  if (m == menu_mode::kRestore && save && !g_saved.cells.empty()) {
    pc::SetCursor(g_saved.row, g_saved.column, 0);
    pc::VIDPUT(g_saved.cells, g_saved.width);
    g_saved = SavedCopy{};
    pc::CompactStrings();
    return;
  }
  menu.DrawBox(save);
  if (m == menu_mode::kDrawOnly) {
    menu.MarkChosen();
    return;
  }
  menu.RunKeyLoop();
}

}  // namespace toolkit
