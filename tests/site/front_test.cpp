// The site's answers, without sockets: logins, whose machine a request reaches, the roles,
// the limits, the throttle and the log, over a table of machines kept here.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "front.h"
#include "password.h"
#include "testsupport/tempdir.h"

namespace {

using namespace std::chrono_literals;
using site::Front;
using site::MachineDoor;
using site::PasswordCheck;
using site::Request;
using site::Response;
using Clock = std::chrono::steady_clock;

// The machines as the server's table holds them: made, listed, powered off.
class Room final : public site::Machines {
 public:
  // The flag is ignored, so a test sees what the table holds: the zeros make() puts in, unless it
  // sets a field itself.
  std::vector<site::MachineInfo> list(bool) override { return machines; }
  // Takes the first free name: the owner's own, then owner-2, owner-3 and so on, since n is raised
  // before it is used. It never fails and leaves the error text alone, so a refusal seen in a test
  // comes from Front's limits and not from here.
  std::optional<std::string> make(const std::string& owner, std::string&) override {
    int n = 1;
    std::string name = owner;
    while (std::any_of(machines.begin(), machines.end(), [&](auto& m) { return m.name == name; }))
      name = owner + "-" + std::to_string(++n);
    machines.push_back({name, owner, "START", 0, 0, 0, 0});
    return name;
  }
  // True only when a machine of that name was there. Names are unique because make() skips the
  // taken ones, so at most one entry goes.
  bool power_off(const std::string& name) override {
    return std::erase_if(machines, [&](auto& m) { return m.name == name; }) > 0;
  }
  // Public, so that a test can count the machines and set a field such as pages without going
  // through Front.
  std::vector<site::MachineInfo> machines;
};

// Each test gets its own Front over an empty Room and a users file in a temporary directory. Time
// stands still unless a test moves now_, so throttling and expiry do not depend on how long a test
// takes.
class SiteFront : public testing::Test {
 protected:
  // The hashes are made at the least cost, because most tests log in several times and each login
  // checks one.
  void SetUp() override {
    const auto a = site::hash_password("alice's words", site::Cost::least);
    const auto r = site::hash_password("root's words", site::Cost::least);
    const auto b = site::hash_password("bob's words", site::Cost::least);
    ASSERT_TRUE(a && r && b);
    // One NAME:ROLE:HASH entry a line. Carol's "!" stands where a hash would, so no password lets
    // her in and she can come only through the proxy. Alice must stay first: the log test reads
    // her hash from the first line.
    write_users("alice:person:" + *a + "\nbob:person:" + *b + "\nroot:admin:" + *r +
                "\ncarol:person:!\n");
    site::FrontSetup setup;
    setup.users_path = users_;
    setup.proxy = {{"10.0.0.1"}, "X-Remote-User"};
    // Two machines a person, four in all, two pages on one machine. TheLimitsHold counts on these
    // very numbers.
    setup.limits = {2, 4, 2};
    // Short bodies that tell the pages apart. The bar in index.html is empty, so the machines link
    // and the logout form found in the console page must have been put there by Front.
    setup.files = {{"login.html", "<p id=\"message\" role=\"alert\"></p>"},
                   {"machines.html", "mine"},
                   {"admin.html", "all"},
                   {"site.js", "js"},
                   {"site.css", "css"},
                   {"pc.css", "pc"},
                   {"pc.js", "pcjs"},
                   {"index.html", "<header id=\"bar\" class=\"bar\"></header>"}};
    // The hash an unknown name is checked against costs the same as the users' hashes above.
    setup.dummy_cost = site::Cost::least;
    setup.port = 8080;
    setup.log = [this](const site::Event& e) { events_.push_back(e); };
    std::string error;
    // A failure leaves the optional empty and the reason in error; the fatal assertion then keeps
    // the test body from running on an empty front_.
    front_ = Front::make(setup, room_, error);
    ASSERT_TRUE(front_) << error;
  }

  // Replaces the whole file. The temporary stream is closed at the end of its statement, so the
  // text is written before the mode is set. The mode matters, since a users file that others may
  // read is refused.
  void write_users(const std::string& text) {
    std::ofstream(users_) << text;
    ::chmod(users_.c_str(), 0600);
  }

