// What the terminal database says about the terminal named by TERM.
#pragma once

#include <cstdint>

namespace host {

enum class MouseSupport : uint8_t { none, sgr, ask };
// What the terminal database says about mouse reports: sgr when XM names mode 1006 or kmous is
// the SGR report's prefix; ask when it names another mouse (the terminal may answer a mode
// query for 1006); none without a mouse, when TERM is unset or unknown, and on the Linux
// console, which would print the query's last byte.
MouseSupport terminal_mouse();

// True when the terminal erases (ECH) in the current background colour: terminfo bce with an
// ech string. False when TERM is unset or unknown, so output falls back to plain spaces.
bool terminal_erases_in_background();

}  // namespace host
