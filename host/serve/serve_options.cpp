/*
 * Sorts the words after "serve" in one pass into the site's own options, which are checked at
 * once, and the machines' words, which are collected in their order. After the pass come the
 * checks that need the whole line, then parse_options reads the collected words and
 * unfit_machine_option refuses what a site's machine cannot have. The result is built in a local
 * ServeOptions and moved to the caller only on success, so a failed call changes nothing but the
 * error text.
 */
#include "serve_options.h"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace host {
namespace {

// The whole text must be the number: "12x" stops at the x and is refused, as are "0", "-5", an
// empty text and one too large for an int. out is set only on success.
bool parse_count(std::string_view text, int most, int& out) {
  int n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n < 1 || n > most) return false;
  out = n;
  return true;
}

// An HTTP header's name: letters, digits and '-', as a proxy sets one (X-Remote-User).
bool header_name(std::string_view name) {
  return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// Joins text only; ".." and links stay as they are. With cwd /srv, users.txt becomes
// /srv/users.txt, and with cwd / it becomes /users.txt, without a double slash.
std::string absolute(const std::string& path, const std::string& cwd) {
  if (path.empty() || path[0] == '/') return path;
  return cwd.ends_with('/') ? cwd + path : cwd + "/" + path;
}

// What a machine of the site cannot be told: it has no terminal and no listener of its own,
// its idle time and pages are the site's, and nothing is written at its power-off.
std::string unfit_machine_option(const Options& o) {
  // The text returned completes the caller's sentence "a site's machines take no ...", and an
  // empty one means the options fit. Only the first misfit is named.
  if (o.web) return "--web (the site serves the machines' pages)";
  if (o.web_connections || o.web_pages)
    return "--web-connections and --web-pages (see --pages-per-machine)";
  if (o.session || o.detached) return "--session and --detached (every machine of a site is one)";
  if (o.headless) return "--headless (a site's machines have no terminal of their own)";
  if (o.keys) return "--keys";
  if (!o.dump.empty() || !o.screenshot.empty() || !o.record.empty() || !o.record_keys.empty())
    return "--dump, --screenshot, --record and --record-keys";
  return {};
}

}  // namespace

// The defaults are written out in this text, not taken from SiteLimits or kDefaultIdleOff, so a
// change there has to be made here too.
std::string serve_usage() {
  return "usage: pchost serve --users FILE --listen [ADDRESS:]PORT [OPTIONS] [MACHINE OPTIONS]\n"
         "                    [COMMAND ...]\n"
         "Serves a site: each person who logs in gets a machine of their own, booted with the\n"
         "machine options and commands given (as a plain pchost takes them: --drive C:=SITE,\n"
         "--adapter, --printer, ...), in their browser.\n"
         "\n"
         "  --users FILE               the users file (pcsuite-users(5), pchost passwd)\n"
         "  --listen [ADDRESS:]PORT    where the pages are served (default address 127.0.0.1;\n"
         "                             port 0: one the kernel picks)\n"
         "  --trusted-proxy ADDRESS    a reverse proxy whose X-Forwarded-For and\n"
         "                             X-Forwarded-Proto are believed (repeatable)\n"
         "  --user-header NAME         the proxy's header that names the person (such as\n"
         "                             X-Remote-User): they need no password\n"
         "  --machines-per-person N    machines a person may run at once (default 2)\n"
         "  --machines N               machines of everyone together (default 100)\n"
         "  --pages-per-machine N      pages showing one machine at once (default 4)\n"
         "  --idle-off TIME            power a machine off after TIME with no page shown\n"
         "                             and nothing typed (45s, 30m, 8h, 2d; default 8h;\n"
         "                             0: never)\n"
         "  --help\n"
         "\n"
         "See pchost(1) and docs/site.md.\n";
}

