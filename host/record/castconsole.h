// A recording of a machine that has no terminal (--headless --record): its screen written into
// the cast as pchost would send it to a terminal of 80x25 that is an xterm-256color in a UTF-8
// locale, so that the cast plays what a terminal would have shown.
#pragma once

#include <cstdint>
#include <mutex>
#include <string_view>
#include <vector>

#include "console.h"
#include "picture.h"
#include "record.h"
#include "render.h"
#include "termprofile.h"

namespace host {

class CastConsole : public Console {
 public:
  // The terminal a recording is made for: the cast's header names it.
  static constexpr std::string_view kTerm = "xterm-256color";

  // cast: opened for kCols x kRows of kTerm; profile: that terminal's (term_profile of
  // term_facts(kTerm, true)). The profile's start (the alternate screen, the PC's palette)
  // goes into the cast at once.
  CastConsole(CastWriter& cast, TermProfile profile);
  // Each frame's changes, as TerminalConsole sends them: the text's cells that changed, a
  // picture (a graphics mode) as block art across the screen whenever it changes.
  void show(const Frame& f) override;
  void bell() override;
  // The recording's terminal given back, as pchost gives back its own when it ends; nothing
  // more is written after it.
  void end();

 private:
  std::mutex mu_;
  CastWriter& cast_;
  TermProfile profile_;
  TextRenderer text_;
  PictureArt art_;
  bool picture_shown_ = false;
  std::vector<uint32_t> picture_;  // the pixels of the picture the cast shows
  bool ended_ = false;
};

}  // namespace host
