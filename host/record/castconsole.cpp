/*
 * Writes the machine's frames into a cast as terminal output. The constructor sends the profile's
 * enter sequence, show() then passes text through text_ or a picture through art_, and end()
 * closes with the leave sequence. The mutex covers the renderers' state and ended_, after which
 * show() and bell() write nothing.
 */
#include "castconsole.h"

#include <string>
#include <utility>

#include "overlay.h"

namespace host {

CastConsole::CastConsole(CastWriter& cast, TermProfile profile)
    : cast_(cast),
      profile_(std::move(profile)),
      text_(profile_.style),
      // No images: a cast is text, and what plays it shows no kitty or sixel pictures.
      art_(profile_.style.depth, profile_.style.glyphs == nullptr, false) {
  text_.set_view(TextView{});
  cast_.output(profile_.enter);
  text_.invalidate(true);  // entering the terminal reset its attributes
}

void CastConsole::show(const Frame& f) {
  std::lock_guard lock(mu_);
  if (ended_) return;
  std::string out;
  if (f.graphics()) {
    // Equal pixels are skipped only while the picture is still up; after a text frame the same
    // picture has to be drawn again.
    if (picture_shown_ && f.pixels == picture_) return;
    int w = kCols, h = kRows;
    picture_cells(kCols, kRows, 0.5, w, h);  // a terminal's cells are about twice as high
    std::string art, why;
    out = "\x1b[0m";
    text_.leave_acs(out);
    out += profile_.clear + profile_.style.cursor_off;
    if (art_.draw(f, w, h, (kRows - h) / 2, (kCols - w) / 2, 0, 0, art, why)) out += art;
    else out += "pchost: pictures cannot be shown: " + why;
    picture_shown_ = true;
    picture_ = f.pixels;
    // The picture has covered the text cells, so the next text frame cannot be drawn as changes
    // against them.
    text_.invalidate();
  } else {
    if (picture_shown_) {
      out = profile_.clear;
      text_.invalidate(true);
      picture_shown_ = false;
    }
    if (f.pointer_row >= 0) {
      // The frame belongs to the caller, so the pointer is drawn into a copy.
      Frame with_pointer = f;
      with_pointer.text = pointer_drawn(f);
      text_.render(with_pointer, out);
    } else {
      text_.render(f, out);
    }
  }
  if (!out.empty()) cast_.output(out);
}

void CastConsole::bell() {
  std::lock_guard lock(mu_);
  if (!ended_) cast_.output("\a");
}

void CastConsole::end() {
  std::lock_guard lock(mu_);
  if (ended_) return;
  ended_ = true;
  std::string out;
  text_.leave_acs(out);
  cast_.output(out + "\x1b[0m" + profile_.leave);
}

}  // namespace host
