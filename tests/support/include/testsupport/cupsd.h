// A CUPS scheduler of a test's own: Debian's cupsd with its configuration, spool and state in a
// temporary folder, listening only on a socket there, with raw queues whose backend (a script
// of the test's, in a copy of the server's program folder) keeps every job's bytes, title and
// user. It needs root (cupsd runs its backends as root and refuses to run as anyone but it).
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "testsupport/tempdir.h"

namespace testsupport {

class Cupsd {
 public:
  explicit Cupsd(const std::vector<std::string>& queues);
  ~Cupsd();
  Cupsd(const Cupsd&) = delete;
  Cupsd& operator=(const Cupsd&) = delete;

  // Empty when the scheduler runs with its queues; otherwise why not, for GTEST_SKIP or a
  // failure.
  const std::string& why_not() const { return why_not_; }
  // The socket, as CUPS_SERVER names it.
  const std::string& socket() const { return socket_; }

  struct Job {
    std::string queue, title, user, data;
  };
  // The jobs the backend has finished, in the order they were numbered, once there are at least
  // `count` of them or the time is up.
  std::vector<Job> wait_jobs(std::size_t count,
                             std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

 private:
  TempDir dir_{"pcsuite-cups"};
  std::string socket_;
  std::string why_not_;
  int pid_ = -1;
};

}  // namespace testsupport
