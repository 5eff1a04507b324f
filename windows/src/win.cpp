/*
 * Builds a framed window in the video buffer, sized to its longest line, and swaps it onto the
 * screen until WINCLOSE brings the old contents back. WIN writes the final position into column
 * and row, which callers need to match mouse clicks to lines.
 */
#include <algorithm>
#include <string>

#include "panel.h"
#include "pcservices/sbclient.h"
#include "windows/windows.h"

namespace windows {

using namespace detail;

namespace {

constexpr char kTopLeft = '\xC9', kTopRight = '\xBB', kBottomLeft = '\xC8', kBottomRight = '\xBC',
               kHorizontal = '\xCD', kVertical = '\xBA';
constexpr size_t kText = 9, kFrame = 10;

}  // namespace

void WIN(int16_t& column, int16_t& row, const std::vector<std::string>& lines, const int16_t& count,
         const std::vector<int16_t>& colours) {
  const int n = std::clamp<int>(count, 0, kMaxWindowLines);
  const int w = window_width(lines, count), h = n + 4;
  const int t = w - 6;
  const int16_t frame = colour(colours, kFrame), text = colour(colours, kText);

  piece(0, framed_row(kTopLeft, kHorizontal, kTopRight, w), frame);
  for (int r = 1; r <= n + 2; ++r) piece(r * w, framed_row(kVertical, ' ', kVertical, w), frame);
  piece((n + 3) * w, framed_row(kBottomLeft, kHorizontal, kBottomRight, w), frame);
  for (int i = 1; i <= n; ++i)
    piece((i + 1) * w + 3, line(lines, i).substr(0, static_cast<size_t>(t)), text);

  // Zero asks for centring: one line of 10 characters gives w = 16 and h = 5, so row 10 and column
  // 32. Centring comes before the clamp, which would turn 0 into 1.
  if (row == 0) row = static_cast<int16_t>(12 - h / 2);
  if (column == 0) column = static_cast<int16_t>(40 - w / 2);
  row = static_cast<int16_t>(std::clamp<int>(row, 1, kScreenRows + 1 - h));
  column = static_cast<int16_t>(std::clamp<int>(column, 1, kScreenColumns + 1 - w));

  pc::SBSWAP(static_cast<int16_t>((row - 1) * 80 + (column - 1)), static_cast<int16_t>(w),
             static_cast<int16_t>(h));
}

void WINCLOSE() { pc::SBBACK(); }

}  // namespace windows
