/*
 * Rebuilds a page's text screen from binary messages and supplies the mark, quantile and memory
 * arithmetic used to check a crowd. PageScreen::apply is the one writer of the cell grid; row,
 * find and shows read it back, so after a refused message they show whatever was applied before
 * the fault. A geometry record has to come before a run of cells, because it sizes the grid. The
 * other functions keep no state between calls and work on the text or samples handed to them.
 */
#include "crowd.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <tuple>

#include "wire.h"

namespace crowd {
namespace {

using web::Record;
constexpr size_t kLooksBytes = std::tuple_size_v<decltype(web::View::looks)>;
constexpr int kRowsOfText = 25;

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

bool PageScreen::apply(std::string_view m) {
  ++messages_;
  const auto* b = reinterpret_cast<const uint8_t*>(m.data());
  const size_t n = m.size();
  auto u16 = [&](size_t at) { return static_cast<size_t>(b[at] | (b[at + 1] << 8)); };
  size_t i = 0;
  while (i < n) {
    const auto kind = static_cast<Record>(b[i++]);
    // i never passes n, so n - i cannot wrap; each read of b below relies on a check made here
    // first.
    auto need = [&](size_t bytes) { return n - i >= bytes; };
    switch (kind) {
      case Record::geometry:
        if (!need(6)) return false;
        width_ = static_cast<int>(u16(i));
        height_ = static_cast<int>(u16(i + 2));
        columns_ = b[i + 4];
        mode_ = b[i + 5];
        // The old text is dropped. 80 columns give 80 * 25 * 2 = 4000 bytes; 0 columns empty the
        // grid, which is how a graphics mode is told apart.
        cells_.assign(static_cast<size_t>(columns_) * kRowsOfText * 2, 0);
        i += 6;
        break;
      case Record::looks:
        if (!need(kLooksBytes)) return false;
        i += kLooksBytes;
        break;
      case Record::cells:
      case Record::attributes: {
        if (!need(4)) return false;
        const size_t first = u16(i), count = u16(i + 2);
        i += 4;
        const size_t per = kind == Record::cells ? 2 : 1;
        // Both the message and the grid must hold the run before a byte is written, so a refused
        // run changes nothing. At 80 columns, first 1999 with count 2 needs 4002 bytes of 4000 and
        // is refused.
        if (!need(count * per) || (first + count) * 2 > cells_.size()) return false;
        for (size_t k = 0; k < count; ++k) {
          if (kind == Record::cells) {
            cells_[(first + k) * 2] = b[i + k * 2];
            cells_[(first + k) * 2 + 1] = b[i + k * 2 + 1];
          } else {
            cells_[(first + k) * 2 + 1] = b[i + k];
          }
        }
        i += count * per;
        break;
      }
      case Record::cursor:
        if (!need(3)) return false;
        i += 3;
        break;
      case Record::rows: {
        if (!need(4)) return false;
        const size_t count = u16(i + 2);
        i += 4;
        // Pixels are skipped, not kept, but their length depends on width_ from the last geometry:
        // at width 320 a row takes 960 bytes.
        const size_t bytes = count * static_cast<size_t>(width_) * 3;
        if (!need(bytes)) return false;
        i += bytes;
        break;
      }
      case Record::status:
        if (!need(3)) return false;
        holds_ = (b[i] & 1) != 0;
        i += 3;
        break;
      case Record::bell: break;
      case Record::printouts: {
        if (!need(1)) return false;
        // Each item is three bytes, the third giving the length of what follows. need(3) must be
        // tested first, as it makes that length byte readable.
        for (int count = b[i++]; count > 0; --count) {
          if (!need(3) || !need(3 + static_cast<size_t>(b[i + 2]))) return false;
          i += 3 + b[i + 2];
        }
        break;
      }
      // The length of an unknown record cannot be told, so nothing after it could be found either.
      default: return false;
    }
  }
  return true;
}

std::string PageScreen::row(int r) const {
  if (columns_ == 0 || r < 0 || r >= kRowsOfText) return {};
  std::string out(static_cast<size_t>(columns_), ' ');
  const auto columns = static_cast<size_t>(columns_);
  for (size_t c = 0; c < columns; ++c)
    out[c] = static_cast<char>(cells_[(static_cast<size_t>(r) * columns + c) * 2]);
  return out;
}

// Rows are searched one by one, so text that wraps onto the next row is not found. On false,
// row_at and column are left as they were.
bool PageScreen::find(std::string_view text, int& row_at, int& column) const {
  for (int r = 0; r < kRowsOfText && columns_ != 0; ++r) {
    const std::string line = row(r);
    if (const auto at = line.find(text); at != std::string::npos) {
      row_at = r;
      column = static_cast<int>(at);
      return true;
    }
  }
  return false;
}

bool PageScreen::shows(std::string_view text) const {
  int r = 0, c = 0;
  return find(text, r, c);
}

std::string mark_of(int person) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%03d", person % 1000);
  return std::string(kMark) + digits;
}

std::vector<std::string> foreign_marks(std::string_view text, std::string_view own) {
  std::vector<std::string> out;
  const size_t whole = kMark.size() + 3;
  // The search resumes one character after the last hit, not after a whole mark: in "zqzq013" the
  // hit at 0 has no digits, and the one at 2 gives zq013.
  for (size_t at = text.find(kMark); at != std::string_view::npos; at = text.find(kMark, at + 1)) {
    if (text.size() - at < whole) break;
    const std::string_view m = text.substr(at, whole);
    if (!std::all_of(m.begin() + static_cast<std::ptrdiff_t>(kMark.size()), m.end(),
                     [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    if (m != own && std::find(out.begin(), out.end(), m) == out.end()) out.emplace_back(m);
  }
  return out;
}

double quantile(std::vector<double> samples, double q) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  // Nearest rank: the smallest sample with at least q of them at or below it.
  const auto rank = static_cast<size_t>(std::ceil(q * static_cast<double>(samples.size())));
  // For three samples and q 0.5 the rank is ceil(1.5) = 2, the second smallest. The clamp lets q 0
  // give the smallest sample.
  return samples[std::clamp<size_t>(rank, 1, samples.size()) - 1];
}

uint64_t pss_beyond(std::string_view smaps, std::string_view skip) {
  uint64_t total = 0;
  bool skipped = false;
  while (!smaps.empty()) {
    const size_t end = std::min(smaps.find('\n'), smaps.size());
    const std::string_view line = smaps.substr(0, end);
    smaps.remove_prefix(std::min(end + 1, smaps.size()));
    const size_t colon = line.find(':');
    const size_t blank = line.find(' ');
    // A blank before the first colon marks a mapping's own line; in "Pss:   40 kB" the colon comes
    // first. The verdict in skipped then holds for the lines up to the next mapping.
    if (blank != std::string_view::npos && (colon == std::string_view::npos || blank < colon)) {
      // A mapping's own line: range, permissions, offset, device, inode, then its path.
      std::string_view rest = line;
      for (int field = 0; field < 5; ++field) {
        rest = trimmed(rest);
        rest.remove_prefix(std::min(rest.find(' '), rest.size()));
      }
      const std::string_view path = trimmed(rest);
      // Every path starts with an empty prefix, so an empty skip must be ruled out or nothing
      // would be counted.
      skipped = !skip.empty() && path.starts_with(skip);
      continue;
    }
    // The colon in the prefix keeps Pss_Dirty and its like out of the sum.
    if (skipped || !line.starts_with("Pss:")) continue;
    const std::string_view value = trimmed(line.substr(4));
    uint64_t kb = 0;
    std::from_chars(value.data(), value.data() + value.size(), kb);
    total += kb * 1024;
  }
  return total;
}

}  // namespace crowd
