/*
 * Converts a CommonBlock to its little-endian byte form and back. One ordered walk over the known
 * fields is shared by three visitors: one writes each field, one reads it, and one describes it,
 * which also gives the value count put in the header. The writer cannot fail. The reader keeps its
 * first error and answers zeros or empty texts from then on, so a decode checks for failure after
 * whole groups of fields. Values beyond the known ones are checked for form and then carried as
 * raw bytes.
 */
#include "common/common_block.h"

#include <bit>
#include <cstring>
#include <limits>
#include <type_traits>

namespace common {

namespace {

constexpr ValueType kInt = ValueType::int16;
// When an array is made this gives single precision; when one is read it stands for either
// precision, because the shape check goes through is_real.
constexpr ValueType kReal = ValueType::single_real;
constexpr ValueType kText = ValueType::text;

bool is_real(ValueType t) { return t == ValueType::single_real || t == ValueType::double_real; }

// Element kind of a fixed array of the block: integers or texts.
template <class T>
constexpr ValueType kElementOf = std::is_same_v<T, int16_t> ? ValueType::int16 : ValueType::text;

// --- writing

class Writer {
 public:
  // The other writers end here or in an append to out_. Methods named raw_ write a bare value, as
  // array elements need; integer, single, text and value put the type tag first.
  void u8(uint8_t v) { out_.push_back(v); }
  // Low byte first whatever the host's own byte order: 0x1234 goes out as 34 12. The wider writers
  // split into halves in the same order.
  void u16(uint16_t v) {
    u8(static_cast<uint8_t>(v & 0xFF));
    u8(static_cast<uint8_t>(v >> 8));
  }
  void u32(uint32_t v) {
    u16(static_cast<uint16_t>(v & 0xFFFF));
    u16(static_cast<uint16_t>(v >> 16));
  }
  void u64(uint64_t v) {
    u32(static_cast<uint32_t>(v & 0xFFFFFFFFU));
    u32(static_cast<uint32_t>(v >> 32));
  }
  void raw_i16(int16_t v) { u16(static_cast<uint16_t>(v)); }
  // The bit pattern is written, not a converted number, so the value comes back exactly.
  void raw_single(float v) { u32(std::bit_cast<uint32_t>(v)); }
  void raw_double(double v) { u64(std::bit_cast<uint64_t>(v)); }
  // Texts longer than a length word can say are cut; no program of the suite makes them.
  void raw_text(std::string_view s) {
    const std::size_t n = std::min<std::size_t>(s.size(), std::numeric_limits<uint16_t>::max());
    // The length word comes first and no terminator follows, so a text may hold NULs. With its
    // tag, "AB" becomes 04 02 00 41 42.
    u16(static_cast<uint16_t>(n));
    out_.insert(out_.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
  }

  void integer(int16_t v) {
    u8(static_cast<uint8_t>(ValueType::int16));
    raw_i16(v);
  }
  void single(float v) {
    u8(static_cast<uint8_t>(ValueType::single_real));
    raw_single(v);
  }
  void text(std::string_view s) {
    u8(static_cast<uint8_t>(ValueType::text));
    raw_text(s);
  }
  void value(const Scalar& v) {
    if (const auto* i = std::get_if<int16_t>(&v)) {
      integer(*i);
    } else if (const auto* f = std::get_if<float>(&v)) {
      single(*f);
    } else if (const auto* d = std::get_if<double>(&v)) {
      u8(static_cast<uint8_t>(ValueType::double_real));
      raw_double(*d);
    } else {
      text(std::get<std::string>(v));
    }
  }
  // Writes tag, element type, dimension count, a lower and upper bound for each dimension, then
  // the untagged elements. An integer array of bounds 0..2 takes 7 bytes before its elements and 6
  // for them. The reader takes 1 to 8 dimensions, each with an upper bound not below its lower
  // one, so an array has to keep to that to be read back.
  void arr(const Array& a) {
    u8(static_cast<uint8_t>(ValueType::array));
    u8(static_cast<uint8_t>(a.type));
    u8(static_cast<uint8_t>(a.bounds.size()));
    for (const Bound& b : a.bounds) {
      raw_i16(b.lower);
      raw_i16(b.upper);
    }
    // The element vectors follow the bounds; a short vector is written out with zeros.
    const std::size_t n = a.element_count();
    // The element count comes from the bounds, not from the vector, since the reader works it out
    // from the bounds too. Surplus elements in a vector are left out.
    for (std::size_t k = 0; k < n; ++k) {
      switch (a.type) {
        case ValueType::int16: raw_i16(k < a.ints.size() ? a.ints[k] : int16_t{0}); break;
        case ValueType::single_real: raw_single(k < a.singles.size() ? a.singles[k] : 0.0F); break;
        case ValueType::double_real: raw_double(k < a.doubles.size() ? a.doubles[k] : 0.0); break;
        case ValueType::text:
        case ValueType::array:
          raw_text(k < a.texts.size() ? a.texts[k] : std::string_view{});
          break;
      }
    }
  }
  void put_bytes(std::span<const uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
  // Moves the buffer out, so this has to be the last call on a Writer.
  std::vector<uint8_t> take() { return std::move(out_); }

 private:
  std::vector<uint8_t> out_;
};

// --- reading

class Reader {
 public:
  explicit Reader(std::span<const uint8_t> in) : in_(in) {}
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  std::size_t position() const { return pos_; }
  // Cannot wrap below zero: u8 and raw_text, which alone move pos_, check what is left before they
  // advance.
  std::size_t remaining() const { return in_.size() - pos_; }
  // Keeps only the first reason, because failures after it are mere consequences. The position
  // added is where reading stood at that moment, so for a bad tag it is the byte after the tag.
  void fail(std::string why) {
    if (error_.empty()) error_ = std::move(why) + " at byte " + std::to_string(pos_);
  }
  std::span<const uint8_t> slice(std::size_t from, std::size_t to) const {
    return in_.subspan(from, to - from);
  }

  uint8_t u8() {
    // A failed reader stays failed: it gives 0 and does not advance, even with bytes left. That
    // lets the callers read several values and check once.
    if (failed() || remaining() < 1) {
      fail("block cut short");
      return 0;
    }
    return in_[pos_++];
  }
  uint16_t u16() {
    // Two statements fix the order of the reads; within a single expression the two calls could be
    // evaluated in either order and swap the bytes. The same holds for u32 and u64.
    const uint16_t lo = u8();
    const uint16_t hi = u8();
    return static_cast<uint16_t>(lo | (hi << 8));
  }
  uint32_t u32() {
    const uint32_t lo = u16();
    const uint32_t hi = u16();
    return lo | (hi << 16);
  }
  uint64_t u64() {
    const uint64_t lo = u32();
    const uint64_t hi = u32();
    return lo | (hi << 32);
  }
  int16_t raw_i16() { return static_cast<int16_t>(u16()); }
  float raw_single() { return std::bit_cast<float>(u32()); }
  double raw_double() { return std::bit_cast<double>(u64()); }
  std::string raw_text() {
    const std::size_t n = u16();
    if (failed()) return {};
    // Checked before the string is built, so a length word larger than the rest of the block
    // neither allocates nor reads past the end.
    if (remaining() < n) {
      fail("text cut short");
      return {};
    }
    std::string s(reinterpret_cast<const char*>(in_.data() + pos_), n);
    pos_ += n;
    return s;
  }

  ValueType tag() {
    const uint8_t t = u8();
    if (!failed() && (t < 1 || t > 5)) fail("unknown value tag " + std::to_string(t));
    // After a failure this can be a value outside the named ones. Callers either test failed() or
    // switch on it with no case matching.
    return static_cast<ValueType>(t);
  }
  bool expect(ValueType want, const char* what) {
    const ValueType got = tag();
    if (failed()) return false;
    if (got != want) {
      fail(std::string("wrong type for ") + what);
      return false;
    }
    return true;
  }
  int16_t integer(const char* what) {
    return expect(ValueType::int16, what) ? raw_i16() : int16_t{0};
  }
  float single(const char* what) {
    return expect(ValueType::single_real, what) ? raw_single() : 0.0F;
  }
  std::string text(const char* what) {
    return expect(ValueType::text, what) ? raw_text() : std::string{};
  }

  Scalar any_scalar(const char* what) {
    // A failed tag matches no case and falls through to the empty text below, as an array does
    // after its own failure is noted.
    const ValueType t = tag();
    switch (t) {
      case ValueType::int16: return raw_i16();
      case ValueType::single_real: return raw_single();
      case ValueType::double_real: return raw_double();
      case ValueType::text: return raw_text();
      case ValueType::array: fail(std::string("wrong type for ") + what); break;
    }
    return std::string{};
  }

  // The body of an array after its tag.
  Array array_body() {
    Array a;
    const uint8_t type = u8();
    const uint8_t dims = u8();
    if (failed()) return a;
    // Tag 5 is refused here, so arrays cannot nest and array_body needs no recursion.
    if (type < 1 || type > 4) {
      fail("unknown array element type " + std::to_string(type));
      return a;
    }
    if (dims < 1 || dims > 8) {
      fail("array with " + std::to_string(dims) + " dimensions");
      return a;
    }
    a.type = static_cast<ValueType>(type);
    // A fresh Array already has one bound of 0..0, which would otherwise count as an extra first
    // dimension.
    a.bounds.clear();
    std::size_t count = 1;
    for (uint8_t d = 0; d < dims; ++d) {
      // Braces evaluate their items from left to right, so the lower bound is read first; a call
      // with parentheses would not promise that.
      Bound b{raw_i16(), raw_i16()};
      if (failed()) return a;
      if (b.upper < b.lower) {
        fail("array bound below its lower bound");
        return a;
      }
      a.bounds.push_back(b);
      // The subtraction is done in int, so the widest bounds, -32768..32767, give 65536 without
      // overflow.
      count *= static_cast<std::size_t>(b.upper - b.lower + 1);
      // Every element takes at least two bytes: a block that claims more than it holds is
      // refused before anything is allocated for it.
      if (count > remaining() / 2) {
        fail("array larger than the block");
        return a;
      }
    }
    for (std::size_t k = 0; k < count && !failed(); ++k) {
      switch (a.type) {
        case ValueType::int16: a.ints.push_back(raw_i16()); break;
        case ValueType::single_real: a.singles.push_back(raw_single()); break;
        case ValueType::double_real: a.doubles.push_back(raw_double()); break;
        case ValueType::text:
        case ValueType::array: a.texts.push_back(raw_text()); break;
      }
    }
    return a;
  }
  Array any_array(const char* what) {
    return expect(ValueType::array, what) ? array_body() : Array{};
  }

  // An array whose element kind and dimension count are fixed (reals of either precision).
  Array shaped_array(ValueType kind, std::size_t dims, const char* what) {
    Array a = any_array(what);
    if (failed()) return a;
    // Only the element kind and the number of dimensions are compared. The bounds and the real
    // precision the sender chose are kept as they came.
    const bool kind_ok = is_real(kind) ? is_real(a.type) : a.type == kind;
    if (!kind_ok || a.bounds.size() != dims) fail(std::string("wrong array shape for ") + what);
    return a;
  }

  // A one-dimensional array of integers or texts with bounds 0..N-1.
  template <class T, std::size_t N>
  void fixed(std::array<T, N>& out, const char* what) {
    Array a = shaped_array(kElementOf<T>, 1, what);
    if (failed()) return;
    // With bounds 0..N-1 confirmed, array_body has delivered exactly N elements, which the copies
    // below rely on. The 25-entry colour table has to arrive as 0..24.
    if (a.bounds[0] != Bound{0, static_cast<int16_t>(N - 1)}) {
      fail(std::string("wrong bounds for ") + what);
      return;
    }
    if constexpr (kElementOf<T> == ValueType::int16) {
      std::copy(a.ints.begin(), a.ints.end(), out.begin());
    } else {
      for (std::size_t k = 0; k < N; ++k) out[k] = std::move(a.texts[k]);
    }
  }

  // Skips one complete value of any type.
  void skip_value() {
    // A value has no overall length in the byte form, so the only way past it is to parse it; this
    // also checks its form.
    const ValueType t = tag();
    switch (t) {
      case ValueType::int16: (void)raw_i16(); break;
      case ValueType::single_real: (void)raw_single(); break;
      case ValueType::double_real: (void)raw_double(); break;
      case ValueType::text: (void)raw_text(); break;
      case ValueType::array: (void)array_body(); break;
    }
  }

 private:
  std::span<const uint8_t> in_;
  std::size_t pos_ = 0;
  std::string error_;
};

// Element kind and upper bound of each reserved array. The bound shapes the default arrays only;
// reading checks the kind and a single dimension.
constexpr std::array<std::pair<ValueType, int16_t>, 7> kReservedShapes{
    {{kText, 6}, {kText, 4}, {kText, 2}, {kInt, 2}, {kText, 5}, {kInt, 5}, {kText, 5}}};

constexpr std::array<ValueType, 3> kReservedKinds26{kReal, kInt, kText};

// The known fields in their order: the one list that the writer, the reader and the
// description (and with it the count) all walk. `Block` is CommonBlock or const CommonBlock.
// A visitor takes each value as Int, Single, Text, Any (a scalar of any type), Fixed (a
// one-dimensional array of bounds 0..N-1) or Shaped (an array of a given element kind and
// dimension count), with the words a refused block's reason names it by.
template <class Block, class Visitor>
void visit_fields(Block& b, Visitor& v) {
  // The order of these calls is the byte format. Moving, adding or removing one shifts every later
  // value for programs that address the block by position, and changes the count in the header.
  v.fixed(b.key_table, "the key table");
  v.fixed(b.colour_table, "the colour table");
  v.fixed(b.module_table, "the module table");
  for (std::size_t k = 0; k < b.reserved_arrays.size(); ++k) {
    v.shaped(b.reserved_arrays[k], kReservedShapes[k].first, 1, "a reserved array");
  }
  v.integer(b.first_run, "the first-run flag");
  v.integer(b.start_marker, "the start marker");
  v.text(b.control_text, "the control text");
  v.single(b.version, "the version number");
  v.integer(b.module_count, "the module count");
  v.integer(b.module_number, "the module number");
  v.integer(b.colour_display, "the colour display flag");
  for (auto& n : b.control_numbers) v.integer(n, "a control number");
  v.integer(b.control_number5, "control number 5");
  v.integer(b.reserved_int14, "a reserved integer");
  v.integer(b.handover1, "hand-over word 1");
  v.integer(b.reserved_int16, "a reserved integer");
  v.text(b.data_drive, "the data drive");
  v.text(b.program_drive, "the program drive");
  v.integer(b.reserved_int19, "a reserved integer");
  v.integer(b.reserved_int20, "a reserved integer");
  v.integer(b.handover2, "hand-over word 2");
  v.text(b.date_text, "the date text");
  for (auto& s : b.reserved_texts23) v.text(s, "a reserved text");
  for (auto& n : b.reserved_ints24) v.integer(n, "a reserved integer");
  for (auto& s : b.reserved_texts25) v.text(s, "a reserved text");
  for (std::size_t k = 0; k < b.reserved_arrays26.size(); ++k) {
    v.shaped(b.reserved_arrays26[k], kReservedKinds26[k], 1, "a reserved array");
  }
  v.fixed(b.printer_names, "the printer names");
  // Fourteen separate arrays of four texts, one for each control string, not one two-dimensional
  // array.
  for (auto& control : b.printer_controls) v.fixed(control, "a printer control array");
  for (auto& s : b.output_devices) v.text(s, "an output device");
  v.any(b.reserved_field30, "the reserved field");

  for (std::size_t k = 0; k < kWorkArrayCount; ++k) {
    v.shaped(b.work_arrays[k], kWorkShapes[k].type, kWorkShapes[k].dimensions, "a work array");
  }
  v.text(b.work_text, "the work text");
  v.integer(b.work_integer, "the work integer");
}

struct FieldWriter {
  Writer& w;
  void integer(int16_t v, const char*) { w.integer(v); }
  void single(float v, const char*) { w.single(v); }
  void text(const std::string& s, const char*) { w.text(s); }
  void any(const Scalar& v, const char*) { w.value(v); }
  template <class T, std::size_t N>
  void fixed(const std::array<T, N>& elements, const char*) {
    // Goes through a temporary Array so that fixed tables and free arrays share one byte layout.
    Array a = Array::make(kElementOf<T>, {Bound{0, static_cast<int16_t>(N - 1)}});
    if constexpr (kElementOf<T> == ValueType::int16) {
      std::copy(elements.begin(), elements.end(), a.ints.begin());
    } else {
      std::copy(elements.begin(), elements.end(), a.texts.begin());
    }
    w.arr(a);
  }
  // Written as it is: a shape is the reader's check.
  void shaped(const Array& a, ValueType, std::size_t, const char*) { w.arr(a); }
};

struct FieldReader {
  Reader& r;
  void integer(int16_t& v, const char* what) { v = r.integer(what); }
  void single(float& v, const char* what) { v = r.single(what); }
  void text(std::string& s, const char* what) { s = r.text(what); }
  void any(Scalar& v, const char* what) { v = r.any_scalar(what); }
  template <class T, std::size_t N>
  void fixed(std::array<T, N>& out, const char* what) {
    r.fixed(out, what);
  }
  void shaped(Array& a, ValueType kind, std::size_t dims, const char* what) {
    a = r.shaped_array(kind, dims, what);
  }
};

// Looks only at the types and names it is handed, never at the values. The names are string
// literals, so the views kept in KnownField stay valid.
struct Describer {
  std::vector<KnownField> fields;
  void add(const char* what, std::optional<ValueType> type, ValueType element = ValueType::int16,
           std::size_t dims = 0, std::optional<int16_t> upper = std::nullopt) {
    fields.push_back(KnownField{what, type, element, dims, upper});
  }
  void integer(int16_t, const char* what) { add(what, ValueType::int16); }
  void single(float, const char* what) { add(what, ValueType::single_real); }
  void text(const std::string&, const char* what) { add(what, ValueType::text); }
  void any(const Scalar&, const char* what) { add(what, std::nullopt); }
  template <class T, std::size_t N>
  void fixed(const std::array<T, N>&, const char* what) {
    add(what, ValueType::array, kElementOf<T>, 1, static_cast<int16_t>(N - 1));
  }
  void shaped(const Array&, ValueType kind, std::size_t dims, const char* what) {
    // No upper bound is recorded, in keeping with the reader, which accepts any valid bounds for
    // these arrays.
    add(what, ValueType::array, kind, dims);
  }
};

}  // namespace

// Indexed in step with work_arrays, for making the arrays and for checking them, so a changed
// entry alters which blocks are accepted.
const std::array<WorkShape, kWorkArrayCount> kWorkShapes{
    {{kInt, 2},  {kInt, 2},  {kText, 2}, {kText, 2}, {kText, 1}, {kText, 1}, {kText, 1},
     {kText, 1}, {kReal, 2}, {kReal, 1}, {kReal, 1}, {kInt, 1},  {kReal, 2}, {kReal, 1},
     {kInt, 1},  {kText, 1}, {kReal, 1}, {kReal, 1}, {kReal, 1}, {kReal, 1}}};

Array Array::make(ValueType type, std::vector<Bound> bounds) {
  Array a;
  a.type = type;
  a.bounds = std::move(bounds);
  // The bounds have to be in place first, since element_count reads them from the array.
  const std::size_t n = a.element_count();
  switch (type) {
    case ValueType::int16: a.ints.assign(n, 0); break;
    case ValueType::single_real: a.singles.assign(n, 0.0F); break;
    case ValueType::double_real: a.doubles.assign(n, 0.0); break;
    case ValueType::text:
    case ValueType::array: a.texts.assign(n, std::string{}); break;
  }
  return a;
}

Array Array::minimal(ValueType type, std::size_t dimensions) {
  return make(type, std::vector<Bound>(dimensions, Bound{}));
}

std::size_t Array::element_count() const {
  std::size_t n = 1;
  for (const Bound& b : bounds) {
    // A reversed bound makes the whole array empty. Otherwise the extents multiply: 0..2 by 1..4
    // gives 3 * 4 = 12.
    if (b.upper < b.lower) return 0;
    n *= static_cast<std::size_t>(b.upper - b.lower + 1);
  }
  return n;
}

std::array<Array, 7> CommonBlock::default_reserved_arrays() {
  std::array<Array, 7> out;
  for (std::size_t k = 0; k < out.size(); ++k) {
    out[k] = Array::make(kReservedShapes[k].first, {Bound{0, kReservedShapes[k].second}});
  }
  return out;
}

std::array<Array, 3> CommonBlock::default_reserved_arrays26() {
  return {Array::minimal(kReal), Array::minimal(kInt), Array::minimal(kText)};
}

std::array<Array, kWorkArrayCount> CommonBlock::minimal_work_arrays() {
  std::array<Array, kWorkArrayCount> out;
  for (std::size_t k = 0; k < out.size(); ++k) {
    out[k] = Array::minimal(kWorkShapes[k].type, kWorkShapes[k].dimensions);
  }
  return out;
}

std::span<const KnownField> known_fields() {
  // Built once, at the first call, and kept for the rest of the program, so the returned span
  // stays valid. The default block serves only to give the walk something to visit.
  static const std::vector<KnownField> kFields = [] {
    Describer d;
    const CommonBlock block;
    visit_fields(block, d);
    // A member of a local is not moved implicitly on return; without the move the vector would be
    // copied.
    return std::move(d.fields);
  }();
  return kFields;
}

std::size_t known_item_count() { return known_fields().size(); }

std::vector<uint8_t> encode_common(const CommonBlock& b) {
  Writer w;
  w.put_bytes(kCommonMagic);
  w.u16(kCommonFormatVersion);
  // The count precedes the values, so it is taken from the field list and not tallied while
  // writing. The list has 84 values; two module fields make it 86. module_field_count has to match
  // what module_fields holds, or decode_common refuses the block.
  w.u32(static_cast<uint32_t>(known_item_count()) + b.module_field_count);
  FieldWriter fields{w};
  visit_fields(b, fields);
  w.put_bytes(b.module_fields);
  return w.take();
}

std::optional<CommonBlock> decode_common(std::span<const uint8_t> bytes, std::string* why) {
  Reader r(bytes);
  CommonBlock b;
  auto fail = [&](const std::string& reason) -> std::optional<CommonBlock> {
    if (why) *why = reason;
    return std::nullopt;
  };

  // Ten bytes are the whole header: 4 of magic, 2 of version, 4 of count. The size test comes
  // first because the comparison reads four bytes unconditionally.
  if (bytes.size() < 10 || !std::equal(kCommonMagic.begin(), kCommonMagic.end(), bytes.begin())) {
    return fail("not a COMMON block (no PCCB header)");
  }
  for (std::size_t k = 0; k < 4; ++k) (void)r.u8();
  const uint16_t version = r.u16();
  if (version != kCommonFormatVersion) {
    return fail("COMMON block format version " + std::to_string(version) + " not known");
  }
  const uint32_t count = r.u32();
  // Also keeps the subtraction for module_field_count below from wrapping.
  if (count < known_item_count()) return fail("COMMON block with too few values");

  FieldReader fields{r};
  visit_fields(b, fields);
  if (r.failed()) return fail(r.error());

  const std::size_t tail_start = r.position();
  b.module_field_count = count - static_cast<uint32_t>(known_item_count());
  // Stops at the first failure, so a count far larger than the block ends when the bytes run out.
  for (uint32_t k = 0; k < b.module_field_count && !r.failed(); ++k) r.skip_value();
  if (r.failed()) return fail(r.error());
  if (r.remaining() != 0) {
    // Passed through the reader so that the reason gains its byte position like the others.
    r.fail("bytes after the last value");
    return fail(r.error());
  }
  // Nothing remains unread here, so the slice covers exactly the values just skipped. Keeping
  // their bytes lets encode_common write them back unaltered.
  const auto tail = r.slice(tail_start, bytes.size());
  b.module_fields.assign(tail.begin(), tail.end());
  return b;
}

void renew_work_arrays(CommonBlock& block) {
  // Replaces bounds and precision as well as contents: an array that arrived as double precision
  // is single again afterwards.
  block.work_arrays = CommonBlock::minimal_work_arrays();
  block.work_text.clear();
}

}  // namespace common
