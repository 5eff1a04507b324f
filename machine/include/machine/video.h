// The machine's video card (the adapter of the configuration: mono, CGA, EGA or VGA): its I/O
// ports and registers, its text pages and bit planes, the BIOS video routines, and the console
// state a monitor draws from. A program reaches it as Machine::video().
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "machine/memory.h"
#include "machine/pc.h"

namespace machine {

struct Config;
struct Image;

// Its state is the video registers and the port table of the image's header, the adapter, the
// BIOS data area's video fields (0040:0049 to 0040:0066), both text pages and the four planes.
class Video final : private Memory::Window {
 public:
  Video(const Video&) = delete;
  Video& operator=(const Video&) = delete;

  // --- I/O ports (0..3FFh; higher bits are ignored). Every write is counted per port.
  uint8_t in(uint16_t port);  // 3DAh/3BAh: bit 3 (retrace) and bit 0 toggle on every read
  void out(uint16_t port, uint8_t v);
  // Test seams: what a test checks that the video routines wrote.
  uint32_t port_writes(uint16_t port) const;
  uint8_t sequencer(uint8_t index) const;            // 3C4h/3C5h registers
  uint8_t graphics_controller(uint8_t index) const;  // 3CEh/3CFh registers

  // --- the card and its state
  Adapter adapter() const;
  bool colour() const;            // not mono
  uint16_t text_segment() const;  // B800h or B000h as the CRT port in the BIOS data area says
  uint8_t mode() const;           // BIOS mode number: 3 or 7 text, 4 and 6 CGA, 10h EGA
  uint16_t columns() const;       // of the current mode, as the BIOS data area says
  bool display_enabled() const;   // bit 3 of the mode-control register of the adapter
  std::array<uint8_t, 16> palette() const;  // EGA colour number (0..63) of each attribute
  void set_palette(uint8_t attribute, uint8_t colour);     // int 10h AX=1000h
  void set_palette(std::span<const uint8_t, 16> colours);  // all at once, int 10h AX=1002h
  std::span<const uint8_t> plane(int n) const;             // 0..3, kPlaneSize bytes
  std::span<uint8_t> plane(int n);
  bool cursor_visible() const;
  int cursor_row() const;  // 0-based, page 0
  int cursor_col() const;
  // int 10h AH=02h; kept on the screen (rows 0-24, columns 0 to columns-1)
  void set_cursor(int row, int col);
  void set_cursor_visible(bool shown);  // int 10h AH=01h
  void beep();                          // BEL on the console
  uint32_t beep_count() const;

  // --- BIOS video routines
  bool set_mode(uint8_t mode);  // int 10h AH=00h; false when the adapter lacks the mode
  // int 10h AH=06h/07h; lines 0 blanks the window. Rows and columns from 0.
  void scroll_up(int top, int left, int bottom, int right, int lines, uint8_t attr);
  void scroll_down(int top, int left, int bottom, int right, int lines, uint8_t attr);
  // Character at the cursor with attribute, cursor advances; CR, LF, BS and BEL interpreted;
  // scrolls at the bottom (new line in attr). Used by console output.
  void put_char(uint8_t c, uint8_t attr);
  void teletype(uint8_t c);  // int 10h AH=0Eh: as put_char but keeps the cell's attribute

 private:
  friend class Machine;
  Video(Image& image, Memory& memory) : image_(image), memory_(memory) {}
  ~Video() = default;
  void set_up(const Config& cfg);
  // The window A000h of the bus on ega and vga: writes reach every plane whose bit is set in
  // the sequencer map mask, reads come from the plane in read map select.
  Memory::Window* planes_window();
  uint8_t window_read(uint32_t offset) const override;
  void window_write(uint32_t offset, uint8_t v) override;
  void scroll(int top, int left, int bottom, int right, int lines, uint8_t attr, bool up);
  void console_char(uint8_t c, uint8_t attr, bool keep_attr);

  Image& image_;
  Memory& memory_;
};

}  // namespace machine
