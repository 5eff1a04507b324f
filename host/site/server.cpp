#include "server.h"

#include <utility>  // before Asio, whose awaitable.hpp needs std::exchange

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <fcntl.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <limits>
#include <optional>
#include <sstream>
#include <thread>

#include "access.h"
#include "door.h"

namespace site {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

std::string field(const http::request<http::string_body>& req, std::string_view name) {
  const auto v = req[beast::string_view(name.data(), name.size())];
  return {v.data(), v.size()};
}

}  // namespace

struct SiteServer::Impl {
  Impl(Front& f, ServerSettings s, MachineHandoff h)
      : front(f),
        settings(std::move(s)),
        handoff(std::move(h)),
        checkers(static_cast<size_t>(std::max(1, settings.checkers))) {}

  Front& front;
  ServerSettings settings;
  MachineHandoff handoff;
  // Before the I/O context: the connections its handlers hold leave the door as they go.
  std::optional<web::Door> door;
  net::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  net::steady_timer accept_timer{ioc};
  net::steady_timer tick_timer{ioc};
  net::thread_pool checkers;
  std::thread thread;
  int checks = 0;  // waiting or running; the server's thread only
  bool accept_paused = false;
  uint64_t accept_pauses = 0;
  int port = 0;
  std::string descriptor_note;
  std::array<char, 4096> discard{};

  void accept();
  void pause_accept(std::chrono::milliseconds d);
  void resume_accept();
  void tick();
};

// One HTTP connection: its header read within bounds, a login form's body too, the answer
// the front gives, or the hand-over to a machine's own console.
struct Connection : std::enable_shared_from_this<Connection> {
  Connection(SiteServer::Impl& impl, web::Door::Pass p, tcp::socket s)
      : server(impl),
        limits(impl.settings.limits),
        pass(std::move(p)),
        stream(std::move(s)),
        buf(limits.header_bytes + kMaxFormBytes) {}

  SiteServer::Impl& server;
  const web::Limits& limits;
  web::Door::Pass pass;  // before the stream: the socket is closed when the pass leaves the door
  beast::tcp_stream stream;
  beast::flat_buffer buf;
  std::optional<http::request_parser<http::string_body>> parser;
  size_t drained = 0;

  bool authenticated() const { return pass.stage() != web::Door::Stage::unauthenticated; }

  // A newcomer took this connection's place (web::Door::enter).
  void close() {
    beast::error_code ignored;
    stream.socket().close(ignored);
  }

  void read() {
    parser.emplace();
    parser->header_limit(static_cast<uint32_t>(limits.header_bytes));
    parser->body_limit(kMaxFormBytes);
    stream.expires_after(authenticated() ? limits.idle_time : limits.request_time);
    http::async_read_header(stream, buf, *parser,
                            [self = shared_from_this()](beast::error_code ec, size_t) {
                              if (!ec) return self->header_done();
                              self->read_failed(ec);
                            });
  }

