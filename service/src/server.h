// The resident service: serves the requests of every client of one machine, one at a time,
// until the machine powers off or its host process is gone.
#pragma once

#include <string>

#include "image.h"
#include "machine/fd.h"
#include "machine/machine.h"

namespace scrbuf {

using machine::Fd;

// A listening Unix-domain stream socket at path. A socket file left by a service that is no
// longer there is replaced; one that still answers is left alone (error says so).
Fd open_listener(const std::string& path, std::string& error);

// True when a service accepts connections on the socket at path.
bool service_answers(const std::string& path);

// Serves on listener until the machine powers off or its host is gone. Connections from
// another user, and connections that send a frame that is not a request, are closed.
void serve(machine::Machine& m, const Image& image, Fd listener);

}  // namespace scrbuf
