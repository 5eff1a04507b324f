// The users file, passwords, logins, the throttle of attempts, the proxy's rule and the log's
// lines, without a server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "caller.h"
#include "events.h"
#include "logins.h"
#include "password.h"
#include "throttle.h"
#include "users.h"

namespace {

using namespace std::chrono_literals;
using site::Role;
using Clock = std::chrono::steady_clock;

// Each test calls one part of the site's login handling directly: the users file, password hashes,
// the throttle, the table of logins with its cookie, the rule for a proxy's headers, and the log's
// lines. Where time matters the test passes the instant in, so hours go by without waiting and a
// test may even ask about an earlier moment again. The password test joins two parts by giving a
// fresh hash to the users file's parser. kHash only has the form that parser takes; no test checks
// a password against it.
const std::string kHash = "$argon2id$v=19$m=8,t=1,p=1$c2FsdHNhbHQ$aGFzaGhhc2hoYXNo";

TEST(UsersFile, ReadsEntriesAndKeepsEveryOtherLineWhenWrittenBack) {
  // Holds the kinds of line that are no entry but must survive a rewrite: a comment, an empty line
  // and an indented comment.
  const std::string text =
      "# the office\n\nalice:person:" + kHash + "\n  # indented\nroot:admin:!\n";
  std::vector<site::Problem> problems;
  auto f = site::UsersFile::parse(text, problems);
  ASSERT_TRUE(problems.empty());
  ASSERT_EQ(f.users().size(), 2u);
  EXPECT_EQ(*f.find("alice"), (site::User{"alice", Role::person, kHash}));
  EXPECT_EQ(f.find("root")->role, Role::admin);
  EXPECT_EQ(f.find("bob"), nullptr);
  EXPECT_EQ(f.text(), text);
  // A known name changes on its own line, while a new one goes to the end. Once root's line is
  // removed, bob therefore stands right below the indented comment.
  f.set({"alice", Role::admin, "!"});
  f.set({"bob", Role::person, kHash});
  EXPECT_TRUE(f.remove("root"));
  EXPECT_FALSE(f.remove("root"));
  EXPECT_EQ(f.text(), "# the office\n\nalice:admin:!\n  # indented\nbob:person:" + kHash + "\n");
}

TEST(UsersFile, NamesEachLineThatIsWrong) {
  struct Case {
    std::string line, problem;
  };
  // The cases go through the fields in order: too few of them, then the name, the role and the
  // hash. Names fail for a leading '-' or '.', a space, no characters, or 33 of them. An argon2i
  // hash is refused although it resembles kHash, and text after a further colon is reported as a
  // bad hash, not as a wrong number of fields.
  const std::vector<Case> cases = {
      {"alice", "not NAME:ROLE:HASH"},
      {"alice:person", "not NAME:ROLE:HASH"},
      {"-alice:person:!", "the name"},
      {".alice:person:!", "the name"},
      {"al ice:person:!", "the name"},
      {":person:!", "the name"},
      {std::string(33, 'a') + ":person:!", "the name"},
      {"alice:root:!", "the role"},
      {"alice:person:", "the hash"},
      {"alice:person:secret", "the hash"},
      {"alice:person:$argon2i$v=19$m=8,t=1,p=1$c2FsdA$aGFzaA", "the hash"},
      {"alice:person:" + kHash + ":extra", "the hash"},
  };
  for (const auto& c : cases) {
    std::vector<site::Problem> problems;
    // The bad line comes second, below a comment, so the 2 expected shows that lines count from 1
    // and that comments count too.
    const auto f = site::UsersFile::parse("# first\n" + c.line + "\n", problems);
    ASSERT_EQ(problems.size(), 1u) << c.line;
    EXPECT_EQ(problems[0].line, 2) << c.line;
    EXPECT_NE(problems[0].what.find(c.problem), std::string::npos)
        << c.line << ": " << problems[0].what;
    EXPECT_TRUE(f.users().empty());
  }
  std::vector<site::Problem> problems;
  site::UsersFile::parse("alice:person:!\nbob:person:!\nalice:admin:!\n", problems);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].line, 3);
}

