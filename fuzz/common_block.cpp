// The COMMON block decoder: the bytes a module program hands over when it chains.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "common/common_block.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string why;
  const auto block = common::decode_common(std::span<const uint8_t>(data, size), &why);
  if (!block) {
    if (why.empty()) std::abort();  // a refusal always says why
    return 0;
  }
  // The byte form has one spelling per block: what was accepted encodes back to the same bytes.
  const auto bytes = common::encode_common(*block);
  if (bytes.size() != size || !std::equal(bytes.begin(), bytes.end(), data)) std::abort();
  common::CommonBlock renewed = *block;
  common::renew_work_arrays(renewed);
  // Compared as bytes: a real that is not a number never equals itself.
  const auto renewed_bytes = common::encode_common(renewed);
  const auto again = common::decode_common(renewed_bytes);
  if (!again || common::encode_common(*again) != renewed_bytes) std::abort();
  return 0;
}
