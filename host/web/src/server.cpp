#include "web/web.h"

#include <utility>  // before Asio, whose awaitable.hpp needs std::exchange

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <charconv>
#include <chrono>
#include <deque>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "access.h"
#include "machine/cp437.h"
#include "screen.h"
#include "shot/shot.h"
#include "wire.h"

namespace web {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr auto kFrameTime = 16ms;

struct PageFile {
  std::string type, body;
};

bool read_whole(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

}  // namespace

struct Live;

struct WebConsole::Impl {
  Impl(machine::Machine& machine, Settings s) : m(machine), settings(std::move(s)) {}

  machine::Machine& m;
  Settings settings;
  net::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  net::steady_timer pace{ioc};
  std::thread thread;
  Tokens tokens;
  bool is_loopback = true;
  int port = 0;
  std::string url_host;
  std::map<std::string, PageFile> files;
  std::string font;
  std::atomic<uint64_t> bytes{0}, frames{0};

  // The monitor's thread only: the last frame made into a view.
  host::Frame shown;
  std::array<uint8_t, 16> shown_palette{};
  bool have_shown = false;

  // Server thread only.
  std::shared_ptr<const View> pending, published;
  bool timer_armed = false;
  Clock::time_point last_flush{};
  std::set<std::shared_ptr<Live>> lives;
  Live* holder = nullptr;

  void accept();
  void schedule();
  void flush();
  void broadcast_status();
  void remove(const std::shared_ptr<Live>& l);
  void handle(Live& from, const Input& in);
};

// One page's live connection.
struct Live : std::enable_shared_from_this<Live> {
  Live(WebConsole::Impl& impl, tcp::socket s, Role r) : server(impl), ws(std::move(s)), role(r) {}

  WebConsole::Impl& server;
  websocket::stream<beast::tcp_stream> ws;
  Role role;
  beast::flat_buffer in;
  std::string out;
  std::deque<std::string> notes;      // status and bell records, sent before the next view
  TextPieces text;                    // a text the page is sending, until its last piece
  std::shared_ptr<const View> shown;  // what the page has drawn once the writes are done
  bool writing = false;
  bool open = false;

  void start(const http::request<http::string_body>& req) {
    ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws.read_message_max(kMaxInputMessage);
    // A graphics picture is large and mostly runs of one colour (the EGA logo: 672 KB of RGB).
    websocket::permessage_deflate deflate;
    deflate.server_enable = true;
    ws.set_option(deflate);
    ws.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      self->open = true;
      self->server.lives.insert(self);
      if (self->role == Role::control && self->server.holder == nullptr)
        self->server.holder = self.get();
      self->server.broadcast_status();
      self->read();
      self->send();
    });
  }

  void read() {
    ws.async_read(in, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) {
        self->server.remove(self);
        return;
      }
      const std::string msg = beast::buffers_to_string(self->in.data());
      self->in.consume(self->in.size());
      Input input;
      if (self->ws.got_binary() && decode_input(msg, input)) self->server.handle(*self, input);
      self->read();
    });
  }

  void send() {
    if (writing || !open) return;
    if (!notes.empty()) {
      out = std::move(notes.front());
      notes.pop_front();
    } else if (server.published && server.published != shown) {
      out = encode_update(shown.get(), *server.published);
      shown = server.published;
      if (out.empty()) return;
      server.frames += 1;
    } else {
      return;
    }
    writing = true;
    ws.binary(true);
    ws.async_write(net::buffer(out), [self = shared_from_this()](beast::error_code ec, size_t n) {
      self->writing = false;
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
// connection.
struct HttpSession : std::enable_shared_from_this<HttpSession> {
  HttpSession(WebConsole::Impl& impl, tcp::socket s) : server(impl), stream(std::move(s)) {}

  WebConsole::Impl& server;
  beast::tcp_stream stream;
  beast::flat_buffer buf;
  http::request<http::string_body> req;

  void read() {
    req = {};
    stream.expires_after(30s);
    http::async_read(stream, buf, req, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return;
      self->answer();
    });
  }

  void reply(http::status status, const std::string& type, std::string body) {
    auto res = std::make_shared<http::response<http::string_body>>(status, req.version());
    res->set(http::field::server, "pchost");
    res->set(http::field::content_type, type);
    res->set(http::field::cache_control, "no-store");
    res->set("Referrer-Policy", "no-referrer");
    res->set("X-Content-Type-Options", "nosniff");
    res->set("Content-Security-Policy",
             "default-src 'self'; img-src 'self' blob: data:; connect-src 'self'; "
             "frame-ancestors 'none'");
    res->keep_alive(req.keep_alive());
    res->body() = std::move(body);
    res->prepare_payload();
    http::async_write(stream, *res, [self = shared_from_this(), res](beast::error_code ec, size_t) {
      if (ec || !res->keep_alive()) {
        beast::error_code ignored;
        self->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        return;
      }
      self->read();
    });
  }

  void answer() {
    const std::string_view target(req.target().data(), req.target().size());
    const std::string_view host(req[http::field::host].data(), req[http::field::host].size());
    const std::string_view path = path_of(target);
    if (!host_allowed(host, server.is_loopback, server.port))
      return reply(http::status::forbidden, "text/plain",
                   "This server answers its own address only.\n");
    const Role role = role_of(token_of(target), server.tokens);
    if (websocket::is_upgrade(req)) {
      const std::string_view origin(req[http::field::origin].data(),
                                    req[http::field::origin].size());
      if (path != "/live" || role == Role::none || !origin_allowed(origin, host))
        return reply(http::status::forbidden, "text/plain", "Forbidden.\n");
      stream.expires_never();
      // A frame is one small write, wanted at once: no waiting to coalesce (Nagle).
      beast::error_code ignored;
      stream.socket().set_option(tcp::no_delay(true), ignored);
      std::make_shared<Live>(server, stream.release_socket(), role)->start(req);
      return;
    }
    if (req.method() != http::verb::get && req.method() != http::verb::head)
      return reply(http::status::method_not_allowed, "text/plain", "GET only.\n");
    // The page's code is no secret; the page itself, its font and the screen are.
    if (path == "/pc.js" || path == "/pc.css") {
      const PageFile& f = server.files[std::string(path.substr(1))];
      return reply(http::status::ok, f.type, f.body);
    }
    if (path != "/" && path != "/font" && path != "/screen.png")
      return reply(http::status::not_found, "text/plain", "Not found.\n");
    if (role == Role::none)
      return reply(http::status::forbidden, "text/plain",
                   "Forbidden: open the address pchost printed, with its token.\n");
    if (path == "/") {
      const PageFile& f = server.files["index.html"];
      return reply(http::status::ok, f.type, f.body);
    }
    if (path == "/font") return reply(http::status::ok, "application/octet-stream", server.font);
    shot::Image img;
    std::vector<uint8_t> png;
    std::string error;
    if (!shot::render(shot::capture(server.m), img, error) || !shot::encode_png(img, png, error))
      return reply(http::status::service_unavailable, "text/plain", error + "\n");
    return reply(http::status::ok, "image/png", std::string(png.begin(), png.end()));
  }
};

void WebConsole::Impl::accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket s) {
    if (!acceptor.is_open()) return;
    if (!ec) std::make_shared<HttpSession>(*this, std::move(s))->read();
    accept();
  });
}

