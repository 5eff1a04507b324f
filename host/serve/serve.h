// pchost serve: the site server, one long-running process that owns a machine for each person
// who logs in (the same Hosts as the session server's), behind the site's login (host/site).
// Runs until SIGTERM, SIGINT or SIGHUP, then powers every
// machine off as its person would.
#pragma once

#include <span>
#include <string>

namespace host {

// args are those after "serve"; the exit status: 0 after a signal asked it to end, 1 when the
// users file cannot be used or the address cannot be listened on, 125 for a usage
// error (and for a resource limit below what a machine needs).
int serve_main(std::span<const std::string> args, const std::string& cwd);

}  // namespace host
