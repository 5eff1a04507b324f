/*
 * Converts module records between a fixed-size byte layout and ModuleRecord, in two outer forms.
 * File bytes go through unscramble_module_record, which flips them and hands them to
 * parse_module_record; scramble_module_record runs the other way through build_module_record.
 * Table entries hold the same layout unflipped, with two zero bytes after it. Parsed text fields
 * keep their padding, so names need trim_field before they are shown or tested.
 */
#include "common/module_record.h"

#include <algorithm>

#include "machine/bytes.h"
#include "machine/dos.h"
#include "machine/machine.h"

namespace common {

namespace {

// Zero-based offsets of the record's fields.
constexpr std::size_t kNumberAt = 3;
constexpr std::size_t kUnused2At = 5;
constexpr std::size_t kDiskLabelAt = 9;
constexpr std::size_t kMenuTextAt = 41;
constexpr std::size_t kSubdirectoryAt = 73;
constexpr std::size_t kProgramAt = 81;
constexpr std::size_t kBatchAt = 89;
constexpr std::size_t kMenuFlagAt = 90;
constexpr std::size_t kUnused3At = 91;
constexpr std::size_t kValidityAt = 92;
constexpr std::size_t kUnused4At = 93;

std::string field(const std::array<uint8_t, kModuleRecordSize>& r, std::size_t at,
                  std::size_t width) {
  return std::string(reinterpret_cast<const char*>(r.data() + at), width);
}

// Text longer than the width is cut and shorter text is filled with zeros, so a neighbouring field
// is never overwritten: "START" in a width of 8 gives five letters and three zeros.
void put_field(std::array<uint8_t, kModuleRecordSize>& r, std::size_t at, std::size_t width,
               std::string_view text) {
  for (std::size_t k = 0; k < width; ++k) {
    r[at + k] = k < text.size() ? static_cast<uint8_t>(text[k]) : uint8_t{0};
  }
}

}  // namespace

void flip(std::span<uint8_t> bytes) {
  for (uint8_t& b : bytes) b = flip_byte(b);
}

void flip(std::string& bytes) {
  for (char& c : bytes) c = static_cast<char>(flip_byte(static_cast<uint8_t>(c)));
}

ModuleRecord parse_module_record(std::span<const uint8_t> bytes) {
  std::array<uint8_t, kModuleRecordSize> r{};
  // Input shorter than a record leaves the remaining fields zero, and bytes past the record size
  // are ignored.
  std::copy_n(bytes.begin(), std::min(bytes.size(), r.size()), r.begin());
  ModuleRecord m;
  std::copy_n(r.begin(), 3, m.unused1.begin());
  m.number = static_cast<int16_t>(machine::get16(r, kNumberAt));
  std::copy_n(r.begin() + kUnused2At, 4, m.unused2.begin());
  m.disk_label = field(r, kDiskLabelAt, kDiskLabelWidth);
  m.menu_text = field(r, kMenuTextAt, kMenuTextWidth);
  m.subdirectory = field(r, kSubdirectoryAt, kSubdirectoryWidth);
  m.program = field(r, kProgramAt, kProgramWidth);
  m.batch_launch = r[kBatchAt];
  m.menu_flag = r[kMenuFlagAt];
  m.unused3 = r[kUnused3At];
  m.validity = r[kValidityAt];
  m.unused4 = r[kUnused4At];
  return m;
}

ModuleRecord parse_module_record(std::string_view bytes) {
  return parse_module_record(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

std::array<uint8_t, kModuleRecordSize> build_module_record(const ModuleRecord& record) {
  std::array<uint8_t, kModuleRecordSize> r{};
  std::copy(record.unused1.begin(), record.unused1.end(), r.begin());
  machine::put16(r, kNumberAt, static_cast<uint16_t>(record.number));
  std::copy(record.unused2.begin(), record.unused2.end(), r.begin() + kUnused2At);
  put_field(r, kDiskLabelAt, kDiskLabelWidth, record.disk_label);
  put_field(r, kMenuTextAt, kMenuTextWidth, record.menu_text);
  put_field(r, kSubdirectoryAt, kSubdirectoryWidth, record.subdirectory);
  put_field(r, kProgramAt, kProgramWidth, record.program);
  r[kBatchAt] = record.batch_launch;
  r[kMenuFlagAt] = record.menu_flag;
  r[kUnused3At] = record.unused3;
  r[kValidityAt] = record.validity;
  r[kUnused4At] = record.unused4;
  return r;
}

// Every byte is flipped, padding and unused fields included. The same flip serves both directions,
// so a round trip relies on flip_byte undoing itself.
std::array<uint8_t, kModuleRecordSize> scramble_module_record(const ModuleRecord& record) {
  auto r = build_module_record(record);
  flip(r);
  return r;
}

ModuleRecord unscramble_module_record(std::span<const uint8_t> file_bytes) {
  std::array<uint8_t, kModuleRecordSize> r{};
  // Missing bytes of a short file are 0 in the record, that is after unscrambling.
  const std::size_t n = std::min(file_bytes.size(), r.size());
  std::copy_n(file_bytes.begin(), n, r.begin());
  // Only the n bytes that were read are flipped; flipping the rest would turn the zero fill into
  // flip_byte(0). With a 60-byte file, the menu text is cut short and the program name trims to
  // empty.
  flip(std::span<uint8_t>(r.data(), n));
  return parse_module_record(r);
}

std::string module_entry(const ModuleRecord& record) {
  const auto r = build_module_record(record);
  std::string entry(reinterpret_cast<const char*>(r.data()), r.size());
  entry.append(2, '\0');
  return entry;
}

// The two bytes that module_entry appends fall past the record size, so the parser drops them.
ModuleRecord parse_module_entry(std::string_view entry) { return parse_module_record(entry); }

// Reads the number straight from its two bytes without parsing the record. An entry under 5 bytes
// cannot hold it and gives 0.
int16_t entry_module_number(std::string_view entry) {
  if (entry.size() < kNumberAt + 2) return 0;
  return static_cast<int16_t>(machine::get16(
      std::span(reinterpret_cast<const uint8_t*>(entry.data()), entry.size()), kNumberAt));
}

std::string start_diskette_entry() {
  std::string e(kModuleEntrySize, '\0');
  // Replaces exactly as many characters as it writes, so the entry keeps its size and the zeros
  // after each text serve as padding. The module number stays 0.
  auto put = [&](std::size_t at, std::string_view s) { e.replace(at, s.size(), s); };
  put(kDiskLabelAt, "Start Diskette");
  put(kMenuTextAt, "Return to the Main Menu");
  put(kProgramAt, "START");
  return e;
}

// Strips spaces and zero bytes in any mix from both ends but keeps those inside; a field of
// nothing but padding becomes empty.
std::string trim_field(std::string_view field) {
  auto pad = [](char c) { return c == ' ' || c == '\0'; };
  while (!field.empty() && pad(field.front())) field.remove_prefix(1);
  while (!field.empty() && pad(field.back())) field.remove_suffix(1);
  return std::string(field);
}

bool dos_name(std::string_view name) {
  return name.find('.') == std::string_view::npos && machine::valid_83(name);
}

// An empty subdirectory is accepted, while the program name must always pass dos_name, which
// refuses any point: "START.EXE" fails.
bool launchable_names(const ModuleRecord& record) {
  const std::string subdirectory = trim_field(record.subdirectory);
  return dos_name(trim_field(record.program)) && (subdirectory.empty() || dos_name(subdirectory));
}

}  // namespace common
