// The host's terminal key decoder: whatever bytes a terminal (or a paste) sends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "termkeys.h"

namespace {

std::vector<host::TermEvent> decode(std::string_view bytes, size_t piece) {
  host::TermDecoder d;
  std::vector<host::TermEvent> out;
  for (size_t at = 0; at < bytes.size(); at += piece) d.feed(bytes.substr(at, piece), out);
  d.flush(out);
  if (d.pending()) std::abort();  // flush types everything held back
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks how read() cut the bytes; the keys must not depend on it.
  const size_t piece = 1 + data[0] % 8;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto whole = decode(bytes, bytes.size() + 1);
  const auto cut = decode(bytes, piece);
  if (whole != cut) std::abort();
  return 0;
}
