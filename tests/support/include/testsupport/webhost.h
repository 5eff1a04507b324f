// pchost serving a machine to browsers, run as a process of its own, and what the kernel's
// /proc says of it: the tests of the web console's doors measure the real program.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "machine/fd.h"
#include "testsupport/tempdir.h"

namespace testsupport {

class WebHost {
 public:
  // Starts program (pchost) with args, which must hold --web; its standard input is a pipe
  // (keys()), its standard error a file. descriptors: its RLIMIT_NOFILE, 0 to keep the
  // test's. Waits until it has printed its two addresses (ready()).
  WebHost(const std::string& program, const std::vector<std::string>& args, rlim_t descriptors = 0);
  // pchost serve with args (after "serve"): ready once it has said where the site is (port();
  // it has no tokens).
  static std::unique_ptr<WebHost> site(const std::string& program,
                                       const std::vector<std::string>& args);
  ~WebHost();  // SIGTERM, then SIGKILL if it has not ended within 10 s
  WebHost(const WebHost&) = delete;
  WebHost& operator=(const WebHost&) = delete;

  bool ready() const { return port_ > 0; }
  pid_t pid() const { return pid_; }
  int port() const { return port_; }
  const std::string& control() const { return control_; }  // the tokens
  const std::string& watch() const { return watch_; }
  int keys() const { return keys_.get(); }  // its standard input
  std::string err() const;                  // what it wrote on standard error so far
  // Its XDG_RUNTIME_DIR, where its machines' directories are.
  const std::string& folder() const { return dir_.path(); }
  int ended() const { return ended_; }  // its wait status when it ended before ready(), else -1

 private:
  WebHost() = default;
  // Starts it, then reads its standard error until ready says the port and tokens are in it.
  void start(const std::string& program, const std::vector<std::string>& args, rlim_t descriptors,
             const std::function<bool(const std::string&)>& ready);
  TempDir dir_{"pcsuite-webhost"};
  pid_t pid_ = -1;
  int ended_ = -1;
  int port_ = 0;
  std::string control_, watch_;
  machine::Fd keys_;
};

// Resident memory of a process in KiB (VmRSS), -1 when it has gone.
long rss_kib(pid_t pid);
// Its open descriptors.
int descriptor_count(pid_t pid);
// Processor time it has used, user and system, in seconds.
double cpu_seconds(pid_t pid);
// A blocking TCP connection to 127.0.0.1:port; not ok() when it failed.
machine::Fd connect_local(int port);

}  // namespace testsupport