void WebConsole::Impl::schedule() {
  // A program that polls the keyboard shows the same screen again and again: that is no
  // frame, and must not hold back the next real one.
  if (timer_armed || (published && *pending == *published)) return;
  const auto now = Clock::now();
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
  for (const auto& l : lives) l->send();
}

void WebConsole::Impl::broadcast_status() {
  const int pages = static_cast<int>(lives.size());
  for (const auto& l : lives) {
    l->notes.push_back(encode_status(holder == l.get(), l->role == Role::control, pages));
    l->send();
  }
}

void WebConsole::Impl::remove(const std::shared_ptr<Live>& l) {
  if (lives.erase(l) == 0) return;
  l->open = false;
  if (holder == l.get()) holder = nullptr;
  broadcast_status();
}

void WebConsole::Impl::handle(Live& from, const Input& in) {
  if (from.role != Role::control) return;
  // The keyboard is one page's at a time: the first that may type, then whoever takes it;
  // when its holder leaves, the next page that types holds it.
  auto hold = [&] {
    if (holder == &from) return true;
    if (holder != nullptr && in.kind != Input::Kind::take) return false;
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
        const uint8_t flags = m.shift_flags();
        const auto want = static_cast<uint8_t>((flags & ~0x70u) | in.lock_bits);
        if (want != flags) m.set_shift_flags(want);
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

  boost::system::error_code ec;
  const auto address = net::ip::make_address(s.settings.address, ec);
  if (ec) {
    error = "--web: '" + s.settings.address + "' is no IP address";
    return nullptr;
  }
  const tcp::endpoint at(address, static_cast<unsigned short>(s.settings.port));
  s.acceptor.open(at.protocol(), ec);
  if (!ec) s.acceptor.set_option(net::socket_base::reuse_address(true), ec);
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
    beast::error_code ignored;
    s.acceptor.close(ignored);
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
  const auto palette = s.m.palette();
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
  if (v->columns > 0 && impl_->m.mouse_pointer(row, column)) {
    const auto at =
        static_cast<size_t>((row * v->columns + column * v->columns / host::kCols) * 2 + 1);
    if (at < v->cells.size()) v->cells[at] = host::pointer_attribute(v->cells[at]);
  }
  net::post(impl_->ioc, [&s = *impl_, v] {
    s.pending = v;
    s.schedule();
  });
}

void WebConsole::bell() {
  net::post(impl_->ioc, [&s = *impl_] {
    for (const auto& l : s.lives) {
      l->notes.push_back(encode_bell());
      l->send();
    }
  });
}

bool WebConsole::loopback() const { return impl_->is_loopback; }

std::string WebConsole::url(bool control) const {
  return "http://" + impl_->url_host +
         "/?t=" + (control ? impl_->tokens.control : impl_->tokens.watch);
}

uint64_t WebConsole::bytes_sent() const { return impl_->bytes.load(); }
uint64_t WebConsole::frames_sent() const { return impl_->frames.load(); }

}  // namespace web
