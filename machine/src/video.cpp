// The video card: its ports and registers, its set-up at boot, the console state and the BIOS
// video routines.
#include "machine/video.h"

#include <algorithm>
#include <cstring>

#include "image.h"
#include "machine/machine.h"

namespace machine {

namespace {

// The palette the BIOS loads at boot and on every mode set.
constexpr std::array<uint8_t, 16> kDefaultPalette = {0,  1,  2,  3,  4,  5,  20, 7,
                                                     56, 57, 58, 59, 60, 61, 62, 63};
constexpr uint8_t kBlankChar = 0x20, kBlankAttr = 0x07;
constexpr uint8_t kCgaColourSelect = 0x30;  // 3D9h at boot and after a mode set but 6
constexpr uint8_t kStatusToggle = kStatusRetrace | kStatusDisplay;
constexpr uint8_t kAllPlanes = 0x0F;

// Modes 3 and 7 share the default. The caller asks only for modes up to 7, as the later ones have
// no value here.
uint8_t mode_control_for(uint8_t mode) {
  switch (mode) {
    case 0: return 0x2C;
    case 1: return 0x28;
    case 2: return 0x2D;
    case 4: return 0x2A;
    case 5: return 0x2E;
    case 6: return 0x1E;
    default: return kModeText80;
  }
}

// A cell is two bytes, character then attribute, hence the step of 2; zero bytes would not do, as
// a blank is a space in attribute 07h.
void blank_text(uint8_t* page) {
  for (uint32_t off = 0; off < kTextMemoryBytes; off += 2) {
    page[off] = kBlankChar;
    page[off + 1] = kBlankAttr;
  }
}

}  // namespace

void Video::set_up(const Config& cfg) {
  Machine::State& s = *image_.st;
  const bool mono = cfg.adapter == Adapter::mono;
  s.adapter = static_cast<uint8_t>(cfg.adapter);
  std::copy(kDefaultPalette.begin(), kDefaultPalette.end(), s.regs.palette);
  std::copy(kDefaultPalette.begin(), kDefaultPalette.end(), s.regs.attr);
  s.regs.seq[kSeqMapMask] = kAllPlanes;
  s.regs.status_toggle = kStatusToggle;
  memory_.poke(kBiosDataSeg, bda::kVideoMode, mono ? 7 : 3);
  memory_.pokew(kBiosDataSeg, bda::kColumns, 80);
  // The high byte is the cursor's first scan line and the low byte its last: 6 to 7 in colour, 11
  // to 12 on mono.
  memory_.pokew(kBiosDataSeg, bda::kCursorType, mono ? 0x0B0C : 0x0607);
  // text_segment() picks the page by this word, not by the adapter, so it has to agree with the
  // adapter from the start.
  memory_.pokew(kBiosDataSeg, bda::kCrtPort, mono ? port::kCrtMono : port::kCrtColour);
  memory_.poke(kBiosDataSeg, bda::kModeControl, kModeText80);
  memory_.poke(kBiosDataSeg, bda::kCgaPalette, kCgaColourSelect);
  s.regs.port_value[port::kModeColour] = kModeText80;
  s.regs.port_value[port::kModeMono] = kModeText80;
  s.regs.port_value[port::kCgaColour] = kCgaColourSelect;
  blank_text(image_.mem + linear(kTextMonoSeg, 0));
  blank_text(image_.mem + linear(kTextColourSeg, 0));
}

// Only EGA and VGA have planes behind the window; for the other adapters a null pointer says there
// is none.
Memory::Window* Video::planes_window() {
  const Adapter a = adapter();
  return a == Adapter::ega || a == Adapter::vga ? this : nullptr;
}

// Reads come from one plane, chosen by the low two bits of the read map register: with 2 there,
// the byte is at 2 * kPlaneSize + offset.
uint8_t Video::window_read(uint32_t offset) const {
  return image_.planes[(image_.st->regs.gc[kGcReadMapSelect] & 3u) * kPlaneSize + offset];
}

// One write goes to each plane whose mask bit is set: mask 05h stores v in planes 0 and 2, and
// mask 0 stores nothing.
void Video::window_write(uint32_t offset, uint8_t v) {
  const uint8_t mask = image_.st->regs.seq[kSeqMapMask];
  for (uint32_t p = 0; p < 4; ++p)
    if (mask & (1u << p)) image_.planes[p * kPlaneSize + offset] = v;
}

// ---------------------------------------------------------------- ports

uint8_t Video::in(uint16_t port) {
  port &= port::kDecoded;
  Machine::State& s = *image_.st;
  switch (port) {
    case port::kStatusColour:
    case port::kStatusMono: {
      // Retrace and display-enable flip on every read, so any wait for either ends at once.
      const uint8_t v = at(s.regs.status_toggle).fetch_xor(kStatusToggle);
      // A status read makes the next attribute port write an index again, whatever half of a pair
      // came before. Programs read the status first to start from this known point.
      s.regs.attr_flipflop = 0;
      return static_cast<uint8_t>(v & kStatusToggle);
    }
    case port::kSequencerData: return s.regs.seq[s.seq_index];
    case port::kGraphicsData: return s.regs.gc[s.gc_index];
    // The attribute array has 32 entries, so the index is cut to five bits; the sequencer,
    // graphics and CRTC arrays have 256, which a byte index cannot overrun.
    case port::kAttributeData: return s.regs.attr[s.regs.attr_index & 0x1F];
    case port::kCrtMonoData:
    case port::kCrtColourData: return s.regs.crtc[s.regs.crtc_index];
    case port::kSequencer: return s.seq_index;
    case port::kGraphics: return s.gc_index;
    case port::kAttribute: return s.regs.attr_index;
    default: return s.regs.port_value[port];
  }
}

void Video::out(uint16_t port, uint8_t v) {
  port &= port::kDecoded;
  Machine::State& s = *image_.st;
  at(s.regs.port_writes[port]).fetch_add(1);
  // Stored for each port before the switch, so that in() can return the last value for ports
  // without a register of their own.
  s.regs.port_value[port] = v;
  memory_.mark_changed();
  switch (port) {
    case port::kModeColour:
    case port::kModeMono:
      // The BIOS copy follows only the port that belongs to the adapter. On a mono card a write to
      // the colour mode port is kept in port_value but leaves the BIOS data alone.
      if ((port == port::kModeMono) == (adapter() == Adapter::mono))
        memory_.poke(kBiosDataSeg, bda::kModeControl, v);
      break;
    case port::kCgaColour: memory_.poke(kBiosDataSeg, bda::kCgaPalette, v); break;
    case port::kSequencer: s.seq_index = v; break;
    case port::kSequencerData: s.regs.seq[s.seq_index] = v; break;
    case port::kGraphics: s.gc_index = v; break;
    case port::kGraphicsData: s.regs.gc[s.gc_index] = v; break;
    case port::kCrtMono:
    case port::kCrtColour: s.regs.crtc_index = v; break;
    case port::kCrtMonoData:
    case port::kCrtColourData: s.regs.crtc[s.regs.crtc_index] = v; break;
    case port::kAttribute:
      // One port takes index and data in turn: writing 01h and then 3Ch sets attr[1] and
      // palette[1] to 3Ch, and the next write is an index again.
      if (s.regs.attr_flipflop == 0) {
        s.regs.attr_index = v;
        s.regs.attr_flipflop = 1;
      } else {
        const uint8_t idx = s.regs.attr_index & 0x1F;
        s.regs.attr[idx] = v;
        // Only the first 16 attribute registers are palette entries. They keep six bits, so FFh
        // becomes 3Fh here while attr holds the whole byte.
        if (idx < 16) s.regs.palette[idx] = v & 0x3F;
        s.regs.attr_flipflop = 0;
      }
      break;
    default: break;
  }
}

uint32_t Video::port_writes(uint16_t port) const {
  return at(image_.st->regs.port_writes[port & port::kDecoded]).load();
}
uint8_t Video::sequencer(uint8_t index) const { return image_.st->regs.seq[index]; }
uint8_t Video::graphics_controller(uint8_t index) const { return image_.st->regs.gc[index]; }

// ---------------------------------------------------------------- the card's state

Adapter Video::adapter() const { return static_cast<Adapter>(image_.st->adapter & 3); }
bool Video::colour() const { return adapter() != Adapter::mono; }

uint16_t Video::text_segment() const {
  return memory_.peekw(kBiosDataSeg, bda::kCrtPort) == port::kCrtColour ? kTextColourSeg
                                                                        : kTextMonoSeg;
}

uint8_t Video::mode() const { return memory_.peek(kBiosDataSeg, bda::kVideoMode); }
uint16_t Video::columns() const { return memory_.peekw(kBiosDataSeg, bda::kColumns); }

// Tests the last mode control value of the adapter's own port, whether a program wrote it through
// out() or set_mode() put it there.
bool Video::display_enabled() const {
  const uint16_t port = colour() ? port::kModeColour : port::kModeMono;
  return (image_.st->regs.port_value[port] & kModeVideoOn) != 0;
}

std::array<uint8_t, 16> Video::palette() const {
  std::array<uint8_t, 16> p{};
  std::copy(image_.st->regs.palette, image_.st->regs.palette + 16, p.begin());
  return p;
}

// Writes both copies, as a port write does, so a later read of the attribute data port agrees with
// palette(). The attribute wraps at 16: 12h changes entry 2.
void Video::set_palette(uint8_t attribute, uint8_t c) {
  Machine::State& s = *image_.st;
  const uint8_t i = attribute & 0x0F;
  s.regs.palette[i] = c & 0x3F;
  s.regs.attr[i] = c & 0x3F;
  memory_.mark_changed();
}

void Video::set_palette(std::span<const uint8_t, 16> colours) {
  for (uint8_t i = 0; i < 16; ++i) set_palette(i, colours[i]);
}

std::span<const uint8_t> Video::plane(int n) const {
  return {image_.planes + static_cast<size_t>(n & 3) * kPlaneSize, kPlaneSize};
}

// The change is marked when the span is handed out, since writes through it go straight to the
// image and pass no method that could mark them.
std::span<uint8_t> Video::plane(int n) {
  memory_.mark_changed();
  return {image_.planes + static_cast<size_t>(n & 3) * kPlaneSize, kPlaneSize};
}

bool Video::cursor_visible() const {
  return (memory_.peekw(kBiosDataSeg, bda::kCursorType) & 0x2000) == 0;
}
int Video::cursor_row() const { return memory_.peek(kBiosDataSeg, bda::kCursorRow); }
int Video::cursor_col() const { return memory_.peek(kBiosDataSeg, bda::kCursorCol); }

// The width is held to 1 to 255: a stored width of 0 would give the column clamp an upper bound
// below its lower one, and above 255 a column would not fit its byte.
void Video::set_cursor(int row, int col) {
  const int cols = std::clamp<int>(columns(), 1, 255);
  memory_.poke(kBiosDataSeg, bda::kCursorRow, static_cast<uint8_t>(std::clamp(row, 0, 24)));
  memory_.poke(kBiosDataSeg, bda::kCursorCol, static_cast<uint8_t>(std::clamp(col, 0, cols - 1)));
}

// Only the hide bit changes, so the cursor's shape survives: 0607h becomes 2607h when hidden and
// 0607h again when shown.
void Video::set_cursor_visible(bool shown) {
  uint16_t t = memory_.peekw(kBiosDataSeg, bda::kCursorType);
  t = shown ? static_cast<uint16_t>(t & ~0x2000u) : static_cast<uint16_t>(t | 0x2000u);
  memory_.pokew(kBiosDataSeg, bda::kCursorType, t);
}

void Video::beep() {
  at(image_.st->beep_count).fetch_add(1);
  memory_.mark_changed();
  memory_.touch();
}

uint32_t Video::beep_count() const { return at(image_.st->beep_count).load(); }

// ---------------------------------------------------------------- BIOS

bool Video::set_mode(uint8_t mode) {
  const Adapter a = adapter();
  const bool mono = a == Adapter::mono;
  bool ok = false;
  if (mode == 7) ok = mono;
  else if (mode <= 6) ok = !mono;
  else if (mode >= 0x0D && mode <= 0x10) ok = a == Adapter::ega || a == Adapter::vga;
  else if (mode >= 0x11 && mode <= 0x13) ok = a == Adapter::vga;
  // Nothing has been written yet, so a refused mode leaves the screen and registers as they were.
  // Modes 08h to 0Ch and those above 13h match no branch and are refused on every adapter.
  if (!ok) return false;

  Machine::State& s = *image_.st;
  const bool text = mode <= 3 || mode == 7;
  memory_.poke(kBiosDataSeg, bda::kVideoMode, mode);
  // Graphics modes count columns in characters of 8 pixels, so the 320-pixel modes 4, 5, 0Dh and
  // 13h have 40.
  const uint16_t cols =
      (mode == 0 || mode == 1 || mode == 4 || mode == 5 || mode == 0x0D || mode == 0x13) ? 40 : 80;
  memory_.pokew(kBiosDataSeg, bda::kColumns, cols);
  memory_.poke(kBiosDataSeg, bda::kCursorCol, 0);
  memory_.poke(kBiosDataSeg, bda::kCursorRow, 0);
  if (mode <= 7) {
    const uint8_t mc = mode_control_for(mode);
    s.regs.port_value[mono ? port::kModeMono : port::kModeColour] = mc;
    memory_.poke(kBiosDataSeg, bda::kModeControl, mc);
  }
  // The BIOS reloads the default palette and the plane registers on every mode set.
  if (a == Adapter::ega || a == Adapter::vga) {
    std::copy(kDefaultPalette.begin(), kDefaultPalette.end(), s.regs.palette);
    std::copy(kDefaultPalette.begin(), kDefaultPalette.end(), s.regs.attr);
  }
  // Without this reset a mask of 01h left by the last program would send the next one's writes to
  // plane 0 only.
  s.regs.seq[kSeqMapMask] = kAllPlanes;
  s.regs.gc[kGcReadMapSelect] = 0;
  if (!mono) {
    // Colour select as the BIOS sets it: 640x200 draws in bright white, the others from 30h.
    const uint8_t cs = mode == 6 ? 0x3F : kCgaColourSelect;
    s.regs.port_value[port::kCgaColour] = cs;
    memory_.poke(kBiosDataSeg, bda::kCgaPalette, cs);
  }
  // Each kind of mode clears the memory it shows: text modes their page, modes 4 to 6 the CGA
  // memory, and the later ones all four planes.
  if (text) blank_text(image_.mem + linear(mono ? kTextMonoSeg : kTextColourSeg, 0));
  else if (mode <= 6) std::memset(image_.mem + linear(kTextColourSeg, 0), 0, kCgaMemoryBytes);
  else std::memset(image_.planes, 0, 4 * kPlaneSize);
  // The fills above write the image directly, so the change is marked here. The touch comes last,
  // so that a watcher it wakes finds the mode complete.
  memory_.mark_changed();
  memory_.touch();
  return true;
}

// Moves the window's rows by lines (upwards when up) and blanks the rows it leaves behind, as
// BIOS scrolls do; a count of 0 or more than the window's height blanks the whole window.
void Video::scroll(int top, int left, int bottom, int right, int lines, uint8_t attr, bool up) {
  const int rows = 25, cols = std::clamp<int>(columns(), 1, 80);
  top = std::clamp(top, 0, rows - 1);
  bottom = std::clamp(bottom, 0, rows - 1);
  left = std::clamp(left, 0, cols - 1);
  right = std::clamp(right, 0, cols - 1);
  // Tested after clamping: a bottom of 30 has become 24 by now, and only a window given the wrong
  // way round is dropped.
  if (top > bottom || left > right) return;
  const int height = bottom - top + 1;
  if (lines <= 0 || lines > height) lines = height;
  const uint16_t seg = text_segment();
  const int step = up ? 1 : -1;
  // Rows are walked so that each is read before it is overwritten: from the top when moving up,
  // from the bottom when moving down. Scrolling rows 0 to 24 up by 1 copies row 1 to row 0 first,
  // and row 24, whose source would be 25, is blanked.
  for (int k = 0; k < height; ++k) {
    const int r = up ? top + k : bottom - k;
    const int from = r + step * lines;
    const bool inside = from >= top && from <= bottom;
    for (int c = left; c <= right; ++c) {
      const auto dst = static_cast<uint16_t>((r * cols + c) * 2);
      // The character is the low byte and the attribute the high one: attribute 07h gives 0720h.
      const auto blank = static_cast<uint16_t>(kBlankChar | (attr << 8));
      memory_.pokew(
          seg, dst,
          inside ? memory_.peekw(seg, static_cast<uint16_t>((from * cols + c) * 2)) : blank);
    }
  }
}

void Video::scroll_up(int top, int left, int bottom, int right, int lines, uint8_t attr) {
  scroll(top, left, bottom, right, lines, attr, true);
}

void Video::scroll_down(int top, int left, int bottom, int right, int lines, uint8_t attr) {
  scroll(top, left, bottom, right, lines, attr, false);
}

// Works on local copies of the cursor and stores them once at the end. With keep_attr the cell
// keeps its attribute byte and attr is not used.
void Video::console_char(uint8_t c, uint8_t attr, bool keep_attr) {
  const int cols = std::clamp<int>(columns(), 1, 80);
  int row = cursor_row();
  int col = cursor_col();
  const uint16_t seg = text_segment();
  auto cell = [&](int r, int cc) { return static_cast<uint16_t>((r * cols + cc) * 2); };
  auto new_line = [&]() {
    ++row;
    if (row > 24) {
      // The new bottom row takes its attribute from row 24 at the cursor's column. After a wrap
      // that is column 0, as col is reset before new_line() runs. The min covers a stored column
      // beyond the present width.
      const uint8_t a =
          keep_attr
              ? memory_.peek(seg, static_cast<uint16_t>(cell(24, std::min(col, cols - 1)) + 1))
              : attr;
      scroll_up(0, 0, 24, cols - 1, 1, a);
      row = 24;
    }
  };
  switch (c) {
    case '\r': col = 0; break;
    // The column stays, so a program must send '\r' as well to reach the start of the line.
    case '\n': new_line(); break;
    case '\b':
      // Backspace only moves the cursor: it erases nothing and does not climb to the row above
      // from column 0.
      if (col > 0) --col;
      break;
    case 0x07: beep(); break;
    default:
      memory_.poke(seg, cell(row, col), c);
      if (!keep_attr) memory_.poke(seg, static_cast<uint16_t>(cell(row, col) + 1), attr);
      // The wrap comes at once, not with the next character: a character at row 24, column 79 of
      // an 80-column screen scrolls it straight away.
      if (++col >= cols) {
        col = 0;
        new_line();
      }
      break;
  }
  memory_.poke(kBiosDataSeg, bda::kCursorRow, static_cast<uint8_t>(row));
  memory_.poke(kBiosDataSeg, bda::kCursorCol, static_cast<uint8_t>(col));
}

void Video::put_char(uint8_t c, uint8_t attr) { console_char(c, attr, false); }
void Video::teletype(uint8_t c) { console_char(c, kBlankAttr, true); }

}  // namespace machine