TEST(Password, HashesWithArgon2idAndChecksOnlyTheSamePassword) {
  ASSERT_TRUE(site::password_library_ready());
  const auto a = site::hash_password("correct horse", site::Cost::least);
  const auto b = site::hash_password("correct horse", site::Cost::least);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->rfind("$argon2id$", 0), 0u);
  EXPECT_NE(*a, *b);  // salted
  EXPECT_TRUE(site::check_password(*a, "correct horse"));
  EXPECT_FALSE(site::check_password(*a, "correct horsE"));
  EXPECT_FALSE(site::check_password(*a, ""));
  // No password fits an account without one: neither the empty password nor "!", which the users
  // file takes in place of a hash.
  EXPECT_FALSE(site::check_password(site::kNoPassword, ""));
  EXPECT_FALSE(site::check_password(site::kNoPassword, "!"));
  EXPECT_FALSE(site::check_password("", ""));
  // Without a second argument the hash is compared with the default cost, which is not the least
  // one, so this hash differs there but not against Cost::least.
  EXPECT_TRUE(site::costs_differ(*a));
  EXPECT_FALSE(site::costs_differ(*a, site::Cost::least));
  std::vector<site::Problem> problems;
  site::UsersFile::parse("alice:person:" + *a + "\n", problems);
  EXPECT_TRUE(problems.empty()) << "the library's hash is one the users file takes";
}

TEST(Throttle, GivesABurstThenOneAttemptAnInterval) {
  // A burst of 3 attempts, then one back every 10 seconds, for up to 100 keys.
  site::Throttle t({3, 10s}, 100);
  const auto t0 = Clock::now();
  for (int i = 0; i < 3; ++i) {
    // wait() only asks how long until the next attempt; it is spend() that uses one up. Three
    // rounds therefore empty the bucket.
    EXPECT_EQ(t.wait("a", t0), Clock::duration{});
    t.spend("a", t0);
  }
  // With nothing left at t0, the next attempt comes back after 10 s. Asked 4 s later, 6 s remain,
  // and at 10 s there is one to use.
  EXPECT_EQ(t.wait("a", t0), Clock::duration(10s));
  EXPECT_EQ(t.wait("a", t0 + 4s), Clock::duration(6s));
  EXPECT_EQ(t.wait("a", t0 + 10s), Clock::duration{});
  EXPECT_EQ(t.wait("b", t0), Clock::duration{}) << "another key has its own bucket";
  // The same question for the same instant gave 10 s above, so the zero below comes from forgive()
  // and not from time passing.
  t.forgive("a");
  EXPECT_EQ(t.wait("a", t0), Clock::duration{});
}

TEST(Throttle, AFullTableSharesOneBucketAndDropsWhatHasRefilled) {
  site::Throttle t({2, 10s}, 4);
  const auto t0 = Clock::now();
  // One attempt for each of four keys fills the table, which was made for 4.
  for (const char* k : {"a", "b", "c", "d"}) t.spend(k, t0);
  EXPECT_EQ(t.keys(), 4u);
  // Made-up keys beyond the table share one bucket: they are throttled together.
  t.spend("x1", t0);
  // Two attempts under two names empty the shared bucket of 2, so x3 has to wait although it has
  // never tried.
  t.spend("x2", t0);
  EXPECT_EQ(t.keys(), 4u);
  EXPECT_GT(t.wait("x3", t0), Clock::duration{});
  // Once the old buckets have refilled they are dropped, and a new key has one of its own.
  t.spend("e", t0 + 30s);
  // a to d each lack one attempt, which is back after 10 s. At 30 s they are full again and go,
  // which leaves e alone.
  EXPECT_EQ(t.keys(), 1u);
  // The shared bucket's two attempts take 20 s to come back, so at 30 s x3 need not wait.
  EXPECT_EQ(t.wait("x3", t0 + 30s), Clock::duration{});
}

