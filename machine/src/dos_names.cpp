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
  // strchr also finds the zero byte that ends the list, but the range test above has already
  // refused c == 0.
  return std::strchr("\"*+,./:;<=>?[\\]|", c) == nullptr;
}

// Splits an 8.3 name or pattern into the two blank-padded fields DOS compares.
void fcb_fields(std::string_view s, char (&out)[11], bool pattern) {
  // Blanks first, so short names compare by position: "A.C" becomes A, seven blanks, C, two
  // blanks.
  std::fill(std::begin(out), std::end(out), ' ');
  // Only the first dot splits. A later one stays in the extension and counts toward its three
  // characters.
  const size_t dot = s.find('.');
  const std::string_view base = s.substr(0, dot);
  const std::string_view ext =
      dot == std::string_view::npos ? std::string_view{} : s.substr(dot + 1);
  auto fill = [&](std::string_view part, size_t at, size_t width) {
    // What does not fit is dropped, so LONGNAMES compares as LONGNAME.
    for (size_t i = 0; i < part.size() && i < width; ++i) {
      char c = part[i];
      if (pattern && c == '*') {
        // A star turns the rest of its own field into question marks and whatever follows it there
        // is ignored: "A*B.C" gives A, seven '?', then C and two blanks.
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

namespace {

struct Named {
  std::string_view name;
  Device device;
};
constexpr Named kDevices[] = {
    {"CON", Device::console}, {"PRN", Device::lpt1},  {"AUX", Device::com1},
    {"NUL", Device::nul},     {"LPT1", Device::lpt1}, {"LPT2", Device::lpt2},
    {"LPT3", Device::lpt3},   {"COM1", Device::com1}, {"COM2", Device::com2},
};

// The extension is ignored and case does not count, so "nul.txt" is still the NUL device.
Device device_named(std::string_view name) {
  const std::string base = ascii_upper(name.substr(0, name.find('.')));
  for (const Named& n : kDevices)
    if (base == n.name) return n.device;
  return Device::none;
}

}  // namespace

Device device_of(std::string_view dos_path) {
  dos_path = dos_path.substr(0, dos_path.find('\0'));
  // Tested before the colon is dropped below, because plain CONS is not in the table.
  if (ascii_upper(dos_path) == "CONS:") return Device::console;
  // "LPT1:" must lose its colon first, or the separator search would stop at it and leave an empty
  // name.
  if (dos_path.ends_with(':')) dos_path.remove_suffix(1);
  const size_t sep = dos_path.find_last_of("\\/:");
  return device_named(sep == std::string_view::npos ? dos_path : dos_path.substr(sep + 1));
}

bool device_name(std::string_view name) { return device_named(name) != Device::none; }

// Takes no wildcards and no second dot, since both are refused characters. A trailing dot fails
// too, as its extension is empty; resolve_path strips it from "NAME." before asking.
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
  // The fields are filled even for a refused pattern, so both matches() and only_name() must look
  // at ok_ themselves.
  fcb_fields(pattern, p_, true);
  literal_ = std::find(std::begin(p_), std::end(p_), '?') == std::end(p_);
}

FolderName folder_name(std::string_view host) {
  FolderName n;
  const size_t len = std::min(host.size(), n.host.size() - 1);
  for (size_t i = 0; i < len; ++i) {
    n.host[i] = host[i];
    n.dos[i] = ascii_upper(host[i]);
  }
  char fields[11];
  // Split once here, so that a search compares eleven ready bytes for each name it tries.
  fcb_fields(host, fields, false);
  std::copy(std::begin(fields), std::end(fields), n.fields.begin());
  return n;
}

bool Pattern::matches(const FolderName& name) const {
  if (!ok_ || name.dos[0] == '\0') return false;
  // A '?' also accepts the blank padding, so "A?.TXT" finds A.TXT. A lone "*" leaves the extension
  // blank and finds only names without one.
  for (size_t i = 0; i < 11; ++i)
    if (p_[i] != '?' && p_[i] != name.fields[i]) return false;
  return true;
}

bool Pattern::matches(std::string_view name) const {
  if (!ok_ || name.empty()) return false;
  char n[11];
  fcb_fields(name, n, false);
  for (size_t i = 0; i < 11; ++i)
    if (p_[i] != '?' && p_[i] != n[i]) return false;
  return true;
}

// Gives nothing when the pattern has wildcards, an empty string when it can match no name, and
// otherwise the one upper-case name it stands for.
std::optional<std::string> Pattern::only_name() const {
  if (!literal_) return std::nullopt;
  if (!ok_) return std::string();
  const std::string_view f(p_, 11);
  // For an all-blank field find_last_not_of gives npos, and npos + 1 wraps to 0, so the part comes
  // out empty.
  std::string name(f.substr(0, f.substr(0, 8).find_last_not_of(' ') + 1));
  const std::string_view ext = f.substr(8, f.substr(8).find_last_not_of(' ') + 1);
  if (!ext.empty()) name += "." + std::string(ext);
  return name;
}

bool match_83(std::string_view pattern, std::string_view name) {
  return Pattern(pattern).matches(name);
}

}  // namespace machine
