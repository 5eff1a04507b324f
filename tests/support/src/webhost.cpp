/*
 * Starts pchost as a child process, learns its port and tokens from what it prints on standard
 * error, and measures processes through /proc. Both ways of starting it go through start(), which
 * forks, then polls the error file and hands its whole text to a callback until that callback has
 * found the addresses and stored them. port_ stays 0 until then, which is what ready() tests. The
 * destructor closes the child's input before it signals and reaps the child.
 */
#include "testsupport/webhost.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "testsupport/files.h"

namespace testsupport {

using namespace std::chrono_literals;

WebHost::WebHost(const std::string& program, const std::vector<std::string>& args,
                 rlim_t descriptors) {
  static const std::regex kControl(
      "in a browser: http://127\\.0\\.0\\.1:([0-9]+)/\\?t=([0-9a-f]+)");
  static const std::regex kWatch("watch only: http://[^ ]*\\?t=([0-9a-f]+)");
  start(program, args, descriptors, [this](const std::string& text) {
    std::smatch c, w;
    // Both addresses must be there before a member is set, so ready() cannot be true while the
    // watch token is still unknown.
    if (!std::regex_search(text, c, kControl) || !std::regex_search(text, w, kWatch)) return false;
    port_ = std::stoi(c[1]);
    control_ = c[2];
    watch_ = w[1];
    return true;
  });
}

std::unique_ptr<WebHost> WebHost::site(const std::string& program,
                                       const std::vector<std::string>& args) {
  static const std::regex kSite("the site: http://127\\.0\\.0\\.1:([0-9]+)/");
  // make_unique cannot reach the private default constructor, hence the plain new.
  std::unique_ptr<WebHost> h(new WebHost());
  std::vector<std::string> all = {"serve"};
  all.insert(all.end(), args.begin(), args.end());
  WebHost& w = *h;
  h->start(program, all, 0, [&w](const std::string& text) {
    std::smatch m;
    if (!std::regex_search(text, m, kSite)) return false;
    w.port_ = std::stoi(m[1]);
    return true;
  });
  return h;
}

void WebHost::start(const std::string& program, const std::vector<std::string>& args,
                    rlim_t descriptors, const std::function<bool(const std::string&)>& ready) {
  int in[2];
  // O_CLOEXEC keeps the child from holding the pipe's write end after exec, so closing keys_
  // really gives it end of file. dup2 clears the flag on descriptor 0, which stays open.
  if (::pipe2(in, O_CLOEXEC) != 0) return;
  const std::string err_path = dir_.file("err");
  std::vector<std::string> argv_text = {program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err, 2);
    ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
    if (descriptors != 0) {
      const rlimit lim{descriptors, descriptors};
      ::setrlimit(RLIMIT_NOFILE, &lim);
    }
    ::execv(program.c_str(), argv.data());
    ::_exit(98);
  }
  ::close(in[0]);
  keys_.reset(in[1]);
  if (pid_ < 0) return;
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < end) {
    if (ready(err())) return;
    // A child that ends early is reaped here and its status kept for ended(). Setting pid_ to -1
    // stops the destructor from signalling a pid that may be reused. If the 20 s pass instead, the
    // child is left running for the destructor to end.
    if (::waitpid(pid_, &ended_, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(10ms);
  }
}

WebHost::~WebHost() {
  keys_.reset();
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  const auto end = std::chrono::steady_clock::now() + 10s;
  // waitpid gives 0 while the child still runs; its pid or an error ends the loop.
  while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
}

std::string WebHost::err() const { return file_text(dir_.file("err")); }

// The line reads like "VmRSS:   1234 kB"; stol skips the blanks and stops at the unit, giving
// 1234. A zombie has no such line, so it also gives -1.
long rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Counts the entries of the process's fd folder; one that cannot be opened gives 0.
int descriptor_count(pid_t pid) {
  int n = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end;
       !ec && it != end; it.increment(ec))
    ++n;
  return n;
}

double cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The program's name stands in parentheses and may itself hold spaces or a ')', so fields are
  // counted from the last one.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  // After the name: state, ppid, ... utime is the 12th field and stime the 13th.
  for (int i = 0; i < 11; ++i) rest >> field;
  long utime = 0, stime = 0;
  rest >> utime >> stime;
  // The times are in clock ticks: 150 + 50 at 100 ticks a second is 2.0 seconds.
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

machine::Fd connect_local(int port) {
  machine::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<uint16_t>(port));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A refused connection closes the socket, so the caller has one test for either failure.
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) fd.reset();
  return fd;
}

}  // namespace testsupport
