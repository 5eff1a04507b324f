#include "web/web.h"

#include <utility>  // before Asio, whose awaitable.hpp needs std::exchange

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "access.h"
#include "door.h"
#include "machine/cp437.h"
#include "machine/keyboard.h"
#include "machine/mouse.h"
#include "machine/video.h"
#include "screen.h"
#include "shot/shot.h"
#include "wire.h"

namespace web {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr auto kFrameTime = 16ms;
// What a site server may have read past a handed request's header: a browser sends nothing
// before the answer, but a client may pipeline a request or two.
constexpr size_t kMaxHandedExtra = 4096;

// Content type and contents, read once in start: a file changed on disk shows only after a
// restart.
struct PageFile {
  std::string type, body;
};

// False when the file cannot be opened. An empty file is no failure: out is then empty and the
// result true.
bool read_whole(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

void refuse_at_door(tcp::socket& s) {
  turn_away(s.native_handle());
  beast::error_code ignored;
  s.close(ignored);
}

}  // namespace

struct Live;

struct WebConsole::Impl {
  Impl(machine::Machine& machine, Settings s) : m(machine), settings(std::move(s)) {}

  machine::Machine& m;
  Settings settings;
  // Before the I/O context: the connections its handlers hold leave the door as they go.
  std::optional<Door> door;
  net::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  net::steady_timer pace{ioc};
  net::steady_timer accept_timer{ioc};
  net::steady_timer trim_timer{ioc};
  std::thread thread;
  Tokens tokens;
  bool is_loopback = true;
  int port = 0;
  std::string url_host;
  std::string descriptor_note;
  std::map<std::string, PageFile> files;
  std::string font;
  // Counted on the server's thread and read from others through bytes_sent and frames_sent, hence
  // atomic.
  std::atomic<uint64_t> bytes{0}, frames{0};

  // The monitor's thread only: the last frame made into a view.
  host::Frame shown;
  std::array<uint8_t, 16> shown_palette{};
  bool have_shown = false;

  // Server thread only.
  std::shared_ptr<const View> pending, published;
  // The messages that bring a page from the view it has to the published one, made once for
  // every page that has that view (all of them, mostly).
  std::vector<std::pair<std::shared_ptr<const View>, std::shared_ptr<const std::string>>> updates;
  std::shared_ptr<const std::string> bell_message;
  bool timer_armed = false;
  Clock::time_point last_flush{};
  std::set<std::shared_ptr<Live>> lives;
  Live* holder = nullptr;
  std::atomic<int> pages{0};  // live connections, for the host's list
  bool accept_paused = false;
  bool trim_armed = false;
  uint64_t accept_pauses = 0;        // tells the wait of the pause in force from one cancelled
  std::array<char, 4096> discard{};  // what a refused request still sends, thrown away here

  // Whether the pages may hold the keyboard now (take: a page asked to take it).
  bool claim(bool take);
  void accept();
  void pause_accept(std::chrono::milliseconds d);
  void resume_accept();
  void give_back_memory();
  void schedule();
  void flush();
  std::shared_ptr<const std::string> update_from(const std::shared_ptr<const View>& from);
  void broadcast_status();
  void broadcast_printouts();
  void remove(const std::shared_ptr<Live>& l);
  void handle(Live& from, const Input& in);
  void take(machine::Fd fd, const std::string& read, std::string what);
};

// One page's live connection. What a page that reads slowly holds is bounded: the message
// being written and the view it brings the page to. Whatever happens meanwhile is waiting as
// the latest view and two flags, never as a queue.
struct Live : std::enable_shared_from_this<Live> {
  Live(WebConsole::Impl& impl, Door::Pass p, tcp::socket s, Role r)
      : server(impl), pass(std::move(p)), ws(std::move(s)), role(r) {}

  WebConsole::Impl& server;
  Door::Pass pass;  // before the stream: the socket is closed when the pass leaves the door
  websocket::stream<beast::tcp_stream> ws;
  Role role;
  beast::flat_buffer in;
  std::shared_ptr<const std::string> out;  // the message being written
  std::shared_ptr<const View> shown;       // what the page has drawn once the writes are done
  TextPieces text;                         // a text the page is sending, until its last piece
  bool status_due = false;                 // the status changed since the page was sent it
  bool printouts_due = false;              // so did the list of printouts (pages that may type)
  bool bell_due = false;
  bool writing = false;
  bool open = false;

