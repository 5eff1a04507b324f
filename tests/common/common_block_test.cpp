/*
 * Builds blocks by hand, puts them through encode_common and decode_common, and compares fields
 * and bytes on either side. The shared helpers supply a block with unusual values and a tail of
 * module fields; the tests then check round trips, the opening bytes, a stored hex fixture, the
 * clearing done by renew_work_arrays, and the refusal of damaged input. Round trips alone would
 * miss a writer and reader that changed in step, so the fixture and the header test pin the bytes
 * themselves. The last test reads the documentation's table and holds each row against
 * known_fields().
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "common/common_block.h"

namespace common {
namespace {

// A block with a value in every kind of field, so that a field lost or misplaced by the
// byte form shows.
CommonBlock filled() {
  CommonBlock b;
  // Four bytes, two of them 0xFF and two control characters, so a text is shown to be carried by
  // its length and not by its content.
  b.key_table[0] = "\xFF\r\xFF\t";
  b.key_table[40] = "last";
  b.colour_table[8] = 30;
  b.colour_table[24] = -7;
  // 96 bytes, the length of one module table entry.
  b.module_table[32] = std::string(96, '\x01');
  b.reserved_arrays[3].ints[2] = 99;
  b.reserved_arrays[6].texts[5] = "six";
  b.first_run = 1;
  b.start_marker = 1;
  b.control_text = "Site";
  b.version = 3.4F;
  b.module_count = 3;
  b.module_number = -12;
  b.colour_display = 1;
  b.control_numbers = {1, 2, 3, 4};
  b.control_number5 = 5;
  b.reserved_int16 = 16;
  b.data_drive = "B:";
  b.program_drive = "C:";
  b.reserved_int20 = 20;
  b.date_text = "March 5, 1991";
  b.reserved_texts23[3] = "t23";
  b.reserved_ints24[1] = 24;
  b.reserved_texts25[0] = "t25";
  b.reserved_arrays26[0] = Array::make(ValueType::double_real, {Bound{0, 2}});
  b.reserved_arrays26[0].doubles[1] = 2.5;
  b.printer_names[2] = "Laser";
  b.printer_controls[3][0] = "\f";
  // The length is given because the text holds a NUL; built from the bare literal it would stop
  // after the first byte.
  b.printer_controls[13][3] = std::string("\x1B\0E", 3);
  b.output_devices = {"LPT1:", "LPT2:", "CONS:", "OUTPUT.FIL"};
  b.reserved_field30 = 1.25F;
  // Bounds 0..2 and -1..1 make 3 x 3 = 9 elements. Index 4 is the middle one, element (1, 0), and
  // the negative lower bound has to survive as a signed number.
  b.work_arrays[0] = Array::make(ValueType::int16, {Bound{0, 2}, Bound{-1, 1}});
  b.work_arrays[0].ints[4] = 44;
  // Not the type renew_work_arrays gives this slot, which is single_real. The decoder must
  // therefore take the element type from the bytes, and the renew test can see the type change.
  b.work_arrays[8] = Array::make(ValueType::double_real, {Bound{0, 1}, Bound{0, 1}});
  b.work_text = "work";
  b.work_integer = 77;
  return b;
}

// Module fields appended after the known ones: an integer and a text array.
void add_module_fields(CommonBlock& b) {
  // Each value is a type byte followed by its data, low byte first. The array gives its element
  // type, its number of dimensions, then the lower and upper bound, and each text has a two-byte
  // length before it.
  const std::vector<uint8_t> tail{1, 0x34, 0x12,  // integer 0x1234
                                  5, 4,    1,    0,   0, 1,
                                  0, 1,    0,    'x', 0, 0};  // text 0..1: "x", ""
  b.module_fields = tail;
  // Must equal the number of values in the tail, since the block carries these bytes unparsed
  // beside their count.
  b.module_field_count = 2;
}

TEST(CommonBlock, RoundTripKeepsEveryField) {
  CommonBlock b = filled();
  add_module_fields(b);
  const auto bytes = encode_common(b);
  std::string why;
  auto back = decode_common(bytes, &why);
  ASSERT_TRUE(back) << why;
  EXPECT_EQ(*back, b);
  // Encoding again must give the same bytes, so reading and rewriting a block changes nothing in
  // it.
  EXPECT_EQ(encode_common(*back), bytes);
}

// Goes through the byte form instead of looking at a fresh struct, so the default bounds and
// element counts are shown to survive decoding too.
TEST(CommonBlock, DefaultBlockIsAFirstStart) {
  auto back = decode_common(encode_common(CommonBlock{}));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->first_run, 0);
  EXPECT_EQ(back->reserved_arrays[0].bounds, (std::vector<Bound>{{0, 6}}));
  EXPECT_EQ(back->reserved_arrays[5].ints.size(), 6U);
}

TEST(CommonBlock, HeaderAndFirstValueAsDocumented) {
  CommonBlock b;
  b.key_table[0] = "\xFF\r\xFF\t";
  const auto bytes = encode_common(b);
  // clang-format off
  const std::vector<uint8_t> head{'P', 'C', 'C', 'B', 1, 0, 84, 0, 0, 0,  // version 1, 84 values
                                  5, 4, 1, 0, 0, 40, 0,                   // text array 0..40
                                  4, 0, 0xFF, 13, 0xFF, 9,                // entry 0
                                  0, 0};                                  // entry 1 empty
  // clang-format on
  ASSERT_GE(bytes.size(), head.size());
  // The rest of the block is left to the fixture test. The size check before this keeps the end
  // iterator within the bytes.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(head.size())),
            head);
}

// The whole byte form of a filled block with module fields, as version 1 wrote it when the
// fixture was made: any byte the writer or reader moves shows here.
TEST(CommonBlock, FilledBlockIsTheFixtureByteForByte) {
  std::ifstream in(std::filesystem::path(PCSUITE_TEST_DATA) / "filled-block.hex");
  // Stops here when the file cannot be opened; otherwise an empty fixture would show up as a
  // confusing mismatch.
  ASSERT_TRUE(in) << "no fixture";
  std::vector<uint8_t> fixture;
  for (std::string line; std::getline(in, line);) {
    // Two hex digits make one byte, with no separators: "0A1B" gives 10 and 27. An odd last
    // character, such as a carriage return, is left out by the k + 1 bound.
    for (std::size_t k = 0; k + 1 < line.size(); k += 2)
      fixture.push_back(static_cast<uint8_t>(std::stoi(line.substr(k, 2), nullptr, 16)));
  }
  CommonBlock b = filled();
  add_module_fields(b);
  EXPECT_EQ(encode_common(b), fixture);
  // The fixture is decoded as well as compared, so the reader is held to the stored bytes
  // independently of today's writer.
  const auto back = decode_common(fixture);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, b);
}

// Follows a program that loads a block, changes fields it knows and saves it again: the module
// fields it does not interpret must come out as they went in.
TEST(CommonBlock, ModuleFieldsTravelByteForByte) {
  CommonBlock b = filled();
  add_module_fields(b);
  auto back = decode_common(encode_common(b));
  ASSERT_TRUE(back);
  back->first_run = 1;
  renew_work_arrays(*back);
  back->module_number = 4;
  auto again = decode_common(encode_common(*back));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->module_field_count, 2U);
  EXPECT_EQ(again->module_fields, b.module_fields);
  EXPECT_EQ(again->module_number, 4);
}

TEST(CommonBlock, RenewEmptiesGroupBOnly) {
  CommonBlock b = filled();
  add_module_fields(b);
  renew_work_arrays(b);
  for (std::size_t k = 0; k < kWorkArrayCount; ++k) {
    const Array& a = b.work_arrays[k];
    // A renewed array is not without elements: it keeps its number of dimensions, each with the
    // default bound, which leaves exactly one element.
    EXPECT_EQ(a.element_count(), 1U) << k;
    EXPECT_EQ(a.bounds, std::vector<Bound>(kWorkShapes[k].dimensions, Bound{})) << k;
  }
  EXPECT_EQ(b.work_arrays[0].ints, std::vector<int16_t>{0});
  // filled() put a double array here, so the type must come from the slot's fixed shape and not
  // from the array being replaced.
  EXPECT_EQ(b.work_arrays[8].type, ValueType::single_real);
  EXPECT_EQ(b.work_text, "");
  // The integer keeps its value although the text beside it is cleared.
  EXPECT_EQ(b.work_integer, 77);
  // group A and simple fields stay
  EXPECT_EQ(b.reserved_arrays[3].ints[2], 99);
  EXPECT_EQ(b.printer_names[2], "Laser");
  EXPECT_EQ(b.reserved_int20, 20);
  EXPECT_EQ(b.module_field_count, 2U);
}

TEST(CommonBlock, MalformedBlocksAreRefused) {
  const auto good = encode_common(filled());
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  // Damages one byte of a fresh copy, so each case has a single cause. Offset 4 is the version, 6
  // the value count, 10 the type of the first value, 11 its element type and 15 its upper bound.
  auto with = [&](std::size_t at, uint8_t v) {
    auto b = good;
    b[at] = v;
    return b;
  };
  // Keeps the first n bytes. The first text's characters start at offset 19, so cut(20) leaves one
  // of its four.
  auto cut = [&](std::size_t n) {
    return std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(n));
  };
  auto extra = good;
  extra.push_back(0);
  // The good block has no module fields and so counts 84 values; 85 promises one that is not
  // there.
  auto more_items = with(6, 85);  // claims one value more than it holds
  const std::vector<Case> cases{
      {"empty", {}},
      {"no magic", with(0, 'X')},
      {"unknown version", with(4, 2)},
      {"too few values", with(6, 83)},
      {"key table not an array", with(10, 4)},
      {"key table of integers", with(11, 1)},
      {"key table bounds", with(15, 39)},
      {"cut inside a text", cut(20)},
      {"cut before group B", cut(good.size() / 2)},
      {"cut at the last byte", cut(good.size() - 1)},
      {"bytes after the end", extra},
      {"value missing at the end", more_items},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_FALSE(decode_common(c.bytes, &why)) << c.name;
    // A refusal must also give its reason.
    EXPECT_FALSE(why.empty()) << c.name;
  }
}

// Both dimensions run from -32768 (0x8000) to 32767 (0x7FFF), so 65536 x 65536 eight-byte elements
// would need 32 GiB. The size has to be judged against the bytes present before memory is taken.
TEST(CommonBlock, HugeArrayBoundsDoNotAllocate) {
  CommonBlock b;
  b.module_field_count = 1;
  // a two-dimensional double array claiming 32768 x 32768 elements in a few bytes
  b.module_fields = {5, 3, 2, 0, 0x80, 0xFF, 0x7F, 0, 0x80, 0xFF, 0x7F};
  std::string why;
  EXPECT_FALSE(decode_common(encode_common(b), &why));
  // Checks the reason as well, so that a refusal for some other fault in the block does not pass.
  EXPECT_NE(why.find("larger"), std::string::npos) << why;
}

// docs/common-block.md's table of values against the one field list: numbering, count and the
// type of every value, so that a field added to one and not the other fails here.
std::optional<ValueType> kind_word(const std::string& w) {
  // Matches by prefix, so "integer array" or "integers" also gives int16.
  if (w.starts_with("integer")) return ValueType::int16;
  if (w.starts_with("single") || w.starts_with("real")) return ValueType::single_real;
  if (w.starts_with("text")) return ValueType::text;
  return std::nullopt;
}

TEST(CommonBlock, DocumentedValuesAreTheFieldList) {
  std::ifstream in(std::filesystem::path(PCSUITE_SOURCE_DIR) / "docs/common-block.md");
  std::stringstream doc;
  doc << in.rdbuf();
  const std::string text = doc.str();
  const auto fields = known_fields();
  ASSERT_EQ(fields.size(), known_item_count());
  EXPECT_NE(text.find("Known fields are values 1 to " + std::to_string(fields.size()) + ";"),
            std::string::npos);

  // Without this heading find gives npos and substr throws, which fails the test.
  const std::string section = text.substr(text.find("## Values in order"));
  // Groups: first number, last number of a range, the "..." of an open range, field, type. The
  // match stops before the row's line end, which the next row needs as its own start.
  const std::regex row(R"(\n\| (\d+)(?:-(\d+)|(\.\.\.))? \| ([^|]+) \| ([^|]+) \|)");
  // "2-dim integer ×2" gives dimensions 2, kind integer, count 2; a missing dimension or count is
  // read as 1.
  const std::regex shape(R"((?:(\d)-dim )?(integer|text|real)(?: ×(\d+))?)");
  std::size_t next = 1;
  bool tail_row = false;
  for (std::sregex_iterator i(section.begin(), section.end(), row), end; i != end; ++i) {
    const std::size_t first = std::stoul((*i)[1].str());
    // Rows must follow on without gap or overlap: after a row for 12-14 the next must start at 15.
    ASSERT_EQ(first, next) << (*i)[0];
    if ((*i)[3].matched) {  // "85...": the module programs' own fields
      tail_row = true;
      break;
    }
    const std::size_t last = (*i)[2].matched ? std::stoul((*i)[2].str()) : first;
    // Guards the indexing of fields below.
    ASSERT_LE(last, fields.size()) << (*i)[0];
    next = last + 1;
    const std::string field = (*i)[4].str();
    const std::string type = (*i)[5].str();

    // Arrays listed one by one: "text 0..6; integer 0..2" in the type, or the field's
    // "2-dim integer ×2, text ×4" after its colon.
    std::vector<std::pair<ValueType, std::size_t>> listed;
    // A field with no colon is taken whole, since npos + 1 is 0.
    const std::string list = type.find(';') != std::string::npos ? type
                             : field.find("×") != std::string::npos
                                 ? field.substr(field.find(':') + 1)
                                 : std::string{};
    for (std::sregex_iterator s(list.begin(), list.end(), shape); s != end; ++s) {
      const std::size_t times = (*s)[3].matched ? std::stoul((*s)[3].str()) : 1;
      const std::size_t dims = (*s)[1].matched ? std::stoul((*s)[1].str()) : 1;
      // The dereference holds because shape matches only words kind_word knows.
      listed.insert(listed.end(), times, {*kind_word((*s)[2].str()), dims});
    }
    if (!listed.empty()) {
      // A row for values 20-25 must list six arrays, as "2-dim integer ×2, text ×4" does.
      ASSERT_EQ(listed.size(), last - first + 1) << (*i)[0];
    }

    std::smatch fixed;
    // "text array 0..40" gives the element word "text" and the upper bound 40.
    const bool is_fixed = std::regex_search(type, fixed, std::regex(R"((\w+) arrays? 0\.\.(\d+))"));
    for (std::size_t v = first; v <= last; ++v) {
      const KnownField& f = fields[v - 1];
      SCOPED_TRACE("value " + std::to_string(v) + ": " + std::string(f.what));
      // The order matters: a listed row is compared array by array before the looser patterns are
      // tried, and a plain "array" promises nothing about elements or bounds.
      if (type.starts_with("any")) {
        EXPECT_FALSE(f.type);
      } else if (!listed.empty()) {
        EXPECT_EQ(f.type, ValueType::array);
        EXPECT_EQ(f.element, listed[v - first].first);
        EXPECT_EQ(f.dimensions, listed[v - first].second);
      } else if (is_fixed) {
        EXPECT_EQ(f.type, ValueType::array);
        EXPECT_EQ(f.element, kind_word(fixed[1].str()));
        EXPECT_EQ(f.upper, std::stoi(fixed[2].str()));
      } else if (type.starts_with("array")) {
        EXPECT_EQ(f.type, ValueType::array);
      } else {
        EXPECT_EQ(f.type, kind_word(type));
      }
    }
  }
  EXPECT_TRUE(tail_row);
  // The open row leaves next as it was, so with 84 fields it must stand at 85; a table that ends
  // early fails here.
  EXPECT_EQ(next, fields.size() + 1);
}

}  // namespace
}  // namespace common
