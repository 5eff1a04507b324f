/*
 * Runs a pchost server and a crowd of simulated people against it, one thread a person, and
 * collects timings, lost keys and foreign marks. A Person handles its live connection only inside
 * key and wait_until, so frames are taken in just while it sends or waits. Walk makes each step a
 * key, a wait for the screen that answers it and a timing; the first lost step ends the walk.
 * Crowd holds all threads at a common start and keeps the people connected until leave. The
 * remaining helpers read the ledger file and /proc to check and measure the result.
 */
#include "person.h"

#include <utility>  // before Asio, whose awaitable.hpp needs std::exchange

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "ledger_file.h"

namespace crowd {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using net::ip::tcp;
using namespace std::chrono_literals;

namespace {

// Every entry opens with 1.00.
constexpr int64_t kOpening = 100;
// The same amount as the keys typed for it. Change it together with kOpening, which check_ledger
// compares with the stored balance.
constexpr const char* kOpeningText = "1.00";

// A file that cannot be read gives an empty string, so a process that ends between being listed
// and being read simply counts for nothing in the sums below.
std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The folder the server's machines are made in: a tmpfs, as a site's would be, where the
// machine has one.
std::string fresh_folder() {
  // mkdtemp rewrites the X's in place, so each base gets a name of its own. An empty result means
  // neither folder could be made, and Server then starts nothing.
  for (const char* base : {"/dev/shm", "/tmp"}) {
    std::string name = std::string(base) + "/pcsuite-crowd.XXXXXX";
    if (::mkdtemp(name.data()) != nullptr) return name;
  }
  return {};
}

std::vector<pid_t> all_pids() {
  std::vector<pid_t> out;
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return out;
  while (const dirent* e = ::readdir(d)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    // Only names that are digits to the end are processes; for "self" strtol stops at the first
    // letter and the entry is passed over.
    if (*end == '\0' && pid > 0) out.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(d);
  return out;
}

// The server and its machines' processes.
std::vector<pid_t> processes_of(const Server& s) {
  std::vector<pid_t> out = machine_processes(s.machines_folder());
  if (s.pid() > 0) out.push_back(s.pid());
  return out;
}

uint64_t ticks_of(pid_t pid) {
  const std::string stat = file_text("/proc/" + std::to_string(pid) + "/stat");
  // The command name stands in parentheses and may itself hold blanks or a ')', so fields are
  // counted from the last one.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  // The state is field 3 and cmajflt field 13, eleven in all, which leaves the user and system
  // times next.
  for (int i = 0; i < 11; ++i) rest >> field;  // state ... cmajflt
  uint64_t user = 0, system = 0;
  rest >> user >> system;
  return user + system;
}

}  // namespace

// Starts pchost with its stderr going to a file in folder_, then reads that file until it names
// the port. It does not throw when the folder, the fork or the start fails, or when 30 seconds
// pass: callers have to ask ready() before using the port.
Server::Server(const std::string& pchost, const std::vector<std::string>& args)
    : folder_(fresh_folder()) {
  if (folder_.empty()) return;
  std::vector<std::string> argv_text = {pchost, "serve"};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  // These pointers lead into the strings of argv_text, which must not grow or change from here
  // until the exec.
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string err_path = folder_ + "/err";
  pid_ = ::fork();
  if (pid_ == 0) {
    // The descriptor opened here closes at the exec, while the copies dup2 makes at 2 and 0 stay
    // open for the server.
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(err, 2);
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::dup2(null, 0);
    ::setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
    ::execv(pchost.c_str(), argv.data());
    ::_exit(98);
  }
  if (pid_ < 0) return;
  static const std::regex kSite("the site: http://127\\.0\\.0\\.1:([0-9]+)/");
  const auto end = Clock::now() + 30s;
  while (Clock::now() < end) {
    std::smatch m;
    const std::string text = err();
    // The file may be read in the middle of a write. The slash after the digits in the pattern
    // keeps half a port number from being taken.
    if (std::regex_search(text, m, kSite)) {
      port_ = std::stoi(m[1]);
      return;
    }
    int status = 0;
    // The server ended before it named its site. It has been reaped here, so pid_ is cleared lest
    // stop() signal a number the system may have given to another process.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(10ms);
  }
}

// The server is stopped before its folder goes, since it writes there. The error_code form keeps a
// failed removal from throwing out of the destructor.
Server::~Server() {
  stop();
  std::error_code ec;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
}

std::string Server::err() const { return file_text(folder_ + "/err"); }

// Asks with SIGTERM and, past the limit, kills. Returns the raw wait status, to be read with
// WIFEXITED and its like, or -1 when nothing was running or the server had to be killed. A second
// call returns -1, as pid_ is cleared.
int Server::stop(std::chrono::seconds limit) {
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  int status = -1;
  const auto end = Clock::now() + limit;
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (Clock::now() > end) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      status = -1;
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  pid_ = -1;
  return status;
}

std::vector<pid_t> machine_processes(const std::string& folder) {
  std::vector<pid_t> out;
  if (folder.empty()) return out;
  // The closing slash keeps a folder ending in "c1" from matching one ending in "c10". The
  // comparison is made only at the start of each NUL-separated variable, so the same text inside
  // another value does not count.
  const std::string var = "PCMACHINE=" + folder + "/";
  for (const pid_t pid : all_pids()) {
    const std::string env = file_text("/proc/" + std::to_string(pid) + "/environ");
    for (size_t at = 0; at < env.size();) {
      const size_t end = std::min(env.find('\0', at), env.size());
      if (env.compare(at, var.size(), var) == 0) {
        out.push_back(pid);
        break;
      }
      at = end + 1;
    }
  }
  return out;
}

std::vector<std::string> machine_folders(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with("pcmachine.")) out.push_back(it->path());
  return out;
}

// Both the processes and the folders must be gone. The look comes before the clock, so even a
// limit of zero gets one.
bool machines_gone(const std::string& folder, milliseconds limit) {
  for (const auto end = Clock::now() + limit;; std::this_thread::sleep_for(20ms)) {
    if (machine_processes(folder).empty() && machine_folders(folder).empty()) return true;
    if (Clock::now() > end) return false;
  }
}

// Pss divides a shared page among the processes that map it, so adding up the processes does not
// count such a page several times over.
uint64_t memory_of(const Server& s) {
  uint64_t total = 0;
  for (const pid_t pid : processes_of(s))
    total +=
        pss_beyond(file_text("/proc/" + std::to_string(pid) + "/smaps"), s.machines_folder() + "/");
  return total;
}

// Only processes alive at the moment of reading are counted; the time of one that has ended is no
// longer in the sum.
uint64_t cpu_ticks_of(const Server& s) {
  uint64_t total = 0;
  for (const pid_t pid : processes_of(s)) total += ticks_of(pid);
  return total;
}

// One person's connections: the HTTP requests, each on a connection of its own, and the live
// connection, read on the person's own thread as it waits.
struct Person::Net {
  // Declared before ws, which is built on it and so has to be destroyed first.
  net::io_context ioc;
  websocket::stream<tcp::socket> ws{ioc};
  beast::flat_buffer in;
  // A stream allows one read at a time; this stays true across waits while a read is still out.
  bool reading = false;
  // A deque, because pushing at the back leaves the first message where it is while the write
  // reads from it.
  std::deque<std::string> out;  // messages to send, the first being written
  bool failed = false;          // a write failed
  // The wait under way: what it waits for, and when that came.
  const std::function<bool(const PageScreen&)>* done = nullptr;
  std::optional<Clock::time_point> when;
};

Person::Person(int port, int number)
    : port_(port), number_(number), mark_(mark_of(number)), net_(std::make_unique<Net>()) {}

// Closes the TCP socket without a WebSocket goodbye, as a page that just disappears would; an
// error here is ignored.
Person::~Person() {
  beast::error_code ec;
  net_->ws.next_layer().close(ec);
}

// Makes one request on a fresh connection and returns the body. A failure to connect, write or
// read does not throw: status stays 0 and the exception's text comes back instead, so callers must
// look at status first.
std::string Person::request(const std::string& method, const std::string& target,
                            const std::string& body, int& status, std::string& location,
                            std::string& set_cookie) {
  status = 0;
  try {
    net::io_context ioc;
    tcp::socket sock(ioc);
    sock.connect({net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_)});
    const timeval limit{30, 0};
    ::setsockopt(sock.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const std::string at = "127.0.0.1:" + std::to_string(port_);
    http::request<http::string_body> req(method == "POST" ? http::verb::post : http::verb::get,
                                         target, 11);
    req.set(http::field::host, at);
    req.set(http::field::origin, "http://" + at);
    if (!cookie_.empty()) req.set(http::field::cookie, cookie_);
    if (!proxy_header_.empty()) req.set(proxy_header_, proxy_user_);
    if (!forwarded_for_.empty()) req.set("X-Forwarded-For", forwarded_for_);
    if (method == "POST") {
      req.set(http::field::content_type, "application/x-www-form-urlencoded");
      req.body() = body;
    }
    // Sets Content-Length from the body, so it has to follow the body's assignment.
    req.prepare_payload();
    http::write(sock, req);
    beast::flat_buffer b;
    http::response<http::string_body> res;
    http::read(sock, b, res);
    status = static_cast<int>(res.result_int());
    location = std::string(res[http::field::location]);
    set_cookie = std::string(res[http::field::set_cookie]);
    return res.body();
  } catch (const std::exception& e) {
    return e.what();
  }
}

// A login has succeeded only with a 303 that sets the login cookie; any other answer is an error,
// even a page served with 200.
bool Person::log_in(const std::string& user, const std::string& password, std::string& error) {
  auto escaped = [](const std::string& s) {
    std::string out;
    for (const char ch : s) {
      // isalnum is undefined for negative values, which a plain char can hold. Other bytes are
      // escaped, so a "&" in a password becomes %26 and does not end the field.
      const auto c = static_cast<unsigned char>(ch);
      if (std::isalnum(c) != 0 || c == '.' || c == '_' || c == '-') {
        out += static_cast<char>(c);
      } else {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        out += hex;
      }
    }
    return out;
  };
  int status = 0;
  std::string location, set_cookie;
  const std::string body =
      request("POST", "/login", "user=" + escaped(user) + "&password=" + escaped(password), status,
              location, set_cookie);
  const auto semicolon = set_cookie.find(';');
  if (status != 303 || !set_cookie.starts_with("pcsuite_login=")) {
    // Crowd::person looks for ": 503 " and ": 0 " in this text to decide whether to try again, so
    // the status must stay between a colon and a blank.
    error = "login of " + user + ": " + std::to_string(status) + " " + body;
    return false;
  }
  // Only the name and value are sent back, not the attributes after the semicolon; without a
  // semicolon the whole string is kept.
  cookie_ = set_cookie.substr(0, semicolon);
  return true;
}

// Takes effect on requests and handshakes made afterwards, so call it before open.
void Person::behind_proxy(const std::string& header, const std::string& user) {
  proxy_header_ = header;
  proxy_user_ = user;
}

bool Person::open(std::string& error) {
  int status = 0;
  std::string location, set_cookie;
  const std::string body = request("GET", "/", "", status, location, set_cookie);
  if (status != 303 || !location.starts_with("/m/")) {
    error = "the first visit: " + std::to_string(status) + " " + body + " " + location;
    return false;
  }
  machine_path_ = location;
  // The path is joined as it stands, so the redirect has to end in a slash for "live" to be a name
  // under it.
  return open_live(machine_path_ + "live", error);
}

bool Person::open_live(const std::string& target, std::string& error) {
  try {
    const std::string at = "127.0.0.1:" + std::to_string(port_);
    net_->ws.next_layer().connect(
        {net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_)});
    // The decorator is run by the handshake to add headers to its request, so it must be set
    // before it.
    net_->ws.set_option(websocket::stream_base::decorator([this, at](websocket::request_type& r) {
      r.set(http::field::origin, "http://" + at);
      if (!cookie_.empty()) r.set(http::field::cookie, cookie_);
      if (!proxy_header_.empty()) r.set(proxy_header_, proxy_user_);
      if (!forwarded_for_.empty()) r.set("X-Forwarded-For", forwarded_for_);
    }));
    net_->ws.handshake(at, target);
    net_->ws.binary(true);
  } catch (const std::exception& e) {
    // Status 0, as for a request the door closed: a page that cannot connect is reloaded.
    error = "the live connection " + target + ": 0 " + e.what();
    beast::error_code ec;
    // The socket is closed so that a later attempt can connect the same stream again.
    net_->ws.next_layer().close(ec);
    return false;
  }
  return true;
}

