/*
 * Keeps the open logins in a table keyed by a hash of each token, and reads and writes the cookie
 * that carries the token. open() hands the token out once and does not store it; find() and
 * close() hash what the browser sends and look that up. A login whose time ran out is refused by
 * find() but stays in the table for expire() to report, so expire() has to be called from time to
 * time.
 */
#include "logins.h"

#include "sodium_lib.h"

#include <algorithm>
#include <array>

namespace site {
namespace {

std::string key_of(std::string_view token) {
  const Sodium* na = sodium();
  if (na == nullptr) return {};  // no key is anyone's: no token is found
  std::array<unsigned char, crypto_generichash_BYTES> h{};
  na->crypto_generichash(h.data(), h.size(), reinterpret_cast<const unsigned char*>(token.data()),
                         token.size(), nullptr, 0);
  // Built with its length, since a hash may contain zero bytes.
  return {reinterpret_cast<const char*>(h.data()), h.size()};
}

}  // namespace

// Use moves seen but not made, so the lifetime ends even a login in steady use.
bool Logins::ended(const Login& l, Clock::time_point now) const {
  return now - l.seen >= idle_ || now - l.made >= lifetime_;
}

std::string Logins::open(std::string user, std::string address, Clock::time_point now) {
  const Sodium* na = sodium();
  if (na == nullptr) return {};
  std::array<unsigned char, 32> bytes{};
  na->randombytes_buf(bytes.data(), bytes.size());
  // 32 bytes make 64 hex digits, and the closing zero needs one more.
  std::array<char, 65> hex{};
  na->sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
  std::string token(hex.data(), 64);
  // A user's oldest login gives way to the new one: a person's devices are few, and a script
  // that logs in again and again must not grow the table.
  std::vector<std::unordered_map<std::string, Login>::iterator> theirs;
  for (auto it = logins_.begin(); it != logins_.end(); ++it)
    if (it->second.user == user) theirs.push_back(it);
  // Tested before the new login is added: with a limit of 16, the 16 found become 15 and the new
  // one makes 16 again.
  if (theirs.size() >= per_user_ && !theirs.empty()) {
    auto oldest = *std::min_element(theirs.begin(), theirs.end(),
                                    [](auto a, auto b) { return a->second.made < b->second.made; });
    logins_.erase(oldest);
  }
  logins_[key_of(token)] = Login{std::move(user), std::move(address), now, now};
  return token;
}

std::optional<Login> Logins::find(std::string_view token, Clock::time_point now) {
  if (token.empty()) return std::nullopt;
  const auto it = logins_.find(key_of(token));
  if (it == logins_.end()) return std::nullopt;
  if (ended(it->second, now)) return std::nullopt;  // expire() ends it, and logs it
  it->second.seen = now;
  return it->second;
}

std::optional<Login> Logins::close(std::string_view token) {
  const auto it = logins_.find(key_of(token));
  if (it == logins_.end()) return std::nullopt;
  // Moved out first, because erase destroys the entry.
  Login l = std::move(it->second);
  logins_.erase(it);
  return l;
}

// user must not point into a Login of this table: it is still compared after entries are erased.
size_t Logins::close_user(std::string_view user) {
  return std::erase_if(logins_, [&](const auto& kv) { return kv.second.user == user; });
}

std::vector<Login> Logins::expire(Clock::time_point now) {
  std::vector<Login> gone;
  for (auto it = logins_.begin(); it != logins_.end();) {
    if (ended(it->second, now)) {
      gone.push_back(std::move(it->second));
      it = logins_.erase(it);
    } else {
      ++it;
    }
  }
  return gone;
}

std::string_view login_cookie(std::string_view header) {
  while (!header.empty()) {
    const auto semi = header.find(';');
    std::string_view part = header.substr(0, semi);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    // The '=' must follow at once, so a cookie whose name merely begins the same is passed over.
    // The result points into header, which must outlive it.
    if (part.size() > kLoginCookie.size() && part.substr(0, kLoginCookie.size()) == kLoginCookie &&
        part[kLoginCookie.size()] == '=')
      return part.substr(kLoginCookie.size() + 1);
    if (semi == std::string_view::npos) break;
    header.remove_prefix(semi + 1);
  }
  return {};
}

std::string login_cookie_header(std::string_view token, bool secure) {
  std::string h =
      std::string(kLoginCookie) + "=" + std::string(token) + "; Path=/; HttpOnly; SameSite=Strict";
  // An empty token is how logout clears the cookie: Max-Age=0 makes the browser drop it.
  if (token.empty()) h += "; Max-Age=0";
  if (secure) h += "; Secure";
  return h;
}

}  // namespace site
