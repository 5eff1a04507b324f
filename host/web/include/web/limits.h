// What a server of the host lets in before anyone has shown a token, and what one visitor may
// hold: the bounds of every door the web console opens to the network.
#pragma once

#include <chrono>
#include <cstddef>

#include "rlimits.h"

namespace web {

struct Limits {
  // Connections open at once, pages and page loads together (--web-connections). Lowered at
  // start to what the descriptor limit leaves beside the machine's own work.
  int connections = 256;
  // Pages watching at once, each one live connection (--web-pages).
  int pages = 64;
  // Connections that have not shown a token yet: low, since anyone who reaches the port may
  // open them.
  int unauthenticated = 64;
  // A request's line and header fields, together; nothing of a body is ever read.
  std::size_t header_bytes = 16 * 1024;
  // From the connection (or the end of the last answer) to a whole request header.
  std::chrono::milliseconds request_time = std::chrono::seconds(10);
  // A connection that showed a token may wait this long for its next request; an answer or a
  // page's frame may take this long to be written; a page that answers no ping in it is
  // closed.
  std::chrono::milliseconds idle_time = std::chrono::seconds(30);
  // After a refusal the rest of the request is read and thrown away for this long or this
  // many bytes, so that the peer sees the answer before the close (not a reset).
  std::chrono::milliseconds linger_time = std::chrono::seconds(2);
  std::size_t linger_bytes = 64 * 1024;
  // Descriptors never taken by browsers, beside those open when the server starts: as many as
  // a whole machine needs at least, for its programs, command files, pipes and recordings, so
  // that no browser can make a launch fail.
  int reserved_descriptors = static_cast<int>(host::kMinDescriptors);
  // Below this many connections a browser cannot even load the page: the console refuses to
  // start rather than run shut.
  int fewest_connections = 8;
};

}  // namespace web
