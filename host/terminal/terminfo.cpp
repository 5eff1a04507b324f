// Kept apart: term.h defines a macro for every capability name.
#include "terminfo.h"

#include <curses.h>
#include <langinfo.h>
#include <locale.h>
#include <term.h>

#include <array>
#include <cstdlib>
#include <mutex>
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

// The terminal database's calls share one current terminal (cur_term) and one buffer: a
// server reads the entries of its clients' terminals one at a time.
std::mutex g_terminfo;

bool locale_is_utf8(const Environment& env) {
  // The locale env names, as setlocale(LC_CTYPE, "") would choose it, looked at without
  // touching the process's own: the rest of pchost runs in the C locale, and other threads
  // with it.
  const char* name = "C";
  std::string value;
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    value = env.get(var);
    if (!value.empty()) {
      name = value.c_str();
      break;
    }
  }
  const locale_t loc = ::newlocale(LC_CTYPE_MASK, name, nullptr);
  if (loc == nullptr) return false;
  const std::string_view codeset = ::nl_langinfo_l(CODESET, loc);
  const bool yes = codeset == "UTF-8" || codeset == "utf8";
  ::freelocale(loc);
  return yes;
}

}  // namespace

TermFacts read_term_facts(const Environment& env) {
  TermFacts f = term_facts(env.get("TERM"), locale_is_utf8(env));
  f.colorterm = env.get("COLORTERM");
  f.no_color = env.get("NO_COLOR");
  f.forced_colours = env.get("PCHOST_COLORS");
  f.tmux = !env.get("TMUX").empty();
  return f;
}

TermFacts term_facts(const std::string& term, bool utf8_locale) {
  TermFacts f;
  f.term = term;
  f.utf8_locale = utf8_locale;
  std::lock_guard lock(g_terminfo);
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
  std::lock_guard lock(g_terminfo);
  std::array<int, 9> p{};
  size_t i = 0;
  for (const int v : params)
    if (i < p.size()) p[i++] = v;
  const char* s = tiparm(cap.c_str(), p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8]);
  return s != nullptr ? s : "";
}

}  // namespace host
