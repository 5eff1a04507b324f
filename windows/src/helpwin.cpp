/*
 * Composes a full-width help panel in the video buffer, swaps it onto the screen with SBSWAP, and
 * holds it there until the user dismisses it. Every piece is placed by a cell offset counted in
 * rows of 80, so the frame, text and mouse test all depend on the same layout of n + 6 rows.
 * SBBACK comes after the wait loop, pairing with the swap.
 */
#include <algorithm>
#include <string>

#include "panel.h"
#include "pcservices/sbclient.h"
#include "toolkit/toolkit.h"
#include "windows/windows.h"

namespace windows {

using namespace detail;

namespace {

constexpr char kTopLeft = '\xC9', kTopRight = '\xBB', kBottomLeft = '\xC8', kBottomRight = '\xBC',
               kDouble = '\xCD', kVertical = '\xBA', kRuleLeft = '\xC7', kRuleRight = '\xB6',
               kSingle = '\xC4';
constexpr size_t kHelpLines = 8, kText = 9, kFrame = 10;
constexpr int kWidth = 80;
constexpr char kInstruction[] = "Press the [F1] key to resume work.";

std::string cut(const std::string& text) {
  return text.substr(0, static_cast<size_t>(kMaxHelpText));
}

}  // namespace

void HELPWIN(const int16_t& column, const int16_t& row, const std::vector<std::string>& lines,
             const int16_t& count, const std::string& title, const std::vector<int16_t>& colours) {
  (void)column;  // the panel is as wide as the screen, so it always starts at column 1
  // A negative count gives a panel with no help lines. Text is read from lines[1] on, and an index
  // past the end leaves its row blank.
  const int n = std::clamp<int>(count, 0, kMaxHelpLines);
  const int16_t frame = colour(colours, kFrame);
  const std::string blank = framed_row(kVertical, ' ', kVertical, kWidth);
  const std::string rule = framed_row(kRuleLeft, kSingle, kRuleRight, kWidth);

  piece(0, framed_row(kTopLeft, kDouble, kTopRight, kWidth), frame);
  piece(80, blank, frame);
  piece(160, rule, frame);
  for (int i = 1; i <= n; ++i) piece(i * 80 + 160, blank, frame);
  piece(n * 80 + 240, rule, frame);
  piece(n * 80 + 320, blank, frame);
  piece(n * 80 + 400, framed_row(kBottomLeft, kDouble, kBottomRight, kWidth), frame);
  // Text must follow the blank rows, which would otherwise overwrite it. Offset 83 is the second
  // row, fourth column.
  piece(83, cut(title), colour(colours, kText));
  for (int i = 1; i <= n; ++i)
    piece(i * 80 + 163, cut(line(lines, i)), colour(colours, kHelpLines));
  piece(n * 80 + 323, kInstruction, colour(colours, kText));

  const int h = n + 6;
  // Keeps the bottom border on screen: with n = 2, h is 8, so a requested row of 24 becomes 18 and
  // the panel fills rows 18 to 25. The clamp needs h to be at most 25.
  const int top = std::clamp<int>(row, 1, kScreenRows + 1 - h);
  pc::SBSWAP(static_cast<int16_t>((top - 1) * 80), static_cast<int16_t>(kWidth),
             static_cast<int16_t>(h));

  // A click on the instruction's row, inside the frame, is the F1 it names.
  const int instruction_row = top + n + 4;
  for (;;) {
    std::string key;
    int16_t ascii = 0, scan = 0;
    const int16_t park_column = 1, park_row = 1, hidden = 0;
    toolkit::MouseEvent mouse;
    toolkit::WAITKEY(key, ascii, scan, park_column, park_row, hidden, mouse);
    if (ascii == 0 && scan == toolkit::key::kF1) break;
    if (mouse.kind == toolkit::MouseEvent::Kind::click && mouse.row == instruction_row &&
        mouse.column > 1 && mouse.column < kWidth)
      break;
  }
  pc::SBBACK();
}

}  // namespace windows
