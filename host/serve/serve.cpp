#include "serve.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>

#include "machine/fd.h"
#include "machines.h"
#include "paths.h"
#include "rlimits.h"
#include "serve_options.h"
#include "server.h"
#include "signals.h"

namespace host {
namespace {

void say(const std::string& line) {
  // One write a line: the machines' threads say theirs at any time.
  const std::string text = "pchost: " + line + "\n";
  [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
}

// The site's pages and the console's, which a machine's page is.
bool read_pages(const std::string& folder, std::map<std::string, std::string>& out,
                std::string& error) {
  for (const char* name : {"login.html", "machines.html", "admin.html", "site.js", "site.css",
                           "pc.css", "index.html", "pc.js"}) {
    std::ifstream in(folder + "/" + name, std::ios::binary);
    std::ostringstream text;
    if (!in || !(text << in.rdbuf())) {
      error = "the site's pages are missing (" + folder + "/" + name + ")";
      return false;
    }
    out[name] = text.str();
  }
  return true;
}

// A server of many people's machines holds many descriptors: each machine's own, and each
// page's connection. The soft limit goes up to the hard one, as systemd advises a program
// that needs more than the 1024 that select() could watch (none here does).
void raise_descriptor_limit() {
  rlimit l{};
  if (::getrlimit(RLIMIT_NOFILE, &l) == 0 && l.rlim_cur < l.rlim_max) {
    l.rlim_cur = l.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &l);
  }
}

// glibc's allocator raises its thresholds for mapping and trimming to the largest block freed
// so far: once a machine's graphics frame (the logo's 640x350 pixels, 896 KB) has been freed,
// every later one comes from the heap and what it leaves is kept, a megabyte or so a machine
// of a hundred. Fixed thresholds (glibc's own starting ones) give such blocks back as they
// are freed.
void keep_heap_small() {
  constexpr int kThreshold = 128 * 1024;
  ::mallopt(M_MMAP_THRESHOLD, kThreshold);
  ::mallopt(M_TRIM_THRESHOLD, kThreshold);
}

std::string url_of(const WebAddress& a, int port) {
  const bool v6 = a.address.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + a.address + "]" : a.address) + ":" + std::to_string(port) + "/";
}

}  // namespace

int serve_main(std::span<const std::string> args, const std::string& cwd) {
  ServeOptions o;
  std::string error;
  if (!parse_serve_options(args, cwd, o, error)) {
    std::cerr << "pchost: " << error << "\nTry 'pchost serve --help'.\n";
    return kExitUsage;
  }
  if (o.help) {
    std::cout << serve_usage();
    return 0;
  }
  if (const std::string low = limits_problem(current_limits()); !low.empty()) {
    say(low);
    return kExitCannotBoot;
  }
  raise_descriptor_limit();
  keep_heap_small();
  const std::string exe_dir = own_folder();
  site::FrontSetup fs;
  if (!read_pages(web_page_folder(exe_dir), fs.files, error)) {
    say(error);
    return kExitUsage;
  }
  SignalPipe signals;
  if (!signals.open(error)) {
    say(error);
    return kExitUsage;
  }
  signals.catch_signals({SIGTERM, SIGINT, SIGHUP});

  MachinesSetup ms;
  ms.exe_dir = exe_dir;
  ms.options = o.machine;
  ms.limits = o.limits;
  ms.idle_off = o.idle_off;
  ms.say = say;
  SiteMachines machines(std::move(ms));

  fs.users_path = o.users;
  fs.proxy = o.proxy;
  fs.limits = o.limits;
  std::optional<site::Front> front = site::Front::make(std::move(fs), machines, error);
  if (!front) {
    say(error);
    return 1;
  }
  site::ServerSettings ss;
  ss.address = o.listen.address;
  ss.port = o.listen.port;
  auto server = site::SiteServer::start(
      *front, ss,
      [&machines](const site::MachineDoor& door, int fd, std::string read) {
        machines.hand_page(door.machine, machine::Fd(fd), std::move(read), door.what);
      },
      error);
  if (!server) {
    say(error);
    return 1;
  }
  say("the site: " + url_of(o.listen, server->port()));
  if (!server->descriptor_note().empty()) say(server->descriptor_note());
  const bool loopback = o.listen.address.starts_with("127.") || o.listen.address == "::1";
  if (!loopback && o.proxy.addresses.empty())
    say("warning: plain HTTP on an address other machines reach: passwords and logins cross "
        "it unencrypted; put a TLS proxy in front (--trusted-proxy, see pchost(1))");
  if (o.machine.allow_host)
    say("warning: --allow-host: everyone who logs in can run any Linux command as this "
        "server's user (HOST at C:\\>), on every person's machine");

  for (;;) {
    pollfd f{signals.fd(), POLLIN, 0};
    if (::poll(&f, 1, -1) < 0 && errno != EINTR) break;
    char sig = 0;
    if (::read(signals.fd(), &sig, 1) == 1) {
      say(std::string("asked to end (") + ::strsignal(sig) + "): powering every machine off");
      break;
    }
  }
  // No request comes in while the machines power off.
  server.reset();
  return 0;
}

}  // namespace host
