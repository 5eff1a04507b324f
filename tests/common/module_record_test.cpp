/*
 * Checks the module record in its plain 94-byte form, its scrambled form and the 96-byte module
 * table entry, mostly by building one form from a sample record and reading it back through
 * another. Fixed offsets pin the layout, so a field that moves is noticed even if building and
 * parsing still agree. The remaining tests cover short input, the built-in start diskette entry,
 * the trimming of padded texts and which names may be launched.
 */
#include <gtest/gtest.h>

#include "common/module_record.h"

namespace common {
namespace {

// The unused fields get values of their own as well, so that a record that drops them is noticed.
ModuleRecord sample() {
  ModuleRecord r;
  r.unused1 = {1, 2, 3};
  r.number = -300;
  r.unused2 = {4, 5, 6, 7};
  r.disk_label = "Ledger Disk";
  r.menu_text = "General Ledger";
  r.subdirectory = "LEDGER";
  r.program = "LEDGER";
  r.batch_launch = 0;
  r.menu_flag = 1;
  r.unused3 = 9;
  r.validity = 1;
  r.unused4 = 10;
  return r;
}

TEST(ModuleRecord, FlipIsItsOwnInverse) {
  // The expected values are the two hex digits swapped and all bits inverted: 0x4A becomes 0xA4,
  // then 0x5B.
  EXPECT_EQ(flip_byte(0x01), 0xEF);
  EXPECT_EQ(flip_byte(0x00), 0xFF);
  EXPECT_EQ(flip_byte(0x4A), 0x5B);
  for (int b = 0; b < 256; ++b) EXPECT_EQ(flip_byte(flip_byte(static_cast<uint8_t>(b))), b);
  std::string s = "START";
  flip(s);
  // Without this check a flip that did nothing would pass the test.
  EXPECT_NE(s, "START");
  flip(s);
  EXPECT_EQ(s, "START");
}

TEST(ModuleRecord, FieldsStandAtTheirPositions) {
  const auto bytes = build_module_record(sample());
  // In 16 bits -300 is 0xFED4.
  EXPECT_EQ(bytes[3], 0xD4);  // -300 low byte first
  EXPECT_EQ(bytes[4], 0xFE);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[9]), 11), "Ledger Disk");
  // The label starts at 9 and has 11 characters, so 20 is the first byte after it.
  EXPECT_EQ(bytes[20], 0);  // padded with NULs
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[41]), 14), "General Ledger");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[73]), 6), "LEDGER");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[81]), 6), "LEDGER");
  EXPECT_EQ(bytes[89], 0);
  EXPECT_EQ(bytes[90], 1);
  EXPECT_EQ(bytes[91], 9);
  EXPECT_EQ(bytes[92], 1);
  EXPECT_EQ(bytes[93], 10);
}

TEST(ModuleRecord, ParseBuildsBackByteForByte) {
  std::array<uint8_t, kModuleRecordSize> raw{};
  // Multiplying by an odd number gives 94 different bytes, so two that change places cannot go
  // unnoticed. Text fields must keep such arbitrary bytes too.
  for (std::size_t k = 0; k < raw.size(); ++k) raw[k] = static_cast<uint8_t>(k * 7 + 3);
  EXPECT_EQ(build_module_record(parse_module_record(raw)), raw);
  const auto scrambled = scramble_module_record(sample());
  EXPECT_EQ(build_module_record(unscramble_module_record(scrambled)),
            build_module_record(sample()));
}

TEST(ModuleRecord, ShortRecordReadsMissingBytesAsZero) {
  const auto full = scramble_module_record(sample());
  // Validity is at offset 92, just past these 92 bytes. Missing bytes must be zero after
  // unscrambling: a zero filled in before it would flip to 0xFF.
  const ModuleRecord cut = unscramble_module_record(std::span(full).first(92));
  EXPECT_EQ(cut.number, -300);
  EXPECT_EQ(cut.validity, 0);
  EXPECT_EQ(cut.unused4, 0);
  // One byte more brings validity back.
  EXPECT_EQ(unscramble_module_record(std::span(full).first(93)).validity, 1);
  EXPECT_EQ(unscramble_module_record({}).number, 0);
}

