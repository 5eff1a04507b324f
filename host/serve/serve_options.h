// pchost serve's command line: the site server's own options, and the rest, which are the
// options and command lines of every machine it runs (as a plain pchost takes them). Pure.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <vector>

#include "caller.h"
#include "front.h"
#include "options.h"

namespace host {

struct ServeOptions {
  std::string users;        // --users FILE, absolute
  WebAddress listen;        // --listen [ADDRESS:]PORT
  site::ProxyTrust proxy;   // --trusted-proxy ADDRESS (repeatable), --user-header NAME
  site::SiteLimits limits;  // --machines-per-person, --machines, --pages-per-machine
  // --idle-off TIME: a machine with no page or terminal attached and nothing typed for so
  // long powers off (0: never).
  std::chrono::seconds idle_off = kDefaultIdleOff;
  // The machines' own options and command lines, as given and as parsed.
  std::vector<std::string> machine_args;
  Options machine;
  bool help = false;
};

// args are those after "serve". Relative paths are taken from cwd. False with a message for
// a usage error: a missing --users or --listen, a value that is none, a machine option that a
// site's machines cannot have (--web, --session, --headless, --keys, the output files, ...).
bool parse_serve_options(std::span<const std::string> args, const std::string& cwd,
                         ServeOptions& out, std::string& error);
std::string serve_usage();

}  // namespace host
