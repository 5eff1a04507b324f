// The picture stream: single bytes, and runs of the previous byte behind the escape 10h.
#include <algorithm>

#include "pcservices/video.h"

namespace pc::picture {

namespace {
// Converts bytes to the picture stream and back. A count follows each escape, low byte first: a
// count above zero repeats the previous byte, and zero stands for the escape byte itself. Encoding
// and measuring run the same encoder with different sinks, so the measured size equals what
// encoding writes.
constexpr uint16_t kMaxCount = 0xFFFF;  // a longer run is split into several items

// Runs the encoder, handing each output byte to emit.
template <typename Emit>
void encode_to(std::span<const uint8_t> bytes, Emit emit) {
  // decode starts from 0 too, so leading zeros already form a run: 00 00 41 becomes 10 02 00 41.
  uint8_t previous = 0;
  uint32_t pending = 0;
  auto flush = [&] {
    if (pending == 0) return;
    emit(kEscape);
    emit(static_cast<uint8_t>(pending & 0xFF));
    emit(static_cast<uint8_t>(pending >> 8));
    pending = 0;
  };
  for (uint8_t b : bytes) {
    if (b == previous) {
      if (++pending == kMaxCount) flush();
      continue;
    }
    flush();
    emit(b);
    // A zero count marks a literal escape; repeats of it are then counted like any other byte.
    if (b == kEscape) {
      emit(0);
      emit(0);
    }
    previous = b;
  }
  flush();
}
}  // namespace

std::vector<uint8_t> decode(std::span<const uint8_t> stream, size_t max_out, bool* complete) {
  std::vector<uint8_t> out;
  out.reserve(std::min<size_t>(max_out, 0x10000));
  uint8_t previous = 0;
  bool whole = true;
  for (size_t i = 0; i < stream.size(); ++i) {
    const uint8_t b = stream[i];
    if (b != kEscape) {
      if (out.size() < max_out) out.push_back(b);
      previous = b;
      continue;
    }
    // An escape needs two count bytes after it; a cut-off item ends decoding, keeping the output
    // so far.
    if (stream.size() - i < 3) {
      whole = false;
      break;
    }
    const size_t n = stream[i + 1] | (static_cast<size_t>(stream[i + 2]) << 8);
    i += 2;
    if (n == 0) {
      if (out.size() < max_out) out.push_back(kEscape);
      previous = kEscape;
    } else {
      // No branch lets out grow past max_out, so the subtraction cannot wrap.
      out.insert(out.end(), std::min(n, max_out - out.size()), previous);
    }
  }
  if (complete != nullptr) *complete = whole;
  return out;
}

std::vector<uint8_t> encode(std::span<const uint8_t> bytes) {
  std::vector<uint8_t> out;
  encode_to(bytes, [&](uint8_t b) { out.push_back(b); });
  return out;
}

size_t encoded_size(std::span<const uint8_t> bytes) {
  size_t n = 0;
  encode_to(bytes, [&](uint8_t) { ++n; });
  return n;
}

}  // namespace pc::picture
