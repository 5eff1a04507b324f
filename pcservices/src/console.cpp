// The text console: output at the cursor in the current colours, screen modes, palette,
// cursor and the keyboard poll.
#include <algorithm>
#include <array>
#include <chrono>
#include <vector>

#include "machine/keyboard.h"
#include "machine/memory.h"
#include "machine/mouse.h"
#include "machine/pc.h"
#include "machine/video.h"
#include "rt_state.h"

namespace pc {
namespace detail {

namespace {
// The fixed grid that clamping, scrolling and cell offsets in this file rest on. Rows and columns
// handed to and read from the video object are 0-based; the public calls take and return 1-based
// ones.
constexpr int kRows = 25;
constexpr int kCols = 80;
// Long enough that a polling loop costs nothing, short enough that a key shows at once.
constexpr std::chrono::milliseconds kPollWait{20};
// PollKey's exit code when the machine powers off under a waiting program.
constexpr int kPoweredOff = 1;

bool ega_graphics(uint8_t mode) { return mode >= 0x0D; }
bool cga_graphics(uint8_t mode) { return mode >= 4 && mode <= 6; }
}  // namespace

// Mode 7 is monochrome text although it lies above the CGA graphics modes 4 to 6, so it is
// excluded by name.
bool in_graphics_mode() {
  uint8_t mode = m().video().mode();
  return mode >= 4 && mode != 7;
}

// Works on local copies of row and column and sets the cursor once at the end. A wrap still owed
// after column 80 is carried to the next call in wrap_pending and wrap_row.
void console_write(std::string_view text, bool end_line) {
  machine::Machine& pc = m();
  Runtime& r = rt();
  const bool graphics = in_graphics_mode();
  const uint16_t seg = pc.video().text_segment();
  int row = std::clamp(pc.video().cursor_row(), 0, kRows - 1);
  int col = std::clamp(pc.video().cursor_col(), 0, kCols - 1);
  // An owed wrap counts only while the cursor still stands where the last write left it, in the
  // last column of the remembered row. If it was moved elsewhere in between, the wrap lapses.
  bool pending = r.wrap_pending && row == r.wrap_row && col == kCols - 1;

  // Clearing pending here makes a full row followed by a line end advance once, not twice. On the
  // bottom row text scrolls up one line, while in a graphics mode the row just stays where it is.
  auto line_end = [&] {
    col = 0;
    pending = false;
    if (row < kRows - 1) {
      ++row;
    } else if (!graphics) {
      pc.video().scroll_up(0, 0, kRows - 1, kCols - 1, 1, r.attribute);
    }
  };

  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<uint8_t>(text[i]);
    if (c == '\r') {
      line_end();
      // The pair is recognised only within one text: a CR ending one call and an LF starting the
      // next end two lines.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      continue;
    }
    if (c == '\n') {
      line_end();
      continue;
    }
    if (c == 7) {
      pc.video().beep();
      continue;
    }
    // The owed wrap is made only now that another character needs a cell. With 81 characters
    // written from column 0 of row 3, the 80th fills column 79 and sets pending; the 81st goes to
    // row 4, column 0, and the cursor ends at column 1.
    if (pending) line_end();
    if (!graphics) {
      // Two bytes a cell, character then attribute: row 2, column 5 gives 2*160 + 10 = 330, with
      // its attribute at 331.
      auto off = static_cast<uint16_t>(row * kCols * 2 + col * 2);
      pc.memory().poke(seg, off, c);
      pc.memory().poke(seg, static_cast<uint16_t>(off + 1), r.attribute);
    }
    if (col == kCols - 1) pending = true;
    else ++col;
  }
  if (end_line) line_end();
  pc.video().set_cursor(row, col);
  r.wrap_pending = pending;
  r.wrap_row = row;
  pc.memory().touch();
}

}  // namespace detail

using detail::m;
using detail::rt;

