#include <algorithm>
#include <string>

#include "panel.h"
#include "pcservices/sbclient.h"
#include "toolkit/toolkit.h"
#include "windows/windows.h"

namespace windows {

using namespace detail;

namespace {

constexpr char kTopLeft = '\xC9', kTopRight = '\xBB', kBottomLeft = '\xC8',
               kBottomRight = '\xBC', kDouble = '\xCD', kVertical = '\xBA', kRuleLeft = '\xC7',
               kRuleRight = '\xB6', kSingle = '\xC4';
constexpr size_t kHelpLines = 8, kText = 9, kFrame = 10;
constexpr int kWidth = 80;
constexpr char kInstruction[] = "Press the [F1] key to resume work.";

std::string Cut(const std::string& text) { return text.substr(0, static_cast<size_t>(kMaxHelpText)); }

}  // namespace

void HELPWIN(const int16_t& column, const int16_t& row, const std::vector<std::string>& lines,
             const int16_t& count, const std::string& title, const std::vector<int16_t>& colours) {
  (void)column;  // the panel is as wide as the screen, so it always starts at column 1
  const int n = std::clamp<int>(count, 0, kMaxHelpLines);
  const int16_t frame = Colour(colours, kFrame);
  const std::string blank = FramedRow(kVertical, ' ', kVertical, kWidth);
  const std::string rule = FramedRow(kRuleLeft, kSingle, kRuleRight, kWidth);

  Piece(0, FramedRow(kTopLeft, kDouble, kTopRight, kWidth), frame);
  Piece(80, blank, frame);
  Piece(160, rule, frame);
  for (int i = 1; i <= n; ++i) Piece(i * 80 + 160, blank, frame);
  Piece(n * 80 + 240, rule, frame);
  Piece(n * 80 + 320, blank, frame);
  Piece(n * 80 + 400, FramedRow(kBottomLeft, kDouble, kBottomRight, kWidth), frame);
  Piece(83, Cut(title), Colour(colours, kText));
  for (int i = 1; i <= n; ++i) Piece(i * 80 + 163, Cut(Line(lines, i)), Colour(colours, kHelpLines));
  Piece(n * 80 + 323, kInstruction, Colour(colours, kText));

  const int h = n + 6;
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