TEST(Logins, OpenFindCloseAndExpire) {
  // A login ends after 1 hour without a request or 24 hours in all, and a user may have 2 at a
  // time.
  site::Logins logins(1h, 24h, 2);
  const auto t0 = Clock::now();
  const std::string tok = logins.open("alice", "192.0.2.1", t0);
  ASSERT_EQ(tok.size(), 64u);
  EXPECT_NE(logins.open("alice", "192.0.2.1", t0 + 1s), tok);
  ASSERT_TRUE(logins.find(tok, t0 + 30min));
  EXPECT_EQ(logins.find(tok, t0 + 30min)->user, "alice");
  // Changes the last character alone. The choice between '0' and '1' makes sure that it really
  // differs, so a token of the right length with one wrong character is refused.
  EXPECT_FALSE(logins.find(tok.substr(0, 63) + (tok.back() == '0' ? "1" : "0"), t0));
  EXPECT_FALSE(logins.find("", t0));
  // Seen at 30 min, it lasts until 1 h 30 without a request.
  EXPECT_TRUE(logins.find(tok, t0 + 89min));
  // The request at 89 min started the hour anew, so the login ends at 89 min + 1 h, and at that
  // very instant it is already gone.
  EXPECT_FALSE(logins.find(tok, t0 + 89min + 1h));
  const auto gone = logins.expire(t0 + 89min + 1h);
  // Both logins are counted: find() refused the ended one but left it in the table, and the second
  // has been idle since it was opened at 1 s.
  EXPECT_EQ(gone.size(), 2u);
  EXPECT_EQ(logins.size(), 0u);
  // A lifetime ends a login that is used all along.
  site::Logins short_lived(1h, 2h, 4);
  const std::string t2 = short_lived.open("bob", "192.0.2.2", t0);
  // Requests at 0, 30, 60 and 90 min keep the idle time under its hour, so only the lifetime of 2
  // h can end this login.
  for (auto at = t0; at < t0 + 2h; at += 30min) EXPECT_TRUE(short_lived.find(t2, at));
  EXPECT_FALSE(short_lived.find(t2, t0 + 2h));
  // find() has just refused this login, yet it is still there to close. The second close finds
  // nothing.
  EXPECT_TRUE(short_lived.close(t2));
  EXPECT_FALSE(short_lived.close(t2));
}

TEST(Logins, AUsersOldestLoginGivesWayAndARemovedUserLosesAll) {
  site::Logins logins(1h, 24h, 2);
  const auto t0 = Clock::now();
  const auto first = logins.open("alice", "a", t0);
  const auto second = logins.open("alice", "a", t0 + 1s);
  // Alice's third login exceeds the 2 allowed, and the one opened at t0 makes room for it.
  const auto third = logins.open("alice", "a", t0 + 2s);
  // Opened at the same instant as alice's first, but the limit is counted for each user, so this
  // one stays.
  const auto bob = logins.open("bob", "b", t0);
  EXPECT_FALSE(logins.find(first, t0 + 3s));
  EXPECT_TRUE(logins.find(second, t0 + 3s));
  EXPECT_TRUE(logins.find(third, t0 + 3s));
  EXPECT_EQ(logins.close_user("alice"), 2u);
  EXPECT_FALSE(logins.find(third, t0 + 3s));
  EXPECT_TRUE(logins.find(bob, t0 + 3s));
}

TEST(Logins, CookieIsStrictHttpOnlyAndSecureBehindTls) {
  EXPECT_EQ(site::login_cookie_header("ab12", false),
            "pcsuite_login=ab12; Path=/; HttpOnly; SameSite=Strict");
  EXPECT_EQ(site::login_cookie_header("ab12", true),
            "pcsuite_login=ab12; Path=/; HttpOnly; SameSite=Strict; Secure");
  // An empty token makes the header that clears the cookie: Max-Age=0 tells the browser to drop it
  // at once.
  EXPECT_EQ(site::login_cookie_header("", false),
            "pcsuite_login=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0");
  EXPECT_EQ(site::login_cookie("pcsuite_login=ab12"), "ab12");
  EXPECT_EQ(site::login_cookie("theme=dark; pcsuite_login=ab12; x=y"), "ab12");
  // The name has to match as a whole: one letter more in front, or behind as in the next check, is
  // another cookie.
  EXPECT_EQ(site::login_cookie("xpcsuite_login=ab12"), "");
  EXPECT_EQ(site::login_cookie("pcsuite_loginx=ab12"), "");
  EXPECT_EQ(site::login_cookie(""), "");
}