  // A direct visit: the peer is not the proxy, and the host names the port given in SetUp. With a
  // foreign host the answer would be 403.
  Request get(const std::string& target, const std::string& cookie = "") {
    Request r;
    r.method = "GET";
    r.target = target;
    r.peer = "192.0.2.5";
    r.host = "127.0.0.1:8080";
    r.cookie = cookie;
    return r;
  }
  // Adds an Origin that matches the host, as a browser does for the site's own forms. A POST with
  // another origin is refused with 403.
  Request post(const std::string& target, const std::string& cookie = "", std::string body = "") {
    Request r = get(target, cookie);
    r.method = "POST";
    r.origin = "http://127.0.0.1:8080";
    r.body = std::move(body);
    return r;
  }
  // Plays the server's part: when handle() asks for a password check, it runs the check and hands
  // the outcome to checked() for the final answer. A request that ends at a MachineDoor fails the
  // test here, so such requests must call handle() themselves.
  Response answer(const Request& r) {
    auto out = front_->handle(r, now_);
    if (auto* check = std::get_if<PasswordCheck>(&out)) {
      // Worked out before the check is moved into checked(), because both need its contents.
      const bool ok = site::check_password(check->hash, check->password);
      return front_->checked(std::move(*check), ok, now_);
    }
    EXPECT_TRUE(std::holds_alternative<Response>(out)) << r.target;
    return std::holds_alternative<Response>(out) ? std::get<Response>(out) : Response{};
  }
  // The name must match exactly, case included. A missing header and an empty one both give an
  // empty string.
  static std::string header(const Response& r, const std::string& name) {
    for (const auto& [n, v] : r.headers)
      if (n == name) return v;
    return {};
  }
  // The login's cookie, as the browser sends it back.
  std::string log_in(const std::string& user, const std::string& password,
                     const std::string& peer = "192.0.2.5") {
    // Both values go into the form as they are, so callers encode them: "alice%27s+words" arrives
    // as "alice's words".
    Request r = post("/login", "", "user=" + user + "&password=" + password);
    r.peer = peer;
    const Response res = answer(r);
    const std::string set = header(res, "Set-Cookie");
    // A login that worked is a redirect that sets a cookie. Anything else gives an empty string,
    // which tests use as the sign of a refusal.
    if (res.status != 303 || set.empty()) return {};
    // Keeps only name=value; the attributes after the first semicolon are for the browser and are
    // not sent back.
    return set.substr(0, set.find(';'));
  }

