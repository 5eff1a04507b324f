#include "session_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "channel.h"
#include "environment.h"
#include "host.h"
#include "names.h"
#include "options.h"
#include "paths.h"
#include "seat.h"
#include "signals.h"
#include "terminal.h"
#include "termprofile.h"
#include "wire.h"

using machine::Fd;

namespace host {
namespace {

using namespace std::chrono_literals;

// Connections a server holds at once while they say what they want or hand a terminal over.
// A machine's own connection is its machine's, not counted here.
constexpr int kMaxWaiting = 64;
// What a connection may take to say what it wants.
constexpr auto kFirstMessage = 10s;
// How long a server with no machine and no connection stays for the next pchost: the one that
// started it connects within it.
constexpr auto kLinger = 2s;
// How long the server keeps a spare machine for the next plain pchost after the last one took
// or asked for one, with nothing else to serve.
constexpr auto kSpareKept = std::chrono::hours(8);
// The longest a taken spare's run keeps the next one waiting for its first screen.
constexpr auto kSpareAfter = std::chrono::milliseconds(500);
// How long an attach --new waits for the session another login is booting.
constexpr auto kBootWait = 30s;
// How long accepting waits when the process is out of descriptors, before it tries again.
constexpr auto kDescriptorPause = 100ms;

void notify(int fd) {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
}

bool refuse(int sock, const std::string& text, int status) {
  ServerMessage m;
  m.kind = ServerMsg::refused;
  m.text = text;
  m.number = static_cast<uint32_t>(status);
  return send_message(sock, m);
}

class Server {
 public:
  explicit Server(ServerSetup s) : setup_(std::move(s)), wake_(::eventfd(0, EFD_CLOEXEC)) {}
  ~Server() {
    if (spare_thread_.joinable()) spare_thread_.join();
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  int run();

 private:
  void connection(Fd sock);
  void open(Fd sock, ServerMessage m, std::vector<Fd> fds);
  void attach(int sock, const ServerMessage& m, std::vector<Fd> fds);
  // The terminal passed with m to the session h named name; mu_ held.
  void attach_to(int sock, Host* h, const std::string& name, const ServerMessage& m,
                 std::vector<Fd>& fds);
  void list(int sock);
  // A seat for the terminal a client passed, as its environment describes it; a terminal
  // that cannot show the PC is refused with hint after what it lacks.
  std::unique_ptr<TerminalSeat> seat_for(int sock, std::vector<Fd>& fds, const Environment& env,
                                         std::string_view hint, std::string& error);
  // What a machine a client asked for starts from: the client's environment, and its lines said
  // to that client's terminal.
  HostSetup setup_for(int sock, const Environment& env) const;
  void ended();
  // A plain run (no --session) in a terminal: the spare is handed to it, or it is told to boot
  // its own (and the server boots a spare for the next one).
  void plain(Fd sock, Options opt, const ServerMessage& m, std::vector<Fd> fds);
  void boot_spare();  // mu_ held

  ServerSetup setup_;
  Fd wake_;
  std::mutex mu_;
  std::map<std::string, Host*> sessions_;  // a name taken maps to nullptr while it boots
  int waiting_ = 0;                        // connections not yet a machine's
  int machines_ = 0;                       // machines running, sessions or not
  // The spare: booted ahead for the next plain pchost, once one has asked.
  std::unique_ptr<Host> spare_;
  std::thread spare_thread_;
  bool booting_spare_ = false;
  bool spare_wanted_ = false;
  std::chrono::steady_clock::time_point last_plain_{};
};

int Server::run() {
  SignalPipe signals;
  if (std::string error; !signals.open(error)) return kExitUsage;
  signals.catch_signals({SIGTERM, SIGINT, SIGHUP});

  bool ending = false;
  auto paused_until = std::chrono::steady_clock::time_point{};
  auto idle_since = std::chrono::steady_clock::now();
  for (;;) {
    bool idle = false, full = false;
    auto linger = std::chrono::steady_clock::duration(kLinger);
    const auto now = std::chrono::steady_clock::now();
    {
      std::lock_guard lock(mu_);
      idle = waiting_ == 0 && machines_ == 0 && !booting_spare_;
      full = waiting_ >= kMaxWaiting;
      if (spare_wanted_)
        linger = std::max(linger, last_plain_ + kSpareKept - std::max(now, idle_since));
    }
    if (!idle) idle_since = now;
    if (idle && (ending || now - idle_since >= linger)) {
      {
        std::lock_guard lock(mu_);
        spare_wanted_ = false;
      }
      if (spare_thread_.joinable()) spare_thread_.join();
      spare_.reset();  // powered off, as any machine at its end
      // Its name goes first, so that no pchost comes in as it goes; one that came in just
      // before is served yet, in one more round.
      if (setup_.own_socket.empty()) return 0;
      ::unlink(setup_.own_socket.c_str());
      setup_.own_socket.clear();
      idle_since = now - kLinger + 50ms;
      continue;
    }
    const bool paused = now < paused_until;
    int timeout = -1;
    if (idle)
      timeout = static_cast<int>(std::min<int64_t>(
          std::chrono::ceil<std::chrono::milliseconds>(linger - (now - idle_since)).count(),
          24 * 3600 * 1000));
    if (paused) {
      const int left = static_cast<int>(
          std::chrono::ceil<std::chrono::milliseconds>(paused_until - now).count());
      timeout = timeout < 0 ? left : std::min(timeout, left);
    }
    pollfd fds[3] = {{!paused && !full && !ending ? setup_.listen.get() : -1, POLLIN, 0},
                     {wake_.get(), POLLIN, 0},
                     {signals.fd(), POLLIN, 0}};
    if (::poll(fds, 3, timeout) < 0 && errno != EINTR) return kExitUsage;
    if (fds[1].revents & POLLIN) {
      uint64_t n = 0;
      [[maybe_unused]] const ssize_t got = ::read(wake_.get(), &n, sizeof n);
    }
    if (fds[2].revents & POLLIN) {
      char b[16];
      [[maybe_unused]] const ssize_t got = ::read(signals.fd(), b, sizeof b);
      // Asked to end: every machine powers off as its user's would, and says so to its
      // terminals, and nothing new comes in.
      ending = true;
      std::lock_guard lock(mu_);
      spare_wanted_ = false;
      for (auto& [name, h] : sessions_)
        if (h != nullptr) h->post({HostEvent::Kind::power_off});
    }
    if (!(fds[0].revents & POLLIN)) continue;
    Fd sock(::accept4(setup_.listen.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!sock) {
      // Out of descriptors: the connection waits in the queue until some are back, and the
      // server sleeps meanwhile instead of being woken by it again and again.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        paused_until = std::chrono::steady_clock::now() + kDescriptorPause;
      continue;
    }
    if (!peer_is_own_user(sock.get())) continue;  // closed unanswered
    {
      std::lock_guard lock(mu_);
      ++waiting_;
    }
    std::thread([this, s = std::move(sock)]() mutable { connection(std::move(s)); }).detach();
  }
}

void Server::ended() { notify(wake_.get()); }

void Server::connection(Fd sock) {
  timeval tv{};
  tv.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(kFirstMessage).count();
  ::setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ServerMessage m;
  std::vector<Fd> fds;
  const Received r = receive_message(sock.get(), m, fds);
  tv.tv_sec = 0;
  ::setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const bool known = r == Received::message && m.protocol == kServerProtocol;
  if (r == Received::message && m.protocol != kServerProtocol)
    refuse(sock.get(),
           "the session server is another version of pchost; power its sessions off "
           "to start this one's",
           kExitUsage);
  // An attach that makes its session when none has the name is an open that may attach.
  const bool make = known && m.kind == ServerMsg::attach && (m.flags & kMakeMachine) != 0;
  if (known && (m.kind == ServerMsg::open || make)) {
    {
      std::lock_guard lock(mu_);
      --waiting_;
      ++machines_;
    }
    open(std::move(sock), std::move(m), std::move(fds));
    std::lock_guard lock(mu_);
    --machines_;
  } else {
    // Counted while it is served, so that the server does not end under it.
    if (known && m.kind == ServerMsg::list) list(sock.get());
    else if (known && m.kind == ServerMsg::attach) attach(sock.get(), m, std::move(fds));
    std::lock_guard lock(mu_);
    --waiting_;
  }
  ended();
}

void Server::list(int sock) {
  ServerMessage out;
  out.kind = ServerMsg::rows;
  {
    std::lock_guard lock(mu_);
    for (const auto& [name, h] : sessions_)
      if (h != nullptr) out.rows.push_back(h->row());
  }
  send_message(sock, out);
}

std::unique_ptr<TerminalSeat> Server::seat_for(int sock, std::vector<Fd>& fds,
                                               const Environment& env, std::string_view hint,
                                               std::string& error) {
  if (fds.size() != 2) {
    error = "no terminal came with the request";
    return nullptr;
  }
  auto term = Terminal::open(fds[0].get(), fds[1].get(), read_term_facts(env), error);
  if (!term) {
    error += hint;
    return nullptr;
  }
  Fd client(::fcntl(sock, F_DUPFD_CLOEXEC, 3));
  if (!client) {
    error = std::string("the connection cannot be kept: ") + std::strerror(errno);
    return nullptr;
  }
  auto seat = std::make_unique<TerminalSeat>(std::move(term), std::move(fds[0]), std::move(fds[1]),
                                             std::move(client));
  if (!seat->ok()) {
    error = std::string("eventfd: ") + std::strerror(errno);
    return nullptr;
  }
  return seat;
}

HostSetup Server::setup_for(int sock, const Environment& env) const {
  HostSetup hs;
  hs.exe_dir = setup_.exe_dir;
  hs.env = env;
  hs.say = [sock](const std::string& line) {
    ServerMessage p;
    p.kind = ServerMsg::print;
    p.text = "pchost: " + line;
    send_message(sock, p);
  };
  return hs;
}

void Server::attach(int sock, const ServerMessage& m, std::vector<Fd> fds) {
  std::lock_guard lock(mu_);
  Host* h = nullptr;
  std::string name = m.name;
  if (name.empty()) {
    // The one used last: the least idle.
    uint64_t least = UINT64_MAX;
    for (const auto& [n, host] : sessions_) {
      if (host == nullptr) continue;
      const uint64_t idle = host->row().idle_seconds;
      if (idle < least) {
        least = idle;
        h = host;
        name = n;
      }
    }
    if (h == nullptr) {
      refuse(sock, "no session runs; pchost --session NAME starts one", 1);
      return;
    }
  } else {
    const auto it = sessions_.find(name);
    if (it == sessions_.end() || it->second == nullptr) {
      refuse(sock, "no session is named " + name + " (pchost list shows them)", 1);
      return;
    }
    h = it->second;
  }
  attach_to(sock, h, name, m, fds);
}

void Server::attach_to(int sock, Host* h, const std::string& name, const ServerMessage& m,
                       std::vector<Fd>& fds) {
  const Environment env(m.env);
  std::string error;
  auto seat = seat_for(sock, fds, env, kSessionTermHint, error);
  if (!seat) {
    refuse(sock, error, kExitUsage);
    return;
  }
  if (!m.text.empty() && !seat->record(m.text, env.get("TERM"), error)) {
    seat.reset();
    refuse(sock, error, kExitOutputFailed);
    return;
  }
  ServerMessage ready;
  ready.kind = ServerMsg::ready;
  ready.name = name;
  // Told before the machine draws, so that the client knows the terminal is the machine's.
  send_message(sock, ready);
  if (!h->attach_live(std::move(seat))) {
    ServerMessage bye;
    bye.kind = ServerMsg::exit;
    bye.text = "pchost: the session " + name + " is powering off\n";
    send_message(sock, bye);
  }
}

void Server::open(Fd sock, ServerMessage m, std::vector<Fd> fds) {
  Options opt;
  std::string error;
  if (!parse_options(m.args, m.cwd, opt, error)) {
    refuse(sock.get(), error, kExitUsage);
    return;
  }
  outputs_from(m.cwd, opt);
  const bool or_attach = m.kind == ServerMsg::attach;
  if (or_attach) {
    if (!opt.session || opt.session->empty()) {
      refuse(sock.get(), "attach --new came without the session's name", kExitUsage);
      return;
    }
    // attach --record records this terminal, also into a session it starts.
    if (!m.text.empty()) opt.record = m.text;
  }
  if (!opt.session) {
    plain(std::move(sock), std::move(opt), m, std::move(fds));
    return;
  }
  std::string name;
  for (const auto give_up = std::chrono::steady_clock::now() + kBootWait;;) {
    std::unique_lock lock(mu_);
    name = *opt.session;
    if (name.empty()) {
      std::vector<std::string> taken;
      for (const auto& [n, h] : sessions_) taken.push_back(n);
      name = generated_session_name(taken);
    }
    const auto it = sessions_.find(name);
    if (it == sessions_.end()) {
      sessions_[name] = nullptr;  // taken while it boots
      break;
    }
    if (!or_attach) {
      refuse(sock.get(), "a session named " + name + " runs already (pchost attach " + name + ")",
             1);
      return;
    }
    if (it->second != nullptr) {
      attach_to(sock.get(), it->second, name, m, fds);
      return;
    }
    // Another login is starting it (two at once): this one attaches once it runs.
    lock.unlock();
    if (std::chrono::steady_clock::now() >= give_up) {
      refuse(sock.get(), "the session " + name + " is still starting; try again", 1);
      return;
    }
    std::this_thread::sleep_for(20ms);
  }
  const bool session = true;
  struct Release {
    Server& s;
    const std::string& name;
    bool session;
    ~Release() {
      if (!session) return;
      std::lock_guard lock(s.mu_);
      s.sessions_.erase(name);
    }
  } release{*this, name, session};

  const Environment env(m.env);
  std::shared_ptr<TerminalSeat> first;
  const bool detached = opt.detached;
  if (!detached) {
    first = seat_for(sock.get(), fds, env, kSessionTermHint, error);
    if (!first) {
      refuse(sock.get(), error, kExitUsage);
      return;
    }
  }
  HostSetup hs = setup_for(sock.get(), env);
  hs.session = name;
  hs.idle_off = opt.idle_off;
  auto h = std::make_unique<Host>(std::move(opt), std::move(hs));
  int status = kExitUsage;
  if (!h->prepare(error, status)) {
    h.reset();
    refuse(sock.get(), error, status);
    return;
  }
  if (first) h->attach(first);
  if (!h->boot(error, status)) {
    h.reset();
    refuse(sock.get(), error, status);
    return;
  }
  if (session) {
    std::lock_guard lock(mu_);
    sessions_[name] = h.get();
  }
  ServerMessage ready;
  ready.kind = ServerMsg::ready;
  ready.name = name;
  send_message(sock.get(), ready);
  h->start();
  h->run_to_end(-1, nullptr);
  {
    // Off the list before it goes, so that no attach finds it on its way out.
    std::lock_guard lock(mu_);
    if (session) sessions_.erase(name);
    release.session = false;
  }
  h.reset();
}

void Server::boot_spare() {
  if (booting_spare_ || spare_) return;
  booting_spare_ = true;
  if (spare_thread_.joinable()) spare_thread_.join();
  spare_thread_ = std::thread([this] {
    HostSetup hs;
    hs.exe_dir = setup_.exe_dir;
    std::string error;
    std::unique_ptr<Host> h = Host::spare(std::move(hs), error);
    std::lock_guard lock(mu_);
    spare_ = std::move(h);
    booting_spare_ = false;
    ended();
  });
}

void Server::plain(Fd sock, Options opt, const ServerMessage& m, std::vector<Fd> fds) {
  const Environment env(m.env);
  std::unique_ptr<Host> h;
  {
    std::lock_guard lock(mu_);
    // Only the same program: a pchost of another build boots its own, this server's spare
    // runs this server's code.
    if (m.text != own_executable()) {
      ServerMessage no;
      no.kind = ServerMsg::refused;
      no.flags = kNoSpare;
      send_message(sock.get(), no);
      return;
    }
    spare_wanted_ = true;
    last_plain_ = std::chrono::steady_clock::now();
    if (spare_ && spare_->ready() && spare_->fits(opt, env)) h = std::move(spare_);
    // The spare taken, the next one is booted once this run has drawn its first screen.
    if (!h) boot_spare();
  }
  if (!h) {
    ServerMessage no;
    no.kind = ServerMsg::refused;
    no.flags = kNoSpare;
    send_message(sock.get(), no);
    return;
  }
  std::string error;
  std::shared_ptr<TerminalSeat> seat = seat_for(sock.get(), fds, env, kHeadlessHint, error);
  if (!seat) {
    refuse(sock.get(), error, kExitUsage);
    return;
  }
  HostSetup hs = setup_for(sock.get(), env);
  ServerMessage ready;
  ready.kind = ServerMsg::ready;
  // Told before the machine draws, so that the client knows the terminal is the machine's.
  send_message(sock.get(), ready);
  int status = kExitUsage;
  const bool taken = h->take(std::move(opt), std::move(hs), std::move(seat), error, status);
  if (taken) h->wait_first_key_wait(kSpareAfter);
  {
    std::lock_guard lock(mu_);
    boot_spare();
  }
  if (!taken) {
    h.reset();
    ServerMessage bye;
    bye.kind = ServerMsg::exit;
    bye.number = static_cast<uint32_t>(status);
    bye.text = "pchost: " + error + "\n";
    send_message(sock.get(), bye);
    return;
  }
  h->run_to_end(-1, nullptr);
}

}  // namespace

int serve(ServerSetup setup) {
  Server s(std::move(setup));
  return s.run();
}

}  // namespace host
