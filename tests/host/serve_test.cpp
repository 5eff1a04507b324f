// pchost serve, the site server: its command line and the readings of what a machine costs
// (pure), then the real program with the demo site, spoken to as a browser does, over HTTP
// and the machine's WebSocket: who gets which machine, who sees and types into what, the
// administrator's list and power-off, logout, and the limits.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <utility>  // before Asio, whose awaitable.hpp needs std::exchange

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "serve_options.h"
#include "testsupport/files.h"
#include "testsupport/tempdir.h"
#include "testsupport/tmux.h"
#include "testsupport/webhost.h"
#include "usage.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

TEST(ServeOptions, WhatTheSiteTakesAndWhatItRefuses) {
  struct Case {
    std::vector<std::string> args;
    std::string error;  // "" when accepted
  };
  const Case cases[] = {
      {{"--users", "u", "--listen", "0", "--drive", "C:=tmp"}, ""},
      {{"--users=u", "--listen=[::1]:8080", "--machines", "3", "--pages-per-machine=1"}, ""},
      {{"--listen", "0"}, "serve needs --users FILE"},
      {{"--users", "u"}, "serve needs --listen [ADDRESS:]PORT"},
      {{"--users", "u", "--listen", "70000"}, "--listen: [ADDRESS:]PORT"},
      {{"--users", "u", "--listen", "0", "--machines", "0"}, "--machines: a number from 1"},
      {{"--users", "u", "--listen", "0", "--machines-per-person", "x"},
       "--machines-per-person: a number"},
      {{"--users", "u", "--listen", "0", "--user-header", "X-Remote-User"},
       "--user-header needs --trusted-proxy"},
      {{"--users", "u", "--listen", "0", "--trusted-proxy", "proxy.example"},
       "--trusted-proxy: 'proxy.example' is no IPv4 or IPv6 address"},
      {{"--users", "u", "--listen", "0", "--trusted-proxy", "::1", "--user-header", "X Y"},
       "--user-header: 'X Y' is no header name"},
      {{"--users", "u", "--listen", "0", "--web", "8080"}, "take no --web"},
      {{"--users", "u", "--listen", "0", "--session", "s"}, "take no --session"},
      {{"--users", "u", "--listen", "0", "--dump", "f"}, "take no --dump"},
      {{"--users", "u", "--listen", "0", "--idle-off", "soon"}, "--idle-off: "},
      {{"--users", "u", "--listen", "0", "--machines"}, "--machines needs a value"},
  };
  for (const Case& c : cases) {
    host::ServeOptions o;
    std::string error;
    const bool ok = host::parse_serve_options(c.args, "/", o, error);
    EXPECT_EQ(ok, c.error.empty()) << c.args[0] << " " << error;
    if (!c.error.empty()) {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
  }
  host::ServeOptions o;
  std::string error;
  ASSERT_TRUE(host::parse_serve_options(
      std::vector<std::string>{"--users", "etc/users", "--listen", "127.0.0.1:0", "--machines", "7",
                               "--idle-off", "30m", "--drive", "C:=tmp", "--prompt"},
      "/", o, error))
      << error;
  EXPECT_EQ(o.users, "/etc/users");
  EXPECT_EQ(o.limits.machines, 7);
  EXPECT_EQ(o.limits.machines_per_person, 2);
  EXPECT_EQ(o.limits.pages_per_machine, 4);
  EXPECT_EQ(o.idle_off, 30min);
  EXPECT_EQ(o.machine_args, (std::vector<std::string>{"--drive", "C:=tmp", "--prompt"}));
}

TEST(ServeUsage, ProcFilesAreReadAsTheKernelWritesThem) {
  // The command may hold blanks and parentheses: the fields count from the last ')'.
  EXPECT_EQ(host::stat_ticks("42 (a) b (c)) S 1 42 42 0 -1 4194560 10 0 0 0 7 3 0 0 20 0 1 0"),
            10u);
  EXPECT_EQ(host::stat_ticks("42 (start"), std::nullopt);
  EXPECT_EQ(host::anonymous_bytes("Name:\tstart\nRssAnon:\t    1204 kB\nRssFile: 9 kB\n"),
            1204u * 1024);
  EXPECT_EQ(host::anonymous_bytes("Name:\tkthreadd\n"), std::nullopt);
  const std::string environ("HOME=/root\0PCMACHINE=/run/pcmachine.x\0TERM=xterm\0", 47);
  EXPECT_EQ(host::machine_of(environ), "/run/pcmachine.x");
  EXPECT_EQ(host::machine_of(std::string("XPCMACHINE=/a\0", 14)), "");
  EXPECT_DOUBLE_EQ(host::cpu_percent(100, 150, 1.0, 100), 50.0);
  EXPECT_DOUBLE_EQ(host::cpu_percent(150, 100, 1.0, 100), 0.0);  // a program ended
}

// What the server answered.
struct Answer {
  int status = 0;
  std::string body, cookie, location;
};

// A person's browser: the login's cookie, their requests, and the machine's live connection
// read into the 80x25 text screen it shows.
class Browser {
 public:
  explicit Browser(int port) : port_(port), at_("127.0.0.1:" + std::to_string(port)) {}

  Answer request(http::verb verb, const std::string& target, const std::string& body = {},
                 bool upgrade = false) {
    Answer a;
    beast::tcp_stream s(ioc_);
    s.connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"),
                                     static_cast<unsigned short>(port_)));
    http::request<http::string_body> req(verb, target, 11);
    req.set(http::field::host, at_);
    req.set(http::field::origin, "http://" + at_);
    if (!cookie_.empty()) req.set(http::field::cookie, cookie_);
    if (verb == http::verb::post)
      req.set(http::field::content_type, "application/x-www-form-urlencoded");
    if (upgrade) {
      req.set(http::field::connection, "Upgrade");
      req.set(http::field::upgrade, "websocket");
      req.set(http::field::sec_websocket_version, "13");
      req.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
    }
    req.body() = body;
    req.prepare_payload();
    http::write(s, req);
    beast::flat_buffer b;
    http::response_parser<http::string_body> parser;
    beast::error_code ec;
    s.expires_after(30s);
    http::read(s, b, parser, ec);
    const auto& res = parser.get();
    a.status = static_cast<int>(res.result_int());
    a.body = res.body();
    a.location = std::string(res[http::field::location]);
    const std::string set(res[http::field::set_cookie]);
    if (!set.empty()) a.cookie = set.substr(0, set.find(';'));
    return a;
  }
  Answer log_in(const std::string& user, const std::string& password) {
    Answer a = request(http::verb::post, "/login", "user=" + user + "&password=" + password);
    if (!a.cookie.empty()) cookie_ = a.cookie;
    return a;
  }
  const std::string& cookie() const { return cookie_; }

  // The machine's live connection; its handshake's status (101 when it opened).
  int open(const std::string& machine) {
    ws_.emplace(ioc_);
    screen_.fill(' ');
    attrs_.fill(0);
    columns_ = -1;
    closed_ = false;
    net::ip::tcp::resolver r(ioc_);
    net::connect(ws_->next_layer(), r.resolve("127.0.0.1", std::to_string(port_)));
    ws_->set_option(websocket::stream_base::decorator([this](websocket::request_type& req) {
      req.set(http::field::origin, "http://" + at_);
      if (!cookie_.empty()) req.set(http::field::cookie, cookie_);
    }));
    websocket::response_type res;
    beast::error_code ec;
    ws_->handshake(res, at_, "/m/" + machine + "/live", ec);
    if (ec) {
      // Beast keeps the refusal's status from us: asked again as a plain request.
      ws_.reset();
      return request(http::verb::get, "/m/" + machine + "/live", {}, true).status;
    }
    ws_->binary(true);
    return 101;
  }
  void close() {
    if (!ws_) return;
    beast::error_code ec;
    ws_->next_layer().shutdown(net::ip::tcp::socket::shutdown_both, ec);
    ws_->next_layer().close(ec);
    ioc_.restart();
    ioc_.run_for(100ms);  // the pending read ends
    ws_.reset();
  }
  void key(const std::string& name) { ws_->write(net::buffer(std::string("\x01\x00", 2) + name)); }
  void take_keyboard() { ws_->write(net::buffer(std::string("\x02", 1))); }

  // Reads the connection until until() holds, for 20 s at most.
  template <typename Until>
  bool wait(Until until, std::chrono::milliseconds most = 20s) {
    const auto end = std::chrono::steady_clock::now() + most;
    while (!until()) {
      if (closed_ || !ws_ || std::chrono::steady_clock::now() > end) return false;
      if (!reading_) {
        reading_ = true;
        ws_->async_read(in_, [this](beast::error_code ec, size_t) {
          reading_ = false;
          if (ec) {
            closed_ = true;
            return;
          }
          apply(beast::buffers_to_string(in_.data()));
          in_.consume(in_.size());
        });
      }
      ioc_.restart();
      ioc_.run_for(50ms);
    }
    return true;
  }
  bool shows(const std::string& text, std::chrono::milliseconds most = 20s) {
    return wait([&] { return screen().find(text) != std::string::npos; }, most);
  }
  // The connection ended (the machine went): true once it has.
  bool ends() {
    return !wait([] { return false; }) && closed_;
  }
  bool closed() const { return closed_; }
  // The launcher's logo, a graphics mode, is on the screen: a key now passes it.
  bool at_logo() {
    return wait([&] { return columns_ == 0; });
  }
  // The text screen, a line a row; "" in a graphics mode.
  std::string screen() const {
    if (columns_ != 80) return {};
    std::string out;
    for (size_t r = 0; r < 25; ++r) out += std::string(&screen_[r * 80], 80) + "\n";
    return out;
  }
  // The attribute of the first cell of text on the screen; -1 when it is not there.
  int attribute_of(const std::string& text) const {
    const std::string s = screen();
    const auto at = s.find(text);
    if (at == std::string::npos) return -1;
    return attrs_[at - at / 81];
  }

 private:
  void apply(const std::string& m) {
    size_t i = 0;
    auto u16 = [&](size_t at) {
      return static_cast<size_t>(static_cast<uint8_t>(m[at])) |
             static_cast<size_t>(static_cast<uint8_t>(m[at + 1])) << 8;
    };
    while (i < m.size()) {
      const int kind = static_cast<uint8_t>(m[i++]);
      if (kind == 1) {  // geometry
        width_ = u16(i);
        columns_ = static_cast<uint8_t>(m[i + 4]);
        i += 6;
      } else if (kind == 2) {
        i += 1792;
      } else if (kind == 3) {  // cells
        const size_t first = u16(i), count = u16(i + 2);
        for (size_t k = 0; k < count && first + k < 2000; ++k) {
          screen_[first + k] = m[i + 4 + 2 * k];
          attrs_[first + k] = static_cast<uint8_t>(m[i + 5 + 2 * k]);
        }
        i += 4 + 2 * count;
      } else if (kind == 4) {
        i += 3;
      } else if (kind == 5) {
        i += 4 + u16(i + 2) * width_ * 3;
      } else if (kind == 6) {
        i += 3;
      } else if (kind == 7) {
      } else if (kind == 8) {  // attributes
        const size_t first = u16(i), count = u16(i + 2);
        for (size_t k = 0; k < count && first + k < 2000; ++k)
          attrs_[first + k] = static_cast<uint8_t>(m[i + 4 + k]);
        i += 4 + count;
      } else if (kind == 9) {
        const size_t n = static_cast<uint8_t>(m[i++]);
        for (size_t k = 0; k < n; ++k) i += 3u + static_cast<uint8_t>(m[i + 2]);
      } else {
        ADD_FAILURE() << "a record of kind " << kind;
        return;
      }
    }
  }

  net::io_context ioc_;
  int port_;
  std::string at_, cookie_;
  std::optional<websocket::stream<net::ip::tcp::socket>> ws_;
  beast::flat_buffer in_;
  bool reading_ = false, closed_ = false;
  std::array<char, 2000> screen_{};
  std::array<uint8_t, 2000> attrs_{};
  int columns_ = -1;
  size_t width_ = 0;
};