  void start(const http::request<http::empty_body>& req) {
    const Limits& limits = server.settings.limits;
    websocket::stream_base::timeout t{};
    t.handshake_timeout = limits.request_time;
    // A page that reads nothing answers no ping either: it is closed after this, its writes
    // with it.
    t.idle_timeout = limits.idle_time;
    t.keep_alive_pings = true;
    ws.set_option(t);
    ws.read_message_max(kMaxInputMessage);
    // A graphics picture is large and mostly runs of one colour (the EGA logo: 672 KB of RGB).
    websocket::permessage_deflate deflate;
    deflate.server_enable = true;
    ws.set_option(deflate);
    ws.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      self->open = true;
      self->server.lives.insert(self);
      if (self->role == Role::control && self->server.holder == nullptr &&
          self->server.claim(false))
        self->server.holder = self.get();
      self->printouts_due = self->role == Role::control && self->server.settings.printouts;
      self->server.pages = static_cast<int>(self->server.lives.size());
      self->server.broadcast_status();
      self->read();
      self->send();
    });
  }

  void read() {
    // The captured self keeps the connection alive while a read waits, even after lives has let go
    // of it.
    ws.async_read(in, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) {
        self->server.remove(self);
        return;
      }
      const std::string msg = beast::buffers_to_string(self->in.data());
      // Without this the next message would be appended to this one and decoded together with it.
      self->in.consume(self->in.size());
      Input input;
      // Text messages and records that do not decode are ignored, and the connection stays open.
      if (self->ws.got_binary() && decode_input(msg, input)) self->server.handle(*self, input);
      self->read();
    });
  }

  void send() {
    if (writing || !open) return;
    if (status_due) {
      status_due = false;
      out = std::make_shared<const std::string>(encode_status(
          server.holder == this, role == Role::control, static_cast<int>(server.lives.size())));
    } else if (printouts_due) {
      printouts_due = false;
      out = std::make_shared<const std::string>(encode_printouts(server.settings.printouts()));
    } else if (bell_due) {
      bell_due = false;
      out = server.bell_message;
    } else if (server.published && server.published != shown) {
      out = server.update_from(shown);
      shown = server.published;
      if (out->empty()) {
        out.reset();
        return;
      }
      server.frames += 1;
    } else {
      return;
    }
    writing = true;
    ws.binary(true);
    ws.async_write(net::buffer(*out), [self = shared_from_this()](beast::error_code ec, size_t n) {
      self->writing = false;
      self->out.reset();
      if (ec) {
        self->server.remove(self);
        return;
      }
      self->server.bytes += n;
      self->send();
    });
  }
};

// One HTTP connection: the page's files, its font and screenshot, or the upgrade to a live
// connection. Only the request's header is ever read. A connection that has shown no token
// gets one answer and is closed; one that has may ask again.
struct HttpSession : std::enable_shared_from_this<HttpSession> {
  HttpSession(WebConsole::Impl& impl, Door::Pass p, tcp::socket s,
              std::optional<std::string> what = std::nullopt)
      : server(impl),
        limits(impl.settings.limits),
        pass(std::move(p)),
        stream(std::move(s)),
        buf(limits.header_bytes + (what ? kMaxHandedExtra : 0)),
        handed(std::move(what)) {}

  WebConsole::Impl& server;
  const Limits& limits;
  Door::Pass pass;  // before the stream: the socket is closed when the pass leaves the door
  beast::tcp_stream stream;
  beast::flat_buffer buf;
  std::optional<http::request_parser<http::empty_body>> parser;
  size_t drained = 0;
  // A site server's connection: the resource its request is for, the site having let the
  // person in. Its header is in buf already.
  std::optional<std::string> handed;

  bool authenticated() const { return pass.stage() != Door::Stage::unauthenticated; }

  // A newcomer took this connection's place: its descriptor is free at once, and what it
  // waited for ends as cancelled.
  void close() {
    beast::error_code ignored;
    stream.socket().close(ignored);
  }

  std::string pages_full() const {
    return "Too many pages watch this machine already (" +
           std::to_string(server.door->pages_allowed()) +
           "): open this address again when one has closed.\n";
  }

  // What the site server read of a handed connection, to be parsed before anything more is
  // read from the socket; false when it is more than a request's header and a little.
  bool preload(std::string_view bytes) {
    if (bytes.size() > buf.max_size()) return false;
    buf.commit(net::buffer_copy(buf.prepare(bytes.size()), net::buffer(bytes)));
    return true;
  }