  void read_failed(beast::error_code ec) {
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
      return refuse(431, "The request's header is too long.\n");
    if (ec == http::error::body_limit) return refuse(413, "The request's body is too long.\n");
    // A request cut short, timed out or reset gets no answer; a malformed one does.
    if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
        ec != http::error::end_of_stream && ec != http::error::partial_message)
      refuse(400, "Bad request.\n");
  }

  void header_done() {
    const auto& req = parser->get();
    const auto length = parser->content_length();
    const bool body = parser->chunked() || (length && *length > 0);
    if (!body) return answer();
    // Only a form is read: a login's name and password.
    if (req.method() != http::verb::post || parser->chunked() || *length > kMaxFormBytes)
      return refuse(413, "No request has a body that long here.\n");
    http::async_read(stream, buf, *parser,
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       if (!ec) return self->answer();
                       self->read_failed(ec);
                     });
  }

  void answer() {
    auto& req = parser->get();
    Request r;
    r.method = std::string(req.method_string());
    r.target = std::string(req.target());
    beast::error_code ec;
    r.peer = stream.socket().remote_endpoint(ec).address().to_string();
    r.host = field(req, "Host");
    r.origin = field(req, "Origin");
    r.cookie = field(req, "Cookie");
    r.content_type = field(req, "Content-Type");
    r.forwarded_for = field(req, "X-Forwarded-For");
    r.forwarded_proto = field(req, "X-Forwarded-Proto");
    if (!server.front.proxy_header().empty())
      r.user_header = field(req, server.front.proxy_header());
    r.body = std::move(req.body());
    if (!req.body().empty()) explicit_bzero(req.body().data(), req.body().size());
    const auto now = Clock::now();
    if (server.front.known_user(r, now)) pass.authenticate();
    Outcome out = server.front.handle(r, now);
    if (!r.body.empty()) explicit_bzero(r.body.data(), r.body.size());
    if (auto* res = std::get_if<Response>(&out)) return reply(std::move(*res));
    if (auto* check = std::get_if<PasswordCheck>(&out)) return check_password(std::move(*check));
    hand_over(std::get<MachineDoor>(out));
  }

  void check_password(PasswordCheck check) {
    if (server.checks >= server.settings.checkers + server.settings.checks_queued) {
      explicit_bzero(check.password.data(), check.password.size());
      return refuse(503, "Too many logins at once: try again in a moment.\n");
    }
    ++server.checks;
    auto shared = std::make_shared<PasswordCheck>(std::move(check));
    net::post(server.checkers, [self = shared_from_this(), shared] {
      const bool ok = site::check_password(shared->hash, shared->password);
      net::post(self->server.ioc, [self, shared, ok] {
        --self->server.checks;
        self->reply(self->server.front.checked(std::move(*shared), ok, Clock::now()));
      });
    });
  }

  void hand_over(const MachineDoor& door) {
    // The door may have closed this connection for a newcomer after its request was read
    // and before its turn came: there is nothing left to hand over.
    if (!stream.socket().is_open()) return;
    if (!server.handoff) return refuse(503, "No machine answers here.\n");
    // The login stays with the site: the machine's console is shown the request without it.
    auto& req = parser->get();
    req.erase(http::field::cookie);
    if (!server.front.proxy_header().empty()) req.erase(server.front.proxy_header());
    std::ostringstream header;
    header << req.base();
    // With whatever came after the header, for the console to read first.
    std::string read = header.str() + beast::buffers_to_string(buf.data());
    stream.expires_never();
    tcp::socket s = stream.release_socket();
    beast::error_code ec;
    const int fd = s.release(ec);
    if (ec) return;
    // The door's place goes with this object; the machine's console counts the connection on
    // its own door from now on.
    server.handoff(door, fd, std::move(read));
  }

  void reply(Response res) {
    const unsigned version = parser && parser->is_header_done() ? parser->get().version() : 11;
    auto msg = std::make_shared<http::response<http::string_body>>(
        static_cast<http::status>(res.status), version);
    msg->set(http::field::content_type, res.type);
    for (const auto& [name, value] : web::kAnswerHeaders)
      msg->set(beast::string_view(name.data(), name.size()),
               beast::string_view(value.data(), value.size()));
    for (const auto& [name, value] : res.headers) msg->insert(name, value);
    const bool keep =
        authenticated() && parser && parser->is_header_done() && parser->get().keep_alive();
    msg->keep_alive(keep);
    msg->body() = std::move(res.body);
    msg->prepare_payload();
    stream.expires_after(limits.idle_time);
    http::async_write(stream, *msg, [self = shared_from_this(), msg](beast::error_code ec, size_t) {
      if (ec) return;
      if (!msg->keep_alive()) return self->linger();
      self->read();
    });
  }

  void refuse(int status, std::string text) {
    Response res;
    res.status = status;
    res.body = std::move(text);
    reply(std::move(res));
  }

  // As the web console's door does: the rest of what the peer sends is read and thrown away,
  // within bounds, so that it reads the answer before the close instead of a reset.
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
};

void SiteServer::Impl::accept() {
  while (!accept_paused && acceptor.is_open()) {
    const int fd =
        ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      if (web::out_of_descriptors(errno)) {
        pause_accept(door->accept_failed());
        return;
      }
      if (errno == EBADF || errno == EINVAL || errno == ENOTSOCK) return;
      continue;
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
      auto connection = std::make_shared<Connection>(*this, std::move(*pass), std::move(s));
      connection->pass.on_evict([weak = std::weak_ptr<Connection>(connection)] {
        if (const auto self = weak.lock()) self->close();
      });
      connection->read();
    } else {
      web::turn_away(s.native_handle());
      s.close(ec);
    }
  }
  if (accept_paused || !acceptor.is_open()) return;
  acceptor.async_wait(tcp::acceptor::wait_read, [this](beast::error_code ec) {
    if (!ec) accept();
  });
}

