#include "common/control_file.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "machine/decimal.h"

namespace common {

std::optional<std::string> TextLines::next_line() {
  if (pos_ >= text_.size()) return std::nullopt;
  std::size_t end = text_.find('\n', pos_);
  std::string line;
  if (end == std::string::npos) {
    line = text_.substr(pos_);
    pos_ = text_.size();
  } else {
    line = text_.substr(pos_, end - pos_);
    pos_ = end + 1;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

ControlSettings::ControlSettings()
    : mono_row(kMonoRow), colour_row(kColourRow), printer_controls{} {
  // Printers 0 and 1 eject a page with a form feed unless the site says otherwise.
  printer_controls[3][0] = "\f";
  printer_controls[3][1] = "\f";
}

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// A whole field as a decimal number: optional sign, digits with an optional point, optional
// exponent. Nothing else may stand in the field.
std::optional<double> parse_number(std::string_view s) {
  s = trim(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  double v = 0;
  auto [end, ec] = machine::parse_decimal(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Longest leading number of a text, as VAL takes it; 0 when there is none.
double leading_number(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double v = 0;
  auto [end, ec] = machine::parse_decimal(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || !std::isfinite(v)) return 0;
  (void)end;
  return v;
}

class FieldReader {
 public:
  explicit FieldReader(LineSource& src) : src_(src) {}

  int line_number() const { return line_no_; }

  std::optional<std::string> read_line() {
    if (!fetch()) return std::nullopt;
    std::string rest = line_.substr(pos_);
    have_ = false;
    return rest;
  }

  std::optional<std::string> read_field() {
    if (!fetch()) return std::nullopt;
    const std::size_t comma = line_.find(',', pos_);
    std::string field;
    if (comma == std::string::npos) {
      field = line_.substr(pos_);
      have_ = false;
    } else {
      field = line_.substr(pos_, comma - pos_);
      pos_ = comma + 1;
      // A comma that ends the line closes the group; the line end is not a further field.
      if (pos_ >= line_.size()) have_ = false;
    }
    return std::string(trim(field));
  }

  // Set when a line or the file goes past its bound; nothing more is read then.
  std::optional<ControlError> fault;

 private:
  bool fetch() {
    if (have_) return true;
    if (fault) return false;
    auto next = src_.next_line();
    if (!next) return false;
    ++line_no_;
    bytes_ += next->size() + 2;
    static_assert(kMaxControlLine == 4096 && kMaxControlBytes == 262'144,
                  "the messages name the bounds");
    if (next->size() > kMaxControlLine) return refuse("longer than 4,096 characters");
    if (bytes_ > kMaxControlBytes) return refuse("the file goes on past 262,144 bytes");
    line_ = std::move(*next);
    pos_ = 0;
    have_ = true;
    return true;
  }

  bool refuse(const std::string& why) {
    fault = ControlError{line_no_, "CONTROL.FIL line " + std::to_string(line_no_) + ": " + why};
    return false;
  }

  LineSource& src_;
  std::string line_;
  std::size_t pos_ = 0;
  bool have_ = false;
  int line_no_ = 0;
  std::size_t bytes_ = 0;
};

class Items {
 public:
  explicit Items(LineSource& src) : r_(src) {}

  std::optional<ControlError> error;

  bool line(std::string& out) {
    if (error) return false;
    auto l = r_.read_line();
    if (!l) return stopped();
    out = std::move(*l);
    return true;
  }

  bool integer(int16_t& out, long lo, long hi, const char* what) {
    if (error) return false;
    auto f = r_.read_field();
    if (!f) return stopped();
    auto v = parse_number(*f);
    if (!v) return fail(std::string("a number for ") + what, *f);
    // Integer fields round a fraction to the nearest whole number, ties to even, as INPUT # does.
    const double whole = machine::nearest_even(*v);
    if (whole < static_cast<double>(lo) || whole > static_cast<double>(hi)) {
      return fail(std::string("a number from ") + std::to_string(lo) + " to " + std::to_string(hi) +
                      " for " + what,
                  *f);
    }
    out = static_cast<int16_t>(whole);
    return true;
  }

  bool single(float& out, const char* what) {
    if (error) return false;
    auto f = r_.read_field();
    if (!f) return stopped();
    auto v = parse_number(*f);
    if (!v) return fail(std::string("a number for ") + what, *f);
    if (std::fabs(*v) > static_cast<double>(std::numeric_limits<float>::max())) {
      return fail(std::string("a single-precision number for ") + what, *f);
    }
    out = static_cast<float>(*v);
    return true;
  }

 private:
  // The end of the file keeps the defaults; a bound passed is an error.
  bool stopped() {
    error = r_.fault;
    return false;
  }

  bool fail(const std::string& expected, const std::string& found) {
    error =
        ControlError{r_.line_number(), "CONTROL.FIL line " + std::to_string(r_.line_number()) +
                                           ": expected " + expected + ", found \"" + found + "\""};
    return false;
  }

  FieldReader r_;
};

constexpr long kMinInt = std::numeric_limits<int16_t>::min();
constexpr long kMaxInt = std::numeric_limits<int16_t>::max();

bool read_all(Items& in, ControlSettings& s) {
  if (!in.line(s.control_text)) return false;
  std::string drive;
  if (!in.line(drive)) return false;
  s.data_drive_setting = drive;
  for (std::string& d : s.output_devices) {
    if (!in.line(d)) return false;
  }
  // -1 leaves the colour unset; anything else goes to the 320x200 mode's colour select.
  if (!in.integer(s.logo_background, -1, 15, "the logo background")) return false;
  if (!in.integer(s.logo_palette, -1, 255, "the logo palette")) return false;
  if (!in.line(s.reverse_video)) return false;
  if (!in.single(s.version, "the version number")) return false;
  for (int16_t& n : s.control_numbers) {
    if (!in.integer(n, kMinInt, kMaxInt, "a control number")) return false;
  }
  for (int16_t& a : s.mono_row) {
    if (!in.integer(a, 0, 255, "a monochrome attribute")) return false;
  }
  for (int16_t& a : s.colour_row) {
    if (!in.integer(a, 0, 255, "a colour attribute")) return false;
  }
  for (std::size_t p = 0; p < 4; ++p) {
    if (!in.line(s.printer_names[p])) return false;
    for (std::size_t c = 0; c < 14; ++c) {
      std::string line;
      if (!in.line(line)) return false;
      s.printer_controls[c][p] = code_line(line);
    }
  }
  std::string ignored;
  if (!in.line(ignored)) return false;
  return in.integer(s.control_number5, kMinInt, kMaxInt, "control number 5");
}

}  // namespace

std::optional<ControlError> read_control_file(LineSource& lines, ControlSettings& settings) {
  Items in(lines);
  read_all(in, settings);
  return in.error;
}

std::string code_line(std::string_view line) {
  std::string out;
  if (line.empty()) return out;
  std::size_t start = 0;
  while (start <= line.size()) {
    std::size_t comma = line.find(',', start);
    if (comma == std::string_view::npos) comma = line.size();
    const std::string_view item = line.substr(start, comma - start);
    if (!item.empty() && item.front() == '_') {
      out.append(item.substr(1));
    } else {
      // The whole number's remainder by 256, as fmod gives it: one from 2^63 up is a multiple
      // of 256 (a double that large steps by 2^11 at least); below that int64_t holds it.
      const double whole = machine::toward_zero(leading_number(item));
      const int64_t code =
          std::fabs(whole) < 9223372036854775808.0 ? static_cast<int64_t>(whole) % 256 : 0;
      out.push_back(static_cast<char>(static_cast<uint8_t>(code < 0 ? code + 256 : code)));
    }
    start = comma + 1;
  }
  return out;
}

std::string resolve_data_drive(const std::optional<std::string>& setting, int disk_kind,
                               std::string_view program_drive, std::string_view last_diskette) {
  if (!setting) return std::string(program_drive);
  if (*setting == "Default") {
    return std::string(disk_kind == 0 ? last_diskette : program_drive);
  }
  return *setting;
}

}  // namespace common
