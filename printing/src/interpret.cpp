// The printer model behind the text and PDF conversions: a carriage, a line and a page, and the
// few modes a printer definition switches.
#include <algorithm>
#include <charconv>

#include "machine/cp437.h"
#include "machine/decimal.h"
#include "printing/convert.h"

namespace printing {
namespace {

constexpr unsigned char kEsc = 0x1B;
constexpr unsigned char kSi = 0x0F;
constexpr unsigned char kDc2 = 0x12;

class Printer {
 public:
  explicit Printer(int lines_per_page) : lines_per_page_(lines_per_page) {}

  bool emphasized = false;     // Epson ESC E
  bool double_strike = false;  // Epson ESC G: darker, so it is shown as bold too
  bool pcl_bold = false;       // PCL stroke weight
  bool condensed = false;

  void reset() { emphasized = double_strike = pcl_bold = condensed = false; }
  bool page_has_ink() const { return !page_.lines.empty(); }

  void print(unsigned char c) {
    const int w = pitch();
    if (x_ + w > kCarriageUnits) new_line();
    const char32_t ch = machine::cp437_glyph(c);
    if (ch != U' ') {
      if (page_.lines.size() <= static_cast<std::size_t>(line_))
        page_.lines.resize(static_cast<std::size_t>(line_) + 1);
      page_.lines[static_cast<std::size_t>(line_)].push_back(
          {x_, column_, ch, emphasized || double_strike || pcl_bold, condensed});
    }
    x_ += w;
    ++column_;
  }
  void carriage_return() { x_ = column_ = 0; }
  void new_line() {
    carriage_return();
    if (++line_ >= lines_per_page_ && lines_per_page_ > 0) end_page();
  }
  void back() {
    if (column_ == 0) return;
    --column_;
    x_ = std::max(0, x_ - pitch());
  }
  void tab() {
    const int stop = 8 * pitch();
    const int x = (x_ / stop + 1) * stop;
    if (x >= kCarriageUnits) return;  // past the last stop a printer ignores it
    x_ = x;
    column_ = (column_ / 8 + 1) * 8;
  }
  void end_page() {
    doc_.pages.push_back(std::move(page_));
    page_ = {};
    line_ = 0;
    carriage_return();
  }
  Document finish() {
    if (page_has_ink()) end_page();
    return std::move(doc_);
  }

 private:
  int pitch() const { return condensed ? kCondensedUnits : kPicaUnits; }

