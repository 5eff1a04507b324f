// Kept apart: term.h defines a macro for every capability name.
#include "terminfo.h"

#include <curses.h>
#include <term.h>

#include <cstdlib>
#include <string_view>

namespace host {

bool terminal_erases_in_background() {
  int err = 0;
  // Given err, setupterm returns ERR for an unknown terminal; with a null pointer there it would
  // print a message and exit the process.
  if (setupterm(nullptr, -1, &err) != OK) return false;
  const int bce = tigetflag("bce");
  const char* ech = tigetstr("ech");
  // tigetstr has two failure values: null for an absent capability, -1 for a name that is no
  // string capability.
  const bool yes = bce > 0 && ech != nullptr && ech != reinterpret_cast<char*>(-1);
  del_curterm(cur_term);
  return yes;
}

MouseSupport terminal_mouse() {
  int err = 0;
  if (setupterm(nullptr, -1, &err) != OK) return MouseSupport::none;
  auto string_cap = [](const char* name) -> std::string_view {
    const char* v = tigetstr(name);
    return v == nullptr || v == reinterpret_cast<char*>(-1) ? std::string_view() : v;
  };
  const std::string_view xm = string_cap("XM");
  const std::string_view kmous = string_cap("kmous");
  MouseSupport m = MouseSupport::none;
  if (xm.find("1006") != std::string_view::npos || kmous == "\x1b[<") m = MouseSupport::sgr;
  else if (!kmous.empty()) m = MouseSupport::ask;
  const char* term = std::getenv("TERM");
  if (m == MouseSupport::ask && term != nullptr && std::string_view(term).starts_with("linux"))
    m = MouseSupport::none;
  // The entry is freed only after the last use of xm and kmous, which view strings that belong to
  // it.
  del_curterm(cur_term);
  return m;
}

}  // namespace host