void SiteServer::Impl::pause_accept(std::chrono::milliseconds d) {
  accept_paused = true;
  const uint64_t pause = ++accept_pauses;
  accept_timer.expires_after(d);
  accept_timer.async_wait([this, pause](beast::error_code ec) {
    if (!ec && pause == accept_pauses) resume_accept();
  });
}

void SiteServer::Impl::resume_accept() {
  if (!accept_paused || !acceptor.is_open()) return;
  accept_paused = false;
  ++accept_pauses;
  accept_timer.cancel();
  accept();
}

void SiteServer::Impl::tick() {
  tick_timer.expires_after(60s);
  tick_timer.async_wait([this](beast::error_code ec) {
    if (ec) return;
    front.tick(Clock::now());
    tick();
  });
}

SiteServer::SiteServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<SiteServer> SiteServer::start(Front& front, ServerSettings settings,
                                              MachineHandoff handoff, std::string& error) {
  auto impl = std::make_unique<Impl>(front, std::move(settings), std::move(handoff));
  Impl& s = *impl;
  const web::Limits& limits = s.settings.limits;
  rlimit nofile{};
  if (::getrlimit(RLIMIT_NOFILE, &nofile) != 0) nofile.rlim_cur = RLIM_INFINITY;
  const int open_now = web::open_descriptors();
  s.door.emplace(limits,
                 web::descriptor_room(nofile.rlim_cur, open_now, limits.reserved_descriptors));
  if (s.door->connections() < std::min(limits.fewest_connections, limits.connections)) {
    error = "the open-file limit (ulimit -n) is " + std::to_string(nofile.rlim_cur) +
            "; the site server needs at least " +
            std::to_string(open_now + limits.reserved_descriptors + limits.fewest_connections);
    return nullptr;
  }
  if (s.door->connections() < limits.connections)
    s.descriptor_note = "the open-file limit (ulimit -n) is " + std::to_string(nofile.rlim_cur) +
                        ": browsers get " + std::to_string(s.door->connections()) +
                        " connections at most";
  s.door->on_leave = [&s] { s.resume_accept(); };

  boost::system::error_code ec;
  const auto address = net::ip::make_address(s.settings.address, ec);
  if (ec) {
    error = "'" + s.settings.address + "' is no IP address";
    return nullptr;
  }
  const tcp::endpoint at(address, static_cast<unsigned short>(s.settings.port));
  s.acceptor.open(at.protocol(), ec);
  if (!ec && ::fcntl(s.acceptor.native_handle(), F_SETFD, FD_CLOEXEC) != 0)
    ec.assign(errno, boost::system::system_category());
  if (!ec) s.acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) s.acceptor.non_blocking(true, ec);
  if (!ec) s.acceptor.bind(at, ec);
  if (!ec) s.acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    error = "cannot listen on " + s.settings.address + ":" + std::to_string(s.settings.port) +
            ": " + ec.message();
    return nullptr;
  }
  s.port = s.acceptor.local_endpoint().port();
  front.set_listener(address.is_loopback(), s.port);
  s.accept();
  s.tick();
  s.thread = std::thread([&s] { s.ioc.run(); });
  return std::unique_ptr<SiteServer>(new SiteServer(std::move(impl)));
}

SiteServer::~SiteServer() {
  Impl& s = *impl_;
  net::post(s.ioc, [&s] {
    s.door->on_leave = nullptr;
    beast::error_code ignored;
    s.acceptor.close(ignored);
    s.accept_timer.cancel();
    s.tick_timer.cancel();
    s.ioc.stop();
  });
  if (s.thread.joinable()) s.thread.join();
  s.checkers.join();
}

int SiteServer::port() const { return impl_->port; }
const std::string& SiteServer::descriptor_note() const { return impl_->descriptor_note; }

}  // namespace site