TEST(Caller, BelievesForwardedHeadersFromTheTrustedProxyOnly) {
  const site::ProxyTrust trust{{"127.0.0.1", "::1"}, "X-Remote-User"};
  struct Case {
    std::string peer, forwarded_for, proto, user;
    // Filled in by position: address, via_proxy, secure, proxy_user, proxy_named_badly. A refused
    // name leaves proxy_user empty and sets the last one, which tells it from no name at all.
    site::Caller want;
  };
  // clang-format off
  const std::vector<Case> cases = {
      // A stranger's headers are its own words: ignored.
      {"203.0.113.9", "198.51.100.1", "https", "root", {"203.0.113.9", false, false, "", false}},
      // Through the proxy: the last address is the one it saw; the user it names.
      {"127.0.0.1", "10.0.0.1, 198.51.100.1", "https", "alice", {"198.51.100.1", true, true, "alice", false}},
      {"::ffff:127.0.0.1", "198.51.100.1", "http", "", {"198.51.100.1", true, false, "", false}},
      {"::1", "2001:db8::1", "", " bob ", {"2001:db8::1", true, false, "bob", false}},
      // A proxy that forwarded nothing usable: its own address stays.
      {"127.0.0.1", "not an address", "", "", {"127.0.0.1", true, false, "", false}},
      // A name that is no user name is refused, not cleaned into another.
      {"127.0.0.1", "198.51.100.1", "", "al ice", {"198.51.100.1", true, false, "", true}},
      {"127.0.0.1", "198.51.100.1", "", "../root", {"198.51.100.1", true, false, "", true}},
  };
  // clang-format on
  for (const auto& c : cases) {
    const auto got = site::caller_of(c.peer, trust, c.forwarded_for, c.proto, c.user);
    EXPECT_EQ(got.address, c.want.address) << c.peer << " " << c.forwarded_for;
    EXPECT_EQ(got.via_proxy, c.want.via_proxy) << c.peer;
    EXPECT_EQ(got.secure, c.want.secure) << c.peer;
    EXPECT_EQ(got.proxy_user, c.want.proxy_user) << c.peer << " " << c.user;
    EXPECT_EQ(got.proxy_named_badly, c.want.proxy_named_badly) << c.user;
  }
  // Without a user header set, a proxy names nobody, whatever it sends.
  const auto tls_only = site::caller_of("127.0.0.1", {{"127.0.0.1"}, ""}, "", "https", "root");
  EXPECT_EQ(tls_only.proxy_user, "");
  // The proxy is still trusted for the rest, so its word that the visitor came over https counts.
  EXPECT_TRUE(tls_only.secure);
}

TEST(Events, LinesTellWhoAndWhereButNeverAStrangersName) {
  using site::Event;
  using site::EventKind;
  using site::Why;
  // An event holds its kind, the reason, the user, the address and the time to wait, which is
  // given only for the refused login below.
  EXPECT_EQ(site::event_line({EventKind::login, Why::password, "alice", "192.0.2.7", {}}),
            "login: alice from 192.0.2.7 (password)");
  EXPECT_EQ(
      site::event_line({EventKind::login_failed, Why::wrong_password, "alice", "192.0.2.7", {}}),
      "login failed: alice from 192.0.2.7 (wrong password)");
  // The event carries no name here, so the line cannot repeat what was typed. "An unknown user"
  // already gives the reason, so none follows in brackets.
  EXPECT_EQ(site::event_line({EventKind::login_failed, Why::unknown_user, "", "192.0.2.7", {}}),
            "login failed: an unknown user from 192.0.2.7");
  EXPECT_EQ(
      site::event_line({EventKind::login_refused, Why::too_many_for_user, "alice", "::1", 30s}),
      "login refused: alice from ::1 (too many attempts for the user, the next in 30 s)");
  EXPECT_EQ(site::event_line({EventKind::logout, Why::none, "alice", "192.0.2.7", {}}),
            "logout: alice from 192.0.2.7");
  // The word joins with a hyphen what the line writes with a space, so it stays a single word.
  EXPECT_EQ(site::event_word(EventKind::login_failed), "login-failed");
}

}  // namespace
