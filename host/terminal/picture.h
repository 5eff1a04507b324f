// The PC's graphics screens as terminal output, drawn by chafa, which is loaded at the first
// picture (chafa_lib.h).
#pragma once

#include <memory>
#include <string>

#include "render.h"
#include "screen.h"

namespace host {

class PictureArt {
 public:
  // For a terminal of these colours, whose text is UTF-8 or not. images: kitty, sixel or
  // iTerm2 images where the terminal has them (chafa's own detection, from the environment);
  // otherwise, and without images, Unicode block art (ASCII art outside UTF-8).
  PictureArt(ColourDepth depth, bool utf8, bool images);
  ~PictureArt();
  PictureArt(const PictureArt&) = delete;
  PictureArt& operator=(const PictureArt&) = delete;

  // Appends to out the pixels of f drawn in w x h cells, each line of it placed at the
  // terminal's row top + i, column left (from 0) and ended with the attributes off. cell_w and
  // cell_h: a cell's size in pixels where the terminal says it, else 0. False, with why and
  // nothing appended, when chafa cannot be loaded.
  bool draw(const Frame& f, int w, int h, int top, int left, int cell_w, int cell_h,
            std::string& out, std::string& why);

 private:
  struct Chafa;
  std::unique_ptr<Chafa> chafa_;  // once loaded
  ColourDepth depth_;
  bool utf8_, images_;
};

}  // namespace host
