/*
 * Writes the fixed bytes of the resident block and recognises them again through an interrupt
 * vector: lay_out() ends the signature right before kEntryAt, where signature_before() expects it.
 */
#include "image.h"
#include "machine/memory.h"

#include <algorithm>

namespace scrbuf {

void lay_out(machine::Machine& m, const Image& image, std::string_view command_tail) {
  const uint16_t seg = image.segment;
  for (uint16_t i = 0; i < kPspBytes + kCodeBytes; ++i) m.memory().poke(seg, i, 0);
  m.memory().poke(seg, 0, 0xCD);  // INT 20h, as every PSP begins
  m.memory().poke(seg, 1, 0x20);
  // The first segment past the block: seg + 2432 with a 32 KB buffer.
  m.memory().pokew(seg, 2, static_cast<uint16_t>(seg + block_paragraphs(image.buffer_kb)));
  // Command tail: length, text, carriage return, within the 128 bytes from 80h.
  const size_t n = std::min<size_t>(command_tail.size(), 126);
  // With the longest tail, 126 bytes, the carriage return lands on FFh, the last byte of the PSP.
  m.memory().poke(seg, 0x80, static_cast<uint8_t>(n));
  for (size_t i = 0; i < n; ++i)
    m.memory().poke(seg, static_cast<uint16_t>(0x81 + i), static_cast<uint8_t>(command_tail[i]));
  m.memory().poke(seg, static_cast<uint16_t>(0x81 + n), '\r');

  m.memory().poke(seg, kSignatureAt, 0);
  for (size_t i = 0; i < kSignature.size(); ++i)
    m.memory().poke(seg, static_cast<uint16_t>(kSignatureAt + 1 + i),
                    static_cast<uint8_t>(kSignature[i]));
  m.memory().poke(seg, kEntryAt, kIret);
}

bool signature_before(const machine::Machine& m, uint16_t seg, uint16_t off) {
  for (size_t i = 1; i <= kSignature.size(); ++i) {
    // The cast keeps the offset within the segment: an off below 22 wraps to its top.
    const auto at = static_cast<uint16_t>(off - i);
    if (m.memory().peek(seg, at) != static_cast<uint8_t>(kSignature[kSignature.size() - i]))
      return false;
  }
  return true;
}

}  // namespace scrbuf
