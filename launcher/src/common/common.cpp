#include "launcher/common.h"

#include <bit>
#include <cstring>
#include <limits>

namespace launcher {

namespace {

constexpr ValueType I = ValueType::Int16;
constexpr ValueType R = ValueType::Single;
constexpr ValueType T = ValueType::Text;

bool IsReal(ValueType t) { return t == ValueType::Single || t == ValueType::Double; }

// --- writing

class Writer {
 public:
  void U8(uint8_t v) { out_.push_back(v); }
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
  void RawSingle(float v) { U32(std::bit_cast<uint32_t>(v)); }
  void RawDouble(double v) { U64(std::bit_cast<uint64_t>(v)); }
  // Texts longer than a length word can say are cut; no program of the suite makes them.
  void RawText(std::string_view s) {
    const std::size_t n = std::min<std::size_t>(s.size(), std::numeric_limits<uint16_t>::max());
    U16(static_cast<uint16_t>(n));
    out_.insert(out_.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
  }

  void Int(int16_t v) {
    U8(static_cast<uint8_t>(ValueType::Int16));
    RawI16(v);
  }
  void Single(float v) {
    U8(static_cast<uint8_t>(ValueType::Single));
    RawSingle(v);
  }
  void Text(std::string_view s) {
    U8(static_cast<uint8_t>(ValueType::Text));
    RawText(s);
  }
  void Value(const Scalar& v) {
    if (const auto* i = std::get_if<int16_t>(&v)) {
      Int(*i);
    } else if (const auto* f = std::get_if<float>(&v)) {
      Single(*f);
    } else if (const auto* d = std::get_if<double>(&v)) {
      U8(static_cast<uint8_t>(ValueType::Double));
      RawDouble(*d);
    } else {
      Text(std::get<std::string>(v));
    }
  }
  void Arr(const Array& a) {
    U8(static_cast<uint8_t>(ValueType::Array));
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
        case ValueType::Int16: RawI16(k < a.ints.size() ? a.ints[k] : int16_t{0}); break;
        case ValueType::Single: RawSingle(k < a.singles.size() ? a.singles[k] : 0.0F); break;
        case ValueType::Double: RawDouble(k < a.doubles.size() ? a.doubles[k] : 0.0); break;
        case ValueType::Text:
        case ValueType::Array: RawText(k < a.texts.size() ? a.texts[k] : std::string_view{}); break;
      }
    }
  }
  template <std::size_t N>
  void TextArray(const std::array<std::string, N>& texts) {
    Array a = Array::Make(ValueType::Text, {Bound{0, static_cast<int16_t>(N - 1)}});
    for (std::size_t k = 0; k < N; ++k) a.texts[k] = texts[k];
    Arr(a);
  }
  void Bytes(std::span<const uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
  std::vector<uint8_t> Take() { return std::move(out_); }

 private:
  std::vector<uint8_t> out_;
};

// --- reading

class Reader {
 public:
  explicit Reader(std::span<const uint8_t> in) : in_(in) {}
  bool Failed() const { return !error_.empty(); }
  const std::string& Error() const { return error_; }
  std::size_t Position() const { return pos_; }
  std::size_t Remaining() const { return in_.size() - pos_; }
  void Fail(std::string why) {
    if (error_.empty()) error_ = std::move(why) + " at byte " + std::to_string(pos_);
  }
  std::span<const uint8_t> Slice(std::size_t from, std::size_t to) const {
    return in_.subspan(from, to - from);
  }

  uint8_t U8() {
    if (Failed() || Remaining() < 1) {
      Fail("block cut short");
      return 0;
    }
    return in_[pos_++];
  }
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
    if (Remaining() < n) {
      Fail("text cut short");
      return {};
    }
    std::string s(reinterpret_cast<const char*>(in_.data() + pos_), n);
    pos_ += n;
    return s;
  }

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
  int16_t Int(const char* what) { return Expect(ValueType::Int16, what) ? RawI16() : int16_t{0}; }
  float Single(const char* what) { return Expect(ValueType::Single, what) ? RawSingle() : 0.0F; }
  std::string Text(const char* what) { return Expect(ValueType::Text, what) ? RawText() : std::string{}; }

