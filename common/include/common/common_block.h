// The COMMON block: the variables the launcher, the module programs and KEEPER hand to each
// other when they chain. Its byte form (docs/common-block.md) is a typed, little-endian list
// of values so that a module written in any language can read and write it.
//
// Field order is the interface: every program addresses the block by position.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace common {

// Byte form header: "PCCB", format version (u16), item count (u32).
inline constexpr std::array<uint8_t, 4> kCommonMagic{'P', 'C', 'C', 'B'};
inline constexpr uint16_t kCommonFormatVersion = 1;

// Value tags of the byte form; array elements carry no tag of their own.
enum class ValueType : uint8_t { int16 = 1, single_real = 2, double_real = 3, text = 4, array = 5 };

struct Bound {
  int16_t lower = 0;
  int16_t upper = 0;
  friend bool operator==(const Bound&, const Bound&) = default;
};

// An array of one element type with one or more dimensions; elements in row-major order
// (the last index varies fastest). Only the vector matching `type` holds elements.
struct Array {
  ValueType type = ValueType::int16;  // int16, single_real, double_real or text
  std::vector<Bound> bounds{Bound{}};
  std::vector<int16_t> ints;
  std::vector<float> singles;
  std::vector<double> doubles;
  std::vector<std::string> texts;

  // Elements all zero or empty.
  static Array make(ValueType type, std::vector<Bound> bounds);
  // Minimal size: one element, index 0 in every dimension.
  static Array minimal(ValueType type, std::size_t dimensions = 1);
  std::size_t element_count() const;
  friend bool operator==(const Array&, const Array&) = default;
};

// A single value of a field whose type the launcher leaves open.
using Scalar = std::variant<int16_t, float, double, std::string>;

// Group B: the module programs' work arrays, made afresh (minimal size) at every start.
inline constexpr std::size_t kWorkArrayCount = 20;
// Element kind and dimension count of each work array, in order. Real arrays may hold single
// or double precision numbers; the launcher makes them single.
struct WorkShape {
  ValueType type;  // int16, single_real (any real) or text
  std::size_t dimensions;
};
extern const std::array<WorkShape, kWorkArrayCount> kWorkShapes;

struct CommonBlock {
  // --- group A arrays (made at a first start, kept across chaining)
  std::array<std::string, 41> key_table{};
  std::array<int16_t, 25> colour_table{};
  std::array<std::string, 33> module_table{};
  // text 0..6; text 0..4; text 0..2; integer 0..2; text 0..5; integer 0..5; text 0..5
  std::array<Array, 7> reserved_arrays = default_reserved_arrays();

  // --- simple fields
  int16_t first_run = 0;
  int16_t start_marker = 0;
  std::string control_text;
  float version = 0.0F;
  int16_t module_count = 0;
  int16_t module_number = 0;
  int16_t colour_display = 0;
  std::array<int16_t, 4> control_numbers{};  // control numbers 1-4
  int16_t control_number5 = 0;
  int16_t reserved_int14 = 0;
  int16_t handover1 = 0;
  int16_t reserved_int16 = 0;  // never touched by the launcher
  std::string data_drive;
  std::string program_drive;
  int16_t reserved_int19 = 0;
  int16_t reserved_int20 = 0;  // never touched by the launcher
  int16_t handover2 = 0;
  std::string date_text;
  std::array<std::string, 4> reserved_texts23{};
  std::array<int16_t, 2> reserved_ints24{};
  std::array<std::string, 2> reserved_texts25{};
  // real, integer and text arrays of one element each
  std::array<Array, 3> reserved_arrays26 = default_reserved_arrays26();
  std::array<std::string, 4> printer_names{};
  std::array<std::array<std::string, 4>, 14> printer_controls{};  // [string 1-14][printer 0-3]
  std::array<std::string, 4> output_devices{};
  Scalar reserved_field30 = std::string{};  // never touched by the launcher

  // --- group B
  std::array<Array, kWorkArrayCount> work_arrays = minimal_work_arrays();
  std::string work_text;     // emptied at every start
  int16_t work_integer = 0;  // left alone

  // Whatever follows the known fields: `module_field_count` complete values, kept as their
  // exact bytes so that they travel through the launcher unchanged.
  uint32_t module_field_count = 0;
  std::vector<uint8_t> module_fields;

  static std::array<Array, 7> default_reserved_arrays();
  static std::array<Array, 3> default_reserved_arrays26();
  static std::array<Array, kWorkArrayCount> minimal_work_arrays();
  friend bool operator==(const CommonBlock&, const CommonBlock&) = default;
};

// One known field as the byte form holds it.
struct KnownField {
  std::string_view what;          // as the reason for a refused block names it
  std::optional<ValueType> type;  // int16, single_real, text or array; none: one value of any type
  ValueType element = ValueType::int16;  // arrays: element kind (single_real: either real)
  std::size_t dimensions = 0;            // arrays
  std::optional<int16_t> upper;          // arrays of fixed bounds 0..upper
};

// The known fields in the order of the block, one entry a value.
std::span<const KnownField> known_fields();

// Number of values before the module programs' own fields.
std::size_t known_item_count();

std::vector<uint8_t> encode_common(const CommonBlock& block);

// Parses the byte form. A block that is cut short, carries unknown tags, the wrong type or
// bounds for a known field, or bytes after the last value gives nullopt and, when `why` is
// given, a one-line reason.
std::optional<CommonBlock> decode_common(std::span<const uint8_t> bytes,
                                         std::string* why = nullptr);

// What every start does to group B: the work arrays made afresh at minimal size and the work
// text emptied; the work integer and the module programs' own fields stay as they are.
void renew_work_arrays(CommonBlock& block);

}  // namespace common
