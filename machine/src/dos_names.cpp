// 8.3 names and the patterns DOS searches with.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "dos_internal.h"
#include "machine/bytes.h"
#include "machine/dos.h"

namespace machine {

namespace {

bool name_char_ok(unsigned char c) {
  if (c <= 0x20 || c >= 0x7F) return false;  // no controls, space, DEL or code-page bytes
  return std::strchr("\"*+,./:;<=>?[\\]|", c) == nullptr;
}

// Splits an 8.3 name or pattern into the two blank-padded fields DOS compares.
void fcb_fields(std::string_view s, char (&out)[11], bool pattern) {
  std::fill(std::begin(out), std::end(out), ' ');
  const size_t dot = s.find('.');
  const std::string_view base = s.substr(0, dot);
  const std::string_view ext =
      dot == std::string_view::npos ? std::string_view{} : s.substr(dot + 1);
  auto fill = [&](std::string_view part, size_t at, size_t width) {
    for (size_t i = 0; i < part.size() && i < width; ++i) {
      char c = part[i];
      if (pattern && c == '*') {
        for (size_t j = i; j < width; ++j) out[at + j] = '?';
        return;
      }
      out[at + i] = ascii_upper(c);
    }
  };
  fill(base, 0, 8);
  fill(ext, 8, 3);
}

}  // namespace

bool valid_83(std::string_view name) {
  if (name.empty()) return false;
  const size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  if (base.empty() || base.size() > 8) return false;
  for (char c : base)
    if (!name_char_ok(static_cast<unsigned char>(c))) return false;
  if (dot == std::string_view::npos) return true;
  const std::string_view ext = name.substr(dot + 1);
  if (ext.empty() || ext.size() > 3) return false;
  for (char c : ext)
    if (!name_char_ok(static_cast<unsigned char>(c))) return false;
  return true;
}

Pattern::Pattern(std::string_view pattern)
    : ok_(!pattern.empty() && pattern.find_first_of("\\/:") == std::string_view::npos) {
  fcb_fields(pattern, p_, true);
  literal_ = std::find(std::begin(p_), std::end(p_), '?') == std::end(p_);
}

bool Pattern::matches(std::string_view name) const {
  if (!ok_ || name.empty()) return false;
  char n[11];
  fcb_fields(name, n, false);
  for (size_t i = 0; i < 11; ++i)
    if (p_[i] != '?' && p_[i] != n[i]) return false;
  return true;
}

std::optional<std::string> Pattern::only_name() const {
  if (!literal_) return std::nullopt;
  if (!ok_) return std::string();
  const std::string_view f(p_, 11);
  std::string name(f.substr(0, f.substr(0, 8).find_last_not_of(' ') + 1));
  const std::string_view ext = f.substr(8, f.substr(8).find_last_not_of(' ') + 1);
  if (!ext.empty()) name += "." + std::string(ext);
  return name;
}

bool match_83(std::string_view pattern, std::string_view name) {
  return Pattern(pattern).matches(name);
}

}  // namespace machine