  void read() {
    parser.emplace();
    parser->header_limit(static_cast<uint32_t>(limits.header_bytes));
    // No body is ever read: any length is refused by the rules below, with the same answer.
    // (Not boost::none: Boost 1.74 compares a Content-Length against that as if it were 0.)
    parser->body_limit(std::numeric_limits<std::uint64_t>::max());
    stream.expires_after(authenticated() ? limits.idle_time : limits.request_time);
    http::async_read_header(
        stream, buf, *parser, [self = shared_from_this()](beast::error_code ec, size_t) {
          if (!ec) return self->answer();
          if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
            return self->refuse(http::status::request_header_fields_too_large,
                                "The request's header is too long.\n");
          // A request cut short, timed out or reset gets no answer; a malformed one does.
          if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
              ec != http::error::end_of_stream && ec != http::error::partial_message)
            return self->refuse(http::status::bad_request, "Bad request.\n");
        });
  }

  void reply(http::status status, const std::string& type, std::string body, bool keep,
             std::string_view disposition = {}) {
    const auto& req = parser->get();
    auto res = std::make_shared<http::response<http::string_body>>(status, req.version());
    res->set(http::field::content_type, type);
    for (const auto& [name, value] : kAnswerHeaders)
      res->set(beast::string_view(name.data(), name.size()),
               beast::string_view(value.data(), value.size()));
    if (status == http::status::method_not_allowed) res->set(http::field::allow, "GET, HEAD");
    if (!disposition.empty())
      res->set(http::field::content_disposition,
               beast::string_view(disposition.data(), disposition.size()));
    res->keep_alive(keep && req.keep_alive());
    res->body() = std::move(body);
    res->prepare_payload();
    stream.expires_after(limits.idle_time);
    http::async_write(stream, *res, [self = shared_from_this(), res](beast::error_code ec, size_t) {
      if (ec) return;
      if (!res->keep_alive()) return self->linger();
      self->read();
    });
  }

  // An answer after which the connection closes, whatever it asked.
  void refuse(http::status status, std::string text) {
    if (!parser->is_header_done()) parser.emplace();  // answered as HTTP/1.1
    reply(status, "text/plain", std::move(text), false);
  }

  // The peer may still be sending (a body that was never read): a close with data unread
  // would reset the connection and could destroy the answer on its way. Its end is awaited,
  // within bounds, and what comes is thrown away.
  void linger() {
    beast::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return;
    stream.expires_after(limits.linger_time);
    drain();
  }

  void drain() {
    stream.async_read_some(net::buffer(server.discard),
                           [self = shared_from_this()](beast::error_code ec, size_t n) {
                             self->drained += n;
                             if (!ec && self->drained < self->limits.linger_bytes) self->drain();
                           });
  }

  // A printout holds the data of whoever printed it: only a page that may type gets one.
  void answer_printout(std::string_view path, Role role, bool keep) {
    if (role != Role::control)
      return refuse(http::status::forbidden, "Forbidden: printouts need the control token.\n");
    const std::string_view number = path.substr(10, path.size() - 14);
    int id = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), id);
    std::string pdf, name;
    if (ec != std::errc() || end != number.data() + number.size() ||
        !server.settings.printout_pdf || !server.settings.printout_pdf(id, pdf, name))
      return reply(http::status::not_found, "text/plain", "No such printout.\n", keep);
    return reply(http::status::ok, "application/pdf", std::move(pdf), keep,
                 "attachment; filename=\"" + name + "\"");
  }

  void answer() {
    const auto& req = parser->get();
    const std::string_view target(req.target().data(), req.target().size());
    const std::string_view host(req[http::field::host].data(), req[http::field::host].size());
    // A handed request's Host and cookie were the site's to check, and its path is the site's:
    // what it asks of this machine is handed with it.
    const std::string handed_path = handed ? "/" + *handed : std::string();
    const std::string_view path = handed ? std::string_view(handed_path) : path_of(target);
    if (!handed && !host_allowed(host, server.is_loopback, server.port))
      return refuse(http::status::forbidden, "This server answers its own address only.\n");
    const Role role = handed ? Role::control : role_of(token_of(target), server.tokens);
    if (role != Role::none) pass.authenticate();
    if (req.method() != http::verb::get && req.method() != http::verb::head)
      return refuse(http::status::method_not_allowed, "GET only.\n");
    const auto length = parser->content_length();
    if (parser->chunked() || (length && *length > 0))
      return refuse(http::status::payload_too_large, "No request has a body here.\n");
    if (websocket::is_upgrade(req)) {
      const std::string_view origin(req[http::field::origin].data(),
                                    req[http::field::origin].size());
      if (path != "/live" || role == Role::none || !origin_allowed(origin, host))
        return refuse(http::status::forbidden, "Forbidden.\n");
      if (!pass.to_page(role == Role::watch))
        return refuse(http::status::service_unavailable, pages_full());
      stream.expires_never();
      // A frame is one small write, wanted at once: no waiting to coalesce (Nagle).
      beast::error_code ignored;
      stream.socket().set_option(tcp::no_delay(true), ignored);
      auto live = std::make_shared<Live>(server, std::move(pass), stream.release_socket(), role);
      live->pass.on_evict([weak = std::weak_ptr<Live>(live)] {
        beast::error_code unused;
        if (const auto l = weak.lock()) l->ws.next_layer().socket().close(unused);
      });
      live->start(req);
      return;
    }
    const bool keep = authenticated() && !handed;
    // The page's code is no secret; the page itself, its font and the screen are.
    if (path == "/pc.js" || path == "/pc.css") {
      const PageFile& f = server.files[std::string(path.substr(1))];
      return reply(http::status::ok, f.type, f.body, keep);
    }
    const bool printout = path.starts_with("/printout/") && path.ends_with(".pdf");
    if (path != "/" && path != "/font" && path != "/screen.png" && !printout)
      return reply(http::status::not_found, "text/plain", "Not found.\n", keep);
    if (role == Role::none)
      return refuse(http::status::forbidden,
                    "Forbidden: open the address pchost printed, with its token.\n");
    if (path == "/") {
      // A page that could not connect would only say that it is disconnected: one that
      // cannot watch is told why instead of being shown.
      if (!server.door->room_for_page(role == Role::watch))
        return reply(http::status::service_unavailable, "text/plain", pages_full(), keep);
      const PageFile& f = server.files["index.html"];
      return reply(http::status::ok, f.type, f.body, keep);
    }
    if (path == "/font")
      return reply(http::status::ok, "application/octet-stream", server.font, keep);
    if (printout) return answer_printout(path, role, keep);
    shot::Image img;
    std::vector<uint8_t> png;
    std::string error;
    if (!shot::render(shot::capture(server.m), img, error) || !shot::encode_png(img, png, error))
      return reply(http::status::service_unavailable, "text/plain", error + "\n", keep);
    return reply(http::status::ok, "image/png", std::string(png.begin(), png.end()), keep);
  }
};