// The live connection goes first, then the logout is posted. Unlike the login, success here is a
// 200.
bool Person::log_out(std::string& error) {
  beast::error_code ec;
  net_->ws.next_layer().close(ec);
  int status = 0;
  std::string location, set_cookie;
  const std::string body = request("POST", "/logout", "", status, location, set_cookie);
  if (status != 200) {
    error = "logout: " + std::to_string(status) + " " + body;
    return false;
  }
  return true;
}

// Runs for each message read, and checks the whole screen rather than the change alone: a foreign
// mark that stays on is counted again with every further frame, while strangers_ names it once.
void Person::take(std::string_view message, Clock::time_point) {
  screen_.apply(message);
  std::string all;
  // The line breaks keep the end of one row and the start of the next from forming a mark between
  // them.
  for (int r = 0; r < 25; ++r) all += screen_.row(r) + "\n";
  const auto marks = foreign_marks(all, mark_);
  if (marks.empty()) return;
  ++wrong_frames_;
  for (const auto& m : marks)
    if (std::find(strangers_.begin(), strangers_.end(), m) == strangers_.end())
      strangers_.push_back(m);
}

namespace {

// One write at a time on a WebSocket: each one's end starts the next.
struct Writer {
  // Not owned; the Net must outlive the write that carries this pointer.
  Person::Net* n;
  void operator()(beast::error_code ec, size_t) const;
};

}  // namespace

