#include <algorithm>
#include <string>

#include "pcservices/dosbios.h"
#include "toolkit/toolkit.h"

namespace toolkit {

namespace {

// FIRSTNB and LASTNB report positions in 16 bits; longer texts are scanned here instead.
constexpr size_t kLongest = 32767;

bool blank(char c) { return c == ' ' || c == '\0'; }

size_t first_non_blank(const std::string& s) {
  if (s.size() <= kLongest) {
    int16_t pos = 0;
    pc::FIRSTNB(s, pos);
    return pos > 0 ? static_cast<size_t>(pos) : 0;
  }
  auto it = std::find_if_not(s.begin(), s.end(), blank);
  return it == s.end() ? 0 : static_cast<size_t>(it - s.begin()) + 1;
}

size_t last_non_blank(const std::string& s) {
  if (s.size() <= kLongest) {
    int16_t pos = 0;
    pc::LASTNB(s, pos);
    return pos > 0 ? static_cast<size_t>(pos) : 0;
  }
  auto it = std::find_if_not(s.rbegin(), s.rend(), blank);
  return it == s.rend() ? 0 : static_cast<size_t>(s.rend() - it);
}

}  // namespace

void XNUM(std::string& value, const int16_t& decimals, const int16_t& percent) {
  // Room for the longest result FMTNUM can write: every byte of the number, three
  // separators, a point, the zeros it adds and the percent sign; the first NUL ends it.
  const size_t room = value.size() + 3 + 1 + static_cast<size_t>(std::max<int>(decimals, 0)) + 1;
  std::string work(std::max<size_t>(16, room + 1), '\0');
  pc::FMTNUM(value, work, 0, percent, decimals);
  value = work.substr(0, work.find('\0'));
}

void BASPAD(std::string& s) {
  const size_t first = first_non_blank(s);
  if (first == 0) {
    s.clear();
    return;
  }
  const size_t last = last_non_blank(s);
  s = s.substr(first - 1, last - first + 1);
}

void BASPADL(std::string& s) {
  const size_t first = first_non_blank(s);
  if (first == 0) {
    s.clear();
    return;
  }
  s.erase(0, first - 1);
}

void BASPADR(std::string& s) {
  const size_t last = last_non_blank(s);
  if (last == 0) {
    s.clear();
    return;
  }
  s.resize(last);
}

}  // namespace toolkit
