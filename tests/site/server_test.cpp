// The site server over real connections: a login's cookie, the one body it reads and its
// bound, password checks off the server's thread, and a machine's request handed over.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <string>

#include "machine/fd.h"
#include "password.h"
#include "server.h"
#include "testsupport/tempdir.h"

namespace {

using machine::Fd;
using namespace std::chrono_literals;

// The tests talk raw HTTP to a running site server and check either its answer or what it hands
// over for a machine. start() writes a users file with one person, builds the front over this stub
// room and starts the server with a callback that records each hand-over. A test then connects
// with connect_to(), sends its request and reads with exchange(), or waits on handed_flag_ or
// handed_count_ before it looks at what the callback stored. start() has to come first in a test,
// since port_ is 0 until then.
class OneMachine final : public site::Machines {
 public:
  std::vector<site::MachineInfo> list(bool) override {
    return {{"alice", "alice", "", 0, 0, 0, 0}};
  }
  std::optional<std::string> make(const std::string&, std::string& error) override {
    error = "none";
    return std::nullopt;
  }
  bool power_off(const std::string&) override { return false; }
};

// A failed connect gives an empty Fd rather than an assertion. The tests go on with it, so what
// fails is their check of the answer or of the hand-over.
Fd connect_to(int port) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return Fd();
  return fd;
}

// Sends the request and reads until the peer closes or a whole answer with its body is in.
std::string exchange(int fd, const std::string& request) {
  (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string got;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // The ten seconds are for each wait, not for the whole answer. On a timeout the caller gets
    // whatever has come so far, perhaps "".
    if (::poll(&p, 1, 10000) <= 0) break;
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
    // The length counts only when it stands before the blank line, so the same words in a body are
    // not taken for the header. With the header ending at offset 100 and a length of 5, the answer
    // is whole at 100 + 4 + 5 = 109 bytes. An answer without a length is read until the peer
    // closes or a wait times out.
    const auto end = got.find("\r\n\r\n");
    const auto len = got.find("Content-Length: ");
    if (end != std::string::npos && len != std::string::npos && len < end &&
        got.size() >= end + 4 + std::stoul(got.substr(len + 16)))
      break;
  }
  return got;
}

// Origin names the same host and port as Host, as for a form sent from the site's own page. The
// body goes out as it is, so callers encode it themselves: "open sesame" is written open+sesame.
std::string form_post(int port, const std::string& body, const std::string& extra = "") {
  return "POST /login HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nOrigin: http://127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
}

class SiteServerTest : public testing::Test {
 protected:
  // Called by the tests rather than from SetUp, because they choose different hash costs and
  // limits.
  void start(site::Cost cost, web::Limits limits = {}) {
    const auto hash = site::hash_password("open sesame", cost);
    ASSERT_TRUE(hash);
    // The temporary stream closes at the end of this statement, so the line is in the file before
    // Front::make gets the path.
    std::ofstream(dir_.file("users")) << "alice:person:" << *hash << "\n";
    ::chmod(dir_.file("users").c_str(), 0600);
    site::FrontSetup setup;
    setup.users_path = dir_.file("users");
    setup.files = {{"login.html", "login <p id=\"message\" role=\"alert\"></p>"}};
    setup.dummy_cost = cost;
    setup.log = [](const site::Event&) {};
    std::string error;
    front_ = site::Front::make(setup, room_, error);
    ASSERT_TRUE(front_) << error;
    site::ServerSettings settings;
    settings.limits = limits;
    server_ = site::SiteServer::start(
        *front_, settings,
        [this](const site::MachineDoor& door, int fd, const std::string& header) {
          // The fixture keeps the descriptor, so the connection outlives the callback and the test
          // can look at it.
          handed_fd_.reset(fd);
          handed_ = door.machine + " " + door.what + "\n" + header;
          ++handed_count_;
          // Set after the descriptor and the text, as the count is: a test that sees the flag true
          // finds both already stored.
          handed_flag_ = true;
        },
        error);
    ASSERT_TRUE(server_) << error;
    // The settings above name no port, so the tests ask the server which one it listens on.
    port_ = server_->port();
  }