// Graphics memory is cleared to zero bytes, but text cells become blanks in the current attribute,
// so the screen takes on the background last set by SetColor.
void ClearScreen() {
  machine::Machine& pc = m();
  const uint8_t mode = pc.video().mode();
  if (detail::cga_graphics(mode)) {
    std::vector<uint8_t> zero(0x4000, 0);
    pc.memory().write(machine::kTextColourSeg, 0, zero);
  } else if (detail::ega_graphics(mode)) {
    for (int p = 0; p < 4; ++p) {
      auto plane = pc.video().plane(p);
      std::fill(plane.begin(), plane.end(), uint8_t{0});
    }
  } else {
    std::vector<uint8_t> cells(detail::kRows * detail::kCols * 2);
    for (size_t i = 0; i < cells.size(); i += 2) {
      cells[i] = ' ';
      cells[i + 1] = rt().attribute;
    }
    pc.memory().write(pc.video().text_segment(), 0, cells);
  }
  pc.video().set_cursor(0, 0);
  rt().wrap_pending = false;
  pc.memory().touch();
}

void SetCursor(int row, int column, int shown) {
  machine::Machine& pc = m();
  // All three arguments are checked before anything changes, so a trapped error leaves the cursor
  // as it was.
  if ((row != kKeep && (row < 1 || row > detail::kRows)) ||
      (column != kKeep && (column < 1 || column > detail::kCols)) ||
      (shown != kKeep && shown != 0 && shown != 1)) {
    RaiseError(RtError::illegal_function_call);
    return;
  }
  int r = row == kKeep ? pc.video().cursor_row() : row - 1;
  int c = column == kKeep ? pc.video().cursor_col() : column - 1;
  pc.video().set_cursor(r, c);
  if (shown != kKeep) pc.video().set_cursor_visible(shown == 1);
  // Dropped even when the position is kept: after a full row, the next character then overwrites
  // column 80 instead of wrapping.
  rt().wrap_pending = false;
  pc.memory().touch();
}

void SetColor(int foreground, int background) {
  machine::Machine& pc = m();
  const uint8_t mode = pc.video().mode();
  if (mode == 4 || mode == 5) {
    // SCREEN 1: background colour and palette, as BASIC's COLOR sets them.
    if (foreground < 0 || foreground > 15 || background < 0 || background > 255) {
      RaiseError(RtError::illegal_function_call);
      return;
    }
    // Only the lowest bit of background counts, as bit 5, which selects the palette: foreground 1
    // with background 3 gives 21h.
    auto value = static_cast<uint8_t>((foreground & 15) | ((background & 1) << 5));
    pc.video().out(machine::port::kCgaColour, value);
    pc.memory().poke(machine::kBiosDataSeg, machine::bda::kCgaPalette,
                     value);  // as int 10h AH=0Bh keeps it
    pc.memory().touch();
    return;
  }
  if (mode == 6) {
    RaiseError(RtError::illegal_function_call);
    return;
  }
  if (detail::ega_graphics(mode)) {
    if (foreground < 0 || foreground > 15 || background < 0 || background > 63) {
      RaiseError(RtError::illegal_function_call);
      return;
    }
    // The foreground alone becomes the attribute; the background recolours palette entry 0 and so
    // shows wherever attribute 0 is displayed.
    rt().attribute = static_cast<uint8_t>(foreground);
    pc.video().set_palette(0, static_cast<uint8_t>(background));
    pc.memory().touch();
    return;
  }
  if (foreground < 0 || foreground > 31 || background < 0 || background > 15) {
    RaiseError(RtError::illegal_function_call);
    return;
  }
  // Foreground bit 4 moves to bit 7, the blink bit, and the background loses its bit 3: foreground
  // 30 on background 1 gives 80h + 10h + 0Eh = 9Eh.
  rt().attribute =
      static_cast<uint8_t>(((foreground & 16) << 3) | ((background & 7) << 4) | (foreground & 15));
}

int CurrentAttribute() { return rt().attribute; }

void WriteText(std::string_view text, bool end_line) { detail::console_write(text, end_line); }

void SetScreenMode(int mode) {
  machine::Machine& pc = m();
  uint8_t bios = 0;
  switch (mode) {
    case 0: bios = pc.video().colour() ? 3 : 7; break;
    case 1: bios = 4; break;
    case 2: bios = 6; break;
    case 9: bios = 0x10; break;
    default: RaiseError(RtError::illegal_function_call); return;
  }
  const uint8_t now = pc.video().mode();
  // SCREEN 0 in a text mode changes nothing, as in BASIC.
  if (mode == 0 && (now == 3 || now == 7)) return;
  // A mode that cannot be set is reported as an error, and the owed wrap is then left untouched.
  if (!pc.video().set_mode(bios)) {
    RaiseError(RtError::illegal_function_call);
    return;
  }
  rt().wrap_pending = false;
  pc.memory().touch();
}

