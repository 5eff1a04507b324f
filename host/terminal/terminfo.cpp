// Kept apart: term.h defines a macro for every capability name.
#include "terminfo.h"

#include <curses.h>
#include <langinfo.h>
#include <locale.h>
#include <term.h>

#include <array>
#include <cstdlib>
#include <string_view>

namespace host {
namespace {

// Padding ($<5>) matters to real VT100s at low speeds only; the output is written as it comes.
std::string without_padding(const char* s) {
  std::string out;
  // NOLINTNEXTLINE(performance-no-int-to-ptr): (char*)-1 is terminfo's "no such string"
  if (s == nullptr || s == reinterpret_cast<char*>(-1)) return out;
  for (std::string_view v(s); !v.empty();) {
    if (v.starts_with("$<")) {
      const auto end = v.find('>');
      if (end != std::string_view::npos) {
        v.remove_prefix(end + 1);
        continue;
      }
    }
    out += v.front();
    v.remove_prefix(1);
  }
  return out;
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

bool locale_is_utf8() {
  // Asked of the user's locale and put back at once: the rest of pchost runs in the C locale.
  const char* before = ::setlocale(LC_CTYPE, nullptr);
  const std::string saved = before != nullptr ? before : "C";
  if (::setlocale(LC_CTYPE, "") == nullptr) return false;
  const std::string_view codeset = ::nl_langinfo(CODESET);
  const bool yes = codeset == "UTF-8" || codeset == "utf8";
  ::setlocale(LC_CTYPE, saved.c_str());
  return yes;
}

}  // namespace

TermFacts read_term_facts() {
  TermFacts f = term_facts(env("TERM"), locale_is_utf8());
  f.colorterm = env("COLORTERM");
  f.no_color = env("NO_COLOR");
  f.forced_colours = env("PCHOST_COLORS");
  f.tmux = !env("TMUX").empty();
  return f;
}

TermFacts term_facts(const std::string& term, bool utf8_locale) {
  TermFacts f;
  f.term = term;
  f.utf8_locale = utf8_locale;
  int err = 0;
  if (f.term.empty() || setupterm(f.term.c_str(), -1, &err) != OK) return f;
  f.entry = true;
  auto str = [](const char* name) { return without_padding(tigetstr(name)); };
  f.colors = tigetnum("colors");
  f.bce = tigetflag("bce") > 0;
  f.ccc = tigetflag("ccc") > 0;
  f.xt = tigetflag("XT") > 0;
  f.cup = str("cup");
  f.hpa = str("hpa");
  f.ech = str("ech");
  f.civis = str("civis");
  f.cnorm = str("cnorm");
  f.smcup = str("smcup");
  f.rmcup = str("rmcup");
  f.smam = str("smam");
  f.rmam = str("rmam");
  f.acsc = str("acsc");
  f.smacs = str("smacs");
  f.rmacs = str("rmacs");
  f.initc = str("initc");
  f.oc = str("oc");
  f.clear = str("clear");
  f.sgr0 = str("sgr0");
  f.kmous = str("kmous");
  f.xm = str("XM");
  f.be = str("BE");
  f.bd = str("BD");
  del_curterm(cur_term);
  cur_term = nullptr;
  return f;
}

std::string expand_capability(const std::string& cap, std::initializer_list<int> params) {
  std::array<int, 9> p{};
  size_t i = 0;
  for (const int v : params)
    if (i < p.size()) p[i++] = v;
  const char* s = tiparm(cap.c_str(), p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8]);
  return s != nullptr ? s : "";
}

}  // namespace host
