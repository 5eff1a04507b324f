// The picture stream decoder: the logo files a site may replace with anything.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "pcservices/video.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> in(data, size);
  // The two output bounds of the logos: a CGA screen and one EGA plane; and a tiny one.
  for (const size_t max_out : {size_t{16384}, size_t{28000}, size_t{7}}) {
    bool complete = true;
    const auto out = pc::picture::decode(in, max_out, &complete);
    if (out.size() > max_out) std::abort();
  }
  // Any bytes encode to a stream that decodes back to them, of the size encoded_size says.
  const auto stream = pc::picture::encode(in);
  if (stream.size() != pc::picture::encoded_size(in)) std::abort();
  bool complete = false;
  const auto back = pc::picture::decode(stream, size + 1, &complete);
  if (!complete || back.size() != size || !std::equal(back.begin(), back.end(), data)) std::abort();
  return 0;
}