// Queues the key and returns the moment it was handed over, from which its answer is timed. It
// does not wait for the write to finish.
Clock::time_point Person::key(const std::string& name) {
  // The length is given because the second byte is NUL and would otherwise end the string.
  std::string msg("\x01\x00", 2);
  msg += name;
  Net& n = *net_;
  n.out.push_back(std::move(msg));
  const auto sent = Clock::now();
  // With more than one message queued a write is already under way, and its Writer will come to
  // this one; a second write beside it is not allowed.
  if (n.out.size() == 1) n.ws.async_write(net::buffer(n.out.front()), Writer{&n});
  // The write is under way; it completes while the person waits for its frame.
  n.ioc.restart();
  // Runs only handlers that are ready and does not block. One of them may be a read left from an
  // earlier wait, so a frame can reach the screen here, before wait_until is called.
  n.ioc.poll();
  return sent;
}

// The finished message leaves the queue only now, since the write was reading from it. An error
// drops the rest and sets failed, which wait_until turns into closed_.
void Writer::operator()(beast::error_code ec, size_t) const {
  n->out.pop_front();
  if (ec) {
    n->out.clear();
    n->failed = true;
    return;
  }
  if (!n->out.empty()) n->ws.async_write(net::buffer(n->out.front()), *this);
}

