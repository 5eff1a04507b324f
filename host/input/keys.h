// PC keys as the BIOS stores them in its keyboard buffer, and the key notation of scripts.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace host {

struct KeyPair {
  uint8_t ascii = 0;
  uint8_t scan = 0;
  bool operator==(const KeyPair&) const = default;
};

enum class Modifier : uint8_t { none, shift, ctrl, alt };

// The pair a US PC keyboard gives for a printable ASCII character (32-126), or for the
// control characters a keyboard types alone (BS, Tab, CR, Esc); false for anything else.
bool ascii_key(uint8_t c, KeyPair& out);
// The pair of a named key with a modifier: name is a key name of the notation ("Enter",
// "F7", "PgUp", "Home") or one letter, digit or punctuation character. False when the PC
// keyboard has no such combination (Ctrl-5, Alt-Ins on an old keyboard are fine; Ctrl-5 is not).
bool named_key(std::string_view name, Modifier mod, KeyPair& out);
// The key that types character u of a text given whole (a paste, what an input method
// composed): a tab Tab, printable ASCII its key, a no-break space a blank, a character of code
// page 437 beyond ASCII its byte with scan 0, as the BIOS stores an Alt+keypad code. False for
// what no key types as text: control characters (line breaks are the caller's: CR, LF and
// CR LF each one Enter), the code page's pictures of control codes (U+263A is byte 1, Ctrl-A),
// which would edit or command instead of typing, and characters the code page lacks.
bool text_key(char32_t u, KeyPair& out);
// A full key name with its modifier, "Ctrl-Home", "Alt-F10", "Shift-Tab", "x".
bool parse_key_name(std::string_view name, KeyPair& out);
// The other way: the named key and modifier that give k ("Home" and ctrl for Ctrl-Home, "X"
// and alt for Alt-X, "Enter" and none), the first of named_key's names that does; false for
// a pair no named key gives (a character of code page 437 typed with scan 0, {Key 0 0}). Ask
// about a printable character's own pair first: it types itself, whatever this says of it.
bool key_name(KeyPair k, std::string_view& name, Modifier& mod);

// One step of a key script.
struct ScriptItem {
  enum class Kind : uint8_t { key, wait, dump, shot, click, wheel, power_off };
  Kind kind = Kind::key;
  KeyPair key;
  std::string file;  // dump, shot
  uint32_t ms = 0;   // wait: let this long pass after the item before it, then wait as {Wait}
  int row = 0, column = 0;  // click: the cell, from 1
  int steps = 0;            // wheel: positive toward the user
  bool operator==(const ScriptItem&) const = default;
};

// The shortest notation that types k: the character itself, a braced name, or {Key A S}.
// parse_keys reads it back to the same pair.
std::string key_notation(KeyPair k);

// Parses the key notation: literal characters (UTF-8; a character of code page 437 above 127
// is typed as the BIOS types an Alt+keypad code, with scan 0; line breaks are layout and type
// nothing), "{{" for a literal "{", and braced names: {Enter} {Esc} {Tab} {Shift-Tab}
// {Backspace} {Space} {F1}..{F12} with Shift-, Ctrl- or Alt-, {Up} {Down} {Left} {Right}
// {Home} {End} {PgUp} {PgDn} {Ins} {Del} alone and with Ctrl- or Alt-, {Ctrl-A}, {Alt-X},
// {Alt-1}, a name followed by a count ({Down 3}), {Key ASCII SCAN} for any pair, {Wait},
// {Wait Nms} (the time a recorded key was typed after the one before it), {Dump FILE},
// {Shot FILE.png} (or .html), and the mouse: {Click R,C} (the left button pressed and
// released on row R 1-25, column C 1-80) and {Wheel +N} or {Wheel -N} (N steps toward or
// away from the user, 1-10000), and {PowerOff}: the machine powers off there, as the host
// menu's power-off does (status 0). Names are not case-sensitive. On an error nothing is
// appended and error names the offending part.
bool parse_keys(std::string_view text, std::vector<ScriptItem>& out, std::string& error);

// The braced words of the notation as the documents write them, from the tables parse_keys
// and key_notation read: the keys by name ("Enter" … "Del", "F1" … "F12"), the modifiers
// before a name ("Shift-", "Ctrl-", "Alt-") and the steps that are no key ("Wait", "Dump",
// "Shot", "Click", "Wheel", "Key", "PowerOff"). The manual's test holds the documents to them.
struct NotationWords {
  std::span<const std::string_view> keys, modifiers, steps;
};
NotationWords notation_words();

}  // namespace host