  Scalar AnyScalar(const char* what) {
    const ValueType t = Tag();
    switch (t) {
      case ValueType::Int16: return RawI16();
      case ValueType::Single: return RawSingle();
      case ValueType::Double: return RawDouble();
      case ValueType::Text: return RawText();
      case ValueType::Array: Fail(std::string("wrong type for ") + what); break;
    }
    return std::string{};
  }

  // The body of an array after its tag.
  Array ArrayBody() {
    Array a;
    const uint8_t type = U8();
    const uint8_t dims = U8();
    if (Failed()) return a;
    if (type < 1 || type > 4) {
      Fail("unknown array element type " + std::to_string(type));
      return a;
    }
    if (dims < 1 || dims > 8) {
      Fail("array with " + std::to_string(dims) + " dimensions");
      return a;
    }
    a.type = static_cast<ValueType>(type);
    a.bounds.clear();
    std::size_t count = 1;
    for (uint8_t d = 0; d < dims; ++d) {
      Bound b{RawI16(), RawI16()};
      if (Failed()) return a;
      if (b.upper < b.lower) {
        Fail("array bound below its lower bound");
        return a;
      }
      a.bounds.push_back(b);
      count *= static_cast<std::size_t>(b.upper - b.lower + 1);
      // Every element takes at least two bytes: a block that claims more than it holds is
      // refused before anything is allocated for it.
      if (count > Remaining() / 2) {
        Fail("array larger than the block");
        return a;
      }
    }
    for (std::size_t k = 0; k < count && !Failed(); ++k) {
      switch (a.type) {
        case ValueType::Int16: a.ints.push_back(RawI16()); break;
        case ValueType::Single: a.singles.push_back(RawSingle()); break;
        case ValueType::Double: a.doubles.push_back(RawDouble()); break;
        case ValueType::Text:
        case ValueType::Array: a.texts.push_back(RawText()); break;
      }
    }
    return a;
  }
  Array AnyArray(const char* what) { return Expect(ValueType::Array, what) ? ArrayBody() : Array{}; }

  // An array whose element kind and dimension count are fixed (reals of either precision).
  Array ShapedArray(ValueType kind, std::size_t dims, const char* what) {
    Array a = AnyArray(what);
    if (Failed()) return a;
    const bool kind_ok = IsReal(kind) ? IsReal(a.type) : a.type == kind;
    if (!kind_ok || a.bounds.size() != dims) Fail(std::string("wrong array shape for ") + what);
    return a;
  }

  template <std::size_t N>
  void TextArray(std::array<std::string, N>& out, const char* what) {
    Array a = ShapedArray(ValueType::Text, 1, what);
    if (Failed()) return;
    if (a.bounds[0] != Bound{0, static_cast<int16_t>(N - 1)}) {
      Fail(std::string("wrong bounds for ") + what);
      return;
    }
    for (std::size_t k = 0; k < N; ++k) out[k] = std::move(a.texts[k]);
  }

  // Skips one complete value of any type.
  void SkipValue() {
    const ValueType t = Tag();
    switch (t) {
      case ValueType::Int16: (void)RawI16(); break;
      case ValueType::Single: (void)RawSingle(); break;
      case ValueType::Double: (void)RawDouble(); break;
      case ValueType::Text: (void)RawText(); break;
      case ValueType::Array: (void)ArrayBody(); break;
    }
  }

 private:
  std::span<const uint8_t> in_;
  std::size_t pos_ = 0;
  std::string error_;
};

constexpr std::array<std::pair<ValueType, int16_t>, 7> kReservedShapes{{
    {T, 6}, {T, 4}, {T, 2}, {I, 2}, {T, 5}, {I, 5}, {T, 5}}};

}  // namespace

