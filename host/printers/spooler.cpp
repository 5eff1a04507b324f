/*
 * Takes print data from the machine's programs over a local socket and sends each finished job to
 * its printer. The receiver thread polls the connections, reads a header line that names the port,
 * answers whether it is ready, and gathers what follows. end_job puts the gathered data on a
 * queue; the deliverer thread takes jobs from it one at a time, delivers them, and keeps the
 * latest for jobs() and pdf(). Two threads are used so that a slow delivery does not hold up
 * reading. finish() must end the receiver before the deliverer, so that the last jobs are still
 * delivered.
 */
#include "spooler.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "machine/fd.h"
#include "machine/printer_port.h"

namespace host {

using machine::Fd;
using Clock = std::chrono::steady_clock;
namespace port = machine::printer_port;

namespace {

constexpr std::size_t kMaxConnections = 16;
// What one job may hold: a long report is a few megabytes; beyond this the program is cut off
// (its next write fails) and the job is not printed.
constexpr std::size_t kMaxJob = 64u << 20;
// A connection that has not sent its whole header line this long after it opened is dropped.
constexpr auto kHeaderTime = std::chrono::seconds(5);
constexpr std::size_t kKeptJobs = 16;
constexpr std::size_t kKeptBytes = 32u << 20;
// At the descriptor limit the listener is left alone this long, instead of waking at once.
constexpr auto kBackOff = std::chrono::milliseconds(250);

// One program's open printer. Until answered is set, bytes go to header; after that, to data.
// opened times the header and last times the quiet spell that ends a job. One connection may give
// several jobs, all with the same port and title.
struct Connection {
  Fd fd;
  std::string header;
  bool answered = false;
  printing::Port port = printing::Port::lpt1;
  std::string title;
  std::string data;
  Clock::time_point opened = Clock::now();
  Clock::time_point last = Clock::now();
};

// The first word of a program's name, as a job's title may carry it anywhere: letters, digits
// and what DOS allows in a name, at most 12 characters.
std::string clean_title(std::string_view s) {
  std::string out;
  for (const char c : s.substr(0, 12)) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F || c == '/' || c == '\\') break;
    out += c;
  }
  return out;
}

// Adds one to an eventfd, which makes the poll that watches it return.
void notify(int fd) {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
}

}  // namespace

