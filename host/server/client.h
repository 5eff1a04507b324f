// pchost as a client of its user's session server: it starts the server when none runs,
// hands its terminal over (the descriptors themselves, so that the machine draws on it as
// fast as its own pchost would), and waits: it sends what its signals say (a resize, a stop,
// a hang-up), runs the HOST programs the machine starts as its terminal's foreground jobs,
// and ends with the machine's word, its terminal given back.
#pragma once

#include <string>
#include <vector>

#include "options.h"

namespace host {

struct ClientSetup {
  std::string exe;     // this pchost, to start the server with
  std::string folder;  // the server's folder (server_folder)
  std::string cwd;
};

// pchost --session ...: a session for these options (args as given); the exit status.
int open_session(const ClientSetup& setup, const std::vector<std::string>& args,
                 const Options& opt);
// pchost attach [NAME], and attach --new, which starts the server and the session when they
// do not run: the exit status.
int attach_session(const ClientSetup& setup, const AttachOptions& a);
// A plain pchost in a terminal, when its user's server runs: the server's spare machine, already
// booted with its service, taken for these options (args as given), so that only the
// launcher's own work is left before the first frame. False, and nothing done, when no spare
// fits (no server, another build's, a run the spare cannot be: --web, --headless, other
// commands than scrbuf first): the run then boots its own machine. status is the run's.
bool warm_run(const ClientSetup& setup, const std::vector<std::string>& args, int& status);
// pchost list.
int list_sessions(const ClientSetup& setup);

}  // namespace host