  int lines_per_page_;
  Document doc_;
  Page page_;
  int line_ = 0;
  int x_ = 0;
  int column_ = 0;
};

std::size_t byte_at(std::string_view s, std::size_t i) {
  return i < s.size() ? static_cast<unsigned char>(s[i]) : 0;
}

// Epson commands by the parameters they take, where the count is all there is to them:
// underline, double width, spacing, margins, character tables, typefaces, ...
constexpr std::string_view kOneByte = "-WwxkSUpqrRtJjA3+NQlaIis/% hm";
constexpr std::string_view kTwoBytes = "$\\fec";  // positions, pitch and spacing in units
constexpr std::string_view kThreeBytes = "X:";
constexpr std::string_view kCountedData = "KLYZ";  // graphics: n1, n2, then n1 + 256 n2 bytes

// An Epson escape sequence at i: honours bold and condensed, and returns where the next byte
// is, past the command's parameters and any graphics data they announce.
std::size_t escp_escape(std::string_view s, std::size_t i, Printer& p) {
  const std::size_t cmd = byte_at(s, i + 1);
  const auto param = [&](std::size_t k) { return byte_at(s, i + 1 + k); };
  const auto until_nul = [&](std::size_t from) {
    while (from < s.size() && s[from] != '\0') ++from;
    return from + 1;
  };
  const auto in = [&](std::string_view commands) {
    return cmd != 0 && commands.find(static_cast<char>(cmd)) != std::string_view::npos;
  };
  if (in(kOneByte)) return i + 3;
  if (in(kTwoBytes)) return i + 4;
  if (in(kThreeBytes)) return i + 5;
  if (in(kCountedData)) return i + 4 + param(1) + 256 * param(2);
  switch (cmd) {
    case '@': p.reset(); return i + 2;
    case 'E': p.emphasized = true; return i + 2;
    case 'F': p.emphasized = false; return i + 2;
    case 'G': p.double_strike = true; return i + 2;
    case 'H': p.double_strike = false; return i + 2;
    case kSi: p.condensed = true; return i + 2;
    case '!': {
      const std::size_t n = param(1);
      p.emphasized = (n & 0x08) != 0;
      p.double_strike = (n & 0x10) != 0;
      p.condensed = (n & 0x04) != 0;
      return i + 3;
    }
    case 'C': return param(1) == 0 ? i + 4 : i + 3;  // page length in lines, or NUL and inches
    case '*': {  // bit image: m, then the columns, 1, 3 or 6 bytes each by the density
      const std::size_t m = param(1);
      const std::size_t per = m < 32 ? 1 : (m < 64 ? 3 : 6);
      return i + 5 + per * (param(2) + 256 * param(3));
    }
    case '^': return i + 5 + 2 * (param(2) + 256 * param(3));
    case '(': return i + 5 + param(2) + 256 * param(3);  // ESC/P2: a letter, a length, data
    case 'D':
    case 'B': return until_nul(i + 2);  // tab stops up to a NUL
    case 'b': return until_nul(i + 3);
    case '&': return i + 5;  // user characters; their patterns are not followed
    default: return i + 2;
  }
}

bool pcl_value_char(char c) { return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; }

double pcl_value(std::string_view v) {
  if (v.starts_with('+')) v.remove_prefix(1);
  double d = 0;
  machine::parse_decimal(v.data(), v.data() + v.size(), d);
  return d;
}

// A PCL escape at i: ESC and one character, or ESC, a parameterised character, an optional
// group character, then values each with its parameter character, lower case while more follow.
std::size_t pcl_escape(std::string_view s, std::size_t i, Printer& p) {
  const std::size_t x = byte_at(s, i + 1);
  if (x < 0x21 || x > 0x2F) {
    if (x == 'E') {  // the reset prints a page it is in the middle of
      if (p.page_has_ink()) p.end_page();
      p.reset();
    }
    return i + 2;
  }
  std::size_t j = i + 2;
  std::size_t group = 0;
  if (byte_at(s, j) >= 0x60 && byte_at(s, j) <= 0x7E) group = byte_at(s, j++);
  while (j < s.size()) {
    const std::size_t from = j;
    while (j < s.size() && pcl_value_char(s[j])) ++j;
    const double value = pcl_value(s.substr(from, j - from));
    const std::size_t c = byte_at(s, j);
    const bool last = c >= 0x40 && c <= 0x5E;
    if (!last && (c < 0x60 || c > 0x7E)) return j;  // broken off: the byte is read as itself
    ++j;
    const std::size_t param = last ? c : c - 0x20;
    if (x == '(' && group == 's' && param == 'B') p.pcl_bold = value > 0;
    if (x == '(' && group == 's' && param == 'H') p.condensed = value > 15;
    if (x == '&' && group == 'k' && param == 'S') p.condensed = value == 2;
    if (x == '&' && group == 'l' && param == 'H' && value == 0) p.end_page();
    // Binary data follows: fonts and raster rows (#W), transparent print data (ESC & p #X).
    if (param == 'W' || (x == '&' && group == 'p' && param == 'X'))
      j += value > 0 ? static_cast<std::size_t>(std::min(value, 1e9)) : 0;
    if (last) break;
  }
  return j;
}

// A PCL parameterised sequence, which Epson's language does not have in this form: ESC, one of
// & * ( ), then a group letter and a value, or for ( and ) a symbol set's number.
bool pcl_at(std::string_view s, std::size_t i) {
  const std::size_t x = byte_at(s, i + 1);
  const std::size_t g = byte_at(s, i + 2);
  const bool digit = g >= '0' && g <= '9';
  if ((x == '(' || x == ')') && digit) return true;
  if (x != '&' && x != '*' && x != '(' && x != ')') return false;
  return g >= 'a' && g <= 'z' && pcl_value_char(static_cast<char>(byte_at(s, i + 3)));
}

}  // namespace

Dialect detect_dialect(std::string_view job) {
  for (std::size_t i = job.find(static_cast<char>(kEsc)); i != std::string_view::npos;
       i = job.find(static_cast<char>(kEsc), i + 1)) {
    if (pcl_at(job, i)) return Dialect::pcl;
  }
  return Dialect::escp;
}

Document interpret(std::string_view job, int lines_per_page) {
  const bool pcl = detect_dialect(job) == Dialect::pcl;
  Printer p(lines_per_page);
  for (std::size_t i = 0; i < job.size();) {
    const auto c = static_cast<unsigned char>(job[i]);
    if (c == kEsc) {
      i = std::min(job.size(), pcl ? pcl_escape(job, i, p) : escp_escape(job, i, p));
      continue;
    }
    ++i;
    switch (c) {
      case '\r': p.carriage_return(); break;
      case '\n':
      case '\v': p.new_line(); break;
      case '\f': p.end_page(); break;
      case '\b': p.back(); break;
      case '\t': p.tab(); break;
      case kSi:
        if (!pcl) p.condensed = true;
        break;  // on PCL: the primary font, dropped
      case kDc2:
        if (!pcl) p.condensed = false;
        break;
      default:
        if (c >= 0x20 && c != 0x7F) p.print(c);
        break;
    }
  }
  return p.finish();
}

std::string to_text(const Document& doc) {
  std::string out;
  for (std::size_t n = 0; n < doc.pages.size(); ++n) {
    if (n > 0) out += '\f';
    for (const Line& line : doc.pages[n].lines) {
      std::u32string cells;
      for (const Glyph& g : line) {
        const auto at = static_cast<std::size_t>(g.column);
        if (cells.size() <= at) cells.resize(at + 1, U' ');
        // Underlining by overprinting keeps the text it underlines.
        if (g.ch != U'_' || cells[at] == U' ') cells[at] = g.ch;
      }
      for (const char32_t ch : cells) machine::append_utf8(out, ch);
      out += '\n';
    }
  }
  return out;
}

}  // namespace printing