void WebConsole::Impl::accept() {
  // Every connection waiting is taken before the next wait: the listening socket signals only
  // a new one. accept4 rather than Asio's accept, whose socket would stay open across exec: a
  // program of the machine must never hold a browser's connection, nor the port.
  while (!accept_paused && acceptor.is_open()) {
    const int fd =
        ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;  // none left
      if (out_of_descriptors(errno)) {
        // The connection waits in the listen queue until a descriptor is free: when one of
        // ours closes, or at the latest after the pause.
        pause_accept(door->accept_failed());
        return;
      }
      if (errno == EBADF || errno == EINVAL || errno == ENOTSOCK) return;  // no listener left
      continue;  // that one failed before it was taken (reset, refused by a firewall): the next
    }
    door->accepted();
    tcp::socket s(ioc);
    beast::error_code ec;
    s.assign(acceptor.local_endpoint(ec).protocol(), fd, ec);
    if (ec) {
      ::close(fd);
      continue;
    }
    if (auto pass = door->enter()) {
      auto session = std::make_shared<HttpSession>(*this, std::move(*pass), std::move(s));
      session->pass.on_evict([weak = std::weak_ptr<HttpSession>(session)] {
        if (const auto self = weak.lock()) self->close();
      });
      session->read();
    } else {
      refuse_at_door(s);
    }
  }
  if (accept_paused || !acceptor.is_open()) return;
  acceptor.async_wait(tcp::acceptor::wait_read, [this](beast::error_code ec) {
    if (!ec) accept();
  });
}