TEST(ModuleRecord, EntryIsTheRecordAndTwoNuls) {
  const std::string e = module_entry(sample());
  ASSERT_EQ(e.size(), kModuleEntrySize);
  EXPECT_EQ(e.substr(94), std::string(2, '\0'));
  EXPECT_EQ(entry_module_number(e), -300);
  // Both sides have been parsed, so padding in the text fields is treated alike; menu_text is
  // trimmed before it is compared with plain text.
  EXPECT_EQ(parse_module_entry(e), parse_module_record(build_module_record(sample())));
  EXPECT_EQ(trim_field(parse_module_entry(e).menu_text), "General Ledger");
}

// The three texts and the NUL ranges between them cover all 96 bytes, so the module number,
// subdirectory and flags are all checked to be zero.
TEST(ModuleRecord, StartDisketteEntry) {
  const std::string e = start_diskette_entry();
  ASSERT_EQ(e.size(), 96U);
  EXPECT_EQ(e.substr(9, 14), "Start Diskette");
  EXPECT_EQ(e.substr(41, 23), "Return to the Main Menu");
  EXPECT_EQ(e.substr(81, 5), "START");
  EXPECT_EQ(e.substr(0, 9), std::string(9, '\0'));
  EXPECT_EQ(e.substr(23, 18), std::string(18, '\0'));  // positions 24-41
  EXPECT_EQ(e.substr(64, 17), std::string(17, '\0'));  // positions 65-81
  EXPECT_EQ(e.substr(86, 10), std::string(10, '\0'));  // positions 87-96
}

TEST(ModuleRecord, TrimField) {
  // Blanks and NULs go from both ends, while the blank inside stays.
  EXPECT_EQ(trim_field(std::string("  AB C\0", 7)), "AB C");
  EXPECT_EQ(trim_field(std::string(32, '\0')), "");
  EXPECT_EQ(trim_field(""), "");
}

// The one rule for the names the launcher starts: a trimmed program field must be a DOS name,
// a subdirectory empty or one.
TEST(ModuleRecord, LaunchableNames) {
  struct Case {
    std::string subdirectory, program;
    bool launchable;
  };
  // clang-format off
  const Case cases[] = {
      {"LEDGER",   "LEDGER",    true},
      {"",         "NOTES",     true},
      {"LEDGER  ", std::string("\0LEDGER\0", 8), true},  // padding is trimmed
      {"",         "$_(){}~!",  true},                    // the whole DOS file-name set
      {"",         "ledger99",  true},
      {"",         "HOST id",   false},                   // a command line, not a name
      {"",         "LED GER",   false},                   // a blank inside
      {"",         std::string("LED\0GER", 7), false},   // a NUL inside
      {"",         "LEDGER999", false},                   // 9 characters
      {"",         "LED.EXE",   false},                   // an extension
      {"",         "",          false},                   // no program
      {"",         "A|B",       false},
      {"",         "A>NUL",     false},
      {"",         "C:X",       false},
      {"",         "..",        false},
      {"",         "A\\B",      false},
      {"",         "CAF\x82",   false},                   // a code-page byte
      {"",         "A\tB",      false},
      {"HOST id",  "LEDGER",    false},
      {"..",       "LEDGER",    false},
      {"A/B",      "LEDGER",    false},
  };
  // clang-format on
  for (const Case& c : cases) {
    // Starts from the sample, so the two names are all that differs between cases.
    ModuleRecord r = sample();
    r.subdirectory = c.subdirectory;
    r.program = c.program;
    EXPECT_EQ(launchable_names(r), c.launchable) << c.subdirectory << " / " << c.program;
    // As the launcher reads it, through the module table entry (where a longer text is cut).
    if (c.program.size() <= kProgramWidth) {
      // A longer name would be cut to the field's width: "LEDGER999" would become "LEDGER99",
      // which is launchable, and the expected result would no longer apply.
      EXPECT_EQ(launchable_names(parse_module_entry(module_entry(r))), c.launchable) << c.program;
    }
  }
}

}  // namespace
}  // namespace common
