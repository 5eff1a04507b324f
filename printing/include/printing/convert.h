// What a printer would have put on paper, read from the bytes a module sent it, for the queues
// and folders that take text or PDF instead of a printer's own language.
//
// The job is read as an Epson ESC/P printer reads it, or as a PCL one when it holds a PCL
// parameterised sequence (ESC & l 0 H, ESC ( s 3 B, ...), where ESC E is the reset rather than
// bold. Honoured: printable characters of code page 437 (20h-7Eh, 80h-FFh), CR, LF (which also
// returns the carriage, as DOS ends lines with CR LF and some programs with LF alone), VT as a
// line feed, FF and PCL's ESC & l 0 H as the end of a page, BS, HT (every eight characters), and
// the bold and condensed strings of a printer definition: ESC E / ESC F, ESC G / ESC H, ESC ! n
// (bits 3 and 4 bold, bit 2 condensed), SI or ESC SI / DC2 and ESC @ on Epson; ESC ( s #B
// (weight above 0 is bold), ESC ( s #H (a pitch above 15 characters an inch is condensed),
// ESC & k 2 S / 0 S and ESC E on PCL. Every other control character and sequence, with the
// parameters and graphics data it carries, is dropped. See docs/printing.md.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace printing {

// The printer's horizontal unit, 1/120 inch: a pica character (10 an inch) is 12, a condensed
// one (17.1 an inch) 7, and the carriage 8 inches, 80 pica or 137 condensed characters a line.
inline constexpr int kUnitsPerInch = 120;
inline constexpr int kPicaUnits = 12;
inline constexpr int kCondensedUnits = 7;
inline constexpr int kCarriageUnits = 960;
inline constexpr int kLinesPerInch = 6;

struct Glyph {
  int x = 0;       // from the line's start, in units
  int column = 0;  // characters from the line's start, whatever their pitch
  char32_t ch = U' ';
  bool bold = false;
  bool condensed = false;
  bool operator==(const Glyph&) const = default;
};
using Line = std::vector<Glyph>;  // in the order they were printed
struct Page {
  std::vector<Line> lines;  // line i is i sixths of an inch below the first
};
struct Document {
  std::vector<Page> pages;
};

enum class Dialect : uint8_t { escp, pcl };
Dialect detect_dialect(std::string_view job);

// Pages end at a form feed, and after lines_per_page lines when that is above 0 (the paper's
// length; a line past it goes on at the top of the next page, as on continuous forms). What
// follows the last form feed is a page only if something is printed on it, so a job that ends
// with a form feed has no blank page after it, and one with nothing to print has no pages.
Document interpret(std::string_view job, int lines_per_page = 0);

// UTF-8 text: one line a line, its characters at their columns, trailing blanks dropped; pages
// separated by a form feed. Where the carriage went back over a character, a later one shows
// instead, except a blank, which leaves it, and an underscore (underlining by overprinting
// keeps the text). Bold and condensed do not show in text.
std::string to_text(const Document& doc);

// Paper, in PostScript points.
struct Paper {
  double width = 0;
  double height = 0;
};
inline constexpr Paper kA4{595.28, 841.89};
inline constexpr Paper kLetter{612, 792};
// The paper of the user's LC_PAPER locale (A4 in most, Letter in the US and Canada); A4 when
// the locale says nothing.
Paper locale_paper();
// The lines that fit between the page's top and bottom margins of half an inch at six an inch:
// 64 on A4, 60 on Letter.
int lines_per_page(Paper paper);

struct PdfInfo {
  std::string title;   // the module's name
  std::string author;  // the user's
};
// A PDF of the pages, one a sheet of `paper`: DejaVu Sans Mono on the printer's grid (ten
// characters an inch, six lines, the 8-inch line centred across the sheet), its bold face for
// bold text, condensed text narrowed to its pitch. False with the reason when cairo fails.
// The fonts cairo and fontconfig load are kept until the process exits, and given back then
// (once no PDF is being drawn), so a leak checker finds them freed; a call during the exit
// waits for the process to end.
bool to_pdf(const Document& doc, Paper paper, const PdfInfo& info, std::string& pdf,
            std::string& error);

}  // namespace printing
