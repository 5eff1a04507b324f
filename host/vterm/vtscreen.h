// A Linux program's terminal as the PC's text screen. libvterm reads what the program writes
// (an xterm's control sequences, in UTF-8) into its 80x25 cells; each cell is shown as a
// character of code page 437 and a PC attribute. The other way, the PC's keys and mouse become
// what an xterm sends, in the modes the program set (cursor keys, keypad, mouse reports).
// Pure: bytes come in by feed() and go out by take_output(); the pseudo-terminal around it
// is pcterm.h's.
//
// How cells look on the PC, where its text attributes cannot show what a terminal can:
// - Colours: the 16 ANSI colours are the PC's 16 (ANSI 1, red, is the PC's 4), the terminal's
//   default colours the PC's 7 on 0; a 256-colour index or a direct colour is the nearest of
//   the 16 (of the 8 background colours behind text: bit 7 of an attribute is blink). A
//   bright background colour is its dark one.
// - Bold is the intensity bit (a bright foreground), blink bit 7, reverse swaps the two colours
//   (the intensity stays with the foreground, since a background has none). Underline and
//   italic cannot be drawn on a colour adapter: as on the Linux console, which shows a PC's
//   text screen too, text in the default colour is cyan when underlined and green when in
//   italics; text of a colour of its own keeps it. On a monochrome adapter colours are
//   dropped: underline is attribute 01h, reverse 70h, bold and blink add their bits.
// - Characters: code page 437 where it has the character (an accented letter written as a
//   letter and a combining accent is composed first); else the nearest: lines and corners of
//   the box-drawing set the PC lacks (heavy, rounded, dashed) as its single lines, partial
//   blocks and Braille as the nearest block or shade, typographic quotes and dashes as ASCII,
//   arrows and triangles as the PC's, a letter with an accent the PC lacks as the letter (ő as
//   o; ł, ø, đ as l, o, d), a compatibility form as its plain one (Ａ as A, ﬁ as f). What has
//   none of these is
//   shown as '?', a character two cells wide as '?' and a blank.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "keys.h"
#include "screen.h"
#include "termkeys.h"

namespace host {

class VtScreen {
 public:
  // Whether libvterm, which pchost loads with the first Linux program it shows on the PC's
  // screen (machine/library.h), is there; why not in error. A VtScreen is made only then.
  static bool available(std::string& error);
  // mono: attributes by the monochrome adapter's rules.
  explicit VtScreen(bool mono = false);
  ~VtScreen();
  VtScreen(const VtScreen&) = delete;
  VtScreen& operator=(const VtScreen&) = delete;

  // What the program wrote, in pieces as they come (a sequence may be cut anywhere).
  void feed(std::string_view bytes);
  // The screen as the PC's text page: 80x25 cells, each its character and attribute.
  std::array<uint8_t, kTextBytes> text() const;
  int cursor_row() const;
  int cursor_col() const;
  bool cursor_visible() const;
  // Bells rung (BEL) since the last call.
  int take_bells();

  // A PC key, the pair as the BIOS stores it: what an xterm sends for that key goes to the
  // output, with the cursor-key and keypad modes the program set. A control character is sent
  // as itself (Ctrl-C as 03h, Ctrl-I as a tab), a character of code page 437 as its UTF-8, and
  // Ctrl-Backspace as BS (08h) as xterm sends it. False, with nothing sent, for a pair no key
  // of a PC keyboard gives.
  bool key(KeyPair k);
  // The pointer moved or a button changed on a cell of the screen: reported to the program as
  // the mouse mode and encoding it asked for (X10, normal, button or any-motion tracking;
  // UTF-8, SGR or urxvt coordinates), nothing when it asked for none.
  void mouse(const MouseEvent& e);
  bool mouse_wanted() const;
  // What the terminal sends the program: keys, mouse reports, the answers to its queries.
  std::string take_output();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The character of code page 437 a cell of these code points (a base and its combining marks)
// is shown as: itself, else the nearest, else '?'. An empty cell is a blank.
uint8_t cp437_nearest(std::span<const char32_t> chars);
// The nearest PC colour (0-15, or 0-7 for a background) to a 24-bit colour 0xRRGGBB.
uint8_t nearest_pc_colour(uint32_t rgb, bool background);

}  // namespace host