// Returns when the frame that satisfied done arrived, or nothing if the limit passed or the
// connection failed. The caller's function is held by pointer for the length of the wait only.
std::optional<Clock::time_point> Person::wait_until(
    const std::function<bool(const PageScreen&)>& done, milliseconds limit) {
  Net& n = *net_;
  // A screen that already fits counts as an answer now; no further frame might come to show it.
  if (done(screen_)) return Clock::now();
  // The read outlives a wait that ran out: its handler looks at whichever wait is on.
  n.done = &done;
  n.when.reset();
  const auto end = Clock::now() + limit;
  while (!closed_ && !n.failed && !n.when) {
    // A read left by a wait that ran out is still under way and serves this one; starting another
    // would break the rule of one read at a time.
    if (!n.reading) {
      n.reading = true;
      n.ws.async_read(n.in, [this, &n](beast::error_code ec, size_t) {
        // Taken before the frame is decoded and searched for marks, so that work is not counted as
        // the server's delay.
        const auto at = Clock::now();
        n.reading = false;
        if (ec) {
          closed_ = true;
          return;
        }
        take(beast::buffers_to_string(n.in.data()), at);
        n.in.consume(n.in.size());
        if (n.done != nullptr && (*n.done)(screen_)) n.when = at;
      });
    }
    const auto left = end - Clock::now();
    if (left <= 0ms) break;
    n.ioc.restart();
    // One handler at a time, so the loop looks again at when, the failures and the clock after
    // each. The restart is needed because a context that ran out of work stays stopped.
    n.ioc.run_one_for(left);
  }
  // done belongs to the caller and may be gone after the return, while the read can still finish
  // later.
  n.done = nullptr;
  if (n.failed) closed_ = true;
  return n.when;
}

