// The performance report against peers: this launcher under pchost, `whiptail --menu` and
// `dialog --menu`, each showing the same 34 items in the same tmux (80x25, TERM=screen). For
// each it measures, as the terminal sees it, the time from start to the fully drawn menu and
// from one Down to the redrawn screen, the time from the key that ends it to the process
// reaped, the peak memory of all its processes (their VmHWM summed, just before that key), and
// counts the bytes the program sent for that Down. The launcher is also measured on a site
// folder with 10,000 other files. Each first frame and key is set against the program's own
// replay floor: its recorded output written into the same tmux with no work behind it. The
// subjects and floors take turns, one round after another, so that the machine's load falls
// on all alike. Goals: the first frame within 1.3x whiptail's, and within 1.1x of itself with
// the 10,000 files; a key within 0.1 ms of its floor; the exit no slower than whiptail's; peak
// memory within twice whiptail's; bytes per bar move no more than whiptail's plus the
// difference of the bars' widths on each of the two rows a move redraws. The same launcher is
// also timed on a machine its user's session server had booted ahead (warm: only the
// launcher's own work before the first frame; goal 0.8x whiptail's first frame), and pchost
// attach to a detached session's MAIN MENU (goal 1.0x whiptail's first frame).
//
//   peers [--runs N] [--show]   (--show prints the frames measured)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/module_record.h"
#include "machine/fd.h"
#include "testsupport/tmux.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

bool have(const std::string& program) {
  return !testsupport::shell("command -v " + program + " 2>/dev/null").empty();
}

std::string own_path() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).string();
}
std::string own_folder() { return fs::path(own_path()).parent_path().string(); }

// The replay: the recorded first frame written at once, then, at the first byte of a key, the
// recorded answer to it; no work beyond that, so that it is the floor of what a terminal and
// the measuring allow.
int replay_frames(const std::string& first, const std::string& key) {
  auto slurp = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  const std::string a = slurp(first), b = slurp(key);
  termios raw{};
  if (::tcgetattr(0, &raw) == 0) {
    ::cfmakeraw(&raw);
    ::tcsetattr(0, TCSANOW, &raw);
  }
  auto put = [](const std::string& s) {
    for (size_t at = 0; at < s.size();) {
      const ssize_t n = ::write(1, s.data() + at, s.size() - at);
      if (n <= 0) return;
      at += static_cast<size_t>(n);
    }
  };
  put(a);
  char c;
  if (::read(0, &c, 1) == 1) put(b);
  for (;;) ::pause();
}

// The floor of the suite's design: three programs one after another, as pchost runs the
// launcher, each doing nothing else. A host starts an installer and, held at a gate, the
// program after it (as pchost starts the next program of its list ahead); the installer
// leaves a resident process listening and ends; the host then releases the program, which
// asks the resident once (as the launcher asks the service whether it is there) and then
// replays the recorded frames. Linked as the machine's programs are.
//   peers --chain FIRST KEY
pid_t spawn_self(std::vector<std::string> args, int gate) {
  args.insert(args.begin(), own_path());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (gate >= 0) posix_spawn_file_actions_adddup2(&fa, gate, 3);
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// An abstract socket address: nothing on disk to clean up.
sockaddr_un abstract_address(const std::string& name) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path + 1, sizeof a.sun_path - 1, "%s", name.c_str());  // abstract
  return a;
}