bool parse_serve_options(std::span<const std::string> args, const std::string& cwd,
                         ServeOptions& out, std::string& error) {
  ServeOptions o;
  bool listen_given = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    // The "--" itself goes along with the words after it, so parse_options sees it as well.
    // Nothing behind it is looked at for the site's own options.
    if (arg == "--") {
      o.machine_args.insert(o.machine_args.end(), args.begin() + static_cast<ptrdiff_t>(i),
                            args.end());
      break;
    }
    // The pass goes on after --help, so a bad value later on the line is still an error.
    if (arg == "--help" || arg == "-h") {
      o.help = true;
      continue;
    }
    std::string value;
    bool inline_value = false;
    // Split at the first '=', so --users=a=b gives the value a=b. With --users= the value is empty
    // but counts as given, and the next word is not taken for it.
    if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
      inline_value = true;
    }
    static constexpr std::string_view kOwn[] = {"--users",
                                                "--listen",
                                                "--trusted-proxy",
                                                "--user-header",
                                                "--machines",
                                                "--machines-per-person",
                                                "--pages-per-machine",
                                                "--idle-off"};
    // The site's options are found anywhere before "--", even after a machine's command. Any other
    // word is passed on unsplit, and an unknown option is left for parse_options to judge.
    if (std::find(std::begin(kOwn), std::end(kOwn), arg) == std::end(kOwn)) {
      // The machines' own: --drive takes its value as the next word, which is no option.
      o.machine_args.push_back(args[i]);
      continue;
    }
    if (!inline_value) {
      if (i + 1 >= args.size()) {
        error = arg + " needs a value";
        return false;
      }
      // The next word is the value whatever it looks like, even if it starts with "--".
      value = args[++i];
    }
    if (arg == "--users") {
      if (value.empty()) {
        error = "--users needs a file";
        return false;
      }
      o.users = absolute(value, cwd);
    } else if (arg == "--listen") {
      if (!parse_web_address(value, o.listen, error, "--listen")) return false;
      // Noted apart from o.listen, because the default address and port 0 are valid choices and
      // could not show whether the option was given.
      listen_given = true;
    } else if (arg == "--trusted-proxy") {
      if (site::numeric_address(value).empty()) {
        error = "--trusted-proxy: '" + value + "' is no IPv4 or IPv6 address";
        return false;
      }
      // What is kept is the form numeric_address returns, not the text as typed.
      o.proxy.addresses.push_back(site::numeric_address(value));
    } else if (arg == "--user-header") {
      if (!header_name(value)) {
        error = "--user-header: '" + value + "' is no header name (letters, digits and -)";
        return false;
      }
      o.proxy.user_header = value;
    } else if (arg == "--idle-off") {
      if (!parse_idle_time(value, o.idle_off, error)) {
        error = "--idle-off: " + error;
        return false;
      }
    } else {
      // The three counts share this branch. A name added to kOwn without a branch of its own would
      // end up here and set pages_per_machine.
      int n = 0;
      if (!parse_count(value, 65535, n)) {
        error = arg + ": a number from 1 to 65535, not '" + value + "'";
        return false;
      }
      (arg == "--machines"              ? o.limits.machines
       : arg == "--machines-per-person" ? o.limits.machines_per_person
                                        : o.limits.pages_per_machine) = n;
    }
  }
  // Comes before the checks for required options, so that --help works alone.
  if (o.help) {
    out = std::move(o);
    return true;
  }
  if (o.users.empty() || !listen_given) {
    error = o.users.empty() ? "serve needs --users FILE" : "serve needs --listen [ADDRESS:]PORT";
    return false;
  }
  // Checked after the pass, since the two options may come in either order.
  if (!o.proxy.user_header.empty() && o.proxy.addresses.empty()) {
    error = "--user-header needs --trusted-proxy: the header is believed from the proxy only";
    return false;
  }
  if (!parse_options(o.machine_args, cwd, o.machine, error)) return false;
  // --version is not among the site's own options, so it gets here through machine_args.
  if (o.machine.help || o.machine.version) {
    error = "serve: --help and --version come alone";
    return false;
  }
  if (const std::string unfit = unfit_machine_option(o.machine); !unfit.empty()) {
    error = "serve: a site's machines take no " + unfit;
    return false;
  }
  out = std::move(o);
  return true;
}

}  // namespace host