// The condition never holds, so this passes the time while frames are still taken in and searched
// for foreign marks.
void Person::idle(milliseconds d) {
  wait_until([](const PageScreen&) { return false; }, d);
}

LedgerCheck check_ledger(const std::string& site, const std::vector<WalkResult::Entry>& typed) {
  const std::string bytes = file_text(site + "/" + std::string(demo::kLedgerName));
  // Keyed by account, so held counts different accounts, and of two records with one account the
  // later stands.
  std::map<std::string, demo::Entry> held;
  // Record 1 is the count; each entry is a record after it.
  for (size_t at = demo::kLedgerRecord; at + demo::kLedgerRecord <= bytes.size();
       at += demo::kLedgerRecord) {
    demo::Entry e = demo::decode_entry(std::string_view(bytes).substr(at, demo::kLedgerRecord));
    held[e.account] = std::move(e);
  }
  LedgerCheck c;
  c.held = held.size();
  for (const auto& e : typed) {
    const auto it = held.find(e.account);
    if (it == held.end() || it->second.name != e.name || it->second.balance != kOpening)
      ++c.missing;
  }
  return c;
}

// Person 7's entry 1 is account "zq007e01", just the 8 characters of its field, and name "zq007
// entry 01 from a page", 26 of 32. Both carry the mark, so either can be traced on a screen.
// Numbers repeat after 100 entries.
WalkResult::Entry entry_of(int person, int entry) {
  char number[4];
  std::snprintf(number, sizeof number, "%02d", entry % 100);
  const std::string mark = mark_of(person);
  return {mark + "e" + number, mark + " entry " + number + " from a page"};
}

namespace {

using Check = std::function<bool(const PageScreen&)>;

Check showing(std::string text) {
  // The text is moved into the function, so the check stays valid after the caller's string is
  // gone.
  return [text = std::move(text)](const PageScreen& s) { return s.shows(text); };
}

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// The steps of a walk: each key sent, its change waited for and timed.
class Walk {
 public:
  // Keeps references only: the person, settings and result must outlive the walk.
  Walk(Person& p, const WalkSettings& s, WalkResult& r) : p_(p), s_(s), r_(r) {}

  // A key that opens a window or a module, done once check holds.
  bool screen(const std::string& key, const Check& check, const std::string& what) {
    // The pause comes before the key is sent, so it is not part of the time measured.
    pace();
    ++r_.keys;
    const auto sent = p_.key(key);
    const auto at = p_.wait_until(check, s_.limit);
    if (!at) return lost(key + " for " + what);
    r_.screen_ms.push_back(ms_between(sent, *at));
    return true;
  }

  // Types text into the field of width underscores the screen shows, a key at a time, each
  // timed to the frame that shows it there.
  bool field(const std::string& text, int width) {
    // The place is looked up once, before typing, since the letters replace the underscores that
    // mark it. The first run at least this long is taken.
    int row = 0, column = 0;
    if (!p_.screen().find(std::string(static_cast<size_t>(width), '_'), row, column))
      return lost("a field of " + std::to_string(width) + " for " + text);
    for (size_t i = 0; i < text.size(); ++i) {
      // The whole text so far is compared, not just the new letter, so an earlier letter that
      // vanished also counts as lost.
      const std::string shown = text.substr(0, i + 1);
      pace();
      ++r_.keys;
      const auto sent = p_.key(text[i] == ' ' ? std::string("Space") : std::string(1, text[i]));
      const auto at = p_.wait_until(
          [&](const PageScreen& s) {
            return s.row(row).compare(static_cast<size_t>(column), shown.size(), shown) == 0;
          },
          s_.limit);
      if (!at) return lost("'" + std::string(1, text[i]) + "' of " + text);
      r_.echo_ms.push_back(ms_between(sent, *at));
    }
    return true;
  }

 private:
  void pace() {
    if (s_.pace > milliseconds(0)) p_.idle(s_.pace);
  }
  // Returns false in every case, so a step can end with it. The error carries the connection's
  // state and the full screen, to show what the person saw when the answer failed to come.
  bool lost(const std::string& what) {
    ++r_.lost;
    r_.error =
        "person " + std::to_string(p_.number()) + ": no change for " + what +
        (p_.closed() ? " (the connection closed)" : "") + " after " +
        std::to_string(p_.screen().messages()) + " frames, mode " +
        std::to_string(p_.screen().mode()) +
        (p_.screen().holds_keyboard() ? ", holding the keyboard" : ", not holding the keyboard") +
        "; the screen:\n";
    for (int row = 0; row < 25; ++row) r_.error += p_.screen().row(row) + "\n";
    return false;
  }

