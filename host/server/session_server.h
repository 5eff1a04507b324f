// The server of one user's sessions: named machines that outlive their terminals, each a
// Host of this process, reached on a socket in a folder of the user's alone. A pchost that
// asks for a session starts it when it does not run (or systemd does, from the user's
// socket unit); it ends once it has no machine left.
//
// One process for all of a user's machines, as tmux serves all of a user's sessions: the
// list and the names are one table, a new machine is a thread and not a process, and what a
// machine costs beyond its image is its threads and buffers, which is what a server of many
// people's machines (one per person) needs to stay small.
#pragma once

#include <string>

#include "machine/fd.h"

namespace host {

struct ServerSetup {
  std::string exe_dir;  // pchost's own folder: the machines' programs, the demo, the page
  machine::Fd listen;   // the listening socket, at the user's folder
  std::string folder;   // where it is
  // The socket's name when the server made it (not systemd): taken away as the server ends.
  std::string own_socket;
};

// Serves until no machine runs and no connection is open; the exit status.
int serve(ServerSetup setup);

}  // namespace host
