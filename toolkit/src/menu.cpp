/*
 * Draws a menu box, keeps the screen under it on request and runs the wait loop. MENU lets
 * menu_nav work out the box size and a valid window, gives both to a Box and then runs, restores
 * or draws by mode. While running, each input goes from WAITKEY to menu_nav::step, which answers
 * with paints and a new state for Box to carry out. The state kept between calls is g_saved,
 * filled by a drawing call with the save flag and emptied by the restoring one.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "colours.h"
#include "menu_nav.h"
#include "pcservices/runtime.h"
#include "pcservices/sbclient.h"
#include "pcservices/video.h"
#include "toolkit/toolkit.h"

namespace toolkit {

namespace {

constexpr char kTopLeft = '\xDA', kTopRight = '\xBF', kBottomLeft = '\xC0', kBottomRight = '\xD9',
               kHorizontal = '\xC4', kVertical = '\xB3';
constexpr char kArrowUp = '\x18', kArrowDown = '\x19';

// Attribute entries of the colour table.
constexpr size_t kFrame = 11, kTitle = 12, kItem = 13, kBar = 14, kChosen = 15;

// The screen under a box drawn with the save flag, kept until a restoring call.
struct SavedCopy {
  std::string cells;
  int row = 0;
  int column = 0;
  int16_t width = 0;
};
// One copy for the whole program: a second box drawn with the save flag before a restore leaves
// the first copy in place.
SavedCopy g_saved;

// Paints a menu box and its bar; where the bar goes is decided by menu_nav.
class Box {
 public:
  Box(const menu_nav::Menu& menu, const menu_nav::State& state, const std::string& title,
      const std::vector<int16_t>& colours)
      : menu_(menu),
        state_(state),
        title_(title),
        colours_(colours),
        scroll_width_(menu_nav::scroll_width(menu, state)) {}

  int16_t box_width() const { return static_cast<int16_t>(state_.width + 4); }
  // From the top: border, title, blank row, the item rows, blank row, scroll line, border; that is
  // six rows besides the items.
  int box_height() const { return state_.rows + 6; }

  void draw_box(bool save) {
    const int w = state_.width, v = state_.rows;
    const int bw = w + 4;
    const std::string blank_row =
        kVertical + std::string(static_cast<size_t>(w + 2), ' ') + kVertical;
    const std::string rule(static_cast<size_t>(w + 2), kHorizontal);
    text(0, kTopLeft + rule + kTopRight, kFrame);
    for (int r = 1; r <= v + 4; ++r) text(r * bw, blank_row, kFrame);
    text((v + 5) * bw, kBottomLeft + rule + kBottomRight, kFrame);
    const int g = (w - static_cast<int>(title_.size())) / 2;
    text(bw + 2, padded(std::string(static_cast<size_t>(g), ' ') + title_), kTitle);
    text((v + 4) * bw + 2, scroll_line(state_.first()), kTitle);
    for (int k = 1; k <= v; ++k) item_text((k + 2) * bw + 2, state_.first() + k - 1);
    // Taken before SBSHOW covers the cells. VIDGET is given no position, so the cursor must still
    // be at the box's corner, where MENU read it.
    if (save && g_saved.cells.empty()) {
      g_saved.row = state_.top;
      g_saved.column = state_.left;
      g_saved.width = box_width();
      // Two bytes for each cell: 20 text columns and 5 item rows make a box of 24 by 11 and a copy
      // of 528 bytes.
      g_saved.cells.assign(static_cast<size_t>(bw * box_height() * 2), '\0');
      pc::VIDGET(g_saved.cells, g_saved.width);
    }
    pc::SBSHOW(cell(state_.top - 1, state_.left - 1), box_width(),
               static_cast<int16_t>(box_height()));
  }

  // The current item in the colour of a chosen item, the cursor at the start of the bar.
  void mark_chosen() const { paint_bar(state_.current, state_.position, kChosen); }

  // Waits for inputs until one ends the menu. The caller's values follow every input, as the
  // program would see them if a key ended it (Alt-F10) during the wait.
  void run(int16_t& result, int16_t& current, int16_t& position) {
    bool bar = true;
    for (;;) {
      if (bar) paint_bar(state_.current, state_.position, kBar);
      std::string key;
      int16_t ascii = 0, scan = 0;
      const int16_t bar_column = static_cast<int16_t>(state_.left + 2);
      const int16_t bar_row = static_cast<int16_t>(screen_row(state_.position));
      const int16_t shown = 1;
      MouseEvent mouse;
      WAITKEY(key, ascii, scan, bar_column, bar_row, shown, mouse);
      result = -1;
      menu_nav::Outcome step = menu_nav::step(menu_, state_, {key, ascii, scan, mouse});
      // Replayed in the order recorded, since each paint carries the item and row of its own
      // moment. Item 7 on row 3 makes a list paint start at item 5.
      for (const menu_nav::Paint& paint : step.paints) {
        if (paint.kind == menu_nav::Paint::Kind::unbar) {
          paint_unbar(paint.current, paint.position);
        } else {
          list_redraw(paint.current - paint.position + 1);
        }
      }
      state_ = step.state;
      current = static_cast<int16_t>(state_.current);
      position = static_cast<int16_t>(state_.position);
      bar = step.bar;
      if (step.result >= 0) {
        result = step.result;
        if (step.chosen) mark_chosen();
        return;
      }
    }
  }

  // Redraws from the first item row down to the scroll line and leaves frame and title alone. The
  // picture is w columns wide here, not w + 4, so its offsets are multiples of w.
  void list_redraw(int first) const {
    const int w = state_.width, v = state_.rows;
    for (int j = 0; j < v; ++j) item_text(j * w, first + j);
    text(v * w, std::string(static_cast<size_t>(w), ' '), kFrame);
    text((v + 1) * w, scroll_line(first), kTitle);
    pc::SBSHOW(cell(state_.top + 2, state_.left + 1), static_cast<int16_t>(w),
               static_cast<int16_t>(v + 2));
  }

 private:
  static int16_t cell(int row0, int column0) { return static_cast<int16_t>(row0 * 80 + column0); }

  // The text as the box shows it: a disabled item without its leading NUL.
  std::string shown(int i) const {
    const std::string& t = menu_.item(i);
    return !t.empty() && t.front() == '\0' ? t.substr(1) : t;
  }
  std::string padded(std::string text) const {
    if (text.size() < static_cast<size_t>(state_.width))
      text.resize(static_cast<size_t>(state_.width), ' ');
    return text;
  }
  int screen_row(int position) const { return state_.top + 2 + position; }

  void text(int cell, const std::string& text, size_t entry) const {
    pc::SBTEXT(static_cast<int16_t>(cell), text, colour(colours_, entry));
  }
  void item_text(int cell, int i) const {
    text(cell, padded(shown(i)), menu_.enabled(i) ? kItem : kTitle);
  }

  // Puts the indicator at the right end of the row. With 10 items, 4 rows and first item 3 the
  // window ends at item 6, so both arrows show. The replacements reach cell 13, so a scroll width
  // other than 0 must be at least 14.
  std::string scroll_line(int first) const {
    std::string indicator(static_cast<size_t>(scroll_width_), ' ');
    if (scroll_width_ > 0) {
      if (first - 1 + state_.rows < menu_.count) {
        indicator.replace(0, 6, "Scroll");
        indicator.replace(7, 3, std::string{'[', kArrowDown, ']'});
      }
      if (first > 1) {
        indicator.replace(0, 6, "Scroll");
        indicator.replace(11, 3, std::string{'[', kArrowUp, ']'});
      }
    }
    return std::string(static_cast<size_t>(state_.width - scroll_width_), ' ') + indicator;
  }

  // Writes item s's row straight into video memory, in the given attribute.
  void paint_bar(int s, int position, size_t entry) const {
    pc::SetCursor(screen_row(position), state_.left + 2);
    if (menu_.count == 0) return;
    const int16_t whole_run = 0;
    pc::VIDTEXTR(padded(shown(s)), whole_run, colour(colours_, entry));
  }
  // Puts item s's row back as the box shows it.
  void paint_unbar(int s, int position) const {
    // Must pick the same entries as item_text, or the bar would leave a row of another colour
    // behind.
    paint_bar(s, position, menu_.enabled(s) ? kItem : kTitle);
  }

  const menu_nav::Menu& menu_;
  menu_nav::State state_;
  const std::string& title_;
  const std::vector<int16_t>& colours_;
  int scroll_width_;
};

}  // namespace

void MENU(const std::vector<std::string>& items, const int16_t& count, const std::string& title,
          const std::vector<std::string>& key_table, const std::vector<int16_t>& colours,
          const int16_t& key_mask, const int16_t& max_rows, const int16_t& min_width,
          const int16_t& mode, int16_t& result, int16_t& current, int16_t& position) {
  // The cast keeps the mask's 16 bits without a sign, so kMaskSpace, negative as int16_t, becomes
  // 0x8000 for the bit tests.
  const menu_nav::Menu list{items, std::max<int>(count, 0), key_table,
                            static_cast<uint16_t>(key_mask)};
  const menu_nav::Normalised opened = menu_nav::normalise(
      list, menu_nav::open(list, current, position, max_rows, min_width,
                           static_cast<int>(title.size()), pc::CursorRow(), pc::CursorColumn()));
  current = static_cast<int16_t>(opened.state.current);
  position = static_cast<int16_t>(opened.state.position);
  Box box(list, opened.state, title, colours);
  const bool save = mode >= menu_mode::kSaveFlag;
  const int m = mode % 100;

  if (m == menu_mode::kRun) {
    // The box on screen still shows the window the caller passed in, so a corrected window has to
    // be painted before the bar.
    if (opened.moved) box.list_redraw(opened.state.first());
    box.run(result, current, position);
    return;
  }
  if (m == menu_mode::kRestore && save && !g_saved.cells.empty()) {
    // VIDPUT is given no position either; the cursor goes to the saved corner, whatever corner
    // this call came with.
    pc::SetCursor(g_saved.row, g_saved.column, 0);
    pc::VIDPUT(g_saved.cells, g_saved.width);
    g_saved = SavedCopy{};
    pc::CompactStrings();
    return;
  }
  box.draw_box(save);
  // Neither this path nor the restore above writes result; only run does.
  if (m == menu_mode::kDrawOnly) {
    box.mark_chosen();
    return;
  }
  box.run(result, current, position);
}

}  // namespace toolkit