  Person& p_;
  const WalkSettings& s_;
  WalkResult& r_;
};

}  // namespace

WalkResult walk_ledger(Person& p, const WalkSettings& s) {
  WalkResult r;
  Walk w(p, s, r);
  // The logo (a graphics mode) waits for a key: what is typed before the launcher has started
  // is the command interpreter's, as at DOS's prompt. The MAIN MENU's bar starts on the
  // General Ledger.
  if (!p.wait_until([](const PageScreen& sc) { return sc.mode() >= 0 && !sc.text_mode(); },
                    s.limit)) {
    r.error = "person " + std::to_string(p.number()) + ": no logo";
    return r;
  }
  if (!w.screen("Enter", showing("Exit to DOS"), "the MAIN MENU")) return r;
  // The ledger opens under a lock of its first record: while another machine holds it the
  // module says so ("try again") and offers only the way back, which a person takes, then
  // starts it again.
  const Check ledger_or_busy = [](const PageScreen& sc) {
    return sc.shows("[A]Add") || sc.shows("try again");
  };
  if (!w.screen("Enter", ledger_or_busy, "the General Ledger")) return r;
  while (!p.screen().shows("[A]Add")) {
    // Twenty busy answers are borne; the twenty-first ends the walk with an error.
    if (++r.ledger_busy > 20) {
      r.error = "person " + std::to_string(p.number()) + ": the ledger stayed busy";
      return r;
    }
    if (!w.screen("Enter", showing("Exit to DOS"), "the MAIN MENU after a busy ledger") ||
        !w.screen("Enter", ledger_or_busy, "the General Ledger again"))
      return r;
  }
  for (int e = 0; e < s.entries; ++e) {
    const WalkResult::Entry entry = entry_of(p.number(), e);
    // The steps run in order and the first that fails ends the walk, its error already set by
    // lost. The widths 8, 32 and 14 are the underscores each question must show.
    if (!w.screen("a", showing("Account number"), "the account's question") ||
        !w.field(entry.account, 8) ||
        !w.screen("Enter", showing("Account name"), "the name's question") ||
        !w.field(entry.name, 32) ||
        !w.screen("Enter", showing("Opening balance"), "the balance's question") ||
        !w.field(kOpeningText, 14) ||
        !w.screen("Enter", showing("added: " + entry.account), "the entry's confirmation"))
      return r;
    // Noted as soon as the screen confirms it and before the next key, so an entry the server
    // accepted is still checked against the ledger if the way back is lost.
    r.entries.push_back(entry);
    if (!w.screen(
            "Enter", [](const PageScreen& sc) { return sc.shows("[A]Add") && !sc.shows("added:"); },
            "the ledger again"))
      return r;
  }
  // The result needs no check: a lost key is already recorded in r, and the walk ends here anyway.
  w.screen("Enter", showing("Exit to DOS"), "the MAIN MENU again");
  return r;
}

std::string user_of(int person) {
  char name[16];
  std::snprintf(name, sizeof name, "person%03d", person % 1000);
  return name;
}

// Runs pchost passwd once for each person, one after another, and stops at the first that fails.
bool make_users(const std::string& pchost, const std::string& path, const CrowdSettings& s,
                std::string& error) {
  for (int n = s.first; n < s.first + s.people; ++n) {
    // Compares the person's number, not the place in the crowd. Crowd::person makes the same test,
    // and the two must agree or someone would log in with a password that was never set.
    const bool with_password = n < s.by_password;
    std::vector<std::string> args = {pchost, "passwd"};
    if (!with_password) args.emplace_back("--no-password");
    args.insert(args.end(), {path, user_of(n)});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int in[2];
    // Close-on-exec drops the child's own copy of the writing end; were it kept, the child would
    // not see the input end when the parent closes its side.
    if (::pipe2(in, O_CLOEXEC) != 0) return false;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(in[0], 0);
      ::execv(pchost.c_str(), argv.data());
      ::_exit(98);
    }
    ::close(in[0]);
    const std::string line = s.password + "\n";
    if (with_password) (void)!::write(in[1], line.data(), line.size());
    ::close(in[1]);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      error = "pchost passwd " + user_of(n) + " failed (" + std::to_string(status) + ")";
      return false;
    }
  }
  return true;
}