// Builds the map from the site's file, when there is a site, and then sets the options over it.
// The folder check comes between the two, so it covers the file's targets and not those the
// options name.
bool machine_printers(const std::string& site, const std::vector<printing::Mapping>& options,
                      printing::PrinterMap& map, std::string& error) {
  map = {};
  if (!site.empty() && !printing::read_site_file(site, map, error)) return false;
  for (std::size_t i = 0; i < printing::kPortCount; ++i) {
    const auto p = static_cast<printing::Port>(i);
    const printing::Target* t = map.find(p);
    struct stat st {};
    if (t != nullptr && t->kind == printing::SinkKind::folder &&
        (::stat(t->where.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
      error = site + "/" + std::string(printing::kSiteFileName) + ": " +
              printing::mapping_text(p, *t) + ": no such folder";
      return false;
    }
  }
  for (const auto& m : options) map.set(m);
  return true;
}

std::string printout_failed(const PrintedJob& job) {
  return "Not printed: " + (job.title.empty() ? std::string("a job") : job.title) + " on " +
         std::string(printing::port_name(job.port)) + ". " + job.error;
}

// Gives a line such as "14:05 REPORT on ", then the port's name, in local time; a job without a
// title reads "Job".
std::string printout_label(const PrintedJob& job) {
  std::tm tm{};
  ::localtime_r(&job.finished, &tm);
  char stamp[16];
  std::strftime(stamp, sizeof stamp, "%H:%M", &tm);
  return std::string(stamp) + " " + (job.title.empty() ? std::string("Job") : job.title) + " on " +
         std::string(printing::port_name(job.port)) + (job.error.empty() ? "" : " (not printed)");
}

// What the two threads work on. The connections, the spare and listen_again belong to the receiver
// alone and need no lock. mu guards the queue, stopping, receiver_done, next_id and kept; cv tells
// the deliverer that the queue or receiver_done changed. The settings are not changed once the
// threads run.
struct Spooler::Impl {
  Settings settings;
  std::string path;
  Fd listener;
  Fd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  // Held open only to be given up: closing it frees one descriptor when accept_all meets the
  // limit.
  Fd spare{::open("/dev/null", O_RDONLY | O_CLOEXEC)};
  std::vector<std::unique_ptr<Connection>> conns;
  std::optional<Clock::time_point> listen_again;
  std::thread receiver, deliverer;

  // A job with its own copy of the target, so the deliverer need not look in the map.
  struct Pending {
    printing::Job job;
    printing::Target target;
  };
  mutable std::mutex mu;
  std::condition_variable cv;
  std::deque<Pending> queue;
  bool stopping = false;       // the receiver is to end
  bool receiver_done = false;  // and has: nothing more will be queued
  int next_id = 1;
  struct Kept {
    PrintedJob info;
    std::string data;
  };
  std::deque<Kept> kept;

  void receive();
  void deliver();
  void accept_all();
  bool serve(Connection& c);  // false: the connection is done
  void end_job(Connection& c);
  int wait_ms() const;
};

// Queues what the connection has gathered and leaves its data empty, ready for another job. With
// nothing gathered it does nothing, so a printer opened and closed without output gives no job,
// and a second call after a quiet spell adds none.
void Spooler::Impl::end_job(Connection& c) {
  if (c.data.empty()) return;
  const printing::Target* t = settings.map.find(c.port);
  Pending p;
  p.job.port = c.port;
  p.job.title = c.title;
  p.job.user = settings.user;
  p.job.finished = std::time(nullptr);
  p.job.data = std::move(c.data);
  c.data.clear();
  if (t != nullptr) p.target = *t;
  {
    std::lock_guard lock(mu);
    queue.push_back(std::move(p));
  }
  cv.notify_all();
}

// Reads until the socket has no more for now, which returns true. At the end of the stream or a
// read error the data becomes a job; a header too long, a port not ready or a job too large
// returns false without one.
bool Spooler::Impl::serve(Connection& c) {
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(c.fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) {
      end_job(c);  // the device closed, or its program ended
      return false;
    }
    std::string_view got(buf, static_cast<std::size_t>(n));
    c.last = Clock::now();
    if (!c.answered) {
      // The header may come in pieces, and the piece with the line end may already carry print
      // data. With "LPT1 REPORT", a line end and "abc" in one read, the header takes the first
      // part and "abc" falls through to data.
      const std::size_t nl = got.find('\n');
      c.header.append(got.substr(0, nl));
      if (c.header.size() > port::kMaxHeader) return false;
      if (nl == std::string_view::npos) continue;
      got.remove_prefix(nl + 1);
      const std::string_view h = c.header;
      const std::size_t blank = h.find(' ');
      const auto p = printing::parse_port(h.substr(0, blank));
      const bool ready = p && settings.map.find(*p) != nullptr;
      const char answer = ready ? port::kReady : port::kNotReady;
      // A port without a target is still answered before the connection closes, so the program
      // learns why.
      if (::send(c.fd.get(), &answer, 1, MSG_NOSIGNAL) != 1 || !ready) return false;
      c.answered = true;
      c.port = *p;
      c.title = blank == std::string_view::npos ? "" : clean_title(h.substr(blank + 1));
    }
    if (c.data.size() + got.size() > kMaxJob) return false;  // cut off, not printed
    c.data.append(got);
  }
}

void Spooler::Impl::accept_all() {
  for (;;) {
    Fd fd(::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd) {
      if (errno == EINTR) continue;
      if (errno == EMFILE || errno == ENFILE) {
        // The spare makes room to take the waiting program's connection and close it (its
        // open fails as for a printer not ready); then the listener rests a moment.
        spare.reset();
        Fd refused(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        refused.reset();
        spare.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        listen_again = Clock::now() + kBackOff;
      }
      return;
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    // The connection is accepted first and then dropped: left waiting, it would keep the listener
    // readable and poll would return at once each time.
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
        cred.uid != ::geteuid() || conns.size() >= kMaxConnections)
      continue;  // refused: closed at once
    auto c = std::make_unique<Connection>();
    c->fd = std::move(fd);
    conns.push_back(std::move(c));
  }
}

// Gives poll the time to the nearest deadline: the listener's rest, a header overdue, or a job
// gone quiet. -1 waits without limit when there is none.
int Spooler::Impl::wait_ms() const {
  std::optional<Clock::time_point> due = listen_again;
  auto sooner = [&](Clock::time_point t) {
    if (!due || t < *due) due = t;
  };
  for (const auto& c : conns) {
    if (!c->answered) sooner(c->opened + kHeaderTime);
    else if (!c->data.empty() && settings.idle.count() > 0) sooner(c->last + settings.idle);
  }
  if (!due) return -1;
  // Rounded up, since 0.3 ms cut to 0 would make poll spin until the deadline; a deadline already
  // past gives 0.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now());
  return static_cast<int>(std::clamp<long>(left.count(), 0, 60'000));
}

void Spooler::Impl::receive() {
  for (;;) {
    // Rebuilt each round: entry 0 is wake, entry 1 the listener, and entry k + 2 belongs to
    // conns[k].
    std::vector<pollfd> fds;
    fds.push_back({wake.get(), POLLIN, 0});
    // While the listener rests it is polled for no events, so a waiting connection does not wake
    // the loop.
    fds.push_back({listener.get(), static_cast<short>(listen_again ? 0 : POLLIN), 0});
    for (const auto& c : conns) fds.push_back({c->fd.get(), POLLIN, 0});
    const int n = ::poll(fds.data(), fds.size(), wait_ms());
    if (n < 0 && errno != EINTR) break;
    // Read after poll, so a stop that woke it is seen in this round.
    bool stop = false;
    {
      std::lock_guard lock(mu);
      stop = stopping;
    }
    const auto now = Clock::now();
    if (listen_again && now >= *listen_again) listen_again.reset();
    for (std::size_t k = 0; k < conns.size();) {
      Connection& c = *conns[k];
      const short revents = fds[k + 2].revents;
      bool keep = true;
      // At a stop every connection is read once more, for output that arrived but was not yet
      // reported by poll.
      if (revents != 0 || stop) keep = serve(c);
      if (keep && !c.answered && now >= c.opened + kHeaderTime) keep = false;
      if (keep && stop) {
        end_job(c);  // the machine is going: what its programs wrote is a job
        keep = false;
      }
      // Only the job ends here; the connection stays, and later output starts the next job.
      if (keep && !c.data.empty() && settings.idle.count() > 0 && now >= c.last + settings.idle)
        end_job(c);  // written to, then quiet: a program that never closes its printer
      if (keep) {
        ++k;
      } else {
        conns.erase(conns.begin() + static_cast<std::ptrdiff_t>(k));
        // Both lists must lose the entry together, or the next connection would be judged by
        // another's revents.
        fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(k) + 2);
      }
    }
    if (stop) break;
    // Accepting comes after the loop over conns, because a new connection has no entry in fds yet.
    if (fds[1].revents & POLLIN) accept_all();
    if (fds[0].revents & POLLIN) {
      uint64_t v = 0;
      [[maybe_unused]] const ssize_t r = ::read(wake.get(), &v, sizeof v);
    }
  }
  // Set only when nothing more can be queued; the deliverer takes it as leave to end once the
  // queue is empty.
  std::lock_guard lock(mu);
  receiver_done = true;
  cv.notify_all();
}

void Spooler::Impl::deliver() {
  for (;;) {
    Pending p;
    {
      std::unique_lock lock(mu);
      // The receiver's end alone does not stop this thread: it returns only when the queue is
      // empty as well.
      cv.wait(lock, [&] { return !queue.empty() || receiver_done; });
      if (queue.empty()) return;
      p = std::move(queue.front());
      queue.pop_front();
    }
    PrintedJob info;
    info.port = p.job.port;
    info.title = p.job.title;
    info.finished = p.job.finished;
    info.bytes = p.job.data.size();
    info.target = printing::mapping_text(p.job.port, p.target);
    // Done without the lock, so the receiver can queue jobs and jobs() can answer during a long
    // delivery. A failure leaves its words in info.error, and the job is kept like the others.
    printing::deliver(p.target, p.job, settings.deliver, info.error);
    {
      std::lock_guard lock(mu);
      info.id = next_id++;
      kept.push_back({info, std::move(p.job.data)});
      std::size_t bytes = 0;
      for (const Kept& k : kept) bytes += k.data.size();
      // The oldest go first, but the newest stays whatever its size: two jobs of 20 MiB exceed 32
      // MiB and the older goes, while a single one of 40 MiB is kept.
      while (kept.size() > kKeptJobs || (kept.size() > 1 && bytes > kKeptBytes)) {
        bytes -= kept.front().data.size();
        kept.pop_front();
      }
    }
    // Called on the deliverer's thread with mu free, so it may call jobs() or pdf(); the next
    // delivery waits until it returns.
    if (settings.done) settings.done(info);
  }
}

Spooler::Spooler(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Listens first and starts the threads last, so a failure returns null with no thread to end.
std::unique_ptr<Spooler> Spooler::start(const std::string& socket_path, Settings settings,
                                        std::string& error) {
  auto impl = std::make_unique<Impl>();
  impl->settings = std::move(settings);
  impl->path = socket_path;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (socket_path.size() >= sizeof a.sun_path) {
    error = "the printer socket's path is too long: " + socket_path;
    return nullptr;
  }
  socket_path.copy(a.sun_path, sizeof a.sun_path - 1);
  // The machine directory (mode 0700) keeps everyone else away from the socket; the peer's
  // credentials are checked all the same.
  impl->listener.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  const bool bound =
      impl->listener &&
      ::bind(impl->listener.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 &&
      ::listen(impl->listener.get(), 16) == 0;
  if (!bound || !impl->wake) {
    error = "cannot listen on " + socket_path + ": " + std::strerror(errno);
    return nullptr;
  }
  // The threads hold a reference to the Impl itself, which stays in place when its unique_ptr
  // moves into the Spooler.
  Impl& s = *impl;
  s.receiver = std::thread([&s] { s.receive(); });
  s.deliverer = std::thread([&s] { s.deliver(); });
  return std::unique_ptr<Spooler>(new Spooler(std::move(impl)));
}

// Waits until every queued job is delivered. A second call, such as the destructor's, finds no
// thread to join and no listener and does nothing more. jobs() and pdf() still answer afterwards.
void Spooler::finish() {
  Impl& s = *impl_;
  {
    std::lock_guard lock(s.mu);
    s.stopping = true;
  }
  notify(s.wake.get());
  if (s.receiver.joinable()) s.receiver.join();
  if (s.deliverer.joinable()) s.deliverer.join();
  if (s.listener) {
    s.listener.reset();
    ::unlink(s.path.c_str());
  }
}

Spooler::~Spooler() { finish(); }

std::vector<PrintedJob> Spooler::jobs() const {
  std::lock_guard lock(impl_->mu);
  std::vector<PrintedJob> out;
  for (const auto& k : impl_->kept) out.push_back(k.info);
  return out;
}

// Renders a kept job again from its data. The job is copied under the lock and rendered after it,
// so neither thread waits for the rendering. False when the id was never given or has been
// dropped, or when rendering fails or yields nothing.
bool Spooler::pdf(int id, std::string& out, std::string& file_name) const {
  printing::Job job;
  {
    std::lock_guard lock(impl_->mu);
    const auto it = std::find_if(impl_->kept.begin(), impl_->kept.end(),
                                 [id](const Impl::Kept& k) { return k.info.id == id; });
    if (it == impl_->kept.end()) return false;
    job.port = it->info.port;
    job.title = it->info.title;
    job.finished = it->info.finished;
    job.user = impl_->settings.user;
    job.data = it->data;
  }
  std::string error;
  if (!printing::render(job, printing::Format::pdf, impl_->settings.deliver.paper, out, error) ||
      out.empty())
    return false;
  file_name = printing::job_file_name(job, printing::Format::pdf);
  return true;
}

}  // namespace host
