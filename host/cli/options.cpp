/*
 * Turns command-line words into checked settings and reports the first problem found as text in
 * error, with false as the result. parse_options does the main work: one pass over the words fills
 * a local Options, then checks that depend on several options together run, and out is assigned at
 * the very end, so a failed parse leaves it as it was. parse_attach reads its own few words and
 * passes what follows --new through parse_options as a session. Folders and input files are
 * resolved against the cwd passed in while parsing, but output files keep the name as typed until
 * outputs_from is called.
 */
#include "options.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <sstream>

#include "screen.h"

namespace host {
namespace {

// The whole text has to be a number: for "12x" from_chars stops at the x and the result is false,
// though v already holds 12. A minus sign is accepted, so callers check the range themselves.
bool parse_int(std::string_view s, int& v) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size() && !s.empty();
}

// Gives the index used for config.drives, A: being 0, so "c:" and "C:" both give 2. The casts
// matter because the ctype functions are undefined for negative char values.
bool parse_letter(std::string_view s, int& drive) {
  if (s.size() != 2 || s[1] != ':' || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  drive = std::toupper(static_cast<unsigned char>(s[0])) - 'A';
  return true;
}

// The month is checked before it indexes kDays. For 2024-02-29 the year is a leap year, so the
// limit is 28 + 1 and the day passes; for 2023 it stays 28 and the day fails.
bool valid_date(int y, int m, int d) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1980 || y > 2099 || m < 1 || m > 12 || d < 1) return false;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

// stat follows symbolic links, so a link to a folder counts as one. A path that cannot be
// examined, the empty one included, gives false.
bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Nothing ties this text to the parser: ranges, defaults and option names are repeated here by
// hand, such as the 1 to 4 of --diskettes or the default commands, so a change in parse_options
// needs one here too.
std::string usage_text() {
  return "usage: pchost [OPTIONS] [COMMAND ...]\n"
         "       pchost attach [--record FILE.cast] [NAME]\n"
         "       pchost attach [--record FILE.cast] --new [NAME] [OPTIONS ...]\n"
         "       pchost list\n"
         "       pchost session-server\n"
         "       pchost serve --users FILE --listen [ADDRESS:]PORT [OPTIONS] [COMMAND ...]\n"
         "Boots a virtual PC, runs each COMMAND as a DOS command line typed at its prompt\n"
         "(default: scrbuf, then start) and powers the machine off when they are done.\n"
         "attach brings a session back to this terminal (without NAME the one used last);\n"
         "with --new it starts the session first, as --session NAME OPTIONS would, when it\n"
         "does not run (without NAME it is named after drive C:'s folder). list shows your\n"
         "sessions, and session-server serves them (pchost starts it when needed). A DOS\n"
         "command of one of those names runs as pchost -- NAME.\n"
         "\n"
         "  --adapter mono|cga|ega|vga  display adapter (default vga)\n"
         "  --diskettes N               diskette drives, 1 to 4 (default 1)\n"
         "  --drive L:=DIR              map drive L to host folder DIR (repeatable);\n"
         "                              L:= alone: a diskette drive without a diskette,\n"
         "                              or no such fixed disk (default C:=.)\n"
         "  --boot L:                   current drive at boot (default C:)\n"
         "  --caps-lock, --num-lock, --scroll-lock   lock state at boot\n"
         "  --date YYYY-MM-DD           the machine's date\n"
         "  --prompt                    stay at a C:\\> prompt after the commands (EXIT ends)\n"
         "  --headless                  no terminal; keys from --keys or standard input\n"
         "  --keys TEXT|@FILE           keys to type, in the key notation (or from FILE)\n"
         "  --dump FILE                 write the last screen to FILE at power-off\n"
         "  --screenshot FILE.png|FILE.html   write a picture of the last screen at power-off\n"
         "  --record FILE.cast          write what the terminal is sent as an asciicast\n"
         "                              (headless: what an 80x25 xterm would be sent)\n"
         "  --record-keys FILE          write the keys typed, with their times, for --keys @FILE\n"
         "  --demo                      drive C: is the demo site (a copy of your own when\n"
         "                              the demo is installed)\n"
         "  --programs DIR              search DIR for programs too (repeatable; see also\n"
         "                              PCSUITE_PATH, folders separated by colons)\n"
         "  --web [ADDRESS:]PORT        serve the machine to browsers (default address 127.0.0.1)\n"
         "  --web-connections N         browser connections open at once (default 256)\n"
         "  --web-pages N               pages watching at once, of those (default 64)\n"
         "  --allow-host                let HOST run Linux commands even while --web serves\n"
         "                              an address other machines reach\n"
         "  --printer PORT=TARGET       print LPT1:, LPT2:, LPT3: to cups:QUEUE, a folder\n"
         "                              DIR/ or |COMMAND, optionally as text: or pdf:\n"
         "                              (repeatable; over the site's printers.conf)\n"
         "  --printer-idle SECONDS      end a job after so long without output (default 15;\n"
         "                              0: only when its program closes it or ends)\n"
         "  --session [NAME]            a session: the PC runs on when the terminal goes\n"
         "                              (F12 D detaches; pchost attach brings it back)\n"
         "  --detached                  start the session without a terminal\n"
         "  --idle-off TIME             power a session off after TIME unattached and\n"
         "                              untyped (45s, 30m, 8h, 2d; default 8h; 0: never)\n"
         "  --help, --version\n"
         "\n"
         "F12 opens the host menu (power off, redraw, screenshot, F12 for the PC) at any "
         "time.\nSee pchost(1) or docs/host.md.\n"
         "\n"
         "pchost passwd FILE USER   sets USER's password in a site's users file (see\n"
         "                          pcsuite-users(5) and pchost passwd --help)\n"
         "pchost serve ...          serves a site: a machine of their own for each person\n"
         "                          who logs in, in a browser (pchost serve --help)\n";
}

bool parse_web_address(std::string_view text, WebAddress& out, std::string& error,
                       std::string_view option) {
  std::string_view addr = "127.0.0.1", port_text = text;
  bool v6 = false;
  // Splitting at the last colon lets "[::1]:80" come apart as "[::1]" and "80". An IPv6 address
  // without brackets is then tried as IPv4 and refused, and so is the empty address of ":8080".
  if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
    addr = text.substr(0, colon);
    port_text = text.substr(colon + 1);
    if (addr.size() >= 2 && addr.front() == '[' && addr.back() == ']') {
      addr = addr.substr(1, addr.size() - 2);
      v6 = true;
    }
    if (addr == "localhost") addr = "127.0.0.1";
  }
  int p = -1;
  if (!parse_int(port_text, p) || p < 0 || p > 65535) {
    error = std::string(option) + ": [ADDRESS:]PORT with a port from 0 to 65535, not '" +
            std::string(text) + "'";
    return false;
  }
  // inet_pton needs a terminated string, which a view into text is not. Its binary result is
  // dropped, as the call serves as a syntax check; 16 bytes hold the larger, IPv6 form. What goes
  // into out is the text without brackets.
  const std::string a(addr);
  unsigned char bytes[16];
  if (::inet_pton(v6 ? AF_INET6 : AF_INET, a.c_str(), bytes) != 1) {
    error = std::string(option) + ": '" + a + "' is no IPv4 address, localhost or [IPv6 address]";
    return false;
  }
  out = {a, p};
  return true;
}

