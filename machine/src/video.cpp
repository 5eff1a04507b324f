// Video ports, the console state and the BIOS video routines.
#include "machine/machine.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "impl.h"
#include "machine/memory.h"
#include "state.h"

namespace machine {

namespace {

uint8_t mode_control_for(uint8_t mode) {
  switch (mode) {
    case 0: return 0x2C;
    case 1: return 0x28;
    case 2: return 0x2D;
    case 4: return 0x2A;
    case 5: return 0x2E;
    case 6: return 0x1E;
    default: return 0x29;
  }
}

}  // namespace

uint8_t PlaneWindow::window_read(uint32_t offset) const {
  return image_.planes[(image_.st->regs.gc[kGcReadMapSelect] & 3u) * kPlaneSize + offset];
}

void PlaneWindow::window_write(uint32_t offset, uint8_t v) {
  const uint8_t mask = image_.st->regs.seq[kSeqMapMask];
  for (uint32_t p = 0; p < 4; ++p)
    if (mask & (1u << p)) image_.planes[p * kPlaneSize + offset] = v;
}

void Machine::Impl::map_planes() {
  const auto a = static_cast<Adapter>(image.st->adapter & 3);
  memory.map_window(a == Adapter::ega || a == Adapter::vga ? &planes : nullptr);
}

// ---------------------------------------------------------------- ports

uint8_t Machine::in(uint16_t port) {
  port &= 0x3FF;
  State& s = *impl_->image.st;
  switch (port) {
    case port::kStatusColour:
    case port::kStatusMono: {
      // Retrace and display-enable flip on every read, so any wait for either ends at once.
      const uint8_t v = at(s.regs.status_toggle).fetch_xor(0x09);
      s.regs.attr_flipflop = 0;
      return static_cast<uint8_t>(v & 0x09);
    }
    case port::kSequencerData: return s.regs.seq[s.seq_index];
    case port::kGraphicsData: return s.regs.gc[s.gc_index];
    case port::kAttributeData: return s.regs.attr[s.regs.attr_index & 0x1F];
    case port::kCrtMonoData:
    case port::kCrtColourData: return s.regs.crtc[s.regs.crtc_index];
    case port::kSequencer: return s.seq_index;
    case port::kGraphics: return s.gc_index;
    case port::kAttribute: return s.regs.attr_index;
    default: return s.regs.port_value[port];
  }
}

void Machine::out(uint16_t port, uint8_t v) {
  port &= 0x3FF;
  State& s = *impl_->image.st;
  at(s.regs.port_writes[port]).fetch_add(1);
  s.regs.port_value[port] = v;
  memory().mark_changed();
  switch (port) {
    case port::kModeColour:
    case port::kModeMono: {
      const bool mine =
          (port == port::kModeMono) == (s.adapter == static_cast<uint8_t>(Adapter::mono));
      if (mine) impl_->image.mem[linear(kBiosDataSeg, bda::kModeControl)] = v;
      break;
    }
    case port::kCgaColour: impl_->image.mem[linear(kBiosDataSeg, bda::kCgaPalette)] = v; break;
    case port::kSequencer: s.seq_index = v; break;
    case port::kSequencerData: s.regs.seq[s.seq_index] = v; break;
    case port::kGraphics: s.gc_index = v; break;
    case port::kGraphicsData: s.regs.gc[s.gc_index] = v; break;
    case port::kCrtMono:
    case port::kCrtColour: s.regs.crtc_index = v; break;
    case port::kCrtMonoData:
    case port::kCrtColourData: s.regs.crtc[s.regs.crtc_index] = v; break;
    case port::kAttribute:
      if (s.regs.attr_flipflop == 0) {
        s.regs.attr_index = v;
        s.regs.attr_flipflop = 1;
      } else {
        const uint8_t idx = s.regs.attr_index & 0x1F;
        s.regs.attr[idx] = v;
        if (idx < 16) s.regs.palette[idx] = v & 0x3F;
        s.regs.attr_flipflop = 0;
      }
      break;
    default: break;
  }
}

uint32_t Machine::port_writes(uint16_t port) const {
  return at(impl_->image.st->regs.port_writes[port & 0x3FF]).load();
}
uint8_t Machine::sequencer(uint8_t index) const { return impl_->image.st->regs.seq[index]; }
uint8_t Machine::graphics_controller(uint8_t index) const {
  return impl_->image.st->regs.gc[index];
}

// ---------------------------------------------------------------- console state

Adapter Machine::adapter() const { return static_cast<Adapter>(impl_->image.st->adapter & 3); }
bool Machine::colour() const { return adapter() != Adapter::mono; }

uint16_t Machine::text_segment() const {
  return memory().peekw(kBiosDataSeg, bda::kCrtPort) == port::kCrtColour ? kTextColourSeg
                                                                         : kTextMonoSeg;
}

uint8_t Machine::video_mode() const { return memory().peek(kBiosDataSeg, bda::kVideoMode); }

bool Machine::display_enabled() const {
  const uint16_t port = colour() ? port::kModeColour : port::kModeMono;
  return (impl_->image.st->regs.port_value[port] & 0x08) != 0;
}

std::array<uint8_t, 16> Machine::palette() const {
  std::array<uint8_t, 16> p{};
  std::copy(impl_->image.st->regs.palette, impl_->image.st->regs.palette + 16, p.begin());
  return p;
}

void Machine::set_palette(uint8_t attribute, uint8_t c) {
  State& s = *impl_->image.st;
  const uint8_t i = attribute & 0x0F;
  s.regs.palette[i] = c & 0x3F;
  s.regs.attr[i] = c & 0x3F;
  memory().mark_changed();
}

void Machine::set_palette(std::span<const uint8_t, 16> colours) {
  for (uint8_t i = 0; i < 16; ++i) set_palette(i, colours[i]);
}

bool Machine::cursor_visible() const {
  return (memory().peekw(kBiosDataSeg, bda::kCursorType) & 0x2000) == 0;
}
int Machine::cursor_row() const { return memory().peek(kBiosDataSeg, bda::kCursorRow); }
int Machine::cursor_col() const { return memory().peek(kBiosDataSeg, bda::kCursorCol); }

void Machine::set_cursor(int row, int col) {
  const int cols = std::clamp<int>(memory().peekw(kBiosDataSeg, bda::kColumns), 1, 255);
  memory().poke(kBiosDataSeg, bda::kCursorRow, static_cast<uint8_t>(std::clamp(row, 0, 24)));
  memory().poke(kBiosDataSeg, bda::kCursorCol, static_cast<uint8_t>(std::clamp(col, 0, cols - 1)));
}

void Machine::set_cursor_visible(bool shown) {
  uint16_t t = memory().peekw(kBiosDataSeg, bda::kCursorType);
  t = shown ? static_cast<uint16_t>(t & ~0x2000u) : static_cast<uint16_t>(t | 0x2000u);
  memory().pokew(kBiosDataSeg, bda::kCursorType, t);
}

std::span<const uint8_t> Machine::plane(int n) const {
  return {impl_->image.planes + static_cast<size_t>(n & 3) * kPlaneSize, kPlaneSize};
}

std::span<uint8_t> Machine::plane(int n) {
  memory().mark_changed();
  return {impl_->image.planes + static_cast<size_t>(n & 3) * kPlaneSize, kPlaneSize};
}

void Machine::beep() {
  at(impl_->image.st->beep_count).fetch_add(1);
  memory().mark_changed();
  memory().touch();
}

uint32_t Machine::beep_count() const { return at(impl_->image.st->beep_count).load(); }

// ---------------------------------------------------------------- BIOS

uint8_t Machine::shift_flags() const { return memory().peek(kBiosDataSeg, bda::kShiftFlags); }
void Machine::set_shift_flags(uint8_t flags) {
  memory().poke(kBiosDataSeg, bda::kShiftFlags, flags);
}

bool Machine::set_video_mode(uint8_t mode) {
  const Adapter a = adapter();
  const bool mono = a == Adapter::mono;
  bool ok = false;
  if (mode == 7) ok = mono;
  else if (mode <= 6) ok = !mono;
  else if (mode >= 0x0D && mode <= 0x10) ok = a == Adapter::ega || a == Adapter::vga;
  else if (mode >= 0x11 && mode <= 0x13) ok = a == Adapter::vga;
  if (!ok) return false;

  State& s = *impl_->image.st;
  const bool text = mode <= 3 || mode == 7;
  memory().poke(kBiosDataSeg, bda::kVideoMode, mode);
  const uint16_t cols =
      (mode == 0 || mode == 1 || mode == 4 || mode == 5 || mode == 0x0D || mode == 0x13) ? 40 : 80;
  memory().pokew(kBiosDataSeg, bda::kColumns, cols);
  memory().poke(kBiosDataSeg, bda::kCursorCol, 0);
  memory().poke(kBiosDataSeg, bda::kCursorRow, 0);
  if (mode <= 7) {
    const uint8_t mc = mode_control_for(mode);
    s.regs.port_value[mono ? port::kModeMono : port::kModeColour] = mc;
    memory().poke(kBiosDataSeg, bda::kModeControl, mc);
  }
  // The BIOS reloads the default palette and the plane registers on every mode set.
  if (a == Adapter::ega || a == Adapter::vga) {
    std::copy(kDefaultPalette.begin(), kDefaultPalette.end(), s.regs.palette);
    std::copy(kDefaultPalette.begin(), kDefaultPalette.end(), s.regs.attr);
  }
  s.regs.seq[2] = 0x0F;
  s.regs.gc[4] = 0;
  if (!mono) {
    // Colour select as the BIOS sets it: 640x200 draws in bright white, the others from 30h.
    const uint8_t cs = mode == 6 ? 0x3F : 0x30;
    s.regs.port_value[port::kCgaColour] = cs;
    memory().poke(kBiosDataSeg, bda::kCgaPalette, cs);
  }
  if (text) {
    uint8_t* t = impl_->image.mem + (mono ? 0xB0000 : 0xB8000);
    for (uint32_t off = 0; off < 0x8000; off += 2) {
      t[off] = 0x20;
      t[off + 1] = 0x07;
    }
  } else if (mode <= 6) {
    std::memset(impl_->image.mem + 0xB8000, 0, 0x4000);
  } else {
    std::memset(impl_->image.planes, 0, 4 * kPlaneSize);
  }
  memory().mark_changed();
  memory().touch();
  return true;
}

namespace {
// Moves the window's rows by lines (upwards when up) and blanks the rows it leaves behind, as
// BIOS scrolls do; a count of 0 or more than the window's height blanks the whole window.
void scroll_window(Machine& m, int top, int left, int bottom, int right, int lines, uint8_t attr,
                   bool up) {
  const int rows = 25, cols = std::clamp<int>(m.memory().peekw(kBiosDataSeg, bda::kColumns), 1, 80);
  top = std::clamp(top, 0, rows - 1);
  bottom = std::clamp(bottom, 0, rows - 1);
  left = std::clamp(left, 0, cols - 1);
  right = std::clamp(right, 0, cols - 1);
  if (top > bottom || left > right) return;
  const int height = bottom - top + 1;
  if (lines <= 0 || lines > height) lines = height;
  const uint16_t seg = m.text_segment();
  const int step = up ? 1 : -1;
  for (int k = 0; k < height; ++k) {
    const int r = up ? top + k : bottom - k;
    const int from = r + step * lines;
    const bool inside = from >= top && from <= bottom;
    for (int c = left; c <= right; ++c) {
      const auto dst = static_cast<uint16_t>((r * cols + c) * 2);
      const auto blank = static_cast<uint16_t>(0x20 | (attr << 8));
      m.memory().pokew(
          seg, dst,
          inside ? m.memory().peekw(seg, static_cast<uint16_t>((from * cols + c) * 2)) : blank);
    }
  }
}
}  // namespace

void Machine::scroll_up(int top, int left, int bottom, int right, int lines, uint8_t attr) {
  scroll_window(*this, top, left, bottom, right, lines, attr, true);
}

void Machine::scroll_down(int top, int left, int bottom, int right, int lines, uint8_t attr) {
  scroll_window(*this, top, left, bottom, right, lines, attr, false);
}

static void console_char(Machine& m, uint8_t c, uint8_t attr, bool keep_attr) {
  const int cols = std::clamp<int>(m.memory().peekw(kBiosDataSeg, bda::kColumns), 1, 80);
  int row = m.cursor_row();
  int col = m.cursor_col();
  const uint16_t seg = m.text_segment();
  auto cell = [&](int r, int cc) { return static_cast<uint16_t>((r * cols + cc) * 2); };
  auto new_line = [&]() {
    ++row;
    if (row > 24) {
      const uint8_t a =
          keep_attr
              ? m.memory().peek(seg, static_cast<uint16_t>(cell(24, std::min(col, cols - 1)) + 1))
              : attr;
      m.scroll_up(0, 0, 24, cols - 1, 1, a);
      row = 24;
    }
  };
  switch (c) {
    case '\r': col = 0; break;
    case '\n': new_line(); break;
    case '\b':
      if (col > 0) --col;
      break;
    case 0x07: m.beep(); break;
    default:
      m.memory().poke(seg, cell(row, col), c);
      if (!keep_attr) m.memory().poke(seg, static_cast<uint16_t>(cell(row, col) + 1), attr);
      if (++col >= cols) {
        col = 0;
        new_line();
      }
      break;
  }
  m.memory().poke(kBiosDataSeg, bda::kCursorRow, static_cast<uint8_t>(row));
  m.memory().poke(kBiosDataSeg, bda::kCursorCol, static_cast<uint8_t>(col));
}

void Machine::put_char(uint8_t c, uint8_t attr) { console_char(*this, c, attr, false); }
void Machine::teletype(uint8_t c) { console_char(*this, c, 0x07, true); }

}  // namespace machine