  testsupport::TempDir dir_;
  OneMachine room_;
  // Declared after room_ and before server_, because members are destroyed in reverse order: the
  // server was started on *front_, and the front was made over room_.
  std::optional<site::Front> front_;
  std::unique_ptr<site::SiteServer> server_;
  int port_ = 0;
  Fd handed_fd_;
  std::string handed_;
  std::atomic<bool> handed_flag_{false};
  std::atomic<int> handed_count_{0};
};

// The cookie of a login of alice's, "" when none came.
std::string login_cookie(int port) {
  Fd c = connect_to(port);
  const std::string got = exchange(c.get(), form_post(port, "user=alice&password=open+sesame"));
  const auto at = got.find("pcsuite_login=");
  if (at == std::string::npos) return "";
  // Keeps the name with the value, ready for a Cookie header: "pcsuite_login=ab12; Path=/" gives
  // "pcsuite_login=ab12".
  return got.substr(at, got.find(';', at) - at);
}

// The login and the two requests for the machine use three separate connections, so that only the
// cookie can tie a request to the login.
TEST_F(SiteServerTest, ALoginOverHttpGivesTheCookieThatOpensTheMachine) {
  start(site::Cost::least);
  Fd c = connect_to(port_);
  const std::string got = exchange(c.get(), form_post(port_, "user=alice&password=open+sesame"));
  ASSERT_NE(got.find("HTTP/1.1 303"), std::string::npos) << got;
  EXPECT_NE(got.find("Content-Security-Policy: default-src 'self'"), std::string::npos);
  const auto at = got.find("pcsuite_login=");
  ASSERT_NE(at, std::string::npos) << got;
  const std::string cookie = got.substr(at, got.find(';', at) - at);
  Fd d = connect_to(port_);
  const std::string live =
      "GET /m/alice/live HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
      "\r\nCookie: " + cookie + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n";
  (void)!::send(d.get(), live.data(), live.size(), MSG_NOSIGNAL);
  // A request handed over brings no answer to read here, so the test polls the flag, for 500 times
  // 10 ms, or 5 seconds, at most.
  for (int i = 0; i < 500 && !handed_flag_; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(handed_flag_);
  // rfind from position 0 can match only at the start. The callback's own line comes first, then
  // the request's header, beginning with its request line.
  EXPECT_EQ(handed_.rfind("alice live\nGET /m/alice/live HTTP/1.1\r\n", 0), 0u) << handed_;
  EXPECT_NE(handed_.find("Upgrade: websocket"), std::string::npos);
  EXPECT_TRUE(handed_fd_.ok());
  // Without the cookie the same request is refused, and nothing is handed over.
  handed_flag_ = false;
  Fd e = connect_to(port_);
  std::string bare = live;
  // The 10 is the 8 characters of "Cookie: " and the 2 of the line's end, so the whole header line
  // goes and the others stay as they were.
  bare.erase(bare.find("Cookie: "), cookie.size() + 10);
  EXPECT_NE(exchange(e.get(), bare).find("HTTP/1.1 401"), std::string::npos);
  // The 401 has been read by now, so the server has already decided on this request and the flag
  // needs no wait.
  EXPECT_FALSE(handed_flag_);
}

TEST_F(SiteServerTest, OnlyALoginFormsBodyIsReadAndOnlyThatLong) {
  start(site::Cost::least);
  struct Case {
    std::string request, status;
  };
  // The form's "user=alice&password=" adds 20 more bytes, so the body sent is 21 over the bound.
  const std::string big(site::kMaxFormBytes + 1, 'x');
  // Three bodies are refused with 413: a form that is too long, a body on a GET, and a chunked one
  // that states no length. The 431 is for the header's size. The last case is a form within the
  // bound, and its 401 shows that the body was read and the password judged.
  const std::vector<Case> cases = {
      {form_post(port_, "user=alice&password=" + big), "413"},
      {"GET /login HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
           "\r\nContent-Length: 5\r\n\r\nhello",
       "413"},
      {"POST /login HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
           "\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       "413"},
      {"GET /login HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
           "\r\nX: " + std::string(20000, 'y') + "\r\n\r\n",
       "431"},
      {form_post(port_, "user=alice&password=wrong"), "401"},
  };
  // Each case has a connection of its own, so that an unread body left by one cannot be taken for
  // the next request.
  for (const auto& c : cases) {
    Fd fd = connect_to(port_);
    const std::string got = exchange(fd.get(), c.request);
    // "HTTP/1.1 " is 9 characters and the status 3, hence the 12.
    EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 " + c.status) << c.request.substr(0, 60) << "\n"
                                                         << got.substr(0, 200);
  }
}

TEST_F(SiteServerTest, APasswordCheckHoldsUpNobodyElse) {
  start(site::Cost::interactive);  // about a tenth of a second a check
  std::vector<Fd> logins;
  // The four logins are sent without reading their answers, so their checks are still to be done
  // when the page is asked for.
  for (int i = 0; i < 4; ++i) {
    logins.push_back(connect_to(port_));
    const std::string req = form_post(port_, "user=alice&password=wrong");
    (void)!::send(logins.back().get(), req.data(), req.size(), MSG_NOSIGNAL);
  }
  // While the checks run, the login page is answered at once.
  const auto t0 = std::chrono::steady_clock::now();
  Fd page = connect_to(port_);
  const std::string got = exchange(
      page.get(), "GET /login HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n");
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_NE(got.find("HTTP/1.1 200"), std::string::npos) << got;
  // If the page had to wait for all four checks, that would be two rounds of about 100 ms. The
  // bound of 150 ms lies below that and leaves room for a slow machine.
  EXPECT_LT(took, 150ms) << "four checks of two at a time take 200 ms or more";
  // The empty request sends nothing: this only collects the answers to the logins sent above, and
  // shows that none was lost.
  for (auto& fd : logins) EXPECT_NE(exchange(fd.get(), "").find("HTTP/1.1 401"), std::string::npos);
}

// A newcomer at a full door closes the connection that waited longest without a login, and
// that one's request may have been read already, its answer waiting its turn: it is dropped,
// not handed over with a descriptor that is no longer there (which ended the server).
TEST_F(SiteServerTest, ARequestOfAConnectionTheDoorClosedIsDropped) {
  web::Limits limits;
  // With room for a single connection without a login, nearly every newcomer in the crowd below
  // pushes out an earlier one.
  limits.unauthenticated = 1;
  start(site::Cost::least, limits);
  // Taken before the crowd comes, so that every request in it carries a valid login and would be
  // handed over if its connection still stood.
  const std::string cookie = login_cookie(port_);
  ASSERT_FALSE(cookie.empty());
  const std::string live =
      "GET /m/alice/live HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
      "\r\nCookie: " + cookie + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n";
  // Whether a request has been read before its connection is closed is a matter of timing, so the
  // crowd comes 20 times over to meet that moment.
  for (int round = 0; round < 20; ++round) {
    std::vector<Fd> crowd;
    for (int i = 0; i < 20; ++i) {
      crowd.push_back(connect_to(port_));
      (void)!::send(crowd.back().get(), live.data(), live.size(), MSG_NOSIGNAL);
    }
    // Keeps the crowd's connections open on this side for a while. They close when the vector goes
    // at the end of the round.
    std::this_thread::sleep_for(20ms);
  }
  // The server goes on: its login page is answered, and a request now is handed over.
  Fd page = connect_to(port_);
  EXPECT_NE(exchange(page.get(),
                     "GET /login HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n")
                .find("HTTP/1.1 200"),
            std::string::npos);
  // Some of the crowd may have been handed over too, so the flag can be true already. Only a count
  // that rises from here tells of the last request.
  const int before = handed_count_;
  Fd last = connect_to(port_);
  (void)!::send(last.get(), live.data(), live.size(), MSG_NOSIGNAL);
  for (int i = 0; i < 500 && handed_count_ == before; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(handed_count_, before + 1);
}

}  // namespace