void WebConsole::Impl::take(machine::Fd fd, const std::string& read, std::string what) {
  sockaddr_storage at{};
  socklen_t length = sizeof at;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&at), &length) != 0) return;
  tcp::socket s(ioc);
  beast::error_code ec;
  s.assign(at.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd.get(), ec);
  if (ec) return;
  fd.release();
  auto pass = door->enter();
  if (!pass) return refuse_at_door(s);
  auto session =
      std::make_shared<HttpSession>(*this, std::move(*pass), std::move(s), std::move(what));
  if (session->preload(read)) session->read();
}

void WebConsole::Impl::pause_accept(std::chrono::milliseconds d) {
  accept_paused = true;
  const uint64_t pause = ++accept_pauses;
  accept_timer.expires_after(d);
  accept_timer.async_wait([this, pause](beast::error_code ec) {
    if (!ec && pause == accept_pauses) resume_accept();
  });
}

void WebConsole::Impl::resume_accept() {
  if (!accept_paused || !acceptor.is_open()) return;
  accept_paused = false;
  ++accept_pauses;
  accept_timer.cancel();
  accept();
}

void WebConsole::Impl::give_back_memory() {
  // What a page or a request held (its compressor above all) goes back to the allocator in
  // pieces between others, which it keeps for the process unless asked. Asked once a second
  // at most, after a visitor left: a crowd that came and went leaves nothing behind.
  if (trim_armed) return;
  trim_armed = true;
  trim_timer.expires_after(1s);
  trim_timer.async_wait([this](beast::error_code ec) {
    trim_armed = false;
    if (!ec) ::malloc_trim(0);
  });
}

void WebConsole::Impl::schedule() {
  // A program that polls the keyboard shows the same screen again and again: that is no
  // frame, and must not hold back the next real one.
  if (timer_armed || (published && *pending == *published)) return;
  const auto now = Clock::now();
  // With the last flush at 100 ms, a view at 105 arms the timer for 116. One at 110 only replaces
  // pending, and at 116 that newer view goes out. After a quiet spell of 16 ms or more a view is
  // sent at once.
  if (now - last_flush >= kFrameTime) {
    flush();
    return;
  }
  timer_armed = true;
  pace.expires_at(last_flush + kFrameTime);
  pace.async_wait([this](beast::error_code ec) {
    timer_armed = false;
    if (!ec) flush();
  });
}

void WebConsole::Impl::flush() {
  if (published && *pending == *published) return;
  last_flush = Clock::now();
  published = pending;
  updates.clear();
  for (const auto& l : lives) l->send();
}

std::shared_ptr<const std::string> WebConsole::Impl::update_from(
    const std::shared_ptr<const View>& from) {
  for (const auto& [view, message] : updates)
    if (view == from) return message;
  auto message = std::make_shared<const std::string>(encode_update(from.get(), *published));
  updates.emplace_back(from, message);
  return message;
}

void WebConsole::Impl::broadcast_status() {
  for (const auto& l : lives) {
    l->status_due = true;
    l->send();
  }
}

void WebConsole::Impl::broadcast_printouts() {
  for (const auto& l : lives) {
    if (l->role != Role::control) continue;
    l->printouts_due = true;
    l->send();
  }
}

void WebConsole::Impl::remove(const std::shared_ptr<Live>& l) {
  if (lives.erase(l) == 0) return;
  l->open = false;
  pages = static_cast<int>(lives.size());
  if (holder == l.get()) {
    holder = nullptr;
    if (settings.keyboard_left) settings.keyboard_left();
  }
  broadcast_status();
}

bool WebConsole::Impl::claim(bool take) {
  return !settings.claim_keyboard || settings.claim_keyboard(take);
}

void WebConsole::Impl::handle(Live& from, const Input& in) {
  if (from.role != Role::control) return;
  // The keyboard is one page's at a time: the first that may type, then whoever takes it;
  // when its holder leaves, the next page that types holds it.
  auto hold = [&] {
    if (holder == &from) return true;
    if (holder != nullptr && in.kind != Input::Kind::take) return false;
    // The pages hold the keyboard only while no terminal of the machine does.
    if (!claim(in.kind == Input::Kind::take)) return false;
    holder = &from;
    broadcast_status();
    return true;
  };
  switch (in.kind) {
    case Input::Kind::take: hold(); break;
    case Input::Kind::key:
      if (hold() && settings.type_keys) settings.type_keys({&in.key, 1});
      break;
    case Input::Kind::text: {
      // Gathered whatever the keyboard does meanwhile: a page that holds it at the last piece
      // types the whole text, never the tail of one.
      std::vector<host::KeyPair> keys;
      if (from.text.add(in.text, in.more, keys) && !keys.empty() && hold() && settings.type_keys)
        settings.type_keys(keys);
      break;
    }
    case Input::Kind::locks:
      if (hold()) {
        const uint8_t flags = m.keyboard().shift_flags();
        const auto want = static_cast<uint8_t>((flags & ~0x70u) | in.lock_bits);
        if (want != flags) m.keyboard().set_shift_flags(want);
      }
      break;
    case Input::Kind::power_off:
      if (settings.power_off) settings.power_off();
      break;
    case Input::Kind::mouse:
      if (hold() && settings.mouse) settings.mouse(in.mouse);
      break;
  }
}