int chain_installer(const std::string& name) {
  const int l = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un a = abstract_address(name);
  if (l < 0 || ::bind(l, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(l, 4) != 0)
    return 1;
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return 1;
  const pid_t child = ::fork();
  if (child < 0) return 1;
  if (child == 0) {  // the resident: answers each byte until its one client goes
    ::setsid();
    const int null = ::open("/dev/null", O_RDWR);
    for (int k = 0; k <= 2; ++k) ::dup2(null, k);
    if (::write(p[1], "R", 1) != 1) ::_exit(1);
    const int c = ::accept(l, nullptr, nullptr);
    char b;
    while (c >= 0 && ::read(c, &b, 1) == 1)
      if (::write(c, &b, 1) != 1) break;
    ::_exit(0);
  }
  ::close(p[1]);
  char r = 0;
  return ::read(p[0], &r, 1) == 1 && r == 'R' ? 0 : 1;
}

int chain_program(const std::string& name, const std::string& first, const std::string& key) {
  char go;
  if (::read(3, &go, 1) != 1) return 1;  // the gate
  ::close(3);
  const int c = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un a = abstract_address(name);
  char b = 'q';
  if (c < 0 || ::connect(c, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
      ::write(c, &b, 1) != 1 || ::read(c, &b, 1) != 1)
    return 1;
  return replay_frames(first, key);  // the connection stays open until the program is gone
}

int chain_host(const std::string& first, const std::string& key) {
  const std::string name = "peers-chain-" + std::to_string(::getpid());
  int g[2];
  if (::pipe2(g, O_CLOEXEC) != 0) return 1;
  const pid_t installer = spawn_self({"--chain-installer", name}, -1);
  const pid_t program = spawn_self({"--chain-program", name, first, key}, g[0]);
  if (installer < 0 || program < 0) return 1;
  int status = 0;
  ::waitpid(installer, &status, 0);
  if (::write(g[1], "g", 1) != 1) return 1;
  ::waitpid(program, &status, 0);
  return 0;
}

// A tmux control-mode client: commands and their output without a process per command, so
// that polling the screen costs little next to what is measured.
class Control {
 public:
  explicit Control(const std::string& tmux) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      ::execl("/bin/sh", "sh", "-c", (tmux + " -C attach-session -t peers").c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
    command("refresh-client -f no-output");
  }
  ~Control() {
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool ok() const { return to_ >= 0; }

  // The command's output lines, joined by '\n'; nullopt on an error or a lost client.
  std::optional<std::string> command(const std::string& cmd) {
    const std::string line = cmd + "\n";
    if (::write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      return std::nullopt;
    std::string out;
    bool inside = false;
    for (;;) {
      std::string l;
      if (!read_line(l)) return std::nullopt;
      if (!inside) {
        // Only a block this client asked for (flags 1); the attach's own block has 0.
        if (l.rfind("%begin", 0) == 0 && l.size() > 2 && l.compare(l.size() - 2, 2, " 1") == 0)
          inside = true;
        continue;
      }
      if (l.rfind("%end", 0) == 0) return out;
      if (l.rfind("%error", 0) == 0) {
        if (std::getenv("PEERS_DEBUG"))
          std::fprintf(stderr, "tmux: %s: %s\n", cmd.c_str(), out.c_str());
        return std::nullopt;
      }
      if (!out.empty()) out += '\n';
      out += l;
    }
  }

 private:
  bool read_line(std::string& l) {
    for (;;) {
      const auto nl = buf_.find('\n');
      if (nl != std::string::npos) {
        l = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return true;
      }
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) return false;
      char tmp[65536];
      const ssize_t n = ::read(from_, tmp, sizeof tmp);
      if (n <= 0) return false;
      buf_.append(tmp, static_cast<size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string buf_;
};

// ---------------------------------------------------------------- screens

// The drawing state of a cell as SGR sets it: colours and the flag attributes.
struct Sgr {
  long fg = -1, bg = -1;
  unsigned flags = 0;
  bool operator==(const Sgr&) const = default;

  void apply(const std::string& params) {
    std::vector<long> v;
    std::istringstream in(params);
    std::string item;
    while (std::getline(in, item, ';')) v.push_back(item.empty() ? 0 : std::atol(item.c_str()));
    if (v.empty()) v.push_back(0);
    for (size_t i = 0; i < v.size(); ++i) {
      const long c = v[i];
      if (c == 0) *this = Sgr{};
      else if (c >= 1 && c <= 9) flags |= 1u << c;
      else if (c == 22) flags &= ~((1u << 1) | (1u << 2));
      else if (c >= 23 && c <= 29) flags &= ~(1u << (c - 20));
      else if (c >= 30 && c <= 37) fg = c - 30;
      else if (c >= 90 && c <= 97) fg = c - 90 + 8;
      else if (c >= 40 && c <= 47) bg = c - 40;
      else if (c >= 100 && c <= 107) bg = c - 100 + 8;
      else if (c == 39) fg = -1;
      else if (c == 49) bg = -1;
      else if ((c == 38 || c == 48) && i + 1 < v.size()) {
        long colour = -1;
        if (v[i + 1] == 5 && i + 2 < v.size()) {
          colour = v[i + 2];
          i += 2;
        } else if (v[i + 1] == 2 && i + 4 < v.size()) {
          colour = 0x1000000 | (v[i + 2] << 16) | (v[i + 3] << 8) | v[i + 4];
          i += 4;
        }
        (c == 38 ? fg : bg) = colour;
      }
    }
  }
};

// One cell of a captured pane: its character and how it is drawn.
struct Cell {
  std::string ch;
  Sgr sgr;
  bool operator==(const Cell&) const = default;
};

std::vector<std::vector<Cell>> cells(const std::string& capture) {
  std::vector<std::vector<Cell>> rows;
  std::istringstream in(capture);
  std::string line;
  Sgr sgr;
  while (std::getline(in, line)) {
    std::vector<Cell> row;
    for (size_t i = 0; i < line.size();) {
      if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
        const size_t m = line.find_first_of("ABCDEFGHJKSTfmhlr", i + 2);
        if (m == std::string::npos) break;
        if (line[m] == 'm') sgr.apply(line.substr(i + 2, m - i - 2));
        i = m + 1;
        continue;
      }
      if (line[i] == '\x1b' || line[i] == '\x0e' || line[i] == '\x0f') {  // charset shifts
        i +=
            (line[i] == '\x1b' && i + 2 < line.size() && (line[i + 1] == '(' || line[i + 1] == ')'))
                ? size_t{3}
                : size_t{1};
        continue;
      }
      size_t len = 1;
      const auto c = static_cast<unsigned char>(line[i]);
      if (c >= 0xF0) len = 4;
      else if (c >= 0xE0) len = 3;
      else if (c >= 0xC0) len = 2;
      row.push_back({line.substr(i, len), sgr});
      i += len;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// A capture without its SGR sequences.
std::string plain(const std::string& capture) {
  std::string out;
  for (const auto& row : cells(capture)) {
    for (const Cell& c : row) out += c.ch;
    out += '\n';
  }
  return out;
}

// The width of the bar: the most cells that differ between two captures in any one row (a
// bar move changes the old bar's row and the new one's).
int widest_bar(const std::string& a, const std::string& b) {
  const auto ra = cells(a), rb = cells(b);
  int widest = 0;
  for (size_t r = 0; r < std::max(ra.size(), rb.size()); ++r) {
    const std::vector<Cell> none;
    const auto& x = r < ra.size() ? ra[r] : none;
    const auto& y = r < rb.size() ? rb[r] : none;
    int n = 0;
    for (size_t c = 0; c < std::max(x.size(), y.size()); ++c) {
      const Cell blank{" ", Sgr{}};
      const Cell& p = c < x.size() ? x[c] : blank;
      const Cell& q = c < y.size() ? y[c] : blank;
      if (!(p == q)) ++n;
    }
    widest = std::max(widest, n);
  }
  return widest;
}

// ---------------------------------------------------------------- the runner

// The program in each window: it waits for the report's go, starts the subject, answers what
// the report asks of it, and says when the subject is reaped. It takes in what the subject
// leaves behind (a child subreaper), so that a resident it leaves, such as the service, is
// counted and reaped as the subject's own.
//   peers --run SOCKET ID [NAME=VALUE...] -- PROGRAM ARGS...
// To the report: "ID\n" once connected, "m KB\n" for each 'm' (the peak memory of every
// process of the subject, summed), "r NS\n" when the subject is reaped (CLOCK_MONOTONIC, the
// report's steady clock); from it: 'g' to start.

// The processes under root, root left out.
std::vector<pid_t> descendants(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> parent_of;  // (pid, parent)
  for (const auto& e :
       fs::directory_iterator("/proc", fs::directory_options::skip_permission_denied)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    parent_of.emplace_back(std::atoi(name.c_str()), ppid);
  }
  std::vector<pid_t> out, todo{root};
  while (!todo.empty()) {
    const pid_t p = todo.back();
    todo.pop_back();
    for (const auto& [pid, ppid] : parent_of)
      if (ppid == p) {
        out.push_back(pid);
        todo.push_back(pid);
      }
  }
  return out;
}

// VmHWM, the process's peak resident memory, in KB (0 for one gone or a zombie).
long peak_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

bool send_all(int fd, const std::string& s) {
  return ::send(fd, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
}

// A process's start time (clock ticks since boot) and a variable of its environment.
uint64_t started_at(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  for (int i = 3; i < 22 && rest >> field; ++i) {
  }
  uint64_t t = 0;
  rest >> t;
  return t;
}

std::string env_of(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  for (std::string e; std::getline(in, e, '\0');)
    if (e.rfind(name + "=", 0) == 0) return e.substr(name.size() + 1);
  return "";
}

// The peak memory of the machine a run took from a session server (PEERS_SERVER, its pid):
// the programs of the machine whose launcher the server started after since. The server
// itself is shared by all its machines and not counted.
long server_machine_kb(uint64_t since) {
  const char* server = std::getenv("PEERS_SERVER");
  if (server == nullptr) return 0;
  std::string dir;
  for (const pid_t p : descendants(std::atoi(server))) {
    std::ifstream comm("/proc/" + std::to_string(p) + "/comm");
    std::string name;
    std::getline(comm, name);
    if (started_at(p) >= since && (name == "start" || name == "START.EXE"))
      dir = env_of(p, "PCMACHINE");
  }
  if (dir.empty()) return 0;
  long kb = 0;
  for (const auto& e :
       fs::directory_iterator("/proc", fs::directory_options::skip_permission_denied)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (env_of(std::atoi(name.c_str()), "PCMACHINE") == dir) kb += peak_kb(std::atoi(name.c_str()));
  }
  return kb;
}

int run_subject(int argc, char** argv) {
  if (argc < 5) return 2;
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un a = abstract_address(argv[2]);
  if (s < 0 || ::connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
      !send_all(s, std::string(argv[3]) + "\n"))
    return 2;
  int at = 4;
  for (; at < argc && std::string(argv[at]) != "--"; ++at) ::putenv(argv[at]);
  if (at + 1 >= argc) return 2;
  char go = 0;
  if (::read(s, &go, 1) != 1 || go != 'g') return 2;
  pid_t child = -1;
  if (::posix_spawn(&child, argv[at + 1], nullptr, nullptr, argv + at + 1, environ) != 0) return 2;
  const int ended = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  for (bool reaped = false; !reaped;) {
    pollfd fds[2] = {{s, POLLIN, 0}, {ended, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) {
      ::waitpid(child, nullptr, 0);
      timespec now{};
      ::clock_gettime(CLOCK_MONOTONIC, &now);
      send_all(s, "r " + std::to_string(int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec) + "\n");
      reaped = true;
    }
    if (fds[0].revents != 0) {
      char c = 0;
      if (::read(s, &c, 1) != 1) break;
      long kb = server_machine_kb(started_at(child));
      for (const pid_t p : descendants(::getpid())) kb += peak_kb(p);
      if (c == 'm') send_all(s, "m " + std::to_string(kb) + "\n");
    }
  }
  // What the subject left (the service) ends once the subject has: reaped here as it goes.
  while (::waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
  }
  return 0;
}

// ---------------------------------------------------------------- measuring

struct Subject {
  std::string name;
  std::vector<std::string> env;      // NAME=VALUE for the program
  std::vector<std::string> command;  // the program and its arguments
  std::string exit_key;              // tmux's name of the key that ends it; none: not measured
  // For one whose screen outlives it (an attached session): the keys that put its screen back
  // as it was at the start, pressed after the recording.
  std::string reset_keys;
};

// One timed window: from the go to the first frame, from Down to its frame, from the exit key
// to the subject reaped, and the subject's peak memory before that key.
struct Run {
  double first_ms = 0, key_ms = 0, exit_ms = 0;
  long peak_kb = 0;
};

struct Figures {
  std::vector<Run> runs, floor, chain;  // the subject's, its replay floor's, the chained floor's
  size_t first_bytes = 0, key_bytes = 0;
  int bar_width = 0;
  std::string frame0, frame1;
  bool recorded = false;

  bool ok() const { return recorded && !runs.empty() && !floor.empty(); }
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <class Field>
double median_of(const std::vector<Run>& runs, Field field) {
  std::vector<double> v;
  for (const Run& r : runs) v.push_back(static_cast<double>(r.*field));
  return median(v);
}

size_t size_of_file(const std::string& path) {
  std::error_code ec;
  const auto n = fs::file_size(path, ec);
  return ec ? 0 : static_cast<size_t>(n);
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class Bench {
 public:
  Bench(std::string tmux, std::string work) : tmux_(std::move(tmux)), work_(std::move(work)) {}

  bool start() {
    name_ = "peers-report-" + std::to_string(::getpid());
    listen_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_un a = abstract_address(name_);
    if (!listen_ || ::bind(listen_.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listen_.get(), 4) != 0)
      return false;
    testsupport::shell(tmux_ + " new-session -d -s peers -x 80 -y 25 'sleep 100000'");
    testsupport::shell(tmux_ + " set-option -g default-size 80x25");
    testsupport::shell(tmux_ + " set-option -g remain-on-exit off");
    control_ = std::make_unique<Control>(tmux_);
    return control_->ok() && control_->command("display -p ok").has_value();
  }
  void stop() {
    control_.reset();
    testsupport::shell(tmux_ + " kill-server 2>/dev/null");
  }

  // The recording: what the program writes for its first frame and for one Down, in rec.first
  // and rec.key, the frames, the bytes and the bar's width.
  bool record(const Subject& s, const std::string& rec, Figures& f) {
    Window w = open_window(s, rec + ".out");
    if (!w.ok || !go(w) || !settle(rec + ".out")) return false;
    f.frame0 = capture(w);
    f.first_bytes = size_of_file(rec + ".out");
    press(w, "Down");
    settle(rec + ".out");
    f.frame1 = capture(w);
    f.key_bytes = size_of_file(rec + ".out") - f.first_bytes;
    if (!s.reset_keys.empty()) {
      press(w, s.reset_keys);
      settle(rec + ".out");
    }
    close_window(w);
    const std::string all = slurp(rec + ".out");
    std::ofstream(rec + ".first", std::ios::binary) << all.substr(0, f.first_bytes);
    // Only Down's bytes: what the reset keys or the window's end drew after it is no part of
    // the frame the replay is timed to.
    std::ofstream(rec + ".key", std::ios::binary) << all.substr(f.first_bytes, f.key_bytes);
    if (f.frame0 != f.frame1) f.bar_width = widest_bar(f.frame0, f.frame1);
    f.recorded = true;
    return true;
  }

  // One window of s, timed against the recorded frames; the exit only where s has its key.
  bool timed(const Subject& s, const Figures& f, Run& run) {
    Window w = open_window(s, "");
    if (!w.ok) return false;
    std::this_thread::sleep_for(200ms);  // the window made and the runner at its gate
    const auto t0 = Clock::now();
    bool ok = go(w) && until(w, f.frame0, t0, run.first_ms);
    if (ok) {
      std::this_thread::sleep_for(300ms);  // the program at rest before the key
      const auto t1 = Clock::now();
      press(w, "Down");
      ok = until(w, f.frame1, t1, run.key_ms);
    }
    if (ok && !s.exit_key.empty()) {
      std::this_thread::sleep_for(300ms);
      ok = ask_peak(w, run.peak_kb);
      const auto t2 = Clock::now();
      press(w, s.exit_key);
      ok = ok && reaped_after(w, t2, run.exit_ms);
    }
    close_window(w);
    return ok;
  }

  std::string last_frame() const { return last_frame_; }

 private:
  struct Window {
    std::string id;
    machine::Fd conn;  // to its runner
    std::string input;
    bool ok = false;
  };

  // A window whose runner waits for the go, so timing starts at the go. The command goes
  // through a script file, which keeps it clear of tmux's own quoting.
  Window open_window(const Subject& s, const std::string& record) {
    Window w;
    const std::string id = std::to_string(++windows_);
    const std::string script = work_ + "/window" + id + ".sh";
    {
      std::ofstream out(script);
      out << "cd " << quote(work_) << "\nexec " << quote(own_path()) << " --run " << name_ << " "
          << id;
      for (const auto& e : s.env) out << " " << quote(e);
      out << " --";
      for (const auto& a : s.command) out << " " << quote(a);
      out << "\n";
    }
    const auto wid =
        control_->command("new-window -d -P -F '#{window_id}' -t peers \"sh " + script + "\"");
    if (std::getenv("PEERS_DEBUG"))
      std::fprintf(stderr, "window %s for %s\n", wid ? wid->c_str() : "(none)", script.c_str());
    if (!wid) return w;
    w.id = *wid;
    if (!record.empty()) {
      fs::remove(record);
      control_->command("pipe-pane -o -t " + w.id + " \"cat > " + record + "\"");
    }
    pollfd p{listen_.get(), POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return w;
    w.conn.reset(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    std::string hello;
    w.ok = w.conn.ok() && read_line(w, hello) && hello == id;
    return w;
  }
  bool read_line(Window& w, std::string& line) {
    const auto end = Clock::now() + 10s;
    for (;;) {
      const size_t nl = w.input.find('\n');
      if (nl != std::string::npos) {
        line = w.input.substr(0, nl);
        w.input.erase(0, nl + 1);
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      pollfd p{w.conn.get(), POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[256];
      const ssize_t n = ::read(w.conn.get(), buf, sizeof buf);
      if (n <= 0) return false;
      w.input.append(buf, static_cast<size_t>(n));
    }
  }
  static bool go(const Window& w) { return send_all(w.conn.get(), "g"); }
  bool ask_peak(Window& w, long& kb) {
    std::string line;
    if (!send_all(w.conn.get(), "m") || !read_line(w, line) || line.rfind("m ", 0) != 0)
      return false;
    kb = std::atol(line.c_str() + 2);
    return kb > 0;
  }
  bool reaped_after(Window& w, Clock::time_point since, double& ms) {
    std::string line;
    if (!read_line(w, line) || line.rfind("r ", 0) != 0) return false;
    const Clock::time_point at{std::chrono::nanoseconds(std::atoll(line.c_str() + 2))};
    ms = std::chrono::duration<double, std::milli>(at - since).count();
    return true;
  }
  void press(const Window& w, const std::string& key) {
    control_->command("send-keys -t " + w.id + " " + key);
  }
  std::string capture(const Window& w) {
    return control_->command("capture-pane -p -e -t " + w.id).value_or("");
  }
  void close_window(const Window& w) {
    control_->command("kill-window -t " + w.id);  // refused for one already gone
    std::this_thread::sleep_for(100ms);
  }
  // Waits until the recording has not grown for 400 ms.
  bool settle(const std::string& record) {
    size_t last = size_of_file(record);
    auto quiet_since = Clock::now();
    const auto end = Clock::now() + 20s;
    while (Clock::now() < end) {
      std::this_thread::sleep_for(20ms);
      const size_t now = size_of_file(record);
      if (now != last) {
        last = now;
        quiet_since = Clock::now();
      } else if (last > 0 && Clock::now() - quiet_since > 400ms) {
        return true;
      }
    }
    return false;
  }
  bool until(const Window& w, const std::string& frame, Clock::time_point since, double& ms) {
    const auto end = since + 20s;
    while (Clock::now() < end) {
      if (capture(w) == frame) {
        ms = std::chrono::duration<double, std::milli>(Clock::now() - since).count();
        return true;
      }
    }
    last_frame_ = capture(w);
    return false;
  }

  std::string tmux_;
  std::string work_;
  std::string name_;
  machine::Fd listen_;  // where the runners report
  std::unique_ptr<Control> control_;
  std::string last_frame_;
  int windows_ = 0;
};

// ---------------------------------------------------------------- the items

// clang-format off
const char* const kModules[32] = {
    "General Ledger",   "Accounts Payable", "Accounts Receivable", "Payroll",
    "Inventory",        "Purchasing",       "Sales Orders",        "Invoicing",
    "Fixed Assets",     "Cash Book",        "Bank Reconciling",    "Budgets",
    "Job Costing",      "Time Sheets",      "Personnel",           "Fleet",
    "Service Calls",    "Contracts",        "Price Lists",         "Customers",
    "Suppliers",        "Stock Counts",     "Warehouses",          "Shipping",
    "Returns",          "Commissions",      "Tax Returns",         "Letters",
    "Mailing Labels",   "Reports",          "Archive",             "Year End"};
// clang-format on

// The site: the 32 modules' description files and KEEPER.EXE, and as many other files beside
// them as asked (a site folder with a crowd of data files in it).
constexpr int kOtherFiles = 10'000;

bool write_site(const std::string& dir, int other_files) {
  fs::create_directories(dir);
  for (int k = 0; k < 32; ++k) {
    common::ModuleRecord r;
    r.number = static_cast<int16_t>(10 * (k + 1));
    r.disk_label = std::string(kModules[k]) + " Disk";
    r.menu_text = kModules[k];
    r.program = "MOD" + std::to_string(k + 1);
    r.menu_flag = 1;
    r.validity = 1;
    const auto bytes = common::scramble_module_record(r);
    std::ofstream out(dir + "/MOD" + std::to_string(k + 1) + ".ID", std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) return false;
  }
  // Only its directory entry is looked at: it makes the System Manager entry.
  std::ofstream(dir + "/KEEPER.EXE") << "";
  for (int k = 0; k < other_files; ++k)
    if (!std::ofstream(dir + "/D" + std::to_string(k) + ".DAT")) return false;
  return true;
}

// pchost session-server for the run-time folder runtime, its output thrown away; its pid.
pid_t start_server(const std::string& pchost, const std::string& runtime) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  const int null = ::open("/dev/null", O_RDWR);
  for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
  ::execl(pchost.c_str(), "pchost", "session-server", static_cast<char*>(nullptr));
  ::_exit(127);
}

// The session "peers" on site, detached at its MAIN MENU (the site has no logo: a key would
// take the first module).
bool start_session(const std::string& pchost, const std::string& runtime, const std::string& site) {
  const std::string out =
      testsupport::shell("XDG_RUNTIME_DIR=" + quote(runtime) + " " + quote(pchost) +
                         " --session peers --detached --idle-off 0 --drive C:=" + quote(site) +
                         " scrbuf start 2>&1 && echo started");
  std::this_thread::sleep_for(1s);  // the MAIN MENU drawn
  return out.find("started") != std::string::npos;
}

std::vector<std::string> item_args() {
  std::vector<std::string> items(kModules, kModules + 32);
  items.push_back("System Manager");
  items.push_back("Exit to DOS");
  std::vector<std::string> args;
  for (size_t k = 0; k < items.size(); ++k) {
    args.push_back(std::to_string(k + 1));
    args.push_back(items[k]);
  }
  return args;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  if (argc == 4 && std::string(argv[1]) == "--replay") return replay_frames(argv[2], argv[3]);
  if (argc == 4 && std::string(argv[1]) == "--chain") return chain_host(argv[2], argv[3]);
  if (argc == 3 && std::string(argv[1]) == "--chain-installer") return chain_installer(argv[2]);
  if (argc == 5 && std::string(argv[1]) == "--chain-program")
    return chain_program(argv[2], argv[3], argv[4]);
  if (argc >= 2 && std::string(argv[1]) == "--run") return run_subject(argc, argv);
  int runs = 5;
  bool show = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--show") show = true;
    else {
      std::fprintf(stderr, "usage: peers [--runs N] [--show]\n");
      return 2;
    }
  }
  for (const char* p : {"tmux", "whiptail", "dialog"}) {
    if (!have(p)) {
      std::fprintf(stderr, "peers: %s is not installed\n", p);
      return 2;
    }
  }
  std::string work = (fs::temp_directory_path() / "peers-XXXXXX").string();
  if (::mkdtemp(work.data()) == nullptr || !write_site(work + "/site", 0) ||
      !write_site(work + "/crowded", kOtherFiles)) {
    std::fprintf(stderr, "peers: cannot write the sites\n");
    return 2;
  }
  const std::string tmux = "tmux -L peers-" + std::to_string(::getpid()) + " -f /dev/null";
  const std::string pchost = own_folder() + "/pchost";
  const auto suite = [&](const std::string& site) {
    return std::vector<std::string>{pchost, "--drive", "C:=" + work + "/" + site, "scrbuf",
                                    "start"};
  };
  // The menu rows the launcher's box shows are the list heights given to the peers. Enter
  // takes the peers' first item and ends them; Alt-F10 ends the launcher from any key wait,
  // and with it the machine.
  const std::vector<std::string> size{"25", "80", "13"};
  auto peer = [&](const std::string& program, const std::string& no_tags) {
    std::vector<std::string> c{program,     no_tags,  "--title",
                               "MAIN MENU", "--menu", "Modules Available"};
    c.insert(c.end(), size.begin(), size.end());
    const auto items = item_args();
    c.insert(c.end(), items.begin(), items.end());
    return c;
  };
  // The cold runs see no session server; the warm ones the one started here, which keeps a
  // spare machine booted for them and the session that pchost attach brings back.
  // Both are in memory where /dev/shm is, as a user's run-time folder is (/run/user/ID): the
  // machines' images are made there, and one on a disk file system costs each start and end
  // what a user's would not.
  std::string runtime = "/dev/shm/peers-run-XXXXXX";
  if (::mkdtemp(runtime.data()) == nullptr) runtime = work;
  const std::string cold = runtime + "/cold", warm = runtime + "/warm";
  ::mkdir(cold.c_str(), 0700);
  ::mkdir(warm.c_str(), 0700);
  const pid_t server = start_server(pchost, warm);
  if (server < 0 || !start_session(pchost, warm, work + "/site")) {
    std::fprintf(stderr, "peers: the session server did not start\n");
    return 2;
  }
  const std::string cold_env = "XDG_RUNTIME_DIR=" + cold, warm_env = "XDG_RUNTIME_DIR=" + warm;
  const std::string server_env = "PEERS_SERVER=" + std::to_string(server);
  const std::vector<Subject> subjects{
      {"start under pchost", {"PCHOST_COLORS=16", cold_env}, suite("site"), "M-F10", ""},
      {"the same, 10k files", {"PCHOST_COLORS=16", cold_env}, suite("crowded"), "M-F10", ""},
      {"the same, warm", {"PCHOST_COLORS=16", warm_env, server_env}, suite("site"), "M-F10", ""},
      {"pchost attach",
       {"PCHOST_COLORS=16", warm_env, server_env},
       {pchost, "attach", "peers"},
       "Up F12 d",
       "Up"},
      {"whiptail --menu", {}, peer("/usr/bin/whiptail", "--notags"), "Enter", ""},
      {"dialog --menu", {}, peer("/usr/bin/dialog", "--no-tags"), "Enter", ""},
  };
  constexpr size_t kUs = 0, kCrowded = 1, kWarm = 2, kAttach = 3, kWhiptail = 4, kDialog = 5;

  Bench bench(tmux, work);
  if (!bench.start()) {
    std::fprintf(stderr, "peers: tmux did not start\n");
    return 2;
  }
  // The same Down where the terminal's palette can be set to the PC's colours (xterm-256color):
  // pchost as the terminal's entry makes it, whiptail as it is.
  std::vector<Figures> palette(2);
  const std::vector<Subject> palette_subjects{
      {"start under pchost", {"TERM=xterm-256color", cold_env}, suite("site"), "", ""},
      {"whiptail --menu", {"TERM=xterm-256color"}, subjects[kWhiptail].command, "", ""},
  };
  for (size_t k = 0; k < palette_subjects.size(); ++k)
    bench.record(palette_subjects[k], work + "/xterm" + std::to_string(k), palette[k]);

  std::vector<Figures> figures(subjects.size());
  std::vector<Subject> floors, chained;
  for (size_t k = 0; k < subjects.size(); ++k) {
    const std::string rec = work + "/subject" + std::to_string(k);
    Figures& f = figures[k];
    if (!bench.record(subjects[k], rec, f) || f.frame0 == f.frame1) {
      std::fprintf(stderr, "peers: %s: %s\n", subjects[k].name.c_str(),
                   f.recorded ? "Down changed nothing on the screen" : "not recorded");
      f.recorded = false;
    }
    if (show && f.recorded)
      std::printf("---- %s, first frame and after Down\n%s\n----\n%s\n", subjects[k].name.c_str(),
                  plain(f.frame0).c_str(), plain(f.frame1).c_str());
    // The replay floor: the recorded bytes, in the same two parts, with no program behind them.
    floors.push_back({subjects[k].name + " replayed",
                      {},
                      {own_path(), "--replay", rec + ".first", rec + ".key"},
                      "",
                      ""});
    chained.push_back({subjects[k].name + " chained",
                       {},
                       {own_path(), "--chain", rec + ".first", rec + ".key"},
                       "",
                       ""});
  }
  if (figures[kCrowded].recorded && figures[kCrowded].frame0 != figures[kUs].frame0)
    std::fprintf(stderr, "peers: the crowded site's first frame differs from the other's\n");

  // Interleaved: each round runs every subject and its floors once, starting one further along
  // each time, so that the machine's load of the moment falls on all of them alike.
  for (int r = 0; r < runs; ++r) {
    for (size_t i = 0; i < subjects.size(); ++i) {
      const size_t k = (i + static_cast<size_t>(r)) % subjects.size();
      Figures& f = figures[k];
      if (!f.recorded) continue;
      Run run;
      if (bench.timed(subjects[k], f, run)) f.runs.push_back(run);
      else
        std::fprintf(stderr, "peers: %s: a run failed; last screen:\n%s\n",
                     subjects[k].name.c_str(), bench.last_frame().c_str());
      // The crowded site's and the warm machine's screens are the first subject's: one floor
      // for all of them.
      if (k == kCrowded || k == kWarm) continue;
      if (Run floor; bench.timed(floors[k], f, floor)) f.floor.push_back(floor);
      if (Run chain; k == kUs && bench.timed(chained[k], f, chain)) f.chain.push_back(chain);
    }
  }
  bench.stop();
  ::kill(server, SIGTERM);  // powers the session and the spare off
  ::waitpid(server, nullptr, 0);
  std::error_code ec;
  fs::remove_all(work, ec);
  fs::remove_all(runtime, ec);
  figures[kCrowded].floor = figures[kUs].floor;
  figures[kWarm].floor = figures[kUs].floor;

  std::printf(
      "34 items, 80x25 tmux, TERM=screen, median of %d interleaved runs; floor = the program's "
      "own output replayed\n\n",
      runs);
  std::printf("| %-20s | %8s | %6s | %7s | %6s | %7s | %7s | %10s | %9s | %4s |\n", "program",
              "first ms", "floor", "Down ms", "floor", "exit ms", "peak MB", "Down bytes",
              "1st bytes", "bar");
  std::printf("|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|\n", "----------------------", "----------",
              "--------", "---------", "--------", "---------", "---------", "------------",
              "-----------", "------");
  for (size_t k = 0; k < subjects.size(); ++k) {
    const Figures& f = figures[k];
    if (!f.ok()) {
      std::printf("| %-20s | not measured |\n", subjects[k].name.c_str());
      continue;
    }
    std::printf("| %-20s | %8.2f | %6.2f | %7.2f | %6.2f | %7.2f | %7.1f | %10zu | %9zu | %4d |\n",
                subjects[k].name.c_str(), median_of(f.runs, &Run::first_ms),
                median_of(f.floor, &Run::first_ms), median_of(f.runs, &Run::key_ms),
                median_of(f.floor, &Run::key_ms), median_of(f.runs, &Run::exit_ms),
                median_of(f.runs, &Run::peak_kb) / 1024, f.key_bytes, f.first_bytes, f.bar_width);
  }
  const Figures& us = figures[kUs];
  const Figures& crowded = figures[kCrowded];
  const Figures& wt = figures[kWhiptail];
  if (!us.ok() || !wt.ok() || !figures[kDialog].ok()) return 1;
  auto verdict = [](bool met) { return met ? "goal met" : "goal missed"; };
  const double first = median_of(us.runs, &Run::first_ms);
  const double wt_first = median_of(wt.runs, &Run::first_ms);
  std::printf("\nfirst frame: %.2f ms, whiptail %.2f ms: %.2fx (goal 1.3x): %s\n", first, wt_first,
              first / wt_first, verdict(first <= 1.3 * wt_first));
  if (!us.chain.empty()) {
    const double chain = median_of(us.chain, &Run::first_ms);
    std::printf(
        "  the same frames behind three programs in a row that do nothing else (pchost's host, "
        "scrbuf's installer, start): %.2f ms (%.2fx the replay floor, %.2fx whiptail)\n",
        chain, chain / median_of(us.floor, &Run::first_ms), chain / wt_first);
  }
  const double key = median_of(us.runs, &Run::key_ms);
  const double key_floor = median_of(us.floor, &Run::key_ms);
  std::printf(
      "Down to screen: %.2f ms, its replay floor %.2f ms: floor + %.2f ms (goal + 0.1): %s\n", key,
      key_floor, key - key_floor, verdict(key - key_floor <= 0.1));
  const double exit = median_of(us.runs, &Run::exit_ms);
  const double wt_exit = median_of(wt.runs, &Run::exit_ms);
  std::printf("exit key to reaped: %.2f ms, whiptail %.2f ms: %.2fx (goal 1.0x): %s\n", exit,
              wt_exit, exit / wt_exit, verdict(exit <= wt_exit));
  const double peak = median_of(us.runs, &Run::peak_kb) / 1024;
  const double wt_peak = median_of(wt.runs, &Run::peak_kb) / 1024;
  std::printf(
      "peak memory of pchost, scrbuf and start (VmHWM summed): %.1f MB, whiptail %.1f MB: %.2fx "
      "(goal 2x): %s\n",
      peak, wt_peak, peak / wt_peak, verdict(peak <= 2 * wt_peak));
  if (figures[kWarm].ok()) {
    const Figures& w = figures[kWarm];
    const double wf = median_of(w.runs, &Run::first_ms);
    std::printf(
        "warm first frame (the session server's spare taken): %.2f ms, whiptail %.2f ms: "
        "%.2fx (goal 0.8x): %s\n",
        wf, wt_first, wf / wt_first, verdict(wf <= 0.8 * wt_first));
    std::printf(
        "  warm: Down %.2f ms (floor + %.2f), exit key to reaped %.2f ms (%.2fx whiptail), "
        "peak memory of pchost and the machine's scrbuf and start %.1f MB (%.2fx)\n",
        median_of(w.runs, &Run::key_ms), median_of(w.runs, &Run::key_ms) - key_floor,
        median_of(w.runs, &Run::exit_ms), median_of(w.runs, &Run::exit_ms) / wt_exit,
        median_of(w.runs, &Run::peak_kb) / 1024, median_of(w.runs, &Run::peak_kb) / 1024 / wt_peak);
  }
  if (figures[kAttach].ok()) {
    const Figures& a = figures[kAttach];
    const double af = median_of(a.runs, &Run::first_ms);
    std::printf(
        "pchost attach to a detached session's MAIN MENU: %.2f ms, whiptail %.2f ms: %.2fx "
        "(goal 1.0x): %s\n",
        af, wt_first, af / wt_first, verdict(af <= wt_first));
    std::printf(
        "  attach: Down %.2f ms (its floor %.2f), detach (Up, F12, D) to reaped %.2f ms, "
        "peak memory of pchost attach %.1f MB\n",
        median_of(a.runs, &Run::key_ms), median_of(a.floor, &Run::key_ms),
        median_of(a.runs, &Run::exit_ms), median_of(a.runs, &Run::peak_kb) / 1024);
  }
  if (crowded.ok()) {
    const double many = median_of(crowded.runs, &Run::first_ms);
    std::printf("first frame with %d other files: %.2f ms, %.2fx the one without (goal 1.1x): %s\n",
                kOtherFiles, many, many / first, verdict(many <= 1.1 * first));
  }
  // A move redraws two rows: the old bar's and the new one's, each wider by the difference.
  const long byte_goal = static_cast<long>(wt.key_bytes) + 2 * (us.bar_width - wt.bar_width);
  std::printf("bytes for Down: %zu, whiptail %zu + twice the bar width difference %d = %ld: %s\n",
              us.key_bytes, wt.key_bytes, us.bar_width - wt.bar_width, byte_goal,
              verdict(static_cast<long>(us.key_bytes) <= byte_goal));
  const Figures& xus = palette[0];
  const Figures& xwt = palette[1];
  if (xus.recorded && xwt.recorded) {
    const long goal = static_cast<long>(xwt.key_bytes) + 2 * (xus.bar_width - xwt.bar_width);
    std::printf(
        "bytes for Down on TERM=xterm-256color (pchost sets the palette, 16-colour codes): "
        "%zu, whiptail %zu + twice %d = %ld: %s\n",
        xus.key_bytes, xwt.key_bytes, xus.bar_width - xwt.bar_width, goal,
        verdict(static_cast<long>(xus.key_bytes) <= goal));
  }
  return 0;
}