  // The order matters: members are destroyed last to first, so front_ goes before the events_ its
  // log writes to and before the room and directory it was set up with.
  testsupport::TempDir dir_;
  std::string users_ = dir_.file("users");
  Room room_;
  std::vector<site::Event> events_;
  std::optional<Front> front_;
  Clock::time_point now_ = Clock::now();
};

TEST_F(SiteFront, ALoginMakesThePersonsMachineAndOpensIt) {
  EXPECT_EQ(header(answer(get("/")), "Location"), "/login");
  EXPECT_EQ(answer(get("/login")).status, 200);
  const std::string alice = log_in("alice", "alice%27s+words");
  ASSERT_FALSE(alice.empty());
  // A second login, made only for its full Set-Cookie header, since log_in() cuts the attributes
  // off.
  const Response logged = answer(post("/login", "", "user=alice&password=alice%27s+words"));
  const std::string cookie = header(logged, "Set-Cookie");
  EXPECT_NE(cookie.find("; HttpOnly; SameSite=Strict"), std::string::npos) << cookie;
  EXPECT_EQ(cookie.find("Secure"), std::string::npos) << "plain HTTP: no Secure";
  // The first visit makes the machine; a reload, or a second device, finds the same.
  EXPECT_EQ(header(answer(get("/", alice)), "Location"), "/m/alice/");
  EXPECT_EQ(header(answer(get("/", alice)), "Location"), "/m/alice/");
  EXPECT_EQ(room_.machines.size(), 1u);
  const Response console = answer(get("/m/alice/", alice));
  EXPECT_EQ(console.status, 200);
  EXPECT_NE(console.body.find("href=\"/machines\""), std::string::npos);
  EXPECT_NE(console.body.find("action=\"/logout\""), std::string::npos);
  // Called directly because the result is a MachineDoor, which answer() treats as a failure.
  auto door = front_->handle(get("/m/alice/live", alice), now_);
  ASSERT_TRUE(std::holds_alternative<MachineDoor>(door));
  EXPECT_EQ(std::get<MachineDoor>(door).machine, "alice");
  EXPECT_EQ(std::get<MachineDoor>(door).what, "live");
  // Behind TLS (the proxy says so), the cookie is Secure.
  Request tls = post("/login", "", "user=bob&password=bob%27s+words");
  tls.peer = "10.0.0.1";
  tls.forwarded_proto = "https";
  tls.forwarded_for = "198.51.100.4";
  EXPECT_NE(header(answer(tls), "Set-Cookie").find("; Secure"), std::string::npos);
}

TEST_F(SiteFront, APersonNeverReachesAnothersMachine) {
  const std::string alice = log_in("alice", "alice%27s+words");
  const std::string bob = log_in("bob", "bob%27s+words");
  const std::string root = log_in("root", "root%27s+words");
  answer(get("/", alice));
  answer(get("/", bob));
  // The empty string is the console page itself. Bob gets 404 for alice's machine and for one that
  // does not exist, so the status does not tell him which names are in use.
  for (const std::string what : {"", "live", "font", "screen.png", "pc.js"}) {
    EXPECT_EQ(answer(get("/m/alice/" + what, bob)).status, 404) << what;
    EXPECT_EQ(answer(get("/m/alice/" + what, root)).status, 404) << "not even the admin: " << what;
    EXPECT_EQ(answer(get("/m/nobody/" + what, bob)).status, 404) << what;
  }
  EXPECT_EQ(answer(post("/api/machines/alice/off", bob)).status, 404);
  // Both machines are still there, so bob's attempt to power off alice's had no effect.
  EXPECT_EQ(room_.machines.size(), 2u);
  const Response mine = answer(get("/api/machines", bob));
  EXPECT_EQ(mine.body.find("alice"), std::string::npos) << mine.body;
  EXPECT_EQ(answer(get("/api/all", bob)).status, 404);
  EXPECT_EQ(answer(get("/admin", bob)).status, 404);
  // The administrator sees every machine and may power one off.
  const Response all = answer(get("/api/all", root));
  EXPECT_NE(all.body.find("\"owner\":\"alice\""), std::string::npos) << all.body;
  EXPECT_NE(all.body.find("\"memory\":"), std::string::npos) << all.body;
  EXPECT_EQ(answer(get("/admin", root)).body, "all");
  EXPECT_EQ(answer(post("/api/machines/alice/off", root)).status, 200);
  ASSERT_EQ(room_.machines.size(), 1u);
  EXPECT_EQ(room_.machines[0].owner, "bob");
  // Nothing opens without a login, or with a token made up.
  EXPECT_EQ(answer(get("/api/machines")).status, 401);
  EXPECT_EQ(answer(get("/m/bob/live")).status, 401);
  EXPECT_EQ(answer(get("/m/bob/live", "pcsuite_login=" + std::string(64, '0'))).status, 401);
}

TEST_F(SiteFront, AWrongPasswordAndAnUnknownUserGetTheSameAnswerAfterTheSameCheck) {
  // handle() is called directly, so that the hash can be looked at before the check is run.
  auto wrong = front_->handle(post("/login", "", "user=alice&password=nope"), now_);
  auto unknown = front_->handle(post("/login", "", "user=mallory&password=nope"), now_);
  // "%21" decodes to "!", the very text in carol's hash field. It must not pass as her password.
  auto proxy_only = front_->handle(post("/login", "", "user=carol&password=%21"), now_);
  // Each is checked against a real Argon2id hash: the unknown against one of random bytes.
  for (auto* o : {&wrong, &unknown, &proxy_only}) {
    ASSERT_TRUE(std::holds_alternative<PasswordCheck>(*o));
    EXPECT_EQ(std::get<PasswordCheck>(*o).hash.rfind("$argon2id$", 0), 0u);
  }
  std::vector<Response> answers;
  for (auto* o : {&wrong, &unknown, &proxy_only}) {
    auto& c = std::get<PasswordCheck>(*o);
    const bool ok = site::check_password(c.hash, c.password);
    EXPECT_FALSE(ok);
    answers.push_back(front_->checked(std::move(c), ok, now_));
  }
  for (const auto& a : answers) {
    EXPECT_EQ(a.status, 401);
    EXPECT_EQ(a.body, answers[0].body);
    EXPECT_TRUE(header(a, "Set-Cookie").empty());
  }
  // The log tells apart what the answers do not, with one event for each checked() call, in that
  // order. The unknown name itself is left out of the line.
  ASSERT_EQ(events_.size(), 3u);
  EXPECT_EQ(site::event_line(events_[0]), "login failed: alice from 192.0.2.5 (wrong password)");
  EXPECT_EQ(site::event_line(events_[1]), "login failed: an unknown user from 192.0.2.5");
  EXPECT_EQ(events_[2].why, site::Why::no_password);
}

TEST_F(SiteFront, NoPasswordHashOrTokenReachesTheLog) {
  const std::string alice = log_in("alice", "alice%27s+words");
  log_in("alice", "alice%27s+wordz");
  log_in("mallory", "alice%27s+words");
  log_in("alice%27s+words", "x");  // a password typed into the name's field
  answer(get("/", alice));
  answer(post("/logout", alice));
  // Alice's entry is the first line, and what follows its last colon is her hash.
  std::string hash;
  std::ifstream in(users_);
  std::getline(in, hash);
  hash = hash.substr(hash.rfind(':') + 1);
  ASSERT_GE(events_.size(), 5u);
  for (const auto& e : events_) {
    // The event's own fields are searched too, in case one holds something the line leaves out.
    const std::string all = site::event_line(e) + e.user + e.address;
    // "pcsuite_login=" is 14 characters long, so substr(14) is the bare token. The plain name
    // "alice" is allowed in the log, which is why the search is for "alice's".
    for (const std::string& secret :
         std::vector<std::string>{"alice's", "words", "wordz", hash, alice.substr(14)})
      EXPECT_EQ(all.find(secret), std::string::npos) << all;
  }
  EXPECT_EQ(site::event_line(events_.front()), "login: alice from 192.0.2.5 (password)");
  EXPECT_EQ(site::event_line(events_.back()), "logout: alice from 192.0.2.5");
}

TEST_F(SiteFront, AttemptsAreThrottledPerUserAndPerAddress) {
  // Each attempt comes from a different address, so only alice's own allowance runs out.
  for (int i = 0; i < site::kUserRule.burst; ++i)
    log_in("alice", "wrong", "192.0.2." + std::to_string(i + 10));
  // From yet another address: alice's attempts are spent, and the right password is not even
  // checked.
  auto refused = front_->handle(post("/login", "", "user=alice&password=alice%27s+words"), now_);
  // A Response straight from handle(), with no PasswordCheck, means that no hash was computed for
  // this attempt.
  ASSERT_TRUE(std::holds_alternative<Response>(refused));
  EXPECT_EQ(std::get<Response>(refused).status, 429);
  EXPECT_EQ(header(std::get<Response>(refused), "Retry-After"), "30");
  EXPECT_EQ(events_.back().kind, site::EventKind::login_refused);
  // Exactly the time Retry-After promised, and enough for one more attempt.
  now_ += 30s;
  EXPECT_FALSE(log_in("alice", "alice%27s+words").empty()) << "one more attempt after 30 s";
  // One address trying many names.
  for (int i = 0; i < site::kAddressRule.burst; ++i)
    log_in("user" + std::to_string(i), "x", "203.0.113.7");
  Request r = post("/login", "", "user=bob&password=bob%27s+words");
  r.peer = "203.0.113.7";
  EXPECT_EQ(answer(r).status, 429);
  EXPECT_FALSE(log_in("bob", "bob%27s+words", "203.0.113.8").empty()) << "another address may";
}

TEST_F(SiteFront, TheProxysUserHeaderCountsFromTheProxyOnly) {
  Request from_proxy = get("/");
  from_proxy.peer = "10.0.0.1";
  // Not the site's own host name, yet accepted, because the request comes from the proxy.
  from_proxy.host = "pc.example.org";
  from_proxy.user_header = "carol";
  // No cookie is needed, and the same request makes carol's machine.
  EXPECT_EQ(header(answer(from_proxy), "Location"), "/m/carol/");
  Request stranger = get("/");
  stranger.user_header = "carol";
  // The same header from any other peer is ignored, so this visitor simply counts as not logged
  // in.
  EXPECT_EQ(header(answer(stranger), "Location"), "/login");
  // The proxy says who the person is; the users file whether they are one of the site's.
  from_proxy.user_header = "dave";
  EXPECT_EQ(header(answer(from_proxy), "Location"), "/login");
  Request api = from_proxy;
  api.target = "/api/machines";
  // The same refusal as for the page, but an API request gets a status instead of a redirect to
  // the login form.
  EXPECT_EQ(answer(api).status, 401);
  EXPECT_EQ(events_.back().kind, site::EventKind::login_failed);
  EXPECT_EQ(events_.back().why, site::Why::unknown_user);
  EXPECT_EQ(events_.back().user, "");
  EXPECT_FALSE(front_->known_user(from_proxy, now_));
  EXPECT_EQ(room_.machines.size(), 1u) << "carol's only";
  // A name that is none is refused and told to the log.
  from_proxy.user_header = "carol; rm -rf";
  EXPECT_EQ(header(answer(from_proxy), "Location"), "/login");
  EXPECT_EQ(events_.back().kind, site::EventKind::proxy_refused);
  // Without the proxy, a foreign Host is refused (a name made to point here).
  Request rebound = get("/login");
  rebound.host = "evil.example:8080";
  EXPECT_EQ(answer(rebound).status, 403);
}

TEST_F(SiteFront, TheLimitsHold) {
  const std::string alice = log_in("alice", "alice%27s+words");
  answer(get("/", alice));
  // The visit to "/" made the first machine and this makes the second, so the next request is one
  // too many.
  EXPECT_EQ(answer(post("/api/machines", alice)).status, 201);
  EXPECT_EQ(answer(post("/api/machines", alice)).status, 409) << "two a person";
  EXPECT_EQ(header(answer(get("/", alice)), "Location"), "/machines") << "two: the list";
  const std::string bob = log_in("bob", "bob%27s+words");
  answer(get("/", bob));
  EXPECT_EQ(answer(post("/api/machines", bob)).status, 201);
  EXPECT_EQ(room_.machines.size(), 4u);
  const std::string root = log_in("root", "root%27s+words");
  // Root has no machine yet, so it is the total, two of alice's and two of bob's, that stops this
  // visit from making one.
  EXPECT_EQ(answer(get("/", root)).status, 503) << "four in all";
  EXPECT_EQ(answer(post("/api/machines", root)).status, 503);
  // Pages of one machine.
  room_.machines[0].pages = 2;
  // The first machine in the table is alice's, and with two pages open a third is refused.
  EXPECT_EQ(answer(get("/m/alice/", alice)).status, 503);
  // A POST from elsewhere changes nothing.
  Request foreign = post("/api/machines/alice/off", alice);
  // The cookie is valid and the machine is alice's own, so the foreign origin alone causes the
  // 403.
  foreign.origin = "http://evil.example";
  EXPECT_EQ(answer(foreign).status, 403);
  EXPECT_EQ(room_.machines.size(), 4u);
}

TEST_F(SiteFront, LogoutPowersOffTheMachinesAndEndsTheLogin) {
  const std::string alice = log_in("alice", "alice%27s+words");
  const std::string bob = log_in("bob", "bob%27s+words");
  answer(get("/", alice));
  answer(get("/", bob));
  const Response out = answer(post("/logout", alice));
  EXPECT_EQ(out.status, 200);
  EXPECT_NE(header(out, "Set-Cookie").find("Max-Age=0"), std::string::npos);
  ASSERT_EQ(room_.machines.size(), 1u);
  EXPECT_EQ(room_.machines[0].owner, "bob");
  // The old cookie is sent again on purpose: the login must have ended at the site, not only in
  // the browser.
  EXPECT_EQ(header(answer(get("/", alice)), "Location"), "/login");
}

TEST_F(SiteFront, AUserTakenOutOfTheFileIsLoggedOutAndLoginsRunOut) {
  const std::string alice = log_in("alice", "alice%27s+words");
  const std::string bob = log_in("bob", "bob%27s+words");
  EXPECT_EQ(answer(get("/api/machines", alice)).status, 200);
  // Alice is gone and bob's hash is now "!". His running login goes on all the same; being in the
  // file is what counts here.
  write_users("bob:person:!\n");
  EXPECT_EQ(answer(get("/api/machines", alice)).status, 401);
  EXPECT_EQ(events_.back().why, site::Why::removed);
  EXPECT_EQ(answer(get("/api/machines", bob)).status, 200);
  // A broken file leaves the last good one in force.
  write_users("bob:nobody:!\n");
  // "nobody" is not a role, so the new text is rejected and the entry read before it still holds.
  EXPECT_EQ(answer(get("/api/machines", bob)).status, 200);
  now_ += site::kLoginIdle;
  // tick() ends the logins that have been idle too long and logs each end, without waiting for a
  // request.
  front_->tick(now_);
  EXPECT_EQ(events_.back().kind, site::EventKind::login_ended);
  EXPECT_EQ(answer(get("/api/machines", bob)).status, 401);
}

TEST(SiteForms, FieldsAndJson) {
  // The text is split at "&" and "=" before it is decoded, so "a+b%26c%3D" stays one value, "a
  // b&c=". A name without "=" gets an empty value.
  const auto f = site::form_fields("user=al%20ice&password=a+b%26c%3D&empty=&flag");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->at("user"), "al ice");
  EXPECT_EQ(f->at("password"), "a b&c=");
  EXPECT_EQ(f->at("empty"), "");
  EXPECT_EQ(f->at("flag"), "");
  // A cut-off or non-hexadecimal escape makes the whole form invalid, rather than being kept as
  // plain text.
  EXPECT_FALSE(site::form_fields("user=%2"));
  EXPECT_FALSE(site::form_fields("user=%zz"));
  EXPECT_EQ(site::json_string("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\u000a\\u0001\"");
}

}  // namespace