const std::array<WorkShape, kWorkArrayCount> kWorkShapes{{
    {I, 2}, {I, 2}, {T, 2}, {T, 2}, {T, 1}, {T, 1}, {T, 1}, {T, 1}, {R, 2}, {R, 1},
    {R, 1}, {I, 1}, {R, 2}, {R, 1}, {I, 1}, {T, 1}, {R, 1}, {R, 1}, {R, 1}, {R, 1}}};

Array Array::Make(ValueType type, std::vector<Bound> bounds) {
  Array a;
  a.type = type;
  a.bounds = std::move(bounds);
  const std::size_t n = a.ElementCount();
  switch (type) {
    case ValueType::Int16: a.ints.assign(n, 0); break;
    case ValueType::Single: a.singles.assign(n, 0.0F); break;
    case ValueType::Double: a.doubles.assign(n, 0.0); break;
    case ValueType::Text:
    case ValueType::Array: a.texts.assign(n, std::string{}); break;
  }
  return a;
}

Array Array::Minimal(ValueType type, std::size_t dimensions) {
  return Make(type, std::vector<Bound>(dimensions, Bound{}));
}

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

std::size_t KnownItemCount() {
  // rows 1-3, the seven reserved arrays, rows 5-11, four control numbers, rows 13-22,
  // rows 23-25, row 26, printer names, fourteen control arrays, four devices, row 30, group B
  return 3 + 7 + 7 + 4 + 10 + (4 + 2 + 2) + 3 + 1 + 14 + 4 + 1 + (kWorkArrayCount + 2);
}

std::vector<uint8_t> EncodeCommon(const CommonBlock& b) {
  Writer w;
  w.Bytes(kCommonMagic);
  w.U16(kCommonFormatVersion);
  w.U32(static_cast<uint32_t>(KnownItemCount()) + b.module_field_count);

  w.TextArray(b.key_table);
  {
    Array colours = Array::Make(I, {Bound{0, 24}});
    std::copy(b.colour_table.begin(), b.colour_table.end(), colours.ints.begin());
    w.Arr(colours);
  }
  w.TextArray(b.module_table);
  for (const Array& a : b.reserved_arrays) w.Arr(a);

  w.Int(b.first_run);
  w.Int(b.start_marker);
  w.Text(b.control_text);
  w.Single(b.version);
  w.Int(b.module_count);
  w.Int(b.module_number);
  w.Int(b.colour_display);
  for (int16_t n : b.control_numbers) w.Int(n);
  w.Int(b.control_number5);
  w.Int(b.reserved_int14);
  w.Int(b.handover1);
  w.Int(b.reserved_int16);
  w.Text(b.data_drive);
  w.Text(b.program_drive);
  w.Int(b.reserved_int19);
  w.Int(b.reserved_int20);
  w.Int(b.handover2);
  w.Text(b.date_text);
  for (const std::string& s : b.reserved_texts23) w.Text(s);
  for (int16_t n : b.reserved_ints24) w.Int(n);
  for (const std::string& s : b.reserved_texts25) w.Text(s);
  for (const Array& a : b.reserved_arrays26) w.Arr(a);
  w.TextArray(b.printer_names);
  for (const auto& control : b.printer_controls) w.TextArray(control);
  for (const std::string& s : b.output_devices) w.Text(s);
  w.Value(b.reserved_field30);

  for (const Array& a : b.work_arrays) w.Arr(a);
  w.Text(b.work_text);
  w.Int(b.work_integer);
  w.Bytes(b.module_fields);
  return w.Take();
}