void SetTextSize(int columns, int rows) {
  machine::Machine& pc = m();
  if (columns != detail::kCols || rows != detail::kRows) {
    RaiseError(RtError::illegal_function_call);
    return;
  }
  // The mode is set again only if the BIOS data area records a width other than 80, so a call in
  // an 80-column text mode keeps the screen. A graphics mode is left alone.
  if (!detail::in_graphics_mode() &&
      pc.memory().peekw(machine::kBiosDataSeg, machine::bda::kColumns) != detail::kCols) {
    pc.video().set_mode(pc.video().colour() ? 3 : 7);
    rt().wrap_pending = false;
    pc.memory().touch();
  }
}

namespace {
bool has_palette(const machine::Machine& pc) {
  return pc.video().adapter() == machine::Adapter::ega ||
         pc.video().adapter() == machine::Adapter::vga;
}
}  // namespace

void SetPalette(int attribute, int colour) {
  machine::Machine& pc = m();
  if (!has_palette(pc) || attribute < 0 || attribute > 15 || colour < -1 || colour > 63) {
    RaiseError(RtError::illegal_function_call);
    return;
  }
  // Tested after the range check, so -1 with an attribute outside 0 to 15 is still an error.
  if (colour == -1) return;
  pc.video().set_palette(static_cast<uint8_t>(attribute), static_cast<uint8_t>(colour));
  pc.memory().touch();
}

void SetPalette(std::span<const int16_t, 16> colours) {
  machine::Machine& pc = m();
  bool valid = has_palette(pc);
  // Every entry is checked first, so one bad colour leaves the whole palette unchanged.
  for (int16_t c : colours) valid = valid && c >= -1 && c <= 63;
  if (!valid) {
    RaiseError(RtError::illegal_function_call);
    return;
  }
  // Starting from the current palette lets entries of -1 keep their colour when the full table is
  // written back.
  std::array<uint8_t, 16> table = pc.video().palette();
  for (size_t i = 0; i < table.size(); ++i)
    if (colours[i] != -1) table[i] = static_cast<uint8_t>(colours[i]);
  pc.video().set_palette(std::span<const uint8_t, 16>(table));
  pc.memory().touch();
}

int CursorRow() { return m().video().cursor_row() + 1; }
int CursorColumn() { return m().video().cursor_col() + 1; }

namespace {
std::string key_text(uint8_t ascii, uint8_t scan) {
  // As the BIOS's plain read does, an E0h-prefixed grey key reads as an extended key.
  if (ascii == 0xE0 && scan != 0) ascii = 0;
  if (ascii != 0) return std::string(1, static_cast<char>(ascii));
  // The braces build a two-character string whose first character is NUL, so callers must go by
  // its length, not treat it as a C string. F1 (ASCII 0, scan code 3Bh) gives NUL and ';'.
  return std::string{'\0', static_cast<char>(scan)};
}
}  // namespace

std::string PollKey() {
  machine::Machine& pc = m();
  uint8_t ascii = 0, scan = 0;
  if (!pc.keyboard().pop(ascii, scan)) {
    // A false result can mean that the wait ran out or that the machine went off, so the power is
    // checked before reporting no key.
    if (!pc.keyboard().wait_key(detail::kPollWait)) {
      if (!pc.powered()) EndProgram(detail::kPoweredOff);
      return "";
    }
    if (!pc.keyboard().pop(ascii, scan)) return "";
  }
  return key_text(ascii, scan);
}

std::string ReadKey() {
  machine::Machine& pc = m();
  uint8_t ascii = 0, scan = 0;
  for (;;) {
    // The keyboard is looked at before the mouse, so a key already typed is returned even while a
    // mouse report waits. Waking without a key simply goes round again.
    if (pc.keyboard().pop(ascii, scan)) return key_text(ascii, scan);
    if (pc.mouse().pending()) return "";
    if (!pc.keyboard().wait_key() && !pc.powered()) EndProgram(detail::kPoweredOff);
  }
}

}  // namespace pc