WebConsole::WebConsole(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<WebConsole> WebConsole::start(machine::Machine& m, Settings settings,
                                              std::string& error) {
  auto impl = std::make_unique<Impl>(m, std::move(settings));
  Impl& s = *impl;
  static const std::map<std::string, std::string> kTypes = {
      {"index.html", "text/html; charset=utf-8"},
      {"pc.js", "text/javascript; charset=utf-8"},
      {"pc.css", "text/css; charset=utf-8"}};
  for (const auto& [name, type] : kTypes) {
    PageFile f{type, {}};
    if (!read_whole(s.settings.page_dir + "/" + name, f.body)) {
      error = "--web: the page's files are missing (" + s.settings.page_dir + "/" + name + ")";
      return nullptr;
    }
    s.files[name] = std::move(f);
  }
  std::array<uint8_t, 4096> glyphs{};
  if (!shot::font_glyphs(glyphs, error)) return nullptr;
  s.font.assign(glyphs.begin(), glyphs.end());
  // Then the character each glyph is (UTF-16, little-endian), for the page's text of the
  // screen: the same code page the terminal console and the dumps show.
  for (unsigned c = 0; c < 256; ++c) {
    const char32_t u = machine::cp437_glyph(static_cast<uint8_t>(c));
    s.font += static_cast<char>(u & 0xFF);
    s.font += static_cast<char>((u >> 8) & 0xFF);
  }
  if (!make_tokens(s.tokens, error)) return nullptr;
  s.bell_message = std::make_shared<const std::string>(encode_bell());

  // Browsers get what the descriptor limit leaves once the machine's own work has its
  // reserve, counted from what is open now: the image, the terminal, the session's own.
  const Limits& limits = s.settings.limits;
  rlimit nofile{};
  if (::getrlimit(RLIMIT_NOFILE, &nofile) != 0) nofile.rlim_cur = RLIM_INFINITY;
  const int open_now = open_descriptors();
  s.door.emplace(limits, descriptor_room(nofile.rlim_cur, open_now, limits.reserved_descriptors));
  const std::string ulimit =
      "the open-file limit (ulimit -n) is " + std::to_string(nofile.rlim_cur);
  if (s.door->connections() < std::min(limits.fewest_connections, limits.connections)) {
    error = "--web: " + ulimit + "; with browsers a machine needs at least " +
            std::to_string(open_now + limits.reserved_descriptors + limits.fewest_connections);
    return nullptr;
  }
  if (s.door->connections() < limits.connections)
    s.descriptor_note = ulimit + ": browsers get " + std::to_string(s.door->connections()) +
                        " connections at most, the rest is kept for the machine";
  s.door->on_leave = [&s] {
    s.resume_accept();
    s.give_back_memory();
  };

  if (!s.settings.listen) {
    s.thread = std::thread([&s] {
      // Kept running with no connection yet: the site hands them over whenever they come.
      const auto work = net::make_work_guard(s.ioc);
      s.ioc.run();
    });
    return std::unique_ptr<WebConsole>(new WebConsole(std::move(impl)));
  }
  boost::system::error_code ec;
  const auto address = net::ip::make_address(s.settings.address, ec);
  if (ec) {
    error = "--web: '" + s.settings.address + "' is no IP address";
    return nullptr;
  }
  const tcp::endpoint at(address, static_cast<unsigned short>(s.settings.port));
  s.acceptor.open(at.protocol(), ec);
  // Closed on exec, made before the session starts any program.
  if (!ec && ::fcntl(s.acceptor.native_handle(), F_SETFD, FD_CLOEXEC) != 0)
    ec.assign(errno, boost::system::system_category());
  if (!ec) s.acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) s.acceptor.non_blocking(true, ec);
  if (!ec) s.acceptor.bind(at, ec);
  if (!ec) s.acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    error = "--web: cannot listen on " + s.settings.address + ":" +
            std::to_string(s.settings.port) + ": " + ec.message();
    return nullptr;
  }
  s.is_loopback = address.is_loopback();
  s.port = s.acceptor.local_endpoint().port();
  s.url_host = (address.is_v6() ? "[" + s.settings.address + "]" : s.settings.address) + ":" +
               std::to_string(s.port);
  s.accept();
  s.thread = std::thread([&s] { s.ioc.run(); });
  return std::unique_ptr<WebConsole>(new WebConsole(std::move(impl)));
}

