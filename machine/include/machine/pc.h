// The IBM PC's fixed numbers: the address space and its segments, the BIOS data area, the video
// ports and their registers, and the interrupt vector the screen-buffer service takes. The
// machine, its run-time and the service all name them from here, so that a port or a segment
// is one constant wherever it is used.
#pragma once

#include <cstdint>

namespace machine {

inline constexpr uint32_t kImageSize = 0x100000;  // first MiB of real-mode address space
inline constexpr uint32_t kPlaneSize = 0x10000;   // one EGA bit plane behind A000h

// Addresses wrap at 1 MiB like an 8086 (FFFF:0010 is 0000:0000), so no address leaves the image.
constexpr uint32_t linear(uint16_t seg, uint16_t off) {
  return (static_cast<uint32_t>(seg) * 16u + off) & (kImageSize - 1);
}

// Segments.
inline constexpr uint16_t kBiosDataSeg = 0x0040;
inline constexpr uint16_t kArenaSeg = 0x0800;         // DOS's first memory control block
inline constexpr uint16_t kPlaneSeg = 0xA000;         // the EGA and VGA planes' window
inline constexpr uint16_t kTextMonoSeg = 0xB000;      // monochrome text memory
inline constexpr uint16_t kTextColourSeg = 0xB800;    // colour text memory, CGA graphics memory
inline constexpr uint32_t kTextMemoryBytes = 0x8000;  // behind each text segment
inline constexpr uint32_t kCgaMemoryBytes = 0x4000;   // what a CGA graphics mode shows

// The interrupt vector the resident screen-buffer service points at its entry.
inline constexpr uint8_t kScreenBufferVector = 0x62;

// BIOS data area offsets (segment 0040h).
namespace bda {
inline constexpr uint16_t kEquipment = 0x10;   // word
inline constexpr uint16_t kMemorySize = 0x13;  // word, KB
inline constexpr uint16_t kShiftFlags = 0x17;  // byte: bit 4 SCROLL, 5 NUM, 6 CAPS LOCK
inline constexpr uint16_t kKbdHead = 0x1A;     // word, offset in segment 0040h
inline constexpr uint16_t kKbdTail = 0x1C;     // word
inline constexpr uint16_t kKbdBuffer = 0x1E;   // 16 words up to 0x3D
inline constexpr uint16_t kKbdBufferEnd = 0x3E;
inline constexpr uint16_t kVideoMode = 0x49;    // byte, BIOS mode number
inline constexpr uint16_t kColumns = 0x4A;      // word
inline constexpr uint16_t kCursorCol = 0x50;    // byte, page 0
inline constexpr uint16_t kCursorRow = 0x51;    // byte, page 0
inline constexpr uint16_t kCursorType = 0x60;   // word: start line (bit 5 set = hidden), end line
inline constexpr uint16_t kCrtPort = 0x63;      // word: 3B4h mono, 3D4h colour
inline constexpr uint16_t kModeControl = 0x65;  // byte, last value written to the mode-control port
inline constexpr uint16_t kCgaPalette = 0x66;   // byte, last value written to port 3D9h
}  // namespace bda

// The shift flags' lock bits (bda::kShiftFlags).
namespace shift {
inline constexpr uint8_t kScrollLock = 0x10;
inline constexpr uint8_t kNumLock = 0x20;
inline constexpr uint8_t kCapsLock = 0x40;
}  // namespace shift

// I/O ports, decoded in 10 bits.
namespace port {
inline constexpr uint16_t kDecoded = 0x3FF;
inline constexpr uint16_t kAttribute = 0x3C0;      // attribute controller: index and data by turns
inline constexpr uint16_t kAttributeData = 0x3C1;  // its data, read
inline constexpr uint16_t kSequencer = 0x3C4;      // index; the register at kSequencerData
inline constexpr uint16_t kSequencerData = 0x3C5;
inline constexpr uint16_t kGraphics = 0x3CE;  // graphics controller index
inline constexpr uint16_t kGraphicsData = 0x3CF;
inline constexpr uint16_t kCrtMono = 0x3B4;  // CRT controller index of the mono adapter
inline constexpr uint16_t kCrtMonoData = 0x3B5;
inline constexpr uint16_t kModeMono = 0x3B8;    // mode control of the mono adapter
inline constexpr uint16_t kStatusMono = 0x3BA;  // its status
inline constexpr uint16_t kCrtColour = 0x3D4;   // CRT controller index of the colour adapter
inline constexpr uint16_t kCrtColourData = 0x3D5;
inline constexpr uint16_t kModeColour = 0x3D8;    // mode control of the colour adapter
inline constexpr uint16_t kCgaColour = 0x3D9;     // CGA colour select
inline constexpr uint16_t kStatusColour = 0x3DA;  // its status
// An adapter's mode-control and status ports from its CRT controller's (bda::kCrtPort).
inline constexpr uint16_t kModeFromCrt = 4;
inline constexpr uint16_t kStatusFromCrt = 6;
}  // namespace port

// Sequencer and graphics controller register indexes, and values of the registers.
inline constexpr uint8_t kSeqMapMask = 2;        // planes a write reaches, one bit each
inline constexpr uint8_t kGcReadMapSelect = 4;   // the plane a read comes from
inline constexpr uint8_t kModeVideoOn = 0x08;    // mode control: the display is on
inline constexpr uint8_t kModeText80 = 0x29;     // mode control: 80-column text, on, blinking
inline constexpr uint8_t kModeText80Off = 0x21;  // the same with the display off
inline constexpr uint8_t kStatusRetrace = 0x08;  // status: vertical retrace
inline constexpr uint8_t kStatusDisplay = 0x01;  // status: display enable

enum class Adapter : uint8_t { mono = 0, cga = 1, ega = 2, vga = 3 };

}  // namespace machine
