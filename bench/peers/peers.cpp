// The performance report against peers: this launcher under pchost, `whiptail --menu` and
// `dialog --menu`, each showing the same 34 items in the same tmux (80x25). For each it
// measures, as the terminal sees it, the time from start to the fully drawn menu and from one
// Down to the redrawn screen, and counts the bytes the program sent for that Down. Each figure
// is set against the program's own replay floor: its recorded output written into the same
// tmux with no work behind it. Goals: first frame and key latency no slower than the faster
// peer; bytes per bar move no more than whiptail's plus the difference of the bars' widths on
// each of the two rows a move redraws.
//
//   peers [--runs N] [--show]   (--show prints the frames measured)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/module_record.h"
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

sockaddr_un chain_address(const std::string& name) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path + 1, sizeof a.sun_path - 1, "%s", name.c_str());  // abstract
  return a;
}

int chain_installer(const std::string& name) {
  const int l = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un a = chain_address(name);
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
  const sockaddr_un a = chain_address(name);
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

// ---------------------------------------------------------------- measuring

struct Subject {
  std::string name;
  std::string command;  // a shell command run in the pane
};

struct Figures {
  double first_ms = 0, key_ms = 0;
  double first_floor_ms = 0, key_floor_ms = 0;
  double first_chain_ms = 0;  // the same frames behind three programs that do nothing else
  size_t first_bytes = 0, key_bytes = 0;
  int bar_width = 0;
  bool ok = false;
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

size_t size_of_file(const std::string& path) {
  std::error_code ec;
  const auto n = fs::file_size(path, ec);
  return ec ? 0 : static_cast<size_t>(n);
}

class Bench {
 public:
  Bench(std::string tmux, std::string work) : tmux_(std::move(tmux)), work_(std::move(work)) {}

  bool start() {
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
  // and rec.key; the bytes and the bar's width in f.
  bool record(const Subject& s, const std::string& rec, Figures& f, std::string& frame0,
              std::string& frame1) {
    // The recording: what the program writes for its first frame and for one Down.
    {
      Window w = open_window(s.command, rec + ".out");
      if (!w.ok) return false;
      go(w);
      if (!settle(rec + ".out")) return false;
      frame0 = capture(w);
      f.first_bytes = size_of_file(rec + ".out");
      press(w, "Down");
      settle(rec + ".out");
      frame1 = capture(w);
      f.key_bytes = size_of_file(rec + ".out") - f.first_bytes;
      close_window(w);
      std::string all;
      {
        std::ifstream in(rec + ".out", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        all = ss.str();
      }
      std::ofstream(rec + ".first", std::ios::binary) << all.substr(0, f.first_bytes);
      std::ofstream(rec + ".key", std::ios::binary) << all.substr(f.first_bytes);
    }
    if (frame0 == frame1) return true;
    f.bar_width = widest_bar(frame0, frame1);
    return true;
  }

  Figures measure(const Subject& s, int runs, bool chain = false) {
    Figures f;
    const std::string rec = work_ + "/" + slug(s.name);
    std::string frame0, frame1;
    if (!record(s, rec, f, frame0, frame1)) return f;
    if (frame0 == frame1) {
      std::fprintf(stderr, "peers: %s: Down changed nothing on the screen\n", s.name.c_str());
      return f;
    }
    if (show) {
      std::printf("---- %s, first frame and after Down\n", s.name.c_str());
      std::printf("%s\n----\n%s\n", plain(frame0).c_str(), plain(frame1).c_str());
    }

    // The replay floor: the recorded bytes, in the same two parts, with no program behind them.
    const std::string replay =
        quote(own_path()) + " --replay " + quote(rec + ".first") + " " + quote(rec + ".key");
    const std::string chained =
        quote(own_path()) + " --chain " + quote(rec + ".first") + " " + quote(rec + ".key");
    std::vector<double> first, key, first_floor, key_floor, first_chain;
    for (int r = 0; r < runs; ++r) {
      double a = 0, b = 0;
      if (timed(s.command, frame0, frame1, a, b)) {
        first.push_back(a);
        key.push_back(b);
      }
      if (timed(replay, frame0, frame1, a, b)) {
        first_floor.push_back(a);
        key_floor.push_back(b);
      }
      if (chain && timed(chained, frame0, frame1, a, b)) first_chain.push_back(a);
    }
    f.first_chain_ms = median(first_chain);
    if (first.empty() || first_floor.empty()) return f;
    f.first_ms = median(first);
    f.key_ms = median(key);
    f.first_floor_ms = median(first_floor);
    f.key_floor_ms = median(key_floor);
    f.ok = true;
    return f;
  }

  std::string last_frame() const { return last_frame_; }
  bool show = false;

 private:
  struct Window {
    std::string id;
    bool ok = false;
  };

  static std::string slug(const std::string& name) {
    std::string s;
    for (char c : name) s += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return s;
  }

  // A window whose command waits for the go signal, so timing starts at the signal. The
  // command goes through a script file, which keeps it clear of tmux's own quoting.
  Window open_window(const std::string& command, const std::string& record) {
    Window w;
    const std::string script = work_ + "/window" + std::to_string(++windows_) + ".sh";
    std::ofstream(script) << "cd " << quote(work_) << "\n"
                          << tmux_ << " wait-for go\nexec " << command << "\n";
    const auto id =
        control_->command("new-window -d -P -F '#{window_id}' -t peers \"sh " + script + "\"");
    if (std::getenv("PEERS_DEBUG"))
      std::fprintf(stderr, "window %s for %s\n", id ? id->c_str() : "(none)", script.c_str());
    if (!id) return w;
    w.id = *id;
    if (!record.empty()) {
      fs::remove(record);
      control_->command("pipe-pane -o -t " + w.id + " \"cat > " + record + "\"");
    }
    w.ok = true;
    return w;
  }
  void go(const Window&) { control_->command("wait-for -S go"); }
  void press(const Window& w, const std::string& key) {
    control_->command("send-keys -t " + w.id + " " + key);
  }
  std::string capture(const Window& w) {
    return control_->command("capture-pane -p -e -t " + w.id).value_or("");
  }
  void close_window(const Window& w) {
    control_->command("kill-window -t " + w.id);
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
  bool timed(const std::string& command, const std::string& frame0, const std::string& frame1,
             double& first_ms, double& key_ms) {
    Window w = open_window(command, "");
    if (!w.ok) return false;
    std::this_thread::sleep_for(200ms);  // the window's shell at its gate
    const auto t0 = Clock::now();
    go(w);
    bool ok = until(w, frame0, t0, first_ms);
    if (ok) {
      std::this_thread::sleep_for(300ms);  // the program at rest before the key
      const auto t1 = Clock::now();
      press(w, "Down");
      ok = until(w, frame1, t1, key_ms);
    }
    close_window(w);
    return ok;
  }

  std::string tmux_;
  std::string work_;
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

bool write_site(const std::string& dir) {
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
  return true;
}

std::string item_args() {
  std::string s;
  std::vector<std::string> items(kModules, kModules + 32);
  items.push_back("System Manager");
  items.push_back("Exit to DOS");
  for (size_t k = 0; k < items.size(); ++k)
    s += " " + std::to_string(k + 1) + " " + quote(items[k]);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  if (argc == 4 && std::string(argv[1]) == "--replay") return replay_frames(argv[2], argv[3]);
  if (argc == 4 && std::string(argv[1]) == "--chain") return chain_host(argv[2], argv[3]);
  if (argc == 3 && std::string(argv[1]) == "--chain-installer") return chain_installer(argv[2]);
  if (argc == 5 && std::string(argv[1]) == "--chain-program")
    return chain_program(argv[2], argv[3], argv[4]);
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
  if (::mkdtemp(work.data()) == nullptr || !write_site(work + "/site")) {
    std::fprintf(stderr, "peers: cannot write the site\n");
    return 2;
  }
  const std::string tmux = "tmux -L peers-" + std::to_string(::getpid()) + " -f /dev/null";
  const std::string pchost = own_folder() + "/pchost";
  // The menu rows the launcher's box shows are the list heights given to the peers.
  const int list_rows = 13;
  const std::string size = " 25 80 " + std::to_string(list_rows);
  const std::vector<Subject> subjects{
      {"start under pchost", "env PCHOST_COLORS=16 " + quote(pchost) +
                                 " --drive C:=" + quote(work + "/site") + " scrbuf start"},
      {"whiptail --menu",
       "whiptail --notags --title 'MAIN MENU' --menu 'Modules Available'" + size + item_args()},
      {"dialog --menu",
       "dialog --no-tags --title 'MAIN MENU' --menu 'Modules Available'" + size + item_args()},
  };

  Bench bench(tmux, work);
  bench.show = show;
  if (!bench.start()) {
    std::fprintf(stderr, "peers: tmux did not start\n");
    return 2;
  }
  // The same Down where the terminal's palette can be set to the PC's colours (xterm-256color):
  // pchost as the terminal's entry makes it, whiptail as it is.
  std::vector<Figures> palette_figures;
  const std::vector<Subject> palette_subjects{
      {"start under pchost", "env TERM=xterm-256color " + quote(pchost) +
                                 " --drive C:=" + quote(work + "/site") + " scrbuf start"},
      {"whiptail --menu", "env TERM=xterm-256color " + subjects[1].command},
  };
  for (const Subject& s : palette_subjects) {
    Figures f;
    std::string frame0, frame1;
    const std::string rec = work + (s.name == palette_subjects[0].name ? "/xterm-us" : "/xterm-wt");
    f.ok = bench.record(s, rec, f, frame0, frame1) && frame0 != frame1;
    palette_figures.push_back(f);
  }
  std::vector<Figures> figures;
  for (const Subject& s : subjects) {
    figures.push_back(bench.measure(s, runs, &s == subjects.data()));
    if (!figures.back().ok)
      std::fprintf(stderr, "peers: %s could not be measured; last screen:\n%s\n", s.name.c_str(),
                   bench.last_frame().c_str());
  }
  bench.stop();
  std::error_code ec;
  fs::remove_all(work, ec);

  std::printf(
      "34 items, 80x25 tmux, median of %d runs; floor = the program's own output replayed\n\n",
      runs);
  std::printf("| %-20s | %9s | %7s | %5s | %9s | %7s | %5s | %10s | %9s | %5s |\n", "program",
              "first ms", "floor", "ratio", "Down ms", "floor", "ratio", "Down bytes", "1st bytes",
              "bar");
  std::printf("|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|\n", "----------------------", "-----------",
              "---------", "-------", "-----------", "---------", "-------", "------------",
              "-----------", "-------");
  for (size_t k = 0; k < subjects.size(); ++k) {
    const Figures& f = figures[k];
    if (!f.ok) {
      std::printf("| %-20s | not measured |\n", subjects[k].name.c_str());
      continue;
    }
    std::printf("| %-20s | %9.1f | %7.1f | %5.2f | %9.1f | %7.1f | %5.2f | %10zu | %9zu | %5d |\n",
                subjects[k].name.c_str(), f.first_ms, f.first_floor_ms,
                f.first_ms / f.first_floor_ms, f.key_ms, f.key_floor_ms, f.key_ms / f.key_floor_ms,
                f.key_bytes, f.first_bytes, f.bar_width);
  }
  const Figures& us = figures[0];
  const Figures& wt = figures[1];
  const Figures& dl = figures[2];
  if (!us.ok || !wt.ok || !dl.ok) return 1;
  const double peer_first = std::min(wt.first_ms, dl.first_ms);
  const double peer_key = std::min(wt.key_ms, dl.key_ms);
  // A move redraws two rows: the old bar's and the new one's, each wider by the difference.
  const long byte_goal = static_cast<long>(wt.key_bytes) + 2 * (us.bar_width - wt.bar_width);
  std::printf("\nfirst frame: %.1f ms, faster peer %.1f ms: %s\n", us.first_ms, peer_first,
              us.first_ms <= peer_first ? "goal met" : "goal missed");
  if (us.first_chain_ms > 0)
    std::printf(
        "  the same frames behind three programs in a row that do nothing else (pchost's "
        "host, scrbuf's installer, start): %.1f ms (%.2fx the replay floor, %.2fx the faster "
        "peer)\n",
        us.first_chain_ms, us.first_chain_ms / us.first_floor_ms, us.first_chain_ms / peer_first);
  std::printf("Down to screen: %.1f ms, faster peer %.1f ms: %s\n", us.key_ms, peer_key,
              us.key_ms <= peer_key ? "goal met" : "goal missed");
  std::printf("bytes for Down: %zu, whiptail %zu + twice the bar width difference %d = %ld: %s\n",
              us.key_bytes, wt.key_bytes, us.bar_width - wt.bar_width, byte_goal,
              static_cast<long>(us.key_bytes) <= byte_goal ? "goal met" : "goal missed");
  const Figures& xus = palette_figures[0];
  const Figures& xwt = palette_figures[1];
  if (xus.ok && xwt.ok)
    std::printf(
        "bytes for Down on TERM=xterm-256color (pchost sets the palette, 16-colour codes): "
        "%zu, whiptail %zu + twice %d = %ld: %s\n",
        xus.key_bytes, xwt.key_bytes, xus.bar_width - xwt.bar_width,
        static_cast<long>(xwt.key_bytes) + 2 * (xus.bar_width - xwt.bar_width),
        static_cast<long>(xus.key_bytes) <=
                static_cast<long>(xwt.key_bytes) + 2 * (xus.bar_width - xwt.bar_width)
            ? "goal met"
            : "goal missed");
  return 0;
}
