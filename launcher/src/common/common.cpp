/*
 * Converts a CommonBlock to bytes and back, so that one program can hand its COMMON variables to
 * the next. VisitFields lists the known fields once, and FieldWriter, FieldReader and Describer
 * each walk that list, which keeps the written order, the read order and the field count in step.
 * The bytes are a magic, a version, a value count, the known values and then any further values,
 * which are carried along undecoded. Reader remembers its first error and yields zeros from then
 * on, so decoding runs straight through and checks for failure at a few points.
 */
#include "launcher/common.h"

#include <bit>
#include <cstring>
#include <limits>
#include <type_traits>

namespace launcher {

namespace {

// Short names for the shape tables below.
constexpr ValueType I = ValueType::int16;
constexpr ValueType R = ValueType::single_real;
constexpr ValueType T = ValueType::text;

bool IsReal(ValueType t) { return t == ValueType::single_real || t == ValueType::double_real; }

// Element kind of a fixed array of the block: integers or texts.
template <class T>
constexpr ValueType kElementOf = std::is_same_v<T, int16_t> ? ValueType::int16 : ValueType::text;

// --- writing

class Writer {
 public:
  void U8(uint8_t v) { out_.push_back(v); }
  // The wider writers are built from the narrower ones, low half first, so the bytes do not depend
  // on the host's byte order: 0x1234 goes out as 34 12.
  void U16(uint16_t v) {
    U8(static_cast<uint8_t>(v & 0xFF));
    U8(static_cast<uint8_t>(v >> 8));
  }
  void U32(uint32_t v) {
    U16(static_cast<uint16_t>(v & 0xFFFF));
    U16(static_cast<uint16_t>(v >> 16));
  }
  void U64(uint64_t v) {
    U32(static_cast<uint32_t>(v & 0xFFFFFFFFU));
    U32(static_cast<uint32_t>(v >> 32));
  }
  void RawI16(int16_t v) { U16(static_cast<uint16_t>(v)); }
  // The bit pattern is written, not a converted number, so every float comes back exactly,
  // negative zero and NaN included.
  void RawSingle(float v) { U32(std::bit_cast<uint32_t>(v)); }
  void RawDouble(double v) { U64(std::bit_cast<uint64_t>(v)); }
  // Texts longer than a length word can say are cut; no program of the suite makes them.
  void RawText(std::string_view s) {
    const std::size_t n = std::min<std::size_t>(s.size(), std::numeric_limits<uint16_t>::max());
    U16(static_cast<uint16_t>(n));
    out_.insert(out_.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
  }

  // Int, Single and Text put a type tag before the value; the Raw forms leave it out and serve
  // inside arrays, where one tag covers all the elements.
  void Int(int16_t v) {
    U8(static_cast<uint8_t>(ValueType::int16));
    RawI16(v);
  }
  void Single(float v) {
    U8(static_cast<uint8_t>(ValueType::single_real));
    RawSingle(v);
  }
  void Text(std::string_view s) {
    U8(static_cast<uint8_t>(ValueType::text));
    RawText(s);
  }
  // The last branch takes whatever is left to be a string; a further alternative in Scalar would
  // make std::get throw here.
  void Value(const Scalar& v) {
    if (const auto* i = std::get_if<int16_t>(&v)) {
      Int(*i);
    } else if (const auto* f = std::get_if<float>(&v)) {
      Single(*f);
    } else if (const auto* d = std::get_if<double>(&v)) {
      U8(static_cast<uint8_t>(ValueType::double_real));
      RawDouble(*d);
    } else {
      Text(std::get<std::string>(v));
    }
  }
  // Layout: the array tag, the element type, the number of dimensions, a lower and upper bound for
  // each, then the elements without tags. The number of elements is not written, since the reader
  // works it out from the bounds.
  void Arr(const Array& a) {
    U8(static_cast<uint8_t>(ValueType::array));
    U8(static_cast<uint8_t>(a.type));
    U8(static_cast<uint8_t>(a.bounds.size()));
    for (const Bound& b : a.bounds) {
      RawI16(b.lower);
      RawI16(b.upper);
    }
    // The element vectors follow the bounds; a short vector is written out with zeros.
    const std::size_t n = a.ElementCount();
    for (std::size_t k = 0; k < n; ++k) {
      switch (a.type) {
        case ValueType::int16: RawI16(k < a.ints.size() ? a.ints[k] : int16_t{0}); break;
        case ValueType::single_real: RawSingle(k < a.singles.size() ? a.singles[k] : 0.0F); break;
        case ValueType::double_real: RawDouble(k < a.doubles.size() ? a.doubles[k] : 0.0); break;
        case ValueType::text:
        case ValueType::array: RawText(k < a.texts.size() ? a.texts[k] : std::string_view{}); break;
      }
    }
  }
  void Bytes(std::span<const uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
  // Moves the bytes out, so it is the last call on a Writer.
  std::vector<uint8_t> Take() { return std::move(out_); }

 private:
  std::vector<uint8_t> out_;
};

// --- reading

class Reader {
 public:
  // Holds a view, not a copy: the bytes must outlive the Reader.
  explicit Reader(std::span<const uint8_t> in) : in_(in) {}
  bool Failed() const { return !error_.empty(); }
  const std::string& Error() const { return error_; }
  std::size_t Position() const { return pos_; }
  std::size_t Remaining() const { return in_.size() - pos_; }
  // Only the first reason is kept. Later failures are mostly its consequences, and the position
  // names the place where reading stopped.
  void Fail(std::string why) {
    if (error_.empty()) error_ = std::move(why) + " at byte " + std::to_string(pos_);
  }
  // Needs from <= to <= the size of the block; neither is checked here.
  std::span<const uint8_t> Slice(std::size_t from, std::size_t to) const {
    return in_.subspan(from, to - from);
  }

  // Every read of a number ends here, so this one test guards them all. After a failure it returns
  // 0 and no longer advances, which lets the wider readers go without tests of their own.
  uint8_t U8() {
    if (Failed() || Remaining() < 1) {
      Fail("block cut short");
      return 0;
    }
    return in_[pos_++];
  }
  // Two statements, because the operands of a single | expression could be evaluated in either
  // order and swap the bytes.
  uint16_t U16() {
    const uint16_t lo = U8();
    const uint16_t hi = U8();
    return static_cast<uint16_t>(lo | (hi << 8));
  }
  uint32_t U32() {
    const uint32_t lo = U16();
    const uint32_t hi = U16();
    return lo | (hi << 16);
  }
  uint64_t U64() {
    const uint64_t lo = U32();
    const uint64_t hi = U32();
    return lo | (hi << 32);
  }
  int16_t RawI16() { return static_cast<int16_t>(U16()); }
  float RawSingle() { return std::bit_cast<float>(U32()); }
  double RawDouble() { return std::bit_cast<double>(U64()); }
  std::string RawText() {
    const std::size_t n = U16();
    if (Failed()) return {};
    // The length comes from the block itself, so it is compared with what is left before any
    // memory is read or allocated.
    if (Remaining() < n) {
      Fail("text cut short");
      return {};
    }
    std::string s(reinterpret_cast<const char*>(in_.data() + pos_), n);
    pos_ += n;
    return s;
  }

  // After a failure the result can be a value outside the enumeration, so callers either test
  // Failed() or use a switch that lets it fall through.
  ValueType Tag() {
    const uint8_t t = U8();
    if (!Failed() && (t < 1 || t > 5)) Fail("unknown value tag " + std::to_string(t));
    return static_cast<ValueType>(t);
  }
  bool Expect(ValueType want, const char* what) {
    const ValueType got = Tag();
    if (Failed()) return false;
    if (got != want) {
      Fail(std::string("wrong type for ") + what);
      return false;
    }
    return true;
  }
  // A wrong tag records the failure and gives a zero value; the body that follows the tag is then
  // not read.
  int16_t Int(const char* what) { return Expect(ValueType::int16, what) ? RawI16() : int16_t{0}; }
  float Single(const char* what) { return Expect(ValueType::single_real, what) ? RawSingle() : 0.0F; }
  std::string Text(const char* what) { return Expect(ValueType::text, what) ? RawText() : std::string{}; }

  Scalar AnyScalar(const char* what) {
    const ValueType t = Tag();
    switch (t) {
      case ValueType::int16: return RawI16();
      case ValueType::single_real: return RawSingle();
      case ValueType::double_real: return RawDouble();
      case ValueType::text: return RawText();
      case ValueType::array: Fail(std::string("wrong type for ") + what); break;
    }
    return std::string{};
  }

  // The body of an array after its tag.
  Array ArrayBody() {
    Array a;
    const uint8_t type = U8();
    const uint8_t dims = U8();
    if (Failed()) return a;
    // Type 5, an array, is a valid tag but not a valid element type, so arrays do not nest and
    // reading cannot recurse.
    if (type < 1 || type > 4) {
      Fail("unknown array element type " + std::to_string(type));
      return a;
    }
    if (dims < 1 || dims > 8) {
      Fail("array with " + std::to_string(dims) + " dimensions");
      return a;
    }
    a.type = static_cast<ValueType>(type);
    // Drops whatever bounds a new Array starts with, so that just those read below count.
    a.bounds.clear();
    std::size_t count = 1;
    for (uint8_t d = 0; d < dims; ++d) {
      // The braces matter: they fix the evaluation from left to right, so the lower bound is read
      // first, as Arr wrote it.
      Bound b{RawI16(), RawI16()};
      if (Failed()) return a;
      if (b.upper < b.lower) {
        Fail("array bound below its lower bound");
        return a;
      }
      a.bounds.push_back(b);
      // Bounds 0..19 and 1..3 give 20 and then 20 * 3 = 60 elements. The limit is tested after
      // each dimension, not at the end, so a product that is already too large is not multiplied
      // further.
      count *= static_cast<std::size_t>(b.upper - b.lower + 1);
      // Every element takes at least two bytes: a block that claims more than it holds is
      // refused before anything is allocated for it.
      if (count > Remaining() / 2) {
        Fail("array larger than the block");
        return a;
      }
    }
    // Texts vary in length, so the size test above is only a lower limit and an element can still
    // run out of bytes; the loop then stops.
    for (std::size_t k = 0; k < count && !Failed(); ++k) {
      switch (a.type) {
        case ValueType::int16: a.ints.push_back(RawI16()); break;
        case ValueType::single_real: a.singles.push_back(RawSingle()); break;
        case ValueType::double_real: a.doubles.push_back(RawDouble()); break;
        case ValueType::text:
        case ValueType::array: a.texts.push_back(RawText()); break;
      }
    }
    return a;
  }
  Array AnyArray(const char* what) { return Expect(ValueType::array, what) ? ArrayBody() : Array{}; }

  // An array whose element kind and dimension count are fixed (reals of either precision).
  Array ShapedArray(ValueType kind, std::size_t dims, const char* what) {
    // A failed read returns before the shape test, so the reason kept is the one found first.
    // Single and double reals stand in for each other: a block with doubles is accepted where
    // singles are listed, and a.type tells which came.
    Array a = AnyArray(what);
    if (Failed()) return a;
    const bool kind_ok = IsReal(kind) ? IsReal(a.type) : a.type == kind;
    if (!kind_ok || a.bounds.size() != dims) Fail(std::string("wrong array shape for ") + what);
    return a;
  }

  // A one-dimensional array of integers or texts with bounds 0..N-1.
  template <class T, std::size_t N>
  void Fixed(std::array<T, N>& out, const char* what) {
    Array a = ShapedArray(kElementOf<T>, 1, what);
    if (Failed()) return;
    // The bounds must match exactly, not just in number: for N = 3 only 0..2 passes, and 1..3 is
    // refused. This also proves that the element vector holds N entries, which the copies below
    // rely on.
    if (a.bounds[0] != Bound{0, static_cast<int16_t>(N - 1)}) {
      Fail(std::string("wrong bounds for ") + what);
      return;
    }
    if constexpr (kElementOf<T> == ValueType::int16) {
      std::copy(a.ints.begin(), a.ints.end(), out.begin());
    } else {
      for (std::size_t k = 0; k < N; ++k) out[k] = std::move(a.texts[k]);
    }
  }

  // Skips one complete value of any type.
  void SkipValue() {
    // Reads the value with the ordinary readers and throws it away, so a skipped value is checked
    // for tag, bounds and length like a known one.
    const ValueType t = Tag();
    switch (t) {
      case ValueType::int16: (void)RawI16(); break;
      case ValueType::single_real: (void)RawSingle(); break;
      case ValueType::double_real: (void)RawDouble(); break;
      case ValueType::text: (void)RawText(); break;
      case ValueType::array: (void)ArrayBody(); break;
    }
  }

 private:
  std::span<const uint8_t> in_;
  std::size_t pos_ = 0;
  std::string error_;
};

// Element type and upper bound of each reserved array. The bound shapes only the defaults;
// VisitFields passes on the type alone, so a block may bring another length.
constexpr std::array<std::pair<ValueType, int16_t>, 7> kReservedShapes{{
    {T, 6}, {T, 4}, {T, 2}, {I, 2}, {T, 5}, {I, 5}, {T, 5}}};

constexpr std::array<ValueType, 3> kReservedKinds26{R, I, T};

// The known fields in their order: the one list that the writer, the reader and the
// description (and with it the count) all walk. `Block` is CommonBlock or const CommonBlock.
// A visitor takes each value as Int, Single, Text, Any (a scalar of any type), Fixed (a
// one-dimensional array of bounds 0..N-1) or Shaped (an array of a given element kind and
// dimension count), with the words a refused block's reason names it by.
template <class Block, class Visitor>
void VisitFields(Block& b, Visitor& v) {
  // This order is the format of the block. Moving a line makes older blocks unreadable or, between
  // neighbours of the same type, exchanges their values without an error. A line added here also
  // raises KnownItemCount, and with it the smallest count that DecodeCommon accepts.
  v.Fixed(b.key_table, "the key table");
  v.Fixed(b.colour_table, "the colour table");
  v.Fixed(b.module_table, "the module table");
  for (std::size_t k = 0; k < b.reserved_arrays.size(); ++k) {
    v.Shaped(b.reserved_arrays[k], kReservedShapes[k].first, 1, "a reserved array");
  }
  v.Int(b.first_run, "the first-run flag");
  v.Int(b.start_marker, "the start marker");
  v.Text(b.control_text, "the control text");
  v.Single(b.version, "the version number");
  v.Int(b.module_count, "the module count");
  v.Int(b.module_number, "the module number");
  v.Int(b.colour_display, "the colour display flag");
  // Each element is a value of its own with its own tag and adds one to the count, unlike a Fixed
  // array, which counts as one value.
  for (auto& n : b.control_numbers) v.Int(n, "a control number");
  v.Int(b.control_number5, "control number 5");
  v.Int(b.reserved_int14, "a reserved integer");
  v.Int(b.handover1, "hand-over word 1");
  v.Int(b.reserved_int16, "a reserved integer");
  v.Text(b.data_drive, "the data drive");
  v.Text(b.program_drive, "the program drive");
  v.Int(b.reserved_int19, "a reserved integer");
  v.Int(b.reserved_int20, "a reserved integer");
  v.Int(b.handover2, "hand-over word 2");
  v.Text(b.date_text, "the date text");
  for (auto& s : b.reserved_texts23) v.Text(s, "a reserved text");
  for (auto& n : b.reserved_ints24) v.Int(n, "a reserved integer");
  for (auto& s : b.reserved_texts25) v.Text(s, "a reserved text");
  for (std::size_t k = 0; k < b.reserved_arrays26.size(); ++k) {
    v.Shaped(b.reserved_arrays26[k], kReservedKinds26[k], 1, "a reserved array");
  }
  v.Fixed(b.printer_names, "the printer names");
  for (auto& control : b.printer_controls) v.Fixed(control, "a printer control array");
  for (auto& s : b.output_devices) v.Text(s, "an output device");
  v.Any(b.reserved_field30, "the reserved field");

  for (std::size_t k = 0; k < kWorkArrayCount; ++k) {
    v.Shaped(b.work_arrays[k], kWorkShapes[k].type, kWorkShapes[k].dimensions, "a work array");
  }
  v.Text(b.work_text, "the work text");
  v.Int(b.work_integer, "the work integer");
}

// Passes each field on to the Writer. The names are ignored, as they serve only the reasons for
// refusal and the description.
struct FieldWriter {
  Writer& w;
  void Int(int16_t v, const char*) { w.Int(v); }
  void Single(float v, const char*) { w.Single(v); }
  void Text(const std::string& s, const char*) { w.Text(s); }
  void Any(const Scalar& v, const char*) { w.Value(v); }
  template <class T, std::size_t N>
  void Fixed(const std::array<T, N>& elements, const char*) {
    // Make sizes the element vector to N entries, so the copy has room.
    Array a = Array::Make(kElementOf<T>, {Bound{0, static_cast<int16_t>(N - 1)}});
    if constexpr (kElementOf<T> == ValueType::int16) {
      std::copy(elements.begin(), elements.end(), a.ints.begin());
    } else {
      std::copy(elements.begin(), elements.end(), a.texts.begin());
    }
    w.Arr(a);
  }
  // Written as it is: a shape is the reader's check.
  void Shaped(const Array& a, ValueType, std::size_t, const char*) { w.Arr(a); }
};

// Goes on through all the fields after a failure, filling the rest with zeros and empty values.
// The block is therefore usable only if the Reader has not failed at the end.
struct FieldReader {
  Reader& r;
  void Int(int16_t& v, const char* what) { v = r.Int(what); }
  void Single(float& v, const char* what) { v = r.Single(what); }
  void Text(std::string& s, const char* what) { s = r.Text(what); }
  void Any(Scalar& v, const char* what) { v = r.AnyScalar(what); }
  template <class T, std::size_t N>
  void Fixed(std::array<T, N>& out, const char* what) { r.Fixed(out, what); }
  void Shaped(Array& a, ValueType kind, std::size_t dims, const char* what) {
    a = r.ShapedArray(kind, dims, what);
  }
};

// Looks at no values, only at the type and name under which VisitFields presents each field.
struct Describer {
  std::vector<KnownField> fields;
  // An empty type stands for a scalar of any type. upper is given just for Fixed arrays; without
  // it the length is open.
  void Add(const char* what, std::optional<ValueType> type, ValueType element = ValueType::int16,
           std::size_t dims = 0, std::optional<int16_t> upper = std::nullopt) {
    fields.push_back(KnownField{what, type, element, dims, upper});
  }
  void Int(int16_t, const char* what) { Add(what, ValueType::int16); }
  void Single(float, const char* what) { Add(what, ValueType::single_real); }
  void Text(const std::string&, const char* what) { Add(what, ValueType::text); }
  void Any(const Scalar&, const char* what) { Add(what, std::nullopt); }
  template <class T, std::size_t N>
  void Fixed(const std::array<T, N>&, const char* what) {
    Add(what, ValueType::array, kElementOf<T>, 1, static_cast<int16_t>(N - 1));
  }
  void Shaped(const Array&, ValueType kind, std::size_t dims, const char* what) {
    Add(what, ValueType::array, kind, dims);
  }
};

}  // namespace

// Element type and number of dimensions of each work array, in block order. Both the minimal
// arrays and the check on reading use this table.
const std::array<WorkShape, kWorkArrayCount> kWorkShapes{{
    {I, 2}, {I, 2}, {T, 2}, {T, 2}, {T, 1}, {T, 1}, {T, 1}, {T, 1}, {R, 2}, {R, 1},
    {R, 1}, {I, 1}, {R, 2}, {R, 1}, {I, 1}, {T, 1}, {R, 1}, {R, 1}, {R, 1}, {R, 1}}};

// Only the vector that belongs to the type is filled; the others stay empty. The bounds are moved
// in first, because ElementCount works from them.
Array Array::Make(ValueType type, std::vector<Bound> bounds) {
  Array a;
  a.type = type;
  a.bounds = std::move(bounds);
  const std::size_t n = a.ElementCount();
  switch (type) {
    case ValueType::int16: a.ints.assign(n, 0); break;
    case ValueType::single_real: a.singles.assign(n, 0.0F); break;
    case ValueType::double_real: a.doubles.assign(n, 0.0); break;
    case ValueType::text:
    case ValueType::array: a.texts.assign(n, std::string{}); break;
  }
  return a;
}

Array Array::Minimal(ValueType type, std::size_t dimensions) {
  return Make(type, std::vector<Bound>(dimensions, Bound{}));
}

// The product of the lengths: 0..3 and 1..2 give 4 * 2 = 8. One reversed bound makes the whole
// array empty, while no bounds at all give 1.
std::size_t Array::ElementCount() const {
  std::size_t n = 1;
  for (const Bound& b : bounds) {
    if (b.upper < b.lower) return 0;
    n *= static_cast<std::size_t>(b.upper - b.lower + 1);
  }
  return n;
}

std::array<Array, 7> CommonBlock::DefaultReservedArrays() {
  std::array<Array, 7> out;
  for (std::size_t k = 0; k < out.size(); ++k) {
    out[k] = Array::Make(kReservedShapes[k].first, {Bound{0, kReservedShapes[k].second}});
  }
  return out;
}

std::array<Array, 3> CommonBlock::DefaultReservedArrays26() {
  return {Array::Minimal(R), Array::Minimal(I), Array::Minimal(T)};
}

std::array<Array, kWorkArrayCount> CommonBlock::MinimalWorkArrays() {
  std::array<Array, kWorkArrayCount> out;
  for (std::size_t k = 0; k < out.size(); ++k) {
    out[k] = Array::Minimal(kWorkShapes[k].type, kWorkShapes[k].dimensions);
  }
  return out;
}

std::span<const KnownField> KnownFields() {
  // Built on the first call and kept for the life of the program, so the returned span stays
  // valid. The default block is there just to be walked; its values are not used.
  static const std::vector<KnownField> fields = [] {
    Describer d;
    const CommonBlock block;
    VisitFields(block, d);
    return std::move(d.fields);
  }();
  return fields;
}

std::size_t KnownItemCount() { return KnownFields().size(); }

// The header states the number of values before any is written, so it relies on KnownFields for
// the known ones and on module_field_count for the rest. If that count does not match the values
// in module_fields, DecodeCommon refuses the result.
std::vector<uint8_t> EncodeCommon(const CommonBlock& b) {
  Writer w;
  w.Bytes(kCommonMagic);
  w.U16(kCommonFormatVersion);
  w.U32(static_cast<uint32_t>(KnownItemCount()) + b.module_field_count);
  FieldWriter fields{w};
  VisitFields(b, fields);
  w.Bytes(b.module_fields);
  return w.Take();
}

// Returns the block only if every byte is accounted for. The reason for a refusal goes to why,
// which may be null.
std::optional<CommonBlock> DecodeCommon(std::span<const uint8_t> bytes, std::string* why) {
  Reader r(bytes);
  CommonBlock b;
  auto fail = [&](const std::string& reason) -> std::optional<CommonBlock> {
    if (why) *why = reason;
    return std::nullopt;
  };

  // Ten bytes are the header: four of magic, two of version, four of count. The size is tested
  // first, since std::equal would otherwise read past a shorter block.
  if (bytes.size() < 10 || !std::equal(kCommonMagic.begin(), kCommonMagic.end(), bytes.begin())) {
    return fail("not a COMMON block (no PCCB header)");
  }
  // Steps over the magic through the Reader, so that positions in error texts count from the start
  // of the block.
  for (std::size_t k = 0; k < 4; ++k) (void)r.U8();
  const uint16_t version = r.U16();
  if (version != kCommonFormatVersion) {
    return fail("COMMON block format version " + std::to_string(version) + " not known");
  }
  const uint32_t count = r.U32();
  // More values than known are fine and become module fields. Fewer are refused, which also keeps
  // the subtraction below from wrapping.
  if (count < KnownItemCount()) return fail("COMMON block with too few values");

  FieldReader fields{r};
  VisitFields(b, fields);
  if (r.Failed()) return fail(r.Error());

  const std::size_t tail_start = r.Position();
  b.module_field_count = count - static_cast<uint32_t>(KnownItemCount());
  // The count may claim billions of values, but the loop ends at the first one for which no bytes
  // are left.
  for (uint32_t k = 0; k < b.module_field_count && !r.Failed(); ++k) r.SkipValue();
  if (r.Failed()) return fail(r.Error());
  if (r.Remaining() != 0) {
    r.Fail("bytes after the last value");
    return fail(r.Error());
  }
  // Keeps the further values as the bytes they came in, so EncodeCommon can pass them on unchanged
  // without knowing what they mean.
  const auto tail = r.Slice(tail_start, bytes.size());
  b.module_fields.assign(tail.begin(), tail.end());
  return b;
}

// Puts the work arrays back to their smallest shapes and empties the work text. work_integer and
// all other fields keep their values.
void RenewWorkArrays(CommonBlock& block) {
  block.work_arrays = CommonBlock::MinimalWorkArrays();
  block.work_text.clear();
}

}  // namespace launcher
