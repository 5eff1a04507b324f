// Kept apart: term.h defines a macro for every capability name.
#include "terminfo.h"

#include <curses.h>
#include <term.h>

namespace host {

bool terminal_erases_in_background() {
  int err = 0;
  if (setupterm(nullptr, -1, &err) != OK) return false;
  const int bce = tigetflag("bce");
  const char* ech = tigetstr("ech");
  const bool yes = bce > 0 && ech != nullptr && ech != reinterpret_cast<char*>(-1);
  del_curterm(cur_term);
  return yes;
}

}  // namespace host