// A site: the demo's modules copied, a users file with two people and an administrator, and
// pchost serve on a port of the kernel's.
struct Site {
  testsupport::TempDir dir{"pcsuite-serve"};
  std::unique_ptr<testsupport::WebHost> server;

  explicit Site(const std::vector<std::string>& extra = {}) {
    fs::copy(PCSUITE_DEMO_SITE, dir.file("site"), fs::copy_options::recursive);
    for (const auto& [user, role] :
         {std::pair{"alice", "person"}, {"bob", "person"}, {"root", "admin"}})
      testsupport::shell("printf '%s\\n' 'pw-" + std::string(user) + "' | " + PCHOST_BIN +
                         " passwd --role " + role + " " + dir.file("users") + " " + user);
    std::vector<std::string> args = {"--users", dir.file("users"), "--listen",
                                     "0",       "--drive",         "C:=" + dir.file("site")};
    args.insert(args.end(), extra.begin(), extra.end());
    server = testsupport::WebHost::site(PCHOST_BIN, args);
  }
  int port() const { return server->port(); }
  // The machines' directories that exist now.
  size_t machines() const {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(server->folder()))
      if (e.path().filename().string().starts_with("pcmachine.")) ++n;
    return n;
  }
  // Logged in, on the machine the first visit makes: its name.
  std::string enter(Browser& b, const std::string& user) {
    const Answer login = b.log_in(user, "pw-" + user);
    EXPECT_EQ(login.status, 303) << user << ": " << login.body;
    const Answer home = b.request(http::verb::get, "/");
    EXPECT_EQ(home.status, 303) << home.body;
    EXPECT_TRUE(home.location.starts_with("/m/")) << home.location;
    return home.location.substr(3, home.location.size() - 4);
  }
};