// The first-character rule keeps a name from looking like an option and rules out "." and "..". As
// '/' is not among the characters allowed, a valid name is a single path component. The explicit
// ranges make the answer independent of the locale.
bool valid_session_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxSessionName || name[0] == '-' || name[0] == '.')
    return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

bool parse_idle_time(std::string_view text, std::chrono::seconds& out, std::string& error) {
  if (text == "0") {
    out = std::chrono::seconds(0);
    return true;
  }
  // Exactly one character must follow the digits: for "8h" p stops at the h and p + 1 is the end,
  // while "30" and "5min" fail. "0m" fails as well, since the plain "0" handled above is the one
  // way to say never.
  uint64_t n = 0;
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, n);
  // Zero marks a refused text or an unknown letter, and is tested before the division by unit. The
  // largest count then depends on the unit: 366 for d, 8784 for h.
  uint64_t unit = 0;
  if (ec == std::errc() && p + 1 == end && n > 0) {
    switch (*p) {
      case 's': unit = 1; break;
      case 'm': unit = 60; break;
      case 'h': unit = 3600; break;
      case 'd': unit = 86400; break;
      default: break;
    }
  }
  // A year is far beyond any session's day; the bound keeps the sum from overflowing.
  if (unit == 0 || n > 366 * 86400 / unit) {
    error = "a time such as 45s, 30m, 8h or 2d (at most a year), or 0 for never, not '" +
            std::string(text) + "'";
    return false;
  }
  out = std::chrono::seconds(n * unit);
  return true;
}