// outcomes_ takes its size from s_, as s has been moved from. It gets its full size before a
// thread starts, so each thread can write its own element without a lock and none is moved.
Crowd::Crowd(int port, CrowdSettings s)
    : port_(port), s_(std::move(s)), outcomes_(static_cast<size_t>(s_.people)) {}

Crowd::~Crowd() { leave(); }

// Returns once everyone has finished walking or failed, with the threads still running and the
// people still logged in. The counters are not set back, so a Crowd serves for one walk.
void Crowd::walk() {
  for (int i = 0; i < s_.people; ++i) threads_.emplace_back([this, i] { person(i); });
  std::unique_lock lock(m_);
  cv_.wait(lock, [&] { return walked_ == s_.people; });
}

// Sets the flag under the lock and joins the threads. The outcomes are complete only after this,
// as the frame counts and the logout are written last. Calling it again, as the destructor does,
// finds no threads to join.
void Crowd::leave() {
  {
    std::lock_guard lock(m_);
    leave_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
  threads_.clear();
}

void Crowd::person(int i) {
  Outcome& o = outcomes_[static_cast<size_t>(i)];
  const int n = s_.first + i;
  Person p(port_, n);
  // Addresses of the documentation's own ranges, one a person, as the proxy would pass on.
  p.from_address("198.18." + std::to_string(n / 250) + "." + std::to_string(n % 250 + 1));
  std::this_thread::sleep_for(s_.arrival * i);
  // Taken after the staggered arrival, so login_ms leaves that delay out but includes the retries.
  const auto start = Clock::now();
  // A door that is full answers 503, or closes the connection that waited longest: a person
  // tries again, as one would reload the page.
  auto again = [&](const std::function<bool()>& attempt) {
    // The 120 seconds run from start, so the login and the opening of the machine share them.
    for (const auto end = start + 120s;;) {
      // The error of an earlier attempt must not stay behind when a later one succeeds.
      o.error.clear();
      if (attempt()) return true;
      // A server that is not there refuses the connection: that is no door to wait at.
      const bool busy = o.error.find(": 503 ") != std::string::npos ||
                        (o.error.find(": 0 ") != std::string::npos &&
                         o.error.find("refused") == std::string::npos);
      if (!busy || Clock::now() > end) return false;
      ++o.retries;
      std::this_thread::sleep_for(50ms);
    }
  };
  bool in = true;
  if (n < s_.by_password) {
    in = again([&] { return p.log_in(user_of(n), s_.password, o.error); });
  } else {
    // There is nothing to log in to here: the header names the user on each request, and in stays
    // true.
    p.behind_proxy(s_.header, user_of(n));
  }
  const bool open = in && again([&] { return p.open(o.error); });
  if (open) o.login_ms = ms_between(start, Clock::now());
  // Everyone starts typing together, once every machine shows its logo (or has failed): the
  // keys are timed with the whole crowd on, not beside the boots of those still coming.
  if (open)
    p.wait_until([](const PageScreen& sc) { return sc.mode() >= 0 && !sc.text_mode(); },
                 s_.walk.limit);
  {
    std::unique_lock lock(m_);
    // Those who failed to open are counted as well; otherwise the others would wait here for ever.
    ++arrived_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return arrived_ == s_.people; });
  }
  if (open) o.walk = walk_ledger(p, s_.walk);
  {
    std::lock_guard lock(m_);
    // Counted whether or not the walk went well, since Crowd::walk waits for the full number.
    ++walked_;
  }
  cv_.notify_all();
  for (;;) {
    {
      std::lock_guard lock(m_);
      if (leave_) break;
    }
    if (open) {
      // Frames are still read while the others finish, so typing that reaches the wrong screen
      // late is also caught.
      p.idle(100ms);
    } else {
      std::this_thread::sleep_for(100ms);
    }
  }
  o.wrong_frames = p.wrong_frames();
  o.strangers = p.strangers();
  // Depends on in, not open: a person whose machine did not open is still logged in and has to log
  // out.
  if (in) {
    std::string error;
    o.logged_out = p.log_out(error);
    // The first error is kept, since a failed logout may only follow from it.
    if (!o.logged_out && o.error.empty()) o.error = error;
  }
}

}  // namespace crowd
