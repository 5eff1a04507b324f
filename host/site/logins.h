// Who is logged in: each login a random token held by the browser in a cookie, the server
// keeping only a hash of it (BLAKE2b), so that a lookup compares no secret byte by byte and a
// copy of the server's memory holds no token that opens a login. Pure but for the random
// source; the clock is given.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace site {

struct Login {
  std::string user;
  std::string address;  // where it was made from
  std::chrono::steady_clock::time_point made{}, seen{};
};

class Logins {
 public:
  using Clock = std::chrono::steady_clock;
  // A login ends after idle without a request, after lifetime in any case, and when its user
  // opens more than per_user logins (the oldest goes).
  Logins(Clock::duration idle, Clock::duration lifetime, size_t per_user)
      : idle_(idle), lifetime_(lifetime), per_user_(per_user) {}

  // A new login's token (64 hex digits, 256 bits), "" when the random source fails.
  std::string open(std::string user, std::string address, Clock::time_point now);
  // The login of a token, its time seen moved to now; nothing for a token unknown or ended.
  std::optional<Login> find(std::string_view token, Clock::time_point now);
  // Ends the login of a token, which is returned.
  std::optional<Login> close(std::string_view token);
  // Ends every login of a user (who is no longer in the users file).
  size_t close_user(std::string_view user);
  // The logins that ended by time since the last call, gone from here.
  std::vector<Login> expire(Clock::time_point now);

  size_t size() const { return logins_.size(); }

 private:
  bool ended(const Login& l, Clock::time_point now) const;

  Clock::duration idle_, lifetime_;
  size_t per_user_;
  std::unordered_map<std::string, Login> logins_;  // by the token's hash
};

// The token's name in the cookie.
inline constexpr std::string_view kLoginCookie = "pcsuite_login";

// The token of a Cookie header's pcsuite_login, "" when there is none.
std::string_view login_cookie(std::string_view cookie_header);
// The Set-Cookie of a login: only this site's pages send it back (SameSite=Strict), no script
// reads it (HttpOnly), and behind TLS only over TLS (Secure). An empty token clears it.
std::string login_cookie_header(std::string_view token, bool secure);

}  // namespace site