// Takes the last component of drive C:'s folder: "/srv/games/" gives "games". For "/" nothing is
// left after the slash, and a name such as "My Files" has a space, so both fall back to "pcsuite".
// The demo test comes first because --demo leaves drives[2] at its default.
std::string default_session_name(const Options& opt) {
  if (opt.demo) return "demo";
  const auto& c = opt.config.drives[2];
  std::string_view root = c.present ? std::string_view(c.root) : std::string_view();
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  const std::string_view last = root.substr(root.rfind('/') + 1);
  return valid_session_name(last) ? std::string(last) : std::string("pcsuite");
}

// Works in two stages: words up to --new belong to attach, those after it to the session being
// started. For "--new games --drive C:=/srv/games" the name is games and open_args becomes
// "--session=games", "--drive", "C:=/srv/games", ready for parse_options. Without --new, open_args
// stays empty.
bool parse_attach(std::span<const std::string> args, const std::string& cwd, AttachOptions& out,
                  std::string& error) {
  AttachOptions a;
  size_t i = 0;
  auto take_name = [&](const std::string& word) {
    if (!valid_session_name(word)) {
      error = "attach: no session name: " + word;
      return false;
    }
    if (!a.name.empty()) {
      error = "attach: one session name, not " + a.name + " and " + word;
      return false;
    }
    a.name = word;
    return true;
  };
  // The increment runs before make_new is tested again, so after --new the index i already stands
  // on the word that follows it.
  for (; i < args.size() && !a.make_new; ++i) {
    const std::string& w = args[i];
    if (w == "--help" || w == "-h") {
      a.help = true;
    } else if (w == "--new") {
      a.make_new = true;
    } else if (w == "--record" || w.starts_with("--record=")) {
      // The separate form takes the next word whatever it looks like; a missing one becomes "" and
      // meets the same error as "--record=". The 9 is the length of "--record=".
      a.record = w == "--record" ? (i + 1 < args.size() ? args[++i] : "") : w.substr(9);
      if (a.record.empty()) {
        error = "attach --record needs a file name";
        return false;
      }
    } else if (w.starts_with("-")) {
      error = "attach: unknown option " + w;
      return false;
    } else if (!take_name(w)) {
      return false;
    }
  }
  if (a.make_new && !a.help) {
    // The name right after --new, as after --session: unless it is an option.
    if (a.name.empty() && i < args.size() && !args[i].starts_with("-") && !take_name(args[i++]))
      return false;
    // When a name came before --new, the word after it was not taken as one and is still in here:
    // in "games --new dir" dir is a command for the PC.
    const std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    // Parsed as a session without a name first, so that one given among them shows.
    std::vector<std::string> session{"--session="};
    // The first slot is reserved for the session name. Its inline empty value sets o.session,
    // which is why o.session can be dereferenced below, and keeps the parser from taking the next
    // word as the name.
    session.insert(session.end(), rest.begin(), rest.end());
    Options o;
    if (!parse_options(session, cwd, o, error)) return false;
    if (o.help) {
      a.help = true;
    } else if (o.detached) {
      error = "attach --new brings the session to this terminal: it does not start one --detached";
      return false;
    } else if (!o.session->empty()) {
      error = "attach --new names the session itself: --session is not for it";
      return false;
    } else if (!a.record.empty() && !o.record.empty()) {
      error = "attach --record and --record both record this terminal: give one of them";
      return false;
    }
    // The default can be chosen only now, because it depends on --demo and --drive among the words
    // just parsed. The first slot is then rewritten with the final name.
    if (a.name.empty()) a.name = default_session_name(o);
    session[0] = "--session=" + a.name;
    a.open_args = std::move(session);
  }
  out = std::move(a);
  return true;
}

