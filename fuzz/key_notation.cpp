// The key notation of pchost's scripts (--keys and the harness), which people write by hand.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<host::ScriptItem> items{host::ScriptItem{}};
  std::string error;
  if (!host::parse_keys(text, items, error)) {
    // Refused whole: nothing appended, and the reason given.
    if (items.size() != 1 || error.empty()) std::abort();
    return 0;
  }
  for (size_t k = 1; k < items.size(); ++k) {
    if (items[k].kind == host::ScriptItem::Kind::dump && items[k].file.empty()) std::abort();
    if (items[k].kind != host::ScriptItem::Kind::key) continue;
    // A recording writes each key so that it reads back as the same pair.
    std::vector<host::ScriptItem> again;
    if (!host::parse_keys(host::key_notation(items[k].key), again, error) || again.size() != 1 ||
        again[0].key != items[k].key)
      std::abort();
  }
  host::KeyPair p;
  (void)host::parse_key_name(text, p);
  return 0;
}
