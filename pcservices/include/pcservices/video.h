// Direct video and picture routines: blocks of cells at the cursor or at a byte offset of
// text video memory, and the CGA and EGA logo pictures from their picture streams.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pc {

struct VideoInfo {
  uint16_t cursor_offset;  // 160*row + 2*column of the page-0 cursor
  uint16_t segment;        // B800h when the CRT port is 3D4h, else B000h
  uint16_t crt_port;       // 3D4h or 3B4h; +4 mode control, +6 status
};
void VIDINFO(VideoInfo& info);

// Block writes and reads: a width of 0 (or less) is one run. Offsets wrap within the text
// video segment, so no block leaves video memory; a text is never written past its end.

void VIDPUT(const std::string& cells, const int16_t& width);
void VIDPUTAT(const std::string& cells, const int16_t& offset);
void VIDTEXTR(const std::string& text, const int16_t& width, const int16_t& attr);
void VIDGET(std::string& cells, const int16_t& width);
void VIDTEXT(const std::string& text, const int16_t& width, const int16_t& attr);
void VIDGETAT(std::string& cells, const int16_t& offset);
void MKCELLS(const std::string& text, std::string& cells, const int16_t& attr);
void SETCELLS(const std::string& text, std::string& cells, const int16_t& attr,
              const int16_t& offset);
// mode: low byte 0 load onto the screen, else save the screen into pic; high byte not 0
// complements every byte on its way to the screen. A load writes at most 16,384 bytes (CGA)
// or 28,000 (one EGA plane) and drops the rest of a longer stream; a stream that ends inside
// an item loads as far as it goes. A save into a text shorter than the stream fills the text.
void CGAPIC(std::string& pic, const int16_t& mode);
void EGAPIC(std::string& pic, const int16_t& plane, const int16_t& mode);
// Sizes are 16 bits: a longer stream reports its low 16 bits.
void CGASIZE(int16_t& size);
void EGASIZE(const int16_t& plane, int16_t& size);

// The picture stream codec on its own (used by the routines above and by the site tools).
namespace picture {
inline constexpr uint8_t kEscape = 0x10;
// Expands stream into at most max_out bytes. A stream that ends inside an item decodes as
// far as it goes; output past max_out is dropped. complete is false when the stream ended
// inside an item.
std::vector<uint8_t> decode(std::span<const uint8_t> stream, size_t max_out,
                            bool* complete = nullptr);
std::vector<uint8_t> encode(std::span<const uint8_t> bytes);
size_t encoded_size(std::span<const uint8_t> bytes);
}  // namespace picture

}  // namespace pc