WebConsole::~WebConsole() {
  Impl& s = *impl_;
  net::post(s.ioc, [&s] {
    // The connections still open leave as the context goes, with nothing left to resume.
    s.door->on_leave = nullptr;
    beast::error_code ignored;
    s.acceptor.close(ignored);
    s.accept_timer.cancel();
    s.trim_timer.cancel();
    s.pace.cancel();
    for (const auto& l : s.lives) l->ws.next_layer().socket().close(ignored);
    s.lives.clear();
    s.ioc.stop();
  });
  if (s.thread.joinable()) s.thread.join();
}

void WebConsole::show(const host::Frame& f) {
  // A program that polls the keyboard shows the same frame many times a second; only a frame
  // that differs (or a palette that changed under the same text) is drawn again.
  Impl& s = *impl_;
  const auto palette = s.m.video().palette();
  const bool comparable = f.graphics() || shot::text_mode(f.mode);  // the frame holds it all
  if (s.have_shown && comparable && f.text == s.shown.text && f.pixels == s.shown.pixels &&
      f.mode == s.shown.mode && f.cursor_row == s.shown.cursor_row &&
      f.cursor_col == s.shown.cursor_col && f.cursor_visible == s.shown.cursor_visible &&
      palette == s.shown_palette)
    return;
  s.shown = f;
  s.shown_palette = palette;
  s.have_shown = true;
  // The screenshot's own capture: the page draws what a screenshot of this moment shows.
  auto v = std::make_shared<View>();
  std::string error;
  if (!view_of(shot::capture(impl_->m), *v, error)) return;
  // The pointer is the console's, drawn over the text as the terminal draws it.
  int row = 0, column = 0;
  if (v->columns > 0 && impl_->m.mouse().pointer(row, column)) {
    const auto at =
        static_cast<size_t>((row * v->columns + column * v->columns / host::kCols) * 2 + 1);
    if (at < v->cells.size()) v->cells[at] = host::pointer_attribute(v->cells[at]);
  }
  net::post(impl_->ioc, [&s = *impl_, v] {
    s.pending = v;
    s.schedule();
  });
}

void WebConsole::printouts_changed() {
  net::post(impl_->ioc, [&s = *impl_] { s.broadcast_printouts(); });
}

void WebConsole::bell() {
  net::post(impl_->ioc, [&s = *impl_] {
    for (const auto& l : s.lives) {
      l->bell_due = true;
      l->send();
    }
  });
}

bool WebConsole::loopback() const { return impl_->is_loopback; }

const std::string& WebConsole::descriptor_note() const { return impl_->descriptor_note; }

// The tokens are plain hex digits, so they need no escaping in the query.
std::string WebConsole::url(bool control) const {
  return "http://" + impl_->url_host +
         "/?t=" + (control ? impl_->tokens.control : impl_->tokens.watch);
}

uint64_t WebConsole::bytes_sent() const { return impl_->bytes.load(); }
uint64_t WebConsole::frames_sent() const { return impl_->frames.load(); }

int WebConsole::pages() const { return impl_->pages.load(); }

void WebConsole::take(machine::Fd connection, std::string read, std::string what) {
  net::post(impl_->ioc, [&s = *impl_, fd = std::make_shared<machine::Fd>(std::move(connection)),
                         read = std::move(read), what = std::move(what)]() mutable {
    s.take(std::move(*fd), read, std::move(what));
  });
}

void WebConsole::keyboard_taken() {
  net::post(impl_->ioc, [&s = *impl_] {
    if (s.holder == nullptr) return;
    s.holder = nullptr;
    s.broadcast_status();
  });
}

}  // namespace web
