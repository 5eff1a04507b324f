// The site server's door to the network: HTTP over Boost.Beast around the Front, bounded as
// the web console's door is before anyone has logged in (web/limits.h: connections, the
// unauthenticated among them, a header's size and time, descriptors) and further for the one
// body it reads, a login form's. Passwords are checked on threads of their own, a few at a
// time, so that a check's tenth of a second and 64 MiB hold up nobody else and a crowd of
// attempts cannot multiply them.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "front.h"
#include "web/limits.h"

namespace site {

struct ServerSettings {
  std::string address = "127.0.0.1";  // numeric
  int port = 0;                       // 0: one the kernel picks
  web::Limits limits;
  int checkers = 2;        // password checks at once
  int checks_queued = 32;  // waiting beyond them; one more is answered 503
};

// What the server does with a request for a machine of the person's (Front's MachineDoor):
// the connection's descriptor (closed on exec, non-blocking) and the request's header bytes
// as they came, handed over for the machine's own console to answer. Called on the server's
// thread; the descriptor is the callee's.
using MachineHandoff = std::function<void(const MachineDoor&, int fd, std::string header)>;

class SiteServer {
 public:
  // Listens and serves on a thread of its own until destroyed; the front is used on that
  // thread only.
  static std::unique_ptr<SiteServer> start(Front& front, ServerSettings settings,
                                           MachineHandoff handoff, std::string& error);
  ~SiteServer();
  SiteServer(const SiteServer&) = delete;
  SiteServer& operator=(const SiteServer&) = delete;

  int port() const;
  // "" when browsers get the connections asked for; else one line saying that the descriptor
  // limit lowered them.
  const std::string& descriptor_note() const;

  struct Impl;

 private:
  explicit SiteServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace site
