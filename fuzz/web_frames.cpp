// The web console's framing: any two text screens, the frame between them applied as a page
// applies it gives the second; and any message a page may send is read or refused whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "access.h"
#include "wire.h"

namespace {

size_t u16(const std::string& f, size_t at) {
  return static_cast<size_t>(static_cast<uint8_t>(f[at])) |
         static_cast<size_t>(static_cast<uint8_t>(f[at + 1])) << 8;
}

// What a page does with a text frame; aborts on a record that runs past the frame's end.
void apply(const std::string& f, web::View& v) {
  for (size_t i = 0; i < f.size();) {
    const auto kind = static_cast<web::Record>(f[i]);
    auto need = [&](size_t n) {
      if (i + n > f.size()) std::abort();
    };
    switch (kind) {
      case web::Record::geometry:
        need(7);
        i += 7;
        break;
      case web::Record::looks:
        need(1 + v.looks.size());
        std::copy(f.begin() + static_cast<long>(i + 1),
                  f.begin() + static_cast<long>(i + 1 + v.looks.size()), v.looks.begin());
        i += 1 + v.looks.size();
        break;
      case web::Record::cells:
      case web::Record::attributes: {
        need(5);
        const size_t first = u16(f, i + 1), n = u16(f, i + 3);
        const bool both = kind == web::Record::cells;
        need(5 + n * (both ? 2 : 1));
        if ((first + n) * 2 > v.cells.size()) std::abort();
        for (size_t k = 0; k < n; ++k) {
          if (both) {
            v.cells[(first + k) * 2] = static_cast<uint8_t>(f[i + 5 + k * 2]);
            v.cells[(first + k) * 2 + 1] = static_cast<uint8_t>(f[i + 6 + k * 2]);
          } else {
            v.cells[(first + k) * 2 + 1] = static_cast<uint8_t>(f[i + 5 + k]);
          }
        }
        i += 5 + n * (both ? 2 : 1);
        break;
      }
      case web::Record::cursor:
        need(4);
        v.cursor_shown = f[i + 1] != 0;
        v.cursor_row = static_cast<uint8_t>(f[i + 2]);
        v.cursor_col = static_cast<uint8_t>(f[i + 3]);
        i += 4;
        break;
      default: std::abort();  // no rows in a text mode, and nothing else
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  web::Input input;
  (void)web::decode_input(in, input);
  std::vector<host::KeyPair> keys;
  (void)web::text_keys(in, keys);
  (void)web::token_of(in);
  (void)web::path_of(in);
  (void)web::origin_allowed(in, "127.0.0.1:8080");

  if (size < 8) return 0;
  web::View a, b;
  a.cells.assign(80 * 25 * 2, 0);
  b.cells = a.cells;
  // The input paints b over a: byte pairs of (cell, value), a few flags first.
  b.cursor_shown = (data[0] & 1) != 0;
  b.cursor_row = data[1] % 25;
  b.cursor_col = data[2] % 80;
  if (data[3] & 1) b.looks[data[4]] = data[5];
  for (size_t i = 6; i + 1 < size; i += 2)
    b.cells[(static_cast<size_t>(data[i]) * 8) % b.cells.size()] = data[i + 1];
  for (size_t i = 6; i + 1 < size; i += 4)
    a.cells[(static_cast<size_t>(data[i + 1]) * 15) % a.cells.size()] = data[i];
  const std::string frame = web::encode_update(&a, b);
  web::View page = a;
  apply(frame, page);
  if (page.cells != b.cells || page.looks != b.looks || page.cursor_shown != b.cursor_shown ||
      page.cursor_row != b.cursor_row || page.cursor_col != b.cursor_col)
    std::abort();
  if (a == b && !frame.empty()) std::abort();  // nothing changed: no frame
  return 0;
}
