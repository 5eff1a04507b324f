// What the terminal database says about the terminal named by TERM.
#pragma once

namespace host {

// True when the terminal erases (ECH) in the current background colour: terminfo bce with an
// ech string. False when TERM is unset or unknown, so output falls back to plain spaces.
bool terminal_erases_in_background();

}  // namespace host