std::optional<CommonBlock> DecodeCommon(std::span<const uint8_t> bytes, std::string* why) {
  Reader r(bytes);
  CommonBlock b;
  auto fail = [&](const std::string& reason) -> std::optional<CommonBlock> {
    if (why) *why = reason;
    return std::nullopt;
  };

  if (bytes.size() < 10 || !std::equal(kCommonMagic.begin(), kCommonMagic.end(), bytes.begin())) {
    return fail("not a COMMON block (no PCCB header)");
  }
  for (std::size_t k = 0; k < 4; ++k) (void)r.U8();
  const uint16_t version = r.U16();
  if (version != kCommonFormatVersion) {
    return fail("COMMON block format version " + std::to_string(version) + " not known");
  }
  const uint32_t count = r.U32();
  if (count < KnownItemCount()) return fail("COMMON block with too few values");

  r.TextArray(b.key_table, "the key table");
  {
    Array colours = r.ShapedArray(I, 1, "the colour table");
    if (!r.Failed() && colours.bounds[0] != Bound{0, 24}) r.Fail("wrong bounds for the colour table");
    if (!r.Failed()) std::copy(colours.ints.begin(), colours.ints.end(), b.colour_table.begin());
  }
  r.TextArray(b.module_table, "the module table");
  for (std::size_t k = 0; k < b.reserved_arrays.size(); ++k) {
    b.reserved_arrays[k] = r.ShapedArray(kReservedShapes[k].first, 1, "a reserved array");
  }

  b.first_run = r.Int("the first-run flag");
  b.start_marker = r.Int("the start marker");
  b.control_text = r.Text("the control text");
  b.version = r.Single("the version number");
  b.module_count = r.Int("the module count");
  b.module_number = r.Int("the module number");
  b.colour_display = r.Int("the colour display flag");
  for (int16_t& n : b.control_numbers) n = r.Int("a control number");
  b.control_number5 = r.Int("control number 5");
  b.reserved_int14 = r.Int("a reserved integer");
  b.handover1 = r.Int("hand-over word 1");
  b.reserved_int16 = r.Int("a reserved integer");
  b.data_drive = r.Text("the data drive");
  b.program_drive = r.Text("the program drive");
  b.reserved_int19 = r.Int("a reserved integer");
  b.reserved_int20 = r.Int("a reserved integer");
  b.handover2 = r.Int("hand-over word 2");
  b.date_text = r.Text("the date text");
  for (std::string& s : b.reserved_texts23) s = r.Text("a reserved text");
  for (int16_t& n : b.reserved_ints24) n = r.Int("a reserved integer");
  for (std::string& s : b.reserved_texts25) s = r.Text("a reserved text");
  {
    constexpr std::array<ValueType, 3> kinds{R, I, T};
    for (std::size_t k = 0; k < 3; ++k) {
      b.reserved_arrays26[k] = r.ShapedArray(kinds[k], 1, "a reserved array");
    }
  }
  r.TextArray(b.printer_names, "the printer names");
  for (auto& control : b.printer_controls) r.TextArray(control, "a printer control array");
  for (std::string& s : b.output_devices) s = r.Text("an output device");
  b.reserved_field30 = r.AnyScalar("the reserved field");

  for (std::size_t k = 0; k < kWorkArrayCount; ++k) {
    b.work_arrays[k] = r.ShapedArray(kWorkShapes[k].type, kWorkShapes[k].dimensions, "a work array");
  }
  b.work_text = r.Text("the work text");
  b.work_integer = r.Int("the work integer");
  if (r.Failed()) return fail(r.Error());

  const std::size_t tail_start = r.Position();
  b.module_field_count = count - static_cast<uint32_t>(KnownItemCount());
  for (uint32_t k = 0; k < b.module_field_count && !r.Failed(); ++k) r.SkipValue();
  if (r.Failed()) return fail(r.Error());
  if (r.Remaining() != 0) {
    r.Fail("bytes after the last value");
    return fail(r.Error());
  }
  const auto tail = r.Slice(tail_start, bytes.size());
  b.module_fields.assign(tail.begin(), tail.end());
  return b;
}

void RenewWorkArrays(CommonBlock& block) {
  block.work_arrays = CommonBlock::MinimalWorkArrays();
  block.work_text.clear();
}

}  // namespace launcher