// An empty path means the output was not asked for and has to stay empty, or it would turn into
// the folder itself. With an absolute cwd a second call changes nothing.
void outputs_from(const std::string& cwd, Options& o) {
  for (std::string* path : {&o.dump, &o.screenshot, &o.record, &o.record_keys})
    if (!path->empty() && (*path)[0] != '/') *path = cwd + "/" + *path;
}

// Options and commands may be mixed in any order, so whatever depends on more than one option
// waits until the loop is done. When an option that sets a single value is repeated, the last one
// counts; --printer, --programs and the commands add up.
bool parse_options(std::span<const std::string> args, const std::string& cwd, Options& out,
                   std::string& error) {
  Options o;
  // Index 2 is drive C:, which is the current folder unless --drive or --demo says otherwise.
  o.config.drives[2] = {true, cwd};
  bool boot_given = false;
  bool c_given = false;
  bool only_commands = false;
  bool idle_given = false;
  std::vector<std::string> commands;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    // An empty word and a lone "-" count as commands too. Commands do not end the options, so "dir
    // --prompt" still sets the prompt; after "--" even "--help" is a command.
    if (only_commands || arg.empty() || arg[0] != '-' || arg == "-") {
      commands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      only_commands = true;
      continue;
    }
    std::string value;
    bool has_inline = false;
    // Only the first '=' splits, so "--drive=C:=/srv" leaves "C:=/srv" as the value. Words with a
    // single dash are not split.
    if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      has_inline = true;
    }
    // Without an inline value this moves i on to the next word and takes it even if it starts with
    // a dash: "--keys --prompt" types "--prompt". Call it once for each option, or it consumes a
    // further word.
    auto take = [&](std::string& v) {
      if (has_inline) {
        v = value;
        return true;
      }
      if (i + 1 >= args.size()) {
        error = arg + " needs a value";
        return false;
      }
      v = args[++i];
      return true;
    };
    auto flag = [&]() {
      if (has_inline) {
        error = arg + " takes no value";
        return false;
      }
      return true;
    };
    std::string v;
    if (arg == "--adapter") {
      if (!take(v)) return false;
      if (v == "mono") o.config.adapter = machine::Adapter::mono;
      else if (v == "cga") o.config.adapter = machine::Adapter::cga;
      else if (v == "ega") o.config.adapter = machine::Adapter::ega;
      else if (v == "vga") o.config.adapter = machine::Adapter::vga;
      else {
        error = "--adapter: mono, cga, ega or vga, not '" + v + "'";
        return false;
      }
    } else if (arg == "--diskettes") {
      int n = 0;
      if (!take(v)) return false;
      if (!parse_int(v, n) || n < 1 || n > 4) {
        error = "--diskettes: a number from 1 to 4, not '" + v + "'";
        return false;
      }
      o.config.diskettes = n;
    } else if (arg == "--drive") {
      if (!take(v)) return false;
      int d = 0;
      // Position 1 means exactly one character before ":=", which parse_letter then requires to be
      // a letter. "D:=/data" gives index 3, and the folder starts at character 3.
      const auto eq = v.find(":=");
      if (eq != 1 || !parse_letter(v.substr(0, 2), d)) {
        error = "--drive: L:=DIR, not '" + v + "'";
        return false;
      }
      // Noted for the clash with --demo, which holds even when "C:=" merely removes the drive.
      if (d == 2) c_given = true;
      std::string dir = v.substr(3);
      if (dir.empty()) {
        // For A: and B: an empty folder is a drive with no diskette in it; from C: on it means
        // there is no such drive.
        o.config.drives[static_cast<size_t>(d)] = {d < 2, ""};
      } else {
        if (dir[0] != '/') dir = cwd + "/" + dir;
        if (!is_directory(dir)) {
          error = "--drive " + v + ": no such folder";
          return false;
        }
        o.config.drives[static_cast<size_t>(d)] = {true, dir};
      }
    } else if (arg == "--boot") {
      if (!take(v)) return false;
      // Whether that drive exists cannot be told yet, as a later --drive or --diskettes may add or
      // remove it; the check follows the loop.
      if (!parse_letter(v, o.config.boot_drive)) {
        error = "--boot: a drive such as C:, not '" + v + "'";
        return false;
      }
      boot_given = true;
    } else if (arg == "--caps-lock") {
      if (!flag()) return false;
      o.config.caps_lock = true;
    } else if (arg == "--num-lock") {
      if (!flag()) return false;
      o.config.num_lock = true;
    } else if (arg == "--scroll-lock") {
      if (!flag()) return false;
      o.config.scroll_lock = true;
    } else if (arg == "--date") {
      if (!take(v)) return false;
      int y = 0, m = 0, d = 0;
      // The fixed length and dash positions make the three substr calls exact. A part such as "-1"
      // gets through parse_int but is then refused by valid_date.
      if (v.size() != 10 || v[4] != '-' || v[7] != '-' || !parse_int(v.substr(0, 4), y) ||
          !parse_int(v.substr(5, 2), m) || !parse_int(v.substr(8, 2), d) || !valid_date(y, m, d)) {
        error = "--date: YYYY-MM-DD between 1980 and 2099, not '" + v + "'";
        return false;
      }
      o.config.year = y;
      o.config.month = m;
      o.config.day = d;
    } else if (arg == "--prompt") {
      if (!flag()) return false;
      o.prompt = true;
    } else if (arg == "--headless") {
      if (!flag()) return false;
      o.headless = true;
    } else if (arg == "--keys") {
      if (!take(v)) return false;
      // "@@" must be tested before "@", which it also starts with. Dropping one of the two lets
      // keys begin with a literal @: "@@home" types "@home".
      if (v.rfind("@@", 0) == 0) {
        v.erase(0, 1);
      } else if (v.rfind('@', 0) == 0) {
        std::string path = v.substr(1);
        if (!path.empty() && path[0] != '/') path = cwd + "/" + path;
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        // Inserting a stream buffer that yields no characters sets failbit, so an empty file is
        // refused here as well.
        if (!in || !(text << in.rdbuf())) {
          error = "--keys " + v + ": cannot read the file";
          return false;
        }
        v = text.str();
      }
      o.keys = v;
    } else if (arg == "--web") {
      if (!take(v)) return false;
      WebAddress w;
      if (!parse_web_address(v, w, error)) return false;
      o.web = w;
    } else if (arg == "--allow-host") {
      if (!flag()) return false;
      o.allow_host = true;
    } else if (arg == "--web-connections" || arg == "--web-pages") {
      int n = 0;
      if (!take(v)) return false;
      if (!parse_int(v, n) || n < 1 || n > 65535) {
        error = arg + ": a number from 1 to 65535, not '" + v + "'";
        return false;
      }
      (arg == "--web-pages" ? o.web_pages : o.web_connections) = n;
    } else if (arg == "--printer") {
      if (!take(v)) return false;
      std::string why;
      const auto m = printing::parse_mapping(v, cwd, why);
      if (!m) {
        error = "--printer: " + why;
        return false;
      }
      // A mapping may come without a target, so that is tested first. Only folder targets are
      // looked up on disk here; other kinds are stored as parsed.
      if (m->target && m->target->kind == printing::SinkKind::folder &&
          !is_directory(m->target->where)) {
        error = "--printer " + v + ": no such folder";
        return false;
      }
      o.printers.push_back(*m);
    } else if (arg == "--printer-idle") {
      if (!take(v)) return false;
      // The number goes straight into the option, which does no harm on failure because o is then
      // dropped.
      if (!parse_int(v, o.printer_idle) || o.printer_idle < 0 || o.printer_idle > 86400) {
        error = "--printer-idle: seconds from 0 to 86400, not '" + v + "'";
        return false;
      }
    } else if (arg == "--record" || arg == "--record-keys") {
      if (!take(v)) return false;
      // Empty stands for "not asked for" in these fields, so an empty name would otherwise
      // silently record nothing.
      if (v.empty()) {
        error = arg + " needs a file name";
        return false;
      }
      (arg == "--record" ? o.record : o.record_keys) = v;
    } else if (arg == "--dump") {
      if (!take(v)) return false;
      if (v.empty()) {
        error = "--dump needs a file name";
        return false;
      }
      o.dump = v;
    } else if (arg == "--screenshot") {
      if (!take(v)) return false;
      if (!screenshot_name_ok(v)) {
        error = "--screenshot needs a file name ending in .png or .html";
        return false;
      }
      o.screenshot = v;
    } else if (arg == "--demo") {
      if (!flag()) return false;
      o.demo = true;
    } else if (arg == "--programs") {
      if (!take(v)) return false;
      // An empty value is left empty so that is_directory refuses it; joined to cwd it would name
      // the current folder.
      std::string dir = v.empty() || v[0] == '/' ? v : cwd + "/" + v;
      if (!is_directory(dir)) {
        error = "--programs " + v + ": no such folder";
        return false;
      }
      o.program_folders.push_back(dir);
    } else if (arg == "--session") {
      // The name is the next word unless there is none or it is an option: pchost --session
      // alone, or before another option, gets a name made up.
      if (has_inline) {
        v = value;
      } else if (i + 1 < args.size() && !args[i + 1].starts_with("-")) {
        v = args[++i];
      } else {
        v.clear();
      }
      if (!v.empty() && !valid_session_name(v)) {
        error =
            "--session: a name of 1 to 32 letters, digits, '.', '_' or '-', not starting "
            "with '-' or '.', not '" +
            v + "'";
        return false;
      }
      // Set even when the name is empty: having a value means a session was asked for, and "" that
      // it was given no name. parse_attach relies on that difference.
      o.session = v;
    } else if (arg == "--detached") {
      if (!flag()) return false;
      o.detached = true;
    } else if (arg == "--idle-off") {
      if (!take(v)) return false;
      if (!parse_idle_time(v, o.idle_off, error)) {
        error = "--idle-off: " + error;
        return false;
      }
      // o.idle_off is a plain duration and cannot show whether it was typed, which the --session
      // check below has to know.
      idle_given = true;
    } else if (arg == "--help" || arg == "-h") {
      // Parsing goes on after --help, so a wrong word later on still ends in an error instead of
      // the help.
      o.help = true;
    } else if (arg == "--version") {
      o.version = true;
    } else {
      error = "unknown option " + arg;
      return false;
    }
  }
  if ((o.detached || idle_given) && !o.session) {
    error = std::string(o.detached ? "--detached" : "--idle-off") +
            " is for a machine that runs on without its terminal: it needs --session";
    return false;
  }
  if (o.session && o.headless) {
    error =
        "--session runs on without a terminal already: start it with --detached, not "
        "--headless";
    return false;
  }
  // Counts that were given are at least 1, so testing them for truth tells whether the option was
  // used.
  if ((o.web_connections || o.web_pages) && !o.web) {
    error = std::string(o.web_pages ? "--web-pages" : "--web-connections") +
            " limits the web console: it needs --web";
    return false;
  }
  if (o.demo && c_given) {
    error = "--demo and --drive C: both name drive C:";
    return false;
  }
  // B: follows the number of diskette drives: with one, an empty B: is dropped, but a B: mapped to
  // a folder stays; with two or more, an unmapped B: appears without a diskette. This has to come
  // before the boot check, so that "--diskettes 2 --boot B:" passes.
  if (o.config.diskettes < 2 && o.config.drives[1].present && o.config.drives[1].root.empty())
    o.config.drives[1] = {};
  if (o.config.diskettes >= 2 && !o.config.drives[1].present) o.config.drives[1] = {true, ""};
  // "--drive C:=" together with "--boot C:" ends here. boot_given just picks the wording, so that
  // the message does not blame an option nobody typed.
  if (!o.config.drives[static_cast<size_t>(o.config.boot_drive)].present) {
    error = std::string(boot_given ? "--boot " : "the boot drive ") +
            static_cast<char>('A' + o.config.boot_drive) + ": is no drive of this machine";
    return false;
  }
  // The default pair applies whenever no command was given, with --prompt too.
  o.commands = commands.empty() ? std::vector<std::string>{"scrbuf", "start"} : commands;
  out = std::move(o);
  return true;
}

}  // namespace host
