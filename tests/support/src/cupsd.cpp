/*
 * Runs a private cupsd for a test, with its configuration, spool, state and logs in a temporary
 * folder, and reads back the jobs printed to it. The constructor writes the two configuration
 * files, starts the server, waits until its socket accepts a connection and then adds the queues.
 * A failure it detects is kept in why_not_ and ends the constructor early. A job passes through
 * the server to the shell backend, which leaves its data and its names in jobs/, where wait_jobs
 * polls for them.
 */
#include "testsupport/cupsd.h"

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "testsupport/files.h"
#include "testsupport/tmux.h"

namespace testsupport {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCupsd = "/usr/sbin/cupsd";
constexpr const char* kServerBin = "/usr/lib/cups";

// The stock file: device completes jobs but writes nothing; this one keeps them. Run as root
// (mode 0700), it writes the bytes first and the job's names last, by a rename, so that a job
// whose names are there is complete.
constexpr const char* kBackend = R"(#!/bin/sh
if [ $# -eq 0 ]; then echo 'direct testjobs "Unknown" "Test jobs"'; exit 0; fi
out=${DEVICE_URI#testjobs:}
if [ $# -ge 6 ]; then cat "$6"; else cat; fi >"$out/$1.data" || exit 1
printf '%s\n%s\n%s\n' "$PRINTER" "$3" "$2" >"$out/$1.tmp" && mv "$out/$1.tmp" "$out/$1.names"
)";

// True once something accepts connections on the socket. The file's existence would not be enough,
// as it says nothing about a listener. The address is zeroed and at most size - 1 bytes are
// copied, so the path stays terminated.
bool connectable(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  path.copy(a.sun_path, sizeof a.sun_path - 1);
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

Cupsd::Cupsd(const std::vector<std::string>& queues) {
  if (::geteuid() != 0) {
    why_not_ = "cupsd runs only as root";
    return;
  }
  if (::access(kCupsd, X_OK) != 0) {
    why_not_ = std::string(kCupsd) + " is missing (Debian's cups-daemon)";
    return;
  }
  const std::string d = dir_.path();
  socket_ = d + "/cups.sock";
  std::error_code ec;
  for (const char* sub : {"spool", "state", "cache", "tmp", "jobs"})
    fs::create_directory(d + "/" + sub, ec);
  // ServerBin is pointed at this copy, so the test backend can be added beside the stock programs
  // without writing to the system's folder.
  fs::copy(kServerBin, d + "/bin", fs::copy_options::recursive, ec);
  if (ec) {
    why_not_ = "cannot copy " + std::string(kServerBin) + ": " + ec.message();
    return;
  }
  const std::string backend = d + "/bin/backend/testjobs";
  std::ofstream(backend) << kBackend;
  fs::permissions(backend, fs::perms::owner_all, ec);
  std::ofstream(d + "/cups-files.conf")
      << "User lp\nGroup lp\nSystemGroup root\nPeerCred on\n"
      << "ServerRoot " << d << "\nServerBin " << d << "/bin\nRequestRoot " << d
      << "/spool\nStateDir " << d << "/state\nCacheDir " << d << "/cache\nTempDir " << d
      << "/tmp\nPrintcap " << d << "/printcap\nErrorLog " << d << "/error_log\nAccessLog " << d
      << "/access_log\nPageLog " << d << "/page_log\n";
  std::ofstream(d + "/cupsd.conf")
      << "Listen " << socket_
      << "\nLogLevel warn\nWebInterface No\nBrowsing No\n"
         "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n";

  const std::string conf = d + "/cupsd.conf";
  const std::string files = d + "/cups-files.conf";
  // With -f the server stays in the foreground, so the spawned pid is the server's own, and the
  // destructor can signal and reap it.
  const char* argv[] = {kCupsd, "-f", "-c", conf.c_str(), "-s", files.c_str(), nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, kCupsd, nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
    why_not_ = "cannot start cupsd";
    return;
  }
  pid_ = pid;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!connectable(socket_)) {
    // The waitpid notices a server that ended at once, for example over a bad configuration,
    // instead of polling out the 20 seconds.
    if (std::chrono::steady_clock::now() > deadline || ::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      why_not_ = "cupsd did not come up: " + file_text(d + "/error_log");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (const std::string& q : queues) {
    // The device URI carries the jobs folder: the backend strips "testjobs:" and writes into the
    // rest. Success is judged by silence, so whatever lpadmin prints, a warning included, counts
    // as a failure and stops the remaining queues from being added.
    const std::string out = shell("/usr/sbin/lpadmin -h '" + socket_ + "' -p '" + q +
                                  "' -E -v 'testjobs:" + d + "/jobs' 2>&1");
    if (!out.empty()) {
      why_not_ = "lpadmin " + q + ": " + out;
      return;
    }
  }
}

// Waits for the server to end, because dir_, which holds its files, is destroyed after this body.
Cupsd::~Cupsd() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

// Rescans the whole folder on each pass. It returns as soon as count jobs are complete, or with
// fewer once the limit has passed, so the caller must check the size; more than count can come
// back too.
std::vector<Cupsd::Job> Cupsd::wait_jobs(std::size_t count, std::chrono::milliseconds limit) const {
  const std::string jobs = dir_.path() + "/jobs";
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::vector<std::pair<int, Job>> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(jobs, ec)) {
      if (e.path().extension() != ".names") continue;
      std::ifstream names(e.path());
      Job j;
      std::getline(names, j.queue);
      std::getline(names, j.title);
      std::getline(names, j.user);
      fs::path data = e.path();
      j.data = file_text(data.replace_extension(".data"));
      // The file's stem is the job number: "12.names" gives 12. Sorting by that number puts job 9
      // before job 10, which the order of names as text would not.
      found.emplace_back(std::stoi(e.path().stem().string()), std::move(j));
    }
    if (found.size() >= count || std::chrono::steady_clock::now() > deadline) {
      std::sort(found.begin(), found.end(),
                [](const auto& a, const auto& b) { return a.first < b.first; });
      std::vector<Job> out;
      for (auto& f : found) out.push_back(std::move(f.second));
      return out;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace testsupport