bool eventually(const std::function<bool()>& f) {
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (!f()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Two people each get a machine of their own: each page shows and types into its person's
// machine only, another's machine answers as one that does not exist, and a page that comes
// back (a reload, another device) finds the machine as it was left.
TEST(Serve, EachPersonHasAMachineOfTheirOwnAndComesBackToIt) {
  Site site;
  ASSERT_TRUE(site.server->ready()) << site.server->err();
  Browser alice(site.port()), bob(site.port());
  ASSERT_EQ(site.enter(alice, "alice"), "alice");
  ASSERT_EQ(site.enter(bob, "bob"), "bob");
  EXPECT_EQ(site.machines(), 2u);

  // Neither reaches the other's machine, by its page, its screen or its live connection.
  EXPECT_EQ(bob.open("alice"), 404);
  EXPECT_EQ(bob.request(http::verb::get, "/m/alice/screen.png").status, 404);
  EXPECT_EQ(bob.request(http::verb::get, "/m/alice/").status, 404);
  EXPECT_EQ(bob.request(http::verb::post, "/api/machines/alice/off").status, 404);
  // And nobody without a login.
  Browser stranger(site.port());
  EXPECT_EQ(stranger.open("alice"), 401);

  ASSERT_EQ(alice.open("alice"), 101);
  ASSERT_EQ(bob.open("bob"), 101);
  alice.take_keyboard();
  ASSERT_TRUE(alice.at_logo());
  alice.key("Enter");  // past the logo
  ASSERT_TRUE(alice.shows("General Ledger")) << alice.screen();
  // The menu's rows and its bar may come in frames of their own: the whole menu, bar on its
  // first entry.
  ASSERT_TRUE(alice.wait([&] {
    const int plain = alice.attribute_of("Exit to DOS");
    return plain >= 0 && alice.attribute_of("General Ledger") != plain;
  })) << alice.screen();
  const int plain = alice.attribute_of("Exit to DOS");
  // Bob's machine is still at its logo: alice's key was typed on hers only.
  EXPECT_FALSE(bob.shows("General Ledger", 1s));
  bob.take_keyboard();
  ASSERT_TRUE(bob.at_logo());
  bob.key("Enter");
  ASSERT_TRUE(bob.shows("General Ledger")) << bob.screen();
  bob.key("Down");
  ASSERT_TRUE(bob.wait([&] { return bob.attribute_of("Notes") != plain; })) << bob.screen();
  // Alice's bar stayed where it was.
  alice.wait([] { return false; }, 1s);
  EXPECT_NE(alice.attribute_of("General Ledger"), plain);
  EXPECT_EQ(alice.attribute_of("Notes"), plain);

  // Alice reloads: the same machine, at the menu as she left it, and nothing new booted.
  alice.close();
  Browser again(site.port());
  ASSERT_EQ(again.log_in("alice", "pw-alice").status, 303);  // a second device
  EXPECT_EQ(again.request(http::verb::get, "/").location, "/m/alice/");
  ASSERT_EQ(again.open("alice"), 101);
  EXPECT_TRUE(again.shows("General Ledger"));
  ASSERT_EQ(alice.open("alice"), 101);
  EXPECT_TRUE(alice.shows("General Ledger"));
  EXPECT_EQ(site.machines(), 2u);

  // Who came is in the log, and no password or login token is.
  const std::string log = site.server->err();
  EXPECT_NE(log.find("login: alice from 127.0.0.1 (password)"), std::string::npos) << log;
  EXPECT_NE(log.find("login: bob from 127.0.0.1 (password)"), std::string::npos) << log;
  EXPECT_EQ(log.find("pw-"), std::string::npos) << log;
  EXPECT_EQ(log.find(alice.cookie().substr(alice.cookie().find('=') + 1)), std::string::npos);
}

// The administrator's list has every person's machine with what runs, its idle time, CPU and
// memory, and powers one off; a logout powers off the person's own, and a failed login is
// logged.
TEST(Serve, TheAdministratorSeesAndPowersOffAndALogoutPowersOff) {
  Site site;
  ASSERT_TRUE(site.server->ready()) << site.server->err();
  Browser alice(site.port()), bob(site.port()), root(site.port());
  ASSERT_EQ(site.enter(alice, "alice"), "alice");
  ASSERT_EQ(site.enter(bob, "bob"), "bob");
  ASSERT_EQ(root.log_in("root", "pw-root").status, 303);
  ASSERT_EQ(bob.open("bob"), 101);

  // The launcher runs on both once they have booted; its memory is counted.
  Answer all;
  ASSERT_TRUE(eventually([&] {
    all = root.request(http::verb::get, "/api/all");
    return all.body.find("\"running\":\"C:\\\\START.EXE\"") != std::string::npos &&
           all.body.rfind("\"running\":\"C:\\\\START.EXE\"") !=
               all.body.find("\"running\":\"C:\\\\START.EXE\"");
  })) << all.body;
  for (const char* field :
       {"\"name\":\"alice\"", "\"owner\":\"bob\"", "\"idle\":", "\"cpu\":", "\"memory\":"})
    EXPECT_NE(all.body.find(field), std::string::npos) << field << " in " << all.body;
  EXPECT_EQ(all.body.find("\"memory\":0,"), std::string::npos) << all.body;
  // A person has no such list.
  EXPECT_EQ(alice.request(http::verb::get, "/api/all").status, 404);

  EXPECT_EQ(root.request(http::verb::post, "/api/machines/bob/off").status, 200);
  EXPECT_TRUE(bob.ends());
  EXPECT_TRUE(eventually([&] { return site.machines() == 1; }));
  EXPECT_EQ(root.request(http::verb::get, "/api/all").body.find("bob"), std::string::npos);

  EXPECT_EQ(alice.request(http::verb::post, "/logout").status, 200);
  EXPECT_TRUE(eventually([&] { return site.machines() == 0; }));
  EXPECT_EQ(alice.request(http::verb::get, "/api/machines").status, 401);

  Browser guess(site.port());
  EXPECT_EQ(guess.log_in("alice", "not-hers").status, 401);
  const std::string log = site.server->err();
  EXPECT_NE(log.find("logout: alice from 127.0.0.1"), std::string::npos) << log;
  EXPECT_NE(log.find("login failed: alice from 127.0.0.1"), std::string::npos) << log;
  EXPECT_EQ(log.find("not-hers"), std::string::npos) << log;
}

// A machine nobody looks at or types into powers off at its idle time, and the person's next
// visit boots a new one; a page that watches keeps it on.
TEST(Serve, AMachineLeftAlonePowersOffAtItsIdleTime) {
  Site site({"--idle-off", "1s"});
  ASSERT_TRUE(site.server->ready()) << site.server->err();
  Browser alice(site.port()), bob(site.port());
  // Alice's idle time runs from her machine's start, however long Bob's start takes after it.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(site.enter(alice, "alice"), "alice");
  ASSERT_EQ(site.enter(bob, "bob"), "bob");
  ASSERT_EQ(bob.open("bob"), 101);
  ASSERT_TRUE(eventually([&] { return site.machines() == 1; }));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms);
  // The folder goes in the power-off, a moment before the line that says so.
  EXPECT_TRUE(eventually([&] {
    return site.server->err().find("machine alice of alice is off") != std::string::npos;
  })) << site.server->err();
  // Bob's page kept his on.
  bob.wait([] { return false; }, 2s);
  EXPECT_FALSE(bob.closed());
  EXPECT_EQ(alice.request(http::verb::get, "/").location, "/m/alice/");
  EXPECT_EQ(site.machines(), 2u);
}

// Every machine of the site runs as the server's one user: a Linux program started on one
// could reach everyone's, so HOST is refused there in a line on the PC's screen unless the
// site allows it.
TEST(Serve, HostIsOffOnTheSitesMachinesUnlessAllowed) {
  for (const bool allowed : {false, true}) {
    SCOPED_TRACE(allowed ? "--allow-host" : "without --allow-host");
    std::vector<std::string> args = {"--prompt", "HOST echo ran >ran.txt"};
    if (allowed) args.insert(args.begin(), "--allow-host");
    Site site(args);
    ASSERT_TRUE(site.server->ready()) << site.server->err();
    Browser alice(site.port());
    ASSERT_EQ(site.enter(alice, "alice"), "alice");
    ASSERT_EQ(alice.open("alice"), 101);
    if (allowed) {
      EXPECT_TRUE(eventually([&] { return fs::exists(site.dir.file("site/ran.txt")); }));
    } else {
      EXPECT_TRUE(alice.shows("HOST is off on the site's machines (pchost serve --allow-host)"))
          << alice.screen();
      EXPECT_FALSE(fs::exists(site.dir.file("site/ran.txt")));
    }
  }
}

// Beyond a limit the answer says which limit, and nothing boots.
TEST(Serve, LimitsAreRefusedWithAClearAnswer) {
  Site site({"--machines", "2", "--machines-per-person", "1", "--pages-per-machine", "1"});
  ASSERT_TRUE(site.server->ready()) << site.server->err();
  Browser alice(site.port()), bob(site.port()), root(site.port());
  ASSERT_EQ(site.enter(alice, "alice"), "alice");
  const Answer second = alice.request(http::verb::post, "/api/machines");
  EXPECT_EQ(second.status, 409);
  EXPECT_NE(second.body.find("as many machines as a person may (1)"), std::string::npos)
      << second.body;
  ASSERT_EQ(site.enter(bob, "bob"), "bob");
  ASSERT_EQ(root.log_in("root", "pw-root").status, 303);
  const Answer full = root.request(http::verb::get, "/");
  EXPECT_EQ(full.status, 503);
  EXPECT_NE(full.body.find("as many machines as it may (2)"), std::string::npos) << full.body;
  EXPECT_EQ(site.machines(), 2u);

  ASSERT_EQ(alice.open("alice"), 101);
  EXPECT_TRUE(alice.wait([&] { return true; }));
  Browser other(site.port());
  ASSERT_EQ(other.log_in("alice", "pw-alice").status, 303);
  ASSERT_TRUE(
      eventually([&] { return other.request(http::verb::get, "/m/alice/").status == 503; }));
  EXPECT_NE(other.request(http::verb::get, "/m/alice/").body.find("Too many pages"),
            std::string::npos);
  EXPECT_NE(other.open("alice"), 101);
}

}  // namespace
