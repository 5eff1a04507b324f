// The resident image in the machine's conventional memory, laid out as the DOS service kept
// it: program segment prefix, code with the signature right before the handler's entry
// point, then the video buffer, then the screen buffer.
#pragma once

#include <cstdint>
#include <string_view>

#include "machine/machine.h"
#include "machine/pc.h"

namespace scrbuf {

inline constexpr std::string_view kSignature = "QXL Screen Buffer V3.0";

inline constexpr uint16_t kPspBytes = 256;
// The resident code area keeps the size of the DOS routine (1,584 bytes behind the PSP), so
// the code line of the status report reads as users know it.
inline constexpr uint16_t kCodeBytes = 1584;
inline constexpr uint16_t kSignatureAt = kPspBytes;  // the NUL that marks its start
inline constexpr uint16_t kEntryAt = kSignatureAt + 1 + kSignature.size();
inline constexpr uint8_t kIret = 0xCF;
inline constexpr uint16_t kVideoParagraph = (kPspBytes + kCodeBytes + 15) / 16;  // 115
inline constexpr uint16_t kVideoParagraphs = 256;
static_assert(kEntryAt < kPspBytes + kCodeBytes);

// Whole kilobytes reported and kept for the code: paragraphs up to the video buffer / 64 + 1.
inline constexpr uint16_t code_kb() { return kVideoParagraph / 64 + 1; }
inline constexpr uint16_t code_paragraphs() { return code_kb() * 64; }
inline constexpr uint16_t screen_paragraphs(uint16_t buffer_kb) {
  return static_cast<uint16_t>(buffer_kb * 64);
}
// The block kept resident: 2,432 paragraphs with 32 KB, 4,480 with 64 KB.
inline constexpr uint16_t block_paragraphs(uint16_t buffer_kb) {
  return static_cast<uint16_t>(code_paragraphs() + kVideoParagraphs + screen_paragraphs(buffer_kb));
}
static_assert(code_kb() == 2 && block_paragraphs(32) == 2432 && block_paragraphs(64) == 4480);

// Where the image of a block lies in the machine's address space.
struct Image {
  uint16_t segment = 0;  // the block (its PSP)
  uint16_t buffer_kb = 32;
  uint32_t video_linear() const { return machine::linear(segment, 0) + kVideoParagraph * 16u; }
  uint32_t screen_linear() const { return video_linear() + kVideoParagraphs * 16u; }
  size_t screen_bytes() const { return size_t{buffer_kb} * 1024; }
  uint16_t capacity() const { return static_cast<uint16_t>(buffer_kb * 1024u); }
};

// Writes the PSP (with the command tail) and the code area with the signature and entry point.
// The two memories are left as they are.
void lay_out(machine::Machine& m, const Image& image, std::string_view command_tail);

// The presence test: the 22 bytes before seg:off, compared backwards from the last one.
bool signature_before(const machine::Machine& m, uint16_t seg, uint16_t off);

}  // namespace scrbuf
